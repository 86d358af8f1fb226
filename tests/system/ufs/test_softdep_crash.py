#!/usr/bin/env python3
"""Crash consistency of soft updates: /sbin/sdwork runs a seeded file
workload (create, write, fsync, rename, remove, truncate, mkdir, rmdir) on
a root volume marked for soft updates (tools/mkroot.py --softdep), and
the volume is taken as a crash would leave it right after each step of a
table of 50: sdwork waits there (sdwork.pause), the emulator is stopped
whole and its memory read, then both go on, so one boot gives every
point. The machine's memory is a file, so the memory disk is taken out of
it as the crash left it, and checked by ufs_check.py, written from the
on-disk format (Debian has no UFS checker): no entry names a free inode,
no block is claimed twice or points at a free fragment, no file has fewer
links than names. Every file the workload fsync'd and no later step
touches must read back whole, and no point holds a name that only a
later step makes.
The last crashed volume then boots again: soft updates lets an unclean
volume without a check request mount."""
import os
import re
import signal
import subprocess
import sys
from qemu_run import TOP
from systest import main, check, Failure, user_program
import qemu_run
from guest_ram import memory_slice
from boot.test_rwroot import ram_backend, take_image, plain_image_place
import ufs_check

SEED, STEPS, NFILES, NDIRS = 84, 120, 8, 3
PAUSE = 2
CRASH_STEPS = list(range(PAUSE, 102, PAUSE))  # 50 points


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


def crashes(m, take, steps=CRASH_STEPS, append="", modules=(), extra=()):
    """One boot of sdwork, paused after every PAUSE-th step: at each step of
    steps the emulator is stopped whole while take(session) reads the
    volume, so what it reads is what a crash right after the step leaves.
    Yields (step, what take read, the session, for reports); the machine is
    ended after the last step."""
    if any(k % PAUSE for k in steps):
        raise ValueError("sdwork pauses only after every %dth step" % PAUSE)
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, modules=modules, extra=extra,
                         append="init_path=/sbin/sdwork sdwork.pause=%d %s" % (PAUSE, append))
    try:
        for k in range(PAUSE, max(steps) + 1, PAUSE):
            if not s.expect(r"^sdwork: step %d\n" % k, timeout=240):
                raise Failure("step %d not reached\n%s" % (k, s.report()))
            if k in steps:
                os.kill(s.proc.pid, signal.SIGSTOP)
                try:
                    data = take(s)
                finally:
                    os.kill(s.proc.pid, signal.SIGCONT)
                yield k, data, s
            if k < max(steps):
                s.send("\n")
    finally:
        s.close()


def check_work(r, steps, upto):
    """What sdwork said of its work up to step upto is what the model of it
    takes: the same fsyncs, and no step that failed."""
    said = sorted(re.findall(r"^sdwork: synced (\S+) seed (\d+) len (\d+)$", r.output, re.M))
    model = sorted((sy[0], str(sy[1]), str(sy[2])) for step, _, sy in steps
                   if sy is not None and step <= upto)
    check(said == model, r, "sdwork's fsyncs %s, the model's %s" % (said, model))
    failed = re.findall(r"^sdwork: step \d+ .*errno \d+$", r.output, re.M)
    check(not failed, r, "steps failed: %s" % failed[:6])


def check_crash(r, steps, k, data):
    """ufs_check finds nothing, every fsync'd file no later step touches
    reads back whole, and no name under /w is one that only a later step
    makes: the count of the fsync'd files checked."""
    problems = ufs_check.check(data)
    check(not problems, r, "crash after step %d: %s" % (k, "; ".join(problems[:6])))
    made = set().union(*(t for step, t, _ in steps if step <= k))
    later = sorted(p for p in ufs_check.tree(data) if p.startswith("/w/") and p not in made)
    check(not later, r, "crash after step %d holds names only later steps make: %s" %
          (k, later[:6]))
    kept = kept_synced(steps, k)
    for path, seed, length in kept:
        got = ufs_check.read_file(data, path)
        check(got == pattern(seed, length), r, "crash after step %d: %s, fsync'd at step %d, "
              "reads back %s" % (k, path, seed, "nothing" if got is None else
                                 "%d wrong bytes" % len(got)))
    return len(kept)


def test_softdep_crash(m):
    img0 = os.path.join(m.tmp, "work0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", img0,
                    user_program(m, "init"),
                    user_program(m, "sdwork") + "=/sbin/sdwork"], check=True)
    steps = workload()
    ram, extra = ram_backend(m, "crash.bin")
    crash = os.path.join(m.tmp, "crash.img")

    def take(s):
        phys, size = plain_image_place(s)
        return take_image(s, memory_slice(ram, phys, size, crash))

    synced_checked = 0
    r = None
    for k, data, r in crashes(m, take, modules=[img0], extra=extra):
        synced_checked += check_crash(r, steps, k, data)
    os.remove(ram)
    check_work(r, steps, CRASH_STEPS[-1])
    check(synced_checked > 0, r, "no fsync'd file was ever checked")

    # The last crash's volume boots again and is made writable.
    r = m.boot(modules=[crash], append="init_path=/sbin/init",
               marker=r"^init: / (stays|mounted)[^\n]*\n", timeout=240)
    check("init: / mounted read-write" in r.output, r, "the crashed volume was not mounted")
    check("was not properly dismounted" in r.output, r, "no unclean-volume warning")


if __name__ == "__main__":
    main([test_softdep_crash])
