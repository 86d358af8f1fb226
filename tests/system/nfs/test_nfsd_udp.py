#!/usr/bin/env python3
"""Our NFS server over UDP from a client on the wire: RPC calls made with
scapy. Our kernel runs uifaddr (em0 10.1.0.1/24) and "unfsd serve", which
prints the export's root handle. From a reserved port the client calls
NULL, GETATTR (versions 3 and 2), CREATE, WRITE and READ of the bytes
back, and REMOVE, whose retransmission (the same transaction identifier)
is answered from the duplicate-request cache byte for byte. From port
4000 a GETATTR is refused with AUTH_TOOWEAK while vfs.nfsrv.nfs_privport
is 1 (the default), and served once it is set to 0. tshark decodes every
reply as NFS and finds none of our frames malformed. A second boot
exports for one client address alone, read-only; more boots set the
export's options (the root mapping, every user's, read-only)."""
import os
import struct
import threading

from systest import main, built, ffs_image  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, IP, UDP, Raw  # noqa: E402

OURS, CLIENT = "10.1.0.1", "10.1.0.2"
CLIENT_MAC = "02:00:00:00:99:01"


def export_image(m):
    tree = os.path.join(m.tmp, "export-tree")
    os.makedirs(tree, exist_ok=True)
    img = ffs_image(m, tree, "export.img", "8m")
    return img


def w(*words):
    return struct.pack(">%dI" % len(words), *words)


def call(xid, vers, proc, args, uid=1001):
    cred = w(77, 4) + b"wire" + w(uid, 20, 0)
    return w(xid, 0, 2, 100003, vers, proc, 1, len(cred)) + cred + w(0, 0) + args


def s(name):
    b = name.encode()
    return w(len(b)) + b + b"\0" * (-len(b) % 4)


class Client:
    def __init__(self, wire, ours_mac):
        self.wire, self.mac, self.xid = wire, ours_mac, 0x7000
        self.replies = {}
        self.cv = threading.Condition()
        self.stop = threading.Event()
        self.t = threading.Thread(target=self.loop, daemon=True)
        self.t.start()

    def loop(self):
        while not self.stop.is_set():
            f = frames.recv(self.wire, 0.5)
            if f is None:
                continue
            if f.haslayer(ARP) and f[ARP].op == 1 and f[ARP].pdst == CLIENT:
                frames.send(self.wire, Ether(src=CLIENT_MAC, dst=f.src) /
                            ARP(op=2, hwsrc=CLIENT_MAC, psrc=CLIENT, hwdst=f.src,
                                pdst=f[ARP].psrc))
            elif f.haslayer(UDP) and f[IP].src == OURS and f[UDP].sport == 2049:
                body = bytes(f[UDP].payload)
                with self.cv:
                    self.replies.setdefault(struct.unpack(">I", body[:4])[0], []).append(body)
                    self.cv.notify_all()
            else:
                self.frame(f)

    def frame(self, f):
        """Any other frame; a client of more than UDP takes it here."""

    def send(self, msg, sport):
        frames.send(self.wire, Ether(src=CLIENT_MAC, dst=self.mac) /
                    IP(src=CLIENT, dst=OURS) / UDP(sport=sport, dport=2049) / Raw(msg))

    def rpc(self, vers, proc, args, sport=800, uid=1001, xid=None, count=1):
        if xid is None:
            self.xid += 1
            xid = self.xid
        msg = call(xid, vers, proc, args, uid)
        for _ in range(5):
            self.send(msg, sport)
            with self.cv:
                if self.cv.wait_for(lambda: len(self.replies.get(xid, [])) >= count, 6):
                    return self.replies[xid][count - 1]
        return None


def status(rep):
    """The NFS status of an accepted, successful reply, else None."""
    if rep is None or len(rep) < 28:
        return None
    x, mtype, stat, vf, vl, acc = struct.unpack(">6I", rep[:24])
    if mtype != 1 or stat != 0 or acc != 0:
        return None
    return struct.unpack(">I", rep[24:28])[0]


def test_nfsd_udp_client(m):
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    with netbench.Bench(m, bound=600) as b:
        r = b.ours("r1", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                   files=[(os.path.join(user, "unfsd"), "bin/unfsd"), (keep, "export/keep")],
                   modules=[export_image(m)], append="uifaddr.0=em0,0,%s/24" % OURS)
        wire = b.wire("w1")
        link = b.link(r.port(0), wire)
        b.start()
        b.ready()
        r.send("run /bin/unfsd serve\n")
        root = bytes.fromhex(r.expect(r"^unfsd: root ([0-9a-f]{56})\r?\n", 120).group(1))
        r.expect(r"^unfsd: serving, 0 failed\r?\n", 120)
        c = Client(wire, r.port(0).mac)
        try:
            fh3 = w(28) + root
            rep = c.rpc(3, 0, b"")
            b.check(rep is not None and len(rep) == 24, "NULL: %r" % rep)
            rep = c.rpc(3, 1, fh3)
            b.check(status(rep) == 0 and struct.unpack(">I", rep[28:32])[0] == 2,
                    "GETATTR v3: %r" % rep)
            rep = c.rpc(2, 1, root + b"\0" * 4)
            b.check(status(rep) == 0, "GETATTR v2: %r" % rep)
            rep = c.rpc(3, 8, fh3 + s("u1") + w(0, 1, 0o644, 0, 0, 0, 0, 0))
            b.check(status(rep) == 0 and struct.unpack(">II", rep[28:36]) == (1, 28),
                    "CREATE: %r" % rep)
            fh = rep[36:64]
            data = bytes((i * 13 + 5) & 0xff for i in range(3000))
            rep = c.rpc(3, 7, w(28) + fh + w(0, 0, 3000, 2, 3000) + data)
            b.check(status(rep) == 0, "WRITE: %r" % rep)
            # One frame's worth (the test does not reassemble IP fragments).
            rep = c.rpc(3, 6, w(28) + fh + w(0, 2500, 1000))
            b.check(status(rep) == 0 and rep[28 + 88:28 + 88 + 12] == w(500, 1, 500) and
                    rep[40 + 88:40 + 88 + 500] == data[2500:], "READ back: %r" % rep)
            # REMOVE, then the same identifier again: the cache's copy.
            xid = c.xid + 1
            c.xid = xid
            first = c.rpc(3, 12, fh3 + s("u1"), xid=xid)
            b.check(status(first) == 0, "REMOVE: %r" % first)
            again = c.rpc(3, 12, fh3 + s("u1"), xid=xid, count=2)
            b.check(again == first, "retransmitted REMOVE: %r / %r" % (again, first))
            # The reserved-port rule, then its sysctl set to 0.
            rep = c.rpc(3, 1, fh3, sport=4000)
            b.check(rep is not None and len(rep) == 20 and
                    struct.unpack(">3I", rep[8:20]) == (1, 1, 5), "port 4000: %r" % rep)
            r.send("sysctl vfs.nfsrv.nfs_privport 0\n")
            r.expect(r"^uifaddr: sysctl vfs.nfsrv.nfs_privport 0\r?\n", 60)
            rep = c.rpc(3, 1, fh3, sport=4000)
            b.check(status(rep) == 0, "port 4000 with nfs_privport 0: %r" % rep)
        finally:
            c.stop.set()
            c.t.join(5)
        pcap = b.pcap(link)
    replies = frames.decode(pcap, ["rpc.xid", "nfs.status"], "ip.src == %s && rpc" % OURS)
    b.check(len(replies) >= 10, "replies decoded: %r" % replies)
    bad = frames.not_well_formed(pcap, [r.port(0).mac])
    b.check(not bad, "malformed frames of ours: %s" % bad[:5])
    print("replies decoded by tshark: %d" % len(replies))


def test_nfsd_udp_export_rules(m):
    """An export for 10.1.0.2 alone, read-only: that client reads and may
    not create (EROFS); a client at 10.1.0.3 is refused (the export check's
    EACCES, sent as NFS3ERR_IO for GETATTR)."""
    global CLIENT
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    with netbench.Bench(m, bound=600) as b:
        r = b.ours("r1", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                   files=[(os.path.join(user, "unfsd"), "bin/unfsd"), (keep, "export/keep")],
                   modules=[export_image(m)], append="uifaddr.0=em0,0,%s/24" % OURS)
        wire = b.wire("w1")
        b.link(r.port(0), wire)
        b.start()
        b.ready()
        r.send("run /bin/unfsd serve rules\n")
        root = bytes.fromhex(r.expect(r"^unfsd: root ([0-9a-f]{56})\r?\n", 120).group(1))
        r.expect(r"^unfsd: serving, 0 failed\r?\n", 120)
        fh3 = w(28) + root
        c = Client(wire, r.port(0).mac)
        try:
            rep = c.rpc(3, 1, fh3)
            b.check(status(rep) == 0, "GETATTR from the named client: %r" % rep)
            rep = c.rpc(3, 8, fh3 + s("no") + w(0, 1, 0o644, 0, 0, 0, 0, 0))
            b.check(status(rep) == 30, "CREATE on the read-only export: %r" % status(rep))
        finally:
            c.stop.set()
            c.t.join(5)
        CLIENT = "10.1.0.3"
        c = Client(wire, r.port(0).mac)
        try:
            rep = c.rpc(3, 1, fh3)
            b.check(status(rep) == 5, "GETATTR from a client no rule names: %r" % status(rep))
        finally:
            c.stop.set()
            c.t.join(5)
            CLIENT = "10.1.0.2"


def test_nfsd_udp_export_options(m):
    """The export options of "unfsd serve": by default root becomes 65534
    and other users keep their ids; -maproot=0 keeps root; -mapall maps
    every user; -ro refuses a CREATE (EROFS); a malformed option is
    refused before anything is exported. The owner of a file CREATE makes
    is read back with GETATTR."""
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
    boots = [
        ("", [(0, 65534), (1001, 1001)]),
        ("-maproot=0", [(0, 0), (1001, 1001)]),
        ("-mapall=1500:1500", [(0, 1500), (1001, 1500)]),
        ("-ro -maproot=0:0", [(0, None)]),
    ]
    for opts, cases in boots:
        with netbench.Bench(m, bound=600) as b:
            r = b.ours("r1", program="uifaddr", ports=1, ready=r"^uifaddr: ready \d+$",
                       files=[(os.path.join(user, "unfsd"), "bin/unfsd"),
                              (keep, "export/keep")],
                       modules=[export_image(m)], append="uifaddr.0=em0,0,%s/24" % OURS)
            wire = b.wire("w1")
            b.link(r.port(0), wire)
            b.start()
            b.ready()
            if opts == "":
                r.send("run /bin/unfsd serve -maproot=1:x\n")
                r.expect(r"^unfsd: bad export option -maproot=1:x", 120)
            r.send("run /bin/unfsd serve %s\n" % opts)
            root = bytes.fromhex(r.expect(r"^unfsd: root ([0-9a-f]{56})\r?\n", 120).group(1))
            r.expect(r"^unfsd: serving, 0 failed\r?\n", 120)
            fh3 = w(28) + root
            c = Client(wire, r.port(0).mac)
            try:
                for uid, owner in cases:
                    name = "o%d" % uid
                    rep = c.rpc(3, 8, fh3 + s(name) + w(0, 1, 0o644, 0, 0, 0, 0, 0), uid=uid)
                    if owner is None:
                        b.check(status(rep) == 30, "%s: CREATE: %r" % (opts, status(rep)))
                        continue
                    b.check(status(rep) == 0, "%s: CREATE as %d: %r" % (opts, uid, rep))
                    rep = c.rpc(3, 1, w(28) + rep[36:64])
                    b.check(status(rep) == 0 and struct.unpack(">I", rep[40:44])[0] == owner,
                            "%s: owner of a file made as %d: %r" % (opts, uid, rep))
            finally:
                c.stop.set()
                c.t.join(5)


if __name__ == "__main__":
    main([test_nfsd_udp_client, test_nfsd_udp_export_rules, test_nfsd_udp_export_options])
