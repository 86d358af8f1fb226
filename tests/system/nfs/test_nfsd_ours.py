#!/usr/bin/env python3
"""Our own NFS client against our own server, in two QEMUs joined by a
link. r1 runs "unfsd serve" (a UFS2 volume of its own exported, UDP and
TCP on 10.1.0.1); r2 runs unfsmnt, which mounts r1's root handle over
version 3 and TCP, version 3 and UDP, and version 2 and UDP, and works on
files under the mount (write, stat, read back, append, mkdir, rename, a
shared mapping, a listing, removals) before it unmounts. Every step must
succeed. unfsmnt's mounts do not ask for a reserved port, so the server's
vfs.nfsrv.nfs_privport is set to 0 first."""
import os
import re

from systest import main, built, ffs_image  # noqa: E402
import netbench  # noqa: E402

SERVER, CLIENT = "10.1.0.1", "10.1.0.2"
STEPS = ["mount", "write", "stat", "read", "append", "mkdir", "rename", "mmap", "list",
         "remove", "unmount"]


def export_image(m):
    tree = os.path.join(m.tmp, "export-tree")
    os.makedirs(tree, exist_ok=True)
    img = ffs_image(m, tree, "export.img", "16m")
    return img


def test_our_client_against_our_server(m):
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    with netbench.Bench(m, bound=900) as b:
        srv = b.ours("r1", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                     files=[(os.path.join(user, "unfsd"), "bin/unfsd"), (keep, "export/keep")],
                     modules=[export_image(m)], append="uifaddr.0=em0,0,%s/24" % SERVER)
        cli = b.ours("r2", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                     programs=["unfsmnt"], append="uifaddr.0=em0,0,%s/24" % CLIENT)
        b.link(srv.port(0), cli.port(0))
        b.start()
        b.ready()
        srv.send("run /bin/unfsd serve\n")
        root = srv.expect(r"^unfsd: root ([0-9a-f]{56})\r?\n", 120).group(1)
        srv.expect(r"^unfsd: serving, 0 failed\r?\n", 120)
        # unfsmnt does not ask its mounts for a reserved port.
        srv.send("sysctl vfs.nfsrv.nfs_privport 0\n")
        srv.expect(r"^uifaddr: sysctl vfs.nfsrv.nfs_privport 0\r?\n", 60)
        for mode in ("tcp io", "io", "2 io"):
            # Version 2 handles are 32 bytes: the 28 and 4 zero bytes.
            fh = root + ("00000000" if mode.startswith("2") else "")
            cli.send("run /sbin/unfsmnt %s 2049 %s /etc %s\n" % (SERVER, fh, mode))
            cli.expect(r"^uifaddr: run /sbin/unfsmnt status \d+\r?\n", 600)
            text = cli.text()
            part = text[text.rfind("run /sbin/unfsmnt %s" % SERVER):]
            got = {}
            for l in part.splitlines():
                mm = re.match(r"unfsmnt: (\w+) (-?\d+)", l.strip())
                if mm:
                    got[mm.group(1)] = int(mm.group(2))
            bad = {s: got.get(s) for s in STEPS if got.get(s) != 0}
            b.check(not bad, "%s: steps that failed: %r" % (mode, bad))
            same = re.search(r"unfsmnt: read 0 bytes \d+ same 1", part)
            b.check(same is not None, "%s: the bytes read back differ" % mode)
            print("%s: %s" % (mode, " ".join("%s %d" % kv for kv in sorted(got.items()))))


if __name__ == "__main__":
    main([test_our_client_against_our_server])
