#!/usr/bin/env python3
"""An interface daemon makes the Ethernet port ge-11/0/0 and its VLAN units
through the routing socket while a test forwarding engine outside the guest
takes the IF-management messages: the engine is sent the port's add with
its name and port type and one full configuration with the port's MTU,
then the units in the order they were made (after their port), each VLAN
unit's channel, the port's statistics read by the daemon (the engine's
"Ether get info" and device counters in the port's statistics and
information TLVs, and the same counters again once the engine stopped
answering), the MAC statistics and the first MAC database page of unit 10
(both questions naming the unit's VLAN channel, the answers read back
field by field), unit 10's source-MAC filter with its policer operations
(added, changed, deleted), the
port's CFM group filters asked for and given up by point change, a deleted
unit's channel taken again only after the engine was handed its deletion
(and, with an engine that acknowledges, only after its acknowledgement),
and at the end the units' removals before the port's. The engine is the
PIC model's FPC (one Gigabit Ethernet PIC of four ports), which checks
every IF-management message against its ports and what it holds; its
port relay carries the port's tagged frames to their units as TTP device
frames and the guest's TTP output back out of the port."""
import re
import struct
import time

from systest import main, check, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0
from pfe.test_pfe import PFPC, GUEST_ADDR, wait_has, control_msgs, neighbour_engine

DEV = "ge-%d/0/0" % PFPC
SUBTYPES = tuple(pfe_engine.IFM_CFG_SIZES) + (
    pfe_engine.IFD_STATS, pfe_engine.GE_GET_INFO, pfe_engine.IFL_STATS,
    pfe_engine.IFD_MAC_STATS, pfe_engine.IFD_MACDB_STATS, pfe_engine.MAC_FILTER)
P = pfe_engine
PHASES = ("port", "units", "stats", "stored", "mac", "filters", "unfilter", "cfm", "cfmoff",
          "move", "delete")
FILTER_MAC = bytes([0x00, 0x10, 0x20, 0x30, 0x40, 0x0a])
CFM_MACS = [bytes([0x01, 0x80, 0xc2, 0x00, 0x00, 0x30 + i]) for i in range(16)]
MAC_BASE = 5000
PEER_MAC_BYTES = bytes([0x02, 0x00, 0x00, 0x00, 0x00, 0x77])
# The engine's counters: MAC slot i is 1000 + i, the link words 1001-1003,
# the device's media counters 70000 + i (summed only from engines that
# report media counters, which this engine type does not).
SLOTS = [1000 + i for i in range(58)]
MEDIA = [70000 + i for i in range(16)]


def ifm_messages(conn, subtype):
    """The payloads of every IF-management message of subtype the engine
    received, in order."""
    return [pl for rec in conn.records for (t, st, err, pl) in P.parse_unit(rec) or []
            if t == P.IPC_IFM and st == subtype]


def boot(m, which="pfeether"):
    return Guest(m, "selftest=pfe," + which, [(MAC0, None)],
                 modules=[user_program(m, "uvlan") + " type=exec_image"])


def pic_engine(g):
    """Once the guest is ready: the engine outside, a neighbour of the
    guest, and the PIC model of its FPC (one PIC of four ports)."""
    eng = neighbour_engine(g)
    return eng, P.PicModel(PFPC, {0: 4})


def engine_session(g, eng, sport, model, rules=None, guest_mac=MAC0, **kw):
    """An RDP session of the engine to the kernel: the PIC model's FPC
    sends its peer information (taking this test's subtypes, or `rules`)
    and its online message."""
    conn = P.RdpConn(eng, em_peer.mac_bytes(guest_mac), GUEST_ADDR, sport=sport,
                     iss=sport * 7)
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    info = model.peer_info(P.ifm_rules(SUBTYPES) if rules is None else rules, **kw)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", 11, model.fpc))))
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    return conn


def model_holds_nothing_of_the_port(g, model, conn):
    """The PIC model read the whole session without a fault, and at its
    end holds none of its FPC's ports, units or channels."""
    model.apply_records(conn.records)
    check(not model.faults, g, "the PIC model's faults %r" % model.faults)
    left = [d["name"] for d in model.devices.values() if d["ours"]]
    check(not left and not model.chans and not model.early, g,
          "left on the engine: ports %r channels %r" % (left, model.chans))


def configured(records, until_removal=False):
    """What one session was handed of the port: its add (index, name, port
    type), its units by index and number, the VLAN channels of the units
    (outer, inner, tags, channel) and the source-MAC filters (unit, channel,
    MAC, policer operations), each as a set of what is in force; with
    `until_removal`, as it stood before the first removal of a unit, its
    channel or a filter."""
    log = P.DeviceLog(DEV)
    dev, units, chans, emac = [], set(), set(), set()
    for rec in records:
        for (t, st, err, pl) in P.parse_unit(rec) or []:
            if t != P.IPC_IFM:
                continue
            if st == P.MAC_FILTER:
                f = P.mac_filter_msg(pl)
                if f is None or f["index"] != 0xffff or f["device"] != log.index:
                    continue
                key = (f["unit"], f["chan"], f["mac"])
                if f["action"] == P.EMAC_DELETE and until_removal:
                    return dev, units, chans, emac
                emac = {e for e in emac if e[:3] != key}
                if f["action"] != P.EMAC_DELETE:
                    emac.add(key + (tuple(f["ops"]),))
                continue
            n = len(log.log)
            log.apply(st, pl)
            if len(log.log) == n:
                continue
            st, f = log.log[-1]
            removal = st == P.IFL_REMOVE or (st == P.IFD_IOCTL and f["cmd"] == 2)
            if removal and until_removal:
                return dev, units, chans, emac
            if st == P.IFD_ADD:
                dev.append((f["index"], f["name"], f["porttype"]))
            elif st == P.IFL_ADD:
                units.add((f["index"], f["subunit"]))
            elif st == P.IFL_REMOVE:
                units = {u for u in units if u[0] != f["index"]}
            elif st == P.IFD_IOCTL and f["cmd"] in (1, 2):
                key = (f["outer"], f["inner"], f["tags"], f["channel"])
                chans = chans | {key} if f["cmd"] == 1 else chans - {key}
    return dev, units, chans, emac


def test_engine_receives_the_port_and_its_vlan_units(m):
    g = boot(m)
    try:
        eng, model = pic_engine(g)
        conn = engine_session(g, eng, 0x4710, model)
        wait_has(g, "selftest: pfeether engine online", 60)
        log = P.DeviceLog(DEV)
        last = "selftest: pfeether %s delivered 1" % PHASES[-1]
        # The engine answers the port's first statistics round only.
        answers = P.IfmStatsAnswers(
            conn, lambda n, q: 0.2 if n == 1 else None,
            lambda q: SLOTS if q[0] == P.GE_GET_INFO else
            [MAC_BASE] if q[0] in (P.IFD_MAC_STATS, P.IFD_MACDB_STATS) else MEDIA)

        def done():
            answers.run()
            log.apply_records(conn.records)
            return (last in g.text().splitlines() and not conn.unacked and
                    any(st == P.IFD_REMOVE for st, _ in log.log))
        conn.run(180, until=done)
        check(done(), g, "the port's removal never reached the engine: %r" % log.log)
        for phase in PHASES:
            check("uvlan: %s %s error 0" % (phase, DEV) in g.text(), g, "phase %s" % phase)
        check(not log.faults, g, "faults %r" % log.faults)
        model_holds_nothing_of_the_port(g, model, conn)
        # Statistics: the reader gets the engine's counters, the statistics
        # and the information TLVs in their order; after the engine stopped
        # answering, the counters it last sent.
        asked = [q[0] for q in answers.answered]
        check(sorted(asked) == sorted([P.IFD_STATS, P.GE_GET_INFO, P.IFL_STATS,
                                       P.IFD_MAC_STATS, P.IFD_MACDB_STATS]), g,
              "answered %r" % asked)
        check(len(answers.ids.get(P.GE_GET_INFO, [])) == 2, g,
              "get-info rounds %r" % answers.ids)
        want = "uvlan: stats %s mac3 %d link1 %d" % (DEV, SLOTS[3], 1001)
        check(g.text().count(want) == 2, g, "statistics read back: %r" % want)
        check(g.text().count("uvlan: stats %s tlvs 35 6 36 7 | 5 34" % DEV) == 2, g,
              "statistics TLVs")
        check("uvlan: stored %s error 0" % DEV in g.text(), g, "stored phase")
        # The MAC questions of unit 10 name its VLAN channel (1); the answers
        # reach the reader field by field, and the database page whole.
        vlan10 = [f["channel"] for st, f in log.log
                  if st == P.IFD_IOCTL and f["cmd"] == 1 and f["outer"] == 10][0]
        macq = [P.mac_stats_question(pl) for pl in ifm_messages(conn, P.IFD_MAC_STATS)]
        dbq = [P.macdb_question(pl) for pl in ifm_messages(conn, P.IFD_MACDB_STATS)]
        check(len(macq) == 1 and macq[0] is not None and macq[0][3] == vlan10, g,
              "MAC statistics question %r (channel %d)" % (macq, vlan10))
        check(len(dbq) == 1 and dbq[0] is not None and dbq[0][2] == 0x4000 | vlan10, g,
              "MAC database question %r" % dbq)
        check("uvlan: mac %s.10 f0 %d f12 %d" % (DEV, MAC_BASE, MAC_BASE + 12) in g.text(), g,
              "MAC statistics read back")
        check("uvlan: macdb %s.10 count 12 cont 8005 first %d" % (DEV, MAC_BASE) in g.text(),
              g, "MAC database page read back")
        # Unit 10's source-MAC filter: added with its input-A policer, then
        # changed (output P added) and deleted with both policers, on the
        # unit's VLAN channel; the change travels on its own unless the
        # delete came before the engine was handed it.
        port_index = [f["index"] for st, f in log.log if st == P.IFD_ADD][0]
        filters = [P.mac_filter_msg(pl) for pl in ifm_messages(conn, P.MAC_FILTER)]
        check(None not in filters, g, "MAC filter messages of another length")
        unit10 = [f["index"] for st, f in log.log if st == P.IFL_ADD and f["subunit"] == 10][0]
        emac = [f for f in filters if f["device"] == port_index and f["index"] == 0xffff]
        check(all((f["unit"], f["chan"], f["mac"], f["alen"]) == (unit10, vlan10, FILTER_MAC, 6)
                  for f in emac), g, "source-MAC filters %r" % emac)
        actions = [f["action"] for f in emac]
        check(len(emac) >= 2 and actions[0] == P.EMAC_ADD and actions[-1] == P.EMAC_DELETE and
              set(actions[1:-1]) <= {P.EMAC_CHANGE, P.EMAC_CHANGE_PENDING}, g,
              "source-MAC filter actions %r" % actions)
        check(emac[0]["ops"] == [(1, 0, 0, 1000, 64000)], g, "add %r" % emac[0]["ops"])
        check(emac[-1]["ops"] == [(2, 0, 0, 1000, 64000), (2, 3, 0, 2000, 128000)], g,
              "delete %r" % emac[-1]["ops"])
        # The CFM groups: sixteen destination filters added in order, then
        # the same sixteen removed with the indexes they were given.
        cfm = [f for f in filters if f["device"] == port_index and f["mac"] in CFM_MACS]
        adds = [f for f in cfm if f["action"] == 17]
        dels = [f for f in cfm if f["action"] == 2]
        check([f["mac"] for f in adds] == CFM_MACS and [f["mac"] for f in dels] == CFM_MACS and
              len(cfm) == 32 and cfm[:16] == adds, g, "CFM filters %r" % cfm)
        check([f["index"] for f in adds] == [f["index"] for f in dels], g,
              "CFM filter indexes %r %r" % (adds, dels))
        got = [(st, f) for st, f in log.log if st in (P.IFD_ADD, P.IFD_CONFIG, P.IFL_ADD,
                                                      P.IFL_REMOVE, P.IFD_REMOVE)]
        kinds = [st for st, _ in got]
        check(kinds[:2] == [P.IFD_ADD, P.IFD_CONFIG], g, "port add sent %r" % kinds[:4])
        add, cfg = got[0][1], got[1][1]
        check((add["fpc"], add["pic"], add["porttype"], add["name"]) == (PFPC, 0, 100, DEV), g,
              "IFD add %r" % add)
        check(cfg["mtu"] == 1514, g, "IFD config %r" % cfg)
        units = [f for st, f in got if st == P.IFL_ADD]
        check([u["subunit"] for u in units] == [10, 20, 11, 12], g,
              "units in another order %r" % [u["subunit"] for u in units])
        check(all(u["device"] == add["index"] for u in units), g, "units of another device")
        removed = [f["index"] for st, f in got if st == P.IFL_REMOVE]
        check(sorted(removed) == sorted(u["index"] for u in units), g, "removed %r" % removed)
        check(kinds[-1] == P.IFD_REMOVE and kinds.index(P.IFD_REMOVE) == len(kinds) - 1, g,
              "the port went before its units %r" % kinds)
        # VLAN channels: one per unit, channel 0 being the port's; unit 10's
        # channel is taken again (by unit 12) only after the engine was
        # handed its deletion.
        ioctls = [(f["cmd"], f["outer"], f["inner"], f["tags"], f["channel"])
                  for st, f in log.log if st == P.IFD_IOCTL and f["cmd"] in (1, 2)]
        want = [(1, 10, 4095, 1, 1), (1, 20, 30, 2, 2), (1, 11, 4095, 1, 3),
                (2, 10, 4095, 1, 1), (1, 12, 4095, 1, 1),
                (2, 12, 4095, 1, 1), (2, 20, 30, 2, 2), (2, 11, 4095, 1, 3)]
        check(ioctls == want, g, "VLAN ioctls %r" % ioctls)
        # Each unit's VLAN data names the unit and its outer id (a deleted
        # unit's index may be taken again by a later unit).
        made = {(u["index"], u["subunit"]) for u in units}
        data = {(f["data_unit"], f["outer"]) for st, f in log.log
                if st == P.IFD_IOCTL and f["cmd"] == 6}
        check(data and data <= made, g, "VLAN data %r of units %r" % (data, made))
        check({o for _, o in data} == {u["subunit"] for u in units}, g,
              "units without VLAN data %r" % data)
        check(g.program_status("pfeether") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


def test_a_returning_engine_is_handed_the_same_state(m):
    """The engine leaves once the port, its units and unit 10's filter are
    configured, and comes back on a new session: it is handed the same port
    (index, name, port type), the same units, VLAN channels and filter,
    the filter as one add with its policers; the daemon's later changes
    then reach the new session."""
    g = boot(m, "pfeetherre")
    try:
        eng = neighbour_engine(g)
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(g, eng, 0x4720, model)
        wait_has(g, "selftest: pfeether engine online", 60)
        # The daemon holds once the session was handed everything; the
        # session reads what the link still carries.

        def whole(state):
            dev, units, chans, emac = state
            return len(dev) == 1 and len(units) == 3 and len(chans) == 3 and len(emac) == 1
        conn.run(180, until=lambda: "selftest: pfeether hold" in g.text() and
                 whole(configured(conn.records)) and not conn.unacked)
        first = configured(conn.records)
        check("selftest: pfeether hold" in g.text() and whole(first), g,
              "first session %r" % (first,))
        conn.close()
        wait_has(g, "selftest: pfeether engine gone 1", 60)
        model.apply_records(conn.records)
        check(not model.faults, g, "the PIC model's faults %r" % model.faults)
        second = P.PicModel(PFPC, {0: 4})
        again = engine_session(g, eng, 0x4730, second)
        log = P.DeviceLog(DEV)
        last = "selftest: pfeether delete delivered 1"

        def done():
            log.apply_records(again.records)
            return (last in g.text().splitlines() and not again.unacked and
                    any(st == P.IFD_REMOVE for st, _ in log.log))
        again.run(180, until=done)
        check(done(), g, "the port's removal never reached the returned engine")
        check("selftest: pfeether replayed 1" in g.text(), g, "the engine was not caught up")
        # The replay: what the new session held before the next phase's
        # first removal (unit 10 goes first).
        replayed = configured(again.records, until_removal=True)
        check(replayed == first, g, "replayed %r, first %r" % (replayed, first))
        check(not log.faults, g, "faults %r" % log.faults)
        model_holds_nothing_of_the_port(g, second, again)
        for phase in ("port", "units", "filters", "move", "delete"):
            check("uvlan: %s %s error 0" % (phase, DEV) in g.text(), g, "phase %s" % phase)
        check(g.program_status("pfeether") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        again.close()
    finally:
        g.stop()


def test_a_deleted_units_channel_waits_for_the_acknowledgement(m):
    """An engine that acknowledges is handed unit 10's deletion and holds
    its acknowledgements back: unit 12, made after the engine was handed
    the deletion, takes another channel than unit 10's; once the engine
    answered and the port's record waits for nothing, unit 13 takes unit
    10's channel again."""
    g = boot(m, "pfeetherack")
    try:
        eng = neighbour_engine(g)
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(g, eng, 0x4740, model,
                              rules=P.ifm_rules(SUBTYPES) + P.commit_rules(), ack_capable=1)
        wait_has(g, "selftest: pfeether engine online", 60)
        acks = P.CommitAnswers(conn)
        log = P.DeviceLog(DEV)
        last = "selftest: pfeether deleteall delivered 1"

        def answering():
            return "selftest: pfeether answer acks" in g.text()

        def done():
            # Every acknowledgement request stays unanswered until the
            # guest says so; then the held ones and the later ones go.
            if answering():
                acks.run()
            log.apply_records(conn.records)
            return (last in g.text().splitlines() and not conn.unacked and
                    any(st == P.IFD_REMOVE for st, _ in log.log))
        conn.run(240, until=done)
        check(done(), g, "the port's removal never reached the engine: %r" % log.log)
        for phase in ("port", "units", "move", "again", "deleteall"):
            check("uvlan: %s %s error 0" % (phase, DEV) in g.text(), g, "phase %s" % phase)
        check("selftest: pfeether move delivered 1" in g.text(), g, "move not handed")
        check("selftest: pfeether acked 1" in g.text(), g,
              "the port's record still waits for an acknowledgement")
        check(acks.answered, g, "no acknowledgement request reached the engine")
        check(not log.faults, g, "faults %r" % log.faults)
        model_holds_nothing_of_the_port(g, model, conn)
        ioctls = [(f["cmd"], f["outer"], f["channel"])
                  for st, f in log.log if st == P.IFD_IOCTL and f["cmd"] in (1, 2)]
        chan = {}
        for cmd, outer, c in ioctls:
            if cmd == 1:
                chan[outer] = c
        check(set(chan) == {10, 20, 11, 12, 13}, g, "VLAN ioctls %r" % ioctls)
        check((2, 10, chan[10]) in ioctls and
              ioctls.index((2, 10, chan[10])) < ioctls.index((1, 12, chan[12])), g,
              "unit 10's deletion was not handed before unit 12 came %r" % ioctls)
        check(chan[12] not in (chan[10], chan[20], chan[11]), g,
              "unit 12 took channel %d before the engine acknowledged %r" % (chan[12], ioctls))
        check(chan[13] == chan[10], g,
              "unit 13 took channel %d, not unit 10's %d, after the acknowledgement %r" %
              (chan[13], chan[10], ioctls))
        check(g.program_status("pfeether") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


def test_the_ports_frames_reach_their_units_through_the_relay(m):
    """An FPC declaring one Gigabit Ethernet PIC of four ports relays its
    port ge-11/0/0 (a UDP socket): frames with one tag (VLAN 10) and two
    (VLANs 20 and 30) reach units 10 and 20 as TTP device frames naming the
    unit the engine's VLAN map gives, and are counted there; frames whose
    tags no unit takes stay on the engine; a frame the guest sends out of
    each unit leaves untagged, behind the unit's cookie, and the engine
    puts it on the port with that unit's tags."""
    g = boot(m, "pfeetherttp")
    a, b = em_peer.free_udp_ports(2)
    port, outside = em_peer.Peer(a), em_peer.Peer(b)
    port.set_qemu_port(b)
    outside.set_qemu_port(a)
    try:
        eng = neighbour_engine(g)
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(g, eng, 0x4750, model)
        wait_has(g, "selftest: pfeether engine online", 60)
        relay = P.PortRelay(conn, model, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        relay.add_port(DEV, port)

        def ready():
            relay.pump()
            return ("selftest: pfeether relay ready" in g.text() and
                    len(model.chan_unit) == 3 and not conn.unacked)
        conn.run(180, until=ready)
        check(ready(), g, "the port's VLAN map never reached the engine: %r %r, faults %r" %
              (model.chans, model.chan_unit, model.faults))
        check(not model.faults, g, "faults %r" % model.faults)
        dev = model.port_index(DEV)
        unit = {n: i for i, (d, n) in model.units.items() if d == dev}

        def frame(tags, text):
            tagged = b"".join(struct.pack("!HH", 0x8100, t) for t in tags)
            return (bytes([0x00, 0x05, 0x85, 0x7f, 0x00, 0x01]) + PEER_MAC_BYTES + tagged +
                    struct.pack("!H", 0x88b5) + text.ljust(46, b"."))
        good = [frame([10], b"to unit 10"), frame([20, 30], b"to unit 20")]
        bad = [frame([99], b"no unit"), frame([20, 31], b"wrong inner"), frame([], b"untagged")]
        done = re.compile(r"selftest: pfeether relay unit 10 in (\d+) unit 20 in (\d+) "
                          r"device frames (\d+)")
        last = [0.0]
        got = []

        def counted():
            if time.time() - last[0] > 0.5:
                last[0] = time.time()
                for f in good + bad:
                    outside.send(f)
            relay.pump()
            f = outside.recv(0.05)
            if f is not None:
                got.append(f)
            return "selftest: pfeether relay out" in g.text() and len(got) >= 2
        conn.run(180, until=counted)
        mt = done.search(g.text())
        check(mt is not None, g, "the units never counted the relayed frames")
        n10, n20, ndev = map(int, mt.groups())
        sent = {(u, f) for _, u, f in relay.sent}
        check(sent == {(unit[10], good[0]), (unit[20], good[1])}, g,
              "relayed %r" % [(u, f[:22].hex()) for u, f in sent])
        check({f for _, f in relay.dropped} == set(bad), g, "dropped on the engine %r" %
              [f[:22].hex() for _, f in relay.dropped])
        check(n10 >= 4 and n20 >= 4 and ndev >= n10 + n20, g,
              "counted: unit 10 %d, unit 20 %d, device frames %d" % (n10, n20, ndev))
        check("selftest: pfeether relay out 0 0" in g.text(), g, "TTP output refused")
        out = {bytes(f[f.index(b"relay"):f.index(b"relay") + 8]): P.vlan_tags(f)
               for f in got if b"relay" in f}
        check(out == {b"relay 10": [10], b"relay 20": [20, 30]}, g,
              "frames out of the port %r; TTP from the guest %r" %
              ([f[:24].hex() for f in got], [h[:8] if h else h for h in relay.ttp]))
        check([n for n, _ in relay.out] == [DEV, DEV], g, "out of %r" % relay.out)
        check(not relay.refused, g, "device frames without their unit's cookie %r" %
              relay.refused)
        check(not model.faults, g, "faults %r" % model.faults)
        check(g.program_status("pfeether") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        port.close()
        outside.close()
        g.stop()


if __name__ == "__main__":
    main([test_engine_receives_the_port_and_its_vlan_units,
          test_a_returning_engine_is_handed_the_same_state,
          test_a_deleted_units_channel_waits_for_the_acknowledgement,
          test_the_ports_frames_reach_their_units_through_the_relay])
