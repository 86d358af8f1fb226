#!/usr/bin/env python3
"""Debian's gdb against the remote stub on QEMU's second serial port (a
socket on the loopback): connect at the boot-flag entry, read registers,
break on a kernel function, continue to it, backtrace with names, detach;
the kernel goes on booting."""
import re
import socket
import subprocess
from systest import main, Failure
import qemu_run


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_gdb_breakpoint_backtrace_and_detach(m):
    port = free_port()
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="-d -g",
                         extra=["-serial", "tcp:127.0.0.1:%d,server=on,wait=off" % port])
    if s.expect(r"KDB: current backend: gdb", 60) is None or \
            s.expect(r"KDB: enter: Boot flags requested debugger", 60) is None:
        raise Failure("the remote stub was not entered\n" + s.close().report())
    cmd = ["gdb", "-nx", "-batch",
           "-ex", "set architecture i386", "-ex", "set osabi none",
           "-ex", "set remotetimeout 30",
           "-ex", "target remote 127.0.0.1:%d" % port,
           "-ex", "info registers eip esp ebp",
           "-ex", "x/2xw $esp",
           "-ex", "break kernel::proc0_init",
           "-ex", "continue",
           "-ex", "bt",
           "-ex", "info threads",
           "-ex", "detach",
           m.kernel]
    try:
        g = subprocess.run(cmd, capture_output=True, text=True, timeout=240)
    except subprocess.TimeoutExpired as e:
        raise Failure("gdb did not finish: %s\n%s" % (e.stderr, s.close().report()))
    out = g.stdout + g.stderr
    booted = s.expect(r"Timecounters tick every", 120)
    r = s.close()
    want = [
        r"in kernel::kdb_cpu_trap_breakpoint \(\)",
        r"^eip\s+0xc0[0-9a-f]+\s+0xc0[0-9a-f]+ <kernel::kdb_cpu_trap_breakpoint\(\)\+1>",
        r"^esp\s+0xc[0-9a-f]+",
        r"^Breakpoint 1 at 0xc0[0-9a-f]+: file .*kern_proc\.cc",
        r"^Breakpoint 1, kernel::proc0_init \(\)",
        r"^#0  kernel::proc0_init \(\)",
        r"^#1  0xc0[0-9a-f]+ in kernel::mi_startup \(\)",
        r"^\* 1    Remote target\s+kernel::proc0_init",
        r"Remote target\) detached",
    ]
    for w in want:
        if not re.search(w, out, re.M):
            raise Failure("gdb output lacks %r:\n%s\n%s" % (w, out, r.report()))
    if booted is None:
        raise Failure("the kernel did not go on after detach\n" + r.report())


if __name__ == "__main__":
    main([test_gdb_breakpoint_backtrace_and_detach])
