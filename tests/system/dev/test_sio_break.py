#!/usr/bin/env python3
"""The console break on the real image: dropped in FIPS mode; held while
the real-time layer's hook returns non-zero, with the clock's 8259
interrupts leaving it pending; and taken into the debugger by the first
8259 interrupt after the hook lets go. The test continues the debugger
and the self-test sees the break no longer pending. The debugger port's
speed reads and writes as machdep.gdbspeed."""
from systest import main, Failure
import qemu_run


def test_deferred_console_break(m):
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="selftest=siobreak")
    try:
        for want in [r"^selftest: siobreak gdbspeed error 0 was 9600 now 19200$",
                     r"^selftest: siobreak siots error 0 unit -1 length 0$",
                     r"^selftest: siobreak fips pending 0$",
                     r"^selftest: siobreak held pending 1$",
                     r"^selftest: siobreak after interrupts pending 1$",
                     r"^selftest: siobreak releasing$"]:
            if s.expect(want, 120) is None:
                raise Failure("%r not seen\n%s" % (want, s.close().report()))
        held = s.output[:s.pos]
        if "db>" in held:
            raise Failure("the debugger was entered while the break was held\n%s" %
                          s.close().report())
        if s.expect(r"^db>", 60) is None:
            raise Failure("the released break did not enter the debugger\n%s" %
                          s.close().report())
        s.send("c\r")
        for want in [r"^selftest: siobreak released pending 0$", r"^selftest: siobreak ok$",
                     r"^selftest: done$"]:
            if s.expect(want, 120) is None:
                raise Failure("%r not seen\n%s" % (want, s.close().report()))
    finally:
        s.close()


if __name__ == "__main__":
    main([test_deferred_console_break])
