#!/usr/bin/env python3
"""The APIC side on the real image: the parser finds and checks the MP
configuration table the emulator's BIOS provides; with the default hints
the APIC stays off and the 8259 pair and the 8254 run the clocks."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_firmware_mp_table_is_found_and_checked(m):
    r = m.boot(append="selftest=mptable", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: mptable floating pointer found",
        "selftest: mptable check 0",
        "selftest: mptable local apic 0xfee00000",
    ])
    line = next((l for l in r.output.splitlines() if l.startswith("selftest: mptable entries ")), "")
    words = line.split()
    # Every entry walked; one processor and one I/O APIC.
    check(len(words) > 6 and words[3] + ":" == words[5] and "cpu 1 " in line and "ioapic 1 " in line,
          r, "wrong MP table entries")


def test_default_hints_keep_the_apic_off(m):
    r = m.boot(append="-v selftest=intr", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("APIC: Using the MPTable enumerator." not in r.output, r, "the APIC was chosen")
    lines_in_order(r, ['selftest: intr clock name "irq0: clk          " counting 1'])


if __name__ == "__main__":
    main([test_firmware_mp_table_is_found_and_checked, test_default_hints_keep_the_apic_off])
