#!/usr/bin/env python3
"""The product image (the one README boots) is the test image without the
boot self-tests: it carries none of their code, and a "selftest" loader
variable changes nothing in it."""
import os
import re
import subprocess
import sys
import time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, Failure
import qemu_run


def product_image(m):
    # Both images are linked side by side in the build directory.
    return os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "kernel")


def symbols(path):
    out = subprocess.run(["readelf", "-sW", path], check=True,
                         capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines()
            if len(line.split()) >= 8 and line.split()[0].endswith(":")}


def test_product_carries_no_selftest_code(m):
    product, test = symbols(product_image(m)), symbols(m.kernel)
    marker = [s for s in test if "selftest" in s]
    if not marker:
        raise Failure("the test image has no self-test symbols")
    leaked = sorted(s for s in product if "selftest" in s)
    if leaked:
        raise Failure("self-test code in the product image: %s" % leaked[:10])
    missing = sorted(product - test)
    if missing:
        raise Failure("the test image lacks product symbols: %s" % missing[:10])


# Process 0 in its last loop, as the debugger's process list shows it.
PROC0_IDLE = r"^ +0 [0-9a-f]{8} .*\[IWAIT\] swapper$"


def test_product_boots_and_ignores_selftest(m):
    # A boot that names self-tests runs no first program, so the sign that
    # start-up is over, every self-test's turn past, is process 0 idling.
    # The debugger is asked until it shows that, rather than waiting a
    # fixed time, so a loaded machine only makes the boot slower, never the
    # test fail.
    s = qemu_run.Session(m.qemu, m.loader, product_image(m),
                         append="selftest=sysinit,clock")
    try:
        banner = s.expect(r"Copyright \(c\) 2026 The Quilmar Project\.", timeout=120)
        started = banner and s.expect(r"^Timecounters tick every", timeout=120)
        idle = None
        end = time.monotonic() + 120
        while started and not idle and time.monotonic() < end:
            s.send("\r~\x02")
            if s.expect(r"KDB: enter: Break sequence on console(.|\n)*?db>", 60) is None:
                break
            s.send("set $lines = 0\r")
            if s.expect(r"db>", 60) is None:
                break
            s.send("ps\r")
            listing = s.expect(r"^  pid   proc (.|\n)*?db>", 60)
            idle = listing and re.search(PROC0_IDLE, listing.group(0), re.M)
            s.send("c\r")
        after = idle and s.expect(r"^selftest:|panic:", timeout=3)
        idling = s.proc.poll() is None
    finally:
        r = s.close()
    check(banner, r, "no banner")
    check(started, r, "the product image did not finish start-up")
    check(idle, r, "process 0 never idled")
    check(not after and "selftest:" not in r.output, r,
          "the product image ran a self-test or panicked")
    check(idling, r, "the product image should idle after start-up")


if __name__ == "__main__":
    main([test_product_carries_no_selftest_code,
          test_product_boots_and_ignores_selftest])
