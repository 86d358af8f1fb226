#!/usr/bin/env python3
"""The kernel boots, prints both banners and runs its registrations in
order, merging those added during the run."""
import os
from systest import main, check, lines_in_order, selftest_boot
import qemu_run


def test_banners(m):
    r = m.boot(marker=r"^Quilmar \S+ #\d+: .*\n    \S+@\S+:\S+\n")
    check(r.reason == "marker", r, "the version banner never appeared")
    lines = r.output.splitlines()
    check("Copyright (c) 2026 The Quilmar Project." in lines, r, "no copyright banner")
    copyright_at = lines.index("Copyright (c) 2026 The Quilmar Project.")
    version_at = next(i for i, l in enumerate(lines) if l.startswith("Quilmar "))
    check(copyright_at < version_at, r, "the copyright banner must come first")
    check("panic" not in r.output, r, "unexpected panic")


INIT_UP = r"^init: /sbin/init started as pid 1 with option .*\n"
HALTED = r"^Please press any key to reboot\.\n"


def test_idles_after_startup(m):
    # With nothing left to run, process 0 stays in its loop beside
    # /sbin/init, which stays up: no panic, no exit. Watched for a while
    # once process 1 has started, however long the boot took to get there.
    s = qemu_run.Session(m.qemu, m.loader, m.kernel, append="init_path=/sbin/init")
    try:
        up = s.expect(INIT_UP, timeout=120)
        after = up and s.expect(r"^panic: |Shouldn't get here!", timeout=5)
        idling = s.proc.poll() is None
    finally:
        r = s.close()
    check(up, r, "process 1 did not start")
    lines_in_order(r, ["Copyright (c) 2026 The Quilmar Project.",
                       "init: /sbin/init started as pid 1 with option --"])
    check(not after, r, "the kernel panicked after start-up")
    check("Shouldn't get here!" not in r.output, r, "the sequencer ran off its list")
    check(idling, r, "the kernel should idle after start-up")


def test_big_preloaded_image(m):
    # A 200 MiB module puts the image's end far past the usual bootstrap
    # map: the boot tables grow with it, and the early mappings after it
    # still find their page tables. Its type is one no part of the kernel
    # takes, after the usual root.
    blob = os.path.join(m.tmp, "big.img")
    with open(blob, "wb") as f:
        f.truncate(200 << 20)
    root = qemu_run.default_root(m.kernel, "", ())
    r = m.boot(append="init_path=/sbin/init", modules=root + [blob + " type=test_data"],
               marker=INIT_UP, timeout=180, memory_mb=512)
    os.unlink(blob)
    check(r.reason == "marker", r, "process 1 did not start with a 200 MiB module")
    check("Fatal trap" not in r.output and "panic" not in r.output, r, "the boot failed")


def test_registration_order_and_merge(m):
    r = selftest_boot(m, "selftest=sysinit", lines=[
        "selftest: sysinit tunables",
        "Copyright (c) 2026 The Quilmar Project.",
        "selftest: sysinit after-banners",
        "selftest: sysinit adder",
        # Added during the settings phase with an earlier phase: runs at
        # once, before the rest of the settings phase.
        "selftest: sysinit merged-early",
        "selftest: sysinit settings-last",
        "selftest: sysinit lock",
        # Added with a later phase: runs in its sorted place.
        "selftest: sysinit merged-late",
        "selftest: sysinit kld-middle",
        "selftest: done",
    ])
    lines = r.output.splitlines()
    adder = lines.index("selftest: sysinit adder")
    check(lines[adder + 1] == "selftest: sysinit merged-early", r,
          "the earlier-phase registration must run right after its adder")


def test_silent_without_selftest(m):
    # A whole boot of the default root, to /sbin/preinit's halt: every
    # registration has run by then.
    r = m.boot(marker=HALTED, timeout=120)
    check(r.reason == "marker", r, "the boot did not reach the halt")
    lines_in_order(r, ["Copyright (c) 2026 The Quilmar Project.",
                       "preinit: all checks passed",
                       "The operating system has halted."])
    check("selftest:" not in r.output, r, "self-tests must stay silent unless asked")


if __name__ == "__main__":
    main([test_banners, test_idles_after_startup, test_big_preloaded_image,
          test_registration_order_and_merge, test_silent_without_selftest])
