#!/usr/bin/env python3
"""Debian's ndisc6 and rdisc6 against our neighbour discovery, run in a
network namespace of the bench on a tap device joined to our em0
(2001:db8:1::1/64; the namespace 2001:db8:1::2).
- ndisc6 for our address is answered with our MAC; our cache has learnt
  the namespace's from the solicitation (a STALE entry).
- ndisc6 for an address nobody holds gets no answer; made a proxy entry
  of ours (02:00:00:00:00:99), each of its solicitations is answered from
  our address with that MAC (tshark: ndisc6 itself takes answers only
  from the target), and once the entry is deleted none is.
- rdisc6 gets no advertisement from us (a daemon sends those, not the
  kernel), to our address or to all routers; its solicitation to us
  names no link address of its sender, so our entry for the namespace,
  deleted first, is not made again by it.
- tshark: our advertisements to the namespace carry the solicited,
  override and router flags and our MAC in the target option, hop limit
  255; we never sent a router advertisement; every frame we sent is well
  formed."""
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, NS = "2001:db8:1::1", "2001:db8:1::2"
NOBODY, PROXIED = "2001:db8:1::77", "2001:db8:1::99"
PROXY_MAC = "02:00:00:00:00:99"
READY = r"^uifaddr: ready 1$"
STALE = 2
# ndisc6's solicitations for the proxied address while our proxy entry
# stands and after its delete.
PROXY_TRIES = (3, 2)


def ours(r, args, pattern, timeout=60):
    return r.spawn(args, pattern, timeout)


def uneigh6(r, args, what):
    return ours(r, "uneigh6 " + args, r"^uneigh6: %s" % what)


def our_entry(r, addr):
    m = uneigh6(r, "show %s" % addr, r"\S+ (none|unit \d+ state (-?\d+) expire \d+)")
    return None if m.group(1) == "none" else int(m.group(2))


def ndisc6(ns, tap, addr, tries=3):
    """The link address ndisc6, soliciting from the namespace's global
    address, was answered with (lower case), or None."""
    out = ns.run("ndisc6", "-1", "-n", "-s", NS, "-r", str(tries), "-w", "1500", addr, tap,
                 status=None, timeout=60)
    m = re.search(r"Target link-layer address:\s*([0-9A-Fa-f:]{17})", out)
    return m.group(1).lower() if m else None


def namespace_up(b, ns):
    tap = ns.taps[0]
    ns.run("sysctl", "-qw", "net.ipv6.conf.%s.accept_dad=0" % tap)
    ns.run("sysctl", "-qw", "net.ipv6.conf.%s.accept_ra=0" % tap)
    ns.run("ip", "link", "set", "lo", "up")
    ns.run("ip", "link", "set", tap, "up")
    ns.run("ip", "-6", "addr", "add", NS + "/64", "dev", tap, "nodad")
    return tap


def neighbour_solicitations(b, r, ns, tap, mac):
    # Our address answers once its own duplicate detection is over (ndisc6
    # also takes the advertisement that announces the address then).
    got = None
    for _ in range(20):
        got = ndisc6(ns, tap, OURS)
        if got:
            break
    b.check(got == mac.lower(), "ndisc6 for our address: %r (our MAC %s)" % (got, mac))
    got = ndisc6(ns, tap, OURS)
    b.check(got == mac.lower(), "ndisc6 for our confirmed address: %r" % got)
    state = our_entry(r, NS)
    b.check(state == STALE, "our entry for the soliciting namespace: %r" % state)
    got = ndisc6(ns, tap, NOBODY, tries=2)
    b.check(got is None, "ndisc6 for an address nobody holds: %r" % got)
    m = uneigh6(r, "add %s %s proxy %s" % (PROXIED, PROXY_MAC, NS), r"add \S+ error (\d+)")
    b.check(m.group(1) == "0", "our proxy neighbour: %r" % m.group(0))
    # ndisc6 reports only answers from the target itself, and a proxy
    # answers from its own address (RFC 4861 7.2.8): the wire shows ours.
    ndisc6(ns, tap, PROXIED, tries=PROXY_TRIES[0])
    m = uneigh6(r, "del %s proxy %s" % (PROXIED, NS), r"del \S+ error (\d+)")
    b.check(m.group(1) == "0", "the proxy's delete: %r" % m.group(0))
    ndisc6(ns, tap, PROXIED, tries=PROXY_TRIES[1])


def router_solicitations(b, r, ns, tap):
    # The namespace's kernel knows us, so rdisc6's solicitation leaves at
    # once, before any solicitation of its own could teach us its MAC.
    ns.run("ping", "-6", "-c", "1", "-W", "5", OURS, status=None, timeout=60)
    m = uneigh6(r, "del %s learnt %s" % (NS, NS), r"del \S+ error (\d+)")
    b.check(m.group(1) == "0", "our entry's delete: %r" % m.group(0))
    b.check(our_entry(r, NS) is None, "our entry for the namespace after its delete")
    out = ns.run("rdisc6", "-1", "-n", "-r", "2", "-w", "1500", OURS, tap, status=None,
                 timeout=60)
    b.check("No response" in out and "Hop limit" not in out,
            "rdisc6 to our address: %r" % out)
    # Its solicitation names no link address: nothing to learn, nothing
    # to resolve.
    state = our_entry(r, NS)
    b.check(state is None, "our entry for the namespace after its solicitation: %r" % state)
    out = ns.run("rdisc6", "-1", "-n", "-r", "1", "-w", "1500", tap, status=None,
                 timeout=60)
    b.check("No response" in out, "rdisc6 to all routers: %r" % out)


def on_the_wire(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    na = frames.decode(link["pcap"], ["icmpv6.nd.na.target_address", "icmpv6.nd.na.flag.r",
                                      "icmpv6.nd.na.flag.s", "icmpv6.nd.na.flag.o",
                                      "icmpv6.opt.linkaddr", "ipv6.hlim"],
                       "eth.src == %s && icmpv6.type == 136 && ipv6.dst == %s" % (mac, NS))
    yes = ("1", "True")
    mine = [row for row in na if row[0] == OURS]
    b.check(mine and all(row[1] in yes and row[2] in yes and row[3] in yes and
                         row[4] == mac.lower() and row[5] == "255" for row in mine),
            "our advertisements for our address: %r" % na)
    proxied = frames.decode(link["pcap"], ["frame.number", "ipv6.src", "icmpv6.nd.na.flag.s",
                                           "icmpv6.nd.na.flag.o", "icmpv6.opt.linkaddr"],
                            "eth.src == %s && icmpv6.type == 136 && ipv6.dst == %s && "
                            "icmpv6.nd.na.target_address == %s" % (mac, NS, PROXIED))
    asked = frames.decode(link["pcap"], ["frame.number"],
                          "eth.src != %s && icmpv6.type == 135 && "
                          "icmpv6.nd.ns.target_address == %s" % (mac, PROXIED))
    b.check(len(asked) == sum(PROXY_TRIES) and len(proxied) == PROXY_TRIES[0] and
            all(row[1] == OURS and row[2] in yes and row[3] in yes and row[4] == PROXY_MAC
                for row in proxied) and
            int(proxied[-1][0]) < int(asked[PROXY_TRIES[0]][0]),
            "our answers for the proxied address %r to the namespace's solicitations %r" %
            (proxied, asked))
    b.check(not [row for row in na if row[0] == NOBODY],
            "advertisements for an address nobody holds: %r" % na)
    ra = frames.decode(link["pcap"], ["frame.number"],
                       "eth.src == %s && icmpv6.type == 134" % mac)
    b.check(not ra, "router advertisements we sent: %r" % ra)
    rs = frames.decode(link["pcap"], ["ipv6.dst", "ipv6.hlim", "icmpv6.opt.linkaddr"],
                       "eth.src != %s && icmpv6.type == 133" % mac)
    b.check(len([row for row in rs if row[0] == OURS and row[1] == "255" and not row[2]])
            == 2, "rdisc6's solicitations to us: %r" % rs)


def test_ndisc6_rdisc6(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=[
            (user_program(m, "uneigh6"),
             "bin/uneigh6")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/64" % OURS)
        ns = b.namespace("n1")
        link = b.link(r.port(0), ns)
        b.start()
        b.ready()
        tap = namespace_up(b, ns)
        mac = r.port(0).mac
        neighbour_solicitations(b, r, ns, tap, mac)
        router_solicitations(b, r, ns, tap)
    on_the_wire(b, link, mac)


if __name__ == "__main__":
    main([test_ndisc6_rdisc6])
