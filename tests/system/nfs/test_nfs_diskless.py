#!/usr/bin/env python3
"""The diskless boot. The Linux guest's kernel NFS server exports a tmpfs
holding a root tree that tools/mkroot.py made (/sbin/init is udiskless),
and a copy of it in a directory of the export; the test then writes two
boot records (tools/nfs_diskless.py) with the handles, the guest's
addresses, host names, the time and a gateway, and boots two of our
kernels with them as the loader's "nfs_diskless" module and
"vfs.root.mountfrom=nfs:", one over UDP and one over TCP. Each kernel
configures em0 from its record before the root mount (the gateway
ignored, and said so), prints "NFS ROOT: SERVER:PATH" and runs udiskless
from the NFS root: the host name and clock are the record's, the root is
the read-only "nfs" mount of that source, the diskless sysctls show the
record, a file of the tree reads back, a create is refused until the root
is remounted writable, and a file written then reads back; the guest's
sha256sum of each copy matches, and tshark reads the calls as NFS version
3 over UDP and over TCP.

A second boot takes the older 588-byte record (a version 2 handle) with
no server on the link and a soft mount: the loader places it, the kernel
converts it, names its source, and reports the mount's failure
before the root mount goes on to ask the operator; a record of neither
size stops the loader."""
import hashlib
import os
import re
import subprocess
import sys
import time

from systest import main, check, built  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from nfs.test_nfs_linux import serve, MNT3, MOUNTD_PORT, OURS, SERVER  # noqa: E402

from qemu_run import TOP  # noqa: E402
import nfs_diskless  # noqa: E402

HOSTNAME = "diskless-"
# The second boot's link.
OURS2, SERVER2, CLIENTS2 = "10.14.0.1", "10.14.0.2", "10.14.0.0/24"
GATEWAY = "10.13.0.254"
WRITTEN = bytes((i * 7 + 3) & 0xff for i in range(40000))
EROFS = 30
NIC = ["-netdev", "hubport,id=n0,hubid=100", "-device", "e1000,netdev=n0"]


def root_image(m):
    """The root tree as an ISO 9660 volume with Rock Ridge (modes kept)."""
    user = built(m, "user")
    out = os.path.join(m.tmp, "diskless-root.iso")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--iso", out,
                    os.path.join(user, "udiskless")], check=True)
    return out


def line(r, what):
    return r.expect(r"^udiskless: %s (.*?)\r?$" % what, 300).group(1).split()


def boot_checks(b, r, when, server, path):
    """What the kernel and udiskless print of one diskless boot."""
    r.expect(r"^boot: diskless record \(nfsv3_diskless\)", 120)
    r.expect(r"^diskless: the gateway %s of the boot record is ignored" %
             GATEWAY.replace(".", r"\."), 300)
    ours = server.rsplit(".", 1)[0] + ".1"
    r.expect(r"^diskless: boot interface em0\.0 %s/24\r?$" % ours.replace(".", r"\."), 60)
    source = "%s:%s" % (server, path)
    r.expect(r"^NFS ROOT: %s\r?$" % source.replace(".", r"\."), 120)
    got = {}
    for what in ("hostname", "time", "root", "record", "motd", "readonly", "remount", "wrote"):
        got[what] = line(r, what)
    r.expect(r"^udiskless: done", 120)
    now = int(time.time())
    who = r.name
    b.check(got["hostname"] == [HOSTNAME + who], "%s: host name %r" % (who, got["hostname"]))
    # Set from the record, then from the machine's clock, which QEMU
    # starts at the host's time: either way within the boot's span.
    t = int(got["time"][0])
    b.check(when - 2 <= t <= now + 2, "%s: clock %d, record %d, now %d" % (who, t, when, now))
    b.check(got["root"] == ["nfs", source, "ro", "1"], "%s: root %r" % (who, got["root"]))
    b.check(got["record"] == ["3", path, server, "2049"], "%s: record %r" % (who, got["record"]))
    b.check(got["motd"] == ["same"], "%s: motd %r" % (who, got["motd"]))
    b.check(got["readonly"] == [str(EROFS)], "%s: create on the read-only root %r" %
            (who, got["readonly"]))
    b.check(got["remount"] == ["0"], "%s: remount %r" % (who, got["remount"]))
    b.check(got["wrote"] == ["0", "bytes", str(len(WRITTEN)), "same", "1"],
            "%s: written %r" % (who, got["wrote"]))


def test_nfs_diskless_linux(m):
    """Two diskless boots side by side from the guest's two ports: r1 over
    UDP with the export's root as its root, r2 over TCP with a directory
    of the export as its own (a handle of a file below the export's root)."""
    iso = root_image(m)
    rec1, rec2 = os.path.join(m.tmp, "r1.rec"), os.path.join(m.tmp, "r2.rec")
    with netbench.Bench(m) as b:
        r1 = b.ours("r1", append="vfs.root.mountfrom=nfs:",
                    modules=["%s type=nfs_diskless" % rec1])
        r2 = b.ours("r2", append="vfs.root.mountfrom=nfs: udiskless.tcp=1",
                    modules=["%s type=nfs_diskless" % rec2])
        g = b.linux("g1", programs=[MNT3, iso], kmods=["nfsd", "loop", "isofs"], ports=2)
        link1 = b.link(r1.port(0), g.port(0))
        link2 = b.link(r2.port(0), g.port(1))
        b.start(held=[r1, r2])
        b.ready()
        handle1 = serve(g)
        g.run("ip link set eth1 up && ip addr add %s/24 dev eth1" % SERVER2)
        g.run("exportfs -o rw,no_root_squash,insecure,sync,no_subtree_check,fsid=1 "
              "%s:/export" % CLIENTS2)
        g.run("mkdir -p /mnt/iso /export/r2 && "
              "mount -t iso9660 -o loop,ro /bin/diskless-root.iso /mnt/iso && "
              "cp -a /mnt/iso/. /export/ && cp -a /mnt/iso/. /export/r2/ && umount /mnt/iso")
        out = g.run("mnt3handle %s %d /export/r2" % (SERVER2, MOUNTD_PORT))
        mh = re.search(r"^mnt3handle: ([0-9a-f]+)$", out, re.M)
        b.check(mh is not None, "no handle of /export/r2: %r" % out)
        handle2 = mh.group(1)
        b.check(handle2 != handle1, "the directory's handle is the export's")
        when = int(time.time())
        with open(rec1, "wb") as f:
            f.write(nfs_diskless.record("em0,%s/24" % OURS, SERVER, "/export",
                                        bytes.fromhex(handle1), hostname=HOSTNAME + "r1",
                                        time=when, gateway=GATEWAY))
        with open(rec2, "wb") as f:
            f.write(nfs_diskless.record("em0,%s/24" % OURS2, SERVER2, "/export/r2",
                                        bytes.fromhex(handle2), hostname=HOSTNAME + "r2",
                                        time=when, gateway=GATEWAY, tcp=True))
        b.launch(r1)
        b.launch(r2)
        boot_checks(b, r1, when, SERVER, "/export")
        boot_checks(b, r2, when, SERVER2, "/export/r2")
        for where in ("/export", "/export/r2"):
            out = g.run("sha256sum %s/var/tmp/written" % where)
            b.check(out.split()[:1] == [hashlib.sha256(WRITTEN).hexdigest()],
                    "the server's copy of %s/var/tmp/written: %r" % (where, out))
            b.check("early" not in g.run("ls %s/var/tmp" % where).split(),
                    "the refused create left a file in %s" % where)
        macs = (r1.port(0).mac, r2.port(0).mac)
    for link, mac, tcp in ((link1, macs[0], False), (link2, macs[1], True)):
        calls = frames.decode(link["pcap"], ["udp.srcport", "tcp.srcport", "nfs.procedure_v3"],
                              "eth.src == %s && rpc.msgtyp == 0 && nfs" % mac, timeout=600)
        procs = {c[2].split(",")[0] for c in calls}
        over = "tcp" if tcp else "udp"
        other = [c for c in calls if not c[1 if tcp else 0]]
        b.check(calls and not other, "NFS calls not over %s: %r of %d" % (over, other[:5],
                                                                      len(calls)))
        # FSINFO at the mount, LOOKUP and READ of the tree, WRITE of the file.
        b.check({"19", "3", "6", "7"} <= procs, "%s: procedures called: %r" % (over, sorted(procs)))


def test_nfs_diskless_older_record(m):
    rec = nfs_diskless.record("em0,%s/24" % OURS, SERVER, "/export/old", bytes(range(32)),
                              hostname="old", old=True, soft=(10, 2))
    r = m.boot(append="vfs.root.mountfrom=nfs:",
               modules=["%s type=nfs_diskless" % m.file("old.rec", rec)],
               marker=r"^mountroot> ", timeout=300, extra=NIC)
    check(r.reason == "marker", r, "the boot did not reach the operator's prompt")
    out = r.output
    for want in ("boot: diskless record (nfs_diskless)",
                 "diskless: boot interface em0.0 %s/24" % OURS,
                 "NFS ROOT: %s:/export/old" % SERVER):
        check(want in out, r, "missing %r" % want)
    check("nfs_mountroot: mount %s:/export/old on /:" % SERVER in out, r,
          "the failed mount is not reported")
    check("diskless: the gateway" not in out, r, "a gateway reported for a record of none")


def test_nfs_diskless_record_of_a_wrong_size(m):
    """The loader stops at a record that is neither form, before the kernel."""
    r = m.boot(append="vfs.root.mountfrom=nfs:",
               modules=["%s type=nfs_diskless" % m.file("short.rec", bytes(100))],
               marker=r"^boot: stopped", timeout=60)
    check(r.reason == "marker", r, "the loader went on")
    check("a diskless record is 648 bytes (588 in the older form), not 100" in r.output, r,
          "no reason given")
    check("boot: kernel " not in r.output, r, "the kernel was started")


if __name__ == "__main__":
    main([test_nfs_diskless_linux, test_nfs_diskless_older_record,
          test_nfs_diskless_record_of_a_wrong_size])
