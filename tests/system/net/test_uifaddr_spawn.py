#!/usr/bin/env python3
"""uifaddr's spawn reaps its children: our kernel runs uifaddr as process
1, and 200 programs spawned from its console, eight to a line, each one
run and gone before the next line, all start (each answer a process id,
none -1), where every one left unreaped would hold a process slot until
the process limit refused every fork; a program run and waited for after
them ends with status 0."""
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
from uifaddr_console import ask  # noqa: E402

READY = r"^uifaddr: ready 1$"
SPAWNS, PER_LINE = 200, 8
SPAWNED = re.compile(r"^uifaddr: spawn (-?\d+)$", re.M)
RAN = re.compile(r"^uok: running as /sbin/uok$", re.M)


def test_spawned_programs_are_reaped(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", programs=("uok",),
                   append="uifaddr.0=em0,0,10.1.0.1/24", ready=READY)
        b.link(r.port(0), b.wire("w0"))
        b.start()
        b.ready()
        start = len(r.text())

        def counts():
            t = r.text()[start:]
            return [int(p) for p in SPAWNED.findall(t)], len(RAN.findall(t))
        for done in range(0, SPAWNS, PER_LINE):
            r.send(";".join(["spawn /sbin/uok"] * PER_LINE) + "\n")
            want = done + PER_LINE
            # Each line's programs have run before the next is typed.
            end = time.monotonic() + 120
            while time.monotonic() < end:
                pids, ran = counts()
                if any(p <= 0 for p in pids) or (len(pids) >= want and ran >= want):
                    break
                time.sleep(0.2)
            pids, ran = counts()
            b.check(len(pids) >= want and ran >= want and all(p > 0 for p in pids),
                    "after %d spawns: %d answers, %d ran, refused %r" % (
                        want, len(pids), ran, [p for p in pids if p <= 0][:4]))
        ran = len(RAN.findall(r.text()[start:]))
        b.check(ran == SPAWNS, "programs that ran: %d of %d" % (ran, SPAWNS))
        got = ask(r, "run /sbin/uok", r"^uifaddr: run /sbin/uok status (-?\d+)")
        b.check(got.group(1) == "0", "a program run after them: status %s" % got.group(1))


if __name__ == "__main__":
    main([test_spawned_programs_are_reaped])
