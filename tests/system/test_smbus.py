#!/usr/bin/env python3
"""The SMBus controller interface on the emulator's PIIX4 host: the host
attaches, byte-data transfers to one of the EEPROMs read back what was
written, a word read and the refused three-byte request behave as the host
defines them, a device that does not answer is an I/O error counted as a
device error, and the chassis EEPROM's product id is read through it; the
same on the q35 machine's ICH9 host, which takes over the interface, with
its quick and word transactions."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_piix4_host(m):
    r = m.boot(append="selftest=smbus", marker=r"^selftest: (done|FAILED)", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("Intel 82371AB SMB controller" in r.output, r, "host not probed")
    lines_in_order(r, [
        "selftest: smbus initialized 1",
        "selftest: smbus bytes write 0 read 0: a1 b2 c3 d4",
        "selftest: smbus word 0: b2 c3",
        "selftest: smbus three short 1",
        "selftest: smbus absent device 5 errors 1",
        "selftest: smbus stats 0 read yes written yes",
        "selftest: smbus chassis write 0 product 1282",
    ])


def test_ich9_host(m):
    r = m.boot(append="selftest=smbus", marker=r"^selftest: (done|FAILED)", timeout=120,
               extra=["-M", "q35"])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("ichsmb0: <SMBus controller>" in r.output, r, "host not attached")
    lines_in_order(r, [
        "selftest: smbus initialized 1",
        "selftest: smbus bytes write 0 read 0: a1 b2 c3 d4",
        # Two byte-data reads on this host, the same bytes.
        "selftest: smbus word 0: b2 c3",
        "selftest: smbus three short 1",
        # No acknowledge, counted as a target acknowledge timeout.
        "selftest: smbus absent device 4 errors 1",
        "selftest: smbus ich quick 0 absent 4 word 0 b2a1",
        "selftest: smbus stats 0 read yes written yes",
        "selftest: smbus chassis write 0 product 1282",
    ])


if __name__ == "__main__":
    main([test_piix4_host, test_ich9_host])
