#!/usr/bin/env python3
"""A panic on the real image: the message, the stack trace, the shutdown
sequence with its automatic reboot, and the reset that ends QEMU."""
import sys
import os
import re
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order


def test_panic_prints_message_trace_and_reboots(m):
    r = m.boot(append="selftest=panic debug.debugger_on_panic=0", timeout=120,
               stop_on_panic=False)
    check(r.reason == "exit", r, "QEMU did not end with the reset")
    check(r.status == 0, r, "QEMU ended by something else than a reset")
    lines_in_order(r, [
        "panic: selftest panic 42",
        "Cannot dump. No dump device defined.",
        "Automatic reboot in 15 seconds - press a key on the console to abort",
        "Rebooting...",
    ])
    lines = r.output.splitlines()
    at = lines.index("panic: selftest panic 42")
    # The panic trace is the debugger's: "function(args) at location".
    trace = [l for l in lines[at + 1:] if re.match(r"^\w+\(.*\) at \w+", l)]
    check(len(trace) >= 2, r, "no stack trace after the panic message")
    check(any(l.startswith("_ZN6kernel6vpanicEPKcPc(") for l in trace), r,
          "the trace does not show vpanic")
    check(any(l.startswith("_ZN6kernel5panicEPKcz(") for l in trace), r,
          "the trace does not show panic")
    check(re.search(r"^Uptime: (\d+m)?\d+s$", r.output, re.M), r, "no uptime line")
    # A panic never syncs (kern.sync_on_panic is 0).
    check("syncing disks... " not in r.output, r, "a panic synced the disks")


if __name__ == "__main__":
    main([test_panic_prints_message_trace_and_reboots])
