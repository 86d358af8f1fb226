#!/usr/bin/env python3
"""TTP between the routing engine and a test forwarding engine (address
0x10) on em0's internal Ethernet, on a board whose loader variable "model"
names product type 20 (whose platform settings the guest prints). The guest makes an engine-backed unit
xt-0/0/0.0 and runs a user program that reads it and the "tap" device
through the capture devices. A layer-3 packet the engine sends as TTP for
the unit reaches the unit's reader behind the engine-protocol header; a
tap packet (TTP type 5) reaches the tap device's reader; a frame the
program writes to the unit comes to the engine as TTP type 2 behind the
device's rewrite bytes. TTP is taken only from an engine peer: the
engine first connects over RDP as the FPC of the unit's slot, asking for
the discard-sample message, and is sent mode 2 (the tap unit is
configured); a board on the segment that is no peer sends a packet for
the same unit first, and the engine an echo request naming the unit of
the routing engine's own port em0, which no engine holds: the unit's
reader must see only the engine's packet, and both others are counted
as refused.
When the guest deletes the tap unit, the connected engine is sent mode 0.
tshark, decoding the capture, shows every TNP frame; each TTP header's
length field must match its frame."""
import os
import re
import shutil
import struct
import subprocess
import time

from systest import main, check, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import PFPC

ENGINE_ADDR = 0x10
STRANGER_ADDR = 0x11
STRANGER_MAC = bytes([0x02, 0, 0, 0, 0x11, 0x11])
GUEST_ADDR = 4
NEIGHBOUR = "selftest: pfe neighbor 0x%x version 3 mtu 1500" % ENGINE_ADDR
DEVICE = re.compile(r"selftest: pfettp device 0 index (\d+) unit index (\d+) owner (\d+)")
PORT = re.compile(r"selftest: pfettp port unit index (\d+)")
DISCARD_SAMPLE = 6   # route message subtype: the discard-sample mode
READ = re.compile(r"uttpbpf: (unit|tap) flags 0x([0-9a-f]+) len (\d+) data ([0-9a-f]*)")


def ipv4(dst, payload=b"quilmar-ttp", proto=17):
    """A UDP (or, given the protocol and its whole message, another)
    IPv4 packet from 10.0.0.1 (its checksum left wrong: the routing
    engine recomputes it)."""
    body = payload if proto != 17 else \
        struct.pack("!HHHH", 4000, 4001, 8 + len(payload), 0) + payload
    hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 1, 0, 64, proto, 0,
                      bytes([10, 0, 0, 1]), bytes(dst))
    return hdr + body


def echo_request():
    """An ICMP echo request with its checksum."""
    msg = bytearray(struct.pack("!BBHHH", 8, 0, 0, 0x77, 1) + b"ttp-echo")
    s = sum(struct.unpack("!%dH" % (len(msg) // 2), bytes(msg)))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    struct.pack_into("!H", msg, 2, ~s & 0xffff)
    return bytes(msg)


def line_match(g, rx, timeout):
    """The first console line matching rx, waiting up to timeout."""
    found = []

    def look():
        for l in g.text().splitlines():
            mt = rx.search(l)
            if mt:
                found.append(mt)
                return True
        return False
    em_peer.wait_for(look, timeout)
    return found[0] if found else None


def send_until(g, conn, guest_mac, ttp, rx, timeout=90, before=None):
    """Sends the TTP packet every half second, keeping the engine's
    connection served, until a console line matches rx; the match. Each
    time, the frames `before` go first."""
    eng = conn.eng
    end = time.time() + timeout
    while time.time() < end:
        for frame in before or []:
            eng.link.send(frame)
        eng.link.send(eng.packet(guest_mac, pfe_engine.PROTO_TTP, GUEST_ADDR, ttp))
        conn.run(0.5, until=lambda: line_match(g, rx, 0) is not None)
        mt = line_match(g, rx, 0)
        if mt is not None:
            return mt
    return None


def discard_modes(conn):
    """The discard-sample modes the engine was sent, in order."""
    out = []
    for rec in conn.records:
        for (t, st, err, pl) in pfe_engine.parse_unit(rec) or []:
            if t == pfe_engine.IPC_ROUTE and st == DISCARD_SAMPLE:
                out.append(pl.hex())
    return out


def test_ttp_through_capture_devices(m):
    dump = os.path.join(m.tmp, "em0-ttp.pcap")
    prog = user_program(m, "uttpbpf")
    g = Guest(m, "selftest=pfe,pfettp model=20", [(MAC0, dump)],
              modules=[prog + " type=exec_image"])
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        end = time.time() + 60
        while NEIGHBOUR not in g.text().splitlines() and time.time() < end:
            eng.send_hello()
            em_peer.wait_for(lambda: NEIGHBOUR in g.text().splitlines(), 0.3)
        g.wait_line(NEIGHBOUR, 1)
        # Board model 20: the platform's settings of product type 20.
        g.wait_line("selftest: pfettp product 20 map 255 stats peers 6 type 14 transit 0", 60)
        dev = line_match(g, DEVICE, 60)
        check(dev is not None, g, "no engine-backed device")
        devindex, unit, owner = int(dev.group(1)), int(dev.group(2)), int(dev.group(3))
        check(owner == 1, g, "this routing engine does not own TTP")
        port = line_match(g, PORT, 10)
        check(port is not None and int(port.group(1)) != 0, g, "no unit on em0")
        port_unit = int(port.group(1))
        g.wait_line("uttpbpf: ready unit 1 tap 1", 120)

        # The engine becomes a peer: the FPC of slot 0, the unit's, asking
        # for the discard-sample mode, which is 2 with the tap unit there.
        conn = pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=0x5900, iss=0x5900 * 7)
        check(conn.connect(60), g, "RDP to port 1020 did not open")
        info = pfe_engine.peer_info_with_rules(PFPC, 0, pfe_engine.route_rules([DISCARD_SAMPLE]),
                                               slot=0)
        conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 1, info)))
        conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 9, struct.pack("!II", PFPC,
                                                                                   0))))
        conn.run(120, until=lambda: discard_modes(conn))
        check(discard_modes(conn)[:1] == ["02000000"], g,
              "discard-sample messages on connecting: %r" % discard_modes(conn))

        # A layer-3 IPv4 packet for the unit, to its reader; a board that
        # is no peer names the same unit just before, and is refused.
        pkt = ipv4([10, 0, 0, 2])
        stranger = pfe_engine.Engine(g.peers[0], STRANGER_MAC, STRANGER_ADDR)
        forged = stranger.packet(guest_mac, pfe_engine.PROTO_TTP, GUEST_ADDR,
                                 pfe_engine.ttp_to_re(3, 2, unit, ipv4([10, 0, 0, 2],
                                                                       b"forged-ttp!")))
        echo_on_port = eng.packet(guest_mac, pfe_engine.PROTO_TTP, GUEST_ADDR,
                                  pfe_engine.ttp_to_re(3, 2, port_unit,
                                                       ipv4([10, 0, 0, 2], echo_request(), 1)))
        got = send_until(g, conn, guest_mac, pfe_engine.ttp_to_re(3, 2, unit, pkt),
                         re.compile(r"uttpbpf: unit flags"), before=[forged, echo_on_port])
        check(got is not None, g, "the unit's reader saw nothing")
        got = READ.search(got.string)
        data = bytes.fromhex(got.group(4))
        check(int(got.group(2), 16) & 0x7f == 3, g, "inbound tap flags %s" % got.group(2))
        check(int(got.group(3)) == 4 + len(pkt), g, "unit record length %s" % got.group(3))
        check(data[:4] == struct.pack("<I", 2), g, "engine-protocol header %r" % data[:4])
        check(data[4:4 + 9] == pkt[:9] and data[4 + 12:] == pkt[12:len(data) - 4], g,
              "the packet read differs: %r" % data)

        # A tap packet (multicast, so it is also looked up), to the tap
        # device's reader behind its header of type 7.
        mcast = ipv4([239, 1, 1, 1])
        got = send_until(g, conn, guest_mac, pfe_engine.ttp_to_re(5, 2, unit, mcast),
                         re.compile(r"uttpbpf: tap flags"))
        check(got is not None, g, "the tap device's reader saw nothing")
        got = READ.search(got.string)
        data = bytes.fromhex(got.group(4))
        check(int(got.group(2), 16) & 0x7f == 7, g, "tap flags %s" % got.group(2))
        check(data[:4] == struct.pack("<I", 2) and data[4:] == mcast[:len(data) - 4], g,
              "the tap record differs: %r" % data)

        # The program's write leaves as a device frame to the engine.
        frame = bytes(0xa0 + i for i in range(64))
        out = None
        end = time.time() + 60
        while out is None and time.time() < end:
            conn.poll(0.2)
            ttps = [p for p in conn.other if p[1] == pfe_engine.PROTO_TTP]
            if ttps:
                out = ttps[0]
        check(out is not None, g, "no TTP from the guest")
        ver, proto, frag, length, seq, dst, src, payload = out
        check(dst == ENGINE_ADDR and src == GUEST_ADDR, g, "TTP dst %#x src %#x" % (dst, src))
        t, tproto, prio, index, tlen, mask, nh, hint, rest = pfe_engine.parse_ttp_from_re(payload)
        check(t == 2 and tproto == 0 and index == devindex, g,
              "TTP type %d proto %d index %d" % (t, tproto, index))
        check(tlen == 4 + len(frame) and mask == 3 and nh == 0, g,
              "TTP length %d mask %#x nh %d" % (tlen, mask, nh))
        check(hint[3] & 1 == 1, g, "hint %r" % hint)
        check(rest[:4] == bytes([0x5a, 0, 0, 0]) and rest[4:] == frame, g,
              "rewrite and frame %r" % rest[:16])
        conn.run(60, until=lambda: "uttpbpf: done unit 1 tap 1" in g.text())
        g.wait_line("uttpbpf: done unit 1 tap 1", 1)
        conn.run(60, until=lambda: line_match(g, re.compile(r"selftest: pfettp program status "),
                                              0) is not None)
        done = line_match(g, re.compile(r"selftest: pfettp program status 0 .* not peer (\d+) "
                                        r"not held (\d+)$"), 1)
        check(done is not None, g, "the program failed")
        check(int(done.group(1)) >= 1, g, "the stranger's TTP was not counted as refused")
        check(int(done.group(2)) >= 1, g, "the echo naming em0's unit was not counted as refused")

        # 0 once the guest deletes the tap unit while the engine is connected.
        conn.run(120, until=lambda: "selftest: pfettp tap unit deleted" in g.text())
        g.wait_line("selftest: pfettp tap unit deleted 0 mode 0", 10)
        conn.run(60, until=lambda: discard_modes(conn)[-1:] == ["00000000"])
        check(discard_modes(conn) == ["02000000", "00000000"], g,
              "discard-sample messages: %r" % discard_modes(conn))
        conn.close()
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()

    tshark = shutil.which("tshark")
    check(tshark is not None, g, "tshark is not installed (tools/setup.sh)")
    res = subprocess.run([tshark, "-r", dump, "-T", "fields", "-e", "eth.src", "-e", "eth.type",
                          "-e", "data.data"], capture_output=True, text=True, timeout=120)
    check(res.returncode == 0, g, "tshark failed: %s" % res.stderr)
    ttp_frames = {"guest": 0, "engine": 0}
    for row in res.stdout.splitlines():
        src, etype, data = (row.split("\t") + [""] * 3)[:3]
        check(etype == "0x8850", g, "frame of type %s on the internal Ethernet" % etype)
        tnp = bytes.fromhex(data.replace(":", ""))
        check(len(tnp) >= 16, g, "frame without a TNP header: %r" % row)
        if tnp[0] & 0xF != pfe_engine.PROTO_TTP:
            continue
        tnp_len = struct.unpack("!H", tnp[2:4])[0]
        ttp = tnp[16:16 + tnp_len]
        check(len(ttp) == tnp_len and tnp_len >= 20, g, "TTP cut short: %r" % tnp[:40].hex())
        ttp_len = struct.unpack("!H", ttp[8:10])[0]
        check(20 + ttp_len == tnp_len, g,
              "TTP length %d in a TNP payload of %d" % (ttp_len, tnp_len))
        ttp_frames["guest" if src == MAC0 else "engine"] += 1
    check(ttp_frames["guest"] >= 1 and ttp_frames["engine"] >= 2, g,
          "TTP frames in the capture: %r" % ttp_frames)


if __name__ == "__main__":
    main([test_ttp_through_capture_devices])
