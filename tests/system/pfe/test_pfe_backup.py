#!/usr/bin/env python3
"""A backup routing engine holds the forwarding engines back. The guest is
the master and asks for acknowledgements. A test forwarding engine (type
11) connects and answers every commit proposal; then a second test engine
connects as the backup routing engine (peer type 7, record-by-record
acknowledgements) and at first acknowledges nothing. A user program adds
routes, changes a third and deletes a fifth: the backup is sent them, in
the routing socket's encoded form with each record's address as its
cookie, until it holds the routes the kernel keeps (a backup that reads
slowly is sent a route's latest state, not each step: an add and a later
change may come as one add, and a route added and deleted before it read
either is never sent), but the forwarding engine receives none, since the
backup has not seen them. Then, in one run, the backup acknowledges what it was sent, in
order; in another it goes away without a word. Either way the forwarding
engine is released and holds exactly the routes the kernel keeps."""
import struct

from systest import main, check
import em_peer
import pfe_engine as P
from dev.test_em import MAC0, PEER_MAC
from pfe.test_pfe import engine_at_guest
from pfe.test_pfe_routes import boot_with_program, line_match

ENGINE_ADDR = 0x10
# The backup is the chassis' other routing engine: the guest is board 4.
BACKUP_ADDR = 5
BACKUP_MAC = em_peer.mac_bytes("02:00:00:00:00:98")
GUEST_ADDR = 4
PFPC, BACKUP_RE = 11, 7
RE_CLASS = 1
ROUTES = 60
IPC_RE, RE_SLAVE_ACK = 20, 3
RE_ROUTE = (9, 17)
# A record sent to the backup: the frame shim (16 bytes), the IDR envelope
# (12), then the encoded routing-socket header, in the order both routing
# engines share (little-endian): 28 bytes (its operation is byte 6, its
# info-item count the last word), then each info item, a 12-byte head
# whose second word is the item's size, and the item, padded to 4. The
# message's own fields follow, the record's address (the cookie) first.
HDR_AT = 16 + 12
RTS_OP_DELETE = 3


def body_at(pl):
    """Where the message's fields start, past the header's info items;
    None when the items run past the payload."""
    if len(pl) < HDR_AT + 28:
        return None
    at = HDR_AT + 28
    for _ in range(struct.unpack_from("<I", pl, HDR_AT + 24)[0]):
        if at + 12 > len(pl):
            return None
        at += 12 + (struct.unpack_from("<I", pl, at + 4)[0] + 3) // 4 * 4
    return at if at <= len(pl) else None


def cookie_of(pl, skip=0):
    """The cookie `skip` bytes into the message's fields, or None."""
    at = body_at(pl)
    if at is None or at + skip + 4 > len(pl):
        return None
    return struct.unpack_from("<I", pl, at + skip)[0]
# What a backup takes: the routing-socket forms of interfaces, tables,
# routes, next hops and sampling, and the routing engines' control messages.
BACKUP_TYPES = (3, 6, 9, 13, 20, 26)


def backup_rules():
    return [(12 + t * 41 + st, 4) for t in BACKUP_TYPES for st in range(1, 41)]


def connect(mux, eng, guest_mac, ptype, index, sport, rules, **kw):
    conn = mux.add(P.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    if not conn.connect(60):
        return None
    info = P.peer_info_with_rules(ptype, index, rules, ack_capable=1, **kw)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", ptype, index))))
    return conn


class Backup:
    """The backup's view: every message it was sent, in order, and the
    acknowledgements it gave."""

    def __init__(self, conn):
        self.conn = conn
        self.msgs = []       # (type, subtype, payload)
        self.seen = 0
        self.acked = 0       # messages acknowledged, from the first

    def collect(self):
        for rec in self.conn.records[self.seen:]:
            self.msgs += [(t, st, pl) for (t, st, err, pl) in P.parse_unit(rec) or []]
        self.seen = len(self.conn.records)

    def routes(self, upto=None):
        return sum(1 for (t, st, _) in self.msgs[:upto] if (t, st) == RE_ROUTE)

    def live_routes(self):
        """The routes the backup holds: those whose record's last message
        was not a delete. A record lives until every reader, the backup
        among them, has taken its delete, so a cookie names one route at
        a time."""
        live = set()
        for (t, st, pl) in self.msgs:
            if (t, st) != RE_ROUTE:
                continue
            cookie = cookie_of(pl)
            if cookie is None:
                continue
            if pl[HDR_AT + 6] == RTS_OP_DELETE:
                live.discard(cookie)
            else:
                live.add(cookie)
        return len(live)

    def ack_upto(self, n):
        """Acknowledges messages acked..n-1 in order: each carrying a
        cookie is answered with it, flags 0 (record by record)."""
        acks = []
        for (t, st, pl) in self.msgs[self.acked:n]:
            if t == IPC_RE and st not in (1, 2):
                continue
            cookie = cookie_of(pl)
            if cookie is not None:
                acks.append(P.ipc_msg(IPC_RE, RE_SLAVE_ACK, struct.pack("<II", cookie, 0)))
        for i in range(0, len(acks), 32):
            self.conn.send_record(P.ipc_unit(*acks[i:i + 32]))
        self.acked = max(self.acked, n)


def run(m, release):
    """Boots, connects the engine and then the backup, runs the program
    while the backup acknowledges nothing, and releases the engine with
    `release(backup)`; the engine must then hold what the kernel keeps."""
    g = boot_with_program(m, "selftest=pfe,pferoutes pferoutes.count=%d pferoutes.ack=1"
                          % ROUTES)
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng, mux = engine_at_guest(g)
        rules = P.route_rules() + P.nh_rules() + P.commit_rules()
        a = connect(mux, eng, guest_mac, PFPC, 0, 0x4100, rules)
        check(a is not None, g, "the engine did not connect")
        sa = P.RouteState()
        commits = P.CommitAnswers(a)
        state = {"backup": None}

        def pump(pred, seconds):
            def step():
                sa.apply_records(a.records)
                commits.run()
                if state["backup"] is not None:
                    state["backup"].collect()
                return pred()
            return mux.run(seconds, until=step)

        # The engine finishes its resync first: a backup that acknowledges
        # nothing would hold the rest of it back, and the engine would never
        # come online (on a loaded host the backup could connect that early).
        check(pump(lambda: len(a.records) > 0 and
                   "peer type %d index 0 state Resync -> Online" % PFPC in g.text(), 60), g,
              "the engine did not come online")
        # The backup stands in the other routing engine's slot.
        b = connect(mux, P.Engine(g.peers[0], BACKUP_MAC, BACKUP_ADDR), guest_mac, BACKUP_RE, 0,
                    0x4200, backup_rules(), pclass=RE_CLASS, slot=1)
        check(b is not None, g, "the backup did not connect")
        backup = state["backup"] = Backup(b)
        check(pump(lambda: "selftest: pferoutes engines online" in g.text(), 60), g,
              "the guest did not see the engine and the backup online")

        # Nothing the backup has not seen reaches the engine.
        summary = r"selftest: pferoutes kernel routes (\d+) fingerprint (0x[0-9a-f]+|0)$"
        check(pump(lambda: line_match(g, summary), 180), g, "no kernel routes line")
        km = line_match(g, summary)
        want = (int(km.group(1)), int(km.group(2), 16))
        check(want[0] == ROUTES - (ROUTES + 4) // 5, g, "kernel keeps %d routes" % want[0])
        check(pump(lambda: backup.live_routes() == want[0], 60), g,
              "the backup holds %d routes (%d messages), the kernel %d" %
              (backup.live_routes(), backup.routes(), want[0]))
        pump(lambda: False, 3)
        check(backup.live_routes() == want[0], g, "the backup holds %d routes later" %
              backup.live_routes())
        check(not sa.prefixes, g, "the engine got %d routes the backup has not seen" %
              len(sa.prefixes))

        release(mux, state)
        check(pump(lambda: sa.fingerprint() == want, 90), g,
              "released, the engine holds %r, the kernel %r" % (sa.fingerprint(), want))
        check(not sa.faults, g, "faults %r" % sa.faults[:5])
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


def test_the_backups_acknowledgements_release_the_engine(m):
    """The backup acknowledges, in order, every record it was sent."""
    def release(mux, state):
        backup = state["backup"]
        backup.ack_upto(len(backup.msgs))
    run(m, release)


def test_the_backups_leaving_releases_the_engine(m):
    """The backup goes away without acknowledging anything."""
    def release(mux, state):
        backup = state["backup"]
        state["backup"] = None
        backup.conn.close()
        mux.remove(backup.conn)
    run(m, release)


if __name__ == "__main__":
    main([test_the_backups_acknowledgements_release_the_engine,
          test_the_backups_leaving_releases_the_engine])
