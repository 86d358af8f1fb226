#!/usr/bin/env python3
"""USB mass storage on QEMU's UHCI controller: a usb-storage stick is
found by the bus scan and announced as the disk "da0" with its capacity."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order

STICK_MB = 16


def stick(m, name="stick.img", mb=STICK_MB):
    path = os.path.join(m.tmp, name)
    with open(path, "wb") as f:
        f.truncate(mb * 1024 * 1024)
    return path


def usb_storage(path, id="stick"):
    return ["-device", "piix3-usb-uhci,id=uhci",
            "-drive", "if=none,id=%s,format=raw,file=%s" % (id, path),
            "-device", "usb-storage,bus=uhci.0,port=1,drive=%s" % id]


def test_umass_da_appears(m):
    r = m.boot(marker=r"^da0: \d+MB ", timeout=180, extra=usb_storage(stick(m)))
    check(r.reason == "marker", r, "da0 did not appear")
    lines_in_order(r, [
        "da0 at umass-sim0 bus 0 target 0 lun 0",
        "da0: <QEMU QEMU HARDDISK 2.5+> Fixed Direct Access SCSI-5 device ",
        "da0: %dMB (%d 512 byte sectors: 64H 32S/T %dC)" % (
            STICK_MB, STICK_MB * 2048, STICK_MB * 2048 // (64 * 32)),
    ])


if __name__ == "__main__":
    main([test_umass_da_appears])
