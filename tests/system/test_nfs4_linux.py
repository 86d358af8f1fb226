#!/usr/bin/env python3
"""Our NFS version 4 client against a server no one here wrote: the Linux
guest's kernel NFS server with version 4.0 only, its lease cut to 10
seconds, exporting a tmpfs as the root of its version 4 name space. The
guest is joined to our kernel's em0 on one link.

Our kernel (10.14.0.1) runs unfs4mnt. Over UDP, which the server does
not offer version 4 on, the kernel RPC client's datagram call is answered
with a program version mismatch and the mount fails with EOPNOTSUPP.
Over TCP it mounts "nfs4" from
10.14.0.2:/ over TCP (the root handle found with PUTROOTFH, the server's
limits with GETATTR, the client identity set up and confirmed), reads the
file system's statistics, does its file work (a directory made, a file
created, written, committed and closed, another opened twice for reading,
its mode changed, cut by path, linked, renamed and removed, one removed
while still open (renamed to a hidden name until its close), a file the
server wrote read whole, a directory of 5,000 entries the server made
listed whole), holds the mount idle for three lease periods with a file
open and reads the statistics again, writes the open file (the open state
must have lived through the idle time), then unmounts. The server checks the file we wrote with
sha256sum and that nothing else of ours is left. The lease thread "nfs4rd" must keep the
client identity alive meanwhile: tshark decodes our calls as NFS version 4
COMPOUNDs and the test checks the operations of each call in order, that
RENEW went out at least three times with the identity SETCLIENTID got, and
that every reply the server sent was NFS4_OK (a lease let lapse would
have its RENEW refused), and that tshark finds none of our frames
malformed."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS, SERVER = "10.14.0.1", "10.14.0.2"
READY = r"^uifaddr: ready 1$"
CLIENTS = "10.14.0.0/24"
LEASE = 10
IDLE = 3 * LEASE + 2
WORK = ["mkdir", "create", "write", "fsync", "close", "small", "reopen", "reread", "chmod",
        "truncate", "stat", "link", "nlink", "rename", "renamed", "remove", "remove2",
        "silly", "sillyname", "sillyread", "sillygone", "rmdir", "read", "readdir"]
ETC = {
    "netconfig": "udp tpi_clts v inet udp - -\\ntcp tpi_cots_ord v inet tcp - -\\n"
                 "local tpi_cots_ord - loopback - - -\\n",
    "protocols": "ip 0 IP\\nicmp 1 ICMP\\ntcp 6 TCP\\nudp 17 UDP\\n",
    "services": "sunrpc 111/tcp portmapper\\nsunrpc 111/udp portmapper\\n"
                "nfs 2049/tcp\\nnfs 2049/udp\\n",
    "rpc": "portmapper 100000 portmap sunrpc rpcbind\\nnfs 100003 nfsprog\\n"
           "mountd 100005 mount showmount\\nnlockmgr 100021\\nstatus 100024\\n",
}
# The operations of each COMPOUND the mount, statfs and renewal send.
MOUNT_OPS = ["24", "10", "9"]           # PUTROOTFH, GETFH, GETATTR
SETCLIENTID_OPS = ["35"]
CONFIRM_OPS = ["36"]
RENEW_OPS = ["30"]
STATFS_OPS = ["22", "9"]                # PUTFH, GETATTR
# The file work's calls, each of which must go out at least once.
FILE_OPS = {
    "open": ["22", "18", "9", "10"],        # PUTFH, OPEN, GETATTR, GETFH
    "close": ["22", "4"],
    "write": ["22", "38"],
    "commit": ["22", "5"],
    "read": ["22", "25"],
    "setattr": ["22", "34", "9"],
    "lookup": ["22", "9", "15", "9", "10"],  # PUTFH, GETATTR, LOOKUP, GETATTR, GETFH
    "create": ["22", "6", "9", "10"],
    "link": ["22", "32", "22", "11"],        # PUTFH, SAVEFH, PUTFH, LINK
    "rename": ["22", "32", "22", "29"],
    "remove": ["22", "28"],
    "readdir": ["22", "26"],
    "access": ["22", "3"],
}
# Calls the work may send or not.
DOWNGRADE_OPS = ["22", "21"]
OTHER_OPS = [["22", "20"], DOWNGRADE_OPS, ["22", "9", "16", "9", "10"], ["22", "15", "10", "9"]]
SRV = "".join("%d\n" % i for i in range(1, 12001)).encode()
MANY = 5000


def keep_bytes():
    """What we write to "keep"."""
    return bytes(((i * 7 + i // 251) & 0xff) for i in range(100000))


def fnv1a(data):
    h = 2166136261
    for c in data:
        h = ((h ^ c) * 16777619) & 0xffffffff
    return h


def serve(g):
    """The guest's address, export and version 4 server."""
    g.run("ip link set eth0 up")
    g.run("ip addr add %s/24 dev eth0" % SERVER)
    g.run("ip link set lo up")
    for name, text in ETC.items():
        g.run("printf '%s' > /etc/%s" % (text, name))
    g.run("echo '_rpc:x:100:65534::/run/rpcbind:/bin/false' >> /etc/passwd")
    g.run("mkdir -p /export /var/lib/nfs/rpc_pipefs /var/lib/nfs/v4recovery /run/rpcbind")
    g.run("touch /etc/exports /var/lib/nfs/etab /var/lib/nfs/rmtab /var/lib/nfs/xtab")
    g.run("mount -t tmpfs -o size=16m tmpfs /export && chmod 777 /export")
    g.run("mount -t nfsd nfsd /proc/fs/nfsd")
    g.run("echo %d > /proc/fs/nfsd/nfsv4leasetime" % LEASE)
    g.run("echo %d > /proc/fs/nfsd/nfsv4gracetime" % LEASE)
    g.background("rpcbind -f -w", "/tmp/rpcbind.log")
    g.run("for i in $(seq 20); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 1; done;"
          " rpcinfo -p 127.0.0.1", timeout=60)
    g.run("seq 1 12000 > /export/srv")
    g.run("mkdir /export/many && cd /export/many && seq 0 %d | sed 's/^/f/' | xargs touch"
          " && ls | wc -l" % (MANY - 1), timeout=300)
    g.run("exportfs -o rw,no_root_squash,insecure,sync,no_subtree_check,fsid=0 "
          "%s:/export" % CLIENTS)
    g.run("rpc.mountd -p 20048")
    g.run("rpc.nfsd -u -N 3 -V 4 -V 4.0 -N 4.1 -N 4.2 4")
    out = g.run("cat /proc/fs/nfsd/versions")
    words = out.split()
    if "+4" not in words or "+4.1" in words or "+4.2" in words:
        g.bench.fail("the guest serves no version 4.0: %r" % out)


def udp_exchange(pcap, mac):
    """(our call's xid, the server's accept state) of the version 4 call
    we sent over UDP and its answer."""
    calls = frames.decode(pcap, ["rpc.xid"], "eth.src == %s && udp && rpc.msgtyp == 0 && "
                          "rpc.program == 100003" % mac, timeout=600)
    replies = frames.decode(pcap, ["rpc.xid", "rpc.state_accept", "rpc.programversion.min",
                                   "rpc.programversion.max"],
                            "eth.dst == %s && udp && rpc.msgtyp == 1" % mac, timeout=600)
    return calls, replies


def compounds(pcap, mac, direction):
    """(frame, xid, opcodes) of every NFS version 4 COMPOUND call we sent
    (direction "call") or reply the server sent us ("reply")."""
    msgtyp = 0 if direction == "call" else 1
    side = "eth.src" if direction == "call" else "eth.dst"
    flt = ("%s == %s && tcp && rpc.msgtyp == %d && rpc.program == 100003 && "
           "rpc.programversion == 4 && rpc.procedure == 1" % (side, mac, msgtyp))
    return frames.decode(pcap, ["frame.number", "rpc.xid", "nfs.opcode", "nfs.nfsstat4",
                                "nfs.clientid"], flt, timeout=600)


def test_nfs4_linux(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                   ready=READY, programs=["unfs4mnt"])
        g = b.linux("g1", kmods=["nfsd"])
        link = b.link(r.port(0), g.port(0))
        b.start()
        b.ready()
        serve(g)
        # Over UDP the server refuses version 4 (it wants a transport with
        # congestion control): a datagram call and its answer end the mount
        # with EOPNOTSUPP.
        r.send("run /sbin/unfs4mnt %s /etc %s:/ 0 udp\n" % (SERVER, SERVER))
        udp = r.expect(r"^unfs4mnt: mount (.*?)\r?\n", 300).group(1).split()
        b.check(udp == ["45"], "a mount over UDP gave %r" % udp)
        r.send("run /sbin/unfs4mnt %s /etc %s:/ %d work\n" % (SERVER, SERVER, IDLE))
        got = {}
        for step in ("mount", "statfs"):
            got[step] = r.expect(r"^unfs4mnt: %s (.*?)\r?\n" % step, 300).group(1).split()
            if got[step][0] != "0":
                break
        if got.get("statfs", [""])[0] == "0":
            work = {}
            for step in WORK:
                work[step] = r.expect(r"^unfs4mnt: work %s (.*?)\r?\n" % step,
                                      600).group(1).split()
            work["hold"] = r.expect(r"^unfs4mnt: work hold (.*?)\r?\n", 60).group(1).split()
            bad = {k: v for k, v in work.items() if v[0] != "0"}
            b.check(not bad, "file work steps that failed: %r" % bad)
            b.check(work["stat"][1:] == ["mode", "180", "size", "5"],
                    "after chmod 0600 and the cut to 5 bytes: %r" % work["stat"])
            b.check(work["nlink"][1:] == ["2"], "links after link: %r" % work["nlink"])
            b.check(work["sillyname"][1:] == ["1"] and work["sillygone"][1:] == ["0"],
                    "hidden names while the removed file was open %r and after %r" %
                    (work["sillyname"], work["sillygone"]))
            b.check(work["read"][1:] == ["bytes", str(len(SRV)), "fnv", "%x" % fnv1a(SRV)],
                    "the server's file read as %r" % work["read"])
            b.check(work["readdir"][1:] == ["entries", str(MANY), "sum",
                                            str(MANY * (MANY - 1) // 2), "dots", "2"],
                    "the server's directory listed as %r" % work["readdir"])
        b.check(got.get("mount") == ["0"], "mount gave %r" % got.get("mount"))
        b.check(got.get("statfs", [""])[0] == "0" and got["statfs"][1:4] == ["bsize", "512",
                "iosize"], "statfs gave %r" % got.get("statfs"))
        if got.get("mount") == ["0"]:
            got["idle"] = r.expect(r"^unfs4mnt: idle (.*?)\r?\n",
                                   IDLE + 300).group(1).split()
            held = [r.expect(r"^unfs4mnt: work %s (.*?)\r?\n" % step, 300).group(1).split()
                    for step in ("held", "unhold")]
            b.check(held == [["0"], ["0"]], "the write and close of the file held open "
                    "over the idle time gave %r" % held)
            got["unmount"] = r.expect(r"^unfs4mnt: unmount (.*?)\r?\n", 300).group(1).split()
            b.check(got["idle"][0] == "0", "statfs after the idle time gave %r" % got["idle"])
            b.check(got["unmount"] == ["0"], "unmount gave %r" % got["unmount"])
        mac = r.port(0).mac
        out = g.run("sha256sum /export/keep; ls -a /export")
        b.check(hashlib.sha256(keep_bytes()).hexdigest() in out,
                "the server's sha256sum of the file we wrote: %r" % out)
        left = sorted(set(out.split()[2:]) - {".", "..", "keep", "srv", "many"})
        b.check(not left, "left in the export: %r" % left)
    ucalls, ureplies = udp_exchange(link["pcap"], mac)
    b.check(ucalls and ureplies and ureplies[0][0] == ucalls[0][0] and ureplies[0][1] == "2",
            "the UDP call %r and its answer %r (program version mismatch)" %
            (ucalls[:2], ureplies[:2]))
    calls = compounds(link["pcap"], mac, "call")
    replies = compounds(link["pcap"], mac, "reply")
    ops = [c[2].split(",") for c in calls]
    status = {rp[1]: set(rp[3].split(",")) for rp in replies}
    b.check(ops[:1] == [MOUNT_OPS], "the mount's COMPOUND: %r" % ops[:1])
    b.check(SETCLIENTID_OPS in ops and CONFIRM_OPS in ops,
            "client identity calls: %r" % ops)
    if SETCLIENTID_OPS in ops and CONFIRM_OPS in ops:
        b.check(ops.index(SETCLIENTID_OPS) < ops.index(CONFIRM_OPS),
                "SETCLIENTID before its confirmation: %r" % ops)
    renews = [c for c in calls if c[2].split(",") == RENEW_OPS]
    # The last WRITE is that of the file held open over the idle time: its
    # open state, from before, still served after three renewals or more.
    writes = [c for c in calls if c[2].split(",") == FILE_OPS["write"]]
    if writes:
        before = [c for c in renews if int(c[0]) < int(writes[-1][0])]
        b.check(len(before) >= 3 and status.get(writes[-1][1]) == {"0"},
                "the last WRITE (frame %s, reply %r) after %d renewals" %
                (writes[-1][0], status.get(writes[-1][1]), len(before)))
    b.check(len(renews) >= 3, "RENEW calls over three leases: %d" % len(renews))
    b.check(ops.count(STATFS_OPS) >= 2, "statfs COMPOUNDs: %r" % ops)
    known = [RENEW_OPS, MOUNT_OPS, SETCLIENTID_OPS, CONFIRM_OPS, STATFS_OPS] + \
        list(FILE_OPS.values()) + OTHER_OPS
    b.check(all(o in known for o in ops), "calls of other operations: %r" %
            [o for o in ops if o not in known][:10])
    missing = [name for name, o in FILE_OPS.items() if o not in ops]
    b.check(not missing, "the file work sent no %r" % missing)
    # Each open state is released: by CLOSE, or by OPEN_DOWNGRADE when the
    # file is still open in its other mode (the cut by path while it is
    # open for reading). OPENs refused in the server's grace period are
    # sent again and do not count.
    opened = [c for c in calls if c[2].split(",") == FILE_OPS["open"] and
              status.get(c[1]) == {"0"}]
    closed = ops.count(FILE_OPS["close"])
    downgraded = ops.count(DOWNGRADE_OPS)
    b.check(len(opened) == 7 and closed == 6 and downgraded == 1,
            "OPEN %d, CLOSE %d and OPEN_DOWNGRADE %d calls (seven opens, one of them of a "
            "file open in the other mode)" % (len(opened), closed, downgraded))
    b.check(ops.count(FILE_OPS["readdir"]) >= 5, "READDIR calls for 5,000 entries: %d" %
            ops.count(FILE_OPS["readdir"]))
    # Names looked up before they exist are refused with NFS4ERR_NOENT, opens
    # in the server's grace period with NFS4ERR_GRACE.
    bad = [rp for rp in replies if set(rp[3].split(",")) - {"0", "2", "10013"}]
    b.check(replies and not bad, "replies other than NFS4_OK, NFS4ERR_NOENT and "
            "NFS4ERR_GRACE: %r" % bad[:5])
    ids = {c[4] for c in renews}
    b.check(len(ids) == 1 and "" not in ids, "RENEW client ids: %r" % ids)
    bad = frames.not_well_formed(link["pcap"], [mac], timeout=600)
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad[:10])


if __name__ == "__main__":
    main([test_nfs4_linux])
