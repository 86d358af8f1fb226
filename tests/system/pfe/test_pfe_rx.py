#!/usr/bin/env python3
"""What the forwarding engines report reaches the interface model. Two
test engines (PFPC 0 in the slot of the board's own ports, PFPC 1 in
slot 1) ask for the IF-management messages and are replayed the devices,
em1 among them. Engine 0 reports em1's media down and up, singly and in a
bulk list: the device changes, and engine 1, an ifstate reader of the
device, is sent the new flags and media state (engine 0, the reporter,
is not); a user program polling em1's unit with the interface flags
ioctl sees it go down and come up again. Engine 1 speaking for em1, not a port of its slot, is refused
with a log line. Bulk lists naming no device, alarms and health are taken
without harm; messages of unknown types and subtypes and an error reply
are logged and dropped, and the engine's next report is still applied.
A channelised controller of the test media module (kc-255/0/0, with two
channels below it) going down at engine 0 takes its channels down with
it, and engine 1 is told of all three; up again likewise. Messages of
the other IPC families whose services this kernel does not hold (firewall
statistics, L2TP) are checked, logged and dropped; a spanning-tree report
for indexes that do not exist changes nothing and the stream goes on."""
import re
import struct
import time

from systest import main, check, user_program, built
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, MAC1, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, control_msgs, wait_has, identify

NOSUCH = 0xFFF0
CTLR = "kc-255/0/0"
CHANNELS = (CTLR + ":1", CTLR + ":2")
WATCH = re.compile(r"^uifwatch: em1\.0 flags 0x([0-9a-f]+)$", re.M)
IFF_UP = 0x1


def watched(g):
    """The flags the watcher printed for em1.0, in order."""
    return [int(x, 16) for x in WATCH.findall(g.text())]


def engine(g, mux, eng, guest_mac, index, slot, sport):
    """Engine `index` in `slot` on the multiplexer, asking for every
    IF-management message; identified, its resync asked for."""
    conn = mux.add(pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    check(conn.connect(60), g, "engine %d: RDP to port 1020 did not open" % index)
    identify(conn, index, pfe_engine.ifm_rules(), slot=slot)
    return conn


def test_engine_reports_reach_the_interface_model(m):
    prog = user_program(m, "uifwatch")
    kld = built(m, "modules", "kldtest_pfe.ko")
    g = Guest(m, "selftest=pfe,pfewatch pfewatch.port=em1,0,10.3.0.1/24 pfewatch.name=em1.0 "
              "pfewatch.seconds=900 kldtest_pfe.controller=%s" % CTLR[3:], [(MAC0, None), (MAC1, None)],
              modules=[kld, prog + " type=exec_image"])
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        g.wait_line("selftest: pfe ready", 240)
        g.wait_line("uifwatch: em1.0 10.3.0.1/24 device 0 unit 0 family 0 address 0", 120)
        check(em_peer.wait_for(lambda: watched(g) and watched(g)[-1] & IFF_UP, 60), g,
              "the watcher did not see em1.0 up: %r" % watched(g))
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        mux = pfe_engine.RdpMux(eng, GUEST_ADDR)
        # The board's own ports belong to no FPC slot (255): engine 0
        # stands in the same, engine 1 in slot 1.
        a = engine(g, mux, eng, guest_mac, 0, 255, 0x5100)
        b = engine(g, mux, eng, guest_mac, 1, 1, 0x5200)
        sa, sb = pfe_engine.IfState(), pfe_engine.IfState()

        def pump_until(pred, seconds=60):
            def step():
                sa.apply_records(a.records)
                sb.apply_records(b.records)
                return pred()
            return mux.run(seconds, until=step)

        def em1_of(st):
            return [i for i, n in st.devices.items() if n == "em1"]

        check(pump_until(lambda: control_msgs(a, 10) and control_msgs(b, 10) and em1_of(sa)
                         and em1_of(sb)), g, "no replay of em1 to both engines: %r %r" %
              (sa.devices, sb.devices))
        em1 = em1_of(sb)[0]

        def report(conn, *msgs):
            conn.send_record(pfe_engine.ipc_unit(*msgs))

        def media_seen(st, subtype):
            return st.counts.get(subtype, 0)

        # Engine 0 reports em1 down: engine 1 hears of it, the reporter not,
        # and the watcher sees the unit's flags lose "up".
        a9, b9 = media_seen(sa, pfe_engine.IFD_MDOWN), media_seen(sb, pfe_engine.IFD_MDOWN)
        w = len(watched(g))
        report(a, pfe_engine.ifd_media_msg(em1, up=False))
        check(pump_until(lambda: media_seen(sb, pfe_engine.IFD_MDOWN) > b9), g,
              "engine 1 was not told em1 went down")
        pump_until(lambda: False, 2)
        check(media_seen(sa, pfe_engine.IFD_MDOWN) == a9, g, "the reporter was told its own news")
        check(pump_until(lambda: len(watched(g)) > w), g, "the watcher saw no change")
        down = watched(g)[w:]
        check(not down[-1] & IFF_UP and (down[-1] | IFF_UP) == watched(g)[w - 1], g,
              "flags after media down: %r" % watched(g))
        # And up again.
        b8 = media_seen(sb, pfe_engine.IFD_MUP)
        w = len(watched(g))
        report(a, pfe_engine.ifd_media_msg(em1, up=True))
        check(pump_until(lambda: media_seen(sb, pfe_engine.IFD_MUP) > b8), g,
              "engine 1 was not told em1 came up")
        check(pump_until(lambda: len(watched(g)) > w), g, "the watcher saw no change")
        check(watched(g)[-1] == down[-1] | IFF_UP, g, "flags after media up: %r" % watched(g))

        # Engine 1 may not speak for a port not of its slot.
        b9 = media_seen(sb, pfe_engine.IFD_MDOWN)
        a9 = media_seen(sa, pfe_engine.IFD_MDOWN)
        report(b, pfe_engine.ifd_media_msg(em1, up=False))
        wait_has(g, "Received IFD mdown for ifd %d(em1) from FPC 1" % em1, 60)
        pump_until(lambda: False, 2)
        check(media_seen(sa, pfe_engine.IFD_MDOWN) == a9, g, "a foreign report was applied")

        # A bulk list: em1 down, an index that names nothing skipped.
        report(a, pfe_engine.bulk_mup_down_msg([(NOSUCH, pfe_engine.IFM_BULK_DOWN),
                                                (em1, pfe_engine.IFM_BULK_DOWN)]))
        wait_has(g, "IF_MSG_IFD_BULK_MUP_DOWN: IFD[0] idx %d is NULL" % NOSUCH, 60)
        check(pump_until(lambda: media_seen(sb, pfe_engine.IFD_MDOWN) > b9), g,
              "the bulk list did not take em1 down")
        b8 = media_seen(sb, pfe_engine.IFD_MUP)
        report(a, pfe_engine.bulk_mup_down_msg([(em1, pfe_engine.IFM_BULK_UP)]))
        check(pump_until(lambda: media_seen(sb, pfe_engine.IFD_MUP) > b8), g,
              "the bulk list did not bring em1 up")

        # Alarms (no media driver takes them for em1; an unknown device is
        # logged), health, then garbage: unknown type, unknown subtype,
        # an error reply. Each is logged; the stream after the unknown
        # type is dropped, the next record is applied.
        report(a, pfe_engine.bulk_alarm_msg(True, [(NOSUCH, [1], [1]), (em1, [1], [1])]),
               pfe_engine.bulk_alarm_msg(False, [(em1, [1], [0])]),
               pfe_engine.health_msg(em1, 1))
        wait_has(g, "IF_MSG_IFD_BULK_ALARM: IFD is NULL (0/%d); ignored" % NOSUCH, 60)
        report(a, pfe_engine.ipc_msg(3, 1, struct.pack("!I", em1)),
               pfe_engine.ipc_msg(3, 11, struct.pack("!I", em1), error=5),
               pfe_engine.ipc_msg(29, 1, b"\0" * 4),
               pfe_engine.ifd_media_msg(em1, up=False))
        wait_has(g, "if_pfe_msg: Nothing registered for msg subtype (1)", 60)
        wait_has(g, "if_pfe: Error 5 (Invalid) on IF command 11 (IFD config)", 60)
        wait_has(g, "if_pfe_msg_handler: recvd unknown message 29", 60)
        b9 = media_seen(sb, pfe_engine.IFD_MDOWN)
        pump_until(lambda: False, 2)
        check(media_seen(sb, pfe_engine.IFD_MDOWN) == b9, g,
              "a message after an unknown type was applied")
        report(a, pfe_engine.ifd_media_msg(em1, up=False))
        check(pump_until(lambda: media_seen(sb, pfe_engine.IFD_MDOWN) > b9), g,
              "the engine's next report was not applied")
        controller_and_families(g, a, b, sa, sb, pump_until, report)
        for name, st in (("engine 0", sa), ("engine 1", sb)):
            check(not st.faults, g, "%s: faults %r" % (name, st.faults[:5]))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        a.close()
        b.close()
    finally:
        g.stop()


def controller_and_families(g, a, b, sa, sb, pump_until, report):
    """Engine 0 reports the controller down and up: the channels below it
    follow, and engine 1 hears of all three (engine 0, the reporter, of
    none). Then messages of families without their service here."""
    def index_of(st, name):
        return [i for i, n in st.devices.items() if n == name]
    names = (CTLR,) + CHANNELS
    check(pump_until(lambda: all(index_of(sa, n) and index_of(sb, n) for n in names)), g,
          "the controller and its channels were not replayed: %r" % sb.devices)
    for n in CHANNELS:
        check(("kldtest_pfe: channel %s" % n) in g.text(), g, "%s not linked" % n)
    idx = [index_of(sb, n)[0] for n in names]
    told_a = pfe_engine.media_states(a.records)
    for up in (False, True):
        want = "up" if up else "down"
        report(a, pfe_engine.ifd_media_msg(idx[0], up=up))
        check(pump_until(lambda: all(pfe_engine.media_states(b.records).get(i) == want
                                     for i in idx)), g,
              "engine 1 was not told the controller and its channels went %s: %r" %
              (want, pfe_engine.media_states(b.records)))
        pump_until(lambda: False, 2)
        check(all(pfe_engine.media_states(a.records).get(i) == told_a.get(i) for i in idx), g,
              "the reporter was told its own news: %r" % pfe_engine.media_states(a.records))

    # A spanning-tree report naming no index, and a firewall failure
    # (checked, logged, dropped): the engine's report after them in the
    # same stream is applied.
    report(a, pfe_engine.stp_pfe_state_msg([(5, 0x1, 1, 2, 0), (6, 0x8, 0, 0, 3)]),
           pfe_engine.ipc_msg(pfe_engine.IPC_DFW, 2, bytes(4), error=5),
           pfe_engine.ifd_media_msg(idx[1], up=False))
    wait_has(g, "DFW_PFE: msg type 11 subtype 2 opcode 161 failed (err 5)", 60)
    check(pump_until(lambda: pfe_engine.media_states(b.records).get(idx[1]) == "down"), g,
          "the report after the dropped families was not applied")
    # A malformed L2TP event ends its stream with the family's log line.
    report(a, pfe_engine.l2tp_event_msg(b"abcd", minor=2),
           pfe_engine.ifd_media_msg(idx[1], up=True))
    wait_has(g, "Version mismatch in the for async message fron KELVAD expected: 0:1, "
             "received 0:2", 60)
    pump_until(lambda: False, 2)
    check(pfe_engine.media_states(b.records).get(idx[1]) == "down", g,
          "a message after the malformed event was applied")
    report(a, pfe_engine.ifd_media_msg(idx[1], up=True))
    check(pump_until(lambda: pfe_engine.media_states(b.records).get(idx[1]) == "up"), g,
          "the engine's next report was not applied")


if __name__ == "__main__":
    main([test_engine_reports_reach_the_interface_model])
