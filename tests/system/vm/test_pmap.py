#!/usr/bin/env python3
"""The physical map on the real page tables: kernel mappings and TLB
invalidation, a user address space with pv lists and the processor's
referenced and modified bits, a pv pool run dry, and the panic of a
pmap_enter that finds no pv entry."""
from systest import main, check, lines_in_order
import qemu_run

CHECKS = [
    "kextract", "extract kernel", "remap visible after invalidation", "kremove",
    "qenter", "qremove", "map", "kenter_temporary", "copy_page", "zero_page_area",
    "zero_page", "zero_page_idle", "mapdev low", "unmapdev keeps the low mapping",
    "mapdev high", "unmapdev", "extract kernel page and emptied entry",
    "extract kernel slot without page table", "extract kernel image",
    "pinit", "enter pv", "extract user", "extract empty entry", "extract no page table",
    "prefaultable", "fresh mapping clean", "write sets modified and referenced",
    "mincore", "clear_modify", "re-enter keeps bits", "wire", "change_wiring",
    "protect read-only", "second mapping", "page_protect", "remove_all",
    "remove releases page table",
    "ts_referenced stops at five", "protect execute-only removes",
    "remove_pages needs the loaded pmap", "remove_pages keeps wired mappings",
    "extract_and_hold", "enter_quick read-only", "mincore of an unmanaged mapping",
    "fictitious page answers nothing", "remove counts",
    "object_init_pt needs 4 MiB alignment",
    "pv pool refuses at its limit", "daemons woken once past high water",
    "copy stops near the limit", "pv entries returned", "copy",
    "copy to another address does nothing",
    "growkernel reaches every pmap", "growkernel below kernbase", "kvm sysctls",
]


def test_pmap_selftest(m):
    # A small pool so that running it dry is quick.
    r = m.boot(append="selftest=pmap vm.pmap.pv_entries=3000",
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check("FAILED" not in r.output, r, "a check failed")
    lines_in_order(r, ["selftest: pmap %s ok" % c for c in CHECKS])
    # The tunable sets the pool directly; the high-water mark is 90 %.
    check(any(l.startswith("selftest: pmap pv pool ") and
              l.endswith(" of 3000, high water 2700") for l in r.output.splitlines()),
          r, "pv pool not sized by vm.pmap.pv_entries")
    lines = r.output.splitlines()
    # The emulator keeps the old translation until the page is invalidated.
    check("selftest: pmap before invalidation 0x11111111" in lines, r,
          "remap seen before the invalidation")
    lines_in_order(r, ["warning: pmap_remove_pages called with non-current pmap",
                       "selftest: pmap remove_pages needs the loaded pmap ok"])
    check("selftest: pmap vm.kvm_size 0x3ffff000" in lines, r, "wrong vm.kvm_size")
    check(any(l.startswith("selftest: pmap vm.kvm_free 0x") for l in lines), r,
          "no vm.kvm_free")


def test_pmap_enter_without_pv_entries_panics(m):
    r = m.boot(append="selftest=pmap_pvpanic vm.pmap.pv_entries=500",
               marker=r"^panic: .*\n", timeout=60)
    lines_in_order(r, [
        "selftest: pmap_pvpanic resident 2 pv 1",
        "panic: no pv entries: increase vm.pmap.shpgperproc",
    ])
    check("selftest: pmap_pvpanic not reached" not in r.output, r, "pmap_enter returned")


if __name__ == "__main__":
    main([test_pmap_selftest, test_pmap_enter_without_pv_entries_panics])
