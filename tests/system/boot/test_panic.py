#!/usr/bin/env python3
"""A panic on the real image: the message, the stack trace, the shutdown
sequence with its automatic reboot, and the reset that ends QEMU. A panic
inside a preloaded module names the module's function and the kernel's in
its trace."""
import re
from systest import main, check, lines_in_order, built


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


def test_module_panic_trace_names_module_and_kernel(m):
    r = m.boot(append="selftest=kldpanic debug.debugger_on_panic=0",
               modules=[built(m, "modules", "kldtest_a.ko")], timeout=120,
               stop_on_panic=False)
    check(r.reason == "exit", r, "QEMU did not end with the reset")
    lines = r.output.splitlines()
    check("panic: kldtest_a panic 42" in lines, r, "no panic in module A")
    after = lines[lines.index("panic: kldtest_a panic 42") + 1:]
    trace = [l for l in after if re.match(r"^\w+\(.*\) at \w+", l)]
    names = [l.split("(")[0] for l in trace]
    # The module's function, the kernel's panic above it and the
    # self-test that called it below.
    check("kldtest_a_panic" in names, r, "the trace does not name the module's "
          "function: %r" % trace)
    at = names.index("kldtest_a_panic")
    check("_ZN6kernel5panicEPKcz" in names[:at], r, "no panic above the module: %r" % trace)
    check(any("kld_panic_selftest" in n for n in names[at + 1:]), r,
          "no kernel caller below the module: %r" % trace)


if __name__ == "__main__":
    main([test_panic_prints_message_trace_and_reboots,
          test_module_panic_trace_names_module_and_kernel])
