#!/usr/bin/env python3
"""The far end of an fxp port for tests/system/dev/test_fxp.py, run with scapy
inside the test's network namespace on its tap: it captures every frame
the guest sends into a pcap (one socket sends and receives, and scapy's
socket leaves out what it sent itself), returns every diagnostics test
frame (type 0xadde) as it came, and on the command "send N MAC" sends N
frames of type 0x88b6 to MAC, 60 to 1514 bytes, their payload in the
pattern the guest checks.
It prints "peer: ready" once it captures, "peer: sent N" after a send,
and writes the pcap when its input ends."""
import sys

from scapy.all import AsyncSniffer, Ether, Raw, conf, wrpcap

PEER_MAC = "02:00:00:00:00:99"


def pattern(seq, k):
    return (seq * 7 + k * 3 + 1) & 0xff


def frame(dst, seq, size):
    head = bytes.fromhex(dst.replace(":", "")) + bytes.fromhex(PEER_MAC.replace(":", "")) + \
        b"\x88\xb6" + seq.to_bytes(4, "big")
    return head + bytes(pattern(seq, k) for k in range(18, size))


def main():
    iface, pcap = sys.argv[1], sys.argv[2]
    conf.verb = 0
    sock = conf.L2socket(iface=iface)
    seen = []

    def on_frame(p):
        raw = bytes(p)
        seen.append(p)
        if raw[12:14] == b"\xad\xde":
            sock.send(Raw(raw))

    sniffer = AsyncSniffer(opened_socket=sock, prn=on_frame, store=False)
    sniffer.start()
    while not getattr(sniffer, "running", False):
        pass
    print("peer: ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words and words[0] == "send":
            n, dst = int(words[1]), words[2]
            sizes = [60 + (1514 - 60) * i // max(n - 1, 1) for i in range(n)]
            for seq, size in enumerate(sizes, 1):
                sock.send(Raw(frame(dst, seq, size)))
            print("peer: sent %d" % n, flush=True)
    sniffer.stop()
    wrpcap(pcap, [Ether(bytes(p)) for p in seen])
    print("peer: wrote %d" % len(seen), flush=True)


if __name__ == "__main__":
    main()
