#!/usr/bin/env python3
"""The console's requests and its switch protocol, from a user program on
the virtual terminals: out-of-range numbers give EINVAL, an exclusive
terminal is busy for others, the I/O privilege needs root; a screen in
process mode is acquired and released only as its program answers the
signals, a refused or unanswered release keeps the display, and the
fourth unanswered request gives up; histories share their budget and
screenshots reach into them. The VGA text page, read through the
monitor, shows the screen the program says is current, and under scroll
lock the keys page and step through its history."""
import os
import time
import qemu_run
from systest import main, check
from vfs.test_fifo import root_with_program
from syscons.test_vcons import Monitor, monitor_args, screen, text

CHECKS = 55


def wait_screen(mon, m, s, want, what):
    end = time.monotonic() + 60
    while True:
        got = [text(r) for r in screen(mon, m, "browse")]
        if got == want:
            return
        check(time.monotonic() < end, s, "%s: %r" % (what, got))
        time.sleep(0.2)


def test_vcons_vt(m):
    sock = os.path.join(m.tmp, "monitor.sock")
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/uvtswitch",
                         modules=[root_with_program(m, "uvtswitch")], extra=monitor_args(sock))
    try:
        done = s.expect(r"^uvtswitch: done, (\d+) failed$", timeout=180)
        check(done, s, "the program's summary")
        lines = s.output.splitlines()
        checks = [l for l in lines if l.startswith("uvtswitch: ") and l.endswith((" ok", " FAILED"))]
        failed = [l for l in checks if l.endswith(" FAILED")]
        check(not failed, s, "failed checks: %r" % failed)
        check(len(checks) == CHECKS, s, "expected %d checks, saw %d" % (CHECKS, len(checks)))
        mon = Monitor(sock)
        live = ["line %02d" % i for i in range(6, 30)] + [""]
        wait_screen(mon, m, s, live, "ttyv1 shown at the end")
        # Scroll lock and page up: the page before the live screen, its
        # last seven lines the ones scrolled off; scroll lock again: live.
        mon.command("sendkey scroll_lock")
        mon.command("sendkey pgup")
        back = [""] * 18 + ["v1 screen"] + ["line %02d" % i for i in range(6)]
        wait_screen(mon, m, s, back, "a page back in the history")
        mon.command("sendkey down")
        wait_screen(mon, m, s, back[1:] + ["line 06"], "a line down")
        mon.command("sendkey scroll_lock")
        wait_screen(mon, m, s, live, "the live screen again")
        mon.close()
    finally:
        s.close()


if __name__ == "__main__":
    main([test_vcons_vt])
