#!/usr/bin/env python3
"""Builds the root file system image the default boot mounts: a UFS2
volume made by Debian's makefs holding /sbin/init, the empty /dev that
devfs is mounted on, /etc with a file that is not a program, and the
world-writable /var/tmp where the kernel keeps its panic trace.

    tools/mkroot.py [--iso | --softdep [--ufs1]] OUTPUT INIT [PROGRAM=PATH ...]

Each PROGRAM=PATH adds the program file at PATH in the tree (mode 0555);
the default image adds /sbin/preinit, first on the init path, this way.

With --iso the same tree becomes an ISO 9660 volume with Rock Ridge,
made by Debian's xorriso, for a "cd9660:/dev/md0" root.

With --softdep the UFS2 volume is marked for soft updates (makefs has no
such option, so the flag is set in the superblock it wrote) and has 256
inodes free; with --ufs1 as
well the volume is UFS1 (the variant the Linux comparator's UFS driver can
read of what makefs makes).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

UFS2_MAGIC = 0x19540119
UFS1_MAGIC = 0x011954
MAGIC_AT, FLAGS_AT, OLD_FLAGS_AT = 0x55c, 0x520, 0xd3
FSF_SOFTDEP = 0x02


def mark_softdep(path):
    """Sets the soft-updates flag in both flag words of the superblock."""
    with open(path, "r+b") as f:
        for loc in (65536, 8192):
            f.seek(loc + MAGIC_AT)
            if struct.unpack("<i", f.read(4))[0] not in (UFS2_MAGIC, UFS1_MAGIC):
                continue
            f.seek(loc + FLAGS_AT)
            flags = struct.unpack("<i", f.read(4))[0]
            f.seek(loc + FLAGS_AT)
            f.write(struct.pack("<i", flags | FSF_SOFTDEP))
            f.seek(loc + OLD_FLAGS_AT)
            old = f.read(1)[0]
            f.seek(loc + OLD_FLAGS_AT)
            f.write(bytes([old | FSF_SOFTDEP]))
            return
    sys.exit("mkroot: no UFS superblock in %s" % path)


def main():
    args = sys.argv[1:]
    iso = args[:1] == ["--iso"]
    softdep = args[:1] == ["--softdep"]
    if iso or softdep:
        args = args[1:]
    ufs1 = softdep and args[:1] == ["--ufs1"]
    if ufs1:
        args = args[1:]
    out, init, extra = args[0], args[1], args[2:]
    with tempfile.TemporaryDirectory() as tree:
        for d in ("sbin", "dev", "etc", "var/tmp"):
            os.makedirs(os.path.join(tree, d))
        os.chmod(os.path.join(tree, "var", "tmp"), 0o1777)
        shutil.copy(init, os.path.join(tree, "sbin", "init"))
        os.chmod(os.path.join(tree, "sbin", "init"), 0o555)
        for item in extra:
            program, _, path = item.partition("=")
            dest = os.path.join(tree, path.lstrip("/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy(program, dest)
            os.chmod(dest, 0o555)
        motd = os.path.join(tree, "etc", "motd")
        with open(motd, "w") as f:
            f.write("This file is read, never run.\n")
        os.chmod(motd, 0o644)
        if iso:
            if os.path.exists(out):
                os.remove(out)
            subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", out, tree],
                           check=True, stderr=subprocess.DEVNULL)
        else:
            # makefs gives a volume only the inodes its tree needs; the
            # soft-updates workloads create and remove files, and a removed
            # file's inode comes back only once its records are written.
            inodes = ["-f", "256"] if softdep else []
            subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=%d" % (1 if ufs1 else 2),
                            "-o", "minfree=0"] + inodes + [out, tree],
                           check=True, stdout=subprocess.DEVNULL)
            if softdep:
                mark_softdep(out)


if __name__ == "__main__":
    main()
