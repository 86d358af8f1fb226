#!/usr/bin/env python3
"""Runs one GoogleTest program (or one shard of it) as one CTest test.

Every emulator start costs (the host tests are 32-bit programs that run
under qemu-i386), so a program runs all its test cases in one process
instead of one process per case. GoogleTest still prints every case's
name as it runs; at the end this runner prints a summary whose last lines
name each failing case, so a failure is found at the bottom of the log.

A case that crashes the process (a signal, an abort, an exit in the middle)
would hide the cases after it: the runner names the case that was running
and starts the program again on the cases not yet run.

Every case must pass after the cases before it: one that fails there and
passes alone fails its program too, and the summary marks it
ORDER-DEPENDENT.

    run_gtest.py [--emulator E] [--shard I/N] [--xml DIR] -- PROGRAM [ARGS]
"""
import argparse
import os
import re
import subprocess
import sys
import time

RUN = re.compile(r"^\[ RUN      \] (\S+)", re.M)
# A case's end line carries its time; the summary lines at the end do not.
END = r"^\[ *%s *\] ([^\s,]+)(?:,.*)? \(\d+ ms\)$"
ENDED = re.compile(END % "(?:OK|FAILED|SKIPPED)", re.M)
FAILED = re.compile(END % "FAILED", re.M)
SKIPPED = re.compile(END % "SKIPPED", re.M)


def without(base, exclude):
    """The GoogleTest filter `base` less the cases in `exclude`."""
    if not exclude:
        return base
    sep = ":" if "-" in base else "-"
    return base + sep + ":".join(exclude)


def run_once(cmd, env, extra_filter):
    args = list(cmd)
    if extra_filter:
        args.append("--gtest_filter=" + extra_filter)
    proc = subprocess.Popen(args, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)
    out = []
    for raw in proc.stdout:
        line = raw.decode("utf-8", "replace")
        sys.stdout.write(line)
        out.append(line)
    sys.stdout.flush()
    return proc.wait(), "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", default="")
    ap.add_argument("--shard", default="", help="I/N: run shard I of N")
    ap.add_argument("--xml", default="", help="directory for JUnit XML reports")
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.cmd[1:] if a.cmd[:1] == ["--"] else a.cmd
    if not cmd:
        ap.error("no program given")
    name = os.path.basename(cmd[0])
    env = dict(os.environ)
    if a.shard:
        index, total = a.shard.split("/")
        env["GTEST_SHARD_INDEX"] = index
        env["GTEST_TOTAL_SHARDS"] = total
        name += ".%s" % index
    if a.xml:
        os.makedirs(a.xml, exist_ok=True)
    if a.emulator:
        cmd = [a.emulator] + cmd
    cmd = cmd + ["--gtest_color=no"]

    # A filter from the environment (GTEST_FILTER) still holds when the
    # runner narrows the cases on its own command line.
    base_filter = env.pop("GTEST_FILTER", "")
    if base_filter:
        cmd = cmd + ["--gtest_filter=" + base_filter]
    start = time.monotonic()
    done, failed, skipped, crashed = [], [], [], []
    exclude = []
    attempt = 0
    while True:
        run_cmd = list(cmd)
        if a.xml:
            run_cmd.append("--gtest_output=xml:%s/%s.%d.xml" % (a.xml, name, attempt))
        status, out = run_once(run_cmd, env, without(base_filter, exclude))
        started = RUN.findall(out)
        ended = set(ENDED.findall(out))
        done += [t for t in started if t in ended]
        failed += [t for t in FAILED.findall(out) if t not in failed]
        skipped += [t for t in SKIPPED.findall(out) if t not in skipped]
        unfinished = [t for t in started if t not in ended]
        if status == 0 or not unfinished:
            break
        # The process died inside a case: name it, then go on without it.
        victim = unfinished[-1]
        crashed.append((victim, status))
        print("\nrun_gtest: %s ended the process (status %d); "
              "running the remaining cases again" % (victim, status))
        exclude += started
        attempt += 1
        if attempt > 50:
            break

    # A case that fails only after other cases in the same process leans on
    # state they leave behind. It fails its program all the same; run again
    # alone, the summary says so, which points at what to make stand alone.
    alone_ok = []
    for t in failed + [c for c, _ in crashed]:
        if t in alone_ok:
            continue
        print("\nrun_gtest: running %s again alone" % t)
        # Alone means outside any shard: under the shard's variables
        # the filter may select nothing, and nothing run passes.
        solo = {k: v for k, v in env.items()
                if k not in ("GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS")}
        st, out = run_once(cmd, solo, t)
        if st == 0 and ("[       OK ] %s " % t) in out:
            alone_ok.append(t)
    exited_bad = status != 0 and not unfinished and not failed
    bad = bool(failed or crashed or exited_bad)

    elapsed = time.monotonic() - start
    print("\nrun_gtest: %s: %d cases run, %d failed, %d crashed, %d skipped, %.1fs"
          % (name, len(done) + len(crashed), len(failed), len(crashed),
             len(skipped), elapsed))
    def order(t):
        return " (ORDER-DEPENDENT: passes alone)" if t in alone_ok else ""
    for t in failed:
        print("run_gtest: FAILED  %s%s" % (t, order(t)))
    for t, st in crashed:
        print("run_gtest: CRASHED %s (status %d)%s" % (t, st, order(t)))
    if exited_bad:
        print("run_gtest: the program exited with status %d" % status)
    sys.exit(1 if bad else 0)

if __name__ == "__main__":
    main()
