#!/usr/bin/env python3
"""The video adapter on the emulator's three VGA models (the standard
VGA, the Cirrus card and the ISA VGA): it is found, registered and
attached as "vga0", its information and current mode reach a program on
ttyv0, its modes are listed by number, an unknown mode number gives
EINVAL, and the current mode is found again by its geometry."""
import os
import re
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run
from systest import main, check
from test_fifo import root_with_program

ADAPTERS = [("std", ["-vga", "std"]), ("cirrus", ["-vga", "cirrus"]),
            ("isa-vga", ["-vga", "none", "-device", "isa-vga"])]


def test_vcons_vga_models(m):
    root = root_with_program(m, "uvga")
    for name, extra in ADAPTERS:
        s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/uvga",
                             modules=[root], extra=extra)
        try:
            done = s.expect(r"^uvga: done, (\d+) failed$", timeout=180)
            check(done, s, "%s: the program's summary" % name)
            out = s.output
            check(re.search(r"^vga0: vga <VGA, colour, mode 24>$", out, re.M), s,
                  "%s: the adapter attached" % name)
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
        finally:
            s.close()


if __name__ == "__main__":
    main([test_vcons_vga_models])
