#!/usr/bin/env python3
"""The IPv6 input filter on the wire against the Debian Linux guest. Our
kernel runs the self-test "in6_dfw_wire": em0 with fe80::1/64 and
2001:db8:1::1/64 gets an IPv6 input filter that discards UDP to port
7777, rejects UDP to 7778 (port unreachable) and TCP to port 80 (a reset),
logs each of these and every echo request, and accepts the rest. Linux
sends to each port and pings us: nothing answers 7777; 7778 draws our
ICMPv6 destination unreachable with code 4, quoting the datagram; the
connection to port 80 is refused by our reset; the pings are answered.
Our console has the firewall log line of each, with the destination
first and every address group written out."""
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS = "2001:db8:1::1"
PEER = "2001:db8:1::2"
# The addresses as the log line writes them.
OURS_LOG = "2001:db8:1:0:0:0:0:1"
PEER_LOG = "2001:db8:1:0:0:0:0:2"
READY = r"^selftest: in6_dfw_wire ready$"


def truth(v):
    return v in ("1", "True")


def log_line(r, letter, proto, a, b):
    # The line's format ends in a newline and a blank: the line after it
    # starts with that blank.
    pattern = r"^ ?FW: em0\.0 +%s +%s %s %s (\d+) (\d+)\r?$" % (
        letter, proto, re.escape(OURS_LOG), re.escape(PEER_LOG))
    text = r.text()
    for m in re.finditer(pattern, text, re.M):
        if (a is None or m.group(1) == str(a)) and m.group(2) == str(b):
            return m.group(0)
    return None


def test_drop_reject_log(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", ports=1, append="selftest=in6_dfw_wire", ready=READY)
        h1 = b.linux("h1")
        link = b.link(r.port(0), h1.port(0))
        b.start()
        b.ready()
        h1.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % PEER)
        # Linux resolves us first; the echo itself is accepted and logged.
        out = ""
        for _ in range(10):
            out = h1.run("ping -6 -c 1 -W 3 %s" % OURS, timeout=60, status=None)
            if "bytes from" in out:
                break
        b.check("bytes from %s" % OURS in out, "the first ping: %r" % out)
        # The log lines are rate limited to about one a second.
        h1.run("sleep 2; echo dropped | nc.openbsd -6 -u -w 2 -p 5001 %s 7777" % OURS, timeout=60,
               status=None)
        h1.run("sleep 2; echo rejected | nc.openbsd -6 -u -w 2 -p 5002 %s 7778" % OURS, timeout=60,
               status=None)
        out = h1.run("sleep 2; nc.openbsd -6 -z -v -w 5 -p 5003 %s 80; echo status $?" % OURS,
                     timeout=60, status=None)
        b.check(re.search(r"refused", out, re.I) and "status 1" in out,
                "the connection to port 80: %r" % out)
        out = h1.run("sleep 2; ping -6 -c 2 -i 1.5 -W 3 %s" % OURS, timeout=60, status=None)
        b.check(re.search(r"2 packets transmitted, 2 (packets )?received", out),
                "the pings: %r" % out)
        got = r.expect(r"^ ?selftest: in6_dfw_wire echoes (\d+) unreachables sent (\d+)\r?$",
                       120)
        b.check(int(got.group(2)) >= 1, "unreachables our ICMPv6 counted: %r" % got.group(0))
        r.expect(r"^ ?selftest: done\r?$", 30)
        b.check(log_line(r, "D", "UDP", 5001, 7777), "no log line of the discard")
        b.check(log_line(r, "R", "UDP", 5002, 7778), "no log line of the UDP reject")
        b.check(log_line(r, "R", "TCP", 5003, 80), "no log line of the TCP reject")
        b.check(log_line(r, "A", "ICMPv6", 128, 0), "no log line of an echo request")
        mac = r.port(0).mac
    sent = frames.decode(link["pcap"], ["udp.dstport"], "ipv6.src == %s && udp" % PEER)
    b.check(["7777"] in sent and ["7778"] in sent, "Linux's datagrams: %r" % sent)
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["icmpv6.type", "icmpv6.code", "udp.dstport",
                                        "ipv6.src", "ipv6.dst", "icmpv6.checksum.status"],
                         "eth.src == %s && icmpv6.type == 1" % mac)
    to_7778 = [x for x in rows if x[0] == "1" and x[1] == "4" and "7778" in x[2].split(",")]
    # Outer header from us to Linux, the quoted datagram from Linux to us.
    b.check(to_7778 and all(x[3] == "%s,%s" % (OURS, PEER) and x[4] == "%s,%s" % (PEER, OURS)
                            and x[5] == "1" for x in to_7778),
            "our port unreachable for 7778: %r" % rows)
    b.check(not [x for x in rows if "7777" in x[2].split(",")],
            "an answer to the discarded datagram: %r" % rows)
    resets = frames.decode(link["pcap"], ["tcp.srcport", "tcp.dstport", "tcp.flags.reset",
                                          "tcp.flags.ack", "tcp.checksum.status"],
                           "eth.src == %s && tcp" % mac, prefs=["tcp.check_checksum:TRUE"])
    b.check([x for x in resets if x[:2] == ["80", "5003"] and truth(x[2]) and truth(x[3]) and
             x[4] == "1"],
            "our reset for port 80: %r" % resets)


if __name__ == "__main__":
    main([test_drop_reject_log])
