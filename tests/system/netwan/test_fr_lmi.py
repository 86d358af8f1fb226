#!/usr/bin/env python3
"""Frame-relay LMI of the kernel against the test engine's network side.
The guest's port program (ufrnet) makes so-0/0/0 with frame relay (5) as
the user side (link flags 0) with T391 of 5 seconds, the standard's
shortest, and the default N391 6, N392 3 and N393 4 (ANSI T1.617 Annex
D), its point-to-point unit 0 on DLCI 100 and 10.20.1.1/30, and pings the
far end for the whole test, one request every 5 seconds (the engine
never answers them; a send refused while the link is down waits a
second). Its STATUS ENQUIRY frames on DLCI 0 must reach the engine every
0.75 to 1.25 of T391 with send sequences counting from 1, every sixth
(N391) asking for full status. The engine's LMI peer (written from
the standard) answers with link-integrity and full STATUS reports that
list DLCI 100 active: each later enquiry carries the engine's sequence
back, and echo requests keep leaving on DLCI 100. Then the engine stops
answering: at the poll that finds N392 (3) errors among the last N393 (4)
events the link goes down, DLCI 100 with it, and no echo request leaves
while it is down; answered again, the link comes back after three good
polls and echo requests leave again. tshark's Q.933 dissector reads
every enquiry the kernel sent."""
import os
import re
import shutil
import time

from systest import main, check, Failure, user_program, timer_spacing_ok
import em_peer
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine
import pfe_engine

OURS, THEIRS = "10.20.1.1", "10.20.1.2"
DLCI = wan_link.DLCI
PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
# The user side with keepalives (flags 0); the network side's N392 3,
# N393 4 and T392 15 unused; N391 6, N392 3, N393 4, T391 5 s; ANSI. The
# shortest poll the standard allows halves the test's waits against the
# default 10 s, whose value the LMI's host tests check.
T391 = 5
LMI = "-lmi=0:03040f0603040501"


def test_lmi_user_side_against_the_engine(m):
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    hdr = wan_link.fr_ip(DLCI)
    port = wan_ping.wan_port("so-0/0/0", 13, 5,
                             wan_link.sdl(wan_link.SDL_FR, wan_link.q922(DLCI)), OURS + "/30")
    prog = user_program(m, "ufrnet")
    append = ("selftest=pfe,pfewan pfewan.program=/bin/ufrnet pfewan.ports=%s;%s "
              "ufrnet.cmd.0=ping,%s,400,56" % (LMI, port, THEIRS))
    dump = os.path.join(m.tmp, "em0-fr-lmi.pcap")
    g = Guest(m, append, [(MAC0, dump)], modules=[prog + " type=exec_image"])
    lmi = pfe_engine.FrLmiDce({DLCI: True, 200: True})
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR,
                                  reply=lambda ip: None)
        state = {}

        def learn():
            for name, dev, unit in PORT.findall(g.text()):
                if name == "so-0/0/0" and "dev" not in state:
                    state["dev"], state["unit"] = int(dev), int(unit)
                    relay.add_port(int(dev), int(unit), hdr, hdr)

                    def on_frame(frame):
                        answer = lmi.take(frame)
                        if answer is not None:
                            relay.hand_up(state["unit"], answer)
                    relay.control[int(dev)] = on_frame

        def echoes():
            return [f for f in relay.frames.get(state.get("dev"), []) if f.startswith(hdr)]

        # Answered: the sixth poll asks for full status, the one after it
        # carries the full report's sequence back.
        relay.run(240, until=lambda: len(lmi.enquiries) >= 7, each=learn)
        check("ufrnet: so-0/0/0 role 0 device 0 keepalive 0" in g.text(), g,
              "the user-side device was not made with its LMI settings")
        enq = lmi.enquiries
        check(len(enq) >= 7, g, "the engine read %d enquiries" % len(enq))
        check([e[1] for e in enq[:6]] == [1, 1, 1, 1, 1, 0], g,
              "report types of the first polls %r" % [e[1] for e in enq[:6]])
        check([e[2] for e in enq[:7]] == list(range(1, 8)), g,
              "send sequences %r" % [e[2] for e in enq[:7]])
        check([e[3] for e in enq[1:7]] == lmi.sent[:6], g,
              "receive sequences %r for the engine's %r" % ([e[3] for e in enq[1:7]], lmi.sent))
        # Polls follow T391 (gaps read in the host's time).
        gaps = [b[0] - a[0] for a, b in zip(enq, enq[1:7])]
        check(timer_spacing_ok(gaps, 0.65 * T391, T391), g, "poll gaps %r" % gaps)
        up_echoes = len(echoes())
        check(up_echoes >= 3, g, "%d echo requests while the link was up" % up_echoes)

        # Unanswered: down at the fourth unanswered poll.
        lmi.answering = False
        first = len(lmi.enquiries)
        relay.run(120, until=lambda: len(lmi.enquiries) >= first + 4)
        down_at = len(echoes())
        # Down for 20 s, four echo requests' time, as at the default T391.
        relay.run(60, until=lambda: len(lmi.enquiries) >= first + 8)
        check(len(lmi.enquiries) >= first + 8, g, "the kernel stopped polling while down")
        check(len(echoes()) <= down_at + 1, g,
              "%d echo requests left on DLCI %d while the link was down" %
              (len(echoes()) - down_at, DLCI))

        # Answered again: back after three good polls.
        lmi.answering = True
        again = len(lmi.enquiries)
        relay.run(120, until=lambda: len(lmi.enquiries) >= again + 4 and
                  len(echoes()) >= down_at + 3)
        check(len(echoes()) >= down_at + 3, g,
              "echo requests did not come back after the link did: %d" %
              (len(echoes()) - down_at))
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check("panic" not in g.text(), g, "panic")
        frames = [f for f in relay.frames[state["dev"]] if f.startswith(wan_link.LMI_HDR)]
    finally:
        g.stop()

    rows = wan_ping.tshark_rows(m, "fr-lmi", frames, wan_link.LT_FRELAY,
                                ["fr.dlci", "frame.protocols", "q933.message_type",
                                 "q933.report_type", "q933.link_verification.txseq"])
    wan_ping.verify(len(rows) == len(frames) and
                    all(r[:3] == ("0", "fr:q933", "0x75") for r in rows),
                    "tshark read the enquiries as %r" % rows[:3])
    seqs = [int(r[4]) for r in rows]
    wan_ping.verify(seqs == list(range(1, len(seqs) + 1)),
                    "tshark's send sequences %r" % seqs)
    print("frame relay LMI: %d enquiries, down and up again, %d echo requests" %
          (len(rows), len(echoes())))


if __name__ == "__main__":
    main([test_lmi_user_side_against_the_engine])
