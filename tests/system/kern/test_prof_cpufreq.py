#!/usr/bin/env python3
"""Statistical profiling from user mode: process 1 profiles its own
program counter with profil() while it spins, and stops; then it switches
the kernel profiler on through kern.prof, reads the parameter record and
the histogram the clock filled, refuses an unknown state, and releases
the tables. A second boot's self-test joins a relative frequency
driver to CPU 0: the levels derive from the measured clock, a request
through dev.cpu.0.freq is applied (or refused while the TSC is the
timecounter), and the framework's device leaves with the driver."""
import re
from systest import main, check, lines_in_order, init_boot, program_root


def prof_root(m):
    return program_root(m, "uprof")


def test_profiling(m):
    r = init_boot(m, "uprof", [prof_root(m)], timeout=240)
    lines_in_order(r, [
        "uprof: start",
        "uprof: scale 65537 -1 errno 22",
        "uprof: user ticks counted, in spin some",
        "uprof: after stop unchanged",
        "uprof: kernel state 5",
        "uprof: parameters 96 bytes, state 3, histogram fits the text",
        "uprof: kernel ticks counted",
        "uprof: state 4 -1 errno 22",
        "uprof: released, histogram 0 bytes",
        "uprof: done, 0 failed",
    ])
    sizes = re.findall(r"^Profiling kernel, textsize=(\d+) \[([0-9a-f]+)\.\.([0-9a-f]+)\]$",
                       r.output, re.M)
    check(len(sizes) == 1, r, "one text-size line: %s" % sizes)
    size, lo, hi = int(sizes[0][0]), int(sizes[0][1], 16), int(sizes[0][2], 16)
    check(size == hi - lo and size % 16 == 0 and lo % 16 == 0, r, "text bounds %s" % (sizes,))


def test_cpufreq(m):
    r = m.boot(append="selftest=cpufreq", marker=r"^selftest: (done|FAILED)$", timeout=120)
    lines_in_order(r, [
        "selftest: cpufreq device present",
        "selftest: cpufreq settings 0 \"10000/-1 5000/-1 2500/-1\"",
        "selftest: cpufreq levels 0, estimate 0, full speed measured, half yes, quarter yes",
        "selftest: cpufreq null rate 22",
        "selftest: cpufreq set 7 MHz 22",
        "selftest: cpufreq removed 0, device gone",
        "selftest: done",
    ])
    tc = re.search(r"^selftest: cpufreq timecounter (\S+)$", r.output, re.M)
    want = "refused under TSC" if tc and tc.group(1) == "TSC" else "applied"
    check(("selftest: cpufreq set half: %s" % want) in r.output.splitlines(), r,
          "frequency request under timecounter %s" % (tc.group(1) if tc else None))


if __name__ == "__main__":
    main([test_profiling, test_cpufreq])
