#!/usr/bin/env python3
"""The video adapter on the emulator's three VGA models (the standard
VGA, the Cirrus card and the ISA VGA): it is found, registered and
attached as "vga0" (one device only, its ports and memory claimed; one
console "sc0"), its information and current mode reach a program on
ttyv0, its modes are listed by number, an unknown mode number gives
EINVAL, and the current mode is found again by its geometry. Then the
program loads an 8-line font and switches ttyv0 to 80x50: the test reads
the text page and a screendump through the monitor: fifty rows of eight
scan lines, the program's text on the first and the last row, and the
box the program drew into its font shown for its 'X'."""
import os
import re
import qemu_run
from systest import main, check
from vfs.test_fifo import root_with_program
from syscons.test_vcons import Monitor, monitor_args, screen_when, text



def read_ppm(path):
    """A binary PPM screendump: width, height and its RGB bytes."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    assert fields[0] == b"P6", fields[0]
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos:pos + w * h * 3]


def glyph(w, pixels, cell_w, cell_h, col, row):
    """The cell's scan lines as strings of '#' (lit) and '.', eight dots each."""
    lines = []
    for y in range(row * cell_h, (row + 1) * cell_h):
        line = ""
        for x in range(col * cell_w, col * cell_w + 8):
            r, g, b = pixels[3 * (y * w + x):3 * (y * w + x) + 3]
            line += "#" if r + g + b > 3 * 0x40 else "."
        lines.append(line)
    return lines


ADAPTERS = [("std", ["-vga", "std"]), ("cirrus", ["-vga", "cirrus"]),
            ("isa-vga", ["-vga", "none", "-device", "isa-vga"])]


def test_vcons_vga_models(m):
    root = root_with_program(m, "uvga")
    for name, extra in ADAPTERS:
        sock = os.path.join(m.tmp, "monitor-%s.sock" % name)
        s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/uvga",
                             modules=[root], extra=extra + monitor_args(sock))
        try:
            # ttyv3, in the 80x25 mode of the boot, is shown while ttyv0 is
            # in 80x50: its 'X' is the 16-line font's, not the box.
            check(s.expect(r"^uvga: ttyv3 shown$", timeout=180), s, "%s: ttyv3 shown" % name)
            mon = Monitor(sock)
            scr = screen_when(mon, m, "80x25-%s" % name, lambda p: p[0][0][0] == ord("X"))
            check(scr[0][0] == (ord("X"), 0x07), s, "%s: ttyv3's text: %r" % (name, scr[0][:2]))
            dump = os.path.join(m.tmp, "80x25-%s.ppm" % name)
            mon.command('screendump "%s"' % dump)
            w, h, pixels = read_ppm(dump)
            got = glyph(w, pixels, w // 80, 16, 0, 0)
            check(h == 400 and got[0] == "." * 8 and any("#" in l for l in got[2:14]), s,
                  "%s: the 16-line X in 80x25: %r" % (name, got))
            mon.close()
            s.send("go\n")
            done = s.expect(r"^uvga: done, (\d+) failed$", timeout=180)
            check(done, s, "%s: the program's summary" % name)
            out = s.output
            check(re.search(r"^vga0: vga <VGA, colour, mode 24>$", out, re.M), s,
                  "%s: the adapter attached" % name)
            check(re.search(r"^vga0: <Generic ISA VGA> at port 0x3c0-0x3df iomem "
                            r"0xa0000-0xbffff on isa0$", out, re.M), s,
                  "%s: the adapter's ports and memory claimed by its device" % name)
            units = sorted(set(re.findall(r"^((?:vga|sc)\d+): ", out, re.M)))
            check(units == ["sc0", "vga0"], s,
                  "%s: one adapter device and one console beside the hints': %r" % (name, units))
            info = re.search(r"^uvga: type (\d+) name (\S+) flags 0x([0-9a-f]+) crtc 0x3d4 "
                             r"window 0xb8000 mode 24$", out, re.M)
            check(info and info.group(1) == "5" and info.group(2) == "vga", s,
                  "%s: a colour VGA in mode 24" % name)
            modes = re.search(r"^uvga: modes (.*)$", out, re.M)
            listed = modes.group(1).split() if modes else []
            check("24:80x25" in listed and not any(l.startswith("25:") for l in listed), s,
                  "%s: the colour text mode listed, the monochrome one not: %r" % (name, listed))
            failed = [l for l in out.splitlines() if l.startswith("uvga: ") and
                      l.endswith(" FAILED")]
            check(done.group(1) == "0" and not failed, s, "%s: failed checks %r" % (name, failed))
            mapped = [l for l in out.splitlines() if l.startswith("uvga: ") and any(
                w in l for w in ("text page", "mapped page", "past the window", "maps nothing"))]
            check(len(mapped) == 4 and all(l.endswith(" ok") for l in mapped), s,
                  "%s: the text page mapped through the shown screen only: %r" % (name, mapped))
            mon = Monitor(sock)
            scr = screen_when(mon, m, "80x50-%s" % name, lambda p: text(p[49]) == "bottom",
                              rows=50)
            check(scr[0][0] == (ord("X"), 0x07) and text(scr[49]) == "bottom", s,
                  "%s: 80x50 text: %r %r" % (name, scr[0][:2], text(scr[49])))
            check(scr[0][1] == (0x20, 0x70), s,
                  "%s: the block cursor on the second cell: %r" % (name, scr[0][1]))
            dump = os.path.join(m.tmp, "80x50-%s.ppm" % name)
            mon.command('screendump "%s"' % dump)
            w, h, pixels = read_ppm(dump)
            cell_w = w // 80
            check(h == 400 and cell_w in (8, 9), s, "%s: 80 columns of 50 rows of 8 lines: "
                  "%dx%d" % (name, w, h))
            box = ["########"] + ["#......#"] * 6 + ["########"]
            got = glyph(w, pixels, cell_w, 8, 0, 0)
            check(got == box, s, "%s: the loaded font's X: %r" % (name, got))
            mon.close()
        finally:
            s.close()


if __name__ == "__main__":
    main([test_vcons_vga_models])
