#!/usr/bin/env python3
"""Neighbour solicitations to our solicited-node group on the wire. Our
kernel runs uifaddr with 2001:db8:1::1/64 on em0, whose other end is a
Python end of a link (scapy frames). A solicitation for our address sent
to its group ff02::1:ff00:1 (link address 33:33:ff:00:00:01) from a global
source of the subnet reaches ICMPv6 input and is answered with a solicited
advertisement to its sender, as a unicast one is, also after em0 was
taken down and brought up again (its reset clears the controller's
multicast table, which gets the groups joined back). A second address,
2001:db8:1::9, is then probed by another node's duplicate detection while
still tentative (a solicitation from :: to ff02::1:ff00:9): our DAD takes
it, finds the address a duplicate and gives it up."""
import re
import socket

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import uifaddr_console  # noqa: E402
from frames import Ether  # noqa: E402
from uifaddr_console import ask  # noqa: E402
from scapy.layers.inet6 import IPv6, ICMPv6ND_NS, ICMPv6ND_NA, ICMPv6NDOptSrcLLAddr  # noqa: E402

OURS = "2001:db8:1::1"
SECOND = "2001:db8:1::9"
PEER = "2001:db8:1::5"
PEER_MAC = "02:00:00:00:00:05"
PROBER_MAC = "02:00:00:00:00:09"
READY = r"^uifaddr: ready 1$"


def solicited_node(addr):
    """The solicited-node group of addr and its Ethernet group address."""
    tail = socket.inet_pton(socket.AF_INET6, addr)[13:]
    group = socket.inet_ntop(socket.AF_INET6, bytes.fromhex("ff0200000000000000000001ff") + tail)
    return group, "33:33:ff:%02x:%02x:%02x" % tuple(tail)


def bench(b):
    r = b.ours("r1", program="uifaddr", ports=1, ready=READY,
               append="uifaddr.0=em0,0,%s/64" % OURS)
    w = b.wire("w1")
    link = b.link(r.port(0), w)
    b.start()
    b.ready()
    return r, w, link


def announced(b, r):
    """Our address answers once its DAD is done, which it announces."""
    m = ask(r, "wait icmp6stat icp6s_out136 1 60",
            r"^uifaddr: wait icp6s_out136 \d+ (ok|timeout)", 90)
    b.check(m.group(1) == "ok", "our address was never announced")


def multicast_solicitation(b, r, w, what):
    """A solicitation for our address to its group from a global source of
    the subnet: it reaches ICMPv6 input and our solicited advertisement
    goes back to its sender."""
    ours_mac = r.port(0).mac
    group, group_mac = solicited_node(OURS)
    received0 = uifaddr_console.counter(r, "icmp6stat", "icp6s_in135")
    ns = (Ether(src=PEER_MAC, dst=group_mac) / IPv6(src=PEER, dst=group, hlim=255) /
          ICMPv6ND_NS(tgt=OURS) / ICMPv6NDOptSrcLLAddr(lladdr=PEER_MAC))
    na = None
    # A frame between the emulators is lost now and then on a loaded host,
    # and a port coming up takes a while: a few tries.
    for _ in range(5):
        na = frames.exchange(w, ns, lambda f: ICMPv6ND_NA in f and f.src == ours_mac and
                             f[IPv6].dst == PEER, 10)
        if na is not None:
            break
    received = uifaddr_console.counter(r, "icmp6stat", "icp6s_in135") - received0
    b.check(received >= 1, "no multicast solicitation reached ICMPv6 input " + what)
    b.check(na is not None, "no advertisement answered the multicast solicitation " + what)
    if na is not None:
        b.check(na.dst == PEER_MAC and na[ICMPv6ND_NA].tgt == OURS and
                na[ICMPv6ND_NA].S == 1 and na[ICMPv6ND_NA].O == 1 and na[IPv6].hlim == 255,
                "the advertisement %s: %r" % (what, na))


def state(r, word):
    m = ask(r, "state em0 %d" % word, r"^uifaddr: state em0 %d error (-?\d+)" % word)
    return int(m.group(1))


def test_multicast_solicitation_answered(m):
    with netbench.Bench(m) as b:
        r, w, link = bench(b)
        announced(b, r)
        multicast_solicitation(b, r, w, "at start")
        # Down by the administrator and up again: the port's reset clears
        # its multicast table, and the groups joined must be back in it.
        b.check(state(r, 2) == 0, "em0 was not taken down")
        b.check(state(r, 0) == 0, "em0 was not brought up")
        multicast_solicitation(b, r, w, "after the port came up again")
        ours_mac = r.port(0).mac
    bad = frames.not_well_formed(link["pcap"], [ours_mac])
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad)


def test_dad_probe_for_tentative_address(m):
    with netbench.Bench(m) as b:
        r, w, link = bench(b)
        announced(b, r)
        group, group_mac = solicited_node(SECOND)
        r.send("port em0,0,%s/64\n" % SECOND)
        r.expect(r"^uifaddr: em0\.0 inet6/64 device \d+ unit \d+ family \d+ address 0\r?$", 60)
        # Our own probe shows the address is tentative; another node's
        # probe for it follows.
        ours = None
        while ours is None:
            f = frames.recv(w, 30)
            b.check(f is not None, "no DAD solicitation of ours for %s" % SECOND)
            if f is None:
                return
            if ICMPv6ND_NS in f and f[IPv6].src == "::" and f[ICMPv6ND_NS].tgt == SECOND:
                ours = f
        b.check(ours[IPv6].dst == group and ours.dst == group_mac,
                "our DAD solicitation went to %s (%s)" % (ours[IPv6].dst, ours.dst))
        probe = (Ether(src=PROBER_MAC, dst=group_mac) / IPv6(src="::", dst=group, hlim=255) /
                 ICMPv6ND_NS(tgt=SECOND))
        frames.send(w, probe)
        text = "2001:0db8:0001::0009"
        got = r.expect(r"em0: DAD detected duplicate IPv6 address %s: NS in/out=(\d+)/\d+, "
                       r"NA in=(\d+)" % re.escape(text), 60)
        b.check(int(got.group(1)) >= 1 and int(got.group(2)) == 0,
                "the duplicate was not found by the solicitation: %s" % got.group(0))
        r.expect(r"DAD complete - duplicate found %s: manual intervention required" %
                 re.escape(text), 60)


if __name__ == "__main__":
    main([test_multicast_solicitation_answered, test_dad_probe_for_tentative_address])
