#!/usr/bin/env python3
"""Our NFS client against a server no one here wrote: the Linux guest's
kernel NFS server (nfsd, with rpcbind, rpc.mountd and exportfs from
Debian), joined to our kernel's em0 on one link. The guest exports a
tmpfs (version 3; its kernel serves no version 2) and gives the root
handle to the test through its own MOUNT server (peers/mnt3handle.c).

Our kernel (10.13.0.1) runs unfsmnt's io mode over UDP and over TCP:
create, write, fsync, stat, read back, append, mkdir, a symbolic link
made, read back and removed, rename, a shared
mapping changed in place, listing, remove, removing an open file (the
silly rename), direct I/O and the read-ahead of a directory; each step's
result is checked. Then, over TCP, the keep, fetch and count modes: a file
we write is read on the server byte for byte (its SHA-256 computed by the
guest), a file the guest wrote reads back whole (its FNV-1a hash), and a
directory of 5,000 entries the guest made is listed whole with READDIRPLUS,
and an exclusive create makes its file with the mode asked while a second
one gets EEXIST.
Last, the server's own listing shows no names of ours left behind (the
hidden names of removed open files are gone), and tshark decodes our
calls as NFS version 3 (WRITE, READDIRPLUS and COMMIT among them) over UDP
and TCP, none malformed."""
import hashlib
import os
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS, SERVER = "10.13.0.1", "10.13.0.2"
READY = r"^uifaddr: ready 1$"
CLIENTS = "10.13.0.0/24"
MOUNTD_PORT = 20048
HERE = os.path.dirname(os.path.abspath(__file__))
MNT3 = os.path.join(HERE, "..", "peers", "mnt3handle.c")
# The files the RPC library and the daemons read; the guest has none.
ETC = {
    "netconfig": "udp tpi_clts v inet udp - -\\ntcp tpi_cots_ord v inet tcp - -\\n"
                 "local tpi_cots_ord - loopback - - -\\n",
    "protocols": "ip 0 IP\\nicmp 1 ICMP\\ntcp 6 TCP\\nudp 17 UDP\\n",
    "services": "sunrpc 111/tcp portmapper\\nsunrpc 111/udp portmapper\\n"
                "nfs 2049/tcp\\nnfs 2049/udp\\n",
    "rpc": "portmapper 100000 portmap sunrpc rpcbind\\nnfs 100003 nfsprog\\n"
           "mountd 100005 mount showmount\\nnlockmgr 100021\\nstatus 100024\\n",
}
BIG = 5000
# What the guest writes for us to read: the lines 1 to 20000.
FROM_SERVER = b"".join(b"%d\n" % i for i in range(1, 20001))
KEPT = bytes((i * 7 + 3) & 0xff for i in range(20100))
IO_STEPS = ("mount", "statfs", "write", "stat", "read", "append", "mkdir", "symlink", "rename",
            "mmap", "list", "remove", "gone", "silly", "iod", "direct", "dirahead", "unmount")
IO_WANT = {
    "write": ["0", "bytes", "20000"],
    "read": ["0", "bytes", "20000", "same", "1"],
    "append": ["0", "size", "20100"],
    "mkdir": ["0"], "rename": ["0"], "mmap": ["0", "same", "1"],
    "symlink": ["0", "readlink", "0", "same", "1", "unlink", "0"],
    "list": ["0", "names", ".,..,moved"],
    "remove": ["0", "rmdir", "0"],
    "gone": ["2"],
    "silly": ["0", "gone", "2", "read", "10"],
    "direct": ["0", "size", "35000", "same", "1"],
    "unmount": ["0"],
}


def fnv1a(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xffffffff
    return "%x" % h


def serve(g, size="64m"):
    """The guest's address, export (a tmpfs of size) and daemons; returns
    the root handle."""
    g.run("ip link set eth0 up")
    g.run("ip addr add %s/24 dev eth0" % SERVER)
    g.run("ip link set lo up")
    for name, text in ETC.items():
        g.run("printf '%s' > /etc/%s" % (text, name))
    g.run("echo '_rpc:x:100:65534::/run/rpcbind:/bin/false' >> /etc/passwd")
    g.run("mkdir -p /export /var/lib/nfs/rpc_pipefs /var/lib/nfs/v4recovery /run/rpcbind")
    g.run("touch /etc/exports /var/lib/nfs/etab /var/lib/nfs/rmtab /var/lib/nfs/xtab")
    g.run("mount -t tmpfs -o size=%s tmpfs /export && chmod 777 /export" % size)
    g.run("mount -t nfsd nfsd /proc/fs/nfsd")
    g.background("rpcbind -f -w", "/tmp/rpcbind.log")
    g.run("for i in $(seq 20); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 1; done;"
          " rpcinfo -p 127.0.0.1", timeout=60)
    g.run("exportfs -o rw,no_root_squash,insecure,sync,no_subtree_check,fsid=1 "
          "%s:/export" % CLIENTS)
    g.run("rpc.mountd -p %d" % MOUNTD_PORT)
    g.run("rpc.nfsd -u -N 4 4")
    g.run("for i in $(seq 20); do rpcinfo -p 127.0.0.1 | grep -q nfs && break; sleep 1; done;"
          " rpcinfo -p 127.0.0.1", timeout=60)
    out = g.run("mnt3handle %s %d /export" % (SERVER, MOUNTD_PORT))
    m = re.search(r"^mnt3handle: ([0-9a-f]+)$", out, re.M)
    if not m:
        g.bench.fail("no root handle from the guest's mountd: %r" % out)
    return m.group(1)


def run_io(b, r, handle, transport):
    words = ["run /sbin/unfsmnt", SERVER, "2049", handle, "/etc", "io", "plus"]
    if transport == "tcp":
        words.append("tcp")
    r.send(" ".join(words) + "\n")
    got = {}
    for step in IO_STEPS:
        m = r.expect(r"^unfsmnt: %s (.*?)\r?\n" % step, 300)
        got[step] = m.group(1).split()
        if step == "mount" and got[step][0] != "0":
            b.check(False, "%s: mount error %s" % (transport, got[step][0]))
            return
    for step, w in IO_WANT.items():
        b.check(got[step] == w, "%s: %s gave %r, wanted %r" % (transport, step, got[step], w))
    b.check(got["stat"][:3] == ["0", "size", "20000"] and got["stat"][4] == "81a4",
            "%s: stat gave %r" % (transport, got["stat"]))
    b.check(got["dirahead"][0] == "0" and int(got["dirahead"][2]) > 2,
            "%s: dirahead gave %r" % (transport, got["dirahead"]))


def test_nfs_linux(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                   ready=READY, programs=["unfsmnt"])
        g = b.linux("g1", programs=[MNT3], kmods=["nfsd"])
        link = b.link(r.port(0), g.port(0))
        b.start()
        b.ready()
        handle = serve(g)
        for transport in ("udp", "tcp"):
            run_io(b, r, handle, transport)
        # The guest's own files for us to read.
        g.run("seq 1 20000 > /export/fromserver")
        g.run("mkdir /export/big && cd /export/big && for i in $(seq %d); do : > f$i; done"
              % BIG, timeout=300)
        r.send("run /sbin/unfsmnt %s 2049 %s /etc keep fetch count excl plus tcp\n" %
               (SERVER, handle))
        got = {}
        for step in ("mount", "keep", "fetch", "count", "excl", "unmount"):
            got[step] = r.expect(r"^unfsmnt: %s (.*?)\r?\n" % step, 600).group(1).split()
        b.check(got["mount"] == ["0"] and got["unmount"] == ["0"],
                "mount %r unmount %r" % (got["mount"], got["unmount"]))
        b.check(got["keep"] == ["0", "bytes", str(len(KEPT))], "keep gave %r" % got["keep"])
        b.check(got["fetch"] == ["0", "bytes", str(len(FROM_SERVER)), "fnv",
                                 fnv1a(FROM_SERVER)], "fetch gave %r" % got["fetch"])
        b.check(got["count"] == ["0", "entries", str(BIG)], "count gave %r" % got["count"])
        # An exclusive create makes the file with its mode; a second one
        # finds it (EEXIST).
        b.check(got["excl"] == ["0", "17", "mode", "81a0", "size", "3"],
                "excl gave %r" % got["excl"])
        out = g.run("sha256sum /export/kept")
        b.check(out.split()[:1] == [hashlib.sha256(KEPT).hexdigest()],
                "the server's copy of the kept file: %r" % out)
        names = g.run("ls -a /export").split()
        b.check(sorted(names) == sorted([".", "..", "big", "fromserver", "kept"]),
                "left in the export: %r" % names)
        mac = r.port(0).mac
    # tshark reads our calls as NFS version 3 over both transports, and
    # finds none of our frames malformed.
    calls = frames.decode(link["pcap"], ["udp.srcport", "tcp.srcport", "nfs.procedure_v3"],
                          "eth.src == %s && rpc.msgtyp == 0 && nfs" % mac, timeout=600)
    procs = {r_[2].split(",")[0] for r_ in calls}
    b.check(any(r_[0] for r_ in calls) and any(r_[1] for r_ in calls),
            "NFS calls over UDP and TCP: %r" % calls[:5])
    b.check({"7", "17", "21"} <= procs, "procedures called: %r" % sorted(procs))
    bad = frames.not_well_formed(link["pcap"], [mac], timeout=600)
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad[:10])


if __name__ == "__main__":
    main([test_nfs_linux])
