#!/usr/bin/env python3
"""The kernel's address space after VM start-up: page-backed kernel memory
written and read through the real page tables, access checks before and
after freeing, a kernel stack whose guard page stays unmapped and faults
when touched, zones and malloc living in the kernel memory map, and
send-file buffers."""
import re
from systest import main, check, lines_in_order, selftest_boot

CHECKS = ["kernel map", "kmem_malloc", "kernacc mapped", "kernacc freed",
          "kmem_malloc wraps", "kernel stack with guard"]


def test_vm_map_selftest(m):
    r = selftest_boot(m, "selftest=vm_map", timeout=60)
    check("FAILED" not in r.output, r, "a check failed")
    lines_in_order(r, ["selftest: vm_map %s ok" % c for c in CHECKS])


BUCKETS = [16, 32, 64, 96, 112, 128, 160, 256, 272, 512, 1024, 2048, 4096]
KMEM_CHECKS = ["kmem_map is a submap of the kernel map", "submaps",
               "new zone's slab in kmem_map", "destroyed zone's page back to kmem_object"]


def test_zones_and_malloc_live_in_kmem_map(m):
    r = selftest_boot(m, "selftest=kmem", timeout=60)
    check("FAILED" not in r.output, r, "a check failed")
    lines_in_order(r, ["selftest: kmem %s ok" % c for c in KMEM_CHECKS] +
                   ["selftest: kmem bucket %d ok" % b for b in BUCKETS] +
                   ["selftest: kmem large malloc in kmem_map ok",
                    "selftest: kmem sf_buf reads back what was written ok",
                    "selftest: kmem contigmalloc run below 16 MiB in one 64 KiB block ok",
                    "selftest: kmem contigfree gives the pages back ok",
                    "selftest: kmem pagezero process ok",
                    "selftest: kmem idle time zeroes free pages ok"])
    # The cost of a pair is a figure for the reader, not a verdict.
    got = re.search(r"^selftest: kmem malloc/free (\d+) ns per pair$", r.output, re.M)
    check(got, r, "no malloc/free figure")
    print("malloc/free in the booted kernel: %s ns per pair" % got.group(1))


def test_kernel_stack_guard_page_touch_panics(m):
    # The guard page lies in the stack's no-fault entry: the fault handler
    # refuses it by name instead of mapping a page there.
    r = m.boot(append="selftest=kstack_guard debug.debugger_on_panic=0", marker=r"^Uptime: ", timeout=60)
    got = re.search(r"^selftest: touching the guard page at 0x([0-9a-f]+)$", r.output, re.M)
    check(got, r, "the guard page was not touched")
    check("selftest: the guard page took the write" not in r.output, r,
          "the guard page is mapped")
    page = int(got.group(1), 16) & ~0xfff
    lines_in_order(r, ["panic: vm_fault: fault on nofault entry, addr: %x" % page])
    # The panic trace is the debugger's: "function(args) at location".
    check(re.search(r"^\w+\(.*\) at \w+", r.output, re.M), r, "no stack trace")


if __name__ == "__main__":
    main([test_vm_map_selftest, test_zones_and_malloc_live_in_kmem_map,
          test_kernel_stack_guard_page_touch_panics])
