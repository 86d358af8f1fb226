#!/usr/bin/env python3
"""The file-system calls from user mode: a FAT volume made by mkfs.fat is
the first memory disk and becomes a writable root; a user program creates,
writes, reads back, renames, stats, lists and removes files and
directories on it and checks the errors of the calls. The same program
then mounts the further memory disks, made here by Debian's tools (an ISO
9660 volume with Joliet names only and a plain one, by xorriso; FAT16 and
FAT32 volumes by mkfs.fat, filled by mtools; the UFS1 and UFS2 volumes of
the UFS host tests, by makefs), walks them, and prints every entry's name,
type, mode and, for files, size, time and the CRC-32 of its bytes (on UFS
also link counts, owner and group, and every symbolic link's target),
which must match the source trees exactly. The UFS volumes hold files of
0, 1, block-1, block and block+1 bytes, a double-indirect and a sparse
file, 1,000 entries in one directory, a path 21 directories deep and
short and long symbolic links."""
import os
import subprocess
import sys
import zlib
from systest import main, check, lines_in_order, user_program
import qemu_run

UFS_IMAGES = os.path.join(qemu_run.TOP, "tests", "host", "ufs")
sys.path.insert(0, UFS_IMAGES)
import make_images  # noqa: E402


def program(m):
    return user_program(m, "ufscalls")


TOOL_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC")
T0 = 1600000000     # an even second: FAT keeps times to two seconds

# (path, size) of the files of each tree; directories come from the paths.
PLAIN_FILES = [("README.TXT", 30), ("DATA.BIN", 300000), ("EMPTY.DAT", 0),
               ("SUB/INNER.TXT", 2048), ("SUB/DEEP/LEAF.TXT", 4097)]
LONG_FILES = [("Read Me First.txt", 30), ("Data Blob.bin", 300000), ("empty file", 0),
              ("Mixed Case Directory/a file with a rather long name.text", 2049),
              ("Mixed Case Directory/Inner/leaf.txt", 511)]
FAT_READ_ONLY = "Read Me First.txt"


def fill_tree(top, files):
    """Writes the files with bytes of their own and times T0, T0 + 2, ...;
    returns {path: (bytes, mtime)}."""
    out = {}
    for i, (path, size) in enumerate(files):
        full = os.path.join(top, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        data = bytes((7 * j + 13 * i + (j >> 11)) & 0xff for j in range(size))
        with open(full, "wb") as f:
            f.write(data)
        os.utime(full, (T0 + 2 * i, T0 + 2 * i))
        out[path] = (data, T0 + 2 * i)
    return out


def expected_lines(mnt, tree, file_mode, dir_mode, name=lambda n: n, read_only=()):
    want = set()
    for path, (data, mtime) in tree.items():
        parts = path.split("/")
        for k in range(1, len(parts)):
            want.add("uvol: d %s/%s mode %x" % (mnt, "/".join(map(name, parts[:k])), dir_mode))
        mode = 0o555 if path in read_only else file_mode
        want.add("uvol: f %s/%s mode %x size %d mtime %d crc %x" % (
            mnt, "/".join(map(name, parts)), mode, len(data), mtime,
            zlib.crc32(data) & 0xffffffff))
    return want


def make_volumes(m):
    """The volumes for md1..md4 and the lines the walk must print. FAT32
    takes 33 MB: fewer clusters would make it FAT16 to mtools."""
    plain_src, long_src = os.path.join(m.tmp, "plain"), os.path.join(m.tmp, "long")
    plain, long_names = fill_tree(plain_src, PLAIN_FILES), fill_tree(long_src, LONG_FILES)
    images, want = [], set()
    for name, flags in (("joliet", ["--norock", "-J"]), ("plain", ["--norock"])):
        iso = os.path.join(m.tmp, name + ".iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet"] + flags +
                       ["-o", iso, long_src if name == "joliet" else plain_src],
                       check=True, stderr=subprocess.DEVNULL, env=TOOL_ENV)
        images.append(iso)
    # Without Rock Ridge every entry is r-x for all; the plain volume's
    # names are the ISO names, lower case, without the version.
    want |= expected_lines("/vol/joliet", long_names, 0o555, 0o555)
    want |= expected_lines("/vol/plain", plain, 0o555, 0o555, name=str.lower)
    for bits in (16, 32):
        img = os.path.join(m.tmp, "fat%d.img" % bits)
        subprocess.run(["mkfs.fat", "-C", "-F", str(bits), "-s", "1", img,
                        "4096" if bits == 16 else "34000"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dirs = sorted({os.path.dirname(p) for p, _ in LONG_FILES} - {""})
        for d in dirs:
            subprocess.run(["mmd", "-i", img, "::/" + d], check=True, env=TOOL_ENV)
        for path, _ in LONG_FILES:
            subprocess.run(["mcopy", "-m", "-i", img, os.path.join(long_src, path),
                            "::/" + path], check=True, env=TOOL_ENV)
        subprocess.run(["mattrib", "-i", img, "+r", "::/" + FAT_READ_ONLY], check=True,
                       env=TOOL_ENV)
        images.append(img)
        want |= expected_lines("/vol/fat%d" % bits, long_names, 0o755, 0o755,
                               read_only=(FAT_READ_ONLY,))
    return images, want


def ufs_volumes(m):
    """The volumes of the UFS host tests, made here by makefs 12 MiB large
    (the loader's room holds no more), and the lines their walk must
    print."""
    out = os.path.join(m.tmp, "ufs-images")
    os.makedirs(out, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(UFS_IMAGES, "make_images.py"), out, "12m"],
                   check=True)
    manifest = os.path.join(out, "manifest.txt")
    # makefs keeps the owners of the tree, which the manifest's maker made.
    owner = os.stat(manifest)
    ids = "uid %d gid %d" % (owner.st_uid, owner.st_gid)
    entries = []
    with open(manifest) as f:
        for line in f:
            path, kind, size, seed, mode, mtime, extra = line.rstrip("\n").split(" ", 6)
            entries.append((path, kind, int(size), int(seed), int(mode, 8), int(mtime), extra))
    subdirs = {}
    for path, kind, *_ in entries:
        if kind == "d":
            parent = os.path.dirname(path)
            subdirs[parent] = subdirs.get(parent, 0) + 1
    want = set()
    for mnt in ("/vol/ufs1", "/vol/ufs2"):
        for path, kind, size, seed, mode, mtime, extra in entries:
            full = "%s/%s" % (mnt, path)
            if kind == "d":
                want.add("uvol: d %s mode %x nlink %d %s" % (
                    full, mode, 2 + subdirs.get(path, 0), ids))
            elif kind == "l":
                want.add("uvol: l %s size %d target %s" % (full, size, extra))
            else:
                data = bytearray(size)
                spans = [(0, size)] if extra == "all" else [
                    tuple(int(x) for x in span.split("+")) for span in extra.split(";")]
                for off, length in spans:
                    data[off:off + length] = make_images.pattern(seed, off, length)
                want.add("uvol: f %s mode %x size %d mtime %d crc %x nlink 1 %s" % (
                    full, mode, size, mtime, zlib.crc32(data) & 0xffffffff, ids))
    return [os.path.join(out, "ufs1.img"), os.path.join(out, "ufs2.img")], want


def test_fs_syscalls(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    volumes, want = make_volumes(m)
    ufs, ufs_want = ufs_volumes(m)
    volumes += ufs
    want |= ufs_want
    r = m.boot(append="selftest=fssys",
               modules=[fat] + volumes + [program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=300, memory_mb=256)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    failed = [l for l in r.output.splitlines()
              if l.startswith(("ufscalls:", "uvol:")) and "FAILED" in l]
    check(not failed, r, "failed steps: %s" % failed)
    got = {l.strip() for l in r.output.splitlines()
           if l.startswith(("uvol: f ", "uvol: d ", "uvol: l "))}
    check(got == want, r, "volume walk differs: missing %s, unexpected %s" % (
        sorted(want - got), sorted(got - want)))
    lines_in_order(r, [
        "selftest: fssys root mount 0",
        "ufscalls: mkdir ok",
        "ufscalls: create ok",
        "ufscalls: read at offset ok",
        "ufscalls: fstat size ok",
        "ufscalls: read back ok",
        "ufscalls: append ok",
        "ufscalls: rename ok",
        "ufscalls: stat old name -> -1 errno 2 ok",
        "ufscalls: list ok",
        "ufscalls: relative access ok",
        "ufscalls: open missing -> -1 errno 2 ok",
        "ufscalls: mkdir existing -> -1 errno 17 ok",
        "ufscalls: open through a file -> -1 errno 20 ok",
        "ufscalls: open directory for writing -> -1 errno 21 ok",
        "ufscalls: read bad descriptor -> -1 errno 9 ok",
        "ufscalls: stat bad buffer -> -1 errno 14 ok",
        "ufscalls: open bad path -> -1 errno 14 ok",
        "ufscalls: rmdir not empty -> -1 errno 66 ok",
        "ufscalls: unlink ok",
        "ufscalls: rmdir ok",
        "ufscalls: stat removed -> -1 errno 2 ok",
        "ufscalls: done, 0 failed",
        "uvol: devfs 0",
        "uvol: mount cd9660 /vol/joliet 0",
        "uvol: mount cd9660 /vol/plain 0",
        "uvol: mount msdosfs /vol/fat16 0",
        "uvol: mount msdosfs /vol/fat32 0",
        "uvol: mount ufs /vol/ufs1 0",
        "uvol: mount ufs /vol/ufs2 0",
        "uvol: unmount /vol/joliet 0",
        "uvol: unmount /vol/plain 0",
        "uvol: unmount /vol/fat16 0",
        "uvol: unmount /vol/fat32 0",
        "uvol: unmount /vol/ufs1 0",
        "uvol: unmount /vol/ufs2 0",
        "uvol: unmount /dev 0",
        "uvol: done, 0 failed",
        "selftest: fssys program status 0",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_fs_syscalls])
