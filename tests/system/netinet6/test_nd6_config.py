#!/usr/bin/env python3
"""Configured IPv6 neighbours against the Debian Linux guest. Our kernel
runs uifaddr (em0 gets 2001:db8:1::1/64), which starts uneigh6 to make
neighbour host routes through the routing socket and usock6 to ping.
- A static neighbour: a second address of Linux's given the wrong MAC
  02:00:00:00:00:33 with the static flag. Our dump shows it REACHABLE and
  never expiring; our pings to it leave for that MAC (tshark) and draw no
  reply, and we never solicit the address. Deleted, the address is
  learnt again and our pings are answered.
- A proxy neighbour: 2001:db8:1::99, which nobody holds, as a discard
  entry with the static and publish flags and the MAC 02:00:00:00:00:99.
  Made, it is announced to all nodes; Linux's solicitation for it is
  answered with that MAC: `ip -6 neigh` shows it, and tshark sees our
  advertisements with the MAC in their target option. Deleted, Linux's
  next solicitation goes unanswered.
- A proxy for our own address is refused (49).
- tshark finds every frame we sent well formed."""
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, LINUX, LINUX2 = "2001:db8:1::1", "2001:db8:1::2", "2001:db8:1::3"
PROXIED = "2001:db8:1::99"
WRONG_MAC, PROXY_MAC = "02:00:00:00:00:33", "02:00:00:00:00:99"
READY = r"^uifaddr: ready 1$"
REACHABLE = 1


def ours(r, args, pattern, timeout=60):
    return r.spawn(args, pattern, timeout)


def uneigh6(r, args, what):
    return ours(r, "uneigh6 " + args, r"^uneigh6: %s" % what)


def our_ping(r, addr, n):
    m = ours(r, "usock6 ping %s %d" % (addr, n),
             r"^usock6: ping sent (\d+) got (\d+) other (\d+)", 120)
    return int(m.group(1)), int(m.group(2))


def static_neighbour(b, r, h):
    m = uneigh6(r, "add %s %s static %s" % (LINUX2, WRONG_MAC, LINUX),
                r"add \S+ error (\d+)")
    b.check(m.group(1) == "0", "our static neighbour: %r" % m.group(0))
    m = uneigh6(r, "show %s" % LINUX2, r"\S+ (none|unit \d+ state (-?\d+) expire (\d+))")
    b.check(m.group(2) == str(REACHABLE) and m.group(3) == "0",
            "the static entry in our dump: %r" % m.group(0))
    sent, got = our_ping(r, LINUX2, 3)
    b.check(sent == 3 and got == 0, "our pings through the wrong MAC: sent %d got %d" %
            (sent, got))
    m = uneigh6(r, "del %s static %s" % (LINUX2, LINUX), r"del \S+ error (\d+)")
    b.check(m.group(1) == "0", "the static neighbour's delete: %r" % m.group(0))
    m = uneigh6(r, "show %s" % LINUX2, r"\S+ (none|unit .*)")
    b.check(m.group(1) == "none", "after the delete, our dump: %r" % m.group(0))
    sent, got = our_ping(r, LINUX2, 3)
    b.check(sent == 3 and got >= 2, "our pings once Linux's MAC is learnt: sent %d got %d" %
            (sent, got))


def linux_resolves(h, addr):
    h.run("ip -6 neigh flush dev eth0", status=None)
    h.run("ping -6 -c 1 -W 3 %s" % addr, timeout=60, status=None)
    return h.run("ip -6 neigh show %s dev eth0" % addr)


def proxy_neighbour(b, r, h):
    m = uneigh6(r, "add %s %s proxy %s" % (OURS, PROXY_MAC, LINUX), r"add \S+ error (\d+)")
    b.check(m.group(1) == "49", "a proxy for our own address: %r" % m.group(0))
    m = uneigh6(r, "add %s %s proxy %s" % (PROXIED, PROXY_MAC, LINUX), r"add \S+ error (\d+)")
    b.check(m.group(1) == "0", "our proxy neighbour: %r" % m.group(0))
    neigh = linux_resolves(h, PROXIED)
    b.check(("lladdr %s" % PROXY_MAC) in neigh.lower(),
            "Linux's neighbour table for the proxied address: %r" % neigh)
    m = uneigh6(r, "del %s proxy %s" % (PROXIED, LINUX), r"del \S+ error (\d+)")
    b.check(m.group(1) == "0", "the proxy's delete: %r" % m.group(0))
    neigh = linux_resolves(h, PROXIED)
    b.check("lladdr" not in neigh.lower(), "Linux after the proxy went: %r" % neigh)


def on_the_wire(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    echoes = frames.decode(link["pcap"], ["eth.dst"],
                           "eth.src == %s && ipv6.dst == %s && icmpv6.type == 128" %
                           (mac, LINUX2))
    dsts = [row[0] for row in echoes]
    b.check(dsts[:3] == [WRONG_MAC] * 3 and len(dsts) >= 5 and WRONG_MAC not in dsts[3:],
            "where our echo requests to the static neighbour went: %r" % dsts)
    first_later = frames.decode(link["pcap"], ["frame.number"],
                                "eth.src == %s && ipv6.dst == %s && icmpv6.type == 128 && "
                                "eth.dst != %s" % (mac, LINUX2, WRONG_MAC))
    ns = frames.decode(link["pcap"], ["frame.number"],
                       "eth.src == %s && icmpv6.type == 135 && "
                       "icmpv6.nd.ns.target_address == %s" % (mac, LINUX2))
    b.check(first_later and ns and
            all(int(row[0]) < int(first_later[0][0]) for row in ns) and
            len(ns) <= 3,
            "our solicitations for the static neighbour (only once it was deleted): %r, "
            "first answered echo %r" % (ns, first_later[:1]))
    na = frames.decode(link["pcap"], ["ipv6.dst", "icmpv6.nd.na.flag.s",
                                      "icmpv6.opt.linkaddr", "ipv6.hlim"],
                       "eth.src == %s && icmpv6.type == 136 && "
                       "icmpv6.nd.na.target_address == %s" % (mac, PROXIED))
    answered = [row for row in na if row[0] in (LINUX, LINUX2)]
    told = [row for row in na if row[0] == "ff02::1"]
    b.check(len(answered) >= 1 and len(told) == 1 and
            all(row[1] in ("1", "True") and row[2] == PROXY_MAC and row[3] == "255"
                for row in answered) and
            told[0][1] in ("0", "False") and told[0][2] == PROXY_MAC and told[0][3] == "255",
            "our advertisements for the proxied address: %r" % na)


def test_configured_neighbours(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, p), "bin/" + p)
            for p in ("usock6", "uneigh6")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/64" % OURS)
        h = b.linux("h1")
        link = b.link(r.port(0), h.port(0))
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % LINUX)
        # Linux's pings from its first address make the entry that names
        # our unit to uneigh6.
        b.check(h.reaches(OURS), "our address never answered Linux's ping")
        h.run("ip -6 addr add %s/64 dev eth0 nodad" % LINUX2)
        static_neighbour(b, r, h)
        proxy_neighbour(b, r, h)
        mac = r.port(0).mac
    on_the_wire(b, link, mac)


if __name__ == "__main__":
    main([test_configured_neighbours])
