#!/usr/bin/env python3
"""Runs every benchmark of bench/ and prints one table: benchmark, figure,
unit, and the ratio to its reference measured in the same run under the same
emulation (an absolute time from one run says little here). Writes the table
as JSON too, for comparing runs.

Host benchmarks are Google Benchmark programs (run under qemu-i386 where the
build machine cannot run 32-bit programs); guest benchmarks print lines
"bench: NAME FIGURE UNIT" inside QEMU, timed by the guest's clock: the Linux
comparator runs every guest program in one boot, and our kernel's figures
come from the boot self-tests that print the same lines.

    tools/bench.py [--build DIR] [--json FILE] [-k SUBSTRING] [--mode M]
                   [--rounds N] [--max-rounds N] [--one-by-one] [--before DIR]

Guest figures come in two modes (--mode both, the default, gives both):
"wall", guest times on the host's clock (KVM or TCG), and "counted", both
kernels under TCG with -icount, where a guest time is a count of guest
instructions and repeats exactly on a loaded host as on a quiet one. A
round boots the Linux side and ours together, each QEMU on cores of its
own, started in the opposite order every other round; a wall-clock run
takes --rounds rounds at least (3) and more, up to --max-rounds (9), while
a ratio's rounds spread over 15%; a counted run takes two. The table gives
each figure's median, its ratio to Linux (the median of each round's own
ratio), the ratio's spread and every round's value; the JSON keeps them.
--before DIR boots the kernel images of another build (the parent tree's)
in every round too, as the side "before", beside this build's "ours".
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_rounds  # noqa: E402
import linux_guest  # noqa: E402
import qemu_run  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_LINE = re.compile(r"^bench: (\S+) ([-+0-9.eE]+) (\S+)\s*$", re.M)
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def emulator(build):
    """The emulator CMake chose for 32-bit programs, if any."""
    cache = os.path.join(build, "CMakeCache.txt")
    try:
        with open(cache) as f:
            for line in f:
                if line.startswith("QEMU_I386:"):
                    return [line.split("=", 1)[1].strip()]
    except OSError:
        pass
    return []


def split_family(name):
    m = re.match(r"([^</]+)(.*)", name)
    return m.group(1), m.group(2)


def host_rows(build, prog, path, reference):
    cmd = emulator(build) + [path, "--benchmark_format=json"]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d):\n%s" % (prog, r.returncode, r.stderr))
    runs = [b for b in json.loads(r.stdout)["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"]
    by_name = {b["name"]: b for b in runs}
    rows = []
    for b in runs:
        family, rest = split_family(b["name"])
        ref = by_name.get(reference + rest) if reference else None
        unit = b.get("time_unit", "ns")
        ratio = b["cpu_time"] / ref["cpu_time"] if ref and ref["cpu_time"] else None
        rows.append(row("%s/%s" % (prog, b["name"]), "cpu_time", b["cpu_time"],
                        unit, ref and "%s/%s" % (prog, ref["name"]), ratio))
        for counter, value in b.items():
            if counter in STANDARD_KEYS or not isinstance(value, (int, float)):
                continue
            rv = ref.get(counter) if ref else None
            rows.append(row("%s/%s" % (prog, b["name"]), counter, value,
                            counter_unit(counter), ref and "%s/%s" % (prog, ref["name"]),
                            value / rv if rv else None))
    return rows


STANDARD_KEYS = {"name", "family_index", "per_family_instance_index",
                 "run_name", "run_type", "repetitions", "repetition_index",
                 "threads", "iterations", "real_time", "cpu_time", "time_unit"}


def counter_unit(counter):
    if counter.endswith("_per_second"):
        return counter[:-len("_per_second")] + "/s"
    m = re.match(r"(ns|bytes)_per_(\w+)", counter)
    return "%s/%s" % m.groups() if m else counter


def row(bench, figure, value, unit, reference, ratio):
    return {"benchmark": bench, "figure": figure, "value": value, "unit": unit,
            "reference": reference, "ratio": ratio}


def parse_bench_lines(text):
    return [(m.group(1), float(m.group(2)), m.group(3))
            for m in BENCH_LINE.finditer(text)]


def root_with_program(build, name):
    """A UFS2 root made by makefs with the user program name as /sbin/name
    and an empty /dev for devfs."""
    tree = os.path.join(build, "bench", name + "-tree")
    for d in ("sbin", "dev", "etc"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    shutil.copy(os.path.join(build, "user", name), os.path.join(tree, "sbin", name))
    os.chmod(os.path.join(tree, "sbin", name), 0o555)
    img = os.path.join(build, "bench", name + "-root.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2", "-o", "minfree=0",
                    img, tree], check=True, stdout=subprocess.DEVNULL)
    return img


def linux_side(build, guests, timeout):
    """The Linux side of a round: every guest program in one boot (each
    emulator start costs); {"name/figure": (value, unit)}."""
    progs = [src for _, src, _, _ in guests]
    script = "".join("echo '== %s'; %s || echo '== %s failed'\n" % (
        name, os.path.splitext(os.path.basename(src))[0], name)
        for name, src, _, _ in guests)
    r = linux_guest.run(script, progs, timeout=timeout)
    if r.script_status is None:
        raise RuntimeError("Linux guest did not finish:\n%s" % r.report())
    failed = [name for name, _, _, _ in guests if "== %s failed\n" % name in r.script_output]
    if failed:
        raise RuntimeError("on Linux %s failed:\n%s" % (", ".join(failed), r.script_output))
    figs = {}
    for name, _, _, _ in guests:
        part = r.script_output.split("== %s\n" % name, 1)[-1].split("\n== ", 1)[0]
        for n, v, u in parse_bench_lines(part):
            figs["%s/%s" % (name, n)] = (v, u)
    return figs


def our_side(build, kbuild, guests, timeout):
    """Our side of a round (the kernels of build directory kbuild): one
    boot per guest program; {"name/figure": (value, unit)}."""
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    figs = {}
    for name, _, selftest, user in guests:
        if user:
            # The same program as the Linux side, the first program on a
            # root file system of its own.
            res = qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                os.path.join(kbuild, "kernel"),
                                append="init_path=/sbin/%s" % user,
                                modules=[os.path.join(build, "bench", user + "-root.img")],
                                marker=r"^bench: \S+ done", timeout=timeout)
        elif selftest:
            # Self-tests live in the test image; the user test program
            # comes as a preloaded image until a root file system exists.
            res = qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                os.path.join(kbuild, "kernel-selftest"),
                                append="selftest=%s" % selftest,
                                modules=[os.path.join(build, "user", "uexec") +
                                         " type=exec_image"],
                                marker=r"^selftest: (done|FAILED)$", timeout=timeout)
        else:
            continue
        if res.reason != "marker" or "selftest: FAILED" in res.output:
            raise RuntimeError("our kernel did not finish %s:\n%s" % (name, res.report()))
        for n, v, u in parse_bench_lines(res.output):
            figs["%s/%s" % (name, n)] = (v, u)
    return figs


# Guest benchmarks with scripts of their own (name for -k, script, its
# arguments): run in each mode with --json, their rows join the table.
SCRIPTS = [
    ("ufs", "bench/ufs/ufs_bench.py", []),
    ("diskfs", "bench/diskfs/diskfs_read.py", []),
    ("cam", "bench/cam/da_read.py", []),
    ("rtsock", "bench/rtsock/rtsock_bench.py", ["--counts", "100000"]),
]


def script_rows(name, script, args, least, most, together, timeout):
    """A benchmark script's rows in the mode in force (the environment
    carries it); its own output goes to standard error."""
    with tempfile.TemporaryDirectory(prefix="bench-%s-" % name) as tmp:
        out = os.path.join(tmp, "rows.json")
        cmd = [sys.executable, os.path.join(TOP, script), "--rounds", str(least),
               "--max-rounds", str(most), "--json", out] + list(args) + (
                   [] if together else ["--one-by-one"])
        r = subprocess.run(cmd, stdout=sys.stderr, timeout=timeout)
        try:
            with open(out) as f:
                rows = json.load(f)["rows"]
        except (OSError, ValueError, KeyError):
            raise RuntimeError("%s gave no figures (status %d)" % (script, r.returncode))
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d)" % (script, r.returncode))
    return rows


def round_ratios(rnd, kernels):
    """One round's ratios, each of our sides' figures to Linux's."""
    out = {}
    linux = rnd.get("linux", {})
    for side, _ in kernels:
        for key, (ov, ou) in rnd.get(side, {}).items():
            if key in linux:
                r = ratio_of(ov, ou, *linux[key])
                if r is not None:
                    out[(side, key)] = r
    return out


def guest_rows(build, guests, timeout, kernels, min_rounds, max_rounds, together=True):
    """The guests' figures in the mode in force (wall-clock or counted):
    rounds of the Linux side and each of kernels (a side's name and the
    build directory whose kernel images it boots), booted together on
    cores of their own in alternating order; a row per side and figure
    with every round's value, the median, and for ours the ratio (the
    median of the rounds' own ratios) with its spread."""
    for _, _, _, user in guests:
        if user:
            root_with_program(build, user)
    sides = [("linux", lambda: linux_side(build, guests, timeout))] + [
        (side, (lambda kb: lambda: our_side(build, kb or build, guests, timeout))(kb))
        for side, kb in kernels]
    rounds, orders = bench_rounds.run_rounds(
        sides, min_rounds, max_rounds, lambda r: round_ratios(r, kernels), together)
    mode = qemu_run.mode_name()
    rows = []
    keys = sorted(set().union(*(r.get("linux", {}) for r in rounds)))
    for key in keys:
        name, fig = key.split("/", 1)
        vals = [r["linux"][key][0] if key in r.get("linux", {}) else None for r in rounds]
        unit = next(r["linux"][key][1] for r in rounds if key in r.get("linux", {}))
        s = bench_rounds.summary(vals)
        rows.append(dict(row("linux/%s/%s" % (name, fig), fig, s["median"], unit, None, None),
                         mode=mode, values=vals, value_spread=s["spread"], order=orders))
        for side, _ in kernels:
            vals = [r.get(side, {}).get(key, (None, None))[0] for r in rounds]
            ou = next((r[side][key][1] for r in rounds if key in r.get(side, {})), unit)
            ratios = [round_ratios(r, kernels).get((side, key)) for r in rounds]
            vs, rs = bench_rounds.summary(vals), bench_rounds.summary(ratios)
            rows.append(dict(row("%s/%s/%s" % (side, name, fig), fig, vs["median"], ou,
                                 "linux/%s/%s" % (name, fig), rs["median"]),
                             mode=mode, values=vals, value_spread=vs["spread"],
                             ratios=ratios, spread=rs["spread"], wide=rs["wide"],
                             order=orders))
    return rows


def ratio_of(ov, ou, lv, lu):
    """Ours to the reference, in the reference's unit."""
    if ov is None or not lv or not (ou == lu or (ou in TO_NS and lu in TO_NS)):
        return None
    return ov * TO_NS.get(ou, 1) / (lv * TO_NS.get(lu, 1))


def fmt_value(v):
    if v is None:
        return "-"
    return "%.4g" % v if abs(v) < 1e4 else "%.0f" % v if abs(v) < 1e12 else "%.4e" % v


def fmt_spread(s):
    return "-" if s is None else "%.1f%%" % (s * 100)


def print_table(rows):
    """Each figure with its mode ("host": a host program; "wall": guest
    times on the host's clock; "counted": guest instruction counts), its
    median, its ratio to the reference with the ratio's spread over the
    rounds ("WIDE" when it stayed over the bound), and every round's value
    (ratios for ours)."""
    heads = ("benchmark", "figure", "mode", "value", "unit", "ratio", "spread",
             "reference", "rounds")
    cells = []
    for r in rows:
        spread = r.get("spread") if r["ratio"] is not None else r.get("value_spread")
        per_round = r.get("ratios") if r["ratio"] is not None and "ratios" in r else r.get("values")
        cells.append((r["benchmark"], r["figure"], r.get("mode", "host"),
                      fmt_value(r["value"]), r["unit"],
                      "-" if r["ratio"] is None else "%.3f" % r["ratio"],
                      fmt_spread(spread) + (" WIDE" if r.get("wide") else ""),
                      r["reference"] or "-",
                      " ".join(fmt_value(v) for v in per_round or ()) or "-"))
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h)
              for i, h in enumerate(heads)]
    line = "  ".join("%%-%ds" % w for w in widths)
    print(line % heads)
    print(line % tuple("-" * w for w in widths))
    for c in cells:
        print(line % c)


def missing_sides(build, kernels, guests, scripts):
    """What a run of guest figures lacks before it starts: a kernel image
    of ours, or the prepared Linux guest."""
    lacking = []
    for side, kb in kernels:
        for image in ("kernel", "kernel-selftest"):
            path = os.path.join(kb or build, image)
            if not os.path.exists(path):
                lacking.append("side %s: no kernel image %s" % (side, path))
    loader = os.path.join(build, "boot", "loader")
    if not os.path.exists(loader):
        lacking.append("side ours: no loader %s" % loader)
    try:
        linux_guest.fetch(linux_guest.DEFAULT_WORK)
    except linux_guest.GuestError as e:
        lacking.append("side linux: %s" % e)
    return lacking


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build", "default"))
    ap.add_argument("--json", help="default: BUILD/bench/results.json")
    ap.add_argument("-k", help="run only benchmarks whose program name contains this")
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--mode", choices=("wall", "counted", "both"), default="both",
                    help="guest figures on the host's clock, counted, or both")
    ap.add_argument("--rounds", type=int, default=3,
                    help="wall-clock rounds at least (counted: 2 at least)")
    ap.add_argument("--max-rounds", type=int, default=9,
                    help="rounds at most while a ratio spreads over %d%%%%" % (
                        bench_rounds.WIDE * 100))
    ap.add_argument("--no-host", action="store_true",
                    help="leave out the host programs (guest figures only)")
    ap.add_argument("--one-by-one", action="store_true",
                    help="boot the sides of a round one after the other")
    ap.add_argument("--before", metavar="DIR",
                    help="a build directory whose kernels run beside ours each round")
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    listing = os.path.join(a.build, "bench", "benchmarks.tsv")
    try:
        with open(listing) as f:
            entries = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    except OSError:
        sys.exit("bench: %s is missing: configure and build first" % listing)
    entries = [e + [""] * (5 - len(e)) for e in entries]
    if a.k:
        entries = [e for e in entries if a.k in e[1]]
    rows, errors = [], []
    started = time.time()
    load_before = os.getloadavg()[0]
    for kind, name, path, ref, _ in entries:
        if kind != "host" or a.no_host:
            continue
        print("bench: running %s" % name, file=sys.stderr)
        try:
            rows += host_rows(a.build, name, path, ref)
        except (RuntimeError, ValueError, KeyError) as e:
            errors.append(str(e))
    guests = [(name, path, st, user) for kind, name, path, st, user in entries
              if kind == "guest"]
    scripts = [sc for sc in SCRIPTS if not a.k or a.k in sc[0]]
    modes = ["wall", "counted"] if a.mode == "both" else [a.mode]
    kernels = [("ours", None)] + ([("before", a.before)] if a.before else [])
    accels = {}
    if guests or scripts:
        lacking = missing_sides(a.build, kernels, guests, scripts)
        if lacking:
            sys.exit("bench: a side is missing, nothing run:\n  " + "\n  ".join(lacking))
    stopped = None
    for mode in modes if guests or scripts else []:
        if stopped:
            break
        if mode == "counted":
            os.environ[qemu_run.COUNTED_ENV] = "1"
        else:
            os.environ.pop(qemu_run.COUNTED_ENV, None)
        accels[mode] = "%s (%s)" % qemu_run.choose_accel("qemu-system-i386")
        print("bench: %s in the guests, %s mode" % (
            ", ".join(g[0] for g in guests), mode), file=sys.stderr)
        # Counted rounds repeat exactly; two show it.
        least = max(a.rounds, 1) if mode == "wall" else 2
        most = max(a.max_rounds, least)
        # A side that fails stops the run: a ratio with one side missing
        # is no figure, and the next would fail the same way.
        try:
            if guests:
                rows += guest_rows(a.build, guests, a.timeout, kernels, least, most,
                                   not a.one_by_one)
        except (RuntimeError, linux_guest.GuestError) as e:
            stopped = "%s mode, guest programs: %s" % (mode, e)
            break
        for name, script, args in scripts:
            print("bench: running %s, %s mode" % (script, mode), file=sys.stderr)
            try:
                rows += script_rows(name, script, args, least, most, not a.one_by_one,
                                    a.timeout * most * 2)
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                stopped = "%s mode, %s: %s" % (mode, script, e)
                break
    os.environ.pop(qemu_run.COUNTED_ENV, None)
    if stopped:
        errors.append("stopped: " + stopped)
    runner = " ".join(emulator(a.build)) or "natively"
    print("host programs ran %s; guests ran %s" % (runner, "; ".join(
        "%s: %s" % kv for kv in accels.items()) or "-"))
    print("load average at the start %.1f, at the end %.1f" % (
        load_before, os.getloadavg()[0]))
    print_table(rows)
    out = a.json or os.path.join(a.build, "bench", "results.json")
    with open(out, "w") as f:
        json.dump({"started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(started)),
                   "emulator": emulator(a.build), "accelerators": accels,
                   "qemu_command":
                   qemu_run.machine_command("qemu-system-i386"),
                   "counted_arguments": qemu_run.COUNTED_ARGS,
                   "load_average": [load_before, os.getloadavg()[0]],
                   "wide_bound": bench_rounds.WIDE,
                   "rows": rows, "errors": errors}, f, indent=1)
    print("bench: table written to %s" % out, file=sys.stderr)
    for e in errors:
        print("bench: error: %s" % e, file=sys.stderr)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
