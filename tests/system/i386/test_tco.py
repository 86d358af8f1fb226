#!/usr/bin/env python3
"""The branch router's TCO watchdog on the q35 machine, whose ICH9 LPC
bridge has the TCO timer of the ICH6 style: the board is identified from
its SMBIOS strings, a user program sets periods (10 s, and 100 s, which the
16-bit timer's limit of 38 s cuts), then stops the kernel patting with
interrupts off. Only the chipset's timer can end that hang: its second
expiry resets the machine, and QEMU, told not to reboot, exits."""
import os
import signal
import time
from systest import main, check, lines_in_order, program_root
import qemu_run

# The hang waits out the chipset's timer: two expiries of 29 ticks of
# 0.6 s each (the kernel arms 15 s before it hangs). The emulated timer
# keeps the host's time whether QEMU runs or not, so instead of spinning
# the hang out on a core (some 40 CPU seconds under TCG) the host holds
# QEMU stopped for longer than an expiry at a time: on its next run the
# timer finds its deadline passed and expires. Here the reset came in the
# third round; after the last the hang runs on as it is, should the host's
# clock not carry a stop.
EXPIRY = 29 * 0.6
STOPPED = EXPIRY + 1.5
ROUNDS = 4


def ends_within(s, seconds):
    """Whether QEMU ends within `seconds`, its console read meanwhile."""
    s.expect(r"(?!)", timeout=seconds)
    return s.proc.poll() is not None


def tco_root(m):
    img = os.path.join(m.tmp, "utco-root.img")
    return img if os.path.exists(img) else program_root(m, "utco")


def test_second_expiry_resets_the_board(m):
    extra = ["-M", "q35,smbios-entry-point-type=32",
             "-smbios", "type=2,manufacturer=VELORIN NETWORKS,product=DULVAN_MBD_915",
             "-global", "ICH9-LPC.noreboot=false"]
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/utco",
                         modules=[tco_root(m)], extra=extra)
    exited = False
    if s.expect(r"^dog: inducing a watchdog timeout$", timeout=120):
        for rounds in range(1, ROUNDS + 1):
            os.kill(s.proc.pid, signal.SIGSTOP)
            time.sleep(STOPPED)
            os.kill(s.proc.pid, signal.SIGCONT)
            exited = ends_within(s, 1.5)
            if exited:
                print("tco: reset after %d stopped rounds" % rounds)
                break
        exited = exited or ends_within(s, 120)
    r = s.close()
    lines_in_order(r, [
        "utco: type 14 watchdog 180",
        "utco: watchdog set 10 0 -> 10",
        "utco: watchdog set 100 0 -> 100; -1 0 -> 38",
        "utco: inducing",
        "dog: inducing a watchdog timeout",
    ])
    check("utco: FAILED" not in r.output, r, "a check failed")
    check("Unable to enable second stage watchdog" not in r.output, r, "no-reboot strapped")
    check(exited, r, "the hang did not end in a reset")
    check("panic" not in r.output, r, "panic")


if __name__ == "__main__":
    main([test_second_expiry_resets_the_board])
