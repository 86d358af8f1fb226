#!/usr/bin/env python3
"""Writes the seed corpora of the IPv6 fuzz targets (ip6_recv, ip6_hdrwalk,
frag6, ip6_pktopts, nd6_options, icmp6, mld6, inet6_sock): each seed of the first
two is a
config byte and an IPv6 packet built from its header fields, one per path
the targets should reach; each of frag6 a train of fragment records
(length byte, fragment header, data); each of ip6_pktopts a config byte
and a buffer of control messages; each of nd6_options an option area;
each of icmp6 a config byte (source, destination, hop limit, checksum)
and an ICMPv6 message; each of mld6 a config byte (source, clock step,
leave or join, buffer size) and an MLD message; each of inet6_sock a mode
byte, the sockets' records and the packet's choices, then the transport
bytes.

usage: fuzz_inet6_seeds.py CORPUS_DIR
"""
import os
import struct
import sys

LOCAL = bytes.fromhex("20010db8000500000000000000000001")
TRANSIT = bytes.fromhex("20010db8000100000000000000000002")
OTHER = bytes.fromhex("20010db8000200000000000000000003")
MCAST = bytes.fromhex("ff050000000000000000000000000101")
SRC = bytes.fromhex("20010db8000900000000000000000009")
LINKLOCAL = bytes.fromhex("fe800000000000000000000000000001")


def ip6(nxt, payload, dst=LOCAL, src=SRC, hlim=64, plen=None):
    if plen is None:
        plen = len(payload)
    return struct.pack("!IHBB", 0x60012345, plen, nxt, hlim) + src + dst + payload


def ext(nxt, body=b""):
    h = bytes([nxt, 0]) + body
    pad = (8 - len(h) % 8) % 8
    if pad == 1:
        h += b"\x00"
    elif pad > 1:
        h += bytes([1, pad - 2]) + bytes(pad - 2)
    return bytes([h[0], len(h) // 8 - 1]) + h[2:]


def udp():
    return struct.pack("!HHHH", 1234, 53, 12, 0) + b"abcd"


def chain(n, last=59):
    out = b""
    for i in range(n):
        out += ext(60 if i + 1 < n else last)
    return out


def seeds():
    rh0 = bytes([59, 2, 0, 1, 0, 0, 0, 0]) + TRANSIT
    rh0_local = bytes([17, 2, 0, 1, 0, 0, 0, 0]) + LOCAL
    frag = struct.pack("!BBHI", 17, 0, 1, 0x1234) + udp()
    return {
        "udp_local": ip6(17, udp()),
        "transit": ip6(17, udp(), dst=TRANSIT),
        "mismatch": ip6(17, udp(), dst=OTHER),
        "icmp6_mcast_src": ip6(58, b"\x80\x00\x00\x00\x00\x01\x00\x01", src=MCAST),
        "linklocal": ip6(17, udp(), dst=LINKLOCAL),
        "hlim0": ip6(17, udp(), hlim=0),
        "short": ip6(17, udp())[:39],
        "trailing": ip6(17, udp()) + b"\xee" * 9,
        "dstopts": ip6(60, ext(17) + udp()),
        "dstopts_unknown10": ip6(60, ext(59, b"\x87\x00")),
        "dstopts_unknown11_mcast": ip6(60, ext(59, b"\xc7\x00"), dst=MCAST),
        "hbh_rtalert": ip6(0, ext(17, b"\x05\x02\x00\x00") + udp()),
        "hbh_jumbo": ip6(0, ext(59, b"\xc2\x04\x00\x01\x00\x00"), plen=0),
        "hbh_not_first": ip6(60, ext(0) + ext(59)),
        "chain50": ip6(60, chain(50)),
        "chain51": ip6(60, chain(51)),
        "rthdr0": ip6(43, rh0),
        "rthdr0_local": ip6(43, rh0_local + udp()),
        "rthdr2": ip6(43, bytes([59, 0, 2, 0, 0, 0, 0, 0])),
        "rthdr2_left": ip6(43, bytes([59, 0, 2, 1, 0, 0, 0, 0])),
        "fragment": ip6(44, frag),
        "ah": ip6(51, bytes([17, 1, 0, 0]) + bytes(8) + udp()),
        "esp": ip6(50, bytes(16)),
        "v6_in_v6": ip6(41, ip6(17, udp())),
    }


def main():
    top = sys.argv[1]
    for target in ("ip6_recv", "ip6_hdrwalk"):
        d = os.path.join(top, target)
        os.makedirs(d, exist_ok=True)
        for name, pkt in seeds().items():
            # One buffer, and cut into 12-byte buffers; the walk target
            # also delivers with bit 6.
            for cfg, tag in ((0x00, ""), (0x03, "_split")):
                with open(os.path.join(d, name + tag), "wb") as f:
                    f.write(bytes([cfg]) + pkt)
            if target == "ip6_hdrwalk":
                with open(os.path.join(d, name + "_deliver"), "wb") as f:
                    f.write(bytes([0x40]) + pkt)
    write_frag_seeds(top)
    write_pktopt_seeds(top)
    write_nd_seeds(top)
    write_sock_seeds(top)


def sock_seeds():
    ours = bytes.fromhex("20010db8000500000000000000000001")
    peer = bytes.fromhex("20010db8000900000000000000000009")

    def udp(sport, dport, data, right=True):
        h = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
        if not right:
            return h[:6] + b"\x12\x34" + h[8:]
        pseudo = peer + ours + struct.pack("!IxxxB", len(h), 17)
        total = 0
        b = pseudo + h + (b"\0" if len(h) % 2 else b"")
        for i in range(0, len(b), 2):
            total += b[i] << 8 | b[i + 1]
        while total >> 16:
            total = (total & 0xffff) + (total >> 16)
        return h[:6] + struct.pack("!H", (~total & 0xffff) or 0xffff) + h[8:]

    # Mode bit 0 UDP; sockets {kind, address, port/offset, table+flags};
    # then next header, source choice, destination choice.
    one_udp = bytes([1, 1, 0, 0, 0, 0])
    two_udp = bytes([1, 2, 1, 3, 1, 0, 1, 3, 1, 0])
    return {
        "udp_delivered": one_udp + bytes([17, 0, 1]) + udp(4000, 5000, b"hello"),
        "udp_badsum": one_udp + bytes([17, 0, 1]) + udp(4000, 5000, b"x", False),
        "udp_noport": one_udp + bytes([17, 0, 1]) + udp(4000, 5003, b"x"),
        "udp_group": two_udp + bytes([17, 0, 4]) + udp(4000, 5001, b"group"),
        "udp_split": bytes([0x21]) + one_udp[1:] + bytes([17, 0, 1]) + udp(1, 5000, bytes(40)),
        "raw_two": bytes([0, 2, 89, 0, 0x80, 0, 89, 0, 2, 0, 89, 0, 1]) + bytes(12),
        "raw_nobody": bytes([0, 0, 99, 0, 1]) + bytes(8),
        "raw_none": bytes([0, 0, 59, 0, 1]),
        "raw_icmp6": bytes([0, 1, 58, 0, 0x80, 0, 58, 0, 1]) + b"\x80\x00\x00\x00\x00\x01\x00\x01",
    }


def write_sock_seeds(top):
    d = os.path.join(top, "inet6_sock")
    os.makedirs(d, exist_ok=True)
    for name, b in sock_seeds().items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(b)


def cmsg(typ, data, level=41):
    msg = struct.pack("=III", 12 + len(data), level, typ) + data
    return msg + bytes(-len(msg) % 4)


def i32(v):
    return struct.pack("=i", v)


def hdr(units, fill=0):
    return bytes([17, units - 1]) + bytes([fill]) * (units * 8 - 2)


def rthdr0(n, segleft=None):
    return bytes([17, n * 2, 0, n if segleft is None else segleft, 0, 0, 0, 0]) + SRC * n


def pktopt_seeds():
    sin6 = bytes([28, 28]) + bytes(6) + LOCAL + bytes(4)
    link = bytes([8, 18, 0, 0]) + struct.pack("=I", 0)
    return {
        # (config byte, messages)
        "hoplimit": (0, cmsg(47, i32(5))),
        "tclass_dontfrag": (0, cmsg(61, i32(0xb8)) + cmsg(62, i32(1))),
        "pktinfo": (0, cmsg(46, LOCAL + struct.pack("=I", 0))),
        "headers_priv": (1, cmsg(49, hdr(1)) + cmsg(35, hdr(2)) + cmsg(51, rthdr0(2))
                         + cmsg(50, hdr(1))),
        "nexthop_priv": (1, cmsg(48, sin6)),
        "router_messages": (0, cmsg(64, link) + cmsg(65, link) + cmsg(66, bytes(16))
                            + cmsg(67, i32(0))),
        "other_level": (0, cmsg(7, i32(1), level=0) + cmsg(47, i32(1))),
        "bad_rthdr": (0, cmsg(51, rthdr0(2, 1))),
        "short_message": (0, struct.pack("=III", 8, 41, 47)),
        "option25_older": (4, cmsg(20, i32(9)) + cmsg(24, rthdr0(1)) + cmsg(23, hdr(1))),
        "option25_new_refused": (5, cmsg(61, i32(1))),
        "from_sticky": (8, cmsg(47, i32(3))),
    }


def write_pktopt_seeds(top):
    d = os.path.join(top, "ip6_pktopts")
    os.makedirs(d, exist_ok=True)
    for name, (cfg, msgs) in pktopt_seeds().items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(bytes([cfg]) + msgs)


def frag(off, data, more, ident=7, nxt=17, ce=False):
    body = struct.pack("!BBHI", nxt, 0, off | (1 if more else 0), ident) + data
    return bytes([len(body) | (0x80 if ce else 0)]) + body


def frag_seeds():
    d = bytes(range(48))
    return {
        "in_order": frag(0, d[:16], True) + frag(16, d[16:32], True) + frag(32, d[32:], False),
        "reversed": frag(32, d[32:], False) + frag(16, d[16:32], True) + frag(0, d[:16], True),
        "overlap": frag(0, d[:16], True) + frag(8, d[8:24], True) + frag(16, d[16:], False),
        "atomic": frag(0, d, False),
        "never_first": frag(16, d[16:32], True) + frag(32, d[32:], False),
        "too_long": frag(65528, d[:16], True),
        "odd_length": frag(0, d[:12], True),
        "ce_joins": frag(0, d[:16], True) + frag(16, d[16:32], True, ce=True),
        "two_packets": frag(0, d[:16], True, 1) + frag(0, d[:16], True, 2)
        + frag(16, d[16:], False, 1),
    }


def write_frag_seeds(top):
    d = os.path.join(top, "frag6")
    os.makedirs(d, exist_ok=True)
    for name, train in frag_seeds().items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(train)


OUR = bytes.fromhex("20010db8000700000000000000000001")
MAC = bytes.fromhex("021122334455")


def ndopt(t, body):
    o = bytes([t, 0]) + body
    o += bytes((8 - len(o) % 8) % 8)
    return bytes([o[0], len(o) // 8]) + o[2:]


def option_seeds():
    sll, tll = ndopt(1, MAC), ndopt(2, MAC)
    prefix = ndopt(3, bytes([64, 0xc0]) + bytes(12) + OUR)
    mtu = ndopt(5, bytes(2) + struct.pack("!I", 1500))
    return {
        "empty": b"",
        "sll": sll,
        "sll_tll_prefix_mtu": sll + tll + prefix + mtu,
        "duplicate": sll + sll,
        "len0": bytes([1, 0]) + bytes(6),
        "past_end": bytes([1, 2]) + bytes(6),
        "one_byte": sll + b"\x01",
        "twelve": ndopt(9, b"") * 12 + sll,
    }


def icmp(t, code, body):
    return bytes([t, code, 0, 0]) + body


def icmp6_seeds():
    solicit = OUR  # the target
    neighbor = bytes.fromhex("20010db8000700000000000000000002")
    ns = icmp(135, 0, bytes(4) + solicit + ndopt(1, MAC))
    na = icmp(136, 0, bytes([0x60, 0, 0, 0]) + neighbor + ndopt(2, MAC))
    inner = struct.pack("!IHBB", 0x60000000, 8, 17, 64) + OUR + neighbor + bytes(8)
    # cfg: bits 0-1 source (0 neighbour, 1 ::, 2 link-local, 3 group),
    # bits 2-3 destination (0 ours, 1 solicited-node, 2 all nodes),
    # bit 4 hop limit 64, bit 5 wrong checksum, bits 6-7 buffer size.
    return {
        "echo": bytes([0x00]) + icmp(128, 0, b"\x12\x34\x00\x01ping"),
        "echo_split": bytes([0x40]) + icmp(128, 0, b"\x12\x34\x00\x01" + bytes(64)),
        "echo_badsum": bytes([0x20]) + icmp(128, 0, b"\x12\x34\x00\x01"),
        "ns": bytes([0x04]) + ns,
        "ns_unicast": bytes([0x00]) + ns,
        "ns_dad": bytes([0x05]) + icmp(135, 0, bytes(4) + solicit),
        "ns_hlim64": bytes([0x14]) + ns,
        "na": bytes([0x00]) + na,
        "na_mcast_solicited": bytes([0x08]) + na,
        "rs": bytes([0x08]) + icmp(133, 0, bytes(4) + ndopt(1, MAC)),
        "ra": bytes([0x0a]) + icmp(134, 0, bytes([64, 0, 0, 0]) + struct.pack("!II", 30000, 1000)
                                  + ndopt(1, MAC)),
        "ra_global": bytes([0x08]) + icmp(134, 0, bytes([64, 0, 0, 0]) + bytes(8)),
        "unreach": bytes([0x00]) + icmp(1, 4, bytes(4) + inner),
        "too_big": bytes([0x00]) + icmp(2, 0, struct.pack("!I", 1280) + inner),
        "param": bytes([0x00]) + icmp(4, 0, struct.pack("!I", 6) + inner),
        "redirect": bytes([0x02]) + icmp(137, 0, bytes(4) + neighbor + neighbor),
        "unknown": bytes([0x00]) + icmp(99, 0, bytes(4)),
        "short": bytes([0x00]) + b"\x80\x00",
    }


def mld(t, delay, group):
    return bytes([t, 0, 0, 0]) + struct.pack("!HH", delay, 0) + group


def mld6_seeds():
    g1 = bytes.fromhex("ff020000000000000000000000000077")
    g2 = bytes.fromhex("ff050000000000000000000000010003")
    unspec = bytes(16)
    # cfg: bits 0-1 source (0 another link-local, 1 ours, 2 global, 3 ::),
    # bits 2-3 clock step (0, 1, 50, 200 tenths), bit 4 leave or join the
    # third group, bits 6-7 buffer size.
    return {
        "general_query": bytes([0x0c]) + mld(130, 10000, unspec),
        "general_query_now": bytes([0x04]) + mld(130, 0, unspec),
        "group_query": bytes([0x08]) + mld(130, 1000, g2),
        "query_unicast_group": bytes([0x00]) + mld(130, 1000, OUR),
        "query_global_src": bytes([0x02]) + mld(130, 1000, unspec),
        "report_other": bytes([0x00]) + mld(131, 0, g1),
        "report_ours": bytes([0x01]) + mld(131, 0, g1),
        "report_v2": bytes([0x04]) + mld(143, 0, g2),
        "done": bytes([0x10]) + mld(132, 0, g2),
        "leave_join": bytes([0x1c]) + mld(131, 0, unspec),
        "split": bytes([0x40]) + mld(130, 500, unspec),
        "short": bytes([0x00]) + mld(130, 0, unspec)[:20],
    }


def write_nd_seeds(top):
    for target, table in (("nd6_options", option_seeds()), ("icmp6", icmp6_seeds()),
                          ("mld6", mld6_seeds())):
        d = os.path.join(top, target)
        os.makedirs(d, exist_ok=True)
        for name, b in table.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(b)


if __name__ == "__main__":
    main()
