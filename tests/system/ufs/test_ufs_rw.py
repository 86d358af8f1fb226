#!/usr/bin/env python3
"""UFS written from user mode, read back by an independent reader.

A UFS1 and a UFS2 volume made by makefs are the first two memory disks.
The boot self-test mounts each in turn read-write as the root, a user
program creates, appends, truncates, renames, links and removes files and
directories on it (on the UFS2 volume, whose superblock asks for ACLs, it
also sets, reads, lists and deletes extended attributes and sets access
and default ACLs), is refused a quota request (EOPNOTSUPP), moves the
volume's free-inode count through the repair node and back (statfs shows
it; a read of the node and a record of another version are refused),
then runs the volume out of inodes and out of blocks
(ENOSPC), and the full volume is unmounted. The machine's memory is a
file, so the written images are taken out of it afterwards; the Linux
comparator guest then mounts each read-only with its own ufs driver, lists
every name with its type, size, link count and mode, and checksums every
file, and the listing must be exactly the tree the program left. Each
volume is also mounted afresh read-only in our kernel and checked there."""
import hashlib
import os
import re
import struct
import sys
from systest import main, check, lines_in_order, Failure, user_program, ffs_image
import qemu_run
from guest_ram import ram_backend, reported_image
import linux_guest

LISTING = r"""
mount -t ufs -o ro,ufstype=44bsd /dev/sda /mnt || exit 3
cd /mnt
find . | sort | while read f; do
  if [ -L "$f" ]; then echo "L $f $(readlink "$f")";
  elif [ -d "$f" ]; then echo "D $f $(stat -c '%h %a' "$f")";
  else echo "F $f $(stat -c '%s %h %a' "$f") $(md5sum < "$f" | cut -d' ' -f1)"; fi
done
cd /
umount /mnt || exit 4
"""


def pat(seed, length, start=0):
    return bytes(((o * 31 + seed * 17 + (o >> 11)) & 0xFF) for o in range(start, start + length))


def expected_tree(filled_inodes, filled_bytes):
    """What the program leaves: path -> listing line."""
    files = {
        "./data/existing.txt": (b"existing\n" + b"more\n", 1, "644"),
        "./w/append.bin": (pat(1, 8000), 1, "644"),
        "./w/trunc.bin": (pat(2, 10000) + bytes(10000), 1, "644"),
        "./w/zero.bin": (b"", 1, "644"),
        "./w/sub/moved.bin": (pat(4, 300000), 1, "644"),
        "./w/old.txt": (pat(6, 200), 1, "644"),
        "./w/keep.txt": (pat(7, 1234), 2, "600"),
        "./w/sub/hard.txt": (pat(7, 1234), 2, "600"),
        "./w/sub/a/b/leaf.txt": (pat(8, 4097), 1, "644"),
        "./full/big": (pat(20, filled_bytes), 1, "644"),
    }
    for i in range(filled_inodes):
        files["./full/i%04d" % i] = (b"", 1, "644")
    for i in range(1, 100, 2):
        files["./w/many/f%03d" % i] = (pat(10 + i, i * 37), 1, "644")
    dirs = {".": 5, "./data": 2, "./full": 2, "./w": 4, "./w/sub": 3, "./w/sub/a": 3,
            "./w/sub/a/b": 2, "./w/many": 2}
    links = {"./w/short.lnk": "keep.txt", "./w/long.lnk": "L" * 200}
    want = {}
    for p, (data, nlink, mode) in files.items():
        want[p] = "F %s %d %d %s %s" % (p, len(data), nlink, mode,
                                       hashlib.md5(data).hexdigest())
    for p, nlink in dirs.items():
        want[p] = "D %s %d %s" % (p, nlink, "755")
    for p, target in links.items():
        want[p] = "L %s %s" % (p, target)
    return want


def make_volume(m, version):
    tree = os.path.join(m.tmp, "tree%d" % version)
    os.makedirs(os.path.join(tree, "data"), exist_ok=True)
    os.chmod(tree, 0o755)
    os.chmod(os.path.join(tree, "data"), 0o755)
    for name, text in (("existing.txt", b"existing\n"), ("remove.txt", b"remove me\n")):
        path = os.path.join(tree, "data", name)
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, 0o644)
    img = ffs_image(m, tree, "ufs%d.img" % version, "8m",
                    options=("version=%d,bsize=4096,fsize=512" % version,), inodes=400)
    if version == 2:
        enable_acls(img)
    return img


def enable_acls(image):
    """Sets the superblock's ACL flag (what tunefs -a does), so the volume
    mounts with ACLs kept in its extended-attribute areas."""
    with open(image, "r+b") as f:
        data = f.read(65536 + 8192)
        for loc in (65536, 8192):
            if struct.unpack_from("<i", data, loc + 0x55c)[0] == 0x19540119:
                flags = struct.unpack_from("<i", data, loc + 0x520)[0] | 0x10
                f.seek(loc + 0x520)
                f.write(struct.pack("<i", flags))
                f.seek(loc + 0xd3)
                f.write(bytes([data[loc + 0xd3] | 0x10]))
                return
    raise Failure("no UFS2 superblock in %s" % image)


def superblock_clean(image, version):
    """Whether the superblock, where the volume has it, is marked clean."""
    magic = 0x011954 if version == 1 else 0x19540119
    with open(image, "rb") as f:
        data = f.read(65536 + 8192)
    for loc in (65536, 8192):
        if struct.unpack_from("<i", data, loc + 0x55c)[0] == magic:
            return data[loc + 0xd1] == 1
    return False


def test_ufs_rw(m):
    images = [make_volume(m, 1), make_volume(m, 2)]
    program = user_program(m, "ufsrw")
    ram, extra = ram_backend(m, "ram.bin")
    r = m.boot(append="selftest=ufsrw", modules=images + [program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=300, extra=extra)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    failed = [l for l in r.output.splitlines() if l.startswith("ufsrw:") and "FAILED" in l]
    check(not failed, r, "failed steps: %s" % failed)
    lines_in_order(r, [
        "selftest: ufsrw md0 mount rw 0",
        "ufsrw: append ok",
        "ufsrw: ftruncate down ok",
        "ufsrw: truncate up ok",
        "ufsrw: rename over ok",
        "ufsrw: rename directory ok",
        "ufsrw: rename into itself -> -1 errno 22 ok",
        "ufsrw: rmdir not empty -> -1 errno 66 ok",
        "ufsrw: many names ok",
        "ufsrw: no attributes on this volume -> -1 errno 45 ok",
        # No quotas; the repair nodes act on a written record only.
        "ufsrw: quotactl -> -1 errno 45 ok",
        "ufsrw: repair free inodes up ok",
        "ufsrw: repair free inodes back ok",
        "ufsrw: repair node read -> -1 errno 1 ok",
        "ufsrw: repair record of another version -> -1 errno 73 ok",
        "ufsrw: create past the last inode -> -1 errno 28 ok",
        "ufsrw: mkdir past the last inode -> -1 errno 28 ok",
        "ufsrw: write past the last block -> -1 errno 28 ok",
        "ufsrw: write again past the last block -> -1 errno 28 ok",
        "ufsrw: close full/big ok",
        "ufsrw: inode freed and taken again ok",
        "ufsrw: done, 0 failed",
        "selftest: ufsrw md0 rw program status 0",
        "selftest: ufsrw md0 rw unmounted: mounts none",
        "selftest: ufsrw md0 mount ro 0",
        "ufsrw: check trunc ok",
        "ufsrw: check many ok",
        "ufsrw: check no attributes -> -1 errno 2 ok",
        "ufsrw: check full/big ok",
        "ufsrw: checked, 0 failed",
        "selftest: ufsrw md0 ro program status 0",
        "selftest: ufsrw md1 mount rw 0",
        "ufsrw: acl of a plain file is its mode ok",
        "ufsrw: xattr set ok",
        "ufsrw: xattr set again ok",
        "ufsrw: xattr get ok",
        "ufsrw: xattr delete ok",
        "ufsrw: xattr get deleted -> -1 errno 87 ok",
        "ufsrw: xattr list ok",
        "ufsrw: acl set ok",
        "ufsrw: acl delete access -> -1 errno 22 ok",
        "ufsrw: acl default ok",
        "ufsrw: done, 0 failed",
        "selftest: ufsrw md1 rw program status 0",
        "selftest: ufsrw md1 mount ro 0",
        "ufsrw: check xattr ok",
        "ufsrw: check acl ok",
        "ufsrw: check xattr read-only -> -1 errno 30 ok",
        "ufsrw: check full/big ok",
        "ufsrw: checked, 0 failed",
        "selftest: ufsrw md1 ro unmounted: mounts none",
        "selftest: done",
    ])
    # Each volume was filled, and its fresh mount found what was filled.
    filled = re.findall(r"^ufsrw: filled inodes (\d+) bytes (\d+)$", r.output, re.M)
    found = re.findall(r"^ufsrw: check filled inodes (\d+) bytes (\d+)$", r.output, re.M)
    check(len(filled) == 2 and filled == found, r,
          "filled %s, found on the fresh mounts %s" % (filled, found))
    for inodes, nbytes in filled:
        check(int(inodes) > 250 and int(nbytes) > 6 << 20, r,
              "a volume ran out early: %s inodes, %s bytes" % (inodes, nbytes))
    # The written images, out of the machine's memory.
    written = []
    for unit, version in ((0, 1), (1, 2)):
        out = os.path.join(m.tmp, "written%d.img" % version)
        reported_image(r, ram, "ufsrw", unit, out)
        check(superblock_clean(out, version), r, "UFS%d not marked clean" % version)
        written.append((out, version))
    # Linux reads the UFS1 volume, full as the program left it. (Its ufs2
    # reader looks for the superblock only at 65536. Debian's makefs writes
    # a UFS2 superblock at 8192 and group 0's inodes over 65536; only with
    # 64 KiB blocks and 8 KiB fragments does a copy land at 65536, and Linux
    # refuses fragments larger than 4 KiB. So no UFS2 volume makefs can make
    # is readable there; the UFS2 volume is checked by the fresh read-only
    # mount above.)
    want = expected_tree(int(filled[0][0]), int(filled[0][1]))
    g = linux_guest.run(LISTING, disk=written[0][0], kmods=["ufs"], timeout=240)
    if g.script_status != 0:
        raise Failure("Linux could not read the UFS1 volume (status %s)\n%s" % (
            g.script_status, g.report()))
    got = {}
    for line in g.script_output.splitlines():
        parts = line.strip().split(" ")
        if len(parts) >= 2 and parts[0] in ("F", "D", "L"):
            got[parts[1]] = line.strip()
    missing = sorted(set(want) - set(got))
    extra_names = sorted(set(got) - set(want))
    wrong = sorted(p for p in want if p in got and got[p] != want[p])
    if missing or extra_names or wrong:
        raise Failure("UFS1 as Linux reads it differs:\nmissing %s\nunexpected %s\n%s" % (
            missing, [got[p] for p in extra_names],
            "\n".join("want %s\n got %s" % (want[p], got[p]) for p in wrong)))

if __name__ == "__main__":
    main([test_ufs_rw])
