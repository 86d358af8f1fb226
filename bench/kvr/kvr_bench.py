#!/usr/bin/env python3
"""What session replication costs a TCP session, and how long a switchover
takes, on the bench of tests/system/netkvr/test_kvr_session.py: two of our
kernels as the routing engines of slots 0 and 1 (QEMU, guest time), the
host's TCP in a namespace as an echoing peer (kvr_peer.py echo).

Slot 0's daemon (user/bin/pfe/ukvrd.c) opens one session to the peer and, in
each round, measures it twice in the same run: unreplicated, then
replicated to slot 1 (registered, split, replicated), then unreplicated
again for the next round:

- bulk: BYTES out while the echo comes back, as fast as the session takes
  them (KB/s each way, guest time);
- per-write latency: COUNT writes of SIZE bytes, each awaiting its whole
  echo before the next (mean microseconds of guest time); a replicated
  write reaches the wire only once the backup has its record, and the
  echo reaches the daemon only once the backup has its packets.

The ratio of each round is replicated to unreplicated (throughput: above
1 is better; latency: below 1 is). At the end the session is replicated
once more and mastership moves: slot 0 leaves the peer's segment and
gives mastership up, slot 1 takes it and merges the pair. The switchover
time is printed as the merge request's own time on slot 1 (guest), the
host's time from slot 1's takeover to the merge's answer (its console
included), and the new master's first exchange with the peer (guest),
which includes the resending of what the peer had not acknowledged.

    kvr_bench.py --kernel K --loader L --qemu Q [--rounds 3] [--bytes N]
                 [--rr COUNT] [--size SIZE] [--json FILE] [--sysctl NAME=VALUE]

Defaults: 5 rounds, 1 MiB bulk, 500 writes of 64 bytes.
"""
import argparse
import json
import os
import re
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM = os.path.join(HERE, "..", "..", "tests", "system")
sys.path.insert(0, SYSTEM)
sys.path.insert(0, os.path.join(SYSTEM, "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import netbench  # noqa: E402
from netkvr import test_kvr_session as S  # noqa: E402

ECHO_PORT = 7100


class Machine:
    def __init__(self, a, tmp):
        self.kernel, self.loader, self.qemu = a.kernel, a.loader, a.qemu
        self.tmp = tmp


def figures(r, nbytes, count, size):
    m = S.ask(r, "bulk %d" % nbytes, r"^ukvrd: bulk (\d+) us (\d+) sent (\d+) got (\d+)$", 600)
    if int(m.group(4)) != nbytes:
        raise SystemExit("bulk ended early: %s" % m.group(0))
    kbs = nbytes / 1024 / (int(m.group(2)) / 1e6)
    m = S.ask(r, "rr %d %d" % (count, size),
              r"^ukvrd: rr (\d+) size \d+ mean (\d+) min (\d+) max (\d+)$", 600)
    if int(m.group(1)) != count:
        raise SystemExit("request-response ended early: %s" % m.group(0))
    return kbs, int(m.group(2))


def run(a, tmp):
    m = Machine(a, tmp)
    out = {"rounds": [], "switchover": {}}
    with netbench.Bench(m, bound=3000) as b:
        t = S.Topology(b)
        t.start()
        re0, re1 = t.re0, t.re1
        try:
            for setting in a.sysctl:
                name, _, value = setting.partition("=")
                for r in (re0, re1):
                    if S.sysctl(r, name, int(value)) != int(value):
                        raise SystemExit("%s: %s refused" % (r.name, setting))
            S.replication_on(t)
            t.peer_start("echo", ECHO_PORT)
            S.ask(re0, "connect %s %d" % (S.PEER, ECHO_PORT), r"^ukvrd: connect error 0$")
            mh = S.ask(re0, "register", r"^ukvrd: register error 0 handle (0x[0-9a-f]+)$").group(1)
            for i in range(a.rounds):
                plain = figures(re0, a.bytes, a.rr, a.size)
                S.replicate(t, mh)
                seen = S.report(re1)["snoop"]
                repl = figures(re0, a.bytes, a.rr, a.size)
                # The backup's send snoop socket got every byte written
                # meanwhile: replication was in the path of each figure.
                want = seen + a.bytes + a.rr * a.size
                got = S.until(b, "the backup's copy of the round",
                              lambda: (lambda n: n if n >= want else None)(
                                  S.report(re1)["snoop"]), 120)
                if got != want:
                    raise SystemExit("the backup read %d bytes of the master's, not %d"
                                     % (got - seen, want - seen))
                S.ask(re0, "unreplicate", r"^ukvrd: unreplicate error 0$")
                re1.expect(r"^ukvrd: event 11 ", 60)
                S.ask(re1, "pairclose", r"^ukvrd: pairclose error 0$")
                row = {"plain_kbs": plain[0], "repl_kbs": repl[0],
                       "plain_us": plain[1], "repl_us": repl[1],
                       "kbs_ratio": repl[0] / plain[0], "us_ratio": repl[1] / plain[1]}
                out["rounds"].append(row)
                print("round %d: bulk %.1f KB/s unreplicated, %.1f replicated (%.2fx); "
                      "write-to-echo %d us unreplicated, %d replicated (%.2fx)"
                      % (i + 1, plain[0], repl[0], row["kbs_ratio"], plain[1], repl[1],
                         row["us_ratio"]), flush=True)

            S.replicate(t, mh)
            t.ns.run("ip", "link", "set", t.ns.taps[0], "down")
            S.sysctl(re0, "hw.re.mastership", 0)
            start = time.monotonic()
            S.sysctl(re1, "hw.re.mastership", 900)
            re1.expect(r"^ukvrd: event 13 ", 60)
            S.ask(re1, "merge", r"^ukvrd: merge error 0 ")
            took = int(re1.expect(r"^ukvrd: merge took (\d+) us$", 30).group(1))
            host = time.monotonic() - start
            S.ask(re1, "port em1,0,%s/24" % S.SERVICE, r"^ukvrd: em1.0 %s/24 " % re.escape(S.SERVICE))
            first = S.ask(re1, "rr 1 %d" % a.size,
                          r"^ukvrd: rr 1 size \d+ mean (\d+) ", 300).group(1)
            after = S.ask(re1, "rr %d %d" % (a.rr, a.size),
                          r"^ukvrd: rr (\d+) size \d+ mean (\d+) ", 600)
            out["switchover"] = {"merge_us": took, "takeover_to_merged_s": host,
                                 "first_exchange_us": int(first),
                                 "after_us": int(after.group(2))}
        finally:
            t.close()
    r = out["rounds"]
    print("kvr: bulk ratio (replicated / unreplicated) median %.2f, rounds %s"
          % (statistics.median(x["kbs_ratio"] for x in r),
             ", ".join("%.2f" % x["kbs_ratio"] for x in r)))
    print("kvr: write-to-echo ratio median %.2f, rounds %s"
          % (statistics.median(x["us_ratio"] for x in r),
             ", ".join("%.2f" % x["us_ratio"] for x in r)))
    sw = out["switchover"]
    print("kvr: switchover: merge %d us (guest), takeover to merged %.1f s (host, console "
          "included), first exchange after it %d us, then %d us a write (guest)"
          % (sw["merge_us"], sw["takeover_to_merged_s"], sw["first_exchange_us"],
             sw["after_us"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(out, f, indent=1)
    return 0


def main():
    import shutil
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--loader", required=True)
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--bytes", type=int, default=1048576, help="bytes per bulk figure")
    ap.add_argument("--rr", type=int, default=500, help="writes per latency figure")
    ap.add_argument("--size", type=int, default=64, help="bytes per write of the latency figure")
    ap.add_argument("--json", help="the figures as JSON")
    ap.add_argument("--sysctl", action="append", default=[], metavar="NAME=VALUE",
                    help="an integer setting of both engines before the run")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="kvrbench-")
    try:
        return run(a, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
