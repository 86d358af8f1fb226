#!/usr/bin/env python3
"""Plain T1, E1, T3 and E3 ports from a user program through the routing
socket, with no controller above them: t1-0/2/0, e1-0/2/1, t3-0/2/2 and
e3-0/2/3 are made; a time-slot map past the T1's 24 slots (the E1's 31)
is refused and a full map taken; the T3 and E3 take a line option each;
the ports are deleted. With a test engine online (the FPC of slot 0),
the channelised PIC model checks every add against the port's medium
and a declared PIC: each comes as a root, naming no parent; the maps
and options it is handed stay within their media and come only for the
ports that were configured, and at the end the engine holds none of
them."""
from systest import main, check, selftest_boot, user_program
import chan_pic
from netwan.test_channels import check_left_clean, engine_guest, engine_session, run_to_the_end

PORTS = ["t1-0/2/0", "e1-0/2/1", "t3-0/2/2", "e3-0/2/3"]
STEPS = ["%s added" % p for p in PORTS] + [
    "t1-0/2/0 has an index",
    "a T1 map past 24 slots refused", "a T1 map of 24 slots taken",
    "an E1 map past 31 slots refused", "an E1 map of 31 slots taken",
    "a T3 option taken", "an E3 option taken",
    "e3-0/2/3 deleted", "t1-0/2/0 deleted", "t3-0/2/2 deleted", "e1-0/2/1 deleted",
    "t1-0/2/0 is gone",
]
# The FPC's PICs: a plain T1/E1/T3/E3 PIC of four ports in slot 2.
PICS = {2: 4}
# The maps the engine must be handed: (name, subtype, control, mask).
MAPS = [("t1-0/2/0", chan_pic.SET_TIMESLOT, 0, 0xffffff),
        ("e1-0/2/1", chan_pic.SET_TIMESLOT, 0, 0x7fffffff)]
# The line options: (name, "set boolean" subtype of the medium, code).
OPTIONS = [("t3-0/2/2", 50, 101), ("e3-0/2/3", 75, 21)]


def test_plain_ports_through_the_routing_socket(m):
    r = selftest_boot(m, "selftest=uprog uprog.args=plain",
                      ["uchan: open ok"] + ["uchan: %s ok" % t for t in STEPS] +
                      ["uchan: plain, 0 failed", "selftest: uprog status 0"],
                      modules=[user_program(m, "uchan") + " type=exec_image"], timeout=240)
    check("FAILED" not in r.output, r, "a step failed")
    check("panic" not in r.output, r, "panic")


def test_the_engine_is_handed_the_plain_ports(m):
    g, eng = engine_guest(m, "plain")
    try:
        model = chan_pic.ChanPicModel(0, PICS, PORTS)
        conn = engine_session(g, eng, model, 0x4850)
        out = run_to_the_end(g, conn, model)
        check("selftest: pfewan program status 0" in out, g, "the program failed")
        check_left_clean(g, conn, model)
        check(model.added == [(p, None) for p in PORTS], g,
              "the ports handed as %r" % model.added)
        for want in MAPS:
            check(want in model.sets, g, "%r not handed: %r" % (want, model.sets[:12]))
        for name, subtype, code in OPTIONS:
            check(any(s[:3] == (name, subtype, code) for s in model.sets), g,
                  "option %d of %s not handed: %r" % (code, name, model.sets[:12]))
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_plain_ports_through_the_routing_socket, test_the_engine_is_handed_the_plain_ports])
