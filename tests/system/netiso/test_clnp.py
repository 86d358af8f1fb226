#!/usr/bin/env python3
"""CLNP on the wire. Our kernel runs uifaddr, which makes the ISO family
on em0 with the router's NET through the routing socket, and a route to
the sender's area through the sender's MAC (an SNPA next hop asked for by
its link address). A Python end of the link sends CLNP PDUs built here
from ISO 8473 (fixed part, addresses, segmentation part, options, the
Fletcher checksum of its Annex C) inside 802.3/LLC frames (SAPs 0xFE, UI):
echo requests to the NET are answered with echo replies whose checksum
holds and which carry the request whole; a request sent in two segments is
reassembled and answered once; a PDU for the sender's own area with
lifetime 1 (forwarded, so expired in transit), one with a bad checksum, one
with an unknown option and one for an unreachable destination each bring
back an error report with the reason ISO 8473 gives, the offending header
as its data. tshark decodes every frame we sent as LLC with a valid CLNP
PDU."""
import struct
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, Raw  # noqa: E402
from scapy.layers.l2 import LLC, ARP  # noqa: E402
from scapy.layers.inet import IP  # noqa: E402
from scapy.layers.l2 import GRE  # noqa: E402
from uifaddr_console import ask  # noqa: E402

# The router's NET: area 49.0001, system 1111.1111.1111; its NSAP with
# selector 0 is what PDUs for the router carry.
NET = bytes.fromhex("490001111111111111")
OURS = NET + b"\x00"
# The sender: area 49.0002, system 2222.2222.2222.
THEIRS = bytes.fromhex("49000222222222222200")
AREA = "490002"
ELSEWHERE = bytes.fromhex("49000933333333333300")
PEER_MAC = "02:00:00:00:ee:01"
READY = r"^uifaddr: ready 1$"

ECHO_REQ, ECHO_REP, ERROR_REPORT, DATA = 30, 31, 1, 28


def fletcher_ok(h):
    c0 = c1 = 0
    for b in h:
        c0 += b
        c1 += c0
    return c0 % 255 == 0 and c1 % 255 == 0


def with_checksum(h):
    """ISO 8473 C.2: X and Y at octets 8 and 9 (1-based) of the header."""
    h = bytearray(h)
    h[7] = h[8] = 0
    c0 = c1 = 0
    for b in h:
        c0 += b
        c1 += c0
    n = len(h)
    x = ((n - 8) * c0 - c1) % 255 or 255
    y = ((n - 7) * -c0 + c1) % 255 or 255
    h[7], h[8] = x, y
    return bytes(h)


def clnp(kind=ECHO_REQ, dst=OURS, src=THEIRS, ttl=30, data=b"", options=b"", seg=True,
         ident=1, offset=0, total=None, more=False, checksum=True):
    """A CLNP PDU of the fields given."""
    flags = (0x80 if seg else 0) | (0x40 if more else 0) | 0x20 | kind
    addrs = bytes([len(dst)]) + dst + bytes([len(src)]) + src
    hlen = 9 + len(addrs) + (6 if seg else 0) + len(options)
    seglen = hlen + len(data)
    h = struct.pack(">BBBBBHH", 0x81, hlen, 1, ttl, flags, seglen, 0) + addrs
    if seg:
        h += struct.pack(">HHH", ident, offset, total if total is not None else seglen)
    h += options
    if checksum:
        h = with_checksum(h)
    return h + data


def frame(r, pdu):
    return (Ether(dst=r.port(0).mac, src=PEER_MAC, type=len(pdu) + 3) /
            LLC(dsap=0xfe, ssap=0xfe, ctrl=3) / Raw(pdu))


def parse(payload):
    """(type, destination, source, header length, data, reason or None)."""
    hlen, kind = payload[1], payload[4] & 0x1f
    at = 9
    dst = payload[at + 1:at + 1 + payload[at]]
    at += 1 + payload[at]
    src = payload[at + 1:at + 1 + payload[at]]
    at += 1 + payload[at]
    if payload[4] & 0x80 and kind != ERROR_REPORT:
        at += 6
    reason = None
    while at + 2 <= hlen:
        if payload[at] == 0xc1:
            reason = payload[at + 2]
        at += 2 + payload[at + 1]
    return kind, dst, src, hlen, payload[hlen:], reason


def clnp_back(w, timeout=10):
    """The next CLNP PDU of ours off the link (LLC payload), or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        f = frames.recv(w, max(0.1, end - time.monotonic()))
        if f is None:
            return None
        raw = bytes(f)
        if len(raw) > 17 and raw[12:14] != b"\x08\x00" and raw[14:17] == b"\xfe\xfe\x03" \
                and raw[17] == 0x81:
            return raw[17:14 + struct.unpack(">H", raw[12:14])[0]]
    return None


def bench(b):
    r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,iso:%s" % NET.hex(),
               ready=READY)
    w = b.wire("w1")
    link = b.link(r.port(0), w)
    b.start()
    b.ready()
    ask(r, "isoroute %s %s em0" % (AREA, PEER_MAC), r"^uifaddr: isoroute \S+ error 0", 60)
    return r, w, link


def echo(b, r, w, data, what):
    req = clnp(data=data)
    frames.send(w, frame(r, req))
    rep = clnp_back(w)
    b.check(rep is not None, "no echo reply to %s" % what)
    kind, dst, src, hlen, body, _ = parse(rep)
    b.check(kind == ECHO_REP and dst == THEIRS and src == OURS,
            "%s: reply of type %d from %s to %s" % (what, kind, src.hex(), dst.hex()))
    b.check(fletcher_ok(rep[:hlen]), "%s: the reply's checksum fails" % what)
    b.check(body == req, "%s: the reply does not carry the request" % what)


def error_report(b, r, w, pdu, reason, what):
    frames.send(w, frame(r, pdu))
    er = clnp_back(w)
    b.check(er is not None, "no error report for %s" % what)
    kind, dst, src, hlen, body, got = parse(er)
    b.check(kind == ERROR_REPORT and got == reason,
            "%s: type %d reason %r, not 0x%x" % (what, kind, got, reason))
    b.check(dst == THEIRS and src == OURS, "%s: report from %s to %s" % (
        what, src.hex(), dst.hex()))
    b.check(fletcher_ok(er[:hlen]), "%s: the report's checksum fails" % what)
    b.check(body == pdu[:pdu[1]], "%s: the report's data is not the offending header" % what)
    b.check(struct.unpack(">H", er[5:7])[0] == len(er), "%s: segment length" % what)


def test_clnp_echo_segments_and_error_reports(m):
    with netbench.Bench(m) as b:
        r, w, link = bench(b)
        mac = r.port(0).mac
        echo(b, r, w, b"", "an empty echo request")
        echo(b, r, w, bytes(range(256)) * 4, "a 1 KiB echo request")
        # Two segments of one 1200-byte datagram: one reply, once whole.
        data = bytes((i * 7) & 0xff for i in range(1200))
        whole = clnp(data=data, ident=77)
        hlen = whole[1]
        first = clnp(data=data[:600], ident=77, more=True, total=hlen + len(data))
        second = clnp(data=data[600:], ident=77, offset=600, total=hlen + len(data))
        frames.send(w, frame(r, first))
        frames.send(w, frame(r, second))
        rep = clnp_back(w)
        b.check(rep is not None, "no reply to the segmented request")
        kind, _, _, rh, body, _ = parse(rep)
        b.check(kind == ECHO_REP and body[body[1]:] == data,
                "the reply to the segmented request does not carry its data")
        b.check(clnp_back(w, 2) is None, "more than one reply to the segmented request")
        # Reasons of ISO 8473: expired in transit, bad checksum, unsupported
        # option, destination unknown.
        error_report(b, r, w, clnp(dst=THEIRS[:-1] + b"\x07", ttl=1), 0xa0,
                     "lifetime 1 in transit")
        bad = bytearray(clnp(data=b"x" * 8))
        bad[3] ^= 0x01
        error_report(b, r, w, bytes(bad), 0x02, "a bad checksum")
        error_report(b, r, w, clnp(options=b"\xfa\x01\x00"), 0xb0, "an unknown option")
        error_report(b, r, w, clnp(dst=ELSEWHERE), 0x81, "an unreachable destination")
        # A PDU that does not ask for reports gets none.
        quiet = bytearray(clnp(kind=DATA))
        quiet[4] &= ~0x20
        frames.send(w, frame(r, with_checksum(bytes(quiet[:quiet[1]])) + bytes(quiet[quiet[1]:])))
        b.check(clnp_back(w, 2) is None, "a report for a PDU that asked for none")
    rows = frames.decode(link["pcap"], ["llc.dsap", "llc.ssap", "clnp.type",
                                        "clnp.checksum.status"], "eth.src == %s" % mac)
    # An error report's data is the offending header, which tshark decodes
    # too: the first value of each field is the PDU's own.
    ours = [[v.split(",")[0] for v in row] for row in rows if row[2] != ""]
    kinds = sorted(int(row[2]) & 0x1f for row in ours)
    b.check(kinds == [ERROR_REPORT] * 4 + [ECHO_REP] * 3,
            "tshark finds CLNP PDUs of ours of types %r: %r" % (kinds, rows))
    # Checksum status 1: good.
    bad = [row for row in ours if row[0] != "0xfe" or row[1] != "0xfe" or row[3] != "1"]
    b.check(not bad, "frames of ours tshark decodes without LLC 0xFE or a good checksum: %r"
            % bad)
    # The report about the bad checksum carries that header, bad checksum
    # and all: tshark's complaint about the inner PDU is the point.
    wrong = [f for f in frames.not_well_formed(link["pcap"], [mac])
             if not (f[1].endswith("clnp:clnp") and "Bad checksum" in f[2])]
    b.check(not wrong, "frames of ours that tshark rejects: %r" % wrong)


def raw_exchange(b, r, w, er, answer):
    """Our raw CLNP socket sends an echo request to the sender's NSAP; the
    request is answered with answer(request); the console line of what the
    socket received."""
    r.send("clnp %s %d\n" % (THEIRS.hex(), er))
    r.expect(r"^uifaddr: clnp sent error 0", 60)
    req = clnp_back(w)
    b.check(req is not None, "no echo request from our raw socket")
    kind, dst, src, hlen, body, _ = parse(req)
    b.check(kind == ECHO_REQ and dst == THEIRS and src == OURS and body == b"uifaddr clnp" and
            fletcher_ok(req[:hlen]), "our raw socket's request: %r" % req)
    frames.send(w, frame(r, answer(req)))
    return r.expect(r"^uifaddr: clnp (got type (\d+) from ([0-9a-f]+) unit (\d+) bytes "
                    r"(\d+)|timeout)", 60)


def test_raw_clnp_socket(m):
    """A raw CLNP socket of a user program: the echo request it sends goes
    out with its header built by the kernel; the echo reply comes back to
    it with the receiving unit in a control message; an error report
    reaches it only when it asked for reports."""
    with netbench.Bench(m) as b:
        r, w, link = bench(b)
        got = raw_exchange(b, r, w, 0, lambda req: clnp(kind=ECHO_REP, dst=OURS, data=req))
        b.check(got.group(2) == str(ECHO_REP) and got.group(3) == THEIRS.hex() and
                int(got.group(4)) != 0, "the echo reply on our raw socket: %r" % got.group(0))

        def report(req):
            opt = b"\xc1\x02\x81\x00"
            return clnp(kind=ERROR_REPORT, dst=OURS, seg=False, options=opt,
                        data=req[:req[1]])
        got = raw_exchange(b, r, w, 1, report)
        b.check(got.group(2) == str(ERROR_REPORT), "a report to a socket that asked: %r" %
                got.group(0))
        got = raw_exchange(b, r, w, 0, report)
        b.check(got.group(1) == "timeout", "a report to a socket that did not ask: %r" %
                got.group(0))


def test_forwarding_between_two_ports(m):
    """A PDU from the first port's link to an area routed through the
    second port's neighbour leaves there with its lifetime one less and
    its checksum computed again, whatever the received field held."""
    far_area, far_mac = "490003", "02:00:00:00:ee:02"
    far = bytes.fromhex("49000344444444444400")
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=2, ready=r"^uifaddr: ready 2$",
                   append="uifaddr.0=em0,0,iso:%s uifaddr.1=em1,0,iso:%s" % (NET.hex(),
                                                                             NET.hex()))
        w1, w2 = b.wire("w1"), b.wire("w2")
        b.link(r.port(0), w1)
        b.link(r.port(1), w2)
        b.start()
        b.ready()
        ask(r, "isoroute %s %s em0" % (AREA, PEER_MAC), r"^uifaddr: isoroute \S+ error 0", 60)
        ask(r, "isoroute %s %s em1" % (far_area, far_mac), r"^uifaddr: isoroute \S+ error 0",
            60)
        for ttl, checksum in ((30, True), (9, False), (2, True)):
            pdu = clnp(kind=DATA, dst=far, ttl=ttl, data=b"forwarded", checksum=checksum)
            frames.send(w1, frame(r, pdu))
            got = clnp_back(w2)
            b.check(got is not None, "nothing forwarded (lifetime %d)" % ttl)
            b.check(got[3] == ttl - 1 and fletcher_ok(got[:got[1]]) and got[7:9] != b"\0\0",
                    "forwarded with lifetime %d, checksum %s" % (got[3], got[7:9].hex()))
            b.check(got[:3] == pdu[:3] and got[4:7] == pdu[4:7] and got[9:] == pdu[9:],
                    "the forwarded PDU changed beyond lifetime and checksum")


def gre_back(w, mac, far, timeout=30):
    """The next CLNP PDU of ours inside GRE off the link, answering our
    ARP requests for the tunnel's far end on the way: (outer IPv4 header
    bytes, PDU), or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        f = frames.recv(w, max(0.1, end - time.monotonic()))
        if f is None:
            return None
        if ARP in f and f[ARP].op == 1 and f[ARP].pdst == far:
            frames.send(w, Ether(dst=f.src, src=PEER_MAC) /
                        ARP(op=2, hwsrc=PEER_MAC, psrc=far, hwdst=f.src, pdst=f[ARP].psrc))
            continue
        raw = bytes(f)
        if raw[12:14] != b"\x08\x00" or raw[14 + 9] != 47 or f.src != mac:
            continue
        ihl = (raw[14] & 0x0f) * 4
        gre = raw[14 + ihl:14 + ihl + 4]
        if gre[2:4] == b"\x00\xfe":
            tot = struct.unpack(">H", raw[16:18])[0]
            return raw[14:14 + ihl], raw[14 + ihl + 4:14 + tot]
    return None


def test_clnp_over_gre(m):
    """The ISO family on a GRE unit made by a user program: echo requests
    to the NET arriving inside GRE (protocol type 0x00FE) from the
    tunnel's far end are answered through the tunnel, whole and in
    segments above the family MTU, with the route to the sender's area
    through the unit's family next hop (no neighbour address); a PDU with
    lifetime 1 for that area brings back an error report the same way.
    tshark decodes every GRE frame of ours down to a valid CLNP PDU."""
    ours, far = "10.7.0.1", "10.7.0.2"
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, programs=["ugre"],
                   append="uifaddr.0=em0,0,%s/24" % ours, ready=READY)
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        mac = r.port(0).mac
        got = ask(r, "run /sbin/ugre add gre 1 %s" % far, r"^ugre: add gre 1 error (\d+)", 60)
        b.check(got.group(1) == "0", "ugre add gre 1: error %s" % got.group(1))
        r.expect(r"^uifaddr: run /sbin/ugre status -?\d+\r?\n", 60)
        got = ask(r, "port gre,1,iso:%s" % NET.hex(),
                  r"^uifaddr: gre\.1 iso\S* device -?\d+ unit -?\d+ family (-?\d+) "
                  r"address (-?\d+)", 60)
        b.check(got.group(1) == "0" and got.group(2) == "0",
                "the ISO family and NET on gre.1: %r" % got.group(0))
        ask(r, "isoroute %s - gre.1" % AREA, r"^uifaddr: isoroute \S+ error 0", 60)

        def tunnelled(pdu):
            return (Ether(dst=mac, src=PEER_MAC) / IP(src=far, dst=ours) /
                    GRE(proto=0x00fe) / Raw(pdu))
        replies = []
        for what, data in (("a short echo request", b"over gre"),
                           ("a 3000-byte echo request", bytes(range(250)) * 12)):
            req = clnp(data=data, ident=len(data))
            frames.send(w, tunnelled(req))
            body = b""
            while True:
                back = gre_back(w, mac, far)
                b.check(back is not None, "no echo reply through the tunnel to %s" % what)
                outer, rep = back
                b.check(outer[12:16] == bytes(map(int, ours.split("."))) and
                        outer[16:20] == bytes(map(int, far.split("."))),
                        "%s: the reply's outer header %s" % (what, outer.hex()))
                kind, dst, src, hlen, seg, _ = parse(rep)
                b.check(kind == ECHO_REP and dst == THEIRS and src == OURS and
                        fletcher_ok(rep[:hlen]), "%s: reply %r" % (what, rep[:hlen]))
                replies.append(rep)
                body += seg
                # The segmentation part: more segments while bit 0x40 is set.
                if not rep[4] & 0x40:
                    break
            b.check(body == req, "%s: the reply does not carry the request" % what)
        b.check(len(replies) > 2, "the long reply left whole above the tunnel MTU")
        pdu = clnp(dst=THEIRS[:-1] + b"\x07", ttl=1)
        frames.send(w, tunnelled(pdu))
        back = gre_back(w, mac, far)
        b.check(back is not None, "no error report through the tunnel")
        kind, dst, src, hlen, body, reason = parse(back[1])
        b.check(kind == ERROR_REPORT and reason == 0xa0 and body == pdu[:pdu[1]],
                "the report through the tunnel: type %d reason %r" % (kind, reason))
    rows = frames.decode(link["pcap"], ["gre.proto", "clnp.type", "clnp.checksum.status"],
                         "eth.src == %s && gre" % mac)
    kinds = [int(row[1].split(",")[0]) & 0x1f for row in rows]
    b.check(kinds.count(ECHO_REP) == len(replies) and kinds.count(ERROR_REPORT) == 1,
            "tshark finds CLNP of types %r inside our GRE frames: %r" % (kinds, rows))
    bad = [row for row in rows if row[0] != "0x00fe" or row[2].split(",")[0] != "1"]
    b.check(not bad, "GRE frames of ours without protocol 0x00FE or a good CLNP checksum: %r"
            % bad)


if __name__ == "__main__":
    main([test_clnp_echo_segments_and_error_reports, test_raw_clnp_socket,
          test_forwarding_between_two_ports, test_clnp_over_gre])
