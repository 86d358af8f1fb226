#!/usr/bin/env python3
"""The benchmark tools refuse a figure with a side missing: a round whose
side raises or gives no figures stops the rounds with the side's name and
reason, and tools/bench.py started without a kernel image of ours stops
before the first round, saying which image."""
import os
import subprocess
import sys
import tempfile

from qemu_run import TOP  # noqa: E402
from systest import main, Failure  # noqa: E402
import bench_rounds  # noqa: E402


def ok():
    return {"f": (1.0, "ns")}


def boom():
    raise RuntimeError("the guest did not boot")


def test_a_failed_side_stops_the_rounds(m):
    cases = [
        ("raises", [("linux", boom), ("ours", ok)], "side linux failed: the guest did not boot"),
        ("gives nothing", [("linux", ok), ("ours", dict)], "side ours gave no figures"),
    ]
    for what, sides, said in cases:
        for together in (True, False):
            with open(os.devnull, "w") as quiet:
                try:
                    bench_rounds.run_rounds(sides, 2, 2, lambda r: {}, together, log=quiet)
                except bench_rounds.SideFailed as e:
                    if said not in str(e):
                        raise Failure("%s (together %s): %r" % (what, together, str(e)))
                    continue
            raise Failure("%s (together %s): the rounds went on" % (what, together))
    rounds, _ = bench_rounds.run_rounds([("linux", ok), ("ours", ok)], 2, 2, lambda r: {},
                                        log=open(os.devnull, "w"))
    if len(rounds) != 2 or any(r != {"linux": ok(), "ours": ok()} for r in rounds):
        raise Failure("two sound sides: %r" % rounds)


def test_bench_refuses_to_start_without_our_kernel(m):
    with tempfile.TemporaryDirectory() as build:
        os.makedirs(os.path.join(build, "bench"))
        with open(os.path.join(build, "bench", "benchmarks.tsv"), "w") as f:
            f.write("guest\tguest_basics\tbench/guest/guest_basics.c\tbench_basics\t\n")
        r = subprocess.run([sys.executable, os.path.join(TOP, "tools", "bench.py"),
                            "--build", build, "--mode", "counted", "--no-host"],
                           capture_output=True, text=True, timeout=120)
        if r.returncode == 0 or "side ours: no kernel image %s" % os.path.join(
                build, "kernel") not in r.stderr:
            raise Failure("bench.py without our kernel: status %d\n%s%s" % (
                r.returncode, r.stdout, r.stderr))
        if "round 1" in r.stderr:
            raise Failure("bench.py ran a round without our kernel:\n%s" % r.stderr)


if __name__ == "__main__":
    main([test_a_failed_side_stops_the_rounds, test_bench_refuses_to_start_without_our_kernel])
