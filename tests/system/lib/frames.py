"""Crafted frames and decoded captures for the network test bench.

Frames are built with Debian's scapy and sent into a link of our kernel
through a netbench Wire (one frame a UDP datagram); what comes back is
parsed by scapy again. tshark decodes the pcaps the bench keeps, and
`not_well_formed` lists the frames a machine sent that tshark finds
malformed or marks with an error (its expert information), at any layer
it knows.
"""
import logging
import shutil
import subprocess
import time

# scapy warns on import about routes and interfaces of the host, which the
# bench never uses.
logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
from scapy.layers.l2 import Ether, Dot1Q, ARP  # noqa: E402,F401
from scapy.layers.inet import IP, UDP, TCP, ICMP  # noqa: E402,F401
from scapy.packet import Raw  # noqa: E402,F401

# tshark's expert severities (the _ws.expert.severity field).
SEVERITY = {"chat": 0x200000, "note": 0x400000, "warn": 0x600000, "error": 0x800000}


def send(wire, pkt):
    """Sends a scapy packet (or raw bytes) into the link as one frame."""
    wire.send(bytes(pkt))


def recv(wire, timeout=5):
    """The next frame off the link as a scapy Ether, or None."""
    data = wire.recv(timeout)
    return None if data is None else Ether(data)


def exchange(wire, pkt, match, timeout=10):
    """Sends pkt and returns the first frame back for which match(frame)
    holds, or None after timeout seconds."""
    send(wire, pkt)
    end = time.monotonic() + timeout
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return None
        got = recv(wire, left)
        if got is not None and match(got):
            return got


def tshark():
    path = shutil.which("tshark")
    if path is None:
        raise RuntimeError("tshark is not installed (tools/setup.sh)")
    return path


# The bench's RPC services: NFS on 2049, the MOUNT service on 2050 (our
# server's) and 20048 (the Linux guest's). tshark gives a stream to the
# dissector of its lower port first, and a client's reserved source port is
# lower: from 10 of the 359 ports 665-1023 the Linux client takes (705, 802,
# 853, 854 DLEP, 862, 873 rsync, 925, 988, 993, 995) it decoded no RPC at
# all over TCP, and from 921 it read a MOUNT reply over UDP as a malformed
# lwres packet.
RPC_PORTS = tuple("%s.port==%d,rpc" % (proto, port) for port in (2049, 2050, 20048)
                  for proto in ("tcp", "udp"))


def decode(pcap, fields, display_filter=None, timeout=120, prefs=(), decode_as=(),
           heuristics_off=()):
    """Rows of the named tshark fields, one a frame (a list of strings;
    several values of one field are joined with commas). prefs: tshark
    preferences ("name:value") to set first; decode_as: tshark's "decode
    as" rules ("tcp.port==2049,rpc"), for a port tshark would otherwise
    give to the protocol of the stream's other port; heuristics_off: the
    heuristic dissectors ("rtcp_udp") not to try."""
    cmd = [tshark(), "-r", pcap, "-n", "-T", "fields", "-E", "separator=\t",
           "-E", "occurrence=a", "-E", "aggregator=,"]
    for p in prefs:
        cmd += ["-o", p]
    for d in RPC_PORTS + tuple(decode_as):
        cmd += ["-d", d]
    for h in heuristics_off:
        cmd += ["--disable-heuristic", h]
    for f in fields:
        cmd += ["-e", f]
    if display_filter:
        cmd += ["-Y", display_filter]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError("tshark -r %s failed: %s" % (pcap, r.stderr.strip()))
    return [line.split("\t") for line in r.stdout.splitlines()]


# No frame of ours is RTP control, but tshark's RTCP heuristic takes any
# UDP datagram whose first two bytes could start an RTCP packet for one (an
# RPC call whose transaction id begins 0x80-0xbf, 0xc8-0xcc) and then finds
# it malformed.
NOT_OURS = ("rtcp_udp",)


def not_well_formed(pcap, macs, worst="error", timeout=120, prefs=(), layers=None):
    """The frames sent from any of the MAC addresses that tshark finds
    malformed, or marks with an expert item of severity `worst` or above:
    (frame number, protocols, expert messages) each. With layers, only the
    frames whose deepest protocol is one of them: what tshark makes of a
    payload by its port (a random source port can be some protocol's) is
    not the sender's error."""
    if not macs:
        raise ValueError("no sender addresses")
    senders = " || ".join("eth.src == %s" % m for m in macs)
    flt = "(%s) && (_ws.malformed || _ws.expert.severity >= %d)" % (senders, SEVERITY[worst])
    rows = [tuple(r) for r in decode(pcap, ["frame.number", "frame.protocols",
                                            "_ws.expert.message"], flt, timeout=timeout,
                                     prefs=prefs, heuristics_off=NOT_OURS)]
    if layers is None:
        return rows
    return [r for r in rows if r[1].split(":")[-1] in layers]


def sent_by(pcap, macs, fields=("frame.number", "eth.dst", "eth.type", "frame.len")):
    """Rows of the fields for every frame sent from one of the addresses."""
    return decode(pcap, list(fields), " || ".join("eth.src == %s" % m for m in macs))


def icmp_checksums(pcap, macs):
    """Every ICMP frame sent from one of the addresses, with tshark checking
    the IPv4 header checksum as well as ICMP's: (frame number, ICMP type,
    IPv4 checksum status, ICMP checksum status) each, the statuses of the
    outer headers ("1" good, "0" bad, "2" not checked)."""
    senders = " || ".join("eth.src == %s" % m for m in macs)
    rows = decode(pcap, ["frame.number", "icmp.type", "ip.checksum.status",
                         "icmp.checksum.status"], "(%s) && icmp" % senders,
                  prefs=["ip.check_checksum:TRUE"])
    return [tuple(f.split(",")[0] for f in r) for r in rows]
