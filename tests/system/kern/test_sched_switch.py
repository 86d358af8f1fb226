#!/usr/bin/env python3
"""What a process keeps across context switches, from user mode in one
boot: a CPU-time limit warns with SIGXCPU at the soft limit, again five
seconds later, and kills at the hard limit; a watchpoint a tracer sets
fires in the traced child after many switches, never in a neighbour
writing the same address and never for the kernel's own write; an I/O
permission map lets its owner read a port across switches while its child
and other processes fault; the asynchronous traps show in
vm.stats.sys.v_trap."""
import os
import re
import subprocess
import sys
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "uswitchstate")


def test_switch_state(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    r = m.boot(append="selftest=fssys fssys.program=uswitchstate",
               modules=[fat, program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uswitchstate: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    for needed in ("each signal's trap counted", "yield returns 0",
                   "owner reads its port across switches, its child faults",
                   "a port next to the granted one faults",
                   "a process without a map faults",
                   "first write stops the child after switches",
                   "second write stops it, the kernel's write did not",
                   "neighbour writing the same address never trapped",
                   "first SIGXCPU at the soft limit",
                   "second SIGXCPU five seconds later",
                   "killed with SIGKILL at the hard limit"):
        check("uswitchstate: %s ok" % needed in lines, r, "missing check: " + needed)
    check(re.search(r"pid \d+ \(uswitchstate\), uid 0, was killed: exceeded maximum CPU limit",
                    r.output) is not None, r, "the kill's log line")
    check("uswitchstate: done, 0 failed" in lines, r, "the program's summary")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_switch_state])
