#!/usr/bin/env python3
"""The BIOS services on QEMU's firmware: the BIOS32 directory and the PnP
structure are found with good checksums, and the SMBIOS strings are the
ones given to the emulator with -smbios."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_smbios_strings(m):
    extra = ["-machine", "pc,smbios-entry-point-type=32",
             "-smbios", "type=0,vendor=Quilmar Test BIOS,version=QB-7.31,date=04/05/2026",
             "-smbios", "type=2,manufacturer=Board Works Ltd,product=RE-9"]
    r = m.boot(append="-v selftest=bios", marker=r"^selftest: (done|FAILED)$", timeout=90,
               extra=extra)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("bios32: Bad BIOS32 Service Directory" not in r.output, r, "directory refused")
    check("smbios: Bad SMBIOS data checksum" not in r.output, r, "SMBIOS refused")
    lines_in_order(r, [
        "selftest: bios maker \"Board Works Ltd\"",
        "selftest: bios version \"QB-7.31\"",
        "selftest: bios date \"04/05/2026\"",
    ])
    found = [l for l in r.output.splitlines() if l.startswith("selftest: bios bios32 ")]
    check(found and " smbios yes " in found[0], r, "SMBIOS not found")


if __name__ == "__main__":
    main([test_smbios_strings])
