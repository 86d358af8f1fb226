#!/usr/bin/env python3
"""The full replay of the kernel's routes to a test PIC over TCP against
the same replay to a test engine over RDP, in one run.

Both sides: the same program (upferoutes) adds --routes IPv4 host routes
of 10/8 through the routing socket (12,500), changes a third and deletes
a fifth, so that 10^4 routes are kept;
then a peer that was not handed them connects, identifies itself asking
for every ifstate type of every slot and the route messages (IPC type 9,
every subtype) and asks for its resynchronisation. The figure is the time
from that request to the last unit it was handed, by the host's monotonic
clock for both, the end being --quiet seconds without a unit; each peer
counts what it was handed (units, messages, prefix adds, the routes it
ends holding) and the ratio PIC / engine is printed. Each peer must end
holding the kernel's routes of 10/8 (count and fingerprint as the
self-test prints them), none of its messages faulty.

- PIC: uifaddr, as process 1, puts em0 in route table 1 (10.10.0.1/24)
  and runs the program; the test PIC (bench/pfe/pic_replay_peer.py) is
  the host's TCP in a network namespace at 10.10.0.2, a card of type 11.
- Engine: the "pfe,pferoutes" self-tests (em0 with the TNP family); two
  test engines of tests/system/lib/pfe_engine.py connect to RDP port 1020 and
  take the routes as the program adds them; then engine 1 leaves and
  comes back, and its replay is the figure.

Two boots, one after the other: a self-test boot has no process 1 to set
up table 1's address, and a card's TCP needs one. Routes, not units: a
card is handed devices, units and families only through its peer type's
delivery hook, and neither card type this kernel knows has one that sends
them (an engine is handed them all), so units would be a replay to one
side only.

Run by hand (tools/bench.sh -k pic runs it too):

    bench/pfe/pic_replay_bench.py [--routes N] [--rounds N] [--quiet S] [--json FILE]
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_rounds  # noqa: E402
import em_peer  # noqa: E402
import guestbench  # noqa: E402
import netbench  # noqa: E402
import pfe_engine as P  # noqa: E402
import qemu_run  # noqa: E402
import systest  # noqa: E402
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, NEIGHBOUR, PFPC  # noqa: E402

PEER = os.path.join(HERE, "pic_replay_peer.py")
OURS, CARD = "10.10.0.1", "10.10.0.2"
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
CARD_TYPE, CARD_INDEX = 11, 1
PIC_LINE = re.compile(r"^pic: handed (\d+) units (\d+) messages adds (\d+) prefixes (\d+) "
                      r"faults (\d+) last ([-0-9.]+) bytes (\d+)$")
ROUTES = re.compile(r"^pic: routes (\d+) fingerprint (0x[0-9a-f]+|0)$")
RAN = re.compile(r"^uifaddr: run /sbin/upferoutes status (-?\d+)\r?$", re.M)


def pic_replay(b, ns, a):
    """One card session: its figures and its routes' (count, fingerprint)."""
    p = subprocess.Popen(ns.command(sys.executable, PEER, OURS, str(CARD_TYPE),
                                    str(CARD_INDEX), str(a.quiet), str(a.bound)),
                         stdout=subprocess.PIPE, text=True)
    lines = []
    try:
        for text in p.stdout:
            lines.append(text.strip())
            if text.startswith("pic: routes "):
                break
        p.wait(timeout=60)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    t0 = next((float(l.split()[2]) for l in lines if l.startswith("pic: resync ")), None)
    got = next((PIC_LINE.match(l) for l in lines if PIC_LINE.match(l)), None)
    held = next((ROUTES.match(l) for l in lines if ROUTES.match(l)), None)
    b.check(t0 is not None and got is not None and held is not None and
            float(got.group(6)) > 0, "the card's session: %r" % lines[-5:])
    units, msgs, adds, prefixes, faults = (int(x) for x in got.groups()[:5])
    b.check(faults == 0, "the card's route messages had %d faults" % faults)
    return ({"units": units, "messages": msgs, "prefix_adds": adds, "prefixes": prefixes,
             "replay_us": (float(got.group(6)) - t0) * 1e6, "bytes": int(got.group(7))},
            (int(held.group(1)), int(held.group(2), 16)))


def engine_session(b, mux, eng, gmac, index, sport):
    """An engine connected and identified (route messages asked for), its
    resync asked for; returns the connection and when the request left."""
    conn = mux.add(P.RdpConn(eng, gmac, GUEST_ADDR, sport=sport, iss=sport * 7))
    b.check(conn.connect(120), "engine %d: RDP to port 1020 did not open" % index)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, P.peer_info_with_rules(
        PFPC, index, P.route_rules()))))
    t0 = time.monotonic()
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", PFPC, index))))
    return conn, t0


def engine_replay(b, mux, eng, gmac, a, sport):
    """Engine 1 back for a full replay: its figures and its routes'
    (count, fingerprint)."""
    conn, t0 = engine_session(b, mux, eng, gmac, 1, sport)
    seen = [0, None]

    def quiet():
        if len(conn.records) != seen[0]:
            seen[0], seen[1] = len(conn.records), time.monotonic()
        return seen[1] is not None and time.monotonic() - seen[1] > a.quiet
    mux.run(a.bound, until=quiet)
    b.check(seen[1] is not None, "the engine was handed nothing")
    state = P.RouteState()
    state.apply_records(conn.records)
    b.check(not state.faults, "the engine's faults %r" % state.faults[:5])
    msgs = sum(len(P.parse_unit(u) or ()) for u in conn.records)
    return conn, ({"units": len(conn.records), "messages": msgs,
                   "prefix_adds": state.counts.get(P.PREFIX_ADD, 0),
                   "prefixes": len(state.prefixes), "replay_us": (seen[1] - t0) * 1e6,
                   "bytes": sum(len(u) for u in conn.records)}, state.fingerprint())


def line(side, fig):
    return "%s: replay %.0f us units %d messages %d prefix adds %d prefixes %d bytes %d" % (
        side, fig["replay_us"], fig["units"], fig["messages"], fig["prefix_adds"],
        fig["prefixes"], fig["bytes"])


def pic_side(a, m):
    """The card's rounds in one boot: [(figures, (count, fingerprint))]."""
    out = []
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("re", program="uifaddr", ports=1, programs=["upferoutes"],
                   append="uifaddr.0=em0,0,%s/24,1" % OURS, ready=r"^uifaddr: ready 1$")
        ns = b.namespace("pic")
        b.link(r.port(0), ns)
        b.start()
        b.ready()
        # No daemon pats the watchdog the PC's bridge armed at boot.
        r.send("sysctl machdep.watchdog 0\n")
        r.expect(r"^uifaddr: sysctl machdep.watchdog 0\r?$", 120)
        ns.up(CARD, OURS)
        r.send("run /sbin/upferoutes %d\n" % a.routes)
        ran = r.expect(RAN.pattern, a.bound)
        b.check(ran.group(1) == "0", "upferoutes: status %s" % ran.group(1))
        for i in range(a.rounds):
            out.append(pic_replay(b, ns, a))
            print("round %d %s" % (i + 1, line("pic", out[-1][0])))
            sys.stdout.flush()
    return out


def engine_side(a, m):
    """The engine's rounds in one boot, and the kernel's (count, fingerprint)."""
    out = []
    here = os.path.dirname(os.path.abspath(m.kernel))
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("fe", append="selftest=pfe,pferoutes pferoutes.count=%d" % a.routes,
                   modules=[os.path.join(here, "user", "upferoutes") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        end = b.wire("eng")
        b.link(r.port(0), end, capture=False)
        b.start()
        b.ready()
        eng = P.Engine(end, ENGINE_MAC, ENGINE_ADDR)
        with eng.hellos_kept():
            b.check(em_peer.wait_for(lambda: NEIGHBOUR in r.text().splitlines(), 120),
                    "the engine never became a neighbour")
        gmac = em_peer.mac_bytes(r.port(0).mac)
        mux = P.RdpMux(eng, GUEST_ADDR)
        conns = [engine_session(b, mux, eng, gmac, i, 0x4100 + 0x100 * i)[0] for i in (0, 1)]
        kernel = re.compile(r"selftest: pferoutes kernel routes (\d+) fingerprint "
                            r"(0x[0-9a-f]+|0)\r?$", re.M)
        mux.run(a.bound, until=lambda: kernel.search(r.text()) is not None)
        got = kernel.search(r.text())
        b.check(got is not None, "the program did not finish")
        want = (int(got.group(1)), int(got.group(2), 16))
        for i in range(a.rounds):
            # Engine 1 leaves and comes back as a newcomer would.
            old = conns[1]
            old.close()
            mux.remove(old)
            mux.run(3)
            conns[1], figs = engine_replay(b, mux, eng, gmac, a, 0x4300 + 0x100 * i)
            out.append(figs)
            print("round %d %s" % (i + 1, line("engine", figs[0])))
            sys.stdout.flush()
    return out, want


def measure(a, m):
    """Both sides' rounds, the card's boot first; every peer must hold
    the kernel's routes."""
    pic = pic_side(a, m)
    engine, want = engine_side(a, m)
    for side, rounds in (("pic", pic), ("engine", engine)):
        for i, (_, held) in enumerate(rounds):
            if held != want:
                raise systest.Failure("round %d: the %s holds routes %r, the kernel %r" % (
                    i + 1, side, held, want))
    print("kernel routes %d fingerprint %#x, held by every peer" % want)
    return [{"pic": p[0], "engine": e[0]} for p, e in zip(pic, engine)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    # A fifth deleted again: 10^4 routes replayed.
    ap.add_argument("--routes", type=int, default=12500, help="routes the program adds")
    ap.add_argument("--rounds", type=int, default=3, help="sessions of each peer, each a full replay")
    ap.add_argument("--quiet", type=float, default=10.0,
                    help="seconds without a unit that end a replay")
    ap.add_argument("--bound", type=int, default=1800, help="the whole bench's bound (s)")
    ap.add_argument("--json", help="write every round's figures here (tools/bench.py's rows)")
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    if a.rounds < 1 or a.routes < 1:
        ap.error("--rounds and --routes must be at least 1")
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    print("load average at the start %.1f" % os.getloadavg()[0])
    m = systest.Machine(a)
    try:
        rounds = measure(a, m)
    except systest.Failure as e:
        print("pic_replay bench failed: %s" % e)
        return 1
    finally:
        shutil.rmtree(m.tmp, ignore_errors=True)
    print("load average at the end %.1f" % os.getloadavg()[0])
    pic = [f["pic"]["replay_us"] for f in rounds]
    engine = [f["engine"]["replay_us"] for f in rounds]
    for side, values, proto in (("pic", pic, "tcp"), ("engine", engine, "rdp")):
        last = rounds[-1][side]
        print("bench: pic_replay %s over %s: replay %.0f us (median; rounds %s) units %d "
              "messages %d prefix adds %d prefixes %d bytes %d" % (
                  side, proto, bench_rounds.median(values), " ".join("%.0f" % v for v in values),
                  last["units"], last["messages"], last["prefix_adds"], last["prefixes"],
                  last["bytes"]))
    ratios = [p / e for p, e in zip(pic, engine)]
    print("bench: pic_replay ratio pic/engine %.3f (median; rounds %s)" % (
        bench_rounds.median(ratios), " ".join("%.3f" % x for x in ratios)))
    rows = guestbench.round_rows("pic_replay", "replay_us", "us", ["pic", "engine"],
                                 [[{"replay_us": (v,)} for v in pic],
                                  [{"replay_us": (v,)} for v in engine]])
    guestbench.write_rows(a.json, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
