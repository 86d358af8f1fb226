#!/usr/bin/env python3
"""The video console on the emulator's VGA: a user program writes text
and escape sequences to the virtual terminals, and the test reads the
VGA text page through the emulator's monitor (pmemsave) after each step
the program announces, comparing characters and attributes cell by cell:
the cursor address, bold red and reverse colours, a deleted character, an
erase to the line's end in a background colour, a tab stop; then the
switch sequence that makes ttyv1 the current screen; then thirty lines
that scroll ttyv1; then keys typed with the monitor's sendkey through the
i8042 and the AT keyboard: alt-F1 switches back to ttyv0, and a line with
shifted, caps-locked and control characters and a function key reaches
the program reading ttyv0. The serial console carries the program's lines all the
while."""
import os
import socket
import time
import qemu_run
from systest import main, check, Failure
from vfs.test_fifo import root_with_program

COLS, ROWS = 80, 25
TEXT_PAGE = 0xb8000


class Monitor:
    """The emulator's human monitor on a UNIX socket."""

    def __init__(self, path, timeout=60):
        end = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(timeout)
        self._until(b"(qemu) ")

    def _until(self, marker):
        data = b""
        while marker not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failure("the monitor closed")
            data += chunk
        return data

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self._until(b"(qemu) ")

    def close(self):
        self.sock.close()


def monitor_args(path):
    return ["-chardev", "socket,id=vmon,path=%s,server=on,wait=off" % path,
            "-mon", "chardev=vmon,mode=readline"]


def screen(mon, m, name, rows=ROWS):
    """The text page as rows of (character, attribute) pairs."""
    path = os.path.join(m.tmp, name)
    size = COLS * rows * 2
    mon.command('pmemsave 0x%x %d "%s"' % (TEXT_PAGE, size, path))
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != size:
        raise Failure("pmemsave gave %d bytes" % len(data))
    return [[(data[2 * (r * COLS + c)], data[2 * (r * COLS + c) + 1]) for c in range(COLS)]
            for r in range(rows)]


def screen_when(mon, m, name, ready, rows=ROWS, timeout=60):
    """The text page once ready(page) holds, or the last one read after
    timeout seconds: output reaches the page at the console's next
    refresh, a tick after the write returned."""
    end = time.monotonic() + timeout
    while True:
        scr = screen(mon, m, name, rows)
        if ready(scr) or time.monotonic() > end:
            return scr
        time.sleep(0.1)


def text(row):
    return bytes(c for c, _ in row).decode("latin-1").rstrip()


def cells(row, start, s, attr):
    return row[start:start + len(s)] == [(ord(ch), attr) for ch in s]


def test_vcons_screen(m):
    sock = os.path.join(m.tmp, "monitor.sock")
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/uvcons",
                         modules=[root_with_program(m, "uvcons")], extra=monitor_args(sock))
    try:
        check(s.expect(r"^uvcons: 16 terminals$", timeout=180), s, "the sixteen ttyv nodes")
        check(s.expect(r"^uvcons: step 1 ready$", timeout=60), s, "step 1")
        mon = Monitor(sock)
        scr = screen_when(mon, m, "step1", lambda p: text(p[9]) != "")
        check(text(scr[0]) == "hello, screen", s, "row 0: %r" % text(scr[0]))
        check(all(a == 0x07 for _, a in scr[0]), s, "row 0 in the user attribute")
        check(cells(scr[2], 6, "xy", 0x07) and text(scr[2]) == "      xy", s,
              "ESC [ 3 ; 7 H: %r" % text(scr[2]))
        check(cells(scr[4], 0, "RED", 0x0c), s, "bold red: %r" % scr[4][:3])
        check(cells(scr[4], 3, " ", 0x07) and cells(scr[4], 4, "REV", 0x70), s,
              "reset, then reverse: %r" % scr[4][3:7])
        check(text(scr[5]) == "abdef", s, "ESC [ P deleted one: %r" % text(scr[5]))
        check(scr[7] == [(0x20, 0x17)] * COLS, s, "ESC [ 44 m ESC [ K: %r" % scr[7][:4])
        check(cells(scr[9], 0, "tab", 0x07) and cells(scr[9], 8, "here", 0x07), s,
              "tab stop: %r" % text(scr[9]))
        s.send("go\n")

        check(s.expect(r"^uvcons: step 2 ready$", timeout=60), s, "step 2")
        scr = screen_when(mon, m, "step2", lambda p: text(p[0]) == "second screen")
        check(text(scr[0]) == "second screen", s, "ttyv1 shown: %r" % text(scr[0]))
        check(all(text(r) == "" for r in scr[1:]), s, "the rest of ttyv1 blank")
        s.send("go\n")

        check(s.expect(r"^uvcons: step 3 ready$", timeout=60), s, "step 3")
        # Lines 0 to 30 were written (line 0 behind "second screen", 30
        # empty with the cursor): the last 25 stay.
        scr = screen_when(mon, m, "step3", lambda p: text(p[23]) == "row 29")
        want = ["row %02d" % i for i in range(6, 30)] + [""]
        got = [text(r) for r in scr]
        check(got == want, s, "scrolled: %r" % got)
        s.send("go\n")

        # The keyboard: alt-F1 brings ttyv0 back, then a line typed with
        # shift, caps lock and a function key reaches the program.
        check(s.expect(r"^uvcons: step 4 reading$", timeout=60), s, "step 4")
        mon.command("sendkey alt-f1")
        end = time.monotonic() + 60
        while text(screen(mon, m, "step4")[0]) != "hello, screen":
            check(time.monotonic() < end, s, "alt-F1 did not bring ttyv0 back")
            time.sleep(0.2)
        for key in ["h", "i", "spc", "shift-w", "caps_lock", "x", "caps_lock", "y",
                    "shift-1", "ctrl-a", "f1", "ret"]:
            mon.command("sendkey " + key)
        line = "hi WXy!".encode() + b"\x01\x1b[M\n"
        want = "uvcons: line " + " ".join("%02x" % b for b in line)
        check(s.expect("^" + want + "$", timeout=60), s,
              "the typed line, %r" % want)
        mon.close()
    finally:
        s.close()


def test_keymap_restriction(m):
    """hw.kbd.keymap_restrict_change: 1 by default, so that a process
    without root that has a virtual terminal open cannot bind reboot to a
    key; at 0 it can. Out-of-range key numbers give EINVAL."""
    r = m.boot(append="init_path=/sbin/ukbdmap", modules=[root_with_program(m, "ukbdmap")],
               marker=r"^ukbdmap: done, \d+ failed$", timeout=180)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("ukbdmap: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    check(len(checks) == 14, r, "expected 14 checks, saw %d" % len(checks))
    check("ukbdmap: done, 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_vcons_screen, test_keymap_restriction])
