#!/usr/bin/env python3
"""The root mount with a preloaded memory-disk image: md0 is tasted and
gets its device node, the root mount tries "vfs.root.mountfrom" before
the memory disk's "ufs:/dev/md0", reaches the file-system lookup (no disk
file system exists yet, so both fail), asks the operator, lists the disks
for "?", and panics with the startup message on an empty line."""
import re
from systest import main, Failure
import qemu_run


def expect(s, pattern, what, timeout=90):
    if s.expect(pattern, timeout) is None:
        r = s.close()
        raise Failure("%s: %r not seen\n%s" % (what, pattern, r.report()))


def type_line(s, text, then, what):
    """Types text and a return, each character once the one before has
    echoed, and waits for `then`: the polled console holds one character
    at a time and can miss one (the debugger's break-sequence check reads
    the port too), so a character or return that shows no effect is typed
    again."""
    for ch in text:
        for attempt in range(5):
            s.send(ch)
            if s.expect(re.escape(ch), 10) is not None:
                break
        else:
            expect(s, re.escape(ch), "echo of %r" % ch, timeout=1)
    for attempt in range(3):
        s.send("\r")
        if s.expect(then, 45) is not None:
            return
    expect(s, then, what, timeout=1)


def test_root_mount_falls_through_to_the_prompt(m):
    image = m.file("root.img", bytes(512) * 2048)
    s = qemu_run.Session(m.qemu, m.loader, m.kernel,
                         append="selftest=rootmount debug.debugger_on_panic=0 "
                                "vfs.root.mountfrom=cd9660:/dev/nothing",
                         modules=[image])
    try:
        expect(s, r"^md0: Preloaded image <[^>]*root\.img> 1048576 bytes at 0x", "md0 preloaded")
        expect(s, r"^Trying to mount root from cd9660:/dev/nothing$", "the loader's choice first")
        expect(s, r"^Trying to mount root from ufs:/dev/md0$", "then the memory disk")
        expect(s, r"Manual root filesystem specification:\n"
                  r"  <fstype>:<device>  Mount <device> using filesystem <fstype>\n"
                  r"                       eg\. ufs:da0s1a\n"
                  r"  \?                  List valid disk boot devices\n"
                  r"  <empty line>       Abort manual input\n\nmountroot> ", "the prompt")
        type_line(s, "?", r"List of GEOM managed disk devices:\n  md0\n", "the disk list")
        expect(s, r"mountroot> ", "the prompt again")
        type_line(s, "Ufs:md0", r"Trying to mount root from Ufs:md0\n",
                  "an upper-case type is tried")
        expect(s, r"mountroot> ", "and fails back to the prompt")
        type_line(s, "", r"panic: Root mount failed, startup aborted\.", "the startup panic")
    finally:
        s.close()


if __name__ == "__main__":
    main([test_root_mount_falls_through_to_the_prompt])
