#!/usr/bin/env python3
"""A checker of UFS images (UFS2, and UFS1 without the old group stagger
that makefs never writes), written from the on-disk format alone: it walks
the tree from the root and reports what a crash under soft updates must
never leave: a directory entry naming an inode that is free in its map or
has no mode, a block claimed twice, a block pointer to a fragment the free
map calls free, or fewer links recorded than names found. (Blocks and
inodes marked used that nothing names, and link counts too high, are
allowed.) Data blocks reached through up to one indirect level; in a
snapshot file the pointer markers 1 and 2 are no blocks.

    ufs_check.py IMAGE   -> prints the problems, exit 1 if any
"""
import struct
import sys

UFS2_MAGIC = 0x19540119
UFS1_MAGIC = 0x011954
SF_SNAPSHOT = 0x00200000
SNAP_MARKERS = (1, 2)


class Volume:
    def __init__(self, data):
        self.d = data
        for loc in (65536, 8192):
            magic = (struct.unpack_from("<i", data, loc + 0x55c)[0]
                     if len(data) > loc + 0x560 else None)
            if magic == UFS2_MAGIC or (magic == UFS1_MAGIC and loc == 8192):
                self.sb = loc
                break
        else:
            raise ValueError("no UFS superblock")
        self.ufs1 = magic == UFS1_MAGIC
        # Dinode size, pointer format and field offsets of the variant.
        if self.ufs1:
            self.isize, self.pfmt, self.psize = 128, "i", 4
            self.at_size, self.at_db, self.at_ib, self.at_flags = 0x08, 0x28, 0x58, 0x64
        else:
            self.isize, self.pfmt, self.psize = 256, "q", 8
            self.at_size, self.at_db, self.at_ib, self.at_flags = 0x10, 0x70, 0xd0, 0x58
        i32 = lambda off: struct.unpack_from("<i", data, self.sb + off)[0]
        self.cblkno, self.iblkno = i32(0x0c), i32(0x10)
        self.ncg, self.bsize, self.fsize, self.frag = i32(0x2c), i32(0x30), i32(0x34), i32(0x38)
        self.inopb, self.ipg, self.fpg = i32(0x78), i32(0xb8), i32(0xbc)
        self.nindir = self.bsize // self.psize

    def frag_bytes(self, f, n=1):
        return self.d[f * self.fsize:(f + n) * self.fsize]

    def cg(self, c):
        at = (self.fpg * c + self.cblkno) * self.fsize
        imap, fmap = struct.unpack_from("<II", self.d, at + 0x5c)
        return at, imap, fmap

    def inode_used(self, ino):
        at, imap, _ = self.cg(ino // self.ipg)
        i = ino % self.ipg
        return (self.d[at + imap + i // 8] >> (i % 8)) & 1

    def frag_free(self, f):
        at, _, fmap = self.cg(f // self.fpg)
        i = f % self.fpg
        return (self.d[at + fmap + i // 8] >> (i % 8)) & 1

    def dinode(self, ino):
        c, i = ino // self.ipg, ino % self.ipg
        f = self.fpg * c + self.iblkno + (i // self.inopb) * self.frag
        off = f * self.fsize + (i % self.inopb) * self.isize
        mode, nlink = struct.unpack_from("<HH", self.d, off)
        size = struct.unpack_from("<Q", self.d, off + self.at_size)[0]
        db = struct.unpack_from("<12" + self.pfmt, self.d, off + self.at_db)
        ib = struct.unpack_from("<3" + self.pfmt, self.d, off + self.at_ib)
        return mode, nlink, size, db, ib

    def is_snapshot(self, ino):
        """Whether the inode carries the snapshot file flag: its block
        pointers 1 and 2 are markers, not addresses."""
        c, i = ino // self.ipg, ino % self.ipg
        f = self.fpg * c + self.iblkno + (i // self.inopb) * self.frag
        off = f * self.fsize + (i % self.inopb) * self.isize
        return bool(struct.unpack_from("<I", self.d, off + self.at_flags)[0] & SF_SNAPSHOT)

    def pointers(self, f):
        """The block pointers of the indirect block at fragment f."""
        return struct.unpack_from("<%d%s" % (self.nindir, self.pfmt), self.frag_bytes(f, self.frag))


def check(data):
    v = Volume(data)
    problems, claimed, names, seen = [], {}, {}, set()
    total = len(data) // v.fsize

    def claim(ino, f, n, what):
        if f <= 0 or f + n > total:
            problems.append("inode %d: %s %d outside the volume" % (ino, what, f))
            return False
        for x in range(f, f + n):
            if x in claimed:
                problems.append("fragment %d claimed by inodes %d and %d" % (x, claimed[x], ino))
            claimed[x] = ino
            if v.frag_free(x):
                problems.append("inode %d: %s %d points at a free fragment" % (ino, what, x))
        return True

    def blocks(ino):
        mode, nlink, size, db, ib = v.dinode(ino)
        if (mode & 0xf000) == 0xa000 and size < 120:
            return []
        out = []
        nblk = (size + v.bsize - 1) // v.bsize
        skip = SNAP_MARKERS if v.is_snapshot(ino) else ()
        for lbn, f in enumerate(db):
            if f and f not in skip:
                left = size - lbn * v.bsize
                n = v.frag if left >= v.bsize else max(1, (left + v.fsize - 1) // v.fsize)
                if claim(ino, f, n, "block"):
                    out.append((lbn, f, n))
        if ib[0] and claim(ino, ib[0], v.frag, "indirect block"):
            ptrs = v.pointers(ib[0])
            for k, f in enumerate(ptrs[:max(0, nblk - 12)]):
                if f and f not in skip and claim(ino, f, v.frag, "block"):
                    out.append((12 + k, f, v.frag))
        return out

    def walk(ino, path):
        if ino in seen:
            return
        seen.add(ino)
        for lbn, f, n in sorted(blocks(ino)):
            chunk = v.frag_bytes(f, n)
            at = 0
            while at + 8 <= len(chunk):
                dino, reclen, _, namlen = struct.unpack_from("<IHBB", chunk, at)
                if reclen < 8:
                    break
                name = chunk[at + 8:at + 8 + namlen].decode("latin-1")
                at += reclen
                if dino == 0 or name in (".", ".."):
                    continue
                full = path.rstrip("/") + "/" + name
                if dino >= v.ncg * v.ipg or not v.inode_used(dino):
                    problems.append("%s names inode %d, free in its map" % (full, dino))
                    continue
                mode = v.dinode(dino)[0]
                if mode == 0:
                    problems.append("%s names inode %d, which has no mode" % (full, dino))
                    continue
                names[dino] = names.get(dino, 0) + 1
                if (mode & 0xf000) == 0x4000:
                    walk(dino, full)
                elif dino not in seen:
                    # A file of several names (hard links) owns its
                    # blocks once.
                    seen.add(dino)
                    blocks(dino)

    walk(2, "/")
    for ino, n in names.items():
        mode, nlink = v.dinode(ino)[:2]
        if (mode & 0xf000) != 0x4000 and nlink < n:
            problems.append("inode %d: %d links recorded, %d names" % (ino, nlink, n))
    return problems


def read_file(data, path):
    """The bytes of the regular file at path, or None when no entry leads
    there (data through one indirect level)."""
    v = Volume(data)
    ino = 2
    for part in [p for p in path.split("/") if p]:
        mode, _, size, db, ib = v.dinode(ino)
        if (mode & 0xf000) != 0x4000:
            return None
        found = None
        for lbn in range((size + v.bsize - 1) // v.bsize):
            if lbn >= 12 or not db[lbn]:
                break
            chunk = v.frag_bytes(db[lbn], v.frag)[:min(v.bsize, size - lbn * v.bsize)]
            at = 0
            while at + 8 <= len(chunk) and found is None:
                dino, reclen, _, namlen = struct.unpack_from("<IHBB", chunk, at)
                if reclen < 8:
                    break
                if dino and chunk[at + 8:at + 8 + namlen].decode("latin-1") == part:
                    found = dino
                at += reclen
        if found is None:
            return None
        ino = found
    mode, _, size, db, ib = v.dinode(ino)
    if (mode & 0xf000) != 0x8000:
        return None
    ptrs = list(db)
    if ib[0]:
        ptrs += v.pointers(ib[0])
    out = bytearray()
    for lbn in range((size + v.bsize - 1) // v.bsize):
        f = ptrs[lbn] if lbn < len(ptrs) else 0
        n = min(v.bsize, size - lbn * v.bsize)
        out += v.frag_bytes(f, v.frag)[:n] if f else bytes(n)
    return bytes(out)


def lookup(v, path):
    """The inode number the path names, or None (direct directory blocks)."""
    ino = 2
    for part in [p for p in path.split("/") if p]:
        mode, _, size, db, ib = v.dinode(ino)
        if (mode & 0xf000) != 0x4000:
            return None
        found = None
        for lbn in range(min(12, (size + v.bsize - 1) // v.bsize)):
            if not db[lbn]:
                break
            chunk = v.frag_bytes(db[lbn], v.frag)[:min(v.bsize, size - lbn * v.bsize)]
            at = 0
            while at + 8 <= len(chunk) and found is None:
                dino, reclen, _, namlen = struct.unpack_from("<IHBB", chunk, at)
                if reclen < 8:
                    break
                if dino and chunk[at + 8:at + 8 + namlen].decode("latin-1") == part:
                    found = dino
                at += reclen
        if found is None:
            return None
        ino = found
    return ino


def tree(data):
    """Every name under the root, as {path: (kind, size)}: kind "d", "f",
    "l" or "o"; the size of a file or link, None for a directory
    (directories through their direct blocks)."""
    v = Volume(data)
    out = {}

    def walk(ino, path, depth):
        mode, _, size, db, _ = v.dinode(ino)
        for lbn in range(min(12, (size + v.bsize - 1) // v.bsize)):
            if not db[lbn]:
                continue
            chunk = v.frag_bytes(db[lbn], v.frag)[:min(v.bsize, size - lbn * v.bsize)]
            at = 0
            while at + 8 <= len(chunk):
                dino, reclen, _, namlen = struct.unpack_from("<IHBB", chunk, at)
                if reclen < 8:
                    break
                name = chunk[at + 8:at + 8 + namlen].decode("latin-1")
                at += reclen
                if dino == 0 or name in (".", ".."):
                    continue
                full = path.rstrip("/") + "/" + name
                cmode, _, csize, _, _ = v.dinode(dino)
                kind = {0x4000: "d", 0x8000: "f", 0xa000: "l"}.get(cmode & 0xf000, "o")
                out[full] = (kind, None if kind == "d" else csize)
                if kind == "d" and depth < 32:
                    walk(dino, full, depth + 1)

    walk(2, "/", 0)
    return out


def snapshot_image(data, path):
    """The volume image a snapshot file holds, as it reads: block n is the
    snapshot's own copy, or the volume's block n where the snapshot holds
    none (pointer 0); a marker reads as zeros. None when path names no
    snapshot. Pointers through two indirect levels."""
    v = Volume(data)
    ino = lookup(v, path)
    if ino is None or not v.is_snapshot(ino):
        return None
    _, _, size, db, ib = v.dinode(ino)
    total = struct.unpack_from("<q", data, v.sb + 0x438)[0]
    nblocks = (total + v.frag - 1) // v.frag

    def ptrs_of(f):
        if not f:
            return [0] * v.nindir
        return list(v.pointers(f))

    ptrs = list(db) + ptrs_of(ib[0])
    for f in ptrs_of(ib[1]):
        if len(ptrs) >= nblocks:
            break
        ptrs += ptrs_of(f)
    out = bytearray()
    for lbn in range(nblocks):
        f = ptrs[lbn] if lbn < len(ptrs) else 0
        if f == 0:
            out += v.frag_bytes(lbn * v.frag, v.frag)
        elif f in SNAP_MARKERS:
            out += bytes(v.bsize)
        else:
            out += v.frag_bytes(f, v.frag)
    return bytes(out)


if __name__ == "__main__":
    found = check(open(sys.argv[1], "rb").read())
    for p in found:
        print(p)
    sys.exit(1 if found else 0)
