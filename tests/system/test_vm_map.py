#!/usr/bin/env python3
"""The kernel's address space after VM start-up: page-backed kernel memory
written and read through the real page tables, access checks before and
after freeing, and a kernel stack whose guard page stays unmapped."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run

CHECKS = ["kernel map", "kmem_malloc", "kernacc mapped", "kernacc freed",
          "kmem_malloc wraps", "kernel stack with guard"]


def test_vm_map_selftest(m):
    r = m.boot(append="selftest=vm_map", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("FAILED" not in r.output, r, "a check failed")
    lines_in_order(r, ["selftest: vm_map %s ok" % c for c in CHECKS])


if __name__ == "__main__":
    main([test_vm_map_selftest])
