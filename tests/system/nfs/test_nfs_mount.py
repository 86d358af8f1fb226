#!/usr/bin/env python3
"""An NFS version 3 mount over UDP against a server on the wire. Our kernel
runs uifaddr (em0 gets 10.1.0.1/24), which runs unfsmnt: it mounts the
server's root handle with the argument record, asks statfs and unmounts.
The server is the test's own end of the link (crafted frames): it answers
ARP for 10.1.0.2 and the RPC calls on port 2049 (FSINFO, FSSTAT, GETATTR,
with the call's identifier and AUTH_UNIX credential checked). The mount
succeeds, statfs gives FSSTAT's figures in 512-byte blocks with the file
counts' bit 31 cleared and the I/O size FSINFO chose, and the unmount
succeeds; every call the client made carries AUTH_UNIX and the root handle.
A version 2 mount of a 32-byte handle asks GETATTR and STATFS instead and
reports STATFS's block size and counts as sent. A soft mount of a second address, whose ARP is answered but whose calls
never are, fails with ETIMEDOUT after its retransmits."""
import struct
import threading

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, IP, UDP, Raw  # noqa: E402

OURS, SERVER, SILENT = "10.1.0.1", "10.1.0.2", "10.1.0.3"
ETIMEDOUT = 60
SERVER_MAC = "02:00:00:00:88:01"
READY = r"^uifaddr: ready 1$"
ROOT_FH = bytes(range(1, 29))	# 28 bytes: padded to 32 on the wire
ROOT_FH2 = bytes(range(40, 72))	# a version 2 handle: always 32 bytes
NFS_PROGRAM, NFS_V3, NFS_V2 = 100003, 3, 2
V2_GETATTR, V2_STATFS = 1, 17
FSINFO, FSSTAT, GETATTR = 19, 18, 1
# FSSTAT's figures: bytes total, free, available; files total, free, available.
TBYTES, FBYTES, ABYTES = 512 * 100000, 512 * 40000, 512 * 30000
TFILES, FFILES, AFILES = (1 << 32) | 0x80001234, 0x80000777, 0x777


def fattr3_dir():
    return struct.pack(">IIIIIQQIIQQIIIIII", 2, 0o755, 2, 0, 0, 512, 512, 0, 0, 1, 2,
                       1, 0, 1, 0, 1, 0)


def fattr2_dir():
    return struct.pack(">17I", 2, 0o40755, 2, 0, 0, 512, 4096, 0, 1, 1, 2, 1, 0, 1, 0, 1, 0)


def post_op_attr():
    return struct.pack(">I", 1) + fattr3_dir()


def reply(xid, body):
    # REPLY, MSG_ACCEPTED, AUTH_NULL verifier, SUCCESS, then NFS3_OK.
    return struct.pack(">IIIIII", xid, 1, 0, 0, 0, 0) + struct.pack(">I", 0) + body


def answer(call, seen):
    """The reply to an RPC call, or None for what we do not serve."""
    if len(call) < 40:
        return None
    xid, mtype, rpcvers, prog, vers, proc, flavor, alen = struct.unpack(">IIIIIIII", call[:32])
    if mtype != 0 or rpcvers != 2 or prog != NFS_PROGRAM or vers not in (NFS_V2, NFS_V3):
        return None
    pos = 32 + ((alen + 3) & ~3)
    vflavor, vlen = struct.unpack(">II", call[pos:pos + 8])
    pos += 8 + ((vlen + 3) & ~3)
    if vers == NFS_V2:
        fh = call[pos:pos + 32]
        seen.append(((2, proc), flavor, fh))
        if proc == V2_GETATTR:
            return reply(xid, fattr2_dir())
        if proc == V2_STATFS:
            return reply(xid, struct.pack(">5I", 8192, 4096, 5000, 3000, 2000))
        return None
    (fhlen,) = struct.unpack(">I", call[pos:pos + 4])
    fh = call[pos + 4:pos + 4 + fhlen]
    seen.append((proc, flavor, fh))
    if proc == FSINFO:
        body = post_op_attr() + struct.pack(">IIIIIIIQIII", 8192, 8192, 4096, 8192, 8192, 4096,
                                            4096, 1 << 40, 0, 1, 0x1b)
    elif proc == FSSTAT:
        body = post_op_attr() + struct.pack(">QQQQQQI", TBYTES, FBYTES, ABYTES, TFILES,
                                            FFILES, AFILES, 0)
    elif proc == GETATTR:
        body = fattr3_dir()
    else:
        return None
    return reply(xid, body)


def serve(w, stop, seen):
    while not stop.is_set():
        f = frames.recv(w, timeout=0.5)
        if f is None:
            continue
        if f.haslayer(ARP) and f[ARP].op == 1 and f[ARP].pdst in (SERVER, SILENT):
            frames.send(w, Ether(src=SERVER_MAC, dst=f.src) /
                        ARP(op=2, hwsrc=SERVER_MAC, psrc=f[ARP].pdst, hwdst=f.src, pdst=f[ARP].psrc))
        elif f.haslayer(UDP) and f[IP].dst == SERVER and f[UDP].dport == 2049:
            out = answer(bytes(f[UDP].payload), seen)
            if out is not None:
                frames.send(w, Ether(src=SERVER_MAC, dst=f.src) /
                            IP(src=SERVER, dst=f[IP].src) /
                            UDP(sport=2049, dport=f[UDP].sport) / Raw(out))


def test_nfs_mount_statfs_unmount(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                   ready=READY, programs=["unfsmnt"])
        w = b.wire("w1")
        b.link(r.port(0), w)
        b.start()
        b.ready()
        stop, seen = threading.Event(), []
        t = threading.Thread(target=serve, args=(w, stop, seen), daemon=True)
        t.start()
        try:
            r.send("run /sbin/unfsmnt %s 2049 %s /etc\n" % (SERVER, ROOT_FH.hex()))
            mnt = r.expect(r"^unfsmnt: mount (\d+)\r?\n", 120)
            b.check(mnt.group(1) == "0", "mount error %s" % mnt.group(1))
            if mnt.group(1) == "0":
                st = r.expect(r"^unfsmnt: statfs (.*?)\r?\n", 120)
                fields = st.group(1).split()
                got = dict(zip(fields[1::2], fields[2::2]))
                b.check(fields[0] == "0", "statfs error %s" % fields[0])
                want = {"bsize": "512", "iosize": "8192", "blocks": str(TBYTES // 512),
                        "bfree": str(FBYTES // 512), "bavail": str(ABYTES // 512),
                        "files": str(0x1234), "ffree": str(0x777), "type": "nfs",
                        "from": "%s:/export" % SERVER}
                b.check(all(got.get(k) == v for k, v in want.items()),
                        "statfs: %r, wanted %r" % (got, want))
                um = r.expect(r"^unfsmnt: unmount (\d+)\r?\n", 120)
                b.check(um.group(1) == "0", "unmount error %s" % um.group(1))
            r.send("run /sbin/unfsmnt %s 2049 %s /etc 2\n" % (SERVER, ROOT_FH2.hex()))
            mnt = r.expect(r"^unfsmnt: mount (\d+)\r?\n", 120)
            b.check(mnt.group(1) == "0", "version 2: mount error %s" % mnt.group(1))
            if mnt.group(1) == "0":
                st = r.expect(r"^unfsmnt: statfs (.*?)\r?\n", 120)
                fields = st.group(1).split()
                got = dict(zip(fields[1::2], fields[2::2]))
                want = {"bsize": "4096", "iosize": "8192", "blocks": "5000", "bfree": "3000",
                        "bavail": "2000", "files": "0", "ffree": "0"}
                b.check(fields[0] == "0" and all(got.get(k) == v for k, v in want.items()),
                        "version 2 statfs: %r, wanted %r" % (fields, want))
                um = r.expect(r"^unfsmnt: unmount (\d+)\r?\n", 120)
                b.check(um.group(1) == "0", "version 2: unmount error %s" % um.group(1))
            r.send("run /sbin/unfsmnt %s 2049 %s /etc\n" % (SILENT, ROOT_FH.hex()))
            mnt = r.expect(r"^unfsmnt: mount (\d+)\r?\n", 120)
            b.check(mnt.group(1) == str(ETIMEDOUT), "silent server: mount error %s" % mnt.group(1))
        finally:
            stop.set()
            t.join(5)
        procs = [p for p, _, _ in seen]
        b.check({FSINFO, FSSTAT, (2, V2_GETATTR), (2, V2_STATFS)} <= set(procs),
                "calls seen: %r" % procs)
        b.check(all(fl == 1 and fh == (ROOT_FH2 if isinstance(p, tuple) else ROOT_FH)
                    for p, fl, fh in seen), "credentials and handles: %r" % seen)


if __name__ == "__main__":
    main([test_nfs_mount_statfs_unmount])
