#!/usr/bin/env python3
"""MLD on the wire against the Debian Linux guest. Our kernel runs the
self-test "mld6": it brings em0 up with fe80::1/64 and 2001:db8:1::1/64,
waits for Linux to be heard on the link, joins ff05::2:1 on em0, keeps it
fifteen seconds and leaves. Linux's tcpdump sees our version 1 listener
reports for the group. The capture holds them all (the first at once, the
second within ten seconds), each to the group's 33:33 address, from
fe80::1, with hop limit 1, a hop-by-hop header carrying the router alert
and a checksum tshark accepts; and then one Done for the group to
ff02::2."""
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS = "2001:db8:1::1"
LINKLOCAL = "fe80::1"
PEER = "2001:db8:1::2"
GROUP = "ff05::2:1"
ALL_ROUTERS = "ff02::2"
READY = r"^selftest: mld6 ready$"


def our_mld(b, link, mac):
    """(type, source, destination, group, hop limit, option types, router
    alert, checksum status, Ethernet destination) of every MLD message we
    sent; no frame of ours malformed."""
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    return frames.decode(link["pcap"], ["icmpv6.type", "ipv6.src", "ipv6.dst",
                                        "icmpv6.mld.multicast_address", "ipv6.hlim",
                                        "ipv6.opt.type", "ipv6.opt.router_alert",
                                        "icmpv6.checksum.status", "eth.dst"],
                         "eth.src == %s && (icmpv6.type == 131 || icmpv6.type == 132)" % mac)


def test_join_and_leave_reported(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", ports=1, append="selftest=mld6", ready=READY)
        h1 = b.linux("h1")
        link = b.link(r.port(0), h1.port(0))
        b.start()
        b.ready()
        h1.run("ip link set eth0 up")
        h1.run("tcpdump -i eth0 -n -l -vv 'ip6[6] == 0 and ip6[40] == 58 and ip6[48] == 131' < /dev/null "
               "> /tmp/mld.txt 2>&1 &")
        # Our self-test joins once it hears Linux: echoes to all nodes.
        h1.run("sleep 2; ip -6 addr add %s/64 dev eth0 nodad; "
               "ping -6 -c 3 -I eth0 ff02::1" % PEER, timeout=60, status=None)
        got = r.expect(r"^selftest: mld6 join ff05::2:1 error (\d+)\r?$", 200)
        b.check(got.group(1) == "0", "the join: %r" % got.group(0))
        got = r.expect(r"^selftest: mld6 reports (\d+)\r?$", 60)
        b.check(int(got.group(1)) >= 2, "reports ICMPv6 counted: %r" % got.group(0))
        got = r.expect(r"^selftest: mld6 left dones (\d+)\r?$", 30)
        b.check(int(got.group(1)) >= 1, "Done messages ICMPv6 counted: %r" % got.group(0))
        r.expect(r"^selftest: done\r?$", 30)
        seen = h1.run("sleep 1; cat /tmp/mld.txt")
        mac = r.port(0).mac
    rows = our_mld(b, link, mac)
    reports = [x for x in rows if x[0] == "131" and x[3] == GROUP]
    b.check(len(reports) >= 2, "our reports for %s: %r" % (GROUP, rows))
    for x in reports:
        b.check(x[1] == LINKLOCAL and x[2] == GROUP and x[4] == "1",
                "a report's source, destination and hop limit: %r" % (x,))
        b.check(5 in [int(v, 0) for v in x[5].split(",") if v] and x[6] == "0",
                "a report's router alert (type 5, value 0): %r" % (x,))
        b.check(x[7] == "1", "a report's checksum: %r" % (x,))
        b.check(x[8].lower() == "33:33:00:02:00:01", "a report's Ethernet destination: %r" % (x,))
    dones = [x for x in rows if x[0] == "132" and x[3] == GROUP]
    b.check(len(dones) == 1 and dones[0][2] == ALL_ROUTERS and dones[0][4] == "1" and
            dones[0][7] == "1", "our Done for %s to %s: %r" % (GROUP, ALL_ROUTERS, dones))
    b.check(rows and rows[-1][0] == "132", "the Done comes after every report: %r" % rows)
    b.check(re.search(r"fe80::1 > %s: .*rtalert.*icmp6 sum ok.*multicast listener report.* %s" % (
        re.escape(GROUP), re.escape(GROUP)), seen, re.I | re.S),
        "Linux's tcpdump of our reports: %r" % seen)


if __name__ == "__main__":
    main([test_join_and_leave_reported])
