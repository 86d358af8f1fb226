#!/usr/bin/env python3
"""The serial driver from the hints on the ISA bus: the console port sio0
(port 0x3f8, irq 4, flags 0x90) attaches as a 16550A with its fast
interrupt and stays the console; hinted ports QEMU does not have fail
their probe; a second QEMU port at 0x2f8 attaches as the hinted sio2."""
from systest import main, check, lines_in_order, built


def root_image(m):
    return built(m, "root.img")


INIT_UP = r"^init: /sbin/init started as pid 1 with option .*\n"


def test_sio_from_hints(m):
    r = m.boot(append="-v init_path=/sbin/init", modules=[root_image(m)], marker=INIT_UP,
               timeout=120,
               extra=["-serial", "null"])
    lines_in_order(r, [
        "sio0 at port 0x3f8-0x3ff irq 4 flags 0x90 on isa0",
        "sio0: type 16550A, console",
        "sio0: [FAST]",
        "sio1 failed to probe at port 0x3e8-0x3ef irq 5 on isa0",
        "sio2 at port 0x2f8-0x2ff irq 3 flags 0x80 on isa0",
        "sio2: type 16550A",
        "sio2: [FAST]",
        "sio3 failed to probe at port 0x2e8-0x2ef irq 7 on isa0",
        "init: /sbin/init started as pid 1 with option --",
    ])
    check("sio1: probe failed test(s):" in r.output, r, "the absent port's tests reported")


if __name__ == "__main__":
    main([test_sio_from_hints])
