#!/usr/bin/env python3
"""The routing engine on the internal Ethernet: em0 carries the TNP
family with address 4. A test forwarding engine outside the guest
(address 0x10) sends hellos and is learned as a neighbour; the guest's own
hellos reach it with its address and MTU; an echo request to the guest
comes back as an echo reply with its bytes unchanged. tshark, decoding the
capture, shows every frame the guest sent as Ethernet type 0x8850 with a
TNP header of version 2 or 3 whose length fits the frame. An engine that
asks for interface messages is replayed em0, its unit and the units'
families in dependency order. Two engines then take routes from a user
program; one stops reading while more deleted routes wait for it than the
kernel lets a silent peer pin: the kernel logs, resets it; it comes back over
a link that loses, doubles and reorders segments, leaves in the middle of
its replay, comes back again and ends with exactly the routes the kernel
keeps."""
import os
import re
import shutil
import struct
import subprocess
import time

from systest import main, check
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, PEER_MAC, program_module

ENGINE_ADDR = 0x10
PFPC = 11
GUEST_ADDR = 4
STALL_ROUTES = 15000    # nine in ten deleted: more than the 8192 a peer may pin


def boot_with_program(m, append, nics):
    """A Guest whose boot modules include the stall program."""
    return Guest(m, append, nics, modules=[program_module(m, "upfestall")])


def test_engine_meets_the_routing_engine(m):
    dump = os.path.join(m.tmp, "em0-tnp.pcap")
    g = boot_with_program(m, "selftest=pfe,pfestall pfestall.count=%d" % STALL_ROUTES,
                          [(MAC0, dump)])
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        g.wait_line("selftest: pfe ready", 240)
        check("selftest: pfe em0 up 0 unit 0 family 0 address 0 local 4"
              in g.text().splitlines(), g, "em0 did not take the TNP family")
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)

        # The guest's hellos: broadcast, from address 4, one record.
        hello = None
        deadline = time.time() + 60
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
        become_neighbour(g, eng)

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
        peer_sessions(g, eng, guest_mac)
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


NEIGHBOUR = "selftest: pfe neighbor 0x%x version 3 mtu 1500" % ENGINE_ADDR


def become_neighbour(g, eng):
    """Sends the engine's hellos until the guest, which lists its
    neighbours once a second, lists the engine."""
    end = time.time() + 60
    while NEIGHBOUR not in g.text().splitlines() and time.time() < end:
        eng.send_hello()
        em_peer.wait_for(lambda: NEIGHBOUR in g.text().splitlines(), 0.3)
    g.wait_line(NEIGHBOUR, 1)


def bench_neighbour(b, r, eng):
    """Sends the engine's hellos until our kernel r on the bench b lists
    the engine as its neighbour, r checked alive meanwhile."""
    while NEIGHBOUR not in r.text().splitlines():
        eng.send_hello()
        em_peer.wait_for(lambda: NEIGHBOUR in r.text().splitlines(), 0.3)
        b.check(r.alive(), "our kernel stopped")


def neighbour_engine(g):
    """Once the guest's engine layer is ready: our engine (ENGINE_ADDR),
    made the guest's neighbour."""
    g.wait_line("selftest: pfe ready", 240)
    eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
    become_neighbour(g, eng)
    return eng


def engine_at_guest(g):
    """neighbour_engine(g), and the RDP multiplexer toward the guest."""
    eng = neighbour_engine(g)
    return eng, pfe_engine.RdpMux(eng, GUEST_ADDR)


def wait_has(g, text, timeout):
    """Waits for a console line that contains the text."""
    if not em_peer.wait_for(lambda: any(text in l for l in g.text().splitlines()), timeout):
        check(False, g, "no console line with %r" % text)


def control_msgs(conn, subtype):
    """The PFE-manager control messages of one subtype the engine has
    received so far, as payloads."""
    out = []
    for rec in conn.records:
        unit = pfe_engine.parse_unit(rec)
        if unit is None:
            raise AssertionError("malformed unit from the guest: %r" % rec[:32])
        out += [pl for (t, st, err, pl) in unit if t == 10 and st == subtype]
    return out


def identify(conn, index, rules, resync=True, **info):
    """Identifies the engine on conn as PFPC INDEX with the subtype rules
    of its interest record (info: the peer information's other fields)
    and, with resync, asks for a resync."""
    body = pfe_engine.peer_info_with_rules(PFPC, index, rules, **info)
    conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 1, body)))
    if resync:
        conn.send_record(pfe_engine.ipc_unit(
            pfe_engine.ipc_msg(10, 9, struct.pack("!II", PFPC, index))))


def start_peer(g, eng, guest_mac, sport, reconnect_seq=0, rules=(), index=0):
    """Connects to port 1020, identifies as PFPC INDEX (in slot INDEX; with
    the subtype rules of its interest record) and asks for a resync; the
    connection once the resync acknowledgement has arrived."""
    conn = pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7)
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    identify(conn, index, rules, resync=reconnect_seq == 0, slot=index,
             reconnect_seq=reconnect_seq)
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    return conn


def peer_sessions(g, eng, guest_mac):
    """The boot-time listener on RDP port 1020: a forwarding engine
    identifies itself, resynchronises and goes online; it drops and comes
    back; a reconnect the kernel cannot place is answered as unknown;
    garbage as a first unit is refused and counted; garbage from a peer is
    dropped without harm to it."""
    check("selftest: pfe listener open" in g.text().splitlines(), g,
          "the listener is not open at boot")
    conn = start_peer(g, eng, guest_mac, 0x4100)
    acks = control_msgs(conn, 10)
    check(len(acks) == 1 and acks[0][:9] == struct.pack("!IIB", PFPC, 0, 0), g,
          "resync acknowledgement %r" % acks)
    wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Online socket 1 attach 1 "
                "resyncs 1", 60)

    # Garbage from the peer: a message running past its unit, an unknown
    # control subtype. The peer stays and still answers a resync.
    conn.send_record(struct.pack("!HHHBB", 1, 0, 40, 0, 0) + struct.pack("!HHHBB", 10, 9, 200,
                                                                            0xA1, 0))
    conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 77, b"\0" * 8)))
    conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 9, struct.pack("!II", PFPC, 0))))
    conn.run(60, until=lambda: len(control_msgs(conn, 10)) == 2 and not conn.unacked)
    check(len(control_msgs(conn, 10)) == 2, g, "no second resync acknowledgement")
    wait_has(g, "resyncs 2", 60)

    # The engine disappears: the record loses its socket and is closed.
    conn.close()
    wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed socket 0", 60)

    # It comes back fresh: attached again and online after its resync.
    conn = start_peer(g, eng, guest_mac, 0x4200)
    acks = control_msgs(conn, 10)
    check(len(acks) == 1 and acks[0][8] == 0, g, "resync acknowledgement %r" % acks)
    wait_has(g, "state Online socket 1 attach 2 resyncs 3", 60)
    conn.close()
    wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed socket 0 attach 2", 60)

    # A reconnect with a commit sequence the kernel never gave: unknown.
    conn = start_peer(g, eng, guest_mac, 0x4300, reconnect_seq=7)
    acks = control_msgs(conn, 10)
    check(len(acks) == 1 and acks[0][8] == 1, g, "unknown reconnect answered %r" % acks)
    conn.close()

    # A first unit that is not the peer information: refused, counted and
    # the connection reset.
    bad = pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=0x4400, iss=99)
    check(bad.connect(60), g, "second RDP connection did not open")
    unit = bytearray(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 1, pfe_engine.peer_info_payload(
        PFPC, 1))))
    unit[0:2] = b"\0\2"
    bad.send_record(bytes(unit))
    bad.run(60, until=lambda: bad.resets > 0)
    check(bad.resets > 0, g, "the garbage connection was not reset")
    wait_has(g, "selftest: pfe listener errors 0 rejected 1", 60)
    check(not any(l.startswith("selftest: pfe peer 1 ") for l in g.text().splitlines()), g,
          "garbage made a peer record")
    lossy_sessions(g, eng, guest_mac)


# Loss patterns of the link, seeded: (name, seed, drop, duplicate, reorder).
LOSS_PATTERNS = [
    ("drops", 11, 0.25, 0.0, 0.0),
    ("duplicates", 12, 0.0, 0.3, 0.0),
    ("reordering", 13, 0.0, 0.0, 0.3),
    ("all three", 14, 0.15, 0.15, 0.15),
]


def lossy_sessions(g, eng, guest_mac):
    """Whole sessions over a link that loses, doubles and reorders RDP
    segments: the engine still identifies itself once, resynchronises once
    and receives exactly one acknowledgement; the record counts one attach
    and one resync per session, nothing lost or doubled."""
    wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed socket 0 attach 3 resyncs 3",
             60)
    plain = eng.link
    for n, (name, seed, drop, dup, reorder) in enumerate(LOSS_PATTERNS):
        lossy = pfe_engine.LossyLink(plain, seed, drop, dup, reorder)
        eng.link = lossy
        try:
            conn = start_peer(g, eng, guest_mac, 0x4500 + n)
            conn.run(3)    # late duplicates and retransmissions settle
        finally:
            eng.link = plain
        acks = control_msgs(conn, 10)
        check(sum(lossy.counts.values()) > 0, g, "%s: the link harmed nothing" % name)
        check(len(acks) == 1 and acks[0][8] == 0, g,
              "%s (%r): acknowledgements %r" % (name, lossy.counts, acks))
        wait_has(g, "state Online socket 1 attach %d resyncs %d" % (4 + n, 4 + n), 60)
        conn.close()
        wait_has(g, "state Closed socket 0 attach %d resyncs %d" % (4 + n, 4 + n), 60)
    interface_session(g, eng, guest_mac, 3 + len(LOSS_PATTERNS))


def interface_session(g, eng, guest_mac, attaches):
    """An engine that asks for the IF-management messages is replayed the
    interface state with its resynchronisation: em0 as a device and its
    unit 0 on that device, the families of the units held, each after
    what it depends on, nothing added twice."""
    conn = pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=0x4600, iss=0x4600 * 7)
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    identify(conn, 0, pfe_engine.ifm_rules())
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    check(len(control_msgs(conn, 10)) == 1, g, "no resync acknowledgement")
    st = pfe_engine.IfState()
    st.apply_records(conn.records)
    check(not st.faults, g, "interface replay faults %r" % st.faults[:5])
    em0 = [i for i, name in st.devices.items() if name == "em0"]
    check(len(em0) == 1, g, "devices %r" % st.devices)
    units = [u for u, (d, n) in st.units.items() if d == em0[0] and n == 0]
    check(len(units) == 1, g, "units of em0 %r" % st.units)
    check(st.families and all(u in st.units for u, _ in st.families), g,
          "families %r" % st.families)
    wait_has(g, "state Online socket 1 attach %d" % (attaches + 1), 60)
    conn.close()
    # The next engine identifies as index 0 too: it is refused while this
    # session is still open in the kernel.
    wait_has(g, "state Closed socket 0 attach %d" % (attaches + 1), 60)
    stalled_engine(g, eng, guest_mac)


def mux_engine(g, mux, eng, guest_mac, index, sport):
    """Engine `index` on the multiplexer, asking for every route message;
    connected and identified, its resync asked for."""
    conn = mux.add(pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    check(conn.connect(60), g, "engine %d: RDP to port 1020 did not open" % index)
    identify(conn, index, pfe_engine.route_rules())
    return conn


def line_match(g, pattern):
    for l in g.text().splitlines():
        mm = re.search(pattern, l)
        if mm:
            return mm
    return None


def stalled_engine(g, eng, guest_mac):
    """Engines 0 and 1 are handed the routes the program adds; engine 1
    then falls silent, and the program deletes nine in ten of them. With
    more deleted records waiting for it than a silent peer may pin, the
    kernel resets it with a log line. It connects again over a lossy
    link, leaves in the middle of its replay, connects once more and ends
    with exactly the routes the kernel keeps, as engine 0, which read all
    along, holds them."""
    mux = pfe_engine.RdpMux(eng, GUEST_ADDR)
    a = mux_engine(g, mux, eng, guest_mac, 0, 0x4800)
    b = mux_engine(g, mux, eng, guest_mac, 1, 0x4900)
    sa, sb = pfe_engine.RouteState(), pfe_engine.RouteState()

    def pump_until(pred, seconds):
        def step():
            sa.apply_records(a.records)
            sb.apply_records(b.records)
            return pred()
        return mux.run(seconds, until=step)

    check(pump_until(lambda: control_msgs(a, 10) and control_msgs(b, 10), 60), g,
          "no resync acknowledgements")
    check(pump_until(lambda: "selftest: pfestall adds delivered 1" in g.text(), 120), g,
          "the adds did not reach both engines")
    mux.remove(b)       # engine 1 reads no more
    reset = r"peer_master_work: peer type 11 index 1 takes no data while (\d+) deleted " \
            r"records wait, resetting it"
    check(pump_until(lambda: line_match(g, reset), 180), g, "the silent engine was not reset")
    check(int(line_match(g, reset).group(1)) > 8192, g, "reset too early")
    check(line_match(g, r"upfestall: add %d errors 0 " % STALL_ROUTES), g, "add phase")
    # The delete run reports once it is through, which may be well after
    # the reset.
    check(pump_until(lambda: line_match(g, r"upfestall: delete %d errors 0 " %
                                        (STALL_ROUTES * 9 // 10)), 120), g, "delete phase")
    summary = r"selftest: pfestall kernel routes (\d+) fingerprint (0x[0-9a-f]+|0)$"
    check(pump_until(lambda: line_match(g, summary), 120), g, "the program did not finish")
    km = line_match(g, summary)
    want = (int(km.group(1)), int(km.group(2), 16))
    check(want[0] == STALL_ROUTES // 10, g, "kernel keeps %d routes" % want[0])
    check(pump_until(lambda: line_match(g, r"type 11 index 1 state Closed socket 0"), 60), g,
          "the reset engine's record is not closed")

    # It comes back over a link that loses, doubles and reorders segments,
    # drops out in the middle of its replay and comes back once more.
    plain = eng.link
    eng.link = pfe_engine.LossyLink(plain, 21, 0.1, 0.1, 0.1)
    try:
        b = mux_engine(g, mux, eng, guest_mac, 1, 0x4A00)
        sb = pfe_engine.RouteState()
        check(pump_until(lambda: len(sb.prefixes) >= 50, 60), g, "no replay to engine 1")
        b.close()
        mux.remove(b)
        check(len(sb.prefixes) < want[0], g, "the replay was over before the engine left")
        check(pump_until(lambda: line_match(g, r"type 11 index 1 state Closed socket 0 attach 2 "),
                         60), g, "engine 1 did not leave in its replay")
        b = mux_engine(g, mux, eng, guest_mac, 1, 0x4B00)
        sb = pfe_engine.RouteState()
        pump_until(lambda: sa.fingerprint() == want and sb.fingerprint() == want, 120)
        harm = sum(eng.link.counts.values())
    finally:
        eng.link = plain
    check(harm > 0, g, "the lossy link harmed nothing")
    for name, st in (("engine 0", sa), ("engine 1", sb)):
        check(not st.faults, g, "%s: faults %r" % (name, st.faults[:5]))
        check(st.fingerprint() == want, g, "%s holds %r, the kernel %r" %
              (name, st.fingerprint(), want))
    check(g.program_status("pfestall", pump=pump_until) == "0", g, "program status")
    a.close()
    b.close()


if __name__ == "__main__":
    main([test_engine_meets_the_routing_engine])
