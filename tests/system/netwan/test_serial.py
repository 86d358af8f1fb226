#!/usr/bin/env python3
"""EIA-530 serial ports from a user program through the routing socket:
the serial media module makes se- devices of port type 52 on declared PIC
slots, takes their option lists when added and changed, refuses another
port type, a PIC slot past 3 and a second add of a name, and deletes them
again."""
from systest import main, check, uprog_boot


def test_serial_ports_through_the_routing_socket(m):
    r = uprog_boot(m, "userial", [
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
    ], timeout=180)
    check("FAILED" not in r.output, r, "a step failed")


if __name__ == "__main__":
    main([test_serial_ports_through_the_routing_socket])
