#!/usr/bin/env python3
"""Our NFS server against hostile clients on the wire, calls made with
scapy. Our kernel runs uifaddr (em0 10.1.0.1/24) and "unfsd serve".

Offsets: the wire's offsets and counts are unsigned 64-bit. A version 3
READ at 2^63, and at 2^64 - 65536 (whose count once came out as the file
size plus 65536 and overran the reply's vectors on the kernel stack),
reads nothing and says end of file; WRITE there is FBIG, READDIR with such
a cookie BAD_COOKIE, SETATTR of such a size INVAL, and COMMIT of such a
range is done. The server answers a GETATTR afterwards.

A slow TCP client: one connection pipelines NULL calls and shows a zero
window, so no reply can leave. The UDP service keeps answering meanwhile,
and the connection that does not drain is reset by the server."""
import os
import struct
import time

from systest import main, built  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, IP, TCP, Raw  # noqa: E402
from nfs import test_nfsd_udp as udp  # noqa: E402
from nfs.test_nfsd_udp import w, s, status, export_image  # noqa: E402

OURS, CLIENT = udp.OURS, udp.CLIENT


def hyper(v):
    return w(v >> 32, v & 0xffffffff)


def serve(b, m):
    user = built(m, "user")
    keep = os.path.join(m.tmp, "keep")
    open(keep, "w").close()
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
    return r, wire, link, root


def test_nfsd_wire_offsets(m):
    with netbench.Bench(m, bound=600) as b:
        r, wire, link, root = serve(b, m)
        c = udp.Client(wire, r.port(0).mac)
        try:
            fh3 = w(28) + root
            rep = c.rpc(3, 8, fh3 + s("big") + w(0, 1, 0o666, 0, 0, 0, 0, 0))
            b.check(status(rep) == 0 and struct.unpack(">II", rep[28:36]) == (1, 28),
                    "CREATE: %r" % rep)
            fh = w(28) + rep[36:64]
            data = bytes(range(256)) * 12
            rep = c.rpc(3, 7, fh + hyper(0) + w(3000, 2, 3000) + data[:3000])
            b.check(status(rep) == 0, "WRITE: %r" % rep)
            for off in ((1 << 64) - 65536, 1 << 63, (1 << 64) - 1):
                rep = c.rpc(3, 6, fh + hyper(off) + w(4096))
                # status, attributes (true and 84 bytes), count, eof, length
                b.check(status(rep) == 0 and rep[28 + 88:28 + 88 + 12] == w(0, 1, 0),
                        "READ at %#x: %r" % (off, rep))
                rep = c.rpc(3, 7, fh + hyper(off) + w(100, 2, 100) + data[:100])
                b.check(status(rep) == 27, "WRITE at %#x: %r" % (off, status(rep)))
                rep = c.rpc(3, 21, fh + hyper(off) + w(4096))
                b.check(status(rep) == 0, "COMMIT at %#x: %r" % (off, status(rep)))
                rep = c.rpc(3, 16, fh3 + hyper(off) + w(0, 0, 4096))
                b.check(status(rep) == 10003, "READDIR at %#x: %r" % (off, status(rep)))
                # sattr3: no mode, uid, gid; a size; no times; no guard. A
                # size of all ones is the attributes' own "no value".
                rep = c.rpc(3, 2, fh + w(0, 0, 0, 1) + hyper(off) + w(0, 0, 0))
                b.check(status(rep) == (0 if off == (1 << 64) - 1 else 22),
                        "SETATTR size %#x: %r" % (off, status(rep)))
            # The file is as written, and the server still serves.
            rep = c.rpc(3, 6, fh + hyper(2900) + w(4096))
            b.check(status(rep) == 0 and rep[28 + 88:28 + 88 + 12] == w(100, 1, 100) and
                    rep[40 + 88:40 + 88 + 100] == data[2900:3000], "READ back: %r" % rep)
            rep = c.rpc(3, 1, fh)
            b.check(status(rep) == 0 and struct.unpack(">Q", rep[48:56])[0] == 3000,
                    "GETATTR: %r" % rep)
        finally:
            c.stop.set()
            c.t.join(5)
        pcap = b.pcap(link)
    bad = frames.not_well_formed(pcap, [r.port(0).mac])
    b.check(not bad, "malformed frames of ours: %s" % bad[:5])


class TcpClient(udp.Client):
    """The UDP client, and one TCP connection of its own whose segments
    from the server are kept."""

    def __init__(self, wire, ours_mac):
        self.segs = []
        super().__init__(wire, ours_mac)

    def frame(self, f):
        if f.haslayer(TCP) and f[IP].src == OURS and f[TCP].sport == 2049:
            with self.cv:
                self.segs.append(f[TCP])
                self.cv.notify_all()

    def tcp(self, sport, seq, ack, flags, window, payload=b""):
        p = (Ether(src=udp.CLIENT_MAC, dst=self.mac) / IP(src=CLIENT, dst=OURS) /
             TCP(sport=sport, dport=2049, seq=seq, ack=ack, flags=flags, window=window))
        frames.send(self.wire, p / Raw(payload) if payload else p)

    def wait_seg(self, pred, timeout):
        with self.cv:
            found = []
            ok = self.cv.wait_for(lambda: found.extend(x for x in self.segs if pred(x)) or
                                  found, timeout)
            return found[0] if ok else None


def test_nfsd_slow_tcp_client(m):
    with netbench.Bench(m, bound=600) as b:
        r, wire, link, root = serve(b, m)
        c = TcpClient(wire, r.port(0).mac)
        try:
            fh3 = w(28) + root
            b.check(status(c.rpc(3, 1, fh3)) == 0, "GETATTR over UDP first")
            sport, iss = 901, 7000
            c.tcp(sport, iss, 0, "S", 8192)
            syn = c.wait_seg(lambda t: t.flags & 0x12 == 0x12 and t.ack == iss + 1, 60)
            b.check(syn is not None, "no SYN-ACK")
            rcv = syn.seq + 1
            # From here on the window is shut: not one byte of a reply fits.
            c.tcp(sport, iss + 1, rcv, "A", 0)
            msgs = [udp.call(0x10000 + i, 3, 0, b"") for i in range(3000)]
            size = 4 + len(msgs[0])
            calls = b"".join(w(0x80000000 | len(msg)) + msg for msg in msgs)
            snd, una, win = iss + 1, iss + 1, 8192
            stalled_since = None
            while snd - iss - 1 < len(calls):
                with c.cv:
                    for t in c.segs:
                        if t.flags & 0x10:
                            if t.ack > una:
                                una, stalled_since = t.ack, None
                            win = t.window
                    c.segs = [t for t in c.segs if t.flags & 0x04]
                if snd - una + 1024 <= win:
                    chunk = calls[snd - iss - 1:snd - iss - 1 + 1024]
                    c.tcp(sport, snd, rcv, "PA", 0, chunk)
                    snd += len(chunk)
                    continue
                if stalled_since is None:
                    stalled_since = time.monotonic()
                elif time.monotonic() - stalled_since > 5:
                    break
                with c.cv:
                    c.cv.wait(0.2)
            taken = (una - iss - 1) // size
            print("NULL calls the server took before it stopped reading: %d" % taken)
            # Its replies fill its send buffer and then its reply queue.
            b.check(taken > 16, "the server took only %d calls" % taken)
            # The stalled connection holds no thread the UDP service needs.
            t0 = time.monotonic()
            for i in range(3):
                rep = c.rpc(3, 1, fh3)
                b.check(status(rep) == 0, "GETATTR over UDP %d while TCP stalls: %r" % (i, rep))
            print("UDP answered within %.1f s" % (time.monotonic() - t0))
            rst = c.wait_seg(lambda t: t.flags & 0x04 and t.dport == sport, 120)
            b.check(rst is not None, "the connection that does not drain is not dropped")
            r.expect(r"nfsd: client does not drain its replies, dropped", 30)
            b.check(status(c.rpc(3, 1, fh3)) == 0, "GETATTR over UDP after the drop")
        finally:
            c.stop.set()
            c.t.join(5)


if __name__ == "__main__":
    main([test_nfsd_wire_offsets, test_nfsd_slow_tcp_client])
