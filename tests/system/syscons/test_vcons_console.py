#!/usr/bin/env python3
"""The video console as the kernel console. Asked for by the loader
("console=vidconsole", with the multiple-console flag -D), kernel
messages appear on the VGA text page in bright white while the serial
line keeps them too; /dev/console is the video console's terminal, and
a line typed with the monitor's sendkey reaches a program reading it.
Not asked for, the VGA page carries no kernel message."""
import os
import qemu_run
from systest import main, check
from vfs.test_fifo import root_with_program
from syscons.test_vcons import Monitor, monitor_args, screen, screen_when, text

ATTACH = "sc0: VGA <16 virtual consoles"


def boot(m, append, name):
    sock = os.path.join(m.tmp, name + ".sock")
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append=append,
                         modules=[root_with_program(m, "uvidcons")], extra=monitor_args(sock))
    return s, sock


def test_vcons_kernel_console(m):
    s, sock = boot(m, "-D console=vidconsole init_path=/sbin/uvidcons", "asked")
    try:
        check(s.expect(r"^" + ATTACH, timeout=180), s, "kernel messages on the serial line")
        check(s.expect(r"^uvidcons: ready$", timeout=60), s, "the program on the serial line")
        mon = Monitor(sock)
        scr = screen_when(mon, m, "asked", lambda p: any(
            text(r) == "uvidcons: on the video console" for r in p))
        rows = [text(r) for r in scr]
        at = [i for i, r in enumerate(rows) if r.startswith(ATTACH)]
        check(at, s, "the attach message on the VGA page: %r" % rows)
        row = scr[at[0]]
        check(all(a == 0x0f for _, a in row[:len(ATTACH)]), s,
              "kernel messages in bright white: %r" % row[:4])
        mine = [i for i, r in enumerate(rows) if r == "uvidcons: on the video console"]
        check(mine, s, "/dev/console on the VGA page: %r" % rows)
        check(all(a == 0x07 for _, a in scr[mine[0]][:8]), s, "user output in grey")
        for key in ["a", "b", "c", "ret"]:
            mon.command("sendkey " + key)
        check(s.expect(r"^uvidcons: typed abc$", timeout=60), s, "keys read from /dev/console")
        mon.close()
    finally:
        s.close()


def test_vcons_not_console(m):
    s, sock = boot(m, "init_path=/sbin/uvidcons", "not")
    try:
        check(s.expect(r"^uvidcons: on the video console$", timeout=180), s,
              "/dev/console is the serial line")
        mon = Monitor(sock)
        rows = [text(r) for r in screen(mon, m, "not")]
        check(not any(ATTACH in r for r in rows), s, "no kernel message on the VGA page")
        mon.close()
    finally:
        s.close()


if __name__ == "__main__":
    main([test_vcons_kernel_console, test_vcons_not_console])
