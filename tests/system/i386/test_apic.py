#!/usr/bin/env python3
"""The APIC side on the real image: the parser finds and checks the MP
configuration table the emulator's BIOS provides; with the default hints
the APIC stays off and the 8259 pair and the 8254 run the clocks; with the
"apic" hint enabled the MP table creates the local and I/O APICs, device
IRQs go through I/O APIC pins and the local APIC timer drives hardclock."""
from systest import main, check, lines_in_order, selftest_boot
import qemu_run


def test_firmware_mp_table_is_found_and_checked(m):
    r = selftest_boot(m, "selftest=mptable", timeout=60, lines=[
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
    r = selftest_boot(m, "-v selftest=intr", timeout=60)
    check("APIC: Using the MPTable enumerator." not in r.output, r, "the APIC was chosen")
    lines_in_order(r, ['selftest: intr clock name "irq0: clk          " counting 1'])


# Instruction-counted time with the RTC on the same clock: a busy host can
# neither drop timer interrupts nor stretch a second. Only QEMU's own
# emulation counts instructions, so these boots run under TCG everywhere.
VM_CLOCK = ["-icount", "shift=4,sleep=off", "-rtc", "clock=vm"]


def test_enabled_apic_routes_irqs_and_drives_the_clock(m):
    r = m.boot(append="-v selftest=apic hint.apic.0.disabled=0",
               marker=r"^selftest: (done|FAILED)$", timeout=90, extra=VM_CLOCK, accel="tcg")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: apic hint disabled=0",
        "APIC: Using the MPTable enumerator.",
        "MPTable: <BOCHSCPU 0.1         >",
        "ioapic0: Assuming intbase of 0",
        "ioapic0: Routing external 8259A's -> intpin 0",
        "ioapic0: intpin 8 -> ISA IRQ 8 (edge, high)",
        "ioapic0: intpin 16 -> PCI IRQ 16 (level, low)",
        # The BIOS routes the 8254's IRQ 0 to pin 2.
        "ioapic0: Routing IRQ 0 -> intpin 2",
        "ioapic0 <Version 2.0> irqs 0-23 on motherboard",
        "cpu0 BSP:",
        "selftest: apic lapic timer 1 hz 2000 stathz 133 profhz 666",
        "selftest: apic irq8 on ioapic 1",
        # The two ATA channels' interrupts (IRQ 14 and 15), the keyboard's
        # and the mouse's on the i8042 (IRQ 1 and 12) and the serial
        # console's took the first vectors.
        "ioapic0: routing intpin 8 (ISA IRQ 8) to vector 53",
        "selftest: apic add 0 handled 16 in ithread 1 vector ok irq 8",
    ])
    check(any(l.startswith("lapic: Divisor ") and l.endswith(" hz") for l in r.output.splitlines()),
          r, "no timer calibration message")
    line = next((l for l in r.output.splitlines() if l.startswith("selftest: apic ticks ")), "")
    words = line.split()
    check(len(words) == 11, r, "no tick measurement")
    ticks, timer = int(words[7]), int(words[10])
    # hz is 1000: two RTC seconds give 2000 hardclock ticks, on every
    # second timer interrupt.
    check(1900 <= ticks <= 2100, r, "hardclock ran %d times in 2 RTC seconds" % ticks)
    check(abs(timer - 2 * ticks) <= 4, r, "%d timer interrupts for %d ticks" % (timer, ticks))


if __name__ == "__main__":
    main([test_firmware_mp_table_is_found_and_checked, test_default_hints_keep_the_apic_off,
          test_enabled_apic_routes_irqs_and_drives_the_clock])
