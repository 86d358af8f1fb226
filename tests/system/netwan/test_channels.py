#!/usr/bin/env python3
"""A serial port and a channelised OC-12 port from a user program through
the routing socket: the root controller coc12-0/1/0 with a channelised
T3, a clear-channel T3, a POS channel and a T1 below them, each channel
added under the index of its controller; a channel naming no controller is refused, a
controller is refused deletion while channels remain below it, and the
tree goes leaf first. A channelised T3 root's 256 channels run out with
ENOSPC and a released channel is taken again. With a test engine online
(the FPC of slot 0), the channelised PIC model checks every device add
and removal it is handed against the ports' media and their trees; an
engine that leaves and comes back is handed the same tree again, and its
media up and down of the root are propagated to every channel."""
import struct
from systest import main, check, uprog_boot, user_program
import chan_pic
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, control_msgs, wait_has, neighbour_engine

STEPS = [
    "se-0/0/0 added", "coc12-0/1/0 added", "coc12-0/1/0 has an index",
    "a channel of no controller refused",
    "ct3-0/1/0:1 added below the root", "t3-0/1/0:2 added below the root",
    "ct3-0/1/0:1 has an index", "t1-0/1/0:1:1 added below the T3",
    "a T1 map past 24 slots refused", "a T1 map of 8 slots taken",
    "ds-0/1/0:1:1:1 added below the T1", "ds-0/1/0:1:1:2 added below the T1",
    "so-0/1/0:3 added below the root",
    "the root refused while it has channels", "the T3 refused while it has a T1",
    "t3-0/1/0:2 deleted", "so-0/1/0:3 deleted", "the T1 refused while it has DS0s",
    "ds-0/1/0:1:1:1 deleted", "ds-0/1/0:1:1:2 deleted", "t1-0/1/0:1:1 deleted", "ct3-0/1/0:1 deleted",
    "coc12-0/1/0 deleted", "coc12-0/1/0 is gone", "ct3-0/1/1 added",
    "256 T1 channels taken", "the next refused", "a T1 channel released",
    "its channel taken again", "the T1 channels deleted", "ct3-0/1/1 deleted",
    "se-0/0/0 deleted",
]


def test_channelised_oc12_through_the_routing_socket(m):
    r = uprog_boot(m, "uchan", ["uchan: open ok"] + ["uchan: %s ok" % t for t in STEPS] + [
        "uchan: 0 failed",
        "selftest: uprog status 0",
    ], timeout=240)
    check("FAILED" not in r.output, r, "a step failed")
    check("panic" not in r.output, r, "panic")

# The FPC's PICs: a serial PIC of one port in slot 0, a channelised OC-12
# PIC of two in slot 1.
PICS = {0: 1, 1: 2}
# The one device the program configures: the T1 of the OC-12 tree, with
# its 8-slot map.
CONFIGURED = ("t1-0/1/0:1:1",)
T1_MAP = ("t1-0/1/0:1:1", chan_pic.SET_TIMESLOT, 0, 0xff)


def engine_guest(m, words, extra=""):
    """The guest running uchan with `words` as its arguments once the test
    engine (the FPC of slot 0, a neighbour of the guest) is online."""
    prog = user_program(m, "uchan")
    g = Guest(m, "selftest=pfe,pfewan pfewan.program=/bin/uchan pfewan.ports=" + words + extra,
              [(MAC0, None)], modules=[prog + " type=exec_image"])
    eng = neighbour_engine(g)
    return g, eng


def engine_session(g, eng, model, sport, acks=False, questions=()):
    """A session of the model's FPC: its peer information taking the
    IF-management subtypes of devices and units and the media "set"
    messages (with acks, also the acknowledgement requests, as an engine
    that acknowledges; and the statistics questions named), the resync
    asked for, till it is acknowledged."""
    conn = P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=sport, iss=sport * 7)
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    rules = P.ifm_rules(tuple(P.IFM_SIZES) + chan_pic.SET_SUBTYPES + tuple(questions))
    info = (model.peer_info(rules + P.commit_rules(), ack_capable=1) if acks else
            model.peer_info(rules))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", 11, model.fpc))))
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    return conn


def run_to_the_end(g, conn, model, seconds=300, each=lambda: False):
    """Runs the session (each() first every turn; the run ends when it is
    true) till the program has ended, everything is acknowledged and the
    engine holds none of the model's devices; the console text."""
    done = "selftest: pfewan program status"
    conn.run(seconds, until=lambda: each() or (
        done in g.text() and not conn.unacked and
        model.apply_records(conn.records) is None and not model.held()))
    return g.text()


def check_left_clean(g, conn, model):
    """The model of the engine found no fault, and nothing was left on it."""
    model.apply_records(conn.records)
    check(not model.faults, g, "the PIC model's faults %r" % model.faults[:8])
    check(not model.held(), g, "left on the engine: %r" % model.held()[:8])


def tree(model):
    """The model's devices of its FPC as {name: parent name}."""
    names = {i: d["name"] for i, d in model.devices.items()}
    return {d["name"]: names.get(d["parent"]) for d in model.devices.values() if d["ours"]}


def test_the_engine_is_handed_the_trees_in_order(m):
    """The same program while the engine is online: each device add it is
    handed names the port's medium and a declared PIC, a channel comes
    after its parent and below it, a device goes only after its channels,
    and at the end the engine holds none of the FPC's devices."""
    g, eng = engine_guest(m, "-")
    try:
        model = chan_pic.ChanPicModel(0, PICS, CONFIGURED)
        conn = engine_session(g, eng, model, 0x4810)
        out = run_to_the_end(g, conn, model)
        check("selftest: pfewan program status 0" in out, g, "the program failed")
        check_left_clean(g, conn, model)
        first = model.added[:8]
        check(first == [("se-0/0/0", None), ("coc12-0/1/0", None),
                        ("ct3-0/1/0:1", "coc12-0/1/0"), ("t3-0/1/0:2", "coc12-0/1/0"),
                        ("t1-0/1/0:1:1", "ct3-0/1/0:1"), ("ds-0/1/0:1:1:1", "t1-0/1/0:1:1"),
                        ("ds-0/1/0:1:1:2", "t1-0/1/0:1:1"), ("so-0/1/0:3", "coc12-0/1/0")], g,
              "the OC-12 tree handed as %r" % first)
        check(T1_MAP in model.sets, g, "the T1's map was not handed: %r" % model.sets[:8])
        t1s = [n for n, p in model.added if p == "ct3-0/1/1"]
        check(len(t1s) == 257 and len(set(t1s)) == 257, g,
              "%d T1 channels of ct3-0/1/1 handed" % len(t1s))
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        g.stop()


def test_a_returning_engine_is_handed_the_same_tree(m):
    """The program makes the OC-12 tree and keeps it; the engine leaves and
    comes back on a new session, and is handed the same devices under the
    same parents, each channel after its parent. Its media up and then
    media down of the root controller take every channel up and down."""
    g, eng = engine_guest(m, "keep")
    try:
        first = chan_pic.ChanPicModel(0, PICS, CONFIGURED)
        conn = engine_session(g, eng, first, 0x4820)
        want = {"se-0/0/0": None, "coc12-0/1/0": None, "ct3-0/1/0:1": "coc12-0/1/0",
                "t3-0/1/0:2": "coc12-0/1/0", "t1-0/1/0:1:1": "ct3-0/1/0:1",
                "ds-0/1/0:1:1:1": "t1-0/1/0:1:1", "ds-0/1/0:1:1:2": "t1-0/1/0:1:1",
                "so-0/1/0:3": "coc12-0/1/0"}
        # The engine can hold the whole tree before the program's last line
        # reaches the console: both are waited for.
        conn.run(240, until=lambda: first.apply_records(conn.records) is None and
                 tree(first) == want and T1_MAP in first.sets and not conn.unacked and
                 "uchan: kept, 0 failed" in g.text().splitlines())
        check("uchan: kept, 0 failed" in g.text().splitlines(), g, "the tree was not made")
        check(tree(first) == want and not first.faults, g,
              "first session: %r, faults %r" % (tree(first), first.faults[:8]))
        check(T1_MAP in first.sets, g, "first session's set messages %r" % first.sets[:8])
        conn.close()
        wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed", 60)
        second = chan_pic.ChanPicModel(0, PICS, CONFIGURED)
        again = engine_session(g, eng, second, 0x4830)
        again.run(120, until=lambda: second.apply_records(again.records) is None and
                  tree(second) == want and T1_MAP in second.sets and not again.unacked)
        check(not second.faults, g, "the replay's faults %r" % second.faults[:8])
        check(T1_MAP in second.sets, g, "the replay's set messages %r" % second.sets[:8])
        check(tree(second) == want, g, "replayed tree %r" % tree(second))
        # The engine's media state of the root reaches every channel below
        # it, as the program hears in the device changes.
        root = next(i for i, d in second.devices.items() if d["name"] == "coc12-0/1/0")
        for up, line in ((True, "uchan: the tree is up ok"), (False, "uchan: the tree is down ok")):
            again.send_record(P.ipc_unit(P.ifd_media_msg(root, up)))
            again.run(120, until=lambda: line in g.text().splitlines())
            check(line in g.text().splitlines(), g, "no %r" % line)
        # The program's status line comes after its last line.
        again.run(60, until=lambda: "selftest: pfewan program status" in g.text())
        check("selftest: pfewan program status 0" in g.text().splitlines(), g,
              "the program failed")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


class RemovalOf:
    """A predicate of a received unit's messages: whether it removes the
    device of the name, by the adds read before it."""

    def __init__(self, name):
        self.name = name
        self.index = None

    def __call__(self, unit):
        for (t, st, err, pl) in unit:
            f = P.decode_ifm(st, pl) if t == P.IPC_IFM else None
            if f is None:
                continue
            if st == P.IFD_ADD and f["name"] == self.name:
                self.index = f["index"]
            elif st == P.IFD_REMOVE and f["index"] == self.index:
                return True
        return False


def test_a_released_channel_waits_for_the_engines_acknowledgement(m):
    """An engine that acknowledges: while it holds back its answers after
    the channelised T3's 256 T1 channels were handed to it, the slot of a
    T1 the program deletes is not taken again (ENOMEM: the count is below
    the limit, the slot still held); the program tries again and gets it
    only once the engine has answered. The engine ends holding none of
    the devices."""
    g, eng = engine_guest(m, "reuse", " pfewan.ack=1")
    try:
        model = chan_pic.ChanPicModel(0, PICS, CONFIGURED)
        conn = engine_session(g, eng, model, 0x4850, acks=True)
        answers = P.CommitAnswers(conn)
        full = "uchan: 256 T1 channels taken ok"
        waits = "uchan: the release awaits the engine ok"
        # The engine answers everything before the T1's removal and nothing
        # from it on: the console line can come after the removal and the
        # next acknowledgement request reached the engine.
        removed = RemovalOf("t1-0/1/1:7")
        conn.run(300, until=lambda: answers.run(hold=removed) or full in g.text().splitlines())
        check(full in g.text().splitlines(), g, "the T1 channels were not taken")
        # Hold every answer until the engine was handed the T1's removal and
        # the program was refused its channel, and a while after.
        gone = lambda: (model.apply_records(conn.records) is None and
                        ("t1-0/1/1:7", "ct3-0/1/1") in model.added and
                        "t1-0/1/1:7" not in tree(model))
        conn.run(120, until=lambda: gone() and waits in g.text().splitlines())
        check(gone() and waits in g.text().splitlines(), g, "the release was not held")
        conn.run(3, until=lambda: "uchan: its channel taken again" in g.text())
        check("uchan: its channel taken again" not in g.text(), g,
              "the channel was taken again before the engine answered")
        held = len(answers.answered)
        out = run_to_the_end(g, conn, model, each=answers.run).splitlines()
        check("uchan: its channel taken again ok" in out, g, "the channel was never freed")
        check(len(answers.answered) > held, g, "no answer was held back")
        check("selftest: pfewan program status 0" in out, g, "the program failed")
        check_left_clean(g, conn, model)
        check(not any("panic" in l for l in out), g, "panic")
    finally:
        g.stop()


# SONET alarm bits of link 0 (LOF, LOS) and the entry keys of the DS1 and
# DS3 words.
LOF, LOS = 0x4, 0x8
KEY_DS3, KEY_DS1 = 4, 6
GET_LINE = "uchan: alarm get coc12-0/1/0 kind 1 alarms 0x8"


def test_engine_alarms_reach_the_program_through_the_defect_hierarchy(m):
    """The program makes the OC-12 tree and listens for alarm reports. The
    engine asserts and clears alarms of the root (SONET link 0), the T1
    and the channelised T3 in their byte order: each change the kernel
    derives is one report with the alarm kind of its medium. LOS hides the
    LOF asserted with it until LOS clears; bits outside a medium's mask, a
    key no medium reads, an entry cut short and an unknown device change
    nothing; the root's alarms asked for after the first report are the
    filtered word. The engine ends holding none of the devices."""
    g, eng = engine_guest(m, "alarms")
    try:
        model = chan_pic.ChanPicModel(0, PICS, CONFIGURED)
        conn = engine_session(g, eng, model, 0x4840, questions=(chan_pic.SONET_GET_INFO,))
        info = chan_pic.SonetInfoAnswers(conn)
        conn.run(240, until=lambda: model.apply_records(conn.records) is None and
                 "uchan: listening for alarms" in g.text().splitlines() and
                 "t1-0/1/0:1:1" in tree(model) and not conn.unacked)
        check("uchan: listening for alarms" in g.text().splitlines(), g, "no listener")
        index = {d["name"]: i for i, d in model.devices.items()}
        root, t1, ct3 = index["coc12-0/1/0"], index["t1-0/1/0:1:1"], index["ct3-0/1/0:1"]
        short = P.ipc_msg(P.IPC_IFM, P.IFD_ALARM_ASSERT, struct.pack("!I", root) + bytes(20))
        steps = [
            ([short, P.alarm_msg(True, 0xfff0, [(0, LOS)]),
              P.alarm_msg(True, root, [(200, 0xffff), (0, LOS | LOF)])],
             "coc12-0/1/0 kind 1 alarms 0x8 changed 0x8"),
            ([P.alarm_msg(False, root, [(0, LOS)])], "coc12-0/1/0 kind 1 alarms 0x4 changed 0xc"),
            ([P.alarm_msg(True, t1, [(KEY_DS1, 0x103)])], "t1-0/1/0:1:1 kind 4 alarms 0x3 changed 0x3"),
            ([P.alarm_msg(True, ct3, [(KEY_DS3, 0x1001)])], "ct3-0/1/0:1 kind 2 alarms 0x1 changed 0x1"),
            ([P.alarm_msg(False, t1, [(KEY_DS1, 0x3)])], "t1-0/1/0:1:1 kind 4 alarms 0x0 changed 0x3"),
            ([P.alarm_msg(False, ct3, [(KEY_DS3, 0x1)])], "ct3-0/1/0:1 kind 2 alarms 0x0 changed 0x1"),
            ([P.alarm_msg(False, root, [(0, LOF)])], "coc12-0/1/0 kind 1 alarms 0x0 changed 0x4"),
        ]
        for msgs, want in steps:
            line = "uchan: alarm " + want
            # One unit each: a refused message ends its unit.
            for msg in msgs:
                conn.send_record(P.ipc_unit(msg))
            conn.run(120, until=lambda: info.run() or line in g.text().splitlines())
            check(line in g.text().splitlines(), g, "no %r" % line)
            if want == steps[0][1]:
                # The program asks for the root's alarms before it listens
                # again; the engine answers the round's SONET question.
                conn.run(120, until=lambda: info.run() or GET_LINE in g.text().splitlines())
        out = run_to_the_end(g, conn, model, 240, each=info.run).splitlines()
        got = [l[len("uchan: alarm "):] for l in out
               if l.startswith("uchan: alarm ") and not l.startswith("uchan: alarm get")]
        check(got == [w for _, w in steps], g, "the reports heard: %r" % got)
        # Asked while LOS and LOF stood, the root's alarms are the filtered
        # word of the one link the engine's get-info answer counts.
        check(GET_LINE in out, g,
              "the root's alarms as asked: %r" % [l for l in out if "alarm get" in l])
        check(index["coc12-0/1/0"] in info.answered, g,
              "the engine was not asked for the root's SONET information: %r" % info.answered)
        check("uchan: alarms, 0 failed" in out and "selftest: pfewan program status 0" in out,
              g, "the program failed")
        check(any("coc12-0/1/0 link 0: Asserting" in l and "LOS" in l for l in out), g,
              "no log line of the asserted LOS")
        check_left_clean(g, conn, model)
        check(not any("panic" in l for l in out), g, "panic")
    finally:
        g.stop()


# What an APS group tells the engines: the active circuit {u32 device
# index, u16 group id, u16 flags (1 working, 2 protect, with 0x4)} and the
# streams of a controller to enable {u32 device index}.
APS_UPDATE, APS_STREAMS = 162, 167


def aps_messages(conn):
    """The APS group messages a connection received, as (subtype, device
    index, group id, flags)."""
    out = []
    for rec in conn.records:
        for (t, st, err, pl) in P.parse_unit(rec) or []:
            if t == P.IPC_IFM and st == APS_UPDATE and len(pl) == 8:
                out.append((st,) + struct.unpack("!IHH", pl))
            elif t == P.IPC_IFM and st == APS_STREAMS and len(pl) == 4:
                out.append((st, struct.unpack("!I", pl)[0], 0, 0))
    return out


def test_an_aps_group_follows_the_engines_media_state(m):
    """The program makes two OC-12 roots the working and protect circuits
    of one APS group. The engine takes both up, then the working one down:
    the protect circuit becomes the active one, announced to the engine
    with the group's id. The program then deletes the working root: the
    protect side stays active, the channels are switched over in bulk and
    its streams are enabled; the protect root goes last, with its group.
    The engine ends holding none of the devices."""
    g, eng = engine_guest(m, "aps")
    try:
        # Both roots take a configuration: their SONET options follow it.
        model = chan_pic.ChanPicModel(0, PICS, ("coc12-0/1/0", "coc12-0/1/1"))
        conn = engine_session(g, eng, model, 0x4860, questions=(APS_UPDATE, APS_STREAMS))
        made = "uchan: the APS group made"
        conn.run(120, until=lambda: model.apply_records(conn.records) is None and
                 made in g.text().splitlines() and
                 {"coc12-0/1/0", "coc12-0/1/1"} <= set(tree(model)) and not conn.unacked)
        check(made in g.text().splitlines(), g, "the group was not made")
        index = {d["name"]: i for i, d in model.devices.items()}
        work, prot = index["coc12-0/1/0"], index["coc12-0/1/1"]
        for root in (prot, work):
            conn.send_record(P.ipc_unit(P.ifd_media_msg(root, True)))
        up = "uchan: the working circuit up ok"
        conn.run(120, until=lambda: up in g.text().splitlines())
        check(up in g.text().splitlines(), g, "no %r" % up)
        check(aps_messages(conn) == [], g, "announced before a change: %r" % aps_messages(conn))
        conn.send_record(P.ipc_unit(P.ifd_media_msg(work, False)))
        active = (APS_UPDATE, prot, 1, 0x2 | 0x4)
        conn.run(120, until=lambda: active in aps_messages(conn))
        check(aps_messages(conn) == [active], g,
              "the working circuit's fall announced as %r" % aps_messages(conn))
        out = run_to_the_end(g, conn, model, 120).splitlines()
        check("uchan: aps, 0 failed" in out and "selftest: pfewan program status 0" in out, g,
              "the program failed")
        check(aps_messages(conn) == [active, (APS_STREAMS, prot, 0, 0)], g,
              "after the working root's delete: %r" % aps_messages(conn))
        check(any("Bulk link switchover (coc12-0/1/0 -> coc12-0/1/1) for SONET APS group aps-1"
                  in l for l in out), g, "no bulk switchover reported")
        check_left_clean(g, conn, model)
        check(not any("panic" in l for l in out), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_channelised_oc12_through_the_routing_socket,
          test_the_engine_is_handed_the_trees_in_order,
          test_a_returning_engine_is_handed_the_same_tree,
          test_engine_alarms_reach_the_program_through_the_defect_hierarchy,
          test_a_released_channel_waits_for_the_engines_acknowledgement,
          test_an_aps_group_follows_the_engines_media_state])
