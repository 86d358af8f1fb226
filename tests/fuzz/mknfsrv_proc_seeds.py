#!/usr/bin/env python3
"""Writes the seeds of the NFS server's procedures target
(tests/fuzz/nfsrv_proc_fuzz.cc) into the directory given: the arguments
of every procedure of version 3 and of several of version 2, over the
exported tree (handle markers FH0! the root, FH1! "a", FH2! "d", FH3! "l",
FH4! "d/b"), with bad names, offsets and counts, and a repeated id the
duplicate-request cache answers. Each seed is the export byte, then
records: procedure (of its version), flags (bit 0 version 3, bit 1 the
previous id), a 16-bit length and the arguments."""
import os
import struct
import sys


def fh(n):
    return b"FH" + bytes([n]) + b"!"


def u32(*ws):
    return b"".join(struct.pack(">I", w & 0xffffffff) for w in ws)


def u64(v):
    return struct.pack(">Q", v)


def name(s):
    b = s.encode() if isinstance(s, str) else s
    return u32(len(b)) + b + b"\0" * (-len(b) % 4)


def sattr3(mode=None, uid=None, gid=None, size=None, atime=0, mtime=0):
    b = b""
    for v in (mode, uid, gid):
        b += u32(0) if v is None else u32(1, v)
    b += u32(0) if size is None else u32(1) + u64(size)
    return b + u32(atime, mtime)


def rec(proc, args, v3=True, again=False):
    return bytes([proc, (1 if v3 else 0) | (2 if again else 0)]) + struct.pack(">H", len(args)) + args


def seed(export, *recs):
    return bytes([export]) + b"".join(recs)


V3 = {
    "getattr": seed(0, rec(1, fh(1))),
    "setattr_size_mode": seed(0, rec(2, fh(1) + sattr3(mode=0o600, size=100) + u32(0))),
    "setattr_guard_times": seed(0, rec(2, fh(1) + sattr3(atime=1, mtime=2) + u32(1, 5, 0))),
    "setattr_readonly": seed(1, rec(2, fh(1) + sattr3(size=0) + u32(0))),
    "lookup": seed(0, rec(3, fh(0) + name("a")), rec(3, fh(2) + name("b")),
                   rec(3, fh(0) + name("..")), rec(3, fh(0) + name("a/b"))),
    "access": seed(4, rec(4, fh(1) + u32(0x3f))),
    "readlink": seed(0, rec(5, fh(3)), rec(5, fh(1))),
    "read": seed(0, rec(6, fh(1) + u64(0) + u32(4096)), rec(6, fh(1) + u64(2990) + u32(100)),
                 rec(6, fh(1) + u64(2**63) + u32(10)), rec(6, fh(2) + u64(0) + u32(10))),
    "write": seed(0, rec(7, fh(1) + u64(10) + u32(5, 2) + name(b"hello")),
                  rec(7, fh(1) + u64(0) + u32(100, 0) + name(b"short"))),
    "write_unstable_commit": seed(0, rec(7, fh(4) + u64(0) + u32(4, 0) + name(b"data")),
                                  rec(21, fh(4) + u64(0) + u32(0))),
    "create": seed(0, rec(8, fh(0) + name("new") + u32(0) + sattr3(mode=0o644)),
                   rec(8, fh(0) + name("a") + u32(1) + sattr3()),
                   rec(8, fh(0) + name("x") + u32(2) + b"verifier")),
    "mkdir_rmdir": seed(0, rec(9, fh(0) + name("nd") + sattr3(mode=0o755)),
                        rec(13, fh(0) + name("nd")), rec(13, fh(0) + name("d"))),
    "symlink": seed(0, rec(10, fh(0) + name("s") + sattr3() + name("target"))),
    "mknod": seed(0, rec(11, fh(0) + name("c") + u32(4) + sattr3(mode=0o600) + u32(1, 2)),
                  rec(11, fh(0) + name("f") + u32(7) + sattr3()),
                  rec(11, fh(0) + name("z") + u32(1))),
    "remove": seed(0, rec(12, fh(0) + name("a")), rec(12, fh(0) + name("nothere"))),
    "rename": seed(0, rec(14, fh(0) + name("a") + fh(2) + name("a2")),
                   rec(14, fh(0) + name("d") + fh(2) + name("x"))),
    "link": seed(0, rec(15, fh(1) + fh(2) + name("hard")), rec(15, fh(2) + fh(0) + name("dl"))),
    "readdir": seed(0, rec(16, fh(0) + u64(0) + bytes(8) + u32(1024)),
                    rec(16, fh(0) + u64(3) + bytes(8) + u32(100)),
                    rec(16, fh(1) + u64(0) + bytes(8) + u32(1024))),
    "readdirplus": seed(0, rec(17, fh(0) + u64(0) + bytes(8) + u32(512, 4096)),
                        rec(17, fh(2) + u64(0) + bytes(8) + u32(64, 100))),
    "fs_info": seed(0, rec(18, fh(0)), rec(19, fh(0)), rec(20, fh(1))),
    "commit": seed(0, rec(21, fh(1) + u64(0) + u32(4096))),
    # A READ at and past 2^63 once made a count past the reply's vector.
    "read_past_2_63": seed(0, rec(6, fh(1) + u64(2**63) + u32(32768)),
                           rec(6, fh(1) + u64(2**64 - 1) + u32(8192)),
                           rec(6, fh(4) + u64(2**63 + 100) + u32(65536))),
    # "." and ".." name the directory itself (".." in the export's root),
    # once released twice by the lookup's release.
    "dot_remove": seed(0, rec(12, fh(0) + name(".")), rec(13, fh(2) + name(".")),
                       rec(13, fh(0) + name("..")), rec(12, fh(2) + name("..")),
                       rec(13, fh(0) + name("d"))),
    "dot_create": seed(0, rec(9, fh(0) + name(".") + sattr3(mode=0o755)),
                       rec(9, fh(0) + name("..") + sattr3()),
                       rec(9, fh(2) + name("..") + sattr3()),
                       rec(8, fh(2) + name(".") + u32(0) + sattr3(size=0)),
                       rec(8, fh(0) + name("..") + u32(1) + sattr3()),
                       rec(10, fh(0) + name(".") + sattr3() + name("t")),
                       rec(11, fh(2) + name(".") + u32(7) + sattr3())),
    "dot_rename_link": seed(0, rec(14, fh(0) + name(".") + fh(2) + name("x")),
                            rec(14, fh(0) + name("d") + fh(0) + name(".")),
                            rec(14, fh(2) + name("b") + fh(0) + name("..")),
                            rec(15, fh(1) + fh(0) + name(".")),
                            rec(15, fh(1) + fh(0) + name(".."))),
    "bad_handle": seed(0, rec(1, u32(28) + bytes(28)), rec(1, u32(200))),
    "repeated_id": seed(0, rec(12, fh(0) + name("a")), rec(12, fh(0) + name("a"), again=True)),
    "root_anonymous": seed(6, rec(2, fh(1) + sattr3(uid=0) + u32(0))),
    "name_too_long": seed(0, rec(3, fh(0) + name("n" * 300))),
}
V2SATTR = u32(0o755, 0xffffffff, 0xffffffff, 0xffffffff, 0, 0, 0, 0)
# Version 2 records carry version 2 numbers (GETATTR 1, READ 6, WRITE 8,
# CREATE 9, READDIR 16, STATFS 17).
V2 = {
    "v2_getattr_write_read": seed(0, rec(1, fh(1), v3=False),
                                  rec(8, fh(1) + u32(0, 10, 0) + name(b"v2data"), v3=False),
                                  rec(6, fh(1) + u32(0, 100, 0), v3=False)),
    "v2_create_readdir": seed(0, rec(9, fh(0) + name("v2") + u32(0o100644, 1000, 1000, 0,
                                                                  0, 0, 0, 0), v3=False),
                              rec(16, fh(0) + u32(0, 1024), v3=False)),
    "v2_statfs": seed(0, rec(17, fh(0), v3=False)),
    # "." and ".." once more in version 2 (REMOVE 10, RENAME 11, LINK 12,
    # SYMLINK 13, MKDIR 14, RMDIR 15), where the directory's handle is
    # given back before the lookup's release, which then put the last
    # reference of a directory it had already unlocked.
    "v2_dot_names": seed(0, rec(10, fh(2) + name("."), v3=False),
                         rec(15, fh(2) + name("."), v3=False),
                         rec(14, fh(2) + name(".") + V2SATTR, v3=False),
                         rec(14, fh(0) + name("..") + V2SATTR, v3=False),
                         rec(15, fh(0) + name(".."), v3=False),
                         rec(9, fh(2) + name(".") + V2SATTR, v3=False),
                         rec(11, fh(2) + name(".") + fh(0) + name("x"), v3=False),
                         rec(11, fh(0) + name("d") + fh(2) + name("."), v3=False),
                         rec(12, fh(1) + fh(2) + name("."), v3=False),
                         rec(13, fh(2) + name(".") + name("t") + V2SATTR, v3=False)),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for n, b in {**V3, **V2}.items():
        with open(os.path.join(out, n), "wb") as f:
            f.write(b)


if __name__ == "__main__":
    main()
