#!/usr/bin/env python3
"""ISDN D-channel frames between the test engine and a user program, the
way the ISDN daemon exchanges its Q.921 frames. The guest's program
(uisdn) opens a raw interface socket of protocol 2, makes the D channel
dc-0/0/0 (port type 61) and its unit 0 (link type 40, encapsulation 60)
through the routing socket, and prints their indexes. The engine reports
the channel's media up and hands up a Q.921 SABME for the unit: the
program must receive it whole, with the unit in its control message, and
answer a UA out of the same unit, which must reach the engine as the
device's frame. tshark's LAPD dissector reads both frames."""
import os
import re
import shutil
import struct

from systest import main, check, Failure, user_program
import em_peer
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine
import pfe_engine

DEV = "dc-0/0/0"
INDEXES = re.compile(r"^uisdn: %s device (\d+) unit (\d+)\r?$" % re.escape(DEV), re.M)
# SAPI 0 with the network's command bit, TEI 0; SABME with P set.
SABME = bytes([0x02, 0x01, 0x7f])
UA = bytes([0x00, 0x01, 0x73])
# A pcap of LAPD frames behind the Linux LAPD pseudo-header.
LT_LINUX_LAPD = 177


def lapd_pseudo(frame, from_network):
    """The 16-byte header of LINKTYPE_LINUX_LAPD: packet type (4: sent by
    us, 0: to us), ARPHRD_LAPD (8445), address length, address, protocol
    ETH_P_LAPD (0x0030)."""
    return struct.pack("!HHH8sH", 4 if from_network else 0, 8445, 0, b"", 0x0030) + frame


def test_dchannel_frames_reach_the_daemon_and_back(m):
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    prog = user_program(m, "uisdn")
    append = "selftest=pfe,pfewan pfewan.ports=%s pfewan.program=/bin/uisdn" % DEV
    dump = os.path.join(m.tmp, "em0-isdn.pcap")
    g = Guest(m, append, [(MAC0, dump)], modules=[prog + " type=exec_image"])
    state = {}
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR,
                                  reply=lambda ip: None)

        def learn():
            found = INDEXES.search(g.text())
            if found and "dev" not in state:
                state["dev"], state["unit"] = int(found.group(1)), int(found.group(2))
                conn.send_record(pfe_engine.ipc_unit(pfe_engine.bulk_mup_down_msg(
                    [(state["dev"], pfe_engine.IFM_BULK_UP)])))
                relay.hand_up(state["unit"], SABME)

        # The program's last line can come before its frame reaches the
        # engine: only a failure of the program stops the wait early.
        def answered():
            text = g.text()
            return bool(relay.frames.get(state.get("dev"), [])) or " FAILED" in text \
                or re.search(r"^uisdn: [1-9]\d* failed", text, re.M) is not None

        relay.run(300, until=answered, each=learn)
        relay.run(30, until=lambda: "uisdn: " in g.text() and " failed" in g.text())
        out = g.text()
        check("dev" in state, g, "the program did not print the channel's indexes")
        check("uisdn: raw isdn socket open ok" in out, g, "no raw socket of protocol 2")
        check("uisdn: frame in 3 ifl %d first 02" % state["unit"] in out, g,
              "the engine's SABME did not reach the program whole on its unit")
        check("uisdn: frame out 3 error 0" in out, g, "the answer was not sent")
        sent = relay.frames.get(state["dev"], [])
        check(sent == [UA], g, "the engine got %r from the D channel" % [f.hex() for f in sent])
        check("uisdn: 0 failed" in out, g, "the program's checks failed")
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check("panic" not in out, g, "panic")
    finally:
        g.stop()

    rows = wan_ping.tshark_rows(m, "isdn-lapd", [lapd_pseudo(SABME, True),
                                                 lapd_pseudo(UA, False)], LT_LINUX_LAPD,
                                ["frame.protocols", "lapd.sapi", "lapd.tei",
                                 "lapd.control.u_modifier_cmd", "lapd.control.u_modifier_resp"])
    wan_ping.verify(len(rows) == 2 and all(r[0].endswith("lapd") for r in rows),
                    "tshark read %r" % rows)
    wan_ping.verify(rows[0][1:3] == ("0", "0") and rows[1][1:3] == ("0", "0"),
                    "SAPI/TEI %r" % rows)
    # The unnumbered frames' modifier bits: SABME 0x1b, UA 0x18.
    wan_ping.verify([r[3] or r[4] for r in rows] == ["0x1b", "0x18"], "frame kinds %r" % rows)
    print("isdn: SABME handed up to the daemon's socket, UA back to the engine (%r)" % rows)


if __name__ == "__main__":
    main([test_dchannel_frames_reach_the_daemon_and_back])
