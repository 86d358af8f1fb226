#!/usr/bin/env python3
"""Verified execution from user mode: the root volume holds the test
program as process 1, /bin/uok, /bin/utampered (uok with its last byte
changed after it was fingerprinted) and /bin/unlisted (a copy with no
fingerprint), and /etc/veriexec.rec with load records whose SHA-1
digests hashlib computes here. With enforcement on, the matching program
runs, the changed one and the unlisted one are refused with EAUTH (80),
and above security level 0 no fingerprint may be loaded or replaced."""
import hashlib
import os
import shutil
from systest import main, check, lines_in_order, built, init_boot, ffs_image

EAUTH = 80


def record(path, digest, flags=0):
    raw = path.encode()
    assert len(raw) < 1024
    rec = bytes([flags, 2]) + raw + bytes(1024 - len(raw)) + digest
    assert len(rec) == 1046
    return rec


def veriexec_root(m):
    tree = os.path.join(m.tmp, "uveriexec-tree")
    for d in ("sbin", "bin", "dev", "etc"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    user = built(m, "user")
    shutil.copy(os.path.join(user, "uveriexec"), os.path.join(tree, "sbin", "uveriexec"))
    with open(os.path.join(user, "uok"), "rb") as f:
        good = f.read()
    tampered = good[:-1] + bytes([good[-1] ^ 0xff])
    for name, data in (("uok", good), ("utampered", tampered), ("unlisted", good)):
        with open(os.path.join(tree, "bin", name), "wb") as f:
            f.write(data)
    digest = hashlib.sha1(good).digest()
    with open(os.path.join(tree, "etc", "veriexec.rec"), "wb") as f:
        f.write(record("/bin/uok", digest))
        f.write(record("/bin/utampered", digest))
        f.write(record("/sbin/uveriexec",
                       hashlib.sha1(open(os.path.join(user, "uveriexec"), "rb").read()).digest()))
    for p in ("sbin/uveriexec", "bin/uok", "bin/utampered", "bin/unlisted"):
        os.chmod(os.path.join(tree, p), 0o555)
    img = ffs_image(m, tree, "uveriexec-root.img")
    return img


def test_verified_execution(m):
    r = init_boot(m, "uveriexec", [veriexec_root(m)], timeout=240)
    lines_in_order(r, [
        "uveriexec: start",
        "uveriexec: state 0",
        "uveriexec: activate before loading -1 errno 22",
        "uveriexec: before loading: /bin/utampered status 0",
        "uveriexec: loaded 3 of 3 records",
        "uveriexec: loaded only: /bin/utampered status 0",
        "uveriexec: state 7",
        "uveriexec: /bin/uok status 0",
        "uveriexec: /bin/utampered status %d" % (100 + EAUTH),
        "uveriexec: /bin/unlisted status %d" % (100 + EAUTH),
        "uveriexec: /bin/utampered again status %d" % (100 + EAUTH),
        "uveriexec: at level 1: load -1 errno 1; replace -1 errno 1",
        "uveriexec: done, 0 failed",
    ])
    log = r.output
    check("veriexec: fingerprint for file='/bin/utampered'" in log, r, "the mismatch message")
    check(log.count("veriexec: fingerprint for file='/bin/utampered'") == 1, r,
          "the mismatch is logged once: the second refusal comes from the cached status")
    check("veriexec: no fingerprint for file='/bin/unlisted'" in log, r, "the absent-file message")


if __name__ == "__main__":
    main([test_verified_execution])
