#!/usr/bin/env python3
"""NFS clients against one server, each by its own guest's clock: our
client and a Linux guest's kernel client write a 64 MiB file with its fsync
and read it back uncached (KB/s), and make and stat 1,000 files (files/s),
version 3 over UDP and over TCP, both mounting the same export of a third
Linux guest's kernel NFS server, in the same run. The guest's Linux kernel
is built without NFS over UDP (CONFIG_NFS_DISABLE_UDP_SUPPORT), so over UDP
only our figures are taken, without a ratio.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
(em0 10.13.0.1/24) with unfsmnt's bench modes, the Linux client lc (eth0
10.14.0.1/24) with linux_nfsbench.c, and the Linux server ls (nfsd with
rpcbind, mountd and exportfs from Debian, a tmpfs exported; eth0 10.13.0.2,
eth1 10.14.0.2) joined to both. Each round both clients run in turn, the
other first every other round. Our read comes from a fresh mount, the
Linux client's after its cached pages were dropped, so both files come over
the wire. Ratios are ours over Linux's (above 1 is better for us). Run by
hand (never from ctest):

    bench/nfs/nfs_client_bench.py [--mb 64] [--files 1000] [--rounds N]
                                  [--max-rounds N] [--no-linux] [--json FILE]
                                  [--like-ours]

Our client moves at most 32 KiB a READ or WRITE over TCP (16 KiB over
UDP), while Linux's takes what the server offers (1 MiB from its kernel
server). --like-ours mounts the Linux client with rsize and wsize 32768,
like with like; the figure without it is Linux's default, shown beside.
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

CLIENT = os.path.join(HERE, "linux_nfsbench.c")
OURS, SERVER = test_nfs_linux.OURS, test_nfs_linux.SERVER
LINUX_CLIENT, SERVER_TWO = "10.14.0.1", "10.14.0.2"
OURS_FIGURE = re.compile(r"^unfsmnt: bench (\w+) (\d+) (\S+)\r?$", re.M)
LINUX_FIGURE = re.compile(r"^nfsbench: (\w+) (\d+) (\S+)$", re.M)
SERVER_MB = 256
TRANSPORTS = ("udp", "tcp")
# The transports the Linux guest's kernel client has.
LINUX_TRANSPORTS = ("tcp",)


# Our client's largest transfer over TCP.
OUR_TCP_TRANSFER = 32768


def linux_mount_options(transport, like_ours=False):
    sizes = ",rsize=%d,wsize=%d" % (OUR_TCP_TRANSFER, OUR_TCP_TRANSFER) if like_ours else ""
    return ("vers=3,proto=%s,port=2049,mountport=%d,mountproto=udp,mountvers=3,nolock,"
            "addr=%s,mountaddr=%s%s" % (transport, test_nfs_linux.MOUNTD_PORT, SERVER_TWO,
                                         SERVER_TWO, sizes))


def arguments(ap):
    ap.add_argument("--mb", type=int, default=64, help="MiB of the sequential file")
    ap.add_argument("--files", type=int, default=1000, help="files made and stat'ed")
    ap.add_argument("--like-ours", action="store_true",
                    help="the Linux client's rsize and wsize at our largest transfer")


def ours_round(b, r, handle, transport, a, step):
    """Our client's figures: a mount for each of the three modes."""
    got = []
    for mode in ("bwrite mb=%d" % a.mb, "bread", "bfiles files=%d" % a.files):
        words = ["run /sbin/unfsmnt", SERVER, "2049", handle, "/etc", mode]
        if transport == "tcp":
            words.append("tcp")
        r.send(" ".join(words) + "\n")
        m = r.expect(r"^unfsmnt: mount (\d+)\r?\n", 120)
        b.check(m.group(1) == "0", "our %s mount: error %s" % (transport, m.group(1)))
        m = r.expect(r"^unfsmnt: unmount (\d+)\r?\n", step)
        b.check(m.group(1) == "0", "our %s unmount: error %s" % (transport, m.group(1)))
    text = r.text()
    b.check("unfsmnt: bench FAILED" not in text, "our %s bench: %s" % (
        transport, [l for l in text.splitlines() if "bench FAILED" in l]))
    return OURS_FIGURE.findall(text)[-4:]


def linux_round(b, lc, transport, a, step):
    lc.run("mount -t nfs -o %s %s:/export /mnt" % (
        linux_mount_options(transport, a.like_ours), SERVER_TWO), timeout=180)
    out = [lc.run("linux_nfsbench write /mnt %d" % a.mb, timeout=step)]
    lc.run("sync && echo 3 > /proc/sys/vm/drop_caches")
    out.append(lc.run("linux_nfsbench read /mnt", timeout=step))
    out.append(lc.run("linux_nfsbench creates /mnt %d" % a.files, timeout=step))
    lc.run("rm -f /mnt/big && umount /mnt", timeout=step)
    out = "\n".join(out)
    b.check("FAILED" not in out, "the Linux client over %s: %r" % (transport, out))
    return LINUX_FIGURE.findall(out)


def measure(a, m):
    figures = {}
    step = max(300, a.mb * 10)
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("r", program="uifaddr", ports=1, programs=["unfsmnt"],
                   append="uifaddr.0=em0,0,%s/24" % OURS, ready=test_nfs_linux.READY)
        ls = b.linux("ls", programs=[test_nfs_linux.MNT3], kmods=["nfsd"], ports=2,
                     memory_mb=SERVER_MB)
        lc = None if a.no_linux else b.linux("lc", programs=[CLIENT], kmods=["nfs", "nfsv3"])
        b.link(r.port(0), ls.port(0), capture=False)
        if lc:
            b.link(lc.port(0), ls.port(1), capture=False)
        b.start()
        b.ready()
        wire_bench.stop_watchdog(r)
        handle = test_nfs_linux.serve(ls, size="%dm" % (a.mb + 32))
        sides = [("ours", None)]
        if lc:
            ls.run("ip link set eth1 up && ip addr add %s/24 dev eth1" % SERVER_TWO)
            ls.run("exportfs -o rw,no_root_squash,insecure,sync,no_subtree_check,fsid=1 "
                   "%s/24:/export" % LINUX_CLIENT)
            lc.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && mkdir -p /mnt" %
                   LINUX_CLIENT)
            sides.append(("linux", lc))
        for i, (name, guest), put in wire_bench.turns(a, figures, sides):
            for transport in (TRANSPORTS if guest is None else LINUX_TRANSPORTS):
                got = (ours_round(b, r, handle, transport, a, step) if guest is None
                       else linux_round(b, guest, transport, a, step))
                b.check(len(got) == 4, "%s over %s: %r" % (name, transport, got))
                wire_bench.take_round(i, "%s %s" % (name, transport), got, put, transport + "_")
    return figures


def main():
    return wire_bench.run("nfs_client", __doc__, arguments, measure, "Linux client")


if __name__ == "__main__":
    sys.exit(main())
