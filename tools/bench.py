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

    tools/bench.py [--build DIR] [--json FILE] [-k SUBSTRING] [--rounds N]
                   [--before DIR]

--rounds N boots the guests N times, the Linux side and ours by turns, so
that a change of the machine's load falls on both alike; the table shows
the medians and the ratio of the medians, the JSON every round's value.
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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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


def guest_rows(build, guests, timeout, kernels=(("ours", None),)):
    """The guests' figures: the Linux side once, then each of kernels (a
    side's name and the build directory whose kernel images it boots)."""
    rows = []
    if not guests:
        return rows
    # Every Linux-side program in one boot: each emulator start costs.
    progs = [src for _, src, _, _ in guests]
    script = "".join("echo '== %s'; %s || echo '== %s failed'\n" % (
        name, os.path.splitext(os.path.basename(src))[0], name)
        for name, src, _, _ in guests)
    r = linux_guest.run(script, progs, timeout=timeout)
    if r.script_status is None:
        raise RuntimeError("Linux guest did not finish:\n%s" % r.report())
    linux = {}
    for name, _, _, _ in guests:
        part = r.script_output.split("== %s\n" % name, 1)[-1].split("\n== ", 1)[0]
        linux[name] = {n: (v, u) for n, v, u in parse_bench_lines(part)}
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    for name, _, selftest, user in guests:
        for fig, (lv, lu) in sorted(linux[name].items()):
            rows.append(row("linux/%s/%s" % (name, fig), fig, lv, lu, None, None))
        for side, kbuild in kernels:
            kbuild = kbuild or build
            ours = {}
            if user:
                # The same program as the Linux side, the first program on a
                # root file system of its own.
                res = qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                    os.path.join(kbuild, "kernel"),
                                    append="init_path=/sbin/%s" % user,
                                    modules=[root_with_program(build, user)],
                                    marker=r"^bench: \S+ done", timeout=timeout)
                ours = {n: (v, u) for n, v, u in parse_bench_lines(res.output)}
            elif selftest:
                # Self-tests live in the test image; the user test program
                # comes as a preloaded image until a root file system exists.
                res = qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                    os.path.join(kbuild, "kernel-selftest"),
                                    append="selftest=%s" % selftest,
                                    modules=[os.path.join(build, "user", "uexec") +
                                             " type=exec_image"],
                                    marker=r"^selftest: (done|FAILED)$", timeout=timeout)
                ours = {n: (v, u) for n, v, u in parse_bench_lines(res.output)}
            for fig, (lv, lu) in sorted(linux[name].items()):
                ref = "linux/%s/%s" % (name, fig)
                ov, ou = ours.get(fig, (None, lu))
                rows.append(row("%s/%s/%s" % (side, name, fig), fig, ov, ou, ref,
                                ratio_of(ov, ou, lv, lu)))
    return rows


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def ratio_of(ov, ou, lv, lu):
    """Ours to the reference, in the reference's unit."""
    if ov is None or not lv or not (ou == lu or (ou in TO_NS and lu in TO_NS)):
        return None
    return ov * TO_NS.get(ou, 1) / (lv * TO_NS.get(lu, 1))


def merge_rounds(rounds):
    """One row per benchmark and figure from the rows of several rounds:
    the median of the values the rounds got, every value kept in "values",
    and the ratio recomputed from the medians."""
    merged, order = {}, []
    for rows in rounds:
        for r in rows:
            key = (r["benchmark"], r["figure"])
            if key not in merged:
                merged[key] = dict(r, values=[])
                order.append(key)
            if r["value"] is not None:
                merged[key]["values"].append(r["value"])
    out = []
    for key in order:
        r = merged[key]
        r["value"] = median(r["values"]) if r["values"] else None
        out.append(r)
    by_name = {r["benchmark"]: r for r in out}
    for r in out:
        ref = by_name.get(r["reference"]) if r["reference"] else None
        if ref is not None:
            r["ratio"] = ratio_of(r["value"], r["unit"], ref["value"], ref["unit"])
    return out


def fmt_value(v):
    if v is None:
        return "-"
    return "%.4g" % v if abs(v) < 1e4 else "%.0f" % v if abs(v) < 1e12 else "%.4e" % v


def print_table(rows):
    heads = ("benchmark", "figure", "value", "unit", "ratio to reference", "rounds")
    cells = [(r["benchmark"], r["figure"], fmt_value(r["value"]), r["unit"],
              "-" if r["ratio"] is None else "%.3f  (%s)" % (r["ratio"], r["reference"]),
              " ".join(fmt_value(v) for v in r.get("values", ())) or "-")
             for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h)
              for i, h in enumerate(heads)]
    line = "  ".join("%%-%ds" % w for w in widths)
    print(line % heads)
    print(line % tuple("-" * w for w in widths))
    for c in cells:
        print(line % c)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build", "default"))
    ap.add_argument("--json", help="default: BUILD/bench/results.json")
    ap.add_argument("-k", help="run only benchmarks whose program name contains this")
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--rounds", type=int, default=1,
                    help="alternated boots of the guests; medians are printed")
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
        if kind != "host":
            continue
        print("bench: running %s" % name, file=sys.stderr)
        try:
            rows += host_rows(a.build, name, path, ref)
        except (RuntimeError, ValueError, KeyError) as e:
            errors.append(str(e))
    guests = [(name, path, st, user) for kind, name, path, st, user in entries
              if kind == "guest"]
    if guests:
        rounds = []
        for i in range(max(a.rounds, 1)):
            print("bench: running %s in the guests (round %d of %d)" % (
                ", ".join(g[0] for g in guests), i + 1, max(a.rounds, 1)), file=sys.stderr)
            try:
                # The kernels take turns going first.
                kernels = [("ours", None)] + ([("before", a.before)] if a.before else [])
                kernels = kernels[i % len(kernels):] + kernels[:i % len(kernels)]
                rounds.append(guest_rows(a.build, guests, a.timeout, kernels))
            except (RuntimeError, linux_guest.GuestError) as e:
                errors.append(str(e))
        if rounds:
            rows += merge_rounds(rounds)
    accel, why = qemu_run.choose_accel("qemu-system-i386")
    runner = " ".join(emulator(a.build)) or "natively"
    print("host programs ran %s; guests ran under %s (%s)" % (runner, accel, why))
    print("load average at the start %.1f, at the end %.1f; guest rounds %d" % (
        load_before, os.getloadavg()[0], max(a.rounds, 1)))
    print_table(rows)
    out = a.json or os.path.join(a.build, "bench", "results.json")
    with open(out, "w") as f:
        json.dump({"started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(started)),
                   "emulator": emulator(a.build), "accelerator": accel,
                   "qemu_command":
                   qemu_run.machine_command("qemu-system-i386"),
                   "load_average": [load_before, os.getloadavg()[0]],
                   "rounds": max(a.rounds, 1),
                   "rows": rows, "errors": errors}, f, indent=1)
    print("bench: table written to %s" % out, file=sys.stderr)
    for e in errors:
        print("bench: error: %s" % e, file=sys.stderr)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
