#!/usr/bin/python3
# Writes the seeds of the TCP, ICMP and IGMP, and socket-option fuzz
# targets (tests/fuzz/corpus/<target>/) with scapy: segments, messages and
# option values as real peers and programs send them, framed as each
# target reads its input (see the targets' sources).
# usage: tools/fuzz_inet_seeds.py [corpus directory]
import os
import sys

from scapy.all import ICMP, IP, TCP, UDP, Raw, raw
from scapy.contrib.igmp import IGMP
from scapy.contrib.igmpv3 import IGMPv3, IGMPv3gr, IGMPv3mq, IGMPv3mr

top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz", "corpus")

def write(target, name, data):
    d = os.path.join(top, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))

# ---- TCP segment input
SUM, REL, SIGN, PEER_B, SMALL = 1, 2, 4, 8, 128
SEND, SHUT, FORGET, REXMT, PERSIST, DELACK, READ = (a << 4 for a in range(1, 8))
COOKIES_OFF, SACK_OFF, RFC1323_OFF, ACTIVE, BUCKET1 = 1, 2, 4, 8, 16
SYN_OPTS = [("MSS", 1460), ("SAckOK", b""), ("Timestamp", (100, 0)), ("NOP", None),
            ("WScale", 7)]
SIG = (19, b"\0" * 16)
# Key-chain options: key id, then the 12-byte MAC the target fills in.
AUTH1, AUTH2, AUTH9 = ((101, bytes([i]) + b"\0" * 12) for i in (1, 2, 9))

def u32(v):
    return v & 0xffffffff

def seg(op, **kw):
    kw.setdefault("sport", 1234)
    kw.setdefault("dport", 80)
    payload = kw.pop("data", b"")
    t = raw(TCP(**kw) / Raw(payload)) if payload else raw(TCP(**kw))
    assert len(t) <= 255
    return bytes([op, len(t)]) + t

def handshake(op=0, dport=80, opts=SYN_OPTS, ack_opts=None):
    # The SYN, then the ACK of our SYN-ACK, in sequence.
    if ack_opts is None:
        ack_opts = [("NOP", None), ("NOP", None), ("Timestamp", (101, 0))] \
            if opts is SYN_OPTS else []
    return (seg(SUM | op, dport=dport, flags="S", seq=1000, window=65535, options=opts) +
            seg(SUM | REL | op, dport=dport, flags="A", window=65535, options=ack_opts))

def tcp_seeds():
    w = lambda name, world, body: write("tcp_input", name, bytes([world]) + body)
    w("syn-options", 0, seg(SUM, flags="S", seq=1000, options=SYN_OPTS))
    w("syn-no-listener", 0, seg(SUM, dport=81, flags="S", seq=1000))
    w("syn-bad-checksum", 0, seg(0, flags="S", seq=1000))
    w("syn-fin", 0, seg(SUM, flags="SF", seq=1000))
    w("handshake-data", 0, handshake() +
      seg(SUM | REL | READ, flags="PA", data=b"x" * 100) +
      seg(SUM | REL, flags="PA", seq=200, data=b"y" * 100) +
      seg(SUM | REL, flags="PA", seq=u32(-100), data=b"z" * 100) +
      seg(SUM | REL, flags="FA"))
    w("handshake-plain", RFC1323_OFF | SACK_OFF, handshake(opts=[("MSS", 536)]) +
      seg(SUM | REL | SMALL, flags="PA", data=b"s" * 120))
    w("cookie", 0, seg(SUM | FORGET, flags="S", seq=1000, options=SYN_OPTS) +
      seg(SUM | REL, flags="A", options=[("NOP", None), ("NOP", None),
                                          ("Timestamp", (101, 0))]))
    w("cookie-bucket", BUCKET1, seg(SUM, sport=1, flags="S", seq=1) +
      seg(SUM, sport=2, flags="S", seq=2) + seg(SUM | REL, sport=2, flags="A"))
    w("sack", 0, handshake(SEND) +
      seg(SUM | REL, flags="A", ack=u32(-1500), options=[
          ("NOP", None), ("NOP", None), ("SAck", (u32(-1000), u32(-500)))]) +
      seg(SUM | REL, flags="A", ack=u32(-1500), options=[
          ("NOP", None), ("NOP", None), ("SAck", (u32(-1000), u32(-500), u32(-300), 0))]) +
      seg(SUM | REL | REXMT, flags="A", ack=u32(-1500)) +
      seg(SUM | REL, flags="A"))
    w("dupacks", SACK_OFF | RFC1323_OFF, handshake(SEND, opts=[("MSS", 500)]) +
      seg(SUM | REL, flags="A", window=65535, ack=u32(-2000)) * 4 +
      seg(SUM | REL, flags="A", window=65535))
    w("zero-window", 0, handshake(SEND) + seg(SUM | REL | PERSIST, flags="A", window=0,
                                              ack=u32(-1000)) +
      seg(SUM | REL | PERSIST, flags="A", window=0) + seg(SUM | REL, flags="A", window=4096))
    w("time-wait", 0, handshake(SHUT) + seg(SUM | REL, flags="FA") +
      seg(SUM, flags="S", seq=900000) + seg(SUM | REL, flags="A"))
    w("close-wait", 0, handshake() + seg(SUM | REL | SHUT, flags="FA") +
      seg(SUM | REL, flags="A"))
    w("resets", 0, handshake() + seg(SUM | REL, flags="R", seq=10) +
      seg(SUM | REL, flags="R") + seg(SUM | REL, flags="S", seq=5))
    w("syn-in-window", 0, handshake() + seg(SUM | REL, flags="S", seq=3) +
      seg(SUM | REL, flags="A", ack=1000))
    w("urgent", 0, handshake() + seg(SUM | REL, flags="PAU", urgptr=5, data=b"u" * 10))
    w("keepalive", 0, handshake(PERSIST) + seg(SUM | REL | DELACK, flags="PA", data=b"k"))
    w("signed", 0, handshake(SIGN | PEER_B, 179, SYN_OPTS[:1] + [SIG], [SIG]) +
      seg(SUM | SIGN | REL | PEER_B, dport=179, flags="PA", options=[SIG], data=b"b" * 40))
    w("signed-missing", 0, seg(SUM | PEER_B, dport=179, flags="S", seq=1))
    w("signed-wrong", 0, seg(SUM | PEER_B, dport=179, flags="S", seq=1, options=[SIG]))
    w("chain-auth", 0, handshake(SIGN | PEER_B, 646, SYN_OPTS[:1] + [AUTH1], [AUTH1]) +
      seg(SUM | SIGN | REL | PEER_B, dport=646, flags="PA", options=[AUTH2],
          data=b"c" * 40) +
      seg(SUM | SIGN | REL | PEER_B | READ, dport=646, flags="FA", options=[AUTH1]))
    w("chain-auth-missing", 0, seg(SUM | PEER_B, dport=646, flags="S", seq=1))
    w("chain-auth-unknown-key", 0, seg(SUM | SIGN | PEER_B, dport=646, flags="S", seq=1,
                                       options=[AUTH9]))
    w("chain-auth-wrong", 0, seg(SUM | PEER_B, dport=646, flags="S", seq=1, options=[AUTH1]))
    w("chain-auth-cookie", 0, seg(SUM | SIGN | PEER_B | FORGET, dport=646, flags="S",
                                  seq=1000, options=SYN_OPTS[:1] + [AUTH1]) +
      seg(SUM | SIGN | REL | PEER_B, dport=646, flags="A", options=[AUTH1]))
    w("active-open", ACTIVE, seg(SUM | REL, sport=4000, dport=5000, flags="SA", seq=7000,
                                 options=SYN_OPTS) +
      seg(SUM | REL | SEND, sport=4000, dport=5000, flags="PA", data=b"a" * 50) +
      seg(SUM | REL, sport=4000, dport=5000, flags="RA"))
    w("active-reset", ACTIVE, seg(SUM | REL, sport=4000, dport=5000, flags="RA"))

tcp_seeds()

# ---- ICMP and IGMP input
IGMP_F, CSUM, TO_GROUP, BCAST, ALERT, TIMERS = 1, 2, 4, 8, 16, 32
ON_LINK, ROUTED, ZERO, STRANGER = (s << 6 for s in range(4))

def icmp_igmp_seeds():
    w = lambda name, flags, msg: write("icmp_igmp", name, bytes([flags]) + raw(msg))
    # The datagram an error quotes: ours, from 10.1.0.1 to a neighbour.
    def quoted(proto_layer):
        return raw(IP(src="10.1.0.1", dst="10.7.0.5", ttl=64) / proto_layer)[:28]
    tcp_q = quoted(TCP(sport=80, dport=1234, seq=1000, flags="A"))
    udp_q = quoted(UDP(sport=7, dport=53))
    w("echo", CSUM | ROUTED, ICMP(type=8, id=1, seq=1) / Raw(b"ping" * 8))
    w("echo-broadcast", CSUM | BCAST | ON_LINK, ICMP(type=8, id=2, seq=1))
    w("echo-bad-checksum", ROUTED, ICMP(type=8, chksum=1))
    w("timestamp", CSUM | ROUTED, ICMP(type=13, ts_ori=1, ts_rx=0, ts_tx=0))
    w("mask", CSUM | ON_LINK, ICMP(type=17, addr_mask="0.0.0.0"))
    w("unreach-needfrag-tcp", CSUM | ROUTED, ICMP(type=3, code=4, nexthopmtu=576) / Raw(tcp_q))
    w("unreach-port-udp", CSUM | ROUTED, ICMP(type=3, code=3) / Raw(udp_q))
    w("unreach-host-tcp", CSUM | STRANGER, ICMP(type=3, code=1) / Raw(tcp_q))
    w("quench", CSUM | ROUTED, ICMP(type=4) / Raw(tcp_q))
    w("time-exceeded", CSUM | ROUTED, ICMP(type=11, code=0) / Raw(udp_q))
    w("parameter-problem", CSUM | ROUTED, ICMP(type=12, ptr=20) / Raw(tcp_q))
    w("redirect-host", CSUM | ON_LINK, ICMP(type=5, code=1, gw="10.1.0.9") / Raw(tcp_q))
    w("redirect-net", CSUM | ON_LINK, ICMP(type=5, code=0, gw="10.1.0.9") / Raw(udp_q))
    w("from-zero", CSUM | ZERO, ICMP(type=8))
    w("short", ON_LINK, Raw(b"\x08\x00"))
    w("v1-query", IGMP_F | CSUM | TO_GROUP | ON_LINK | TIMERS, IGMP(type=0x11, mrcode=0,
                                                                    gaddr="0.0.0.0"))
    w("v2-query", IGMP_F | CSUM | TO_GROUP | ON_LINK | ALERT | TIMERS,
      IGMP(type=0x11, mrcode=100, gaddr="0.0.0.0"))
    w("v2-group-query", IGMP_F | CSUM | TO_GROUP | ON_LINK | ALERT | TIMERS,
      IGMP(type=0x11, mrcode=10, gaddr="239.1.1.1"))
    w("v3-query", IGMP_F | CSUM | TO_GROUP | ON_LINK | ALERT | TIMERS,
      IGMPv3(type=0x11, mrcode=20) / IGMPv3mq(gaddr="239.1.1.1", numsrc=2,
                                                srcaddrs=["10.7.0.5", "10.7.0.6"]))
    w("v2-report", IGMP_F | CSUM | TO_GROUP | ON_LINK | ALERT,
      IGMP(type=0x16, gaddr="239.1.1.1"))
    w("v1-report", IGMP_F | CSUM | TO_GROUP | ON_LINK, IGMP(type=0x12, gaddr="224.0.0.251"))
    w("leave", IGMP_F | CSUM | TO_GROUP | ON_LINK | ALERT, IGMP(type=0x17, gaddr="239.1.1.1"))
    w("v3-report", IGMP_F | CSUM | ON_LINK | ALERT,
      IGMPv3(type=0x22) / IGMPv3mr(numgrp=1, records=[
          IGMPv3gr(rtype=2, maddr="239.1.1.1", numsrc=1, srcaddrs=["10.7.0.5"])]))
    w("query-bad-checksum", IGMP_F | TO_GROUP | ON_LINK, IGMP(type=0x11, mrcode=10, chksum=1))
    w("query-routed", IGMP_F | CSUM | TO_GROUP | ROUTED, IGMP(type=0x11, mrcode=10))

icmp_igmp_seeds()

# ---- IPv4 and TCP socket options and IPv4 control messages
UDP_S, TCP_S, RAW_S, LISTEN_S = range(4)
GET = 4
L_IP, L_TCP, L_SOCKET, L_SEND = (l << 3 for l in range(4))

def req(r, name, value=b"", length=None):
    n = len(value) if length is None else length
    return bytes([r, name >> 8, name & 0xff, n]) + value

def i32(v):
    return (v & 0xffffffff).to_bytes(4, "little")

def cmsg(ctype, data, level=0):
    n = 12 + len(data)
    pad = (-n) % 4
    return i32(n) + i32(level) + i32(ctype) + data + b"\0" * pad

def ip4(a):
    return bytes(int(x) for x in a.split("."))

def ctl_seeds():
    w = lambda name, flags, body: write("inet_ctl", name, bytes([flags]) + body)
    rr = raw(IP(options=b"\x07\x07\x04\x00\x00\x00\x00\x01"))[20:]
    lsrr = b"\x83\x0b\x04" + ip4("10.7.0.9") + ip4("10.7.0.5") + b"\x01"
    for uid, tag in ((0, "root"), (1, "user")):
        w("ip-scalars-" + tag, uid,
          req(UDP_S | L_IP, 4, i32(7)) + req(UDP_S | L_IP | GET, 4, length=4) +
          req(UDP_S | L_IP, 3, i32(0xb8)) + req(UDP_S | L_IP | GET, 3, length=4) +
          req(UDP_S | L_IP, 7, i32(1)) + req(UDP_S | L_IP, 20, i32(1)) +
          req(UDP_S | L_IP, 19, i32(2)) + req(UDP_S | L_IP | GET, 19, length=4) +
          req(UDP_S | L_IP, 67, i32(1)) + req(UDP_S | L_IP, 115, i32(1)) +
          req(UDP_S | L_IP, 109, i32(50)) + req(UDP_S | L_IP | GET, 109, length=4) +
          req(UDP_S | L_IP, 107, i32(1)) + req(UDP_S | L_IP | GET, 107, length=4) +
          req(UDP_S | L_IP, 113, i32(1)))
        w("ip-options-" + tag, uid,
          req(UDP_S | L_IP, 1, rr) + req(UDP_S | L_IP | GET, 1, length=40) +
          req(RAW_S | L_IP, 1, lsrr) + req(RAW_S | L_IP | GET, 1, length=40) +
          req(UDP_S | L_IP, 1, b""))
        w("multicast-" + tag, uid,
          req(UDP_S | L_IP, 12, ip4("239.1.1.1") + ip4("10.1.0.1")) +
          req(UDP_S | L_IP, 101, ip4("239.1.1.2") + i32(1)) +
          req(UDP_S | L_IP, 9, ip4("10.1.0.1")) + req(UDP_S | L_IP | GET, 9, length=4) +
          req(UDP_S | L_IP, 10, b"\x05") + req(UDP_S | L_IP | GET, 10, length=1) +
          req(UDP_S | L_IP, 11, b"\x00") + req(UDP_S | L_IP, 103, i32(1)) +
          req(UDP_S | L_SEND, 1, b"") +
          req(UDP_S | L_IP, 13, ip4("239.1.1.1") + ip4("10.1.0.1")) +
          req(UDP_S | L_IP, 102, ip4("239.1.1.9") + i32(1)))
        w("tcp-" + tag, uid,
          req(TCP_S | L_TCP, 1, i32(1)) + req(TCP_S | L_TCP | GET, 1, length=4) +
          req(TCP_S | L_TCP, 2, i32(536)) + req(TCP_S | L_TCP | GET, 2, length=4) +
          req(TCP_S | L_TCP, 4, i32(1)) + req(TCP_S | L_TCP, 8, i32(1)) +
          req(LISTEN_S | L_TCP | GET, 32, length=104) +
          req(TCP_S | L_TCP, 24, bytes(24)) + req(TCP_S | L_IP, 4, i32(1)) +
          req(TCP_S | L_IP, 1, rr) + req(LISTEN_S | L_TCP | GET, 0x84, length=4))
        w("socket-" + tag, uid,
          req(UDP_S | L_SOCKET, 4, i32(1)) + req(UDP_S | L_SOCKET, 0x1002, i32(65536)) +
          req(UDP_S | L_SOCKET | GET, 0x1002, length=4) +
          req(TCP_S | L_SOCKET, 0x80, i32(1) + i32(5)) +
          req(TCP_S | L_SOCKET | GET, 0x80, length=8) +
          req(TCP_S | L_SOCKET, 8, i32(1)))
        link = bytes([8, 18, 0, 0]) + i32(1)
        w("control-" + tag, uid,
          req(UDP_S | L_SEND, 0, cmsg(7, ip4("10.1.0.1"))) +
          req(UDP_S | L_SEND, 0, cmsg(24, ip4("10.1.0.2"))) +
          req(UDP_S | L_SEND, 0, cmsg(109, i32(50)) + cmsg(116, i32(3))) +
          req(UDP_S | L_SEND, 0, cmsg(107, link) + cmsg(111, ip4("10.7.0.9"))) +
          req(UDP_S | L_SEND, 0, cmsg(106, link)) +
          req(UDP_S | L_SEND, 0, cmsg(6, bytes([8, 0, 0, 0]) + rr)) +
          req(UDP_S | L_SEND, 0, cmsg(112, bytes([0, 1, 0, 0]) + i32(0x10000140))) +
          req(RAW_S | L_SEND, 0, cmsg(7, ip4("10.1.0.1")) + cmsg(116, i32(1))) +
          req(UDP_S | L_SEND, 1, cmsg(7, bytes(4), level=1)) +
          req(UDP_S | L_SEND, 0, i32(8) + i32(0)))

ctl_seeds()
