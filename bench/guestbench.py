"""What the guest benchmark scripts of bench/ share: the disk images they
hand the kernel as memory disks, the boot of the self-test kernel with a
benchmark self-test, and the "bench: " figure lines it prints."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BUILD = os.path.join(TOP, "build", "default")
sys.path.insert(0, os.path.join(TOP, "tools"))
import bench_rounds  # noqa: E402
import qemu_run  # noqa: E402

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def scratch(prefix):
    """A temporary directory, removed by the caller with shutil.rmtree."""
    return tempfile.mkdtemp(prefix=prefix)


def ufs_volume(tmp, name="ufs.img", tree=None, size="40m"):
    """A UFS2 volume made by makefs: 16 KiB blocks, 2 KiB fragments, room
    for 1,200 more files; from tree, or empty."""
    if tree is None:
        tree = os.path.join(tmp, name + ".tree")
        os.makedirs(tree, exist_ok=True)
    img = os.path.join(tmp, name)
    subprocess.run(["makefs", "-t", "ffs", "-s", size, "-f", "1200",
                    "-o", "version=2,bsize=16384,fsize=2048", img, tree],
                   check=True, stdout=subprocess.DEVNULL)
    return img


def diskfs_volumes(tmp, big_on_iso=False):
    """The three volumes of the diskfs self-test, in its order (md0 ISO 9660
    with Rock Ridge, md1 FAT16, md2 UFS2), with a 16 MiB file of random
    bytes as /big.bin on FAT and, if big_on_iso, on the ISO too."""
    big = os.path.join(tmp, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(16 << 20))
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "fat"))
    os.makedirs(os.path.join(tree, "ufs"))
    os.makedirs(os.path.join(tree, "Deep Directory Name"))
    with open(os.path.join(tree, "README.TXT"), "w") as f:
        f.write("hello from iso\n")
    with open(os.path.join(tree, "Deep Directory Name", "inner file.txt"), "w") as f:
        f.write("inner\n")
    if big_on_iso:
        shutil.copy(big, os.path.join(tree, "big.bin"))
    iso = os.path.join(tmp, "root.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, tree],
                   check=True, stderr=subprocess.DEVNULL)
    fat = os.path.join(tmp, "vol.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "8", fat, str(20 << 10)], check=True,
                   stdout=subprocess.DEVNULL)
    hello = os.path.join(tmp, "Hello From Fat.txt")
    with open(hello, "w") as f:
        f.write("hello from fat\n")
    subprocess.run(["mcopy", "-i", fat, hello, big, "::/"], check=True, env=MTOOLS_ENV)
    utree = os.path.join(tmp, "ufstree")
    os.makedirs(os.path.join(utree, "dir"))
    with open(os.path.join(utree, "dir", "hello.txt"), "w") as f:
        f.write("hello from ufs\n")
    ufs = os.path.join(tmp, "ufs.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2", ufs, utree],
                   check=True, stdout=subprocess.DEVNULL)
    return iso, fat, ufs


def boot_selftest(build, selftest, modules, program=None, memory_mb=None, timeout=600):
    """Boots the self-test kernel with the loader variable selftest set and
    the modules as memory disks (program, if given, as an executable image)
    until the self-test says it is done; returns qemu_run's result."""
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    mods = list(modules)
    if program is not None:
        mods.append(os.path.join(build, "user", program) + " type=exec_image")
    kw = {} if memory_mb is None else {"memory_mb": memory_mb}
    return qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                         os.path.join(build, "kernel-selftest"),
                         append="selftest=" + selftest, modules=mods,
                         marker=r"^selftest: (done|FAILED)$", timeout=timeout, **kw)


def bench_lines(output):
    """The figure lines of a run, in order."""
    return [l for l in output.splitlines() if re.match(r"^bench: ", l)]


def print_figures(r, expected, also_needed=None):
    """Prints the figure lines; on fewer than expected, or without the line
    also_needed, prints the run's report too. Returns the exit status."""
    lines = bench_lines(r.output)
    for l in lines:
        print(l)
    if len(lines) != expected or (also_needed and also_needed not in r.output):
        print(r.report())
        return 1
    return 0


def add_round_arguments(ap, rounds=1):
    """The options every guest benchmark script shares: --rounds (at least),
    --max-rounds (while a ratio spreads wide), --counted (instruction
    counting, qemu_run.COUNTED_ENV), --one-by-one (the sides of a round
    booted in turn, not together) and --json (the figures' rows in
    tools/bench.py's form, for its table)."""
    ap.add_argument("--rounds", type=int, default=rounds,
                    help="rounds at least, the sides' order alternated")
    ap.add_argument("--max-rounds", type=int, default=9,
                    help="rounds at most while a ratio spreads over %d%%%%" % (
                        bench_rounds.WIDE * 100))
    ap.add_argument("--one-by-one", action="store_true",
                    help="boot the sides of a round one after the other")
    ap.add_argument("--json", help="write every figure's rounds here")
    qemu_run.add_counted_argument(ap)


def bench_arguments(doc, more=None, load=True):
    """The command line of a guest benchmark script described by doc:
    --build, the options more(parser) adds, and the round and accelerator
    options. Prints the accelerator the runs will use (and, with load, the
    machine's load average) and returns the parsed arguments."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    ap.add_argument("--build", default=DEFAULT_BUILD)
    if more is not None:
        more(ap)
    add_round_arguments(ap)
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    if load:
        print("load average before: %.1f" % os.getloadavg()[0])
    return a


def by_turns(rounds, sides, names=None, max_rounds=None, together=True):
    """Runs each side's function once a round, rounds times at least: the
    sides booted together on cores of their own, started in the opposite
    order every other round, so that a change of the machine's load falls
    on every side alike; while a ratio of a side's figure to the last
    side's (the reference) spreads wide, more rounds up to max_rounds.
    Returns one list of results (each a dict of figures, figure ->
    (value, ...)) per side. A side that fails (or gives no figures) ends
    the script with a failing status and the reason."""
    names = names or ["side%d" % i for i in range(len(sides))]

    def ratios(rnd):
        ref = rnd.get(names[-1], {})
        return {(n, f): v[0] / ref[f][0] for n in names[:-1]
                for f, v in rnd.get(n, {}).items() if f in ref and ref[f][0]}

    try:
        got, _ = bench_rounds.run_rounds(list(zip(names, sides)), rounds,
                                         max(max_rounds or rounds, rounds), ratios, together)
    except bench_rounds.SideFailed as e:
        sys.exit("%s: %s" % (os.path.basename(sys.argv[0]), e))
    return [[r.get(n, {}) for r in got] for n in names]


def median(values):
    """The median of a non-empty list of numbers."""
    return bench_rounds.median(values)


def round_rows(bench, fig, unit, labels, got):
    """The rows (tools/bench.py's form) of one figure: each side's value in
    every round with the median, and for each side but the last (the
    reference) the ratio to it, each round's own, with its median and
    spread."""
    mode = qemu_run.mode_name()
    ref_label, ref = labels[-1], got[-1]
    ref_vals = [r[fig][0] if fig in r else None for r in ref]
    s = bench_rounds.summary(ref_vals)
    rows = [{"benchmark": "%s/%s/%s" % (ref_label, bench, fig), "figure": fig,
             "value": s["median"], "unit": unit, "reference": None, "ratio": None,
             "mode": mode, "values": ref_vals, "value_spread": s["spread"]}]
    for label, side in zip(labels[:-1], got[:-1]):
        vals = [r[fig][0] if fig in r else None for r in side]
        ratios = [v / l if v is not None and l else None for v, l in zip(vals, ref_vals)]
        vs, rs = bench_rounds.summary(vals), bench_rounds.summary(ratios)
        rows.append({"benchmark": "%s/%s/%s" % (label, bench, fig), "figure": fig,
                     "value": vs["median"], "unit": unit,
                     "reference": "%s/%s/%s" % (ref_label, bench, fig),
                     "ratio": rs["median"], "mode": mode, "values": vals,
                     "value_spread": vs["spread"], "ratios": ratios,
                     "spread": rs["spread"], "wide": rs["wide"]})
    return rows


def print_rows(rows):
    """Every round's value, the median and the spread of each row; the
    ratios likewise, marked WIDE when they spread over the bound."""
    for r in rows:
        vals = " ".join("-" if v is None else "%g" % v for v in r["values"])
        print("%-40s %s %s %s (rounds: %s; spread %s)" % (
            r["benchmark"], r["mode"], "-" if r["value"] is None else "%g" % r["value"],
            r["unit"], vals, "-" if r["value_spread"] is None else
            "%.1f%%" % (r["value_spread"] * 100)))
        if r["reference"]:
            ratios = " ".join("-" if v is None else "%.3f" % v for v in r["ratios"])
            print("%-40s %s ratio %s (rounds: %s; spread %s)%s" % (
                r["benchmark"], r["mode"], "-" if r["ratio"] is None else "%.3f" % r["ratio"],
                ratios, "-" if r["spread"] is None else "%.1f%%" % (r["spread"] * 100),
                " WIDE" if r["wide"] else ""))


def write_rows(path, rows):
    """The rows as JSON for tools/bench.py (nothing without a path)."""
    if path:
        import json
        with open(path, "w") as f:
            json.dump({"rows": rows}, f, indent=1)


def print_profiles(build, output, n=25):
    """Prints each profile the self-test kernel printed (kprof_capture),
    its functions by share of the ticks."""
    import kprof_map
    kernel = os.path.join(build, "kernel-selftest")
    for i, part in enumerate(re.findall(r"ukprof: on 0\n(.*?ukprof: total \d+[^\n]*)",
                                        output, re.S)):
        rows, total = kprof_map.top(kernel, part, n)
        rate = re.search(r"ukprof: total \d+ rate (\d+)", part)
        print("profile %d: %d ticks at %s Hz" % (i + 1, total, rate.group(1) if rate else "?"))
        for share, c, f in rows:
            print("  %5.1f%% %6d %s" % (share * 100, c, f))
