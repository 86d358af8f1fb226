#!/usr/bin/env python3
"""The backup routing engine mirrors the master. The guest is the master
and asks for acknowledgements; a test forwarding engine (type 11) answers
every commit proposal, and a second test engine connects as the backup
routing engine (peer type 7, record-by-record acknowledgements) and
acknowledges each record it is sent as it arrives, by the cookie the
record's message carries. The statistics reader (upfestats) then changes
the router-wide settings, adds, changes and deletes a sampling instance
and writes a kernel-synchronisation point. The backup receives, in the
routing socket's encoded form: the forwarding engine's commit proposals
(20/2, type 49), the system configuration whole (20/1, type 48), the
synchronisation point (20/8, type 69) and each step of the sampling
instance (13/5, type 40); its last copy of each is the kernel's state.
The forwarding engine, which takes nothing the backup has not seen, ends
with the same state."""
import re
import struct

from systest import main, check, built, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import engine_at_guest
from pfe.test_pfe_stats import RULES, REDIRECT_CONTROL, ifm_messages, sample_messages
from pfe.test_pfe_backup import (connect, cookie_of, backup_rules, BACKUP_RE, BACKUP_ADDR, BACKUP_MAC,
                             GUEST_ADDR, PFPC,
                             RE_CLASS)

ENGINE_ADDR = 0x10
IPC_RE, IPC_SAMPLE = 20, 13
RE_SYSCONF, RE_COMMIT, RE_SLAVE_ACK, RE_KSYNC = 1, 2, 3, 8
SAMPLE_RE_STATE = 5
# A message to the backup: the frame shim (16 bytes), the IDR envelope
# (marker, length, type: 12) and the encoded routing-socket header (28),
# little-endian, fields at their natural alignment.
ENV_AT, HDR_AT = 16, 16 + 12
BODY_AT = HDR_AT + 28


def rts_type_op(pl):
    """The envelope's marker and the header's type and operation."""
    marker = struct.unpack_from("<I", pl, ENV_AT)[0]
    return marker, pl[HDR_AT + 5], pl[HDR_AT + 6]


# Where each acknowledged message carries its record's address, in bytes
# into the message's own fields; other kinds of the routing engines'
# control messages carry none.
COOKIE_SKIP = {(IPC_RE, RE_SYSCONF): 0, (IPC_RE, RE_COMMIT): 0,
               (IPC_SAMPLE, SAMPLE_RE_STATE): 4}


class MirrorBackup:
    """Acknowledges every record it is sent, in order, as it arrives."""

    def __init__(self, conn):
        self.conn = conn
        self.msgs = []
        self.seen = 0

    def run(self):
        acks = []
        for rec in self.conn.records[self.seen:]:
            for (t, st, err, pl) in P.parse_unit(rec) or []:
                self.msgs.append((t, st, pl))
                skip = COOKIE_SKIP.get((t, st), 0 if t != IPC_RE else None)
                cookie = cookie_of(pl, skip) if skip is not None else None
                if cookie is not None:
                    acks.append(P.ipc_msg(IPC_RE, RE_SLAVE_ACK, struct.pack("<II", cookie, 0)))
        self.seen = len(self.conn.records)
        for i in range(0, len(acks), 32):
            self.conn.send_record(P.ipc_unit(*acks[i:i + 32]))

    def of(self, t, st):
        return [pl for (mt, mst, pl) in self.msgs if (mt, mst) == (t, st)]


def boot(m):
    mods = [built(m, "modules", "kldtest_pfe.ko"),
            user_program(m, "upfestats") + " type=exec_image"]
    return Guest(m, "selftest=pfe,pfestats pfestats.bench=1 pfestats.ack=1 "
                 "pfestats.mc=1", [(MAC0, None)],
                 modules=mods)


def test_the_backup_mirrors_the_masters_state(m):
    g = boot(m)
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng, mux = engine_at_guest(g)
        a = connect(mux, eng, guest_mac, PFPC, 0, 0x5300, RULES + P.commit_rules(), slot=11)
        check(a is not None, g, "the engine did not connect")
        commits = P.CommitAnswers(a)
        stats = P.IfmStatsAnswers(a, lambda n, q: 0.0, lambda q: [1000 + i for i in range(12)])
        b = connect(mux, P.Engine(g.peers[0], BACKUP_MAC, BACKUP_ADDR), guest_mac, BACKUP_RE, 0,
                    0x5400, backup_rules(), pclass=RE_CLASS, slot=1)
        check(b is not None, g, "the backup did not connect")
        backup = MirrorBackup(b)

        def pump(pred, seconds):
            def step():
                commits.run()
                stats.run()
                backup.run()
                return pred()
            return mux.run(seconds, until=step)
        check(pump(lambda: "selftest: pfestats program status" in g.text(), 400), g,
              "the phases did not end")
        check(g.program_status("pfestats") == "0", g, "program status")
        pump(lambda: False, 5)     # what is still on its way
        check_mirror(g, a, backup)
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


def check_mirror(g, a, backup):
    # Every message the backup took is in the encoded form of its type.
    kinds = {(IPC_RE, RE_SYSCONF): 48, (IPC_RE, RE_COMMIT): 49, (IPC_RE, RE_KSYNC): 69,
             (IPC_SAMPLE, SAMPLE_RE_STATE): 40}
    for (t, st), rtype in kinds.items():
        forms = [rts_type_op(pl) for pl in backup.of(t, st)]
        check(forms and all(f[:2] == (0x5022, rtype) for f in forms), g,
              "%d/%d: %r" % (t, st, forms))

    # Commit points: the engine's proposals, as many as it answered.
    check(len(backup.of(IPC_RE, RE_COMMIT)) >= 1, g, "no commit proposal reached the backup")

    # System configuration, whole: the backup's last copy holds the
    # settings the program read back after its change.
    got = re.search(r"upfestats: sysconf change error 0 redirect (\d+) (\d+) "
                    r"transit (\d+) (\d+)", g.text())
    check(got is not None, g, "sysconf change")
    r0, r1, t0, t1 = map(int, got.groups())
    confs = [struct.unpack_from("<IIII", pl, BODY_AT + 12) for pl in backup.of(IPC_RE, RE_SYSCONF)]
    check(len(confs) >= 2, g, "sysconf copies %r" % confs)
    check((confs[0][0], confs[0][2]) == (r0, t0), g, "first sysconf copy %r" % (confs[0],))
    check((confs[-1][0], confs[-1][2]) == (r1, t1), g, "last sysconf copy %r" % (confs[-1],))

    # Sampling: add, change, delete of one instance, each with its
    # parameters (rate, pps, class, next hop, protocol, run length,
    # capture; clip size first).
    steps = []
    for pl in backup.of(IPC_SAMPLE, SAMPLE_RE_STATE):
        _, _, op = rts_type_op(pl)
        clip = struct.unpack_from("<I", pl, BODY_AT)[0]
        rate, _, pps, cls, nh = struct.unpack_from("<HHHHH", pl, BODY_AT + 8)
        proto, run, cap = pl[BODY_AT + 18:BODY_AT + 21]
        steps.append((op, clip, rate, pps, cls, nh, proto, run, cap))
    # (The routing socket's operations: add 1, change 2, delete 3.) A
    # backup that reads slowly is sent the latest state: the change may
    # come folded into the add or into the delete.
    want = [(1, 128, 500, 70, 1, 7, 2, 3, 1), (2, 128, 600, 70, 1, 7, 2, 3, 1),
            (3, 128, 600, 70, 1, 7, 2, 3, 1)]
    folded = [[want[0], want[2]], [(1,) + want[1][1:], want[2]]]
    check(steps == want or steps in folded, g, "sampling steps at the backup %r" % steps)

    # The synchronisation point, and its number, as the program wrote it.
    points = [struct.unpack_from("<I", pl, BODY_AT + 4)[0] for pl in backup.of(IPC_RE, RE_KSYNC)]
    check(points and points[-1] == 0x51, g, "ksync points at the backup %r" % points)

    # The engine, held until the backup acknowledged, ends with the
    # kernel's state too: the instance, added and deleted while it waited,
    # is gone or never came (a step it was not given was folded into the
    # next), and the redirect setting is the new one.
    steps = [st for st, _ in sample_messages(a)]
    check(steps in ([], [1, 2], [1, 3, 2]), g, "sampling at the engine %r" % steps)
    vals = [struct.unpack("!I", pl[:4])[0] for pl in ifm_messages(a, REDIRECT_CONTROL)]
    check(vals and vals[-1] == r1, g, "redirect control at the engine %r" % vals)


if __name__ == "__main__":
    main([test_the_backup_mirrors_the_masters_state])
