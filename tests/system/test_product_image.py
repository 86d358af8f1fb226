#!/usr/bin/env python3
"""The product image (the one README boots) is the test image without the
boot self-tests: it carries none of their code, and a "selftest" loader
variable changes nothing in it."""
import os
import subprocess
import sys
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


def test_product_boots_and_ignores_selftest(m):
    # Waits for the end of start-up rather than for a fixed time, so a
    # loaded machine only makes the boot slower, never the test fail.
    s = qemu_run.Session(m.qemu, m.loader, product_image(m),
                         append="selftest=sysinit,clock")
    try:
        banner = s.expect(r"Copyright \(c\) 2026 The Quilmar Project\.", timeout=120)
        started = banner and s.expect(r"^Timecounters tick every", timeout=120)
        after = started and s.expect(r"^selftest:|panic:", timeout=3)
        idling = s.proc.poll() is None
    finally:
        r = s.close()
    check(banner, r, "no banner")
    check(started, r, "the product image did not finish start-up")
    check(not after and "selftest:" not in r.output, r,
          "the product image ran a self-test or panicked")
    check(idling, r, "the product image should idle after start-up")


if __name__ == "__main__":
    main([test_product_carries_no_selftest_code,
          test_product_boots_and_ignores_selftest])
