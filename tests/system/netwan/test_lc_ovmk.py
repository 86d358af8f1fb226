#!/usr/bin/env python3
"""The lc- and wx- devices from a user program: through the routing socket
an lc device is made with the unit 32769 the kernel adds to it (a device
on a missing FPC refused, the device kept while its unit stands and the
unit while its VPLS family does), then deleted; a wx device of the wrong
port type or PIC is refused, one is made (a second refused), its
statistics are read, cleared and read again, and it is deleted."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "ulcwx: routing socket open ok",
    "ulcwx: lc device on a missing FPC refused ok",
    "ulcwx: device lc-0/1/0 added ok",
    "ulcwx: unit 32769 made with the device answers ok",
    "ulcwx: device with its unit not deleted ok",
    "ulcwx: unit with its VPLS family not deleted ok",
    "ulcwx: VPLS family deleted ok",
    "ulcwx: unit 32769 deleted ok",
    "ulcwx: second unit delete refused ok",
    "ulcwx: device lc-0/1/0 deleted ok",
    "ulcwx: wx device of another port type refused ok",
    "ulcwx: wx device on PIC 4 refused ok",
    "ulcwx: device wx-0/2/0 added ok",
    "ulcwx: second wx-0/2/0 refused ok",
    "ulcwx: statistics read ok",
    "ulcwx: statistics cleared ok",
    "ulcwx: statistics read after the clear ok",
    "ulcwx: device wx-0/2/0 deleted ok",
    "ulcwx: 0 failed",
]


def test_lc_and_wx_devices_through_the_routing_socket(m):
    r = uprog_boot(m, "ulcwx", timeout=240)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_lc_and_wx_devices_through_the_routing_socket])
