#!/usr/bin/env python3
"""The IRB debugging controls from user mode on a system without an IRB
device: the debug switch takes what is written, malformed requests and
requests naming no IRB unit are refused with EINVAL, and the next-hop
dumps read the table heading once and nothing after."""
from systest import main, lines_in_order, init_boot, program_root


def test_irb_controls(m):
    r = init_boot(m, "uirb", [program_root(m, "uirb")], timeout=240)
    lines_in_order(r, [
        "uirb: start",
        "uirb: debug switch written ok",
        "uirb: debug switch reads 1 ok",
        "uirb: debug switch off ok",
        "uirb: set_vpls_rtid without '-' 22",
        "uirb: set_vpls_rtid not decimal 22",
        "uirb: set_vpls_rtid of no IRB unit 22",
        "uirb: toggle_harddown of no IRB unit 22",
        "uirb: dump index written ok",
        "uirb: dump of no IRB unit error",
        "uirb: dump_nhid index written ok",
        "uirb: dump_nhid table Nexthop ID Table",
        "uirb: dump_nhid again -",
        "uirb: dump_mac_nhid -",
        "uirb: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_irb_controls])
