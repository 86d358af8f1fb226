#!/usr/bin/env python3
"""Clean shutdowns on the real image: a reboot syncs, prints the uptime
and resets the machine (QEMU ends); a halt stops with its prompt."""
import re
from systest import main, check, lines_in_order


def test_reboot_resets_the_machine(m):
    r = m.boot(append="selftest=reboot", timeout=120)
    check(r.reason == "exit" and r.status == 0, r, "QEMU did not end with the reset")
    lines_in_order(r, [
        "syncing disks... All buffers synced.",
        "Rebooting...",
    ])
    check("panic" not in r.output, r, "unexpected panic")
    check(re.search(r"^Uptime: (\d+m)?\d+s$", r.output, re.M), r, "no uptime line")


def test_halt_stops_without_reset(m):
    r = m.boot(append="selftest=halt", marker=r"^Please press any key to reboot\.\n\n",
               timeout=120)
    check(r.reason == "marker", r, "no halt prompt")
    lines_in_order(r, [
        "syncing disks... All buffers synced.",
        "The operating system has halted.",
        "Please press any key to reboot.",
    ])
    check("Rebooting..." not in r.output, r, "a halt must wait for a key")


if __name__ == "__main__":
    main([test_reboot_resets_the_machine, test_halt_stops_without_reset])
