#!/usr/bin/env python3
"""The keyboard's system keys, typed with the monitor's sendkey through
the i8042, the AT keyboard and the keyboard registry into the video
console. With hw.vuraviz.kbd_debug and hw.vuraviz.kbd_reboot set to 0 by
the program, control-alt-escape (the debugger) and control-alt-delete
(reboot) do nothing: the line typed after them still reaches the program
reading ttyv0, and neither the debugger nor the shutdown speaks. Set to 1,
the debugger key enters the debugger (the machine goes on after "c"), and
the reboot key shuts the machine down."""
import os
import qemu_run
from systest import main, check
from vfs.test_fifo import root_with_program
from syscons.test_vcons import Monitor, monitor_args

DEBUGGER = "ctrl-alt-esc"
REBOOT = "ctrl-alt-delete"


def typed(mon, keys):
    for key in keys:
        mon.command("sendkey " + key)


def sysctls(s, value):
    for name in ("kbd_reboot", "kbd_debug"):
        check(s.expect(r"^ukbdkeys: sysctl hw\.vuraviz\.%s %d error 0$" % (name, value),
                       timeout=60), s, "hw.vuraviz.%s set to %d" % (name, value))


def test_vcons_system_keys(m):
    sock = os.path.join(m.tmp, "keys.sock")
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/ukbdkeys",
                         modules=[root_with_program(m, "ukbdkeys")], extra=monitor_args(sock))
    try:
        sysctls(s, 0)
        check(s.expect(r"^ukbdkeys: gated$", timeout=180), s, "the program ready")
        mon = Monitor(sock)
        typed(mon, [DEBUGGER, REBOOT, "ctrl-alt-kp_decimal", "a", "ret"])
        check(s.expect(r"^ukbdkeys: line a$", timeout=60), s,
              "the line typed after the gated keys")
        check("KDB: enter" not in s.output, s, "the debugger key was gated")
        check("Uptime:" not in s.output, s, "the reboot key was gated")

        s.send("arm\r")
        sysctls(s, 1)
        check(s.expect(r"^ukbdkeys: armed$", timeout=60), s, "the keys armed")
        typed(mon, [DEBUGGER])
        check(s.expect(r"KDB: enter: manual escape to debugger", timeout=60), s,
              "the debugger key entered the debugger")
        check(s.expect(r"db>", timeout=60), s, "the debugger's prompt")
        s.send("c\r")
        typed(mon, ["b", "ret"])
        check(s.expect(r"^ukbdkeys: line b$", timeout=60), s, "the machine went on")
        typed(mon, [REBOOT])
        check(s.expect(r"^Uptime: ", timeout=60), s, "the reboot key shut the machine down")
        mon.close()
    finally:
        s.close()


if __name__ == "__main__":
    main([test_vcons_system_keys])
