#!/usr/bin/env python3
"""UDP through an encryption-services tunnel, with the test forwarding
engine as the card. The key daemon (uescard) makes the es- device and its
services unit, gives the unit the tunnel addresses 10.77.0.1 in
10.77.0.0/30, binds the inbound ESP SA and the outbound AH SA (HMAC-MD5,
SPI 0x2002, from 192.0.2.1 to 192.0.2.2, no TTL given) and sends three
datagrams to 10.77.0.2. Each leaves through the unit's encrypt next hop:
the engine must receive it as a frame for the device whose first 16
bytes are the encrypt rewrite, written here from the rewrite layout (cookie
id of the outbound SA, TTL 64, transform 2 for an AH SA with a usable
authentication key, the SPI, the SA's source and destination), followed by
the datagram itself, which tshark decodes. The engine then plays the card's
decryption: it hands back, as a layer-3 packet arriving on the unit, a
datagram from 10.77.0.2, which the daemon must receive."""
import os
import shutil
import struct
import subprocess

from systest import main, check, Failure, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0
from pfe.test_pfe import PFPC, GUEST_ADDR, wait_has, neighbour_engine, start_peer
from pfe.test_pfe_escard import SUBTYPES, UNIT_INDEX

P = pfe_engine
OURS, FAR = "10.77.0.1", "10.77.0.2"
PORT = 47110          # user/bin/rtsock/uescard.c
SENDS = 3
# The encrypt rewrite of the outbound SA: cookie id 0 (the outbound SA's
# even cookie), TTL 64 (the SA gives none), transform 2, SPI 0x2002,
# source 192.0.2.1, destination 192.0.2.2.
REWRITE = bytes.fromhex("0000" "40" "02" "00002002" "c0000201" "c0000202")
BACK = b"card hands back"
TTP_PROTO_IPV4 = 2


def ip_sum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


def addr(text):
    return bytes(int(x) for x in text.split("."))


def udp_packet(src, dst, sport, dport, payload):
    """An IPv4 datagram with both checksums (RFC 791, RFC 768)."""
    ulen = 8 + len(payload)
    pseudo = addr(src) + addr(dst) + struct.pack("!BBH", 0, 17, ulen)
    udp = struct.pack("!HHHH", sport, dport, ulen, 0) + payload
    csum = ip_sum(pseudo + udp) or 0xffff
    udp = udp[:6] + struct.pack("!H", csum) + udp[8:]
    hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + ulen, 0x4242, 0, 64, 17, 0,
                      addr(src), addr(dst))
    hdr = hdr[:10] + struct.pack("!H", ip_sum(hdr)) + hdr[12:]
    return hdr + udp


def raw_ip_pcap(path, packets):
    """A pcap of raw IPv4 packets (link type 228), for tshark."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 228))
        for i, p in enumerate(packets):
            f.write(struct.pack("<IIII", i, 0, len(p), len(p)) + p)


class Card:
    """The engine's side of the card: device frames the routing engine
    sends by the unit are kept; the first SENDS of them answered with one
    decrypted datagram handed back on the unit."""

    def __init__(self, conn, guest_mac):
        self.conn, self.guest_mac = conn, guest_mac
        self.frames, self.faults = [], []
        self.handed_back = False
        self.media_up = set()

    def take(self, model):
        # The card's port is up once the device is made.
        for st, f in model.log:
            if st == P.IFD_ADD and f["index"] not in self.media_up:
                self.media_up.add(f["index"])
                self.conn.send_record(P.ipc_unit(P.ifd_media_msg(f["index"], True)))
        while self.conn.other:
            p = self.conn.other.pop(0)
            if p[1] != P.PROTO_TTP:
                continue
            hdr = P.parse_ttp_from_re(p[7])
            if hdr is None:
                self.faults.append("short TTP %r" % p[7][:20].hex())
                continue
            t, proto, prio, index, tlen, mask, nh, hint, rest = hdr
            if tlen != len(rest):
                self.faults.append("TTP length %d for %d bytes" % (tlen, len(rest)))
            self.frames.append((t, proto, index, rest[:tlen]))
        if len(self.frames) >= SENDS and not self.handed_back:
            pkt = udp_packet(FAR, OURS, PORT, PORT, BACK)
            ttp = P.ttp_to_re(P.TTP_IN_L3, TTP_PROTO_IPV4, UNIT_INDEX, pkt)
            eng = self.conn.eng
            eng.link.send(eng.packet(self.guest_mac, P.PROTO_TTP, GUEST_ADDR, ttp))
            self.handed_back = True


def test_udp_through_the_card(m):
    tshark = shutil.which("tshark")
    if tshark is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    g = Guest(m, "selftest=pfe,pfeessend", [(MAC0, None)],
              modules=[user_program(m, "uescard") + " type=exec_image"])
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng = neighbour_engine(g)
        # The engine is the card's own FPC: the card's port state and the
        # packets it hands back come from the slot that holds the device.
        conn = start_peer(g, eng, guest_mac, 0x4810, rules=P.ifm_rules(SUBTYPES), index=PFPC)
        wait_has(g, "selftest: pfeescard engine online", 60)
        model = P.EsCard()
        card = Card(conn, guest_mac)
        last = "selftest: pfeescard delete delivered 1"

        def done():
            model.apply_records(conn.records)
            card.take(model)
            return last in g.text().splitlines() and not conn.unacked
        conn.run(300, until=done)
        check(last in g.text().splitlines(), g, "the phases were not all delivered")
        for phase in ("device", "address", "sa", "send", "delete"):
            check("uescard: %s es-%d/0/0 error 0 0 0 0" % (phase, PFPC) in g.text(), g,
                  "phase %s: error" % phase)
        check("uescard: sent %d" % SENDS in g.text().splitlines(), g, "the datagrams not sent")
        check(not card.faults and not model.faults, g, "faults %r %r" %
              (card.faults, model.faults))

        # Every datagram reached the card as a frame for the device with
        # the encrypt rewrite in front.
        check(len(card.frames) == SENDS, g, "frames to the card: %r" % card.frames)
        dev = next(f for st, f in model.log if st == P.IFD_ADD)
        inner = []
        for t, proto, index, data in card.frames:
            check((t, proto, index) == (P.TTP_OUT_DEVICE, 0, dev["index"]), g,
                  "TTP type %d proto %d index %d" % (t, proto, index))
            check(data[:16] == REWRITE, g, "rewrite %s, not %s" % (data[:16].hex(),
                                                                    REWRITE.hex()))
            inner.append(data[16:])
        check(card.handed_back, g, "nothing handed back")
        want = '"%s" from %s:%d' % (BACK.decode(), FAR, PORT)
        check("uescard: received %s" % want in g.text().splitlines(), g,
              "the handed-back datagram was not received")
        check(g.program_status("pfeescard") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()

    path = os.path.join(m.tmp, "es-inner.pcap")
    raw_ip_pcap(path, inner)
    res = subprocess.run([tshark, "-r", path, "-T", "fields", "-e", "ip.src", "-e", "ip.dst",
                          "-e", "ip.checksum.status", "-e", "udp.srcport", "-e", "udp.dstport",
                          "-e", "data.data", "-o", "ip.check_checksum:TRUE"],
                         capture_output=True, text=True, timeout=120)
    check(res.returncode == 0, g, "tshark failed: %s" % res.stderr)
    rows = [tuple(r.split("\t")) for r in res.stdout.splitlines()]
    want = [(OURS, FAR, "1", str(PORT), str(PORT), (b"uescard datagram %d" % i).hex())
            for i in range(SENDS)]
    check(rows == want, g, "tshark read %r, not %r" % (rows, want))


if __name__ == "__main__":
    main([test_udp_through_the_card])
