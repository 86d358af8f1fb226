#!/usr/bin/env python3
"""The NFS server from user mode: unfsd mounts a UFS2 volume made by
Debian's makefs (a memory disk of its own) and exports it (root mapped to
65534), hands a UDP
socket and its accepted TCP connections to the kernel with nfssvc, lends
it four nfsd threads and calls the server over loopback from a reserved
port: NULL, GETATTR, the RPC refusals (unprivileged port, version 4,
AUTH_NULL, a 32-byte handle, version 2 ROOT), CREATE, file-sync and
unstable WRITE with COMMIT's verifier, READ at the end of the file and
past the UDP limit, LOOKUP and a name too long, MKDIR, SYMLINK, READLINK,
LINK, RENAME, REMOVE with its retransmission answered from the cache,
RMDIR, version 2 GETATTR and LOOKUP, READDIR of 2000 files by cookies, and
over TCP a record in two fragments and a fragment of length 0. What the
calls made is checked through the local file system."""
import os

from systest import main, built, ffs_image  # noqa: E402
import netbench  # noqa: E402


def export_image(m):
    """The exported volume: a UFS2 image of its own (the second memory
    disk), with room for the files the checks make."""
    tree = os.path.join(m.tmp, "export-tree")
    os.makedirs(tree, exist_ok=True)
    img = ffs_image(m, tree, "export.img", "16m", inodes=4000)
    return img


def test_nfsd_loopback(m):
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    with netbench.Bench(m, bound=900) as b:
        r = b.ours("r1", program="uifaddr", ports=0, ready=r"^uifaddr: ready 1$",
                   files=[(os.path.join(user, "unfsd"), "bin/unfsd"), (keep, "export/keep")],
                   modules=[export_image(m)], append="uifaddr.0=lo0,0,127.0.0.1/8")
        b.start()
        b.ready()
        r.send("run /bin/unfsd\n")
        r.expect(r"^unfsd: done, \d+ failed\r?\n", 600)
        lines = [l.strip() for l in r.text().splitlines() if l.startswith("unfsd:")]
        failed = [l for l in lines if "FAILED" in l]
        b.check(not failed, "failed checks: %s" % failed)
        b.check("unfsd: done, 0 failed" in lines, "no clean end")
        b.check(sum(1 for l in lines if l.endswith(" ok")) >= 40, "checks missing")


if __name__ == "__main__":
    main([test_nfsd_loopback])
