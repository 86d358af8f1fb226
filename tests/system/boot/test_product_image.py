#!/usr/bin/env python3
"""The product image (the one README boots) is the test image without the
boot self-tests: it carries none of their code, and a "selftest" loader
variable changes nothing in it: process 1 starts as on any boot."""
import os
import subprocess
from systest import main, check, lines_in_order, Failure, built
import qemu_run


def product_image(m):
    # Both images are linked side by side in the build directory.
    return built(m, "kernel")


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


HALTED = r"^Please press any key to reboot\.\n"


def test_product_boots_and_ignores_selftest(m):
    # The variable names self-tests the product image does not carry: it
    # starts process 1 as on any boot, and the default root's first
    # program runs its checks and halts.
    # The default root is named: boots that name self-tests get none.
    root = os.path.join(os.path.dirname(product_image(m)), "root.img")
    r = qemu_run.boot(m.qemu, m.loader, product_image(m), modules=[root],
                      append="selftest=sysinit,clock", marker=HALTED, timeout=180)
    check(r.reason == "marker", r, "the product image did not run its first program to the halt")
    lines_in_order(r, ["Copyright (c) 2026 The Quilmar Project.",
                       "preinit: all checks passed",
                       "The operating system has halted."])
    check("selftest:" not in r.output, r, "the product image ran a self-test")


if __name__ == "__main__":
    main([test_product_carries_no_selftest_code,
          test_product_boots_and_ignores_selftest])
