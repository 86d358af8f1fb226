#!/usr/bin/env python3
"""Set-id exec from user mode. Process 1 (usetid) mounts a nosuid null
view of /bin on /mnt, then for each case forks a child that drops to the
ordinary user 1001 (perhaps traced first) and runs the probe, which
prints its real/effective/saved ids and the set-id mark. The probe is in
the root image as a set-user-ID file of user 2002, a set-group-ID file
of group 3003 and a plain file."""
import os
import shutil
from systest import main, check, lines_in_order, built, ffs_image


def setid_root(m):
    tree = os.path.join(m.tmp, "usetid-tree")
    for d in ("sbin", "dev", "bin", "mnt"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    user = built(m, "user")
    shutil.copy(os.path.join(user, "usetid"), os.path.join(tree, "sbin", "usetid"))
    os.chmod(os.path.join(tree, "sbin", "usetid"), 0o555)
    for name, uid, gid, mode in (("idsuid", 2002, 0, 0o4555), ("idsgid", 0, 3003, 0o2555),
                                 ("idplain", 0, 0, 0o555)):
        path = os.path.join(tree, "bin", name)
        shutil.copy(os.path.join(user, "idprobe"), path)
        os.chown(path, uid, gid)
        os.chmod(path, mode)
    img = ffs_image(m, tree, "usetid-root.img", "8m")
    return img


# case: (ids the probe reports, extra lines the parent prints)
CASES = [
    ("suid", "uid 1001/2002/2002 gid 1001/1001/1001 sugid 1", []),
    ("sgid", "uid 1001/1001/1001 gid 1001/3003/3003 sugid 1", []),
    ("plain", "uid 1001/1001/1001 gid 1001/1001/1001 sugid 0", []),
    ("plain-other-euid", "uid 1001/2002/2002 gid 1001/1001/1001 sugid 1", []),
    ("suid-own-euid", "uid 1001/2002/2002 gid 1001/1001/1001 sugid 1", []),
    ("suid-nosuid-mount", "uid 1001/1001/1001 gid 1001/1001/1001 sugid 0", []),
    ("sgid-nosuid-mount", "uid 1001/1001/1001 gid 1001/1001/1001 sugid 0", []),
    ("suid-ptraced", "uid 1001/1001/1001 gid 1001/1001/1001 sugid 0",
     ["usetid: suid-ptraced stopped by signal 5 at exec"]),
    ("suid-ktraced", "uid 1001/2002/2002 gid 1001/1001/1001 sugid 1",
     ["usetid: suid-ktraced traced after exec no"]),
    ("plain-ktraced", "uid 1001/1001/1001 gid 1001/1001/1001 sugid 0",
     ["usetid: plain-ktraced traced after exec yes"]),
    ("suid-ktraced-by-root", "uid 1001/2002/2002 gid 1001/1001/1001 sugid 1",
     ["usetid: suid-ktraced-by-root traced after exec yes"]),
]


def test_setid_exec(m):
    img = setid_root(m)
    r = m.boot(append="init_path=/sbin/usetid", modules=[img],
               marker=r"^usetid: done, \d+ failed$", timeout=240)
    failed = [l for l in r.output.splitlines() if "FAILED" in l]
    check(not failed, r, "failed checks: %s" % failed)
    want = ["usetid: start", "usetid: ok remount / read-write",
            "usetid: ok mount /bin again on /mnt with nosuid"]
    for name, ids, extra in CASES:
        probe = "usetid: %s %s" % (name, ids)
        if name == "suid-ptraced":
            want += extra + [probe, "usetid: %s status 0" % name]
        else:
            want += [probe, "usetid: %s status 0" % name] + extra
    want.append("usetid: done, 0 failed")
    lines_in_order(r, want)


if __name__ == "__main__":
    main([test_setid_exec])
