#!/usr/bin/env python3
"""The backup routing engine holds the master's state and keeps it across
a switchover. Two of our kernels, the routing engines of slots 0 and 1,
and a test forwarding engine share the internal segment. Each runs
ubackupre as process 1, which gives em0 its TNP family (address 4 + slot).
Slot 0 takes mastership (the test stands in for the chassis daemons);
slot 1's ubackupre connects to the chassis server address as the slave
peer (type 7) and applies every record the master sends through its own
kernel's routing socket, acknowledging each by its cookie. The forwarding
engine connects to the master and answers every commit proposal.

The master's ubackupre adds, changes and deletes a few thousand IPv4 and
IPv6 routes. Then: the backup's kernel holds exactly the master's routes
(both dumped, and both equal to the test's own model of the churn), and
the forwarding engine, which takes nothing the backup has not
acknowledged, holds them too. The backup is restarted in the middle of
the churn and resynchronises to the same end. Then the master's QEMU is
killed without warning, slot 1 takes mastership, and the forwarding
engine, which knows only the server address, opens its session again to
slot 1 and ends with exactly its state: the old master's routes."""
import os
import struct
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402

ENGINE_ADDR = 0x10
SERVER_ADDR = 1
PFPC = 11
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:98")
HOLD = 3600
ROUTES = int(os.environ.get("BACKUP_RE_ROUTES", "2000"))
READY = r"^ubackupre: ready (master|backup)$"


BATCH = int(os.environ.get("BACKUP_RE_BATCH", "64"))


def boot(b, slot):
    role = "master" if slot == 0 else "backup"
    return b.ours("re%d" % slot, program="ubackupre", ports=1,
                  append="ubackupre.role=%s ubackupre.batch=%d debug.re_slotid=%d"
                  % (role, BATCH, slot), ready=READY)


def ask(r, line, pattern, timeout=120):
    r.send(line + "\n")
    return r.expect(pattern, timeout)


def fnv(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xffffffff
    return h


class Model:
    """What the master's routing socket was asked for: each route of the
    churn (family, key bytes) with its next-hop type (0 discard, 1 reject)."""

    def __init__(self):
        self.routes = {}

    @staticmethod
    def keys(i):
        v4 = bytes([10, (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff])
        v6 = bytes([0x20, 0x01, 0x0d, 0xb8] + [0] * 9 + [(i >> 16) & 0xff, (i >> 8) & 0xff,
                                                      i & 0xff])
        return ((2, 32, v4), (28, 128, v6))

    def apply(self, op, first, count, step):
        for i in range(first, first + count, step):
            for k in self.keys(i):
                if op == "add":
                    self.routes[k] = i % 2
                elif op == "change":
                    if k in self.routes:
                        self.routes[k] = (i + 1) % 2
                else:
                    self.routes.pop(k, None)

    def dump(self):
        """As ubackupre prints it: count and fingerprint per family."""
        out = {}
        for af in (2, 28):
            rs = [(k, nh) for k, nh in self.routes.items() if k[0] == af]
            fp = sum(fnv(bytes([af, plen]) + key + bytes([nh])) for (af_, plen, key), nh in rs)
            out[af] = (len(rs), fp & 0xffffffff)
        return out


def dump(r):
    """The routes ubackupre dumps from its kernel: {af: (count, fp)}."""
    r.send("routes\n")
    m4 = r.expect(r"^ubackupre: routes inet (-?\d+) fp 0x([0-9a-f]+)$", 120)
    m6 = r.expect(r"^ubackupre: routes inet6 (-?\d+) fp 0x([0-9a-f]+)$", 120)
    r.expect(r"^ubackupre: routes end$", 60)
    return {2: (int(m4.group(1)), int(m4.group(2), 16)),
            28: (int(m6.group(1)), int(m6.group(2), 16))}


def churn(r, model, op, first, count, step):
    m = ask(r, "%s %d %d %d" % (op, first, count, step),
            r"^ubackupre: %s %d %d %d errors (\d+)$" % (op, first, count, step), 300)
    model.apply(op, first, count, step)
    return int(m.group(1))


class EngineSide:
    """The forwarding engine: its hellos, its session with the server
    address at one routing engine's MAC, the routes it was sent and its
    answers to the commit proposals."""

    def __init__(self, b, fpc):
        self.b = b
        self.eng = P.Engine(fpc, ENGINE_MAC, ENGINE_ADDR)
        self.mux = self.conn = self.state = self.commits = None

    def open(self, mac, sport):
        self.mux = P.RdpMux(self.eng, SERVER_ADDR)
        conn = self.mux.add(P.RdpConn(self.eng, mac, SERVER_ADDR, sport=sport, iss=sport * 7))
        self.b.check(conn.connect(90), "RDP to the server address did not open at %s" %
                     mac.hex(":"))
        rules = P.route_rules() + P.nh_rules() + P.commit_rules()
        info = P.peer_info_with_rules(PFPC, 0, rules, ack_capable=1, slot=11)
        conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
        conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", PFPC, 0))))
        self.conn, self.state, self.commits = conn, P.RouteState(), P.CommitAnswers(conn)

    def pump(self, pred, seconds):
        """Serves the session (or only the hellos before one is open) until
        pred holds."""
        def step():
            if self.conn is not None:
                self.state.apply_records(self.conn.records)
                self.commits.run()
            return pred()
        if self.mux is None:
            end = time.time() + seconds
            while time.time() < end:
                if step():
                    return True
                if time.time() - self.eng.last_hello > 0.8:
                    self.eng.send_hello()
                self.eng.recv_tnp(0.2)
            return step()
        return self.mux.run(seconds, until=step)

    def routes(self):
        """The engine's prefixes of the churn: {(af, plen, key): nh index}."""
        out = {}
        for (proto, table, plen, key), nh in self.state.prefixes.items():
            if table == 0 and (key[:1] == b"\x0a" or key[:4] == b"\x20\x01\x0d\xb8"):
                out[(2 if plen <= 32 and len(key) <= 4 else 28, plen, key)] = nh
        return out

    def holds(self, model):
        """Whether the engine holds exactly the model's routes, those of
        one family and next-hop type over one next-hop index, a different
        one for each type."""
        got = self.routes()
        if set(got) != set(model.routes):
            return False
        by_type = {}
        for k, nh in got.items():
            by_type.setdefault((k[0], model.routes[k]), set()).add(nh)
        if not all(len(v) == 1 for v in by_type.values()):
            return False
        for af in (2, 28):
            idx = [min(v) for (f, _), v in by_type.items() if f == af]
            if len(set(idx)) != len(idx):
                return False
        return True

    def describe(self, model):
        got = set(self.routes())
        want = set(model.routes)
        return "%d routes, %d missing, %d extra, faults %r" % (
            len(got), len(want - got), len(got - want), self.state.faults[:3])


def applied(r):
    m = ask(r, "status", r"^ubackupre: applied (\d+) failed (\d+) skipped (\d+) "
            r"malformed (\d+) acked (\d+)$")
    return dict(zip(("applied", "failed", "skipped", "malformed", "acked"),
                    map(int, m.groups())))


def until_equal(b, eng, r, model, seconds, what):
    """Pumps the engine until r's dump equals the model's."""
    end = time.time() + seconds
    want = model.dump()
    got = None
    while time.time() < end:
        got = dump(r)
        if got == want:
            return got
        eng.pump(lambda: False, 3)
    b.fail("%s: %s dumps %r, the model %r" % (what, r.name, got, want))


def test_backup_holds_the_masters_routes_through_a_switchover(m):
    with netbench.Bench(m, bound=1500) as b:
        re0, re1 = boot(b, 0), boot(b, 1)
        fpc = b.wire("fpc")
        b.segment("int", [re0.port(0), re1.port(0), fpc])
        b.start()
        b.ready(300)
        for r, slot in ((re0, 0), (re1, 1)):
            b.check("ubackupre: tnp em0.0 address %d device 0 unit 0 family 0 address 0"
                    % (4 + slot) in r.text().splitlines(),
                    "%s: em0 did not take its TNP family" % r.name)
        eng = EngineSide(b, fpc)
        model = Model()
        base = {r.name: dump(r) for r in (re0, re1)}
        b.check(base["re0"] == base["re1"] == Model().dump(),
                "routes before the churn: %r" % base)

        ask(re0, "mastership %d" % HOLD, r"^ubackupre: mastership %d error 0 master 1$" % HOLD)
        re1.expect(r"^ubackupre: connected 1$", 180)
        re1.expect(r"^ubackupre: synced \d+$", 180)
        mac0 = em_peer.mac_bytes(re0.port(0).mac)
        mac1 = em_peer.mac_bytes(re1.port(0).mac)
        eng.pump(lambda: False, 2)
        eng.open(mac0, 0x4100)

        # The churn, and the backup restarted in its middle.
        churn(re0, model, "add", 0, ROUTES, 1)
        churn(re0, model, "change", 0, ROUTES, 3)
        until_equal(b, eng, re1, model, 300, "the backup after the adds")
        b.check(dump(re0) == model.dump(), "the master's routes: %r, the model %r"
                % (dump(re0), model.dump()))
        re1.stop()
        churn(re0, model, "delete", 0, ROUTES, 5)
        churn(re0, model, "add", ROUTES, ROUTES // 2, 1)
        re1.pos = len(re1.text())
        re1.launch(re1.command())
        re1.expect(READY, 300)
        re1.expect(r"^ubackupre: synced \d+$", 300)
        churn(re0, model, "change", ROUTES, ROUTES // 2, 2)
        churn(re0, model, "delete", 1, ROUTES, 7)
        until_equal(b, eng, re1, model, 300, "the restarted backup")
        b.check(dump(re0) == model.dump(), "the master's routes at the end")
        st = applied(re1)
        b.check(st["failed"] == 0 and st["malformed"] == 0,
                "the backup could not apply all: %r" % st)

        # Nothing the backup took is held back from the engine.
        b.check(eng.pump(lambda: eng.holds(model), 300),
                "the engine behind the backup: %s" % eng.describe(model))
        b.check(not eng.state.faults, "engine faults %r" % eng.state.faults[:5])

        # The master is lost; slot 1 takes over and the engine follows the
        # server address to it.
        re0.stop()
        eng.conn.close(lost=True)
        eng.mux = eng.conn = None
        ask(re1, "mastership %d" % HOLD, r"^ubackupre: mastership %d error 0 master 1$" % HOLD)
        eng.pump(lambda: False, 3)
        eng.open(mac1, 0x4200)
        b.check(eng.pump(lambda: eng.holds(model), 300),
                "the engine at the new master: %s" % eng.describe(model))
        b.check(dump(re1) == model.dump(), "the new master's routes")
        b.check(not eng.state.faults, "engine faults at the new master %r" %
                eng.state.faults[:5])
        for r in (re0, re1):
            b.check("panic" not in r.text(), "%s: panic" % r.name)


def test_ubackupre_runs_beside_ukvrd(m):
    """One engine as the checkpoint's backup boots it: ubackupre as process
    1 starts ukvrd, whose ports come from its own loader variables; the TNP
    family joins em0's unit once ukvrd made it; each program answers its
    own commands on the one console."""
    with netbench.Bench(m, bound=600) as b:
        r = b.ours("re1", program="ubackupre", programs=["ukvrd"], ports=1,
                   append="ubackupre.ukvrd=1 ukvrd.0=em0,0,10.0.0.5/24,1 debug.re_slotid=1",
                   ready=READY)
        b.start()
        b.ready(300)
        text = r.text().splitlines()
        b.check("ukvrd: ready 1" in text, "ukvrd did not set its port up")
        b.check(text.index("ukvrd: ready 1") < text.index("ubackupre: ready backup"),
                "ubackupre was ready before ukvrd")
        b.check("ubackupre: tnp em0.0 address 5 device 0 unit 0 family 0 address 0" in text,
                "em0 did not take its TNP family beside the IPv4 one")
        ask(r, "report", r"^ukvrd: report out 0 in 0 snoop 0 bad 0 eof 0$")
        ask(r, "sysctl net.kvr.loglevel 6", r"^ukvrd: sysctl net.kvr.loglevel 6$")
        ask(r, "status", r"^ubackupre: state [01] connects 0$")
        b.check(dump(r) == Model().dump(), "routes of an engine without a master")
        b.check("panic" not in r.text(), "panic")


if __name__ == "__main__":
    main([test_backup_holds_the_masters_routes_through_a_switchover,
          test_ubackupre_runs_beside_ukvrd])
