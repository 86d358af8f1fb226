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
file system's statistics, holds the mount idle for three lease periods and
reads them again, then unmounts. The lease thread "nfs4rd" must keep the
client identity alive meanwhile: tshark decodes our calls as NFS version 4
COMPOUNDs and the test checks the operations of each call in order, that
RENEW went out at least three times with the identity SETCLIENTID got, and
that every reply the server sent was NFS4_OK (a lease let lapse would
have its RENEW refused), and that tshark finds none of our frames
malformed."""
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
        r.send("run /sbin/unfs4mnt %s /etc %s:/ %d\n" % (SERVER, SERVER, IDLE))
        got = {}
        for step in ("mount", "statfs"):
            got[step] = r.expect(r"^unfs4mnt: %s (.*?)\r?\n" % step, 300).group(1).split()
            if got[step][0] != "0":
                break
        b.check(got.get("mount") == ["0"], "mount gave %r" % got.get("mount"))
        b.check(got.get("statfs", [""])[0] == "0" and got["statfs"][1:4] == ["bsize", "512",
                "iosize"], "statfs gave %r" % got.get("statfs"))
        if got.get("mount") == ["0"]:
            got["idle"] = r.expect(r"^unfs4mnt: idle (.*?)\r?\n",
                                   IDLE + 300).group(1).split()
            got["unmount"] = r.expect(r"^unfs4mnt: unmount (.*?)\r?\n", 300).group(1).split()
            b.check(got["idle"][0] == "0", "statfs after the idle time gave %r" % got["idle"])
            b.check(got["unmount"] == ["0"], "unmount gave %r" % got["unmount"])
        mac = r.port(0).mac
    ucalls, ureplies = udp_exchange(link["pcap"], mac)
    b.check(ucalls and ureplies and ureplies[0][0] == ucalls[0][0] and ureplies[0][1] == "2",
            "the UDP call %r and its answer %r (program version mismatch)" %
            (ucalls[:2], ureplies[:2]))
    calls = compounds(link["pcap"], mac, "call")
    replies = compounds(link["pcap"], mac, "reply")
    ops = [c[2].split(",") for c in calls]
    b.check(ops[:1] == [MOUNT_OPS], "the mount's COMPOUND: %r" % ops[:1])
    b.check(SETCLIENTID_OPS in ops and CONFIRM_OPS in ops,
            "client identity calls: %r" % ops)
    if SETCLIENTID_OPS in ops and CONFIRM_OPS in ops:
        b.check(ops.index(SETCLIENTID_OPS) < ops.index(CONFIRM_OPS),
                "SETCLIENTID before its confirmation: %r" % ops)
    renews = [c for c in calls if c[2].split(",") == RENEW_OPS]
    b.check(len(renews) >= 3, "RENEW calls over three leases: %d" % len(renews))
    b.check(ops.count(STATFS_OPS) >= 2, "statfs COMPOUNDs: %r" % ops)
    known = set(RENEW_OPS[:1] + MOUNT_OPS + SETCLIENTID_OPS + CONFIRM_OPS + STATFS_OPS)
    b.check(all(set(o) <= known for o in ops), "operations we never send: %r" % ops)
    bad = [rp for rp in replies if set(rp[3].split(",")) - {"0"}]
    b.check(replies and not bad, "replies not NFS4_OK: %r" % bad[:5])
    ids = {c[4] for c in renews}
    b.check(len(ids) == 1 and "" not in ids, "RENEW client ids: %r" % ids)
    bad = frames.not_well_formed(link["pcap"], [mac], timeout=600)
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad[:10])


if __name__ == "__main__":
    main([test_nfs4_linux])
