#!/usr/bin/env python3
"""Routes through the routing socket against Linux's netlink, in the same
run and under the same emulation. Our kernel boots with the user program
urtsbench (bench/rtsock/rtsock_routes.c) as its first program; the Linux
comparator guest runs linux_rtnl.c, compiled `gcc -m32 -static`, with the
same memory. Both add N IPv4 host routes in batches of 1,024 messages,
dump the table, delete the routes, and have a second process read every
change as it is published (ours in ifstate mode, Linux's in the route
multicast group); the figures are routes per second in guest time, guest
memory per installed route, and the changes the reader lost. Ours also
runs the adds and deletes again once the reader is gone (the "_unread"
figures) and times a null system call, so that the writer's own path, the
reader's share and the cost of entering the kernel can be told apart.

--profile dump (or delete, or unread: the deletes once the reader is
gone, or add: the adds until the reader has read them) has the kernel
profiler count over that step of each of our runs and prints our kernel's
functions by share of the ticks (tools/kprof_map.py).

--baseline-kernel KERNEL runs that kernel too, in each round beside ours
and Linux, so that a change is measured before and after in one run; its
figures get a column of their own. --baseline-program PROGRAM gives that
side its own urtsbench (the parent's, say), so that a change of the
program's own reading is measured the same way.

With --rounds N the sides run N times at least, booted together on cores
of their own and started in the opposite order every other round, and
more rounds (up to --max-rounds) while a ratio spreads over 15%; each
figure is the median of its rounds, printed with every round's value and
the spread. --counted boots both under instruction counting, so that the
figures repeat exactly; --json writes the rounds for tools/bench.py.

Run by hand (after `cmake --build --preset default --target kernel loader urtsbench`):

    bench/rtsock/rtsock_bench.py [--counts 100000,1000000] [--memory-mb 1024] [--rounds 3]
                                 [--profile dump|delete|unread|add] [--baseline-kernel KERNEL]
                                 [--baseline-program PROGRAM]

Ours also prints, per count, which zones the adds took their memory from
(the zone table read before and after), in bytes per route.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import guestbench  # noqa: E402
import kprof_map  # noqa: E402
import linux_guest  # noqa: E402
import qemu_run  # noqa: E402

LINE = re.compile(r"^bench: (\S+) (\d+) (\S+)\s*$", re.M)
DONE = r"^bench: rtsock_routes done"
ZONE = re.compile(r"^rtszones: (before|after) (\d+) (\S+?):\s+(\d+),\s*\d+,\s*(\d+),", re.M)


def root(tmp, program, counts, profile):
    """A UFS2 root with /sbin/urtsbench, its list of counts and the step
    to profile."""
    tree = os.path.join(tmp, "tree")
    for d in ("sbin", "dev", "etc"):
        os.makedirs(os.path.join(tree, d))
    prog = os.path.join(tree, "sbin", "urtsbench")
    shutil.copy(program, prog)
    os.chmod(prog, 0o555)
    with open(os.path.join(tree, "etc", "urtsbench.conf"), "w") as f:
        f.write(" ".join([str(c) for c in counts] + ([profile] if profile else [])) + "\n")
    img = os.path.join(tmp, "root.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2", "-o", "minfree=0",
                    img, tree], check=True, stdout=subprocess.DEVNULL)
    return img


def figures(text):
    return {m.group(1): (int(m.group(2)), m.group(3)) for m in LINE.finditer(text)}


def median(rounds):
    """Each figure's median over the rounds that gave it."""
    out = {}
    for name in set().union(*rounds):
        vals = sorted(r[name][0] for r in rounds if name in r)
        unit = next(r[name][1] for r in rounds if name in r)
        out[name] = (vals[len(vals) // 2], unit)
    return out


def zones(text):
    """Where the memory of each run's adds went, from the zone table the
    program printed before and after: per zone the change of its items in
    use, per route."""
    snap = {}
    for m in ZONE.finditer(text):
        when, n, name, size, used = m.group(1), int(m.group(2)), m.group(3), int(m.group(4)), int(m.group(5))
        snap.setdefault(n, {}).setdefault(name, {})[when] = (size, used)
    for n, rows in sorted(snap.items()):
        for name, w in sorted(rows.items()):
            if "after" not in w:
                continue
            # A zone made during the run (on its first item) was not there before.
            w.setdefault("before", (w["after"][0], 0))
            size, d = w["after"][0], w["after"][1] - w["before"][1]
            if abs(d) * size * 2 >= n:	# half a byte a route or more
                print("ours: %u routes: zone %s (%u bytes): %+.2f items/route, %.1f bytes/route"
                      % (n, name, size, d / n, d * size / n))


def run_ours(a, image, kernel=None):
    kernel = kernel or a.kernel
    r = qemu_run.boot(a.qemu, a.loader, kernel, append="init_path=/sbin/urtsbench",
                      modules=[image], marker=DONE,
                      timeout=a.timeout, memory_mb=a.memory_mb)
    # The program ends with the run, and the kernel panics when its first
    # program exits: a panic matters only before the last line.
    finished = re.search(DONE, r.output, re.M) is not None
    for l in r.output.splitlines():
        if l.startswith("rtsbench: ") or ("panic" in l and not finished):
            print("ours: " + l)
    zones(r.output)
    if a.save_console:
        a.saved = getattr(a, "saved", 0) + 1
        with open("%s.%d.txt" % (a.save_console, a.saved), "w") as f:
            f.write(r.output)
    if a.profile:
        rows, total = kprof_map.top(kernel, r.output, a.profile_rows)
        print("profile of our kernel over the %s: %d ticks" % (a.profile, total))
        for share, ticks, function in rows:
            print("  %5.1f%% %6d %s" % (share * 100, ticks, function))
        sys.stdout.flush()
    return figures(r.output)


def run_linux(a, counts):
    lr = linux_guest.run("linux_rtnl %s" % " ".join(str(c) for c in counts),
                         [os.path.join(TOP, "bench", "rtsock", "linux_rtnl.c")],
                         timeout=a.timeout, memory_mb=a.memory_mb)
    for l in lr.script_output.splitlines():
        if l.startswith("rtsbench: "):
            print("linux: " + l)
    return figures(lr.script_output)


def main():
    build = os.path.join(TOP, "build", "default")
    ap = argparse.ArgumentParser()
    ap.add_argument("--kernel", default=os.path.join(build, "kernel"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--program", default=os.path.join(build, "user", "urtsbench"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386") or "qemu-system-i386")
    ap.add_argument("--counts", default="100000,1000000")
    ap.add_argument("--memory-mb", type=int, default=1024)
    ap.add_argument("--timeout", type=int, default=3600)
    ap.add_argument("--skip-linux", action="store_true")
    ap.add_argument("--baseline-kernel", help="a kernel to measure beside ours in each round")
    ap.add_argument("--baseline-program",
                    help="the urtsbench the baseline kernel runs (default: --program)")
    ap.add_argument("--profile", choices=("dump", "delete", "unread", "add"),
                    help="profile our kernel over this step of each run")
    ap.add_argument("--profile-rows", type=int, default=30, help="functions the profile lists")
    ap.add_argument("--save-console", metavar="PREFIX",
                    help="keep each of our runs' console text in PREFIX.N.txt (for kprof_map.py)")
    guestbench.add_round_arguments(ap)
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    counts = [int(c) for c in a.counts.split(",")]
    if a.rounds < 1:
        ap.error("--rounds must be at least 1")
    tmp = tempfile.mkdtemp(prefix="rtsock-bench-")
    try:
        image = root(tmp, a.program, counts, a.profile)
        base_image = image
        if a.baseline_program:
            os.makedirs(os.path.join(tmp, "base"))
            base_image = root(os.path.join(tmp, "base"), a.baseline_program, counts, a.profile)
        sides, labels = [lambda: run_ours(a, image)], ["ours"]
        if a.baseline_kernel:
            sides.append(lambda: run_ours(a, base_image, a.baseline_kernel))
            labels.append("before")
        if not a.skip_linux:
            sides.append(lambda: run_linux(a, counts))
            labels.append("linux")
        got = guestbench.by_turns(a.rounds, sides, labels, a.max_rounds, not a.one_by_one)
        ours_rounds = got[0]
        base_rounds = got[1] if a.baseline_kernel else []
        linux_rounds = got[-1] if not a.skip_linux else []
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if not a.skip_linux:
        rows = []
        # Every side's figures, ours alone too: the "_unread" runs and the
        # null system call have no Linux counterpart, so their rows leave
        # Linux out (with a baseline kernel, it is their reference).
        runs = [r for side in got for r in side]
        for name in sorted(set().union(*runs)):
            unit = next(r[name][1] for r in runs if name in r)
            if any(name in r for r in got[-1]):
                rows += guestbench.round_rows("rtsock", name, unit, labels, got)
            else:
                rows += guestbench.round_rows("rtsock", name, unit, labels[:-1], got[:-1])
        guestbench.print_rows(rows)
        guestbench.write_rows(a.json, rows)
    ours = median(ours_rounds)
    linux = median(linux_rounds) if linux_rounds else {}
    base = median(base_rounds) if base_rounds else {}

    def ratio(ov, lv, unit):
        # Rates: ours over Linux's; memory and losses: Linux's over ours
        # (above 1 is better for us either way), "-" without both sides.
        if ov is None or lv is None:
            return "-"
        if unit == "routes/s":
            return "%.2f" % (ov / lv) if lv else "-"
        return "%.2f" % (lv / ov) if ov else ("-" if lv else "equal")

    def cell(v, unit):
        return "%s %s" % ("-" if v is None else v, unit)

    if base:
        print("| Figure | Ours | Baseline kernel | Linux (reference) | Ratio | Baseline ratio |")
        print("|---|---|---|---|---|---|")
    else:
        print("| Figure | Ours | Linux (reference) | Ratio |")
        print("|---|---|---|---|")
    for name in sorted(set(ours) | set(linux) | set(base)):
        ov, unit = ours.get(name, (None, None))
        lv, lunit = linux.get(name, (None, None))
        bv, bunit = base.get(name, (None, None))
        unit = unit or lunit or bunit
        if base:
            print("| %s | %s | %s | %s | %s | %s |" % (name, cell(ov, unit), cell(bv, unit),
                                                     cell(lv, unit), ratio(ov, lv, unit),
                                                     ratio(bv, lv, unit)))
        else:
            print("| %s | %s | %s | %s |" % (name, cell(ov, unit), cell(lv, unit),
                                            ratio(ov, lv, unit)))
    missing = [n for n in ("rt_install_%d" % counts[-1],) if n not in ours]
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
