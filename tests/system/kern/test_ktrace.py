#!/usr/bin/env python3
"""Process services from user mode, in one boot on a writable FAT root: a
tracer steps a child through a few system calls and reads and writes its
registers and memory; the kernel writes a trace file whose records the
program decodes; the process list is read and matched against the program
and its children; accounting records are written at exit and decoded."""
import os
import subprocess
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "uproctrace")


def test_process_services(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    r = m.boot(append="selftest=fssys fssys.program=uproctrace",
               modules=[fat, program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uproctrace: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    for needed in ("three single steps, each a new program counter",
                   "entry registers: getpid's number",
                   "system call record with 3 arguments is 16 bytes",
                   "no kernel addresses in records",
                   "kern.proc.all lists self and child",
                   "record: command, uid, gid, no terminal"):
        check("uproctrace: %s ok" % needed in lines, r, "missing check: " + needed)
    check(len(checks) >= 60, r, "only %d checks ran" % len(checks))
    check("uproctrace: done, 0 failed" in lines, r, "the program's summary")
    check("Accounting enabled" in r.output and "Accounting disabled" in r.output, r,
          "accounting messages")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_process_services])
