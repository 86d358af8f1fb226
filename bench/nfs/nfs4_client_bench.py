#!/usr/bin/env python3
"""Version 4 against version 3, and our version 4 client against a Linux
guest's, each by its own guest's clock: a 64 MiB file written with its
fsync and read back from a fresh mount (KB/s) over TCP, our client over
version 4 ("nfs4", unfs4mnt) and over version 3 ("nfs", unfsmnt), and the
Linux guest's kernel client over version 4.0, all mounting the same export
of a third Linux guest's kernel NFS server (versions 3 and 4.0, its lease
and grace period cut to 10 seconds), in the same run.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
(em0 10.13.0.1/24), the Linux client lc (eth0 10.14.0.1/24) with
linux_nfsbench.c, and the Linux server ls (eth0 10.13.0.2, eth1 10.14.0.2)
joined to both. Each round the three runs go in turn, in the other order
every other round. The Linux client's read comes after its cached pages
were dropped, so every file comes over the wire. The table's ratios are
our version 4 figures over Linux's (above 1 is better for us); the lines
"v4 over v3" give each round's ratio of our version 4 figure to our
version 3 one. Run by hand (never from ctest):

    bench/nfs/nfs4_client_bench.py [--mb 64] [--rounds N] [--max-rounds N]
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
import bench_rounds  # noqa: E402
import netbench  # noqa: E402
from nfs import test_nfs_linux  # noqa: E402

CLIENT = os.path.join(HERE, "linux_nfsbench.c")
OURS, SERVER = test_nfs_linux.OURS, test_nfs_linux.SERVER
LINUX_CLIENT, SERVER_TWO = "10.14.0.1", "10.14.0.2"
FIGURE = re.compile(r"^(?:unfsmnt: bench|unfs4mnt: bench|nfsbench:) (seq_\w+) (\d+) (\S+)\r?$",
                    re.M)
SERVER_MB = 256
LEASE = 10


def arguments(ap):
    ap.add_argument("--mb", type=int, default=64, help="MiB of the sequential file")


def figures_of(text):
    """(figure, value, unit) of each bench line in text."""
    return FIGURE.findall(text)


def ours_run(b, r, words, prog, step):
    """One mount of ours running one bench mode; its figure."""
    before = len(r.text())
    r.send(" ".join(words) + "\n")
    m = r.expect(r"^%s: mount (\d+)\r?\n" % prog, 120)
    b.check(m.group(1) == "0", "%s mount: error %s" % (prog, m.group(1)))
    m = r.expect(r"^%s: unmount (\d+)\r?\n" % prog, step)
    b.check(m.group(1) == "0", "%s unmount: error %s" % (prog, m.group(1)))
    text = r.text()[before:]
    b.check("bench FAILED" not in text, "%s: %s" % (
        prog, [ln for ln in text.splitlines() if "bench FAILED" in ln]))
    return figures_of(text)


def ours_round(b, r, handle, version, a, step):
    got = []
    for mode in ("bwrite mb=%d" % a.mb, "bread"):
        if version == "v3":
            words = ["run /sbin/unfsmnt", SERVER, "2049", handle, "/etc", mode, "tcp"]
            got += ours_run(b, r, words, "unfsmnt", step)
        else:
            words = ["run /sbin/unfs4mnt", SERVER, "/etc", SERVER + ":/export", "0", mode]
            got += ours_run(b, r, words, "unfs4mnt", step)
    return got


def linux_round(b, lc, a, step):
    lc.run("mount -t nfs4 -o vers=4.0,proto=tcp,port=2049,addr=%s,clientaddr=%s "
           "%s:/export /mnt" % (SERVER_TWO, LINUX_CLIENT, SERVER_TWO), timeout=180)
    out = [lc.run("linux_nfsbench write /mnt %d" % a.mb, timeout=step)]
    lc.run("sync && echo 3 > /proc/sys/vm/drop_caches")
    out.append(lc.run("linux_nfsbench read /mnt", timeout=step))
    lc.run("rm -f /mnt/big && umount /mnt", timeout=step)
    out = "\n".join(out)
    b.check("FAILED" not in out, "the Linux client: %r" % out)
    return figures_of(out)


def serve_both(ls, a):
    """The server of the version 3 bench, then its threads started again
    with version 4.0 beside version 3, the lease and grace period short."""
    handle = test_nfs_linux.serve(ls, size="%dm" % (a.mb + 32))
    ls.run("rpc.nfsd 0")
    ls.run("mkdir -p /var/lib/nfs/v4recovery")
    ls.run("echo %d > /proc/fs/nfsd/nfsv4leasetime" % LEASE)
    ls.run("echo %d > /proc/fs/nfsd/nfsv4gracetime" % LEASE)
    ls.run("rpc.nfsd -u -N 4.1 -N 4.2 4")
    out = ls.run("cat /proc/fs/nfsd/versions")
    if "+3" not in out.split() or "+4" not in out.split():
        ls.bench.fail("the server serves not both versions 3 and 4: %r" % out)
    # The grace period after the start, in which opens are refused.
    ls.run("sleep %d" % (LEASE + 2), timeout=LEASE + 60)
    return handle


def measure(a, m):
    figures = {}
    step = max(300, a.mb * 10)
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("r", program="uifaddr", ports=1, programs=["unfsmnt", "unfs4mnt"],
                   append="uifaddr.0=em0,0,%s/24" % OURS, ready=test_nfs_linux.READY)
        ls = b.linux("ls", programs=[test_nfs_linux.MNT3], kmods=["nfsd"], ports=2,
                     memory_mb=SERVER_MB)
        lc = None if a.no_linux else b.linux("lc", programs=[CLIENT], kmods=["nfs", "nfsv4"])
        b.link(r.port(0), ls.port(0), capture=False)
        if lc:
            b.link(lc.port(0), ls.port(1), capture=False)
        b.start()
        b.ready()
        wire_bench.stop_watchdog(r)
        handle = serve_both(ls, a)
        sides = [("ours", "v3"), ("ours", "v4")]
        if lc:
            ls.run("ip link set eth1 up && ip addr add %s/24 dev eth1" % SERVER_TWO)
            ls.run("exportfs -o rw,no_root_squash,insecure,sync,no_subtree_check,fsid=1 "
                   "%s/24:/export" % LINUX_CLIENT)
            lc.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && mkdir -p /mnt" %
                   LINUX_CLIENT)
            sides.append(("linux", "v4"))
        for i, (name, version), put in wire_bench.turns(a, figures, sides):
            got = (ours_round(b, r, handle, version, a, step) if name == "ours"
                   else linux_round(b, lc, a, step))
            b.check(len(got) == 2, "%s %s: %r" % (name, version, got))
            wire_bench.take_round(i, "%s %s" % (name, version), got, put, version + "_")
    for fig in ("seq_write", "seq_read"):
        v4 = figures.get(("ours", "v4_" + fig), ([], ""))[0]
        v3 = figures.get(("ours", "v3_" + fig), ([], ""))[0]
        ratios = [x / y for x, y in zip(v4, v3) if y]
        s = bench_rounds.summary(ratios)
        print("v4 over v3 %s: median %s, rounds %s" % (
            fig, "-" if s["median"] is None else "%.3f" % s["median"],
            " ".join("%.3f" % x for x in ratios)))
    return figures


def main():
    return wire_bench.run("nfs4_client", __doc__, arguments, measure, "Linux client")


if __name__ == "__main__":
    sys.exit(main())
