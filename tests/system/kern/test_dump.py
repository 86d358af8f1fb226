#!/usr/bin/env python3
"""Kernel dumps.

Live dump: a UFS volume made by makefs, with /var/crash, becomes the
read-write root on a memory disk; a user program asks for live dumps
through kern.live_core_dump and checks the minidump the dump process
leaves in /var/crash/dump.live (headers, lengths, page bitmap, page
tables, message buffer), the refusals while a request is pending, within
the minimum interval and while the file is still there, and the state
reset. Panic dump: a user program makes a memory disk the dump device,
the reboot record is written to it and read back, and a panic writes a
minidump there before the machine resets."""
import os
import re
import struct
import tempfile
from systest import main, check, lines_in_order, user_program, ffs_image
import qemu_run

CHUNK = 65536
VOLUME_MB = 160


def program(m):
    return user_program(m, "udump")


def sparse_volume(m):
    """A makefs UFS2 volume with /var/crash, as its non-zero chunks."""
    tree = tempfile.mkdtemp(dir=m.tmp)
    os.makedirs(os.path.join(tree, "var", "crash"))
    for d in ("var", os.path.join("var", "crash")):
        os.chmod(os.path.join(tree, d), 0o755)
    img = ffs_image(m, tree, "crash.img", "%dm" % VOLUME_MB)
    with open(img, "rb") as f:
        data = f.read()
    chunks = [(o, data[o:o + CHUNK]) for o in range(0, len(data), CHUNK)
              if data[o:o + CHUNK].count(0) != CHUNK]
    out = m.file("crash.sparse", b"SPRSVOL1" + struct.pack("<II", len(data), len(chunks)) +
                 b"".join(struct.pack("<I", o) + c for o, c in chunks))
    return out


def test_live_dump(m):
    vol = sparse_volume(m)
    r = m.boot(append="selftest=livedump",
               modules=[vol + " type=sparse_volume", program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=290, memory_mb=256)
    checks = [l for l in r.output.splitlines()
              if l.startswith("udump: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 40 and not failed, r,
          "failed checks: %r (%d run)" % (failed, len(checks)))
    lines_in_order(r, [
        "selftest: livedump root md0 rw 0",
        "kern_request_live_dump_proc: Triggered dump",
        "udump: the dump completes ok",
        "udump: length is headers, tables and marked pages ok",
        "udump: a request within the interval is taken ok",
        "udump: and no dump is made ok",
        "udump: the second dump completes ok",
        "udump: done, 0 failed",
        "selftest: livedump program status 0",
        "selftest: done",
    ])
    # The dump process says why it refused: too soon, then the file left.
    refusals = re.findall(r"kern_do_live_dump: Request for live dump refused - error (\d+)",
                          r.output)
    # A second request that found the first already served is refused too.
    check(refusals in (["16", "17"], ["16", "16", "17"]), r, "refusals were %r" % refusals)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


def test_panic_dump(m):
    r = m.boot(append="selftest=panicdump debug.debugger_on_panic=0",
               modules=[program(m) + " type=exec_image"],
               marker=r"^Dump complete$|DUMP FAILED|Dump failed", timeout=240,
               stop_on_panic=False)
    lines_in_order(r, [
        "udump: it becomes the dump device ok",
        "selftest: panicdump program status 0",
        "recorded reboot as normal shutdown",
        "selftest: panicdump reboot record ok",
        "panic: selftest dump",
    ])
    mm = re.search(r"^Dumping (\d+) MB:", r.output, re.M)
    check(mm is not None, r, "no minidump started")
    check(re.search(r"^Physical memory: \d+ MB$", r.output, re.M) is not None, r,
          "the minidump names the memory size")
    check(re.search(r"^Dump complete$", r.output, re.M) is not None, r,
          "the dump did not complete")


if __name__ == "__main__":
    main([test_live_dump, test_panic_dump])
