#!/usr/bin/env python3
"""The routing engine on the internal Ethernet: em0 carries the TNP
family with address 4. A test forwarding engine outside the guest
(address 0x10) sends hellos and is learned as a neighbour; the guest's own
hellos reach it with its address and MTU; an echo request to the guest
comes back as an echo reply with its bytes unchanged. tshark, decoding the
capture, shows every frame the guest sent as Ethernet type 0x8850 with a
TNP header of version 2 or 3 whose length fits the frame."""
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check
import em_peer
import pfe_engine
from test_em import Guest, MAC0, PEER_MAC

ENGINE_ADDR = 0x10
GUEST_ADDR = 4


def test_engine_meets_the_routing_engine(m):
    dump = os.path.join(m.tmp, "em0-tnp.pcap")
    g = Guest(m, "selftest=pfe", [(MAC0, dump)])
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        g.wait_line("selftest: pfe ready", 240)
        check("selftest: pfe em0 up 0 unit 0 family 0 address 0 local 4"
              in g.text().splitlines(), g, "em0 did not take the TNP family")
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)

        # The guest's hellos: broadcast, from address 4, one record.
        hello = None
        deadline = time.time() + 20
        while hello is None and time.time() < deadline:
            got = eng.recv_tnp(2)
            if got is None:
                continue
            (ver, proto, frag, length, seq, dst, src, payload), frame = got
            if proto == pfe_engine.PROTO_HELLO:
                hello = (ver, dst, src, payload, frame)
        check(hello is not None, g, "no hello from the guest")
        ver, dst, src, payload, frame = hello
        check(frame[0:6] == pfe_engine.BCAST_MAC and frame[6:12] == guest_mac, g,
              "hello addresses %r" % frame[:12])
        check(ver == 3 and dst == pfe_engine.BROADCAST and src == GUEST_ADDR, g,
              "hello header version %d dst %#x src %#x" % (ver, dst, src))
        interval, hold, recs = pfe_engine.parse_hello(payload, ver)
        check((interval, hold) == (1000, 3000), g, "hello timers %r" % ((interval, hold),))
        check(len(recs) == 1 and recs[0][2] == GUEST_ADDR and 64 <= recs[0][0] <= 1500, g,
              "hello records %r" % recs)

        # Our hellos make us a neighbour.
        for _ in range(3):
            eng.send_hello()
            time.sleep(0.3)
        g.wait_line("selftest: pfe neighbor 0x10 version 3 mtu 1500", 20)

        # Echo: the reply keeps every byte but the type.
        for i, tag in enumerate((b"quilmar-echo", b"x" * 200)):
            reply = None
            for attempt in range(3):
                body = eng.send_echo(guest_mac, GUEST_ADDR, tag)
                deadline = time.time() + 5
                while time.time() < deadline:
                    got = eng.recv_tnp(1)
                    if got is None:
                        continue
                    p, frame = got
                    if p[1] == pfe_engine.PROTO_CONTROL:
                        reply = (p, frame)
                        break
                if reply is not None:
                    break
            check(reply is not None, g, "no echo reply to request %d" % i)
            (ver, proto, frag, length, seq, dst, src, pl), frame = reply
            check(dst == ENGINE_ADDR and src == GUEST_ADDR, g,
                  "echo reply dst %#x src %#x" % (dst, src))
            check(frame[0:6] == PEER_MAC, g, "echo reply went to %r" % frame[0:6])
            want = body[:2] + struct.pack("!H", 2) + body[4:]
            check(pl == want, g, "echo reply %r, want %r" % (pl[:24], want[:24]))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()

    tshark = shutil.which("tshark")
    check(tshark is not None, g, "tshark is not installed (tools/setup.sh)")
    out = subprocess.run([tshark, "-r", dump, "-T", "fields", "-e", "eth.src",
                          "-e", "eth.type", "-e", "frame.len", "-e", "data.data"],
                         capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, g, "tshark failed: %s" % out.stderr)
    guest_frames = 0
    for row in out.stdout.splitlines():
        src, etype, flen, data = (row.split("\t") + [""] * 4)[:4]
        if src != MAC0:
            continue
        guest_frames += 1
        check(etype == "0x8850", g, "guest frame of type %s" % etype)
        tnp = bytes.fromhex(data.replace(":", ""))
        check(len(tnp) >= 16, g, "guest frame without a TNP header: %r" % row)
        ver, length = tnp[0] >> 4, struct.unpack("!H", tnp[2:4])[0]
        check(ver in (2, 3) and 16 + length <= len(tnp) and tnp[6:8] == b"\0\0", g,
              "bad TNP header in guest frame: %r" % tnp[:16].hex())
        check(struct.unpack("!I", tnp[12:16])[0] == GUEST_ADDR, g,
              "guest frame from TNP address %#x" % struct.unpack("!I", tnp[12:16])[0])
    check(guest_frames >= 3, g, "capture has %d guest frames" % guest_frames)


if __name__ == "__main__":
    main([test_engine_meets_the_routing_engine])
