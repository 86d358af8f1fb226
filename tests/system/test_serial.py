#!/usr/bin/env python3
"""EIA-530 serial ports from a user program through the routing socket:
the serial media module makes se- devices of port type 52 on declared PIC
slots, takes their option lists when added and changed, refuses another
port type, a PIC slot past 3 and a second add of a name, and deletes them
again."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order, user_program
import qemu_run


def program(m):
    return user_program(m, "userial")


def test_serial_ports_through_the_routing_socket(m):
    r = m.boot(append="selftest=uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=180)
    lines_in_order(r, [
        "userial: open ok",
        "userial: port type 51 refused ok",
        "userial: PIC slot 4 refused ok",
        "userial: se-0/1/0 added ok",
        "userial: se-0/1/0 options changed ok",
        "userial: se-0/1/1 added on the fast serial PIC ok",
        "userial: second add refused ok",
        "userial: se-0/1/0 deleted ok",
        "userial: se-0/1/1 deleted ok",
        "userial: second delete refused ok",
        "userial: 0 failed",
        "selftest: uprog status 0",
    ])
    check("FAILED" not in r.output, r, "a step failed")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_serial_ports_through_the_routing_socket])
