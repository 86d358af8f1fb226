#!/usr/bin/env python3
"""NFS servers under the Linux guest's kernel client, by the client's own
clock: sequential write of a 64 MiB file with its fsync and its read back
(KB/s), and 1,000 creates and stats (files/s), version 3 over TCP, against our server
and, in the same run, against a second Linux guest's kernel NFS server.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
running "unfsd serve" (a UFS2 memory disk exported, nfsd threads, its MOUNT
service; em0 10.1.0.1/24), the Linux server ls (nfsd, rpcbind, mountd and
exportfs from Debian, a tmpfs exported; eth0 10.13.0.2/24), and the Linux
client h with a port on each link, which mounts both exports. Each round
the client runs linux_nfsbench.c on one mount, then on the other, the
other server first every other round; before each read every cached page
of the client is dropped, so the file comes over the wire. Ratios are ours
over Linux's (above 1 is better for us). The servers keep their data in
memory (a memory disk, a tmpfs), so the figures are the servers' and the
wire's, not a disk's. Run by hand (never from ctest):

    bench/nfs/nfsd_bench.py [--mb 64] [--files 1000] [--rounds N] [--max-rounds N]
                            [--no-linux] [--json FILE]
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import wire_bench  # noqa: E402  (first: it puts tools/ on the path)
import netbench  # noqa: E402
from nfs import test_nfs_linux  # noqa: E402
from nfs import test_nfsd_linux  # noqa: E402

CLIENT = os.path.join(HERE, "linux_nfsbench.c")
OURS, CLIENT_OURS = test_nfsd_linux.OURS, test_nfsd_linux.LINUX
LINUX_SERVER, CLIENT_LINUX = test_nfs_linux.SERVER, "10.13.0.3"
FIGURE = re.compile(r"^nfsbench: (\w+) (\d+) (\S+)$", re.M)
# The servers hold the file in memory: room for it and the file system.
SERVER_MB = 256


def linux_mount_options():
    return ("vers=3,proto=tcp,port=2049,mountport=%d,mountproto=udp,mountvers=3,nolock,"
            "addr=%s,mountaddr=%s" % (test_nfs_linux.MOUNTD_PORT, LINUX_SERVER, LINUX_SERVER))


def arguments(ap):
    ap.add_argument("--mb", type=int, default=64, help="MiB of the sequential file")
    ap.add_argument("--files", type=int, default=1000, help="creates per figure")


def measure(a, m):
    figures = {}
    user = os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    # A bound for one step: some 100 KB/s at the least.
    step = max(300, a.mb * 10)
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("r", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                   files=[(os.path.join(user, "unfsd"), "bin/unfsd"), (keep, "export/keep")],
                   modules=[test_nfsd_linux.export_image(m, "%dm" % (a.mb + 32))],
                   append="uifaddr.0=em0,0,%s/24" % OURS, memory_mb=SERVER_MB)
        h = b.linux("h", programs=[CLIENT], kmods=["nfs", "nfsv3"], ports=2)
        ls = None if a.no_linux else b.linux("ls", programs=[test_nfs_linux.MNT3],
                                              kmods=["nfsd"], memory_mb=SERVER_MB)
        b.link(r.port(0), h.port(0), capture=False)
        if ls:
            b.link(ls.port(0), h.port(1), capture=False)
        b.start()
        b.ready()
        wire_bench.stop_watchdog(r)
        r.send("run /bin/unfsd serve\n")
        r.expect(r"^unfsd: serving, 0 failed\r?\n", 120)
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % CLIENT_OURS)
        h.run("mkdir -p /mnt/ours && mount -t nfs -o %s %s:/export /mnt/ours" %
              (test_nfsd_linux.mount_options(3, "tcp"), OURS), timeout=180)
        sides = [("ours", "/mnt/ours")]
        if ls:
            test_nfs_linux.serve(ls, size="%dm" % (a.mb + 32))
            h.run("ip link set eth1 up && ip addr add %s/24 dev eth1" % CLIENT_LINUX)
            h.run("mkdir -p /mnt/linux && mount -t nfs -o %s %s:/export /mnt/linux" %
                  (linux_mount_options(), LINUX_SERVER), timeout=180)
            sides.append(("linux", "/mnt/linux"))
        for i, (name, path), put in wire_bench.turns(a, figures, sides):
            out = [h.run("linux_nfsbench write %s %d" % (path, a.mb), timeout=step)]
            h.run("sync && echo 3 > /proc/sys/vm/drop_caches")
            out.append(h.run("linux_nfsbench read %s" % path, timeout=step))
            out.append(h.run("linux_nfsbench creates %s %d" % (path, a.files), timeout=step))
            h.run("rm -f %s/big" % path, timeout=step)
            out = "\n".join(out)
            got = FIGURE.findall(out)
            b.check(len(got) == 4 and "FAILED" not in out, "%s round %d: %r" % (name, i, out))
            wire_bench.take_round(i, name, got, put)
        for _, path in sides:
            h.run("umount %s" % path, timeout=120)
    return figures


def main():
    return wire_bench.run("nfsd", __doc__, arguments, measure, "Linux server")


if __name__ == "__main__":
    sys.exit(main())
