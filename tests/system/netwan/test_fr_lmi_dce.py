#!/usr/bin/env python3
"""Frame-relay LMI of the kernel as the network side (DCE), against a user
side (DTE) in the test written from the standards. The guest's program
(ufrnet) makes so-0/0/0 with frame relay (5) as the network side alone
(link flags 9) with T392 of 5 seconds, N392 3 and N393 4 (ANSI T1.617
Annex D), its point-to-point unit 0 on DLCI 100 and 10.20.1.1/30, and
pings the far end (the engine never answers). The user side polls every
2 seconds, every sixth poll asking for full status: each STATUS carries
the poll's send sequence back and the network's own sequence counting
from 1, a full one reports DLCI 100 active, and the kernel never polls
itself. The unit taken down and up again sends one asynchronous PVC
status each, inactive then active. Then the polls stop: once N392 of the
last N393 T392 periods went without one the link goes down and the pings
are refused, no echo request leaving on DLCI 100; polled again, the link
is up at once and echo requests leave again. tshark's Q.933 dissector
reads every LMI frame the kernel sent."""
import os
import re
import shutil

from systest import main, check, Failure, user_program
import em_peer
import fr_lmi_user
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine
OURS, THEIRS = "10.20.1.1", "10.20.1.2"
DLCI = wan_link.DLCI
PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
# Network side alone (8 | 1); N392 3, N393 4, T392 5 s; the user side's
# values unused; ANSI.
LMI = "-lmi=9:0304050603040a01"
REFUSED = "uping: sendto errno"


def test_lmi_network_side_against_a_user_side(m):
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    hdr = wan_link.fr_ip(DLCI)
    port = wan_ping.wan_port("so-0/0/0", 13, 5,
                             wan_link.sdl(wan_link.SDL_FR, wan_link.q922(DLCI)), OURS + "/30")
    prog = user_program(m, "ufrnet")
    cmds = ["ping,%s,8,56" % THEIRS, "unit,so-0/0/0,18", "unit,so-0/0/0,16",
            "ping,%s,400,56" % THEIRS]
    append = ("selftest=pfe,pfewan pfewan.program=/bin/ufrnet pfewan.ports=%s;%s %s"
              % (LMI, port, " ".join("ufrnet.cmd.%d=%s" % (i, c) for i, c in enumerate(cmds))))
    dump = os.path.join(m.tmp, "em0-fr-dce.pcap")
    g = Guest(m, append, [(MAC0, dump)], modules=[prog + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR,
                                  reply=lambda ip: None)
        state = {}
        dte = fr_lmi_user.FrLmiUser(lambda f: relay.hand_up(state["unit"], f))

        def learn():
            for name, dev, unit in PORT.findall(g.text()):
                if name == "so-0/0/0" and "dev" not in state:
                    state["dev"], state["unit"] = int(dev), int(unit)
                    relay.add_port(int(dev), int(unit), hdr, hdr)
                    relay.control[int(dev)] = dte.take
                    relay.tickers.append(dte.tick)

        def echoes():
            return [f for f in relay.frames.get(state.get("dev"), []) if f.startswith(hdr)]

        def lmi_sent():
            return [f for f in relay.frames.get(state.get("dev"), [])
                    if f.startswith(wan_link.LMI_HDR)]

        # Answered polls: each STATUS answers the poll before it.
        relay.run(240, until=lambda: len(dte.answers()) >= 8, each=learn)
        check("ufrnet: so-0/0/0 role 9 device 0 keepalive 0" in g.text(), g,
              "the network-side device was not made")
        ans = dte.answers()
        check(len(ans) >= 8, g, "%d answers to %d polls" % (len(ans), len(dte.polls)))
        check([a["tx"] for a in ans[:8]] == list(range(1, 9)), g,
              "network send sequences %r" % [a["tx"] for a in ans[:8]])
        check([a["rx"] for a in ans[:8]] == [p[2] for p in dte.polls[:8]], g,
              "received sequences %r for polls %r" % ([a["rx"] for a in ans[:8]],
                                                      [p[2] for p in dte.polls[:8]]))
        check([a["report"] for a in ans[:8]] == [p[1] for p in dte.polls[:8]], g,
              "report types %r" % [a["report"] for a in ans[:8]])
        full = [a for a in ans if a["report"] == fr_lmi_user.FULL]
        check(full and full[0]["pvcs"] == {DLCI: 0x82}, g,
              "full status %r" % (full[0]["pvcs"] if full else None))
        check(all(a["pvcs"] == {} for a in ans if a["report"] == fr_lmi_user.LINK), g,
              "link integrity answers carry PVC elements")

        # The unit down and up: one asynchronous PVC status each.
        changed = "ufrnet: unit so-0/0/0 flags 16 error"
        relay.run(240, until=lambda: len(dte.asyncs()) >= 2 and changed in g.text())
        asy = dte.asyncs()
        check([a["pvcs"] for a in asy[:2]] == [{DLCI: 0x80}, {DLCI: 0x82}], g,
              "asynchronous status %r" % [a["pvcs"] for a in asy])
        check("ufrnet: unit so-0/0/0 flags 18 error 0" in g.text() and
              "ufrnet: unit so-0/0/0 flags 16 error 0" in g.text(), g, "unit changes refused")
        relay.run(120, until=lambda: len(echoes()) >= 10)
        check(len(echoes()) >= 10, g, "%d echo requests while the link was up" % len(echoes()))

        # No polls: the link goes down and the pings are refused.
        dte.polling = False
        refused = g.text().count(REFUSED)
        relay.run(120, until=lambda: g.text().count(REFUSED) > refused)
        check(g.text().count(REFUSED) > refused, g, "pings were not refused without polls")
        down_at = len(echoes())
        relay.run(120, until=lambda: g.text().count(REFUSED) >= refused + 4)
        check(len(echoes()) <= down_at, g, "%d echo requests left while the link was down"
              % (len(echoes()) - down_at))

        # Polled again: up at the first poll, echo requests leave again.
        dte.polling = True
        again = len(dte.answers())
        relay.run(120, until=lambda: len(echoes()) >= down_at + 2)
        check(len(dte.answers()) > again, g, "the first poll after the gap went unanswered")
        check(len(echoes()) >= down_at + 2, g, "echo requests did not come back: %d"
              % (len(echoes()) - down_at))
        check(not dte.faults, g, "STATUS faults %r" % dte.faults[:3])
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check("panic" not in g.text(), g, "panic")
        frames = lmi_sent()
    finally:
        g.stop()

    enquiries = [f for f in frames if len(f) > 5 and f[5] == fr_lmi_user.ENQUIRY]
    wan_ping.verify(not enquiries, "the network side alone polled %d times" % len(enquiries))
    rows = wan_ping.tshark_rows(m, "fr-lmi-dce", frames, wan_link.LT_FRELAY,
                                ["fr.dlci", "frame.protocols", "q933.message_type",
                                 "q933.report_type"])
    wan_ping.verify(len(rows) == len(frames) and
                    all(r[:3] == ("0", "fr:q933", "0x7d") for r in rows),
                    "tshark read the STATUS messages as %r" % rows[:3])
    reports = [int(r[3]) for r in rows]
    wan_ping.verify(reports.count(2) == 2 and set(reports) <= {0, 1, 2},
                    "tshark's report types %r" % reports)
    print("frame relay LMI network side: %d STATUS messages, 2 asynchronous, down and up again"
          % len(rows))


if __name__ == "__main__":
    main([test_lmi_network_side_against_a_user_side])
