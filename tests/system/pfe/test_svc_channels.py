#!/usr/bin/env python3
"""Services channels as a user program and the forwarding engine see
them. usvcchan makes the services device sp-0/0/0 with its control unit
16383 and units 1 to 4 through the routing socket, deletes unit 2, makes
units 5 and 6 and has the kernel dump its channel table; everything is
kept. The test engine (the FPC of slot 0, with acknowledgements) keeps
its own view from the channel add (97) and delete (98) messages: every
unit's input channel is announced on the control unit, numbers are handed
from the top of the space down, a channel is never announced for a
second unit while the first still holds it (unit 2's is taken again only
after its delete), and the engine's view at the end is the kernel's
table. The engine then leaves and comes back on a new session: the
replay hands it the same channels for the same units."""
import re
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, control_msgs, wait_has, neighbour_engine

DEV = "sp-0/0/0"
CHAN_ADD, CHAN_DEL = 97, 98
IFD_DATA_IFLS_UP = 131
CONTROL_UNIT = 16383
FPC = 0
USER_LINE = re.compile(r"^User IFL (\d+) has ifl \S+, alias (\d+), bindex = (\d+), "
                       r"ochannel = (\d+)\r?$", re.M)
UNIT_LINE = re.compile(r"^usvcchan: unit \d+ channel (-?\d+) alias (-?\d+)\r?$", re.M)
CONTROL_LINE = re.compile(r"^Control IFL (\d+) has ifd \S+, nic (\d+)\r?$", re.M)


class ChannelView:
    """The engine's channels: channel -> (unit index the message went
    on, unit index or alias it names), from the messages in order; what
    breaks the rules is a fault."""

    def __init__(self, conn):
        self.conn = conn
        self.device = P.DeviceLog(DEV)
        self.held = {}
        self.adds = []
        self.deletes = []
        self.log = []
        self.faults = []
        self.seen = 0
        self.up = False

    def run(self):
        self.device.apply_records(self.conn.records)
        if self.device.index is not None and not self.up:
            self.conn.send_record(P.ipc_unit(
                P.ifd_media_msg(self.device.index, True),
                P.ipc_msg(P.IPC_IFM, IFD_DATA_IFLS_UP, struct.pack("!I", self.device.index))))
            self.up = True
        for rec in self.conn.records[self.seen:]:
            for (t, st, _, pl) in P.parse_unit(rec) or []:
                if t != P.IPC_IFM or st not in (CHAN_ADD, CHAN_DEL):
                    continue
                if len(pl) != 24:
                    self.faults.append("channel message of %d bytes" % len(pl))
                    continue
                channel, on, second = struct.unpack_from("!III", pl, 0)
                self.log.append((st, channel, on, second))
                if st == CHAN_ADD:
                    self.adds.append((channel, on, second))
                    if channel in self.held and self.held[channel] != (on, second):
                        self.faults.append("channel %d announced for %r while %r holds it" %
                                           (channel, (on, second), self.held[channel]))
                    self.held[channel] = (on, second)
                else:
                    self.deletes.append((channel, on, second))
                    if self.held.pop(channel, None) is None:
                        self.faults.append("channel %d deleted, not held" % channel)
        self.seen = len(self.conn.records)


def session(g, eng, sport):
    conn = P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=sport, iss=sport * 7)
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    rules = P.ifm_rules(tuple(P.IFM_SIZES) + (CHAN_ADD, CHAN_DEL))
    info = P.peer_info_with_rules(11, FPC, rules, slot=FPC)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", 11, FPC))))
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    return conn


def test_channels_through_a_returning_engine(m):
    g = Guest(m, "selftest=pfe,pfewan pfewan.program=/bin/usvcchan pfewan.ports=-",
              [(MAC0, None)], modules=[user_program(m, "usvcchan") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = session(g, eng, 0x4a10)
        view = ChannelView(conn)
        done = "selftest: pfewan program status"

        def settled():
            view.run()
            return done in g.text() and not conn.unacked
        conn.run(240, until=settled)
        out = g.text()
        check("usvcchan: kept, 0 failed" in out.splitlines() and
              "selftest: pfewan program status 0" in out, g, "the program failed")
        check(not view.faults, g, "the engine's view broke: %r" % view.faults)
        # From the top of the space down; unit 2's channel deleted, then
        # (the highest free number) taken again by the next unit.
        chans = [c for c, _, _ in view.adds]
        check(chans == [8190, 8189, 8188, 8187, 8189, 8186], g, "channels added %r" % chans)
        check([c for c, _, _ in view.deletes] == [8189], g,
              "channels deleted %r" % view.deletes)
        first_del = next(i for i, m in enumerate(view.log) if m[0] == CHAN_DEL)
        check([m[1] for m in view.log[first_del:first_del + 2]] == [8189, 8189] and
              view.log[first_del + 1][0] == CHAN_ADD, g,
              "the released channel was not deleted before it was taken again: %r" % view.log)
        # The kernel's table is the engine's view.
        table = {int(mt.group(3)): int(mt.group(1)) for mt in USER_LINE.finditer(out)}
        check(table == {c: second for c, (_, second) in view.held.items()}, g,
              "the kernel's table %r, the engine's %r" % (table, view.held))
        check(len(CONTROL_LINE.findall(out)) == 1, g, "control units %r" %
              CONTROL_LINE.findall(out))
        # Each unit's information names its input channel, as the table
        # does (no alias: a services unit is its own).
        read = {int(c): int(a) for c, a in UNIT_LINE.findall(out)}
        check(sorted(read) == sorted(table) and set(read.values()) == {0}, g,
              "channels read from the units %r, the table %r" % (read, table))

        # The engine leaves and comes back: the replay hands it the same.
        held = dict(view.held)
        conn.close()
        wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed", 60)
        again = session(g, eng, 0x4a20)
        replay = ChannelView(again)
        again.run(120, until=lambda: replay.run() or
                  (replay.held == held and not again.unacked))
        check(not replay.faults, g, "the replay broke: %r" % replay.faults)
        check(replay.held == held and not replay.deletes, g,
              "replayed %r, deleted %r; held before %r" % (replay.held, replay.deletes, held))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        again.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_channels_through_a_returning_engine])
