#!/usr/bin/env python3
"""The PCI user device from a user program: the listing shows the
emulator's functions (host bridge, ISA bridge, the e1000) with their
vendor, device and class, configuration reads agree with it, and the
device refuses what it must (read-only descriptors, bad widths, too many
patterns, writes to missing functions). The same program drives the
e1000's diagnostics device: register and configuration reads with their
offset checks, modes that exclude each other, and test frames that come
back through the port's loopback."""
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "upci")


def test_pci_listing_from_user_mode(m):
    r = m.boot(append="selftest=pcidev", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=180,
               extra=["-device", "e1000"])
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("upci: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 14 and not failed, r, "failed checks: %r" % failed)
    check("upci: 0 failed" in lines, r, "the program's summary")
    listed = [l for l in lines if "@pci" in l and l.startswith("upci: ")]
    check(any("vendor 0x8086 device 0x1237 class 0x60000" in l for l in listed), r,
          "no host bridge in %r" % listed)
    check(any(l.startswith("upci: em0@pci0:") and "vendor 0x8086 device 0x100e class 0x20000" in l
              for l in listed), r, "no e1000 bound to em0 in %r" % listed)
    diag = [l for l in checks if " FAILED" not in l and l.split(" ", 1)[1].rsplit(" ", 1)[0] in (
        "diagnostics device open", "diagnostics configuration read",
        "device window hole refused", "promiscuous refused during loopback",
        "three frames come back in order", "one short frame comes back",
        "send outside the mode refused")]
    check(len(diag) == 7, r, "diagnostics checks missing: %r" % diag)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_pci_listing_from_user_mode])
