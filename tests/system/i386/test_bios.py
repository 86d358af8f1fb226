#!/usr/bin/env python3
"""The BIOS services on QEMU's firmware: the BIOS32 directory and the PnP
structure are found with good checksums, and the SMBIOS strings are the
ones given to the emulator with -smbios."""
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
    # The option-ROM scan holds the ROMs the firmware placed in the hole
    # (QEMU's video BIOS has a length that is no multiple of 2 KiB and is
    # skipped, as is any such ROM): each range starts on a 2 KiB boundary
    # and lies inside 0xa0000-0xfffff.
    orm = [l for l in r.output.splitlines() if l.startswith("orm0: <ISA Option ROM")]
    check(orm and orm[0].endswith(" on isa0") and " at iomem 0x" in orm[0], r,
          "option-ROM device line: %r" % orm)
    spans = orm[0].split(" at iomem ")[1].split(" on ")[0].split(",")
    for span in spans:
        lo, hi = (int(x, 16) for x in span.split("-"))
        check(lo % 0x800 == 0 and 0xa0000 <= lo < hi < 0x100000 and (hi + 1 - lo) % 0x800 == 0,
              r, "option-ROM range %r" % span)
    check(("orm0: <ISA Option ROMs>" in orm[0]) == (len(spans) > 1), r,
          "description and count: %r" % orm[0])
    check("smbios: Bad SMBIOS data checksum" not in r.output, r, "SMBIOS refused")
    lines_in_order(r, [
        "selftest: bios maker \"Board Works Ltd\"",
        "selftest: bios version \"QB-7.31\"",
        "selftest: bios date \"04/05/2026\"",
    ])
    found = [l for l in r.output.splitlines() if l.startswith("selftest: bios bios32 ")]
    check(found and " smbios yes " in found[0], r, "SMBIOS not found")
    # The emulator's firmware publishes a BIOS32 directory with a PCI BIOS
    # of version 2.10 or later; a firmware without one must say so.
    lines = r.output.splitlines()
    if found[0].startswith("selftest: bios bios32 yes "):
        pcib = [l for l in lines if l.startswith("selftest: bios pcibios found ")]
        check(pcib, r, "no PCI BIOS line")
        words = pcib[0].split()
        check(words[4] == "1" and words[-1] == "1", r, "PCI BIOS lookup: %r" % pcib[0])
        check(int(words[8], 16) >= 0x210, r, "PCI BIOS version: %r" % pcib[0])
        check("pcibios: BIOS version %x.%02x" % (int(words[8], 16) >> 8,
                                                  int(words[8], 16) & 0xff) in lines,
              r, "pci_cfgregopen did not report the BIOS version")
    else:
        check("selftest: bios no BIOS32 directory" in lines, r, "no BIOS32 line")
    # 16-bit calls: bad arguments are refused before the BIOS is called,
    # and the PnP BIOS answers through its protected-mode entry.
    check("selftest: bios bios16 bad format 22 pointers apart 13" in lines, r,
          "bios16 argument checks")
    if "pnp yes" in found[0]:
        calls = {}
        for l in lines:
            if l.startswith("selftest: bios bios16 pnp function "):
                w = l.split()
                calls[int(w[5], 16)] = (int(w[7]), int(w[9], 16), int(w[11], 16),
                                        int(w[13], 16))
        # The firmware answers function 0x60 with success and a word stored
        # through the far pointer (nothing past it), and refuses function 0
        # as not supported (0x82) without writing; so the function number
        # and the pointer reached it where the 16-bit caller puts them.
        check(0x60 in calls and calls[0x60][:2] == (0, 0) and calls[0x60][2] != 0xeeee
              and calls[0x60][3] == 0xeeee, r, "PnP function 0x60: %r" % (calls.get(0x60),))
        check(calls.get(0) == (0, 0x82, 0xeeee, 0xeeee), r,
              "PnP function 0: %r" % (calls.get(0),))


def test_pci_bios_disabled(m):
    r = m.boot(append="-v selftest=bios machdep.bios.pci=disable",
               marker=r"^selftest: (done|FAILED)$", timeout=90)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines = r.output.splitlines()
    # The bus is found all the same, past where the BIOS would be named.
    lines_in_order(r, ["pci0: <PCI bus> on pcib0"])
    check(not any(l.startswith("pcibios: BIOS version") for l in lines), r,
          "the PCI BIOS was used although disabled")
    found = [l for l in lines if l.startswith("selftest: bios bios32 ")]
    check(found, r, "the BIOS self-test did not report")
    pcib = [l for l in lines if l.startswith("selftest: bios pcibios found ")]
    check(not pcib or pcib[0].split()[4] == "0", r, "PCI BIOS looked up: %r" % pcib)
    # With a BIOS32 directory the self-test asks it and finds no PCI BIOS.
    if found[0].startswith("selftest: bios bios32 yes "):
        check(pcib, r, "no PCI BIOS line")
    else:
        check("selftest: bios no BIOS32 directory" in lines, r, "no BIOS32 line")


if __name__ == "__main__":
    main([test_smbios_strings, test_pci_bios_disabled])
