#!/usr/bin/env python3
"""Multicast on the wire. Our kernel runs uifaddr (10.1.0.1/24 on em0)
with umcast beside it in its root; a Debian Linux guest is on em0. umcast
joins 239.1.1.1 on a UDP socket: tshark finds our IGMPv2 membership
report for the group on the wire, with TTL 1 and the router-alert option;
a datagram Linux sends to 239.1.1.1 reaches umcast; leaving sends an
IGMPv2 leave to 224.0.0.2. A process that joins groups in a loop stops at
net.inet.ip.max_memberships with ENOBUFS (55), and closing its socket
gives every membership back: a second flood joins as many again."""
import os
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS, H1 = "10.1.0.1", "10.1.0.2"
GROUP = "239.1.1.1"
ALL_ROUTERS = "224.0.0.2"
READY = r"^uifaddr: ready 1$"
UUDP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "uudp.c")


def ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def umcast_path(m):
    return user_program(m, "umcast")


def spawn_umcast(r, args, first_line, timeout):
    """Starts umcast with args and gives the match of its first line: the
    child's first line and its parent's report of the spawn race on the
    console, so either may come first."""
    r.send("spawn /sbin/umcast %s\n" % args)
    start = r.pos
    r.expect_all([r"^uifaddr: spawn (\d+)\r?$", first_line], timeout)
    return re.compile(first_line, re.M).search(r.text(), start)


def join_receive_leave(b, r, h1):
    # A loaded host can take a minute to start the program and join.
    got = spawn_umcast(r, "join %s %s 5000 120" % (GROUP, OURS), r"^umcast: join error (\d+)\r?$",
                       240)
    b.check(got.group(1) == "0", "joining %s: error %s" % (GROUP, got.group(1)))
    # Linux sends until our program has one (the first may beat our join
    # to the link filter).
    for _ in range(20):
        h1.run("uudp sendto %s 5000 hello-group" % GROUP, timeout=60, status=None)
        m = re.search(r"^umcast: (recv from (\S+) len \d+ text (\S+)|recv timeout)\r?$",
                      r.text()[r.pos:], re.M)
        if m:
            break
        h1.run("sleep 1")
    got = r.expect(r"^umcast: recv (from (\S+) len \d+ text (\S+)|timeout)\r?$", 150)
    if got.group(2) != H1:
        stats = ask(r, "ipstat", r"^uifaddr: ipstat all([^\r\n]*)").group(1)
        b.check(False, "the datagram Linux sent to %s: %r (ipstat%s)" % (
            GROUP, got.group(0), stats))
    b.check(got.group(3) == "hello-group", "the datagram's text: %r" % got.group(0))
    got = r.expect(r"^umcast: leave error (\d+)\r?$", 60)
    b.check(got.group(1) == "0", "leaving %s: error %s" % (GROUP, got.group(1)))


def flood_bounded(b, r):
    ask(r, "sysctl net.inet.ip.max_memberships 40", r"^uifaddr: sysctl \S+ 40")
    for round_ in (1, 2):
        got = spawn_umcast(r, "flood %s 1000" % OURS,
                           r"^umcast: flood joined (\d+) error (\d+)\r?$", 300)
        b.check(got.groups() == ("40", "55"),
                "flood %d: joined %s, error %s" % (round_, got.group(1), got.group(2)))
        r.expect(r"^umcast: flood closed\r?$", 120)


def our_igmp(b, link, mac):
    """(type, group, destination, TTL, router alert) of every IGMP frame we
    sent; none malformed."""
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["igmp.version", "igmp.type", "igmp.maddr", "ip.dst",
                                         "ip.ttl", "ip.opt.type", "igmp.checksum.status"],
                         "eth.src == %s && igmp" % mac)
    return rows


def test_join_receive_leave(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                   ready=READY, files=[(umcast_path(m), "sbin/umcast")])
        h1 = b.linux("h1", programs=[UUDP_C])
        link = b.link(r.port(0), h1.port(0))
        b.start()
        b.ready()
        h1.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && "
               "ip route add default via %s" % (H1, OURS))
        join_receive_leave(b, r, h1)
        flood_bounded(b, r)
        # The kernel still answers after the floods.
        out = h1.run("ping -c 1 -w 20 %s" % OURS, timeout=60, status=None)
        b.check(re.search(r"bytes from %s:" % re.escape(OURS), out), "ping after: %r" % out)
        mac = r.port(0).mac
    rows = our_igmp(b, link, mac)
    reports = [x for x in rows if x[1] == "0x16" and x[2] == GROUP and x[3] == GROUP]
    b.check(reports, "no IGMPv2 report of ours for %s: %r" % (GROUP, rows[:10]))
    for x in reports:
        alert = any(v and int(v, 0) == 148 for v in x[5].split(","))
        b.check(x[0] == "2" and x[4] == "1" and alert,
                "our report's version, TTL and router alert: %r" % (x,))
    leaves = [x for x in rows if x[1] == "0x17" and x[2] == GROUP]
    b.check(leaves and all(x[3] == ALL_ROUTERS for x in leaves),
            "our leave of %s to %s: %r" % (GROUP, ALL_ROUTERS, leaves))
    badsum = [x for x in rows if x[6] == "0"]
    b.check(not badsum, "IGMP checksums tshark rejects: %r" % badsum[:5])


if __name__ == "__main__":
    main([test_join_receive_leave])
