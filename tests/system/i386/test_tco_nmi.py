#!/usr/bin/env python3
"""The branch router's watchdog NMI on the q35 machine, where the test
image's stand-in turns the first expiry of the ICH9 TCO timer into an NMI
(QEMU's firmware has no SMI handler that would). A user program sets the
3-second period and pats no more: the first two expiries before the boot
is declared successful are ignored, the one after it panics "Hardware
watchdog timeout NMI", and the TCO timer's second stage then resets the
machine (QEMU, told not to reboot, exits). The stand-in never raises an
NMI without a timeout: no "Bogus NMI" panic."""
from systest import main, check, lines_in_order, program_root


def root(m):
    return program_root(m, "utconmi")


def test_boot_timeouts_ignored_then_panic(m):
    extra = ["-M", "q35,smbios-entry-point-type=32",
             "-smbios", "type=2,manufacturer=VELORIN NETWORKS,product=DULVAN_MBD_915",
             "-global", "ICH9-LPC.noreboot=false"]
    r = m.boot(append="init_path=/sbin/utconmi debug.tco_nmi_standin=1", modules=[root(m)],
               marker=None, timeout=240, extra=extra, stop_on_panic=False)
    lines_in_order(r, [
        "tco_nmi: the first watchdog expiry raises an NMI",
        "utconmi: type 14",
        "utconmi: watchdog 3 0 -> 3",
        "utconmi: boot success 0",
        "panic: Hardware watchdog timeout NMI",
    ])
    text = r.output
    # The timer runs from the kernel's first pat on, with the 40 s the
    # kernel arms it with until the program sets 3: a boot slowed by a
    # loaded host may see the first expiry before the program starts.
    # Either way the kernel ignores two and no more.
    before = text[:text.index("utconmi: boot success")]
    check(before.count("Ignoring watchdog timeout during boot/reboot") == 2, r,
          "not two ignored timeouts during boot")
    check("Bogus NMI" not in text, r, "an NMI without a timeout")
    check(r.reason == "exit", r, "the second stage did not reset the machine")


if __name__ == "__main__":
    main([test_boot_timeouts_ignored_then_panic])
