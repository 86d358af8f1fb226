"""What the guest benchmark scripts of bench/ share: the disk images they
hand the kernel as memory disks, the boot of the self-test kernel with a
benchmark self-test, and the "bench: " figure lines it prints."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_BUILD = os.path.join(TOP, "build", "default")
sys.path.insert(0, os.path.join(TOP, "tools"))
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


def by_turns(rounds, sides):
    """Runs each side's function once a round, rounds times, every other
    round in the opposite order (the first boot of a round tends to run
    slower), so that a change of the machine's load falls on every side
    alike. Returns one list of results (each a dict of figures) per side; a
    failed run keeps its place as an empty dict, so that the rounds of the
    sides stay paired."""
    got = [[] for _ in sides]
    for i in range(rounds):
        order = list(zip(sides, got))
        for fn, into in (order if i % 2 == 0 else order[::-1]):
            into.append(fn() or {})
    return got


def median(values):
    """The median of a non-empty list of numbers."""
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def print_by_round(tag, ours, refs):
    """The median of each round's own ratios of figure tag, ours to each
    reference side: the load of a shared machine swings within a run, and
    the ratios of one round's figures, taken minutes apart at most, swing
    less. refs is a list of (label, rounds) with rounds None to skip."""
    for label, ref in refs:
        if ref is None:
            continue
        pairs = [o[tag][0] / r[tag][0] for o, r in zip(ours, ref)
                 if tag in o and tag in r and r[tag][0]]
        if pairs:
            print("%-24s %s by round %.2f (median of %s)" % (
                tag, label, median(pairs), ", ".join("%.2f" % x for x in pairs)))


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
