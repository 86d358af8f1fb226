#!/usr/bin/env python3
"""Builds the UFS1 and UFS2 test volumes with Debian's makefs, from a tree
of files whose bytes follow a pattern the tests recompute, and writes the
manifest the tests check every file against.

usage: make_images.py OUTDIR [SIZE]

SIZE is the volumes' size as makefs takes it (24m by default).

The manifest has one line per entry: path, kind (f, l, d), size, pattern
seed, mode (octal), modification time, and the written spans of a file
("all" or "off+len;...") or the target of a link.
"""
import os
import shutil
import subprocess
import sys

BSIZE = 4096
FSIZE = 512


def pattern(seed, offset, length):
    return bytes(((o * 131 + seed * 7 + (o >> 9)) & 0xFF) for o in range(offset, offset + length))


def main():
    out = sys.argv[1]
    volume_size = sys.argv[2] if len(sys.argv) > 2 else "24m"
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    entries = []  # (path, kind, size, seed, mode, mtime, target)
    seed = [0]

    def add_file(path, size, holes=()):
        seed[0] += 1
        full = os.path.join(tree, path)
        with open(full, "wb") as f:
            if holes:
                f.truncate(size)
                for off, length in holes:
                    f.seek(off)
                    f.write(pattern(seed[0], off, length))
            else:
                f.write(pattern(seed[0], 0, size))
        mode = 0o640 if seed[0] % 2 else 0o604
        os.chmod(full, mode)
        mtime = 1600000000 + seed[0] * 1000
        os.utime(full, (mtime, mtime))
        spans = ";".join("%d+%d" % h for h in holes) if holes else "all"
        entries.append((path, "f", size, seed[0], mode, mtime, spans))

    for name, size in [("empty", 0), ("one", 1), ("block_minus_1", BSIZE - 1),
                       ("block", BSIZE), ("block_plus_1", BSIZE + 1),
                       ("frag_3", 3 * FSIZE), ("twelve_blocks", 12 * BSIZE + 77)]:
        add_file(name, size)
    # Past 12 direct blocks and the single indirect block of both variants
    # (1024 and 512 pointers per 4096-byte block): a double-indirect file.
    add_file("double_indirect", (12 + 1024 + 3) * BSIZE + 123)
    add_file("sparse", 3 * 1024 * 1024, holes=((0, 100), (200000, 5000), (3 * 1024 * 1024 - 10, 10)))
    os.makedirs(os.path.join(tree, "many"))
    for i in range(1000):
        add_file("many/entry_%04d_%s" % (i, "x" * (i % 40)), i % 7)
    deep = "deep"
    for i in range(20):
        deep = os.path.join(deep, "level%02d" % i)
    os.makedirs(os.path.join(tree, deep))
    add_file(os.path.join(deep, "bottom"), 999)
    for name, target in [("short_link", "one"), ("long_link", "many/" + "y" * 200),
                         ("deep_link", deep + "/bottom")]:
        os.symlink(target, os.path.join(tree, name))
        entries.append((name, "l", len(target), 0, 0o755, 0, target))
    # Every directory, with the mode it has in the tree.
    for top, dirs, _ in os.walk(tree):
        for d in dirs:
            full = os.path.join(top, d)
            mode = os.lstat(full).st_mode & 0o7777
            entries.append((os.path.relpath(full, tree), "d", 0, 0, mode, 0, "-"))

    with open(os.path.join(out, "manifest.txt"), "w") as m:
        for e in entries:
            m.write("%s %s %d %d %o %d %s\n" % e)
    for version in (1, 2):
        img = os.path.join(out, "ufs%d.img" % version)
        subprocess.run(["makefs", "-t", "ffs", "-s", volume_size,
                        "-o", "version=%d,bsize=%d,fsize=%d" % (version, BSIZE, FSIZE),
                        img, tree], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)


if __name__ == "__main__":
    main()
