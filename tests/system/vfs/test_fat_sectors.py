#!/usr/bin/env python3
"""A FAT32 volume of 16 KiB sectors made by Debian's mkfs.fat, the first
memory disk, is mounted by the booted kernel as its root without a panic:
a file is written, the volume synced and the file read back, then it is
unmounted; fsck.fat has no complaint about the volume made."""
import os
import subprocess
from systest import main, check, lines_in_order, Failure
import qemu_run


def make_volume(m):
    img = os.path.join(m.tmp, "sect16k.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "32", "-S", "16384", "-s", "1", img, "8192"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(img, "r+b") as f:
        boot = bytearray(f.read(64))
        # mkfs.fat gives a volume this small a 16-bit sector count, which
        # FAT32 forbids; it moves to the 32-bit field, where a volume of
        # over 65535 sectors has it.
        boot[32:34], boot[19:21] = boot[19:21], b"\0\0"
        f.seek(0)
        f.write(boot)
    r = subprocess.run(["fsck.fat", "-n", img], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure("fsck.fat refuses the volume:\n" + r.stdout + r.stderr)
    return img


def test_fat_sectors(m):
    img = make_volume(m)
    r = m.boot(append="selftest=fatsectors", modules=[img],
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: fatsectors mount 0",
        "selftest: fatsectors sector 16384 fat32 1",
        "selftest: fatsectors write 0 sync 0 read 0 written on large sectors",
        "selftest: fatsectors unmounted: mounts none",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_fat_sectors])
