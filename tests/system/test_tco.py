#!/usr/bin/env python3
"""The branch router's TCO watchdog on the q35 machine, whose ICH9 LPC
bridge has the TCO timer of the ICH6 style: the board is identified from
its SMBIOS strings, a user program sets periods (10 s, and 100 s, which the
16-bit timer's limit of 38 s cuts), then stops the kernel patting with
interrupts off. Only the chipset's timer can end that hang: its second
expiry resets the machine, and QEMU, told not to reboot, exits."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order, program_root


def tco_root(m):
    img = os.path.join(m.tmp, "utco-root.img")
    return img if os.path.exists(img) else program_root(m, "utco")


def test_second_expiry_resets_the_board(m):
    extra = ["-M", "q35,smbios-entry-point-type=32",
             "-smbios", "type=2,manufacturer=VELORIN NETWORKS,product=DULVAN_MBD_915",
             "-global", "ICH9-LPC.noreboot=false"]
    r = m.boot(append="init_path=/sbin/utco", modules=[tco_root(m)], marker=None,
               timeout=240, extra=extra)
    lines_in_order(r, [
        "utco: type 14 watchdog 180",
        "utco: watchdog set 10 0 -> 10",
        "utco: watchdog set 100 0 -> 100; -1 0 -> 38",
        "utco: inducing",
        "dog: inducing a watchdog timeout",
    ])
    check("utco: FAILED" not in r.output, r, "a check failed")
    check("Unable to enable second stage watchdog" not in r.output, r, "no-reboot strapped")
    check(r.reason == "exit", r, "the hang did not end in a reset")
    check("panic" not in r.output, r, "panic")


if __name__ == "__main__":
    main([test_second_expiry_resets_the_board])
