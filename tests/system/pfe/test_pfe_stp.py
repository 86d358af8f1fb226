#!/usr/bin/env python3
"""STP indexes from a user program to a forwarding engine. The guest runs
as a product with line cards (boot variable model=21), where STP indexes
exist; a test engine (type 11) that takes the STP messages (IPC type 31)
connects. The program (upfestats, its stp phase) adds an index of
ge-0/0/1.0, instance 1 (TLV, add-and-get: the answer names it with its
interface instance), changes it to Discarding with block sequence 5 while
a classic STP listener of its own waits, then flushes it (Learning, action
1), reads it back and deletes it; a second delete finds nothing and a
change-and-get is refused. The engine receives, in order: the add
(Forwarding), the block (Discarding, sequence 5), the flush (Learning,
action Flush, the epoch moved on), a second flush (Forwarding, epoch
2) and the delete (index, operation 3, zeros), each the 8-byte state
message; it acknowledges the block (subtype 5), and only then does the
listener hear the block complete. Before the second flush the program
opens an ifstate-mode STP socket, which then owes epoch 1 as the engine
owes epochs 0 and 1; the engine clears its two (EpochClear, subtype 2,
from 0 to 2) once it holds epoch 2, the program clears the socket's one
(a change with action 5 naming the socket's descriptor), and only when
both are done does the listener hear the latest clear epoch at 1."""
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, engine_at_guest, identify

IPC_STP, STP_STATE, STP_EPOCH_CLEAR, STP_BLOCK_COMPLETE = 31, 1, 2, 5
RULES = [(12 + IPC_STP * 41 + STP_STATE, 4)]


def stp_states(conn):
    """The STP state messages the engine received: (index, op, state,
    action, epoch, learning, sequence) each."""
    return [struct.unpack("!HBBBBBB", pl[:8]) for rec in conn.records
            for (t, st, err, pl) in P.parse_unit(rec) or []
            if t == IPC_STP and st == STP_STATE and len(pl) >= 8]


def test_stp_indexes_reach_the_engine(m):
    g = Guest(m, "selftest=pfe,pfestp model=21", [(MAC0, None)],
              modules=[user_program(m, "upfestats") + " type=exec_image"])
    try:
        eng, mux = engine_at_guest(g)
        conn = mux.add(P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=0x5600,
                                 iss=0x5600 * 7))
        check(conn.connect(60), g, "RDP to port 1020 did not open")
        identify(conn, 0, RULES, slot=11)
        acked, cleared = [], []

        def step():
            # Acknowledge each block once, as an engine that applied it;
            # clear the epochs before the second one once it is reached.
            for s in stp_states(conn):
                index, op, state, epoch, seq = s[0], s[1], s[2], s[4], s[6]
                if op == 2 and state == 0 and (index, seq) not in acked:
                    acked.append((index, seq))
                    conn.send_record(P.ipc_unit(P.ipc_msg(
                        IPC_STP, STP_BLOCK_COMPLETE, struct.pack("!HBB", index, seq, 0))))
                if op == 2 and epoch == 2 and index not in cleared:
                    cleared.append(index)
                    conn.send_record(P.ipc_unit(P.ipc_msg(
                        IPC_STP, STP_EPOCH_CLEAR, struct.pack("!HBB", index, 0, 2))))
            return "selftest: pfestp program status" in g.text()

        check(mux.run(300, until=step), g, "the program did not end")
        mux.run(5, until=lambda: any(s[1] == 3 for s in stp_states(conn)))
        check(g.program_status("pfestp") == "0", g, "program status")
        add = [l for l in g.text().splitlines() if l.startswith("upfestats: stp add ")]
        check(len(add) == 1, g, "add %r" % add)
        words = add[0].split()
        index = int(words[5])
        check(words[3] == "0" and words[6:] == ["op", "8", "inst", "1", "ge-0/0/1.0"] and
              index > 0, g, "add %s" % add[0])
        check("upfestats: stp block 0 pending" in g.text(), g, "block")
        block = [l for l in g.text().splitlines() if l.startswith("upfestats: stp block ")][0]
        check(" complete 1 seq 5 " in block, g, "block %s" % block)
        check("upfestats: stp flush 0" in g.text(), g, "flush")
        check("upfestats: stp get 0 index %d state 1 action 1 epoch 1" % index in g.text(), g,
              "get")
        check("upfestats: stp epochs 0 clear 0 epoch 2 latest clear 1" in g.text(), g, "epochs")
        check("upfestats: stp delete 0 again 2 change-and-get 45" in g.text(), g, "delete")
        got = [s for s in stp_states(conn) if s[0] == index]
        want = [(index, 1, 2, 0, 0, 0, 0), (index, 2, 0, 0, 0, 0, 5),
                (index, 2, 1, 1, 1, 0, 5), (index, 2, 2, 1, 2, 0, 5),
                (index, 3, 0, 0, 0, 0, 0)]
        check(got == want, g, "engine's STP messages %r" % got)
        check(acked == [(index, 5)], g, "acknowledged %r" % acked)
        check(cleared == [index], g, "cleared %r" % cleared)
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_stp_indexes_reach_the_engine])
