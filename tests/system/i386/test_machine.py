#!/usr/bin/env python3
"""The machine layer on the real image: the CPU banner, live descriptor
tables, kernel threads that sleep, wake, time out, contend for a mutex and
exit, user-memory access that fails softly, and the fatal-trap report."""
import re
from systest import main, check, lines_in_order, shared_selftest_boot

PANICKED = (0x7f << 1) | 1
# The self-tests that print their results and let the boot go on (none
# ends it or breaks the machine) share one boot; each check below reads
# its own lines of it.
TOGETHER = ("vm86", "kthread", "copyin", "usercopy", "ldt", "stacksave", "identblue",
            "support")


def together(m, lines=()):
    return shared_selftest_boot(m, TOGETHER, lines, timeout=180)


def test_cpu_banner(m):
    r = m.boot(marker=r"^  Features=0x[0-9a-f]+<.*>\n", timeout=60)
    check(r.reason == "marker", r, "no CPU banner")
    lines_in_order(r, [
        "Copyright (c) 2026 The Quilmar Project.",
    ])
    check(any(l.startswith("CPU: ") and l.endswith("-MHz 686-class CPU)")
              for l in r.output.splitlines()), r, "CPU line missing or wrong class")
    check('  Origin = "GenuineIntel"' in r.output, r, "no origin")


def test_memory_sized_from_the_bios(m):
    # 128 MiB less the BIOS's reserved top; page 0 and the kernel are not
    # handed out. The list is printed after VM start-up, which carved the
    # page array from the top of the last chunk.
    r = m.boot(append="-v", marker=r"^0x[0-9a-f]{16} - 0x0000000007[0-9a-f]{6}, .*\n", timeout=60)
    check(r.reason == "marker", r, "no physical memory chunks")
    lines_in_order(r, [
        "real memory  = 134086656 (127 MB)",
        "Physical memory chunk(s):",
        "0x0000000000001000 - 0x000000000009efff, 647168 bytes (158 pages)",
    ])
    cases = [("hw.physmem=0x2000000", "real memory  = 33554432 (32 MB)"),
             # More than the BIOS reports is refused.
             ("hw.physmem=0x10000000", "real memory  = 134086656 (127 MB)")]
    for append, want in cases:
        r = m.boot(append=append, marker=r"^real memory .*\n", timeout=60)
        check(want in r.output.splitlines(), r, append + ": wrong memory size")


def test_bios_calls(m):
    together(m, [
        # The carry flag is the result; AX holds the base memory in KiB.
        "selftest: vm86 int12 0 ax 639",
        "selftest: vm86 int256 22",
        "selftest: vm86 getptr 1 0x100:0x123",
    ])


def test_kernel_threads(m):
    r = together(m, [
        "selftest: kthread wakeup 0",
        "selftest: kthread timeout 35",
        # The low thread borrows the blocked thread's priority while it
        # holds the mutex and returns to its user priority afterwards.
        "selftest: kthread lend 223 -> 80 -> own high 1",
        "selftest: kthread pingpong 10000",
        "selftest: kthread exited 6",
        "selftest: done",
    ])
    # Figures only: the costs are printed, never judged.
    for what in ("mtx_lock/unlock", "context switch"):
        check(re.search(r"^selftest: bench %s \d+ ns$" % re.escape(what), r.output, re.M),
              r, "no %s figure" % what)
    check("panic" not in r.output, r, "unexpected panic")


def test_user_memory_faults_return_efault(m):
    together(m, [
        "selftest: copyin unmapped 14",
        "selftest: copyin kernel 14",
        "selftest: copyout past top 14",
        "selftest: copyout zero 0",
        "selftest: fubyte top -1",
        "selftest: fuword unmapped -1",
        "selftest: fuword16 top -1",
        "selftest: suword16 unmapped -1",
        "selftest: casuptr unmapped -1",
        "selftest: fuswintr -1",
        "selftest: copyinstr 0x10000000 14 done 0",
        "selftest: copyinstr 0xbfc00000 14 done 0",
        "selftest: copyinstr 0xbfbffffe 14 done 0",
        "selftest: copyinstr 0xc0400000 14 done 0",
        "selftest: copystr long 63 done 4",
        "selftest: copystr fits 0 done 4 abc",
    ])


def test_user_memory_through_a_user_page(m):
    together(m, [
        "selftest: user copyout 0 copyin 0 same 1",
        "selftest: user subyte 0 fubyte 0xa5",
        # 21 characters and the NUL.
        "selftest: user copyinstr 0 done 22",
        "selftest: user copyinstr off the page 14",
        "selftest: user next page copyin 14 subyte -1",
        "selftest: user kernel address copyout 14",
    ])


def test_private_ldt_through_sysarch(m):
    together(m, [
        # The first free entry past the 17 default ones, in a 512-entry
        # table loaded with selector 0x58.
        "selftest: ldt alloc 0 entry 17 len 512 current 0x58",
        "selftest: ldt segment limit 0xfff",
        "selftest: ldt get 0 count 1 same 1",
        "Warning: pid 0 used static ldt allocation.",
        "See the i386_set_ldt man page for more info",
        "selftest: ldt kernel privilege 13",
        "selftest: ldt freed current 0x50",
    ])


def test_stack_save_walks_a_known_chain(m):
    r = together(m)
    check(re.search(r"^selftest: stack_save depth ([4-9]|1[0-8]) chain 1 1 1$", r.output, re.M),
          r, "stack_save did not record the call chain")


def test_identblue_trial_read(m):
    together(m, [
        # The emulated processor reads MSRs it does not know as 0 without
        # a fault: the answer of an IBM part.
        "selftest: identblue 1",
        # The page-fault path works again after the temporary gates.
        "selftest: identblue handlers restored 14",
    ])


def test_scrubbing_reboot_resets(m):
    r = m.boot(append="selftest=scrubreboot", timeout=90)
    check(r.reason == "exit" and r.status == 0, r, "QEMU did not end with the reset")
    lines_in_order(r, [
        "syncing disks... All buffers synced.",
        "Rebooting after scrubbing memory ...",
    ])
    check("Rebooting...\n" not in r.output, r, "plain reboot message on a scrubbing reboot")
    check("panic" not in r.output, r, "unexpected panic")


def test_support_routines(m):
    together(m, [
        "selftest: pagezero left 0",
        "selftest: fillw 0 741 1",
        "selftest: longjmp returned 1 after 2 passes",
    ])


def test_fatal_trap_reports(m):
    cases = [
        ("divide", "Fatal trap 18: integer divide fault while in kernel mode",
         "panic: integer divide fault", []),
        ("pagefault", "Fatal trap 12: page fault while in kernel mode",
         "panic: page fault",
         ["fault virtual address\t= 0xbf000000",
          "fault code\t\t= supervisor write, page not present"]),
    ]
    for name, head, tail, extra in cases:
        r = m.boot(append="selftest=" + name + " debug.debugger_on_panic=0", marker=r"^panic: .*\n", timeout=60)
        check(tail in r.output.splitlines(), r, name + ": no panic")
        lines_in_order(r, [head] + extra + [
            "code segment\t\t= base 0x0, limit 0xfffff, type 0x1b",
            "\t\t\t= DPL 0, pres 1, def32 1, gran 1",
            "current process\t\t= 0 (swapper)",
            tail,
        ])


if __name__ == "__main__":
    main([test_cpu_banner, test_memory_sized_from_the_bios, test_bios_calls, test_kernel_threads, test_user_memory_faults_return_efault,
          test_user_memory_through_a_user_page, test_private_ldt_through_sysarch,
          test_stack_save_walks_a_known_chain, test_identblue_trial_read,
          test_scrubbing_reboot_resets,
          test_support_routines, test_fatal_trap_reports])
