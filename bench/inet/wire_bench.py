"""What the wire benchmarks against Linux guests share: the command line
(kernel, loader, QEMU, rounds, bound, --no-linux and the accelerator),
the run, and the table of our figures beside Linux's with their ratios."""
import argparse
import os
import shutil
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import qemu_run  # noqa: E402
import systest  # noqa: E402


def run(name, doc, add_arguments, measure, linux_role):
    """Parses the command line (add_arguments adds the bench's own), runs
    measure(args, machine) -> {(side, figure): (value, unit)} and prints
    the table and one "bench: NAME_SIDE_FIGURE VALUE UNIT" line each."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    add_arguments(ap)
    ap.add_argument("--rounds", type=int, default=1,
                    help="rounds of both sides, alternated; each figure the median")
    ap.add_argument("--bound", type=int, default=3000, help="the whole bench's bound (s)")
    ap.add_argument("--no-linux", action="store_true", help="leave out the " + linux_role)
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    if a.rounds < 1:
        ap.error("--rounds must be at least 1")
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    m = systest.Machine(a)
    try:
        figures = measure(a, m)
    except systest.Failure as e:
        print("%s bench failed: %s" % (name, e))
        return 1
    finally:
        shutil.rmtree(m.tmp, ignore_errors=True)
    print("| Figure | Ours | Linux (reference) | Ratio (ours / Linux) |")
    print("|---|---|---|---|")
    for fig in sorted({f for _, f in figures}):
        ov, unit = figures.get(("ours", fig), (None, ""))
        lv, _ = figures.get(("linux", fig), (None, ""))
        ratio = "%.3f" % (ov / lv) if ov is not None and lv else "-"
        print("| %s | %s %s | %s %s | %s |" % (
            fig, "-" if ov is None else "%.4g" % ov, unit,
            "-" if lv is None else "%.4g" % lv, unit, ratio))
    for (side, fig), (v, unit) in sorted(figures.items()):
        print("bench: %s_%s_%s %.6g %s" % (name, side, fig, v, unit))
    return 0
