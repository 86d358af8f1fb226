#!/usr/bin/env python3
"""The read-write root and the panic trace file, over three boots of one
UFS2 root volume made by tools/mkroot.py. The machine's memory is a file,
so after each boot the volume is taken out of it and given to the next.

1. A plain boot runs /sbin/rwroot as process 1: the read-only root refuses
   a write; the program becomes /sbin/init, which makes the root
   read-write, while a child writes files and halts the system. The halt
   syncs and unmounts, so the volume comes out marked clean.
2. A self-test mounts that volume read-write as the root, switches the
   panic trace on and panics: the trace goes to /var/tmp/kpanic and the
   disks are synced before the debugger is entered.
3. A plain boot of the panicked volume checks the files of the first boot
   and prints the trace file, which must hold the panic message and the
   stack trace; the volume was never unmounted, so init's request to make
   the root writable is refused with a message."""
import os
import re
import struct
import subprocess
import sys
from qemu_run import TOP
from systest import main, check, lines_in_order, user_program
from guest_ram import memory_slice, ram_backend, reported_image

KERNBASE = 0xc0000000
UFS2_MAGIC = 0x19540119


def superblock(data):
    """(offset, clean flag) of the UFS2 superblock, or None."""
    for loc in (65536, 8192):
        if len(data) > loc + 0x560 and struct.unpack_from("<i", data, loc + 0x55c)[0] == UFS2_MAGIC:
            return loc, data[loc + 0xd1]
    return None


def take_image(r, data):
    check(superblock(data) is not None, r, "no UFS2 superblock in the image")
    return data


def plain_image_place(r):
    mm = re.search(r"^md0: Preloaded image <[^>]*> (\d+) bytes at (0x[0-9a-f]+)$", r.output, re.M)
    check(mm is not None, r, "md0 not preloaded")
    return int(mm.group(2), 16) - KERNBASE, int(mm.group(1))


def test_rwroot(m):
    img0 = os.path.join(m.tmp, "rwroot0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), img0,
                    user_program(m, "init"),
                    user_program(m, "rwroot") + "=/sbin/rwroot"], check=True)

    # 1: written through init's read-write root, then halted.
    ram, extra = ram_backend(m, "ram1.bin")
    r = m.boot(append="init_path=/sbin/rwroot", modules=[img0], extra=extra,
               marker=r"^The operating system has halted\.", timeout=240)
    # The child may see the root writable before init, which made it so,
    # gets to print that it did: the two lines come in either order.
    lines_in_order(r, [
        "rwroot: read-only root refuses mkdir ok",
        "rwroot: root became writable ok",
        "rwroot: wrote, 0 failed",
        "rwroot: halting",
    ])
    check("init: / mounted read-write from /dev/md0" in r.output.splitlines(), r,
          "init did not make the root writable")
    check("All buffers synced." in r.output or "Final sync complete" in r.output, r,
          "the halt did not sync")
    check("unmount of / failed" not in r.output, r, "the root was not unmounted")
    phys, size = plain_image_place(r)
    img1 = os.path.join(m.tmp, "rwroot1.img")
    data = take_image(r, memory_slice(ram, phys, size, img1))
    check(superblock(data)[1] == 1, r, "the halted volume is not marked clean")

    # 2: the panic trace into /var/tmp/kpanic. The boot is followed past
    # the panic's line to the debugger's: the trace and the sync come in
    # between, and a loaded host takes longer over them than the moment a
    # boot stopped on a panic is given for its report.
    ram, extra = ram_backend(m, "ram2.bin")
    r = m.boot(append="selftest=kpanic", modules=[img1], extra=extra,
               marker=r"^KDB: enter: panic", timeout=240, stop_on_panic=False)
    lines_in_order(r, ["selftest: kpanic md0 mount rw 0", "panic: trace test 42"])
    check("Failed to open" not in r.output and "not a regular file" not in r.output, r,
          "the trace file was not opened")
    check("syncing disks..." in r.output, r, "the panic did not sync")
    img2 = os.path.join(m.tmp, "rwroot2.img")
    take_image(r, reported_image(r, ram, "kpanic", 0, img2))

    # 3: the files and the trace read back. The boot stops at the marker,
    # so it takes init's whole line, not just its start.
    r = m.boot(append="init_path=/sbin/rwroot", modules=[img2],
               marker=r"^init: / (stays|mounted)[^\n]*\n", timeout=240)
    lines_in_order(r, [
        "rwroot: /rw/small.txt ok",
        "rwroot: /rw/block.bin ok",
        "rwroot: /rw/sub/big.bin ok",
        "rwroot: /rw/new ok",
        "rwroot: open /var/tmp/kpanic ok",
        "rwroot: kpanic: panic: trace test 42",
        "rwroot: kpanic: Kernel Stack Trace:",
        "rwroot: checked, 0 failed",
        "init: / stays read-only: errno 1",
    ])
    trace = [l for l in r.output.splitlines() if l.startswith("rwroot: kpanic: ")]
    check(any(" at " in l and "kpanic_selftest" in l for l in trace), r,
          "the trace file holds no frame of the panicking self-test")


if __name__ == "__main__":
    main([test_rwroot])
