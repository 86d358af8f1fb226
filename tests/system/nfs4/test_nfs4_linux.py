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

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import nfs4work  # noqa: E402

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
          " && ls | wc -l" % (nfs4work.MANY - 1), timeout=300)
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
        nfs4work.run_work(b, r, SERVER, SERVER + ":/", IDLE)
        mac = r.port(0).mac
        out = g.run("sha256sum /export/keep; ls -a /export")
        words = out.split()
        nfs4work.check_export(b, words[0] if words else "", words[2:])
    ucalls, ureplies = udp_exchange(link["pcap"], mac)
    b.check(ucalls and ureplies and ureplies[0][0] == ucalls[0][0] and ureplies[0][1] == "2",
            "the UDP call %r and its answer %r (program version mismatch)" %
            (ucalls[:2], ureplies[:2]))
    nfs4work.check_compounds(b, link["pcap"], mac)

if __name__ == "__main__":
    main([test_nfs4_linux])
