#!/usr/bin/env python3
"""The Ethernet layer on the gigabit ports: em0 is configured up through
its configuration method (after the requests a gigabit port must refuse),
frames of an Ethernet type the guest registers reach that input on unit 0
and are answered through the send path, frames of types nobody takes are
counted, and a detached em1 leaves nothing on the interface timer. tshark
decodes the guest's answers from a capture."""
import os
import shutil
import struct
import subprocess

from systest import main, check
import em_peer
from dev.test_em import Guest, MAC0, MAC1, PEER_MAC

TEST_TYPE = 0x88b6
PEER_TEXT = "02:00:00:00:00:99"


def reply_to(peer, want_prefix, timeout=10):
    """The next frame of the test type from the guest, or None."""
    while True:
        got = peer.recv(timeout)
        if got is None:
            return None
        if got[12:14] == struct.pack("!H", TEST_TYPE) and got[14:].startswith(want_prefix):
            return got


def test_registered_type_reaches_its_input(m):
    dump = os.path.join(m.tmp, "em0-ether.pcap")
    g = Guest(m, "selftest=ether", [(MAC0, dump), (MAC1, None)])
    try:
        g.wait_line("selftest: ether ready", 240)
        text = g.text().splitlines()
        for line in ("selftest: ether config delete 45 unchanged 1",
                     "selftest: ether config speed100 22 unchanged 1",
                     "selftest: ether config halfduplex 22 unchanged 1",
                     "selftest: ether config address 22 unchanged 1",
                     "selftest: ether config promisc 22 unchanged 1",
                     "selftest: ether config up 0 admin 0 running 1 snmp 42 speed 1000 duplex 2",
                     "selftest: ether unit 0",
                     "selftest: ether register 0 again 17",
                     "selftest: ether em1 detach 0 timer before 1 after 0 in model 0"):
            check(line in text, g, "missing %r" % line)
        check(not any("panic" in l for l in text), g, "panic")

        peer = g.peers[0]
        dst = em_peer.mac_bytes(MAC0)
        answers = []
        for seq, size in enumerate((60, 200, 1514)):
            body = b"hello-ether-%d" % seq
            sent = dst + PEER_MAC + struct.pack("!H", TEST_TYPE) + body
            sent += bytes(size - len(sent))
            got = None
            for attempt in range(3):
                peer.send(sent)
                got = reply_to(peer, b"quilmar-reply:" + body)
                if got is not None:
                    break
            check(got is not None, g, "no answer to the %d-byte frame" % size)
            check(got[0:6] == PEER_MAC and got[6:12] == dst, g,
                  "answer has addresses %r" % got[:12])
            answers.append(got)
            g.wait_line("selftest: ether input type 0x88b6 len %d hdrlen 14 unit 0" % size, 60)
        # Frames of a type nobody registered are counted, not answered.
        for i in range(3):
            peer.send(em_peer.frame(dst, PEER_MAC, 100, i, ethertype=0x88b7))
        ok = em_peer.wait_for(lambda: any(
            l.startswith("selftest: ether em0 unknown 3 badtag 0 noifl 0")
            for l in g.text().splitlines()), 60)
        check(ok, g, "frames of unregistered types were not counted")
        check(peer.recv(1) is None, g, "the guest answered a frame of another type")
    finally:
        g.stop()

    tshark = shutil.which("tshark")
    check(tshark is not None, g, "tshark is not installed (tools/setup.sh)")
    out = subprocess.run([tshark, "-r", dump, "-T", "fields", "-e", "eth.src",
                          "-e", "eth.dst", "-e", "eth.type", "-e", "frame.len",
                          "-e", "data.data"],
                         capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, g, "tshark failed: %s" % out.stderr)
    from_guest = []
    for row in out.stdout.splitlines():
        src, dst, etype, length, data = (row.split("\t") + [""] * 5)[:5]
        if src == PEER_TEXT:
            continue
        check(src == MAC0 and dst == PEER_TEXT and etype == "0x88b6", g,
              "tshark decodes an unexpected frame from the guest: %r" % row)
        from_guest.append((int(length), bytes.fromhex(data.replace(":", ""))))
    check(len(from_guest) >= 3, g, "capture has %d guest frames" % len(from_guest))
    for seq in range(3):
        want = b"quilmar-reply:hello-ether-%d" % seq
        check(any(d.startswith(want) for _, d in from_guest), g,
              "tshark shows no answer %r" % want)
    check(all(length >= 60 for length, _ in from_guest), g, "short frame sent")


if __name__ == "__main__":
    main([test_registered_type_reaches_its_input])
