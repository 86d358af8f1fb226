#!/usr/bin/env python3
"""Two of our kernels as the routing engines of slots 0 and 1 of one
chassis hand mastership over. Both engines' em0 and a test forwarding
engine share one internal segment (a relay of the bench joins the three
ports), both em1 ports a second one. The test stands in for the chassis
daemons: it writes hw.re.mastership through a program on each engine.

The loader's slot gives each engine its TNP address (4, 5), its host name
(re0, re1) and its slot in the log lines. Slot 0 takes mastership: its
hellos carry the chassis-server address 1 as well, and the forwarding
engine opens its peer session at address 1 with slot 0; slot 1, a backup
hearing the master, takes the backup alias 6 into its hellos. Slot 0
gives mastership up: it closes the session, its hellos lose address 1.
Slot 1 takes over: its hellos carry address 1 in place of the alias, slot
0 now takes the alias, and the forwarding engine, which knows only the
server address, opens its session again, now with slot 1.
Each engine's sysctls read the new state. Then slot 1's daemon falls
silent: its relinquish timer gives mastership up, and slot 0 takes it
back. tshark, reading the segment's capture, shows the server address
announced by one engine at a time, and the engine's frames to it going
to the master's port in the same turns."""
import struct
import time

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import em_peer  # noqa: E402
import pfe_engine  # noqa: E402

ENGINE_ADDR = 0x10
SERVER_ADDR = 1         # chassis 0
BACKUP_ADDR = 6         # the alias of a backup that hears the master
PFPC = 11
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:97")
APPEND = "selftest=pfe,mastership mastership.program=umship debug.re_slotid=%d"
HOLD = 600              # seconds each "take" holds mastership for


def boot(b, m, slot):
    prog = user_program(m, "umship")
    return b.ours("re%d" % slot, append=APPEND % slot, ports=2,
                  modules=[prog + " type=exec_image"], ready=r"^umship: (ready|no console)")


class Watch:
    """The forwarding engine's view of the segment: the hello records of
    each routing engine by its MAC address, the engine's own hellos sent
    on time."""

    def __init__(self, eng):
        self.eng = eng
        self.records = {}       # MAC -> the address tuples heard, in order

    def take(self, got):
        (ver, proto, frag, length, seq, dst, src, payload), frame = got
        if proto == pfe_engine.PROTO_HELLO and src != ENGINE_ADDR:
            recs = tuple(r[2] for r in pfe_engine.parse_hello(payload, ver)[2])
            self.records.setdefault(frame[6:12], []).append(recs)

    def until(self, cond, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if cond():
                return True
            if time.time() - self.eng.last_hello > 0.8:
                self.eng.send_hello()
            got = self.eng.recv_tnp(0.3)
            if got is not None:
                self.take(got)
        return cond()

    def last(self, mac, n=1):
        return self.records.get(mac, [])[-n:]

    def forget(self):
        self.records = {}


def control_msgs(conn, subtype):
    out = []
    for rec in conn.records:
        unit = pfe_engine.parse_unit(rec)
        out += [pl for (t, st, err, pl) in unit or [] if t == 10 and st == subtype]
    return out


def open_session(b, eng, mac, sport):
    """The forwarding engine's session with the chassis server: RDP to
    address 1 at the MAC that announced it, the peer information of
    PFPC 0 and a resync request, until the resync is acknowledged."""
    conn = pfe_engine.RdpConn(eng, mac, SERVER_ADDR, sport=sport, iss=sport * 7)
    b.check(conn.connect(60), "RDP to the server address did not open at %s" % mac.hex(":"))
    info = pfe_engine.peer_info_payload(PFPC, 0)
    conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 1, info)))
    conn.send_record(pfe_engine.ipc_unit(
        pfe_engine.ipc_msg(10, 9, struct.pack("!II", PFPC, 0))))
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    acks = control_msgs(conn, 10)
    b.check(len(acks) == 1 and acks[0][:9] == struct.pack("!IIB", PFPC, 0, 0),
            "no resync acknowledgement at %s: %r" % (mac.hex(":"), acks))
    return conn


def test_two_engines_hand_mastership_over(m):
    with netbench.Bench(m, bound=900) as b:
        re0, re1 = boot(b, m, 0), boot(b, m, 1)
        fpc = b.wire("fpc")
        int0 = b.segment("int0", [re0.port(0), re1.port(0), fpc])
        b.segment("int1", [re0.port(1), re1.port(1)])
        b.start()
        b.ready(600)
        mac0 = em_peer.mac_bytes(re0.port(0).mac)
        mac1 = em_peer.mac_bytes(re1.port(0).mac)

        # Each engine is what its slot makes it, and both start as backup.
        for r, slot in ((re0, 0), (re1, 1)):
            text = r.text().splitlines()
            b.check("umship: ready" in text, "%s: the program has no console" % r.name)
            b.check("selftest: RE slot %d from the loader, TNP address %d" % (slot, 4 + slot)
                    in text, "%s: no slot from the loader" % r.name)
            b.check("selftest: pfe em0 up 0 unit 0 family 0 address 0 local %d" % (4 + slot)
                    in text, "%s: em0 did not take the slot's TNP address" % r.name)
            b.check("selftest: mastership em1 0 local %d engine 1" % (4 + slot) in text,
                    "%s: em1 did not take the slot's TNP address" % r.name)
            # Not master: the TNP master flag starts undetermined (-1).
            b.check("umship: state slot %d host re%d master -1" % (slot, slot) in text,
                    "%s: the sysctls at boot" % r.name)

        eng = pfe_engine.Engine(fpc, ENGINE_MAC, ENGINE_ADDR)
        watch = Watch(eng)
        b.check(watch.until(lambda: watch.last(mac0) == [(4,)] and watch.last(mac1) == [(5,)],
                            60), "hellos of the two backups: %r" % watch.records)

        # Slot 0 takes mastership: the server address joins its hellos.
        re0.send("take %d\n" % HOLD)
        re0.expect(r"^mastership: routing engine 0 becoming master$", 60)
        re0.expect(r"^setting server address to 1$", 10)
        re0.expect(r"^umship: take %d error 0 master 1$" % HOLD, 10)
        watch.forget()
        b.check(watch.until(lambda: watch.last(mac0, 3) == [(4, SERVER_ADDR)] * 3, 60),
                "slot 0's hellos as master: %r" % watch.records)
        # Slot 1 hears the master and takes the backup alias.
        re1.expect(r"^setting server address to %d$" % BACKUP_ADDR, 60)
        b.check(watch.until(lambda: watch.last(mac1, 3) == [(5, BACKUP_ADDR)] * 3, 60),
                "slot 1's hellos as backup of a master: %r" % watch.records)
        b.check(all(SERVER_ADDR not in r for r in watch.records.get(mac1, [])),
                "slot 1 announced the server address while backup: %r" % watch.records)
        first = open_session(b, eng, mac0, 0x4100)
        re0.expect(r"^selftest: pfe peer 0 type 11 index 0 state Online socket 1 ", 60)

        # Slot 0 gives mastership up: its peers are closed and the server
        # address leaves its hellos.
        re0.send("give\n")
        re0.expect(r"^mastership: routing engine 0 relinquishing as master: "
                   r"voluntarily requested$", 60)
        # Its reset leaves from an address no longer its own: the engine
        # learns of the loss from the hellos, as a board does. The program's
        # answer and the kernel's line come in either order.
        re0.expect_all([r"^umship: give error 0 master 0$",
                        r"^pfe_listener_disconnect: conn dropped: listener idx=0, tnpaddr=0x10, "
                        r"reason: transition to slave$",
                        r"^selftest: pfe peer 0 type 11 index 0 state Closed socket 0 "], 60)
        first.close(lost=True)
        watch.forget()
        b.check(watch.until(lambda: watch.last(mac0, 3) == [(4,)] * 3, 60),
                "slot 0's hellos after giving up: %r" % watch.records)

        # Slot 1 takes over; the engine follows the server address to it.
        re1.send("take %d\n" % HOLD)
        re1.expect(r"^mastership: routing engine 1 becoming master$", 60)
        re1.expect(r"^setting server address to 1$", 10)
        re1.expect(r"^umship: take %d error 0 master 1$" % HOLD, 10)
        watch.forget()
        b.check(watch.until(lambda: watch.last(mac1, 3) == [(5, SERVER_ADDR)] * 3, 60),
                "slot 1's hellos as master: %r" % watch.records)
        b.check(all(SERVER_ADDR not in r for r in watch.records.get(mac0, [])),
                "slot 0 still announces the server address: %r" % watch.records)
        # Now slot 0 is the backup that hears the master.
        re0.expect(r"^setting server address to %d$" % BACKUP_ADDR, 60)
        b.check(watch.until(lambda: watch.last(mac0, 3) == [(4, BACKUP_ADDR)] * 3, 60),
                "slot 0's hellos as backup of slot 1: %r" % watch.records)
        second = open_session(b, eng, mac1, 0x4200)
        re1.expect(r"^selftest: pfe peer 0 type 11 index 0 state Online socket 1 ", 60)

        # Both report the new state through their sysctls.
        re0.send("state\n")
        re0.expect(r"^umship: state slot 0 host re0 master 0$", 60)
        re1.send("state\n")
        re1.expect(r"^umship: state slot 1 host re1 master 1$", 60)

        # Slot 1's daemon confirms once with an 8-second hold and falls
        # silent: the relinquish timer gives mastership up (served on the
        # return to user mode, which knows no reason), and slot 0 takes it
        # back; the engine follows the server address once more.
        re1.send("take 8\n")
        re1.expect(r"^umship: take 8 error 0 master 1$", 60)
        re1.send("silent 60\n")
        re1.expect(r"^mastership: routing engine 1 relinquishing as master: unknown reason$",
                   90)
        m = re1.expect(r"^umship: silent (\d+) s master 0$", 30)
        b.check(int(m.group(1)) >= 5, "given up %s s after an 8-second hold" % m.group(1))
        watch.forget()
        b.check(watch.until(lambda: watch.last(mac1, 3) == [(5,)] * 3, 60),
                "slot 1's hellos after the timer: %r" % watch.records)
        second.close(lost=True)
        re0.send("take %d\n" % HOLD)
        re0.expect(r"^mastership: routing engine 0 becoming master$", 60)
        re0.expect(r"^umship: take %d error 0 master 1$" % HOLD, 10)
        watch.forget()
        b.check(watch.until(lambda: watch.last(mac0, 3) == [(4, SERVER_ADDR)] * 3, 60),
                "slot 0's hellos as master again: %r" % watch.records)
        re1.expect(r"^setting server address to %d$" % BACKUP_ADDR, 60)
        b.check(watch.until(lambda: watch.last(mac1, 3) == [(5, BACKUP_ADDR)] * 3, 60),
                "slot 1 takes the alias again: %r" % watch.records)
        open_session(b, eng, mac0, 0x4300)
        for r in (re0, re1):
            b.check("panic" not in r.text(), "%s: panic" % r.name)
            # A master hearing the server address from the other engine.
            b.check("Received TNP server hello when we were master!" not in r.text(),
                    "%s: two masters at once" % r.name)
            b.check("Received TNP backup hello when we were backup!" not in r.text(),
                    "%s: two backups with the alias at once" % r.name)
    check_capture(b, int0.pcap, re0.port(0).mac, re1.port(0).mac)


def check_capture(b, pcap, mac0, mac1):
    """The segment as tshark decodes it: the hellos that carry the server
    address come from one slot at a time, 0, 1, then 0 again; the
    forwarding engine's frames to the server address go to that slot's
    port in the same turns."""
    rows = frames.decode(pcap, ["frame.number", "eth.src", "eth.dst", "data.data"],
                         "eth.type == 0x8850")
    announced, to_server = [], []
    engine = ENGINE_MAC.hex(":")
    for number, src, dst, data in rows:
        tnp = bytes.fromhex(data.replace(":", ""))
        if len(tnp) < 16 or (tnp[0] >> 4) & 3 not in (2, 3):
            continue
        proto = tnp[0] & 0xF
        tdst, tsrc = struct.unpack("!II", tnp[8:16])
        if src == engine and tdst == SERVER_ADDR:
            to_server.append(dst)
        elif proto == pfe_engine.PROTO_HELLO and src in (mac0, mac1):
            length = struct.unpack("!H", tnp[2:4])[0]
            recs = pfe_engine.parse_hello(tnp[16:16 + length], tnp[0] >> 4)[2]
            if any(r[2] == SERVER_ADDR for r in recs):
                announced.append(src)

    def runs(seq):
        return [x for i, x in enumerate(seq) if i == 0 or seq[i - 1] != x]
    b.check(runs(announced) == [mac0, mac1, mac0],
            "the server address announced by %r in turn" % runs(announced))
    b.check(runs(to_server) == [mac0, mac1, mac0],
            "the engine's frames to the server address went to %r in turn" % runs(to_server))


if __name__ == "__main__":
    main([test_two_engines_hand_mastership_over])
