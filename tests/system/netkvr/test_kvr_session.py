#!/usr/bin/env python3
"""A live TCP session survives a switchover between two of our kernels,
the routing engines of slots 0 and 1 of one chassis.

Both engines run ukvrd, the replicating daemon. Their em0 ports share the
internal segment (10.0.0.4 and 10.0.0.5 in route table 1, as in
test_kvr_two_engines); their em1 ports are tap devices bridged inside a
namespace of the bench, where the host's own TCP (kvr_peer.py) is the
outside peer at 192.168.50.100. Slot 0 is master and owns the session's
address 192.168.50.1; the test stands in for the chassis daemons.

Slot 0's daemon connects to the peer, registers the socket and
replicates it towards the pair that slot 1's daemon split for it. The
peer and the daemon stream 32-bit counters both ways; the backup's
daemon reads both directions from its snoop pair and checks them. Then
mastership moves: slot 0 leaves the peer's segment and gives mastership
up (in the second case its QEMU is killed instead), slot 1 takes it, its
daemon merges the pair, takes the address over and writes on where the
old master's replicated stream stopped. At the end the peer has read one
unbroken counter stream from the two engines, slot 1's daemon one
unbroken stream from the peer since its first byte, and tshark, reading
the peer's bridge, finds no reset and reassembles both directions into
exactly those streams.

The other cases: replication ended by either side and started again, a
UDP session and half duplex, and the faults (a cut internal link, the
backup in its debugger, a relay that drops, duplicates and holds back
the engines' segments by seeded tables)."""
import json
import os
import re
import subprocess
import sys
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import tcprelay  # noqa: E402

INTERNAL = ("10.0.0.4", "10.0.0.5")
SERVICE = "192.168.50.1"
PEER = "192.168.50.100"
PEER_PORT = 7000
PEER_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "kvr_peer.py")


def boot(b, slot):
    ports = ["em0,0,%s/24,1" % INTERNAL[slot]]
    if slot == 0:
        ports.append("em1,0,%s/24" % SERVICE)
    append = " ".join("ukvrd.%d=%s" % (i, p) for i, p in enumerate(ports))
    append += " debug.re_slotid=%d" % slot
    return b.ours("re%d" % slot, program="ukvrd", ports=2, append=append,
                  ready=r"^ukvrd: ready %d$" % len(ports), bound=b.bound)


def ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern, timeout)


def sysctl(r, name, value=None):
    m = ask(r, "sysctl %s%s" % (name, "" if value is None else " %d" % value),
            r"^ukvrd: (sysctl %s (-?\d+)|refused [^\r\n]*)\r?$" % re.escape(name))
    return int(m.group(2)) if m.group(2) is not None else None


def until(b, what, cond, seconds):
    end = time.time() + seconds
    while time.time() < end:
        got = cond()
        if got:
            return got
        time.sleep(1)
    b.fail("%s did not happen within %ds" % (what, seconds))


def report(r):
    m = ask(r, "report", r"^ukvrd: report out (\d+) in (\d+) snoop (\d+) bad (\d+) eof (\d+)$")
    return dict(zip(("out", "in", "snoop", "bad", "eof"), map(int, m.groups())))


class Topology:
    """The two engines, the internal link (a segment of the bench that can
    be cut, or with relay the two Wires of a lossy relay of
    tcprelay.py) and the peer's namespace."""

    def __init__(self, b, relay=False):
        self.b = b
        self.re0, self.re1 = boot(b, 0), boot(b, 1)
        if relay:
            self.wires = (b.wire("ra"), b.wire("rz"))
            b.link(self.re0.port(0), self.wires[0])
            b.link(self.re1.port(0), self.wires[1])
        else:
            self.internal = b.segment("int", [self.re0.port(0), self.re1.port(0)])
        self.ns = b.namespace("peer")
        b.link(self.re0.port(1), self.ns)
        b.link(self.re1.port(1), self.ns)
        self.peer = None

    def start(self):
        b, ns = self.b, self.ns
        b.start()
        ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
        ns.run("ip", "link", "set", "lo", "up")
        ns.run("ip", "link", "add", "br0", "type", "bridge")
        for tap in ns.taps:
            ns.run("ip", "link", "set", tap, "master", "br0")
            ns.run("ip", "link", "set", tap, "up")
        ns.run("ip", "link", "set", "br0", "up")
        ns.run("ip", "addr", "add", PEER + "/24", "dev", "br0")
        self.dump = os.path.join(b.dir, "peer.pcap")
        self.tcpdump = subprocess.Popen(ns.command("dumpcap", "-q", "-i", "br0", "-w", self.dump,
                                                   "-f", "tcp port %d" % PEER_PORT),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        b.ready(300)
        for r in (self.re0, self.re1):
            b.check(sysctl(r, "net.kvr.loglevel", 6) == 6, "%s: log level refused" % r.name)
            b.check(sysctl(r, "debug.enable_iri_arp", 1) == 1, "%s: internal ARP" % r.name)

    def peer_start(self, proto="tcp", port=PEER_PORT):
        self.peer_out = open(os.path.join(self.b.dir, "peer-%s.out" % proto), "w")
        self.peer_err = open(os.path.join(self.b.dir, "peer-%s.err" % proto), "w")
        self.stop = os.path.join(self.b.dir, "peer-%s-stop" % proto)
        self.peer = subprocess.Popen(self.ns.command(sys.executable, PEER_PY, proto, PEER,
                                                     str(port), self.stop),
                                     stdout=self.peer_out, stderr=self.peer_err)
        until(self.b, "the peer's listener",
              lambda: "listening" in open(self.peer_err.name).read(), 30)

    def peer_result(self, seconds=120):
        try:
            self.peer.wait(seconds)
        except subprocess.TimeoutExpired:
            self.peer.kill()
            self.b.fail("the peer did not end: %s" % open(self.peer_err.name).read())
        out = open(self.peer_out.name).read().strip()
        return json.loads(out.splitlines()[-1]) if out else None

    def capture_closed(self):
        """Whether the capture holds both ends' FINs yet."""
        fins = frames.decode(self.dump, ["ip.src"], "tcp.port == %d && tcp.flags.fin == 1"
                             % PEER_PORT)
        return {SERVICE, PEER} <= {row[0] for row in fins}

    def close(self, ended=False):
        if self.peer and self.peer.poll() is None:
            self.peer.kill()
            self.peer.wait()
        # The capture reads the bridge a little behind: once the session
        # ended, its last frames are awaited before it stops.
        end = time.time() + 30
        while ended and time.time() < end and not self.capture_closed():
            time.sleep(1)
        self.tcpdump.terminate()
        self.tcpdump.wait()


def replication_on(t):
    """Slot 0 master, replication on at both engines."""
    b, re0, re1 = t.b, t.re0, t.re1
    b.check(sysctl(re0, "hw.re.mastership", 900) == 1, "re0: mastership not taken")
    for r in (re0, re1):
        b.check(sysctl(r, "net.kvr.enable", 1) == 1, "%s: enable refused" % r.name)
    until(b, "replication active",
          lambda: all(sysctl(r, "net.kvr.active") == 1 for r in (re0, re1)), 120)


def register(t, kind="tcp", port=PEER_PORT):
    """The session opened by slot 0's daemon and registered: its handle."""
    t.peer_start(kind, port)
    ask(t.re0, "%s %s %d" % ("connect" if kind == "tcp" else "udp", PEER, port),
        r"^ukvrd: (connect|udp) error 0$")
    m = ask(t.re0, "register", r"^ukvrd: register error (\d+) handle (0x[0-9a-f]+)$")
    t.b.check(m.group(1) == "0", "register refused")
    return m.group(2)


def replicate(t, master, kind="tcp", at=None, seconds=180):
    """Slot 1's daemon splits a pair for the master's handle (its streams
    beginning at the session's positions at), slot 0's replicates towards
    it, and both engines report the socket initialised. A handshake that
    times out (after a fault the internal link's TCP may still be backing
    off its retransmissions) closes the pair and starts again, for up to
    seconds."""
    end = time.time() + seconds
    while not split_and_replicate(t, master, kind, at, last=time.time() > end):
        ask(t.re1, "pairclose", r"^ukvrd: pairclose error 0$")


def split_and_replicate(t, master, kind, at, last):
    b, re0, re1 = t.b, t.re0, t.re1
    where = "" if at is None else " %d %d" % at
    # A command typed while the machine is busy can lose a character on
    # the console: each answer repeats the handle as read, and a garbled
    # one (refused, nothing made) is typed again.
    for _ in range(3):
        m = ask(re1, "split %s %s%s" % (master, kind, where),
                r"^ukvrd: split error (\d+) handle (0x[0-9a-f]{16}) rfd -?\d+ sfd -?\d+ "
                r"master (0x[0-9a-f]{16})$")
        if m.group(3) == master:
            break
    b.check(m.group(1) == "0" and m.group(3) == master, "split refused: %s" % m.group(0))
    backup = m.group(2)
    for _ in range(3):
        m = ask(re0, "replicate %s" % backup,
                r"^ukvrd: replicate (0x[0-9a-f]{16}) error (\d+)$")
        if m.group(1) == backup:
            break
    b.check(m.group(1) == backup and m.group(2) == "0", "replicate refused: %s" % m.group(0))
    # Initialised (6), or given up (7) when the handshake timed out.
    if re0.expect(r"^ukvrd: event (6|7) ", 60).group(1) == "7":
        b.check(not last, "re0: the replication handshake timed out every time")
        return False
    re1.expect(r"^ukvrd: event 9 ", 60)
    return True


def replicate_session(t):
    replication_on(t)
    replicate(t, register(t))


def switchover(t, kill):
    """Slot 0 leaves the peer's segment (its tap goes down in the
    namespace) and gives mastership up, or its QEMU is killed; slot 1
    takes mastership, its transport cleans up, its daemon merges the pair,
    takes the address over and writes on."""
    b, re0, re1 = t.b, t.re0, t.re1
    t.ns.run("ip", "link", "set", t.ns.taps[0], "down")
    if kill:
        re0.stop()
    else:
        b.check(sysctl(re0, "hw.re.mastership", 0) == 0, "re0: mastership not given up")
        re0.expect(r"^ukvrd: event 7 .* status 38$", 60)
    b.check(sysctl(re1, "hw.re.mastership", 900) == 1, "re1: mastership not taken")
    re1.expect(r"^ukvrd: event 13 ", 60)
    m = ask(re1, "merge", r"^ukvrd: merge error (\d+) fd (-?\d+) out (\d+)$")
    b.check(m.group(1) == "0", "re1: merge refused")
    ask(re1, "port em1,0,%s/24" % SERVICE,
        r"^ukvrd: em1.0 %s/24 device 0 unit 0 family 0 address 0$" % re.escape(SERVICE))
    ask(re1, "stream on", r"^ukvrd: stream 1 at %s$" % m.group(3))
    return int(m.group(3))


def finish(t, engine):
    """The peer stops sending and reads to the end; the engine writes what
    it has, half-closes and reads the peer's stream to its end."""
    open(t.stop, "w").close()
    time.sleep(2)
    ask(engine, "finish", r"^ukvrd: finishing at \d+$")
    engine.expect(r"^ukvrd: finished out \d+$", 120)
    res = t.peer_result(180)
    t.b.check(res is not None, "the peer printed no result: %s" % open(t.peer_err.name).read())
    engine.expect(r"^ukvrd: in eof at \d+$", 120)
    return res, report(engine)


def stream_bytes(pos, n):
    first = pos // 4
    words = b"".join((w & 0xffffffff).to_bytes(4, "big") for w in range(first, first + n // 4 + 2))
    return words[pos - first * 4:pos - first * 4 + n]


def check_capture(b, pcap, out, read):
    """tshark's reassembly of the session at the peer: both directions are
    the counter stream from 0, as long as each side says it sent, and no
    segment of the session reset it."""
    resets = frames.decode(pcap, ["ip.src", "tcp.seq"], "tcp.port == %d && tcp.flags.reset == 1"
                           % PEER_PORT)
    b.check(not resets, "resets on the peer's segment: %r" % resets[:5])
    r = subprocess.run(["tshark", "-n", "-r", pcap, "-q", "-z", "follow,tcp,raw,0"],
                       capture_output=True, text=True, timeout=600)
    nodes = re.findall(r"^Node (\d): ([\d.]+):(\d+)$", r.stdout, re.M)
    b.check(len(nodes) == 2, "tshark followed no session: %s" % r.stdout[:400])
    streams = {0: bytearray(), 1: bytearray()}
    for line in r.stdout.splitlines():
        if not line or line.startswith(("=", "Follow", "Filter", "Node")):
            continue
        side = 1 if line.startswith("\t") else 0
        streams[side] += bytes.fromhex(line.strip())
    by_addr = {nodes[i][1]: bytes(streams[i]) for i in (0, 1)}
    ours, peers = by_addr.get(SERVICE, b""), by_addr.get(PEER, b"")
    b.check(len(ours) == out and ours == stream_bytes(0, out),
            "tshark's stream from the engines: %d bytes, %d expected, first difference at %s"
            % (len(ours), out, first_difference(ours, stream_bytes(0, out))))
    b.check(len(peers) == read and peers == stream_bytes(0, read),
            "tshark's stream from the peer: %d bytes, %d expected" % (len(peers), read))


def first_difference(a, b_):
    for i, (x, y) in enumerate(zip(a, b_)):
        if x != y:
            return i
    return min(len(a), len(b_))


def run_switchover(m, kill):
    with netbench.Bench(m, bound=900) as b:
        t = Topology(b)
        t.start()
        ended = False
        try:
            replicate_session(t)
            ask(t.re0, "stream on", r"^ukvrd: stream 1 at 0$")
            # Both directions reach the backup's snoop pair.
            seen = until(b, "data both ways on the backup",
                         lambda: (lambda r: r if r["in"] > 30000 and r["snoop"] > 100000
                                  else None)(report(t.re1)), 180)
            b.check(seen["bad"] == 0, "the backup read a broken stream: %r" % seen)
            at = switchover(t, kill)
            # The session goes on through the new master both ways.
            until(b, "the session going on after the switchover",
                  lambda: (lambda r: r if r["out"] > at + 100000 and r["in"] > seen["in"] + 30000
                           else None)(report(t.re1)), 240)
            res, end = finish(t, t.re1)
            ended = True
        finally:
            t.close(ended)
        b.check(not res["reset"] and res["error"] is None and res["eof"],
                "the peer's end of the session: %r" % res)
        b.check(res["bad"] == -1, "the peer read a broken stream: %r" % res)
        b.check(end["bad"] == 0 and end["in"] == res["sent"],
                "the new master's end of the session: %r, the peer sent %d" % (end, res["sent"]))
        b.check(res["read"] == end["out"],
                "the peer read %d bytes, the engines wrote %d" % (res["read"], end["out"]))
        for r in (t.re0, t.re1):
            b.check("panic" not in r.text(), "%s: panic" % r.name)
    check_capture(b, t.dump, end["out"], res["sent"])


def test_session_survives_switchover(m):
    run_switchover(m, kill=False)


def test_session_survives_the_masters_loss(m):
    run_switchover(m, kill=True)


def until_report(t, r, what, cond, seconds=180):
    got = until(t.b, what, lambda: (lambda x: x if cond(x) else None)(report(r)), seconds)
    t.b.check(got["bad"] == 0, "%s: %s read a broken stream: %r" % (what, r.name, got))
    return got


def test_replication_ends_from_either_side_and_starts_again(m):
    """A replicated TCP session unreplicated by the master, replicated
    again towards a new pair that reads on from the session's positions,
    then unreplicated by the backup closing its pair: each time the other
    engine hears of it, and the session streams on unbroken to its end.
    Half duplex is refused for the TCP socket. Then a connected UDP socket
    is registered and replicated: the backup reads the peer's datagrams
    from the twin and the master's from the send snoop socket, each in
    order; marked half duplex, the master's datagrams leave past
    replication while the peer's still reach the twin, until the master
    unreplicates it."""
    with netbench.Bench(m, bound=900) as b:
        t = Topology(b)
        t.start()
        re0, re1 = t.re0, t.re1
        try:
            replication_on(t)
            master = register(t)
            replicate(t, master)
            ask(re0, "stream on", r"^ukvrd: stream 1 at 0$")
            until_report(t, re1, "data both ways", lambda r: r["in"] > 10000 and r["snoop"] > 30000)
            ask(re0, "halfduplex", r"^ukvrd: halfduplex error 22$")

            # The master ends replication; the backup's pair hears of it.
            # (The routing socket keeps a process's own events from it: the
            # master's daemon hears of its unreplication only by the answer.)
            ask(re0, "unreplicate", r"^ukvrd: unreplicate error 0$")
            re1.expect(r"^ukvrd: event 11 ", 60)

            # Replicated again: the new pair reads on from where the master
            # stands (its unread bytes and unsent records go with the
            # handshake).
            ask(re0, "stream off", r"^ukvrd: stream 0")
            at = report(re0)
            ask(re1, "pairclose", r"^ukvrd: pairclose error 0$")
            replicate(t, master, at=(at["in"], at["out"]))
            ask(re0, "stream on", r"^ukvrd: stream 1 at %d$" % at["out"])
            until_report(t, re1, "data both ways after replicating again",
                         lambda r: r["in"] > at["in"] + 10000 and r["snoop"] > at["out"] + 30000)

            # The backup ends it by closing its pair; the master hears of it.
            ask(re1, "pairclose", r"^ukvrd: pairclose error 0$")
            re0.expect(r"^ukvrd: event 7 ", 60)
            until_report(t, re0, "the session going on unreplicated",
                         lambda r: r["in"] > at["in"] + 20000)
            res, end = finish(t, re0)
            ask(re0, "close", r"^ukvrd: close error 0$")

            # A datagram socket: the backup reads both directions; marked
            # half duplex, the master's datagrams go out past replication
            # (the send snoop socket gets no more) while the peer's still
            # reach the twin.
            master = register(t, "udp", PEER_PORT + 1)
            replicate(t, master, "udp")
            ask(re0, "stream on", r"^ukvrd: stream 1 at 0$")
            udp = until_report(t, re1, "datagrams both ways",
                               lambda r: r["in"] >= 800 and r["snoop"] >= 800)
            # Switched while no datagram waits for the backup: one sent
            # past replication would overtake those held.
            ask(re0, "stream off", r"^ukvrd: stream 0")
            sent = report(re0)["out"]
            until_report(t, re1, "the held datagrams reaching the backup",
                         lambda r: r["snoop"] >= sent)
            ask(re0, "halfduplex", r"^ukvrd: halfduplex error 0$")
            ask(re0, "stream on", r"^ukvrd: stream 1 at %d$" % sent)
            half = report(re1)
            until_report(t, re1, "the peer's datagrams after half duplex",
                         lambda r: r["in"] >= half["in"] + 800)
            later = report(re1)
            b.check(later["snoop"] <= half["snoop"] + 8,
                    "the master's datagrams still replicated when half duplex: %r then %r"
                    % (half, later))
            ask(re0, "unreplicate", r"^ukvrd: unreplicate error 0$")
            re1.expect(r"^ukvrd: event 11 ", 60)
            ask(re0, "stream off", r"^ukvrd: stream 0")
            open(t.stop, "w").close()
            dgrams = t.peer_result(60)
        finally:
            t.close()
        b.check(not res["reset"] and res["error"] is None and res["eof"] and res["bad"] == -1,
                "the peer's end of the TCP session: %r" % res)
        b.check(end["bad"] == 0 and end["in"] == res["sent"] and res["read"] == end["out"],
                "the TCP session's ends disagree: %r against the peer's %r" % (end, res))
        b.check(dgrams["bad"] == -1 and dgrams["read"] >= udp["snoop"],
                "the peer's datagrams: %r, the backup saw %r" % (dgrams, udp))
        for r in (re0, re1):
            b.check("panic" not in r.text(), "%s: panic" % r.name)


def replicate_again(t, master):
    """Once replication is active again at both engines, the session
    (paused for the moment) replicated towards a new pair that reads on
    from where the master stands; the backup then reads both directions."""
    b, re0, re1 = t.b, t.re0, t.re1
    until(b, "replication active again",
          lambda: all(sysctl(r, "net.kvr.active") == 1 for r in (re0, re1)), 180)
    ask(re0, "stream off", r"^ukvrd: stream 0")
    at = report(re0)
    ask(re1, "pairclose", r"^ukvrd: pairclose error 0$")
    replicate(t, master, at=(at["in"], at["out"]))
    ask(re0, "stream on", r"^ukvrd: stream 1 at %d$" % at["out"])
    until_report(t, re1, "data both ways after replicating again",
                 lambda r: r["in"] > at["in"] + 10000 and r["snoop"] > at["out"] + 30000)


def end_at_once(t, engine):
    """The peer stops sending; once the engine has read all of it, the
    engine writes one last piece of the stream and closes the session at
    once, with that piece (and whatever replication still holds) not yet
    acknowledged by the backup. The peer reads to the end."""
    open(t.stop, "w").close()
    time.sleep(2)
    last = [report(engine)]

    def settled():
        time.sleep(2)
        now = report(engine)
        done = now["in"] == last[0]["in"]
        last[0] = now
        return done
    until(t.b, "the engine reading all the peer sent", settled, 120)
    m = ask(engine, "end", r"^ukvrd: end out (\d+) close error (\d+)$")
    t.b.check(m.group(2) == "0", "%s: close refused: %s" % (engine.name, m.group(0)))
    res = t.peer_result(180)
    t.b.check(res is not None, "the peer printed no result: %s" % open(t.peer_err.name).read())
    return res, dict(last[0], out=int(m.group(1)))


def check_session_end(b, t, res, end):
    b.check(not res["reset"] and res["error"] is None and res["eof"] and res["bad"] == -1,
            "the peer's end of the session: %r" % res)
    b.check(end["bad"] == 0 and end["in"] == res["sent"] and res["read"] == end["out"],
            "the session's ends disagree: %r against the peer's %r" % (end, res))
    for r in (t.re0, t.re1):
        b.check("panic" not in r.text(), "%s: panic" % r.name)


def test_faults_end_replication_and_it_starts_again(m):
    """Mid-replication the internal link is cut (the bench's segment drops
    every frame, as a pulled cable would), and later the backup enters
    its debugger: each time the master's socket falls back to
    unreplicated within the acknowledgement limits, its stream goes on
    unbroken, and once the fault is gone replication comes back and the
    session is replicated again. At the end the master's daemon writes and
    closes the replicated session at once: the peer still reads every
    byte."""
    with netbench.Bench(m, bound=900) as b:
        t = Topology(b)
        t.start()
        re0, re1 = t.re0, t.re1
        try:
            replication_on(t)
            master = register(t)
            replicate(t, master)
            ask(re0, "stream on", r"^ukvrd: stream 1 at 0$")
            until_report(t, re1, "data both ways", lambda r: r["in"] > 10000 and r["snoop"] > 30000)

            t.internal.cut()
            re0.expect(r"^ukvrd: event 7 ", 60)
            before = report(re0)
            until_report(t, re0, "the session going on while the link is cut",
                         lambda r: r["in"] > before["in"] + 10000 and
                         r["out"] > before["out"] + 30000)
            t.internal.join()
            replicate_again(t, master)

            re1.send("\r~\x02", delay=0.05)
            re1.expect(r"^db>", 60)
            re0.expect(r"^ukvrd: event 7 ", 60)
            before = report(re0)
            until_report(t, re0, "the session going on while the backup is stopped",
                         lambda r: r["in"] > before["in"] + 10000)
            re1.send("c\r", delay=0.05)
            replicate_again(t, master)
            # Replicated to its end: closed right after a write, the
            # session still carries every byte to the peer.
            res, end = end_at_once(t, re0)
        finally:
            t.close()
        check_session_end(b, t, res, end)


def test_a_lossy_internal_link_keeps_the_session_whole(m):
    """The two engines joined through a relay that drops, duplicates and
    holds back their segments by seeded tables (two patterns in turn, the
    second harsher): the transport's TCP recovers, and whether the session
    stays replicated or falls back, its stream is unbroken at both ends and
    the backup never reads a broken one."""
    with netbench.Bench(m, bound=900) as b:
        t = Topology(b, relay=True)
        t.start()
        re0, re1 = t.re0, t.re1
        patterns = [(7, dict(drop=0.03, dup=0.02, hold=0.03)),
                    (11, dict(drop=0.10, dup=0.05, hold=0.10))]
        try:
            relay = tcprelay.Relay(t.wires[0], t.wires[1], seed=patterns[0][0])
            relay.tables = {"a>z": tcprelay.table(7, **patterns[0][1]),
                            "z>a": tcprelay.table(8, **patterns[0][1])}
            with relay:
                replication_on(t)
                master = register(t)
                replicate(t, master)
                ask(re0, "stream on", r"^ukvrd: stream 1 at 0$")
                until_report(t, re1, "data both ways",
                             lambda r: r["in"] > 10000 and r["snoop"] > 30000)
                # The first pattern stays until it has dropped segments both
                # ways: its first drop from slot 0 to slot 1 is the 78th data
                # segment, and a session that gets going quickly can have
                # the backup read that much in fewer.
                until(b, "the first pattern dropping both ways",
                      lambda: all(relay.done[w]["drop"] > 0 for w in relay.done), 300)
            seen = relay.done
            relay = tcprelay.Relay(t.wires[0], t.wires[1], seed=patterns[1][0])
            relay.tables = {"a>z": tcprelay.table(11, **patterns[1][1]),
                            "z>a": tcprelay.table(12, **patterns[1][1])}
            with relay:
                before = report(re0)
                until_report(t, re0, "the session under the harsher pattern",
                             lambda r: r["out"] > before["out"] + 150000)
                until_report(t, re1, "the backup's reads", lambda r: True)
                res, end = finish(t, re0)
        finally:
            t.close()
        b.check(all(seen[w]["drop"] > 0 for w in seen) and
                all(relay.done[w]["drop"] > 0 for w in relay.done),
                "the relay dropped nothing: %r %r" % (seen, relay.done))
        check_session_end(b, t, res, end)


if __name__ == "__main__":
    main([test_session_survives_switchover, test_session_survives_the_masters_loss,
          test_replication_ends_from_either_side_and_starts_again,
          test_faults_end_replication_and_it_starts_again,
          test_a_lossy_internal_link_keeps_the_session_whole])
