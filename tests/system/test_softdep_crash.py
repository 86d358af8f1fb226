#!/usr/bin/env python3
"""Crash consistency of soft updates: /sbin/sdwork runs a seeded file
workload (create, write, fsync, rename, remove, truncate, mkdir, rmdir) on
a root volume marked for soft updates (tools/mkroot.py --softdep), and the
guest is stopped (QEMU quit) a little after each step of a table of 50.
The machine's memory is a file, so the memory disk is taken out of it as
the crash left it, and checked by ufs_check.py, written from the on-disk
format (Debian has no UFS checker): no entry names a free inode, no block
is claimed twice or points at a free fragment, no file has fewer links
than names. Every file the workload fsync'd and no later step touches
must read back whole. The last crashed volume then boots again: soft
updates lets an unclean volume without a check request mount."""
import os
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
from systest import main, check
from test_rwroot import ram_backend, take_image, plain_image_place
import ufs_check

SEED, STEPS, NFILES, NDIRS = 84, 120, 8, 3
CRASH_STEPS = list(range(2, 102, 2))  # 50 points


def pattern(seed, n):
    return bytes(((o * 131 + seed * 7 + (o >> 9)) & 0xff) for o in range(n))


def workload():
    """The steps sdwork takes, as (step, paths touched, synced file or
    None), from the same generator."""
    rng = [SEED]

    def nxt():
        rng[0] = (rng[0] * 1103515245 + 12345) & 0xffffffff
        return (rng[0] >> 8) & 0xffffff

    def name(d, f):
        return ("/w/d%d" % d if d >= 0 else "/w") + ("/f%d" % f if f >= 0 else "")

    dirs, out = [0] * NDIRS, []
    for step in range(1, STEPS + 1):
        d = nxt() % (NDIRS + 1) - 1
        if d >= 0 and not dirs[d]:
            dirs[d] = 1
            out.append((step, {name(d, -1)}, None))
            continue
        f = nxt() % NFILES
        a = name(d, f)
        op = nxt() % 7
        touched, synced = {a}, None
        if op in (0, 1):
            nxt()
        elif op == 2:
            synced = (a, step, nxt() % 20000 + 1)
        elif op == 3:
            touched.add(name(d, nxt() % NFILES))
        elif op == 5:
            nxt()
        elif op == 6:
            touched = set()
            if d >= 0:
                touched = {name(d, i) for i in range(NFILES)} | {name(d, -1)}
                dirs[d] = 0
        out.append((step, touched, synced))
    return out


def kept_synced(steps, upto):
    """Files fsync'd at or before step upto that no later step touches."""
    kept = []
    for i, (step, _, synced) in enumerate(steps):
        if synced is None or step > upto:
            continue
        path = synced[0]
        later = [t for s, t, _ in steps[i + 1:]
                 if path in t or any(path.startswith(x + "/") for x in t)]
        if not later:
            kept.append(synced)
    return kept


def test_softdep_crash(m):
    bindir = os.path.dirname(os.path.abspath(m.kernel))
    img0 = os.path.join(m.tmp, "work0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", img0,
                    os.path.join(bindir, "user", "init"),
                    os.path.join(bindir, "user", "sdwork") + "=/sbin/sdwork"], check=True)
    steps = workload()
    synced_checked = 0
    for k in CRASH_STEPS:
        ram, extra = ram_backend(m, "crash.bin")
        r = m.boot(append="init_path=/sbin/sdwork", modules=[img0], extra=extra,
                   marker=r"^sdwork: step %d\n" % k, timeout=240)
        check(r.reason == "marker", r, "step %d not reached" % k)
        phys, size = plain_image_place(r)
        data = take_image(r, ram, phys, size, os.path.join(m.tmp, "crash.img"))
        os.remove(ram)
        problems = ufs_check.check(data)
        check(not problems, r, "crash after step %d: %s" % (k, "; ".join(problems[:6])))
        for path, seed, length in kept_synced(steps, k):
            got = ufs_check.read_file(data, path)
            check(got == pattern(seed, length), r, "crash after step %d: %s, fsync'd at step %d, "
                  "reads back %s" % (k, path, seed, "nothing" if got is None else
                                     "%d wrong bytes" % len(got)))
            synced_checked += 1
    check(synced_checked > 0, r, "no fsync'd file was ever checked")

    # The last crash's volume boots again and is made writable.
    r = m.boot(modules=[os.path.join(m.tmp, "crash.img")], append="init_path=/sbin/init",
               marker=r"^init: / (stays|mounted)[^\n]*\n", timeout=240)
    check("init: / mounted read-write" in r.output, r, "the crashed volume was not mounted")
    check("was not properly dismounted" in r.output, r, "no unclean-volume warning")


if __name__ == "__main__":
    main([test_softdep_crash])
