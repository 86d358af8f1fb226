#!/usr/bin/env python3
"""Swap runs out: one small memory disk becomes swap, the out-of-swap kill
is switched on, and a child writes more anonymous memory than memory and
swap hold together. The pageout daemon lists the candidates and kills the
largest process, the child, with the out-of-swap reason; its parent lives
on and the boot finishes."""
from systest import main, check, lines_in_order
import qemu_run
from vm.test_swap import make_root, program

SWAP_DISK = 4 * 1024 * 1024


def test_out_of_swap_kills_the_largest(m):
    fat = make_root(m)
    disk = m.file("swap1.img", bytes(SWAP_DISK))
    r = m.boot(append="selftest=swapoom",
               modules=[fat, disk + " type=md_image", program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uswap: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 6 and not failed, r, "failed checks: %r (%d run)" % (failed, len(checks)))
    check(any("All together now...Somebody please give me some more memory!" in l
              for l in lines), r, "the out-of-swap message")
    check(any("List of processes ...." in l for l in lines), r, "the candidate listing")
    check(any(l.strip().startswith("uswap resident size ") for l in lines), r,
          "the child among the candidates")
    check(any("(uswap), uid 0, was killed: out of swap space" in l for l in lines), r,
          "the kill's reason")
    lines_in_order(r, [
        "uswap: swapon md1 ok",
        "uswap: the big child was killed with SIGKILL ok",
        "uswap: 0 failed",
        "selftest: swap program status 0",
        "selftest: done",
    ])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_out_of_swap_kills_the_largest])
