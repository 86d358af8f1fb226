#!/usr/bin/env python3
"""The router under load and faults, with nothing lost: two of our
kernels as the routing engines of slots 0 and 1 of one chassis, two test
forwarding engines, a replicated TCP session, and the routes of a router.

Topology. Both engines' em0 ports and the two test forwarding engines
(wires of the test, TNP addresses 0x10 and 0x11, engines 0 and 1 of type
11) share the internal segment int0, where each routing engine's kernel
speaks TNP with the address its slot gives (ukvrd configures the family
through the routing socket, as the interface daemon does); their em1
ports share int1, the replication link (10.0.0.4 and 10.0.0.5 in route
table 1); their em2 ports are taps bridged in the peer's namespace, where
the host's TCP (kvr_peer.py at 192.168.50.100) holds a session with ukvrd
on the master (192.168.50.1), replicated to the backup's ukvrd as in
test_kvr_session. Engine 1 has a PIC of two Ethernet ports, ge-1/0/0 and
ge-1/0/1, each joined to a Linux guest (h1, h2): the master makes its
units 10 and 20 on them through the routing socket (uvlan), and the
engine relays their frames to the master as TTP. The master's em3, the
third external port, faces a sender of crafted packets. The backup runs
ubackupre as process 1, which starts ukvrd beside it and applies the
routes the master commits to it through its own routing socket
(CHECKPOINT_BACKUP=ukvrd runs ukvrd alone there). The test
stands in for the chassis daemons: it writes hw.re.mastership, and slot
0 is master.

Load and faults. While the session streams both ways, upferoutes (started
by ukvrd beside it) installs N4 IPv4 and N6 IPv6 host routes through the
routing socket in runs of 64 requests per write, both families in turn,
and an ifstate-mode reader (upferoutes batch listen) reads the route
records. As the installs begin the backup is reset from its debugger
(it boots again, and the session is replicated to it anew); while the
kernel carries the routes to the engines, engine 0 drops out (its reset
lost) and comes back once the kernel has seen it go; every RDP segment to
and from engine 1 passes a relay that drops, duplicates and reorders them
by a seeded pattern. Meanwhile the guests stream the seeded pattern to
utcp's sink on the master and to each other through it, and the sender
on em3 sends hostile_load's rows of crafted IPv4, IPv6, ARP, ND and TCP
frames at a few thousand a second. The engines answer the kernel's
commit proposals as engines that applied everything before them.

Checks. Each engine ends with exactly the kernel's routes (per family and
table, the count and fingerprint of what it holds against upferoutes'
dump of net.routetable, and every route outside the batch entry by
entry), holds the next hop of every batch route, holds only next hops the
kernel's dump has (of the same type), exactly its units and devices, and
exactly the class of service upfecos configured on the master before the
installs (its tables, bindings, limiters, global and fabric settings,
against upfecos' read-back from the kernel; no scheduler policy, as the
ports here have no queues), and was never sent
an add of what it held, a delete of what it did not or a binding before
its table; the
ifstate reader saw every add of each family in the order written and
nothing twice; the master's and the backup's daemons never read a broken
stream; every stream of the guests arrived whole and in order (bytes and
CRC-32 at the receiver), through both of engine 1's ports; each counter
the crafted rows raise rose by their count and no other counter moved
but those the checkpoint's own traffic moves; the
backup's kernel holds the master's batch routes (count and fingerprint
per family) after the installs and after the deletes, and ubackupre
refused none. The routes are deleted again: the engines and the
reader follow, and the route zones and malloc types return to where they
started. Then the master's QEMU is killed: slot 1 takes mastership,
merges the session and writes on; the engines reconnect to it and end
with its state; the peer reads one unbroken stream, and tshark on the
peer's bridge sees no reset and both streams whole.

Scale: the issue's counts, 10^5 IPv4 and 10^4 IPv6 routes, are the default
(about 160 s of wall time under TCG on a loaded host of 8 cores);
CHECKPOINT_ROUTES="N4,N6" runs others (20000,2000 takes about 80 s)."""
import os
import re
import select
import struct
import threading
import time

from systest import main  # noqa: E402
import em_peer  # noqa: E402
import hostile_load  # noqa: E402
import netbench  # noqa: E402
import tcpkit  # noqa: E402
import pfe_engine as P  # noqa: E402
from netkvr import test_kvr_session as kvr  # noqa: E402
from pfe import test_pfe_cos as cos  # noqa: E402
from netinet.test_tcp_wire import UTCP_C  # noqa: E402
from netbench import crc  # noqa: E402
from netinet.test_hostile_under_load import BACKGROUND  # noqa: E402

DEFAULT_ROUTES = (100000, 10000)
INTERNAL = ("10.0.0.4", "10.0.0.5")
SERVICE = kvr.SERVICE
SERVER_ADDR = 1
PFPC = 11
ENGINES = ((0x10, "02:00:00:00:00:a0"), (0x11, "02:00:00:00:00:a1"))
# Engine 1's relay: its pattern of drops, duplicates and reorders.
LOSSY = dict(seed=82, drop=0.03, dup=0.02, reorder=0.05)
AF_V4, AF_V6 = 2, 28
PROTO_OF_AF = {AF_V4: 2, AF_V6: 6}
# The master's third external port (em3): the sender of crafted packets
# (hostile_load's tables) at a few thousand frames a second during the
# installs, from addresses outside the batch's 10/8.
THIRD_PORT = 3
HOSTILE = dict(ip4="172.16.3.1", ip6="2001:db8:3::1", sender_ip4="172.16.3.2",
               bcast4="172.16.3.255")
HOSTILE_RATE = int(os.environ.get("HOSTILE_RATE", "2000"))
HOSTILE_SEED = 82
# What the checkpoint's own traffic moves beside the hostile load's: the
# streams and the session (and what the test bench's load test allows
# them), the Linux guests' streams forwarded between units 10 and 20.
# Engine 1's relay drops and reorders the frames of its ports too: the
# streams' TCP recovers by retransmission and selective acknowledgements
# (the Linux guests send their blocks). The backup's reset ends the
# master's two replication connections to it (dropped, their metrics
# cached, the rebooted backup's segments to them answered by resets).
CHECKPOINT_BACKGROUND = set(BACKGROUND) | {
    "ips_forward", "ips_fastforward", "tcps_rexmttimeo", "tcps_sndrexmitpack",
    "tcps_sndrexmitbyte", "tcps_sack_rcv_blocks", "tcps_sack_recovery_episode",
    "tcps_sack_rexmits", "tcps_sack_rexmit_bytes", "tcps_sack_send_blocks", "tcps_drops", "tcps_cachedssthresh", "tcps_usedssthresh",
    "tcps_sndrst"}
BATCH_V6 = bytes.fromhex("20010db800c0")
# The backup's process 1: ubackupre following the master's routes with
# ukvrd beside it, or ukvrd alone.
BACKUP_PROGRAM = os.environ.get("CHECKPOINT_BACKUP", "ubackupre")
# The master's two external ports: engine 1's PIC of two Gigabit Ethernet
# ports, each joined to a Linux guest, its frames relayed to the master as
# TTP. On the first the master's unit 10 (VLAN 10), on the second unit 20
# (service VLAN 20, VLAN 30), 10.U.0.1/24 each; the guests route each
# other's subnet through the master.
RELAY_ENGINE = 1
PEERS = (
    dict(name="h1", port="ge-1/0/0", unit=10, addr="10.10.0.2", ours="10.10.0.1",
         setup=["ip link set eth0 up",
                "ip link add link eth0 name eth0.10 type vlan id 10",
                "ip link set eth0.10 mtu 1400 up",
                "ip addr add 10.10.0.2/24 dev eth0.10",
                "ip route add 10.20.0.0/24 via 10.10.0.1"]),
    dict(name="h2", port="ge-1/0/1", unit=20, addr="10.20.0.2", ours="10.20.0.1",
         setup=["ip link set eth0 up",
                "ip link add link eth0 name eth0.20 type vlan proto 802.1ad id 20",
                "ip link add link eth0.20 name eth0.20.30 type vlan id 30",
                "ip link set eth0.20 up",
                "ip link set eth0.20.30 mtu 1400 up",
                "ip addr add 10.20.0.2/24 dev eth0.20.30",
                "ip route add 10.10.0.0/24 via 10.20.0.1"]),
)
# The streams of the Linux guests during the installs: to utcp's sink on
# the master (from h1), and through the master to each other, each a
# piece of the seeded pattern at a time until told to stop.
PIECE = 8000
SINK_PORT = 5001
STREAMS = (  # (sender, receiver or None for the master, port, seed base)
    (0, None, SINK_PORT, 1000), (0, 1, 6001, 2000), (1, 0, 6002, 3000))


def counts():
    wanted = os.environ.get("CHECKPOINT_ROUTES")
    if not wanted:
        return DEFAULT_ROUTES
    n4, n6 = (int(x) for x in wanted.split(","))
    return n4, n6


def tnp_of(slot):
    """The TNP address of the routing engine in slot."""
    return 4 + slot


def boot(b, slot):
    """The master runs ukvrd as process 1; the backup ubackupre, which
    starts ukvrd beside it and applies the master's routes to its own
    kernel (or, with CHECKPOINT_BACKUP=ukvrd, ukvrd too). em0: the TNP family
    with the slot's address, as the interface daemon gives it through the
    routing socket (ubackupre gives it, once ukvrd is ready)."""
    follower = slot == 1 and BACKUP_PROGRAM == "ubackupre"
    ports = [] if follower else ["em0,0,tnp:%d" % tnp_of(slot)]
    ports.append("em1,0,%s/24,1" % INTERNAL[slot])
    if slot == 0:
        ports += ["em2,0,%s/24" % SERVICE, "em3,0,%s/24" % HOSTILE["ip4"],
                  "em3,0,%s/64" % HOSTILE["ip6"]]
    append = " ".join("ukvrd.%d=%s" % (i, p) for i, p in enumerate(ports))
    append += " debug.re_slotid=%d" % slot
    # (em3's IPv6 address finds its unit made.)
    program, ready = "ukvrd", r"^ukvrd: ready %d$" % (len(ports) - (slot == 0))
    if follower:
        program, ready = "ubackupre", r"^ubackupre: ready backup$"
        append += " ubackupre.ukvrd=1 ubackupre.port=em0"
    return b.ours("re%d" % slot, program=program, ports=THIRD_PORT + 1 if slot == 0 else 3,
                  append=append,
                  programs=["upferoutes", "uvlan", "utcp", "uifaddr", "ukvrd", "upfecos"],
                  ready=ready, bound=b.bound, reboot=slot == 1, memory_mb=256)


# ----- the forwarding engines

def fp_entry(key, plen, nh):
    """One route's share of upferoutes' dump fingerprint."""
    h = plen
    for x in key[:(plen + 7) // 8]:
        h = (h * 31 + x) & 0xFFFFFFFF
    return ((h * 2654435761) & 0xFFFFFFFF) ^ nh


def is_batch(proto, table, plen, key):
    """Whether a route is one of upferoutes' batch (table 0 only)."""
    return table == 0 and ((proto == 2 and plen == 32 and key[0] == 10) or
                           (proto == 6 and plen == 128 and key[:13] == BATCH_V6 + bytes(7)))


class FwdEngine:
    """A test forwarding engine run by a thread of its own: its RDP session
    with the server address, the routes, next hops and interfaces it was
    sent. connect() and drop() are asked of it by the test; everything
    else it does by itself (hellos, acknowledgements, retransmission, and
    a new session with the same routing engine when that one resets its
    session, as the kernel does to an engine that stops taking data while
    deleted routes pile up for it)."""

    def __init__(self, b, index, wire, lossy=None, ports=None):
        self.b, self.index = b, index
        addr, mac = ENGINES[index]
        self.link = P.LossyLink(wire, **lossy) if lossy else wire
        self.eng = P.Engine(self.link, em_peer.mac_bytes(mac), addr)
        self.conn = self.answers = None
        self.reasm = P.Reassembly()
        self.routes = P.RouteState()
        self.ifs = EngineIfs()
        self.cos = cos.CosState()
        self.lock = threading.Lock()
        self.stopping = False
        self.sessions = 0
        self.master = None      # (mac, TNP address) of the session's routing engine
        self.rejoins = 0
        self.rejoining = None
        # What a thread of the engine raised: the test's thread raises it
        # at its next look at the engine.
        self.failure = None
        # While deaf the engine takes nothing from its session and sends
        # nothing on it, as an engine too busy to read.
        self.deaf = False
        # A PIC of Ethernet ports (name -> the wire of its link), its
        # model and relay while a session stands, and what the relay
        # carried: frames to the routing engine and out of each port.
        self.ports = dict(ports or {})
        self.model = self.relay = None
        self.relayed = {"in": dict.fromkeys(self.ports, 0), "out": dict.fromkeys(self.ports, 0),
                        "dropped": 0, "refused": 0, "unrelayed": 0}
        # The session's thread tells the carrier of frames from the routing
        # engine through this pipe, so that the carrier sleeps until a
        # port or the session has a frame for it.
        self.wake_r, self.wake_w = os.pipe()
        self.others = 0
        os.set_blocking(self.wake_w, False)
        self.thread = threading.Thread(target=self._keeping_failure, args=(self._run,),
                                       daemon=True)
        self.thread.start()
        self.carrier = None
        if self.ports:
            self.carrier = threading.Thread(target=self._keeping_failure, args=(self._carry,),
                                            daemon=True)
            self.carrier.start()

    def _keeping_failure(self, work, *args):
        try:
            work(*args)
        except BaseException as e:
            if self.failure is None:
                self.failure = e

    def check(self):
        """Raises what a thread of the engine raised (a failed new session
        after a reset by the master, a fault of its session thread)."""
        if self.failure is not None:
            raise self.failure

    def _run(self):
        last = time.time()
        while not self.stopping:
            if self.deaf:
                # (Its hellos go on: the board is there, only not reading.)
                with self.lock:
                    if time.time() - self.eng.last_hello > 0.8:
                        self.eng.send_hello()
                time.sleep(0.05)
                continue
            with self.lock:
                if self.conn is None:
                    self._idle()
                    continue
                if self.conn.state == "closed" and self.conn.resets and self.master:
                    self.conn = self.relay = self.answers = None
                    self.rejoins += 1
                    self.rejoining = threading.Thread(
                        target=self._keeping_failure,
                        args=(self.connect,) + self.master + (600,), daemon=True)
                    self.rejoining.start()
                    continue
                self.conn.poll(0.02)
                # (The relay takes the TTP frames out of other and keeps
                # the rest there: a change of its length is news.)
                if self.relay is not None and len(self.conn.other) != self.others:
                    self.others = len(self.conn.other)
                    self._wake_carrier()
                if time.time() - last > 0.3:
                    self.conn.retransmit()
                    last = time.time()
                self.routes.apply_records(self.conn.records)
                self.ifs.apply_records(self.conn.records)
                self.cos.apply_records(self.conn.records)
                self.answers.run()
            time.sleep(0)

    def _wake_carrier(self):
        try:
            os.write(self.wake_w, b"!")
        except BlockingIOError:
            pass    # a wake-up is already waiting

    def _idle(self):
        """Between sessions: hellos, and a reset for whatever still comes
        to a port whose session was dropped."""
        if time.time() - self.eng.last_hello > 0.8:
            self.eng.send_hello()
        got = self.eng.recv_tnp(0.02)
        if got is None or got[0][1] != P.PROTO_RDP:
            return
        p = self.reasm.add(got[0])
        seg = P.parse_rdp(p[7]) if p is not None else None
        if seg is not None:
            P.reset_closed(self.eng, got[1][6:12], p[6], seg)

    def _carry(self):
        """The PIC's ports: frames both ways between each port and the
        routing engine while a session stands; while none does, a port's
        frames are lost, as behind an engine with no routing engine."""
        socks = [w.peer.sock for w in self.ports.values()]
        while not self.stopping:
            # (A tenth of a second at most, for the interfaces' records.)
            ready, _, _ = select.select(socks + [self.wake_r], [], [], 0.1)
            if self.wake_r in ready:
                os.read(self.wake_r, 4096)
            with self.lock:
                if self.relay is None:
                    for w in self.ports.values():
                        while w.recv(0.0005) is not None:
                            self.relayed["unrelayed"] += 1
                    continue
                r = self.relay
                r.pump()
                # Counted and let go: the relay would keep every frame.
                for name, _, _ in r.sent:
                    self.relayed["in"][name] += 1
                for name, _ in r.out:
                    self.relayed["out"][name] += 1
                self.relayed["dropped"] += len(r.dropped)
                self.relayed["refused"] += len(r.refused)
                for kept in (r.sent, r.out, r.ttp, r.dropped, r.refused):
                    del kept[:]

    def connect(self, mac, tnp_addr, seconds=120):
        """A new session with the server address at mac (the routing
        engine of TNP address tnp_addr): peer information asking for
        routes, next hops and interfaces (and, with a PIC, declaring it
        and asking for its ports' configuration), then a resync, until it
        is acknowledged; the state starts empty again."""
        self.sessions += 1
        self.master = (mac, tnp_addr)
        sport = 0x4100 + 0x100 * self.index + self.sessions
        conn = P.RdpConn(self.eng, em_peer.mac_bytes(mac), SERVER_ADDR, sport=sport,
                         iss=sport * 7)
        end = time.time() + seconds
        while True:
            with self.lock:
                if conn.connect(2):
                    break
            self.b.check(time.time() < end, "engine %d: RDP to the server address did not "
                         "open at %s" % (self.index, mac))
            time.sleep(0.2)
        rules = P.route_rules() + P.nh_rules() + P.commit_rules() + cos.cos_rules()
        model = None
        if self.ports:
            model = P.PicModel(self.index, {0: len(self.ports)})
            info = model.peer_info(rules + P.ifm_rules(tuple(P.IFM_CFG_SIZES)))
        else:
            info = P.peer_info_with_rules(PFPC, self.index, rules + P.ifm_rules())
        with self.lock:
            conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
            conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", PFPC,
                                                                      self.index))))
            self.routes, self.ifs, self.cos = P.RouteState(), EngineIfs(), cos.CosState()
            self.conn = conn
            self.answers = P.CommitAnswers(conn)
            if model is not None:
                self.model = model
                self.relay = P.PortRelay(conn, model, em_peer.mac_bytes(mac), tnp_addr)
                for name, wire in self.ports.items():
                    self.relay.add_port(name, wire)
        until(self.b, "engine %d's resync acknowledgement" % self.index,
              lambda: self.resynced(), seconds)

    def resynced(self):
        with self.lock:
            return self.conn is not None and any(
                t == 10 and st == 10 for rec in self.conn.records
                for (t, st, err, pl) in P.parse_unit(rec) or [])

    def drop(self):
        """The session ends without a word: its reset is lost."""
        if self.rejoining is not None:
            self.rejoining.join()
        self.check()
        with self.lock:
            self.master = None
            if self.conn is not None:
                self.conn.close(lost=True)
            self.conn = self.relay = self.answers = None

    def held(self):
        """(prefixes of the batch held, faults) at this moment."""
        self.check()
        with self.lock:
            n = sum(1 for (pr, tb, pl, key) in self.routes.prefixes if is_batch(pr, tb, pl, key))
            return n, list(self.routes.faults)

    def view(self):
        """What the engine holds: by (family, table) the count and
        fingerprint of its routes, the routes outside the batch as
        upferoutes prints them, the next hops of batch routes it lacks,
        its next hops (index -> type, None where its message has none),
        its units and devices, and its faults."""
        self.check()
        with self.lock:
            prefixes = dict(self.routes.prefixes)
            nexthops = {i: m.get("type") for i, m in self.routes.nexthops.items()}
            faults = list(self.routes.faults) + list(self.ifs.faults)
            faults += ["CoS: %s" % f for f in self.cos.faults]
            held_cos = self.cos.held()
            if self.model is not None:
                faults += ["PIC model: %s" % f for f in self.model.faults]
            units = dict(self.ifs.units)
            devices = dict(self.ifs.devices)
        af_of = {v: k for k, v in PROTO_OF_AF.items()}
        sums, others, missing = {}, set(), set()
        for (pr, tb, pl, key), nh in prefixes.items():
            af = af_of.get(pr, -pr)
            n, fp = sums.get((af, tb), (0, 0))
            sums[(af, tb)] = (n + 1, (fp + fp_entry(key, pl, nh)) & 0xFFFFFFFF)
            if not is_batch(pr, tb, pl, key):
                others.add("%d/%d/%d/%s/%d" % (af, tb, pl, key.hex(), nh))
            elif nh not in nexthops:
                missing.add(nh)
        return dict(sums=sums, others=others, missing_nh=sorted(missing), faults=faults,
                    units=units, devices=devices, nexthops=nexthops, cos=held_cos)

    def stop(self):
        self.stopping = True
        self.thread.join(5)
        if self.carrier is not None:
            self.carrier.join(5)
        os.close(self.wake_r)
        os.close(self.wake_w)


class EngineIfs(P.IfState):
    """The interfaces an engine holds, from the IF-management subtypes
    IfState reads; an engine with a PIC also takes its ports' VLAN
    channels and block configurations, which its PIC model reads."""

    def apply(self, st, pl):
        if st in P.IFM_SIZES:
            super().apply(st, pl)


def until(b, what, cond, seconds):
    return kvr.until(b, what, cond, seconds)


# ----- the master's programs

def lines_after(r, start, pattern):
    """The matches of pattern in r's console after offset start (program
    lines are read this way, never through expect, so that the daemon's
    answers and the programs' lines may come in any order). Only lines that
    have ended count: a line still arriving would match a pattern ending in
    $ with its tail not yet read."""
    return list(re.finditer(pattern, ended(r.text()[start:]), re.M))


def ended(text):
    """text up to the end of its last whole line."""
    return text[:text.rfind("\n") + 1]


def run(r, words):
    """Starts /sbin/PROG beside the daemon: the console offset it started
    at and its pid."""
    at = len(r.text())
    m = kvr.ask(r, "run " + words, r"^ukvrd: run (\S+) pid (-?\d+)$")
    r.bench.check(int(m.group(2)) > 0, "%s: run %s refused: %s" % (r.name, words, m.group(0)))
    return at, int(m.group(2))


# The kernel's own lines that fall into a program's: its commit points
# asking an engine again that has not answered yet (one dropped, or
# behind its lossy relay).
KERNEL_NOISE = re.compile(r"rts_commit_proposal_timo: no ack from peer type \d+ idx \d+ for "
                          r"seq 0x[0-9a-f]+, asking again\r?\n")


def wait_program(r, start, pattern, seconds, whole=False):
    """The first match of pattern in r's console after start (with whole,
    in the console's text with the kernel's lines that cut it taken out),
    in lines that have ended."""
    found = []

    def seen():
        if whole:
            found[:] = list(re.finditer(pattern, ended(KERNEL_NOISE.sub("", r.text()[start:])),
                                        re.M))
        else:
            found[:] = lines_after(r, start, pattern)
        return bool(found)
    until(r.bench, "%s: %r" % (r.name, pattern), seen, seconds)
    return found[0]


def kernel_dump(r, seconds=300, cos_at=None):
    """upferoutes' dump of the kernel's state through net.routetable:
    {(af, table): (routes with the engines' flag, fingerprint)}, the
    routes outside the batch, the next hops (index -> type) and the units
    (index -> (device, number)) and devices (index -> name); with cos_at
    (unit, device), the class of service upfecos reads back too."""
    at, pid = run(r, "upferoutes batch dump")
    wait_program(r, at, r"^upferoutes: dump end$", seconds)
    text = r.text()[at:]
    text = text[:text.index("upferoutes: dump end")]
    sums = {(int(a), int(t)): (int(p), int(f, 16)) for a, t, p, f in re.findall(
        r"^upferoutes: dump af (\d+) table (\d+) routes \d+ pfe (\d+) fingerprint "
        r"0x([0-9a-f]+)$", text, re.M)}
    bad = re.findall(r"^upferoutes: dump (?:af \d+ table \d+ (?:error|no memory)|"
                     r"nexthops error|interfaces error|bad record).*$", text, re.M)
    r.bench.check(not bad, "%s: the dump failed: %r" % (r.name, bad))
    others = set(re.findall(r"^upferoutes: dump route (\S+)$", text, re.M))
    nexthops = {int(i): int(t) for i, t in
                re.findall(r"^upferoutes: dump nexthop (\d+) (\d+)$", text, re.M)}
    units = {int(i): (int(d), int(n)) for i, d, n in re.findall(
        r"^upferoutes: dump if unit (\d+) device (\d+) number (\d+)$", text, re.M)}
    devices = {int(i): n for i, n in
               re.findall(r"^upferoutes: dump if device (\d+) (\S+)$", text, re.M)}
    out = dict(sums={k: v for k, v in sums.items() if v[0]}, others=others,
               nexthops=nexthops, units=units, devices=devices)
    if cos_at is not None:
        out["cos"] = kernel_cos(r, cos_at)
    return out


def cos_unit(dump):
    """The unit the master's class of service is bound to (the first
    guest's VLAN unit) and its device, by index, from a kernel dump."""
    dev = [i for i, n in dump["devices"].items() if n == PEERS[0]["port"]]
    unit = [i for i, (d, n) in dump["units"].items() if dev and d == dev[0] and
            n == PEERS[0]["unit"]]
    return (unit[0], dev[0]) if unit else None


def kernel_cos(r, where, configure=False, seconds=120):
    """The class of service the kernel keeps (upfecos' read-back, in the
    form the engines' CosState holds), with configure after upfecos has
    configured it as the CoS daemon would: tables, bindings and limiters
    on the unit `where` (unit, device)."""
    at, pid = run(r, "upfecos %s %d %d" % (("config" if configure else "report",) + where))
    wait_program(r, at, r"^upfecos: done$", seconds, whole=True)
    text = ended(KERNEL_NOISE.sub("", r.text()[at:]))
    if configure:
        m = re.search(r"^upfecos: configured errors (\d+)$", text, re.M)
        r.bench.check(m is not None and m.group(1) == "0",
                      "%s: upfecos: %s" % (r.name, m and m.group(0)))
    return cos.kernel_cos([l.strip() for l in text.splitlines() if l.startswith("upfecos: ")])


def differences(eng, dump):
    """What differs between an engine and the kernel's dump: its routes
    (per family and table, and outside the batch entry by entry) exactly;
    every next hop it holds is the kernel's, of the same type, and it holds
    the next hop of every batch route; it holds exactly the kernel's units
    and devices; its class of service is the kernel's, when the dump has
    it; and nothing it was sent broke its rules (an add of what it holds, a
    delete of what it does not, a binding before its table)."""
    v = eng.view()
    out = []
    sums = dump["sums"]
    for key in sorted(set(sums) | set(v["sums"])):
        if sums.get(key, (0, 0)) != v["sums"].get(key, (0, 0)):
            out.append("af %d table %d: kernel %r, engine %r" % (key + (sums.get(key),
                                                                        v["sums"].get(key))))
    out += ["missing route %s" % e for e in sorted(dump["others"] - v["others"])[:5]]
    out += ["extra route %s" % e for e in sorted(v["others"] - dump["others"])[:5]]
    if v["missing_nh"]:
        out.append("no next hop %r for batch routes" % v["missing_nh"][:5])
    out += ["next hop %d/%r not the kernel's (%r)" % (i, t, dump["nexthops"].get(i))
            for i, t in sorted(v["nexthops"].items())
            if i not in dump["nexthops"] or (t is not None and dump["nexthops"][i] != t)][:5]
    out += ["unit %d %r not the kernel's (%r)" % (i, u, dump["units"].get(i))
            for i, u in sorted(v["units"].items()) if u[0] != 0 and
            (i not in dump["units"] or dump["units"][i][1] != u[1])][:5]
    out += ["device %d %s not the kernel's (%r)" % (i, n, dump["devices"].get(i))
            for i, n in sorted(v["devices"].items()) if dump["devices"].get(i) != n][:5]
    # And the other way: the kernel's units (but those of its own local
    # device, which is never announced) and devices the engine lacks.
    out += ["unit %d %r not on the engine" % (i, u) for i, u in sorted(dump["units"].items())
            if u[0] != 0 and v["units"].get(i, (None, None))[1] != u[1]][:5]
    out += ["device %d %s not on the engine" % (i, n) for i, n in sorted(dump["devices"].items())
            if i not in v["devices"]][:5]
    if "cos" in dump and v["cos"] != dump["cos"]:
        out.append("class of service: kernel %r, engine %r" % (dump["cos"], v["cos"]))
    out += v["faults"][:5]
    return out


def engines_equal(b, engines, dump, what, seconds=240):
    """Every engine holds exactly the dump (given time to read on)."""
    diffs = {}

    def same():
        for e in engines:
            diffs[e.index] = differences(e, dump)
        return not any(diffs.values())
    end = time.time() + seconds
    while time.time() < end and not same():
        time.sleep(2)
    b.check(same(), "%s: the engines differ from the kernel: %r" % (what, diffs))


# What a route costs: its zones (ifstate records, table entries and radix
# nodes) and malloc types (tables, next hops, nodes, the engines' messages,
# the index tables, the routing socket's own).
MEMORY_ZONES = ("ifstate", "rtable", "rnode")
MEMORY_TYPES = ("rtable", "rtnexthop", "rnode", "pfeipc", "itable", "ifstate", "rts")


def memory(r, seconds=120):
    """The route-related zones (in use) and malloc types (in use, bytes)."""
    at, pid = run(r, "upferoutes batch memory")
    wait_program(r, at, r"^upferoutes: memory end$", seconds)
    text = r.text()[at:]
    zones, types = {}, {}
    for name, used in re.findall(r"^upferoutes: memory zone ([^:]+):\s+\d+,\s+\d+,\s+(\d+),",
                                 text, re.M):
        zones[name.strip()] = int(used)
    for name, inuse, mem in re.findall(r"^upferoutes: memory malloc\s+(\S+)\s+(\d+)\s+(\d+)K",
                                       text, re.M):
        types[name] = (int(inuse), int(mem))
    return zones, types


def as_tuple(v):
    return v if isinstance(v, tuple) else (v,)


def memory_grown(before, after, in_flight=0):
    """Route-related zones and types that did not come back down. Below
    the start is no leak: every run ends sessions that may have held
    records at the start (engine 0 is dropped, the backup reset), and what
    they held went with them. Above it by in_flight ifstate records is no
    leak either: each engine's commit proposal is such a record until the
    engine answers it, and a reading may fall either side of the answer
    (starts of 191, 193 and 195 were seen, ends at 193)."""
    out = []
    for what, a, z, names in (("zone", before[0], after[0], MEMORY_ZONES),
                              ("malloc", before[1], after[1], MEMORY_TYPES)):
        for k in sorted(set(a) | set(z)):
            if not any(n in k.lower() for n in names) or a.get(k) == z.get(k):
                continue
            was, now = a.get(k), z.get(k)
            if was is None or now is None:
                out.append("%s %s: %r then %r" % (what, k, was, now))
                continue
            if what == "malloc" and k == "ifstate":
                # Records, not their bytes, which are counted in kilobytes.
                was, now = was[0] + in_flight, now[0]
            if any(n > w for n, w in zip(as_tuple(now), as_tuple(was))):
                out.append("%s %s: %r then %r" % (what, k, a.get(k), z.get(k)))
    return out


# ----- the backup's routes

def start_backup_programs(t, r):
    """ubackupre, process 1 of the backup, follows the master from its
    boot: once it is connected, the console offset of its boot's ready
    line (None under ukvrd alone)."""
    if BACKUP_PROGRAM != "ubackupre":
        return None
    at = r.text().rfind("ubackupre: ready backup")
    until(t.b, "%s: ubackupre connected to the master" % r.name,
          lambda: lines_after(r, at, r"^ubackupre: connected \d+$"), 120)
    return at


def batch_sums(dump):
    """A dump's batch routes of table 0 by family: (count, fingerprint)
    less the routes outside the batch (each engine has its own ports)."""
    out = {}
    for af in (AF_V4, AF_V6):
        n, fp = dump["sums"].get((af, 0), (0, 0))
        for o in dump["others"]:
            a, tb, pl, key, nh = o.split("/")
            if (int(a), int(tb)) == (af, 0):
                n -= 1
                fp -= fp_entry(bytes.fromhex(key), int(pl), int(nh))
        out[af] = (n, fp & 0xFFFFFFFF)
    return out


def check_backup_routes(t, started, master_dump, master_start, seconds=600):
    """The backup's kernel holds the batch routes the master holds (count
    and fingerprint per family, over next hops of the same index), and
    ubackupre could apply every record it was sent. The master's own
    neighbours and addresses in 10/8, there before the installs, look like
    batch routes to the dump but are not for the backup: they are taken
    out with the master's dump before the installs."""
    if started is None:
        return
    b, r = t.b, t.re1
    now, base = batch_sums(master_dump), batch_sums(master_start)
    want = {af: (now[af][0] - base[af][0], (now[af][1] - base[af][1]) & 0xFFFFFFFF)
            for af in now}
    got, status = {}, []

    def same():
        got.update(batch_sums(kernel_dump(r)))
        return got == want
    end = time.time() + seconds
    while not same() and time.time() < end:
        time.sleep(5)
    at = len(r.text())
    r.send("status\n")
    status[:] = [wait_program(r, at, r"^ubackupre: applied \d+ failed (\d+) .*$", 60)]
    print("checkpoint: the backup holds %r; %s" % (got, status[0].group(0)))
    b.check(got == want, "the backup's routes %r, the master's %r" % (got, want))
    b.check(status[0].group(1) == "0", "the backup: %s; %r" % (status[0].group(0), re.findall(
        r"^ubackupre: cannot apply .*$", r.text()[started:], re.M)))


# ----- the external ports and their Linux guests

def reach(b, h, addr, seconds=180):
    """Until one ping of h reaches addr."""
    until(b, "%s reaching %s" % (h.name, addr), lambda: re.search(
        r"\b1 (packets )?received", h.run("ping -c 1 -W 3 %s" % addr, status=None)), seconds)


def external_ports(t, hosts):
    """The master's units on engine 1's ports, as the interface daemon
    makes them through the routing socket (uvlan: the port, its VLAN
    units, one unit's address), its TTP output towards that engine, the
    guests' VLAN subinterfaces and routes; each guest reaches the master
    and the other guest, so that every neighbour is resolved before the
    kernel's state is first compared."""
    b, r = t.b, t.re0
    relay = ENGINES[RELAY_ENGINE][0]
    b.check(kvr.sysctl(r, "net.tnp.ttp.outputaddr", relay) == relay,
            "re0: TTP output address refused")
    for p in PEERS:
        for phase in ("port", "units", "inet %d" % p["unit"]):
            at, _ = run(r, "uvlan %s %s" % (p["port"], phase))
            m = wait_program(r, at, r"^uvlan: %s %s error (-?\d+)$" % (
                phase.split()[0], re.escape(p["port"])), 120)
            b.check(m.group(1) == "0", "re0: %s" % m.group(0))
    for h, p in zip(hosts, PEERS):
        for line in p["setup"]:
            h.run(line)
    for h, p, other in zip(hosts, PEERS, reversed(PEERS)):
        reach(b, h, p["ours"])
        reach(b, h, other["addr"])


def streams_start(t, hosts):
    """The guests' streams: each sends pieces of the seeded pattern until
    /tmp/stop appears, then writes the count of pieces it sent in
    /tmp/nPORT. The console offset of the master's sink."""
    r = t.re0
    sink_at, _ = run(r, "utcp sink %d" % SINK_PORT)
    wait_program(r, sink_at, r"^utcp: sink %d ready$" % SINK_PORT, 60)
    for snd, rcv, port, seed in STREAMS:
        if rcv is not None:
            hosts[rcv].background("utcp sink %d" % port, "/tmp/sink%d" % port)
            hosts[rcv].wait_file("/tmp/sink%d" % port, "ready", 30)
    for snd, rcv, port, seed in STREAMS:
        dst = PEERS[rcv]["addr"] if rcv is not None else PEERS[snd]["ours"]
        hosts[snd].background(
            "(i=0; while [ ! -e /tmp/stop ]; do i=$((i + 1)); utcp pattern %d $((i + %d)); "
            "sleep 0.2; done; echo sent $i > /tmp/n%d) | busybox nc %s %d" % (
                PIECE, seed, port, dst, port), "/tmp/s%d" % port)
    return sink_at


def streams_end(t, hosts, sink_at, relayed):
    """The streams stopped: each arrived whole and in order (its bytes and
    CRC-32 at the receiver against the pieces the sender counted), and the
    engine carried frames from and out of both of its ports."""
    b, r = t.b, t.re0
    for h in hosts:
        h.run("touch /tmp/stop")
    for snd, rcv, port, seed in STREAMS:
        sent = re.search(r"sent (\d+)", hosts[snd].wait_file("/tmp/n%d" % port, "sent", 300))
        b.check(sent is not None, "%s's stream on port %d did not stop" % (hosts[snd].name,
                                                                          port))
        n = int(sent.group(1))
        want = crc(hosts[snd].run("(for i in $(seq %d); do utcp pattern %d $((i + %d)); done)"
                                  " | crc32" % (n, PIECE, seed), timeout=600))
        pat = r"utcp: sink %d bytes (\d+) crc ([0-9a-f]+) ms \d+ error (\d+)" % port
        if rcv is None:
            got = wait_program(r, sink_at, "^" + pat + "$", 600)
        else:
            got = re.search(pat, hosts[rcv].wait_file("/tmp/sink%d" % port, "bytes", 600))
        where = "the master" if rcv is None else hosts[rcv].name
        b.check(got is not None and int(got.group(1)) == n * PIECE and
                int(got.group(2), 16) == want and got.group(3) == "0",
                "%s's stream to %s: %r, %d bytes of crc %x sent" % (
                    hosts[snd].name, where, got and got.group(0), n * PIECE, want or 0))
        print("checkpoint: %s's stream to %s: %d bytes whole" % (hosts[snd].name, where,
                                                                 n * PIECE))
    b.check(all(relayed["in"].values()) and all(relayed["out"].values()),
            "engine %d's ports carried %r" % (RELAY_ENGINE, relayed))


# ----- the hostile sender on the third port

def counters(r):
    """The master's counters as hostile_load reads them: the IPv4, ARP,
    IPv6 and ICMPv6 sets (uifaddr's one-shot report), TCP's (utcp), and
    the input queues' drops."""
    out = {}
    kinds = ("ipstat", "arpstat", "ip6stat", "icmp6stat")
    at, _ = run(r, "uifaddr stats " + " ".join(kinds))
    for kind in kinds:
        m = wait_program(r, at, r"^uifaddr: %s all(.*)$" % kind, 60, whole=True)
        out.update({k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))})
    cmd, pattern = tcpkit.UTCP["stats"]
    at, _ = run(r, "utcp " + cmd)
    m = wait_program(r, at, pattern + "$", 60, whole=True)
    out.update({"tcps_" + k: int(v) for k, v in re.findall(r"(\w+) (\d+)", m.group(1))})
    for name, (_, node) in hostile_load.QUEUES.items():
        v = kvr.sysctl(r, node)
        if v is not None:
            out[name] = v
    return out


def hostile_ready(t, wire, link):
    """The third port made ready for the load before the kernel's state
    is first read: the ICMP rate limits out of the way, a listener on the
    load's TCP port, the sender's addresses known to the kernel. The
    load, not yet sending."""
    b, r = t.b, t.re0
    for name, value in hostile_load.LOAD_SYSCTLS.items():
        b.check(kvr.sysctl(r, name, value) == value, "re0: %s refused" % name)
    target = hostile_load.Target(r.port(THIRD_PORT).mac, **HOSTILE)
    at, _ = run(r, "utcp accept %d 1000" % target.listen)
    wait_program(r, at, r"^utcp: accept %d ready$" % target.listen, 60)
    # Every row but the spoofed senders': those are well-formed requests
    # whose 64 senders of each family the kernel rightly learns as
    # neighbours, state that would stand in the route memory counted after
    # the deletes; the rows of bad input change nothing.
    rows = [row for row in hostile_load.load_rows() if row not in hostile_load.SPOOFED]
    load = hostile_load.Load(wire, target, rate=HOSTILE_RATE, seed=HOSTILE_SEED, rows=rows,
                             link=link)
    # The IPv6 address is the port's once its DAD is done.
    until(b, "the kernel answering the sender on em3", lambda: load.introduce(), 120)
    return load


def hostile_check(t, load, before, after):
    """Every counter the rows raise rose by their count, nothing else
    moved but what the checkpoint's own traffic moves, and the rows were
    answered as they must be."""
    print(load.summary())
    faults = load.check(before, after, CHECKPOINT_BACKGROUND)
    rose = {k: after.get(k, 0) - before.get(k, 0) for k in set(after) | set(before)}
    t.b.check(not faults, "hostile load: %s\nsent %r\nanswers %r\ncounters rose %r" % (
        "\n  ".join(faults), load.sent, load.seen, {k: v for k, v in sorted(rose.items()) if v}))


# ----- the session

def kvr_on(t, r):
    b = t.b
    b.check(kvr.sysctl(r, "net.kvr.loglevel", 6) == 6, "%s: log level refused" % r.name)
    b.check(kvr.sysctl(r, "debug.enable_iri_arp", 1) == 1, "%s: internal ARP" % r.name)
    b.check(kvr.sysctl(r, "net.kvr.enable", 1) == 1, "%s: enable refused" % r.name)


def replicate_from(t, master, at):
    """The session replicated to a fresh pair on the backup, its streams
    beginning where the master stands (the backup just booted: it has no
    pair to close)."""
    b, re0, re1 = t.b, t.re0, t.re1
    until(b, "replication active",
          lambda: all(kvr.sysctl(r, "net.kvr.active") == 1 for r in (re0, re1)), 240)
    end = time.time() + 240
    while not kvr.split_and_replicate(t, master, "tcp", at, last=time.time() > end):
        kvr.ask(re1, "pairclose", r"^ukvrd: pairclose error 0$")


def switchover(t):
    """The master's QEMU killed without warning (its tap goes down in the
    namespace first, as its port would); slot 1 takes mastership, its
    transport cleans up, its daemon merges the pair, takes the service
    address over on em2 and writes on: the position it writes on from."""
    b, re0, re1 = t.b, t.re0, t.re1
    t.ns.run("ip", "link", "set", t.ns.taps[0], "down")
    re0.stop()
    b.check(kvr.sysctl(re1, "hw.re.mastership", 900) == 1, "re1: mastership not taken")
    re1.expect(r"^ukvrd: event 13 ", 60)
    m = kvr.ask(re1, "merge", r"^ukvrd: merge error (\d+) fd (-?\d+) out (\d+)$")
    b.check(m.group(1) == "0", "re1: merge refused")
    kvr.ask(re1, "port em2,0,%s/24" % SERVICE,
            r"^ukvrd: em2.0 %s/24 device 0 unit 0 family 0 address 0$" % re.escape(SERVICE))
    kvr.ask(re1, "stream on", r"^ukvrd: stream 1 at %s$" % m.group(3))
    return int(m.group(3))


def keep_replicated(t, master, since):
    """Replication falls back to unreplicated when the backup's
    acknowledgements are late past their limit (event 7 at the master):
    under the deletes' load that may happen, and the session is then
    replicated again towards a new pair before the master is lost. The
    console offset from which the next fall-back is looked for."""
    re0, re1 = t.re0, t.re1
    fell = re.search(r"^ukvrd: event 7 .*status (\d+)$", re0.text()[since:], re.M)
    if fell is None:
        return since
    print("checkpoint: replication fell back (status %s): replicated again" % fell.group(1))
    kvr.ask(re0, "stream off", r"^ukvrd: stream 0")
    at = kvr.report(re0)
    kvr.ask(re1, "pairclose", r"^ukvrd: pairclose error 0$")
    since = len(re0.text())
    replicate_from(t, master, (at["in"], at["out"]))
    kvr.ask(re0, "stream on", r"^ukvrd: stream 1 at %d$" % at["out"])
    kvr.until_report(t, re1, "data both ways after replicating again",
                     lambda r: r["in"] > at["in"] + 10000 and r["snoop"] > at["out"] + 30000)
    return since


def test_checkpoint(m):
    n4, n6 = counts()
    t0 = time.time()
    with netbench.Bench(m, bound=1500) as b:
        t = kvr.Topology.__new__(kvr.Topology)
        t.b = b
        t.re0, t.re1 = boot(b, 0), boot(b, 1)
        re0, re1 = t.re0, t.re1
        wires = [b.wire("fpa"), b.wire("fpb")]
        b.segment("int0", [re0.port(0), re1.port(0)] + wires)
        hosts = [b.linux(p["name"], programs=[UTCP_C], kmods=["8021q"]) for p in PEERS]
        port_wires = [b.wire("ge%d" % i) for i in range(len(PEERS))]
        for h, w in zip(hosts, port_wires):
            b.link(h.port(0), w)
        sender = b.wire("bad")
        sender_link = b.link(re0.port(THIRD_PORT), sender)
        b.segment("int1", [re0.port(1), re1.port(1)])
        t.ns = b.namespace("peer")
        b.link(re0.port(2), t.ns)
        b.link(re1.port(2), t.ns)
        t.peer = None
        kvr.Topology.start(t)     # the bridge, the capture, the ready lines, logging
        engines = []
        ended = False
        try:
            for r in (re0, re1):
                b.check(kvr.sysctl(r, "net.kvr.enable", 1) == 1, "%s: enable" % r.name)
            b.check(kvr.sysctl(re0, "hw.re.mastership", 900) == 1, "re0: mastership")
            until(b, "re0 announcing the server address",
                  lambda: re.search(r"^setting server address to 1$", re0.text(), re.M), 60)
            engines = [FwdEngine(b, 0, wires[0]),
                       FwdEngine(b, 1, wires[1], lossy=LOSSY,
                                 ports={p["port"]: w for p, w in zip(PEERS, port_wires)})]
            for e in engines:
                e.connect(re0.port(0).mac, tnp_of(0))
            until(b, "replication active",
                  lambda: all(kvr.sysctl(r, "net.kvr.active") == 1 for r in (re0, re1)), 120)
            master = kvr.register(t)
            kvr.replicate(t, master)
            kvr.ask(re0, "stream on", r"^ukvrd: stream 1 at 0$")
            kvr.until_report(t, re1, "data both ways",
                             lambda r: r["in"] > 10000 and r["snoop"] > 30000)
            backup = start_backup_programs(t, re1)
            external_ports(t, hosts)
            load = hostile_ready(t, sender, sender_link)
            # Class of service on the first guest's unit, as the CoS daemon
            # configures it: the engines must hold it through the faults.
            where = cos_unit(kernel_dump(re0))
            b.check(where is not None, "re0: no unit %s.%d" % (PEERS[0]["port"], PEERS[0]["unit"]))
            configured = kernel_cos(re0, where, configure=True)
            b.check(len(configured["tables"]) == 4 and len(configured["bindings"]) == 3,
                    "re0: the class of service configured: %r" % configured)
            start_dump = kernel_dump(re0, cos_at=where)
            engines_equal(b, engines, start_dump, "before the installs")
            v = engines[0].view()
            print("checkpoint: the engines hold %d devices, %d units, %d next hops, routes %r; "
                  "the kernel has %d devices, %d units, %d next hops" % (
                      len(v["devices"]), len(v["units"]), len(v["nexthops"]), v["sums"],
                      len(start_dump["devices"]), len(start_dump["units"]),
                      len(start_dump["nexthops"])))
            mem0 = memory(re0)
            print("checkpoint: set up in %.0fs" % (time.time() - t0))

            # The installs, and the faults during them.
            sink_at = streams_start(t, hosts)
            at, _ = run(re0, "upferoutes batch listen %d %d" % (n4, n6))
            wait_program(re0, at, r"^upferoutes: listen ready$", 60)
            listen_at = at
            before = counters(re0)
            load.start()
            t1 = time.time()
            add_at, _ = run(re0, "upferoutes batch add %d %d" % (n4, n6))
            # The backup reset from its debugger as the installs begin.
            boots = re1.text().count("ukvrd: ready")
            re1.send("\r~\x02", delay=0.05)
            re1.expect(r"^db>", 60)
            re1.send("reset\r", delay=0.05)
            until(b, "engine 0 holding a third of the routes",
                  lambda: engines[0].held()[0] >= (n4 + n6) // 3, 600)
            engines[0].drop()
            until(b, "the kernel seeing engine 0 go",
                  lambda: re.search(r"pfe_listener_disconnect: conn dropped: .*tnpaddr=0x%x,"
                                    % ENGINES[0][0], re0.text()), 180)
            # (Its resync shares the master with the backup's and the load.)
            engines[0].connect(re0.port(0).mac, tnp_of(0), 600)
            until(b, "the backup booting again",
                  lambda: re1.text().count("ukvrd: ready") > boots, 300)
            re1.pos = len(re1.text())
            kvr_on(t, re1)
            backup = start_backup_programs(t, re1)
            add = wait_program(re0, add_at, r"^upferoutes: batch add .*$", 1200)
            print("checkpoint: %s (%.0fs)" % (add.group(0), time.time() - t1))
            b.check(re.search(r"v4 %d errors 0 first 0 v6 %d errors 0 " % (n4, n6),
                              add.group(0)), "the installs: %s" % add.group(0))
            load.stop()
            hostile_check(t, load, before, counters(re0))
            streams_end(t, hosts, sink_at, engines[RELAY_ENGINE].relayed)
            # The session, replicated again to the backup that booted anew.
            kvr.ask(re0, "stream off", r"^ukvrd: stream 0")
            now = kvr.report(re0)
            b.check(now["bad"] == 0, "the master read a broken stream: %r" % now)
            replicated_at = len(re0.text())
            replicate_from(t, master, (now["in"], now["out"]))
            kvr.ask(re0, "stream on", r"^ukvrd: stream 1 at %d$" % now["out"])

            # Checks: the engines, the ifstate reader, the backup.
            dump = kernel_dump(re0, cos_at=where)
            b.check(dump["cos"] == configured, "re0: the class of service after the installs: "
                    "%r" % dump["cos"])
            want = {(AF_V4, 0): n4, (AF_V6, 0): n6}
            for k, n in want.items():
                got = dump["sums"].get(k, (0, 0))[0] - start_dump["sums"].get(k, (0, 0))[0]
                b.check(got == n, "the kernel carries %d routes of %r for the engines, "
                        "%d written" % (got, k, n))
            engines_equal(b, engines, dump, "after the installs", 600)
            heard = wait_program(re0, listen_at, r"^upferoutes: listen adds .*$", 600)
            b.check(heard.group(0) == "upferoutes: listen adds v4 %d v6 %d order 0 doubled 0"
                    % (n4, n6), "the ifstate reader: %s" % heard.group(0))
            check_backup_routes(t, backup, dump, start_dump)
            kvr.until_report(t, re1, "the session on the backup after its boot",
                             lambda r: r["in"] > now["in"] + 10000 and
                             r["snoop"] > now["out"] + 30000)

            # The routes deleted: the engines, the reader, the memory. Engine
            # 0 takes nothing while the deleted records pile up for it, until
            # the master resets its session; awake again it opens a new one,
            # which must be resynchronised as any other.
            deaf_at = len(re0.text())
            engines[0].deaf = True
            del_at, _ = run(re0, "upferoutes batch del %d %d" % (n4, n6))
            dropped = "pfe_listener_disconnect: conn dropped: .*tnpaddr=0x%x," % ENGINES[0][0]
            until(b, "the master resetting the session of deaf engine 0",
                  lambda: re.search(dropped, re0.text()[deaf_at:]), 600)
            why = re.search(r"^.*(takes no data|conn dropped).*$", re0.text()[deaf_at:], re.M)
            print("checkpoint: deaf engine 0: %s" % why.group(0).strip())
            # (The master's reset came while it did not read: it is lost.)
            engines[0].drop()
            engines[0].deaf = False
            engines[0].connect(re0.port(0).mac, tnp_of(0), 600)
            gone = wait_program(re0, del_at, r"^upferoutes: batch del .*$", 1200)
            b.check(re.search(r"v4 %d errors 0 first 0 v6 %d errors 0 " % (n4, n6),
                              gone.group(0)), "the deletes: %s" % gone.group(0))
            heard = wait_program(re0, listen_at, r"^upferoutes: listen deletes .*$", 600)
            b.check(heard.group(0) == "upferoutes: listen deletes v4 %d v6 %d order 0 "
                    "doubled 0" % (n4, n6), "the ifstate reader: %s" % heard.group(0))
            end_dump = kernel_dump(re0, cos_at=where)
            b.check((end_dump["sums"], end_dump["others"]) ==
                    (start_dump["sums"], start_dump["others"]),
                    "the kernel's routes after the deletes: %r, before the installs %r" %
                    (end_dump, start_dump))
            engines_equal(b, engines, end_dump, "after the deletes", 600)
            check_backup_routes(t, backup, end_dump, start_dump)
            moved = []

            def settled():
                moved[:] = memory_grown(mem0, memory(re0), len(engines))
                return not moved
            end = time.time() + 120
            while not settled() and time.time() < end:
                time.sleep(5)
            b.check(not moved, "memory not returned after the deletes: %r" % moved)

            # The master lost without warning: slot 1 takes over.
            keep_replicated(t, master, replicated_at)
            out = switchover(t)
            for e in engines:
                e.drop()
                e.connect(re1.port(0).mac, tnp_of(1), 240)
            engines_equal(b, engines, kernel_dump(re1, cos_at=where), "after the switchover")
            kvr.until_report(t, re1, "the session going on through the new master",
                             lambda r: r["out"] > out + 100000, 240)
            res, fin = kvr.finish(t, re1)
            ended = True
        finally:
            for e in engines:
                e.stop()
            if getattr(t, "tcpdump", None) is not None:
                t.close(ended)
        for e in engines:
            e.check()
        b.check(not res["reset"] and res["error"] is None and res["eof"] and res["bad"] == -1,
                "the peer's end of the session: %r" % res)
        b.check(fin["bad"] == 0 and fin["in"] == res["sent"] and res["read"] == fin["out"],
                "the session's ends disagree: %r against the peer's %r" % (fin, res))
        for r in (re0, re1):
            b.check("panic" not in r.text(), "%s: panic" % r.name)
        print("checkpoint: %d/%d routes, %.0fs in all; engine 1's relay %r; new sessions "
              "after a reset by the master: %r" % (n4, n6, time.time() - t0,
                                                   engines[1].link.counts,
                                                   [e.rejoins for e in engines]))
    kvr.check_capture(b, t.dump, fin["out"], res["sent"])


if __name__ == "__main__":
    main([test_checkpoint])
