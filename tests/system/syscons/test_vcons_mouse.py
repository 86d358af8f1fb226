#!/usr/bin/env python3
"""The PS/2 mouse and the console mouse, driven through the emulator's
monitor like a hand on the mouse: the psm driver finds the emulator's
wheel mouse (IntelliMouse) at boot; a user program checks the node
rules (a read-only open cannot set the level, a second open gives
EBUSY, out-of-range levels, rates and resolutions give EINVAL), then
reads the packets that mouse_move and mouse_button make; then, as the
mouse daemon, hands each packet to the console: sysmouse gets its
packet, a drag with the left button marks a word on ttyv0 (shown in
swapped colours on the VGA text page) and the middle button pastes it
into ttyv0's input."""
import os
import qemu_run
from systest import main, check
from vfs.test_fifo import root_with_program
from syscons.test_vcons import Monitor, monitor_args, screen_when, text


def packet(s, what):
    """The next packet line's three bytes."""
    m = s.expect(r"^umouse: packet ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})$", timeout=60)
    check(m, s, "a packet for " + what)
    return [int(m.group(i), 16) for i in (1, 2, 3)]


def signed(b, neg):
    return b - 256 if neg else b


def test_vcons_mouse(m):
    sock = os.path.join(m.tmp, "monitor.sock")
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/umouse",
                         modules=[root_with_program(m, "umouse")], extra=monitor_args(sock))
    try:
        check(s.expect(r"^psm0: model IntelliMouse, device ID 3$", timeout=180), s,
              "the wheel mouse identified")
        check(s.expect(r"^umouse: model 4 id 3 buttons 3 iftype 3 packet 4$", timeout=60), s,
              "model, identifier, buttons and packet size at the native level")
        check(s.expect(r"^umouse: ready$", timeout=60), s, "ready")
        checks = [l for l in s.output.splitlines()
                  if l.startswith("umouse: ") and l.endswith((" ok", " FAILED"))]
        check(checks and not any(l.endswith("FAILED") for l in checks), s,
              "node rules: %r" % checks)
        check(len(checks) == 11, s, "expected 11 checks, saw %d" % len(checks))
        mon = Monitor(sock)
        mon.command("mouse_move 10 -5")
        p = packet(s, "a move")
        check(p[0] & 0x08 and not p[0] & 0x07, s, "no button, sync bit: %02x" % p[0])
        check(signed(p[1], p[0] & 0x10) == 10, s, "dx 10: %r" % p)
        # The monitor counts y downwards, the mouse upwards.
        check(signed(p[2], p[0] & 0x20) == 5, s, "dy 5: %r" % p)
        mon.command("mouse_button 1")
        p = packet(s, "the left button")
        check(p == [0x09, 0, 0], s, "left down: %r" % p)
        mon.command("mouse_button 0")
        p = packet(s, "the release")
        check(p == [0x08, 0, 0], s, "released: %r" % p)

        check(s.expect(r"^umouse: daemon ready$", timeout=60), s, "daemon ready")
        checks = [l for l in s.output.splitlines()
                  if l.startswith("umouse: ") and l.endswith((" ok", " FAILED"))]
        check(len(checks) == 17 and not any(l.endswith("FAILED") for l in checks), s,
              "console mouse checks: %r" % checks[11:])
        # Press on the "m" of "mouse", drag four cells right, release.
        mon.command("mouse_button 1")
        check(s.expect(r"^umouse: action 0 0 1$", timeout=60), s, "press forwarded")
        # Left down: 0x80 | buttons up (middle, right) = 0x83, no motion.
        check(s.expect(r"^umouse: sysmouse 83 00 00 00 00$", timeout=60), s,
              "sysmouse packet of the press")
        mon.command("mouse_move 32 0")
        check(s.expect(r"^umouse: action 32 0 1$", timeout=60), s, "drag forwarded")
        check(s.expect(r"^umouse: sysmouse 83 10 00 10 00$", timeout=60), s,
              "sysmouse packet of the drag: 32 split in two halves")
        mon.command("mouse_button 0")
        check(s.expect(r"^umouse: action 0 0 0$", timeout=60), s, "release forwarded")
        # The pointer moves off the word, forty pixels (two and a half
        # rows) down, and shows there in the four glyphs it is drawn into
        # (from 0xd0: left, right, lower left, lower right), the cells'
        # colours kept.
        mon.command("mouse_move 0 40")
        check(s.expect(r"^umouse: action 0 40 0$", timeout=60), s, "move forwarded")
        scr = screen_when(mon, m, "marked", lambda p: p[3][10][0] == 0xd0)
        pointer = [scr[3][10], scr[3][11], scr[4][10], scr[4][11]]
        check(pointer == [(0xd0, 0x07), (0xd1, 0x07), (0xd2, 0x07), (0xd3, 0x07)], s,
              "the pointer at row 3 column 10: %r" % (pointer,))
        check(all(c == (0x20, 0x07) for c in scr[3][:10] + scr[3][12:]), s,
              "the pointer alone on row 3")
        check(text(scr[0]) == "hello mouse world", s, "row 0: %r" % text(scr[0]))
        marked = [a for _, a in scr[0][6:11]]
        check(marked == [0x70] * 5, s, "the word marked in swapped colours: %r" % marked)
        check(scr[0][5][1] == 0x07 and scr[0][11][1] == 0x07, s, "only the word marked")
        mon.command("mouse_button 4")
        check(s.expect(r'^umouse: pasted "mouse"$', timeout=60), s, "the middle button pastes")
        mon.close()
    finally:
        s.close()


if __name__ == "__main__":
    main([test_vcons_mouse])
