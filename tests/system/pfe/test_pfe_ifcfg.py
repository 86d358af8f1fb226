#!/usr/bin/env python3
"""An interface daemon configures a device of the test media module (the
preloaded kldtest_pfe, name prefix "kt-") through the routing socket while
a test forwarding engine outside the guest takes the IF-management
messages. The engine is sent the device's add with its name and slots and
one full configuration with the MTU of the request, then the CoS words of
the option TLVs; a flags change reaches it as flag messages only, an
options change as the new CoS words only; the unit comes after its device
and goes before it; a point change with an option the layer does not take
is refused and sends nothing. The kernel runs the program's phases one
after the other, each once the engine was handed everything before it."""
import time

from systest import main, check, built, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, wait_has, control_msgs, identify

DEV = "kt-11/0/0"
SUBTYPES = tuple(pfe_engine.IFM_CFG_SIZES)
P = pfe_engine


def boot(m):
    mods = [built(m, "modules", "kldtest_pfe.ko"),
            user_program(m, "uifcfg") + " type=exec_image"]
    return Guest(m, "selftest=pfe,pfeifcfg", [(MAC0, None)], modules=mods)


PHASES = ("add", "flags", "options", "unit", "point", "delete")


def run_phases(g, conn, log):
    """Pumps the engine until the kernel has handed it every phase of the
    program and the device's removal came; the messages of the device.
    The phases follow each other only once the engine was handed all of
    the one before, so the messages come in phase order."""
    last = "selftest: pfeifcfg %s delivered 1" % PHASES[-1]

    def done():
        log.apply_records(conn.records)
        return (last in g.text().splitlines() and not conn.unacked and
                any(st == P.IFD_REMOVE for st, _ in log.log))
    conn.run(180, until=done)
    check(last in g.text().splitlines(), g, "the phases were not all delivered")
    check(done(), g, "the device's removal never reached the engine: %r" % log.log)
    return log.log


def take(got, subtypes, what, g):
    """The leading messages of got with these subtypes, in this order."""
    head = [st for st, _ in got[:len(subtypes)]]
    check(head == list(subtypes), g, "%s sent %r, then %r" % (what, head, got[len(subtypes):][:4]))
    return [f for _, f in got[:len(subtypes)]], got[len(subtypes):]


def test_daemon_configures_a_media_device(m):
    g = boot(m)
    try:
        g.wait_line("selftest: pfe ready", 240)
        check("kldtest_pfe: media kt- registered" in g.text(), g, "module not registered")
        eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        guest_mac = em_peer.mac_bytes(MAC0)
        conn = P.RdpConn(eng, guest_mac, GUEST_ADDR, sport=0x4700, iss=0x4700 * 7)
        check(conn.connect(60), g, "RDP to port 1020 did not open")
        identify(conn, 0, P.ifm_rules(SUBTYPES))
        conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
        wait_has(g, "selftest: pfeifcfg engine online", 60)
        log = P.DeviceLog(DEV)
        got = run_phases(g, conn, log)
        for name, want in (("add", 0), ("flags", 0), ("options", 0), ("unit", 0),
                           ("point", 45), ("delete", 0)):
            check("uifcfg: %s %s error %d 0" % (name, DEV, want) in g.text(), g,
                  "phase %s: error" % name)
        check(not log.faults, g, "faults %r" % log.faults)
        # The media state goes out unless the engine itself reported it.
        got = [(st, f) for st, f in got if st not in (P.IFD_MUP, P.IFD_MDOWN)]

        # The add: the device, one full configuration, the CoS words of the
        # bucket TLV (the module's device update).
        (add, cfg, cos), got = take(got, (P.IFD_ADD, P.IFD_CONFIG, P.IFD_BCONFIG), "add", g)
        check((add["fpc"], add["pic"], add["porttype"], add["name"]) == (11, 0, 1, DEV), g,
              "IFD add %r" % add)
        check(add["name_tail"] == bytes(len(add["name_tail"])) and add["pad"] == b"\0\0\0", g,
              "IFD add not zero-filled %r" % add)
        check(cfg["mtu"] == 1500 and cfg["flags"] == 0 and cfg["reserved"] == bytes(24), g,
              "IFD config %r" % cfg)
        check(cos["words"] == [1000, 2000, 3000, 4000, 5000, 6000], g, "IFD bconfig %r" % cos)

        # A flags change: the flags, at once to every engine and then with
        # the record; no full configuration, no media parameters.
        n = 0
        while n < len(got) and got[n][0] == P.IFD_FCONFIG:
            n += 1
        check(n in (1, 2) and all(f["flags"] == 0x8 for _, f in got[:n]), g,
              "flags change sent %r" % got[:3])
        got = got[n:]

        # An options change: only the new CoS words.
        (cos,), got = take(got, (P.IFD_BCONFIG,), "options change", g)
        check(cos["words"] == [7000, 8000, 9000, 10000, 11000, 12000], g,
              "IFD bconfig %r" % cos)

        # The unit after its device; the refused point change sends
        # nothing; the unit goes before its device.
        (unit, encap, flags), got = take(got, (P.IFL_ADD, P.IFL_CONFIG_ENCAP,
                                               P.IFL_CONFIG_FLAGS), "unit add", g)
        check(unit["subunit"] == 0 and encap["word"] == 1500, g, "unit %r %r" % (unit, encap))
        check("pointchange for TLV type 00000077 not supportedon IFD %s" % DEV in g.text(), g,
              "no refusal line")
        (rm, drm), got = take(got, (P.IFL_REMOVE, P.IFD_REMOVE), "delete", g)
        check(rm["index"] == unit["index"] and drm["index"] == add["index"], g,
              "removes %r %r" % (rm, drm))
        check(got == [], g, "sent after the delete %r" % got)
        check(g.program_status("pfeifcfg") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_daemon_configures_a_media_device])
