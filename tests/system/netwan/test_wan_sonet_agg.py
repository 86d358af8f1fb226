#!/usr/bin/env python3
"""A SONET aggregate through the routing socket and the test engine. The
guest's program usonet, as an interface daemon would, makes the engine's
SONET ports so-0/0/0 and so-0/0/1 (Cisco HDLC), unit 0 of each, family 46
on each naming the bundle unit as0.0 (a name longer than the record's
name block refused with 22 first), then the bundle device as0 (Cisco
HDLC), its unit 0 with the IPv4 family and 10.30.0.1/30, and pings the far
end 10.30.0.2. Both members join the bundle when its unit comes, so the
bundle unit is up and the echo requests leave over a member port behind
Cisco HDLC's unicast header 0F 00 08 00; the engine answers each behind
the same header for the bundle unit, and every ping must be answered.
Then the engine reports the port that carried them (so-0/0/0, the first
member up) down: the bundle stays up on the other member (minimum links
1), which carries the next pings, all answered; nothing more leaves over
the port that went down. Last the program reads the bundle device's
statistics through the routing socket. tshark's Cisco HDLC dissector
reads both directions."""
import os
import re

from systest import main, check, user_program
import em_peer
import pfe_engine
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

PINGS = 4
MEMBERS = ("so-0/0/0", "so-0/0/1")
BUNDLE = "as0"
OURS, THEIRS = "10.30.0.1", "10.30.0.2"
PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
DONE = re.compile(r"uping: (\d+) transmitted, (\d+) received")
FINISHED = re.compile(r"usonet: \d+ failed")
WAITING = "usonet: waiting for %s to go down" % MEMBERS[0]
STATS = re.compile(r"usonet: stats as0 error (-?\d+) index (\d+) counters (\d+) (\d+) "
                   r"opackets (\d+)")


def test_ip_over_a_sonet_aggregate_of_two_members(m):
    prog = user_program(m, "usonet")
    words = list(MEMBERS) + ["%s,0,%s/30" % (BUNDLE, OURS)]
    append = ("selftest=pfe,pfewan pfewan.program=/bin/usonet pfewan.ports=%s "
              "usonet.cmd.0=ping,%s,%d,56 usonet.cmd.1=cut,%s usonet.cmd.2=ping,%s,%d,56 "
              "usonet.cmd.3=stats,%s" %
              (";".join(words), THEIRS, PINGS, MEMBERS[0], THEIRS, PINGS, BUNDLE))
    g = Guest(m, append, [(MAC0, os.path.join(m.tmp, "em0-sonet-agg.pcap"))],
              modules=[prog + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4300)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        known = {}

        def learn():
            # Every member port carries the bundle's frames; the answers
            # go up on the bundle's unit.
            for name, dev, unit in PORT.findall(g.text()):
                known[name] = (int(dev), int(unit))
            if BUNDLE in known:
                for name in MEMBERS:
                    if name in known:
                        relay.add_port(known[name][0], known[BUNDLE][1], wan_link.CHDLC_IP,
                                       wan_link.CHDLC_IP)

        check(relay.run(300, until=lambda: WAITING in g.text(), each=learn), g,
              "the first pings did not end")
        before = {n: len(relay.frames.get(known[n][0], [])) for n in MEMBERS}
        conn.send_record(pfe_engine.ipc_unit(pfe_engine.ifd_media_msg(known[MEMBERS[0]][0],
                                                                      up=False)))
        relay.run(300, until=lambda: FINISHED.search(g.text()), each=learn)
        out = g.text()
        lines = out.splitlines()
        check(not any("panic" in l for l in lines), g, "panic")
        for name in MEMBERS:
            check("usonet: %s device 0 unit 0 long name 22 member 0" % name in lines, g,
                  "%s was not made a member" % name)
        check("usonet: %s.0 %s/30 device 0 unit 0 family 0 address 0" % (BUNDLE, OURS) in lines,
              g, "the bundle unit was not set up")
        check("usonet: ready 3" in lines, g, "not every port was taken")
        check(all(n in known for n in MEMBERS + (BUNDLE,)), g,
              "ports the kernel showed: %r" % known)
        done = DONE.findall(out)
        check(done == [(str(PINGS), str(PINGS))] * 2, g,
              "pings over %s.0 before and after the cut: %r; the engine got %r" %
              (BUNDLE, done, {d: [f[:16].hex() for f in fs[:2]] for d, fs in relay.frames.items()}))
        check(re.search(r"usonet: %s state 0x[0-9a-f]+ to 0x[0-9a-f]+ error 0" % MEMBERS[0],
                        out), g, "the cut was not seen")
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])

        def echo_requests(frames):
            return [f for f in frames if f.startswith(wan_link.CHDLC_IP) and
                    wan_link.echo_reply(f[len(wan_link.CHDLC_IP):]) is not None]
        requests, others = [], []
        for name in MEMBERS:
            sent = relay.frames.get(known[name][0], [])
            requests += echo_requests(sent)
            others += [f[:16].hex() for f in sent if not echo_requests([f]) and
                       not wan_link.keepalive(f)]
        check(len(requests) >= 2 * PINGS and not others, g,
              "echo requests on the members: %d, other frames %r" % (len(requests), others[:4]))
        first, second = (relay.frames.get(known[n][0], []) for n in MEMBERS)
        check(len(echo_requests(first[:before[MEMBERS[0]]])) >= PINGS, g,
              "before the cut the requests left over %r" % before)
        check(not echo_requests(first[before[MEMBERS[0]]:]), g,
              "requests left over %s after it went down" % MEMBERS[0])
        check(len(echo_requests(second[before[MEMBERS[1]]:])) >= PINGS, g,
              "after the cut %s carried %d requests" %
              (MEMBERS[1], len(echo_requests(second[before[MEMBERS[1]]:]))))
        check(not relay.frames.get(known[BUNDLE][0]), g,
              "frames sent on the bundle device itself, not on a member")
        replies = [r for name in MEMBERS for r in relay.replies.get(known[name][0], [])]
        for way, frames, src, dst, icmp in (("out", requests, OURS, THEIRS, "8"),
                                            ("in", replies, THEIRS, OURS, "0")):
            rows = wan_ping.tshark_rows(m, "sonet-agg-%s" % way, frames, wan_link.LT_C_HDLC,
                                        ["frame.protocols", "ip.src", "ip.dst", "icmp.type"])
            want = ("chdlc:ip:icmp:data", src, dst, icmp)
            check(len(rows) >= PINGS and all(r == want for r in rows), g,
                  "%s: tshark read %r, not %r" % (way, rows[:2], want))
        # The bundle device's statistics, read through the routing socket
        # as a monitoring daemon reads them: a whole counter block under
        # the bundle's own index (a get carries no baseline).
        st = STATS.search(out)
        check(st is not None and st.group(1) == "0" and int(st.group(2)) > 0 and
              st.group(3) == "140" and st.group(4) == "0", g,
              "the bundle's statistics: %r" % (st and st.group(0)))
        check("usonet: 0 failed" in lines, g, "the program's steps")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_ip_over_a_sonet_aggregate_of_two_members])
