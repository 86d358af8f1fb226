#!/usr/bin/env python3
"""Mastership as the chassis daemon drives it, seen from a forwarding
engine on the internal Ethernet. em0 and em1 carry the TNP family with
address 4; a user program is refused mastership without the super-user and
while the engine is being rebooted, takes it with a 6-second hold,
confirms it six times and falls silent. The engine outside hears em0's
hellos: one record (address 4) while backup, a second record with the
chassis-server address 1 while master, sent from that address, and one
record again once the kernel gave mastership up at the relinquish timer."""
import time

from systest import main, check
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, MAC1, program_module

GUEST_ADDR = 4
SERVER_ADDR = 1     # chassis 0
PEER_MAC = em_peer.mac_bytes("02:00:00:00:00:98")


def boot(m):
    return Guest(m, "selftest=pfe,mastership", [(MAC0, None), (MAC1, None)],
                 modules=[program_module(m, "umaster")])


def in_order(g, text, prefixes):
    """Every prefix begins a console line, in this order."""
    lines = text.splitlines()
    at = 0
    for want in prefixes:
        found = next((i for i in range(at, len(lines)) if lines[i].startswith(want)), None)
        check(found is not None, g, "missing, or out of order: %r" % want)
        at = found + 1


def has_line(g, prefix):
    return any(l.startswith(prefix) for l in g.text().splitlines())


def hello_records(eng, g, until, timeout):
    """The address lists of the guest's hellos (those naming its own
    address) heard until until() holds. While it is master it sends them
    from the chassis-server address, otherwise from its own."""
    seen = []
    end = time.time() + timeout
    while time.time() < end and not until():
        if time.time() - eng.last_hello > 0.8:
            eng.send_hello()
        got = eng.recv_tnp(0.5)
        if got is None:
            continue
        (ver, proto, frag, length, seq, dst, src, payload), frame = got
        if proto != pfe_engine.PROTO_HELLO:
            continue
        records = tuple(r[2] for r in pfe_engine.parse_hello(payload, ver)[2])
        if GUEST_ADDR not in records:
            continue
        want = SERVER_ADDR if SERVER_ADDR in records else GUEST_ADDR
        check(src == want, g, "a hello with the records %r came from %d" % (records, src))
        seen.append(records)
    return seen


def test_server_address_follows_mastership(m):
    g = boot(m)
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, 0x10)
        backup = hello_records(eng, g, lambda: has_line(g, "umaster: master "), 240)
        # The program prints its line after the kernel took mastership, so
        # the first master hellos can come before the line does.
        while backup and backup[-1] == (GUEST_ADDR, SERVER_ADDR):
            backup.pop()
        check(backup and all(r == (GUEST_ADDR,) for r in backup), g,
              "hellos while backup: %r" % backup[-5:])
        master = hello_records(eng, g, lambda: has_line(g, "umaster: confirmed"), 120)
        check(len(master) >= 3 and all(r == (GUEST_ADDR, SERVER_ADDR) for r in master[1:]), g,
              "hellos while master: %r" % master)
        silent = hello_records(eng, g, lambda: has_line(g, "umaster: done"), 120)
        check(silent and silent[0] == (GUEST_ADDR, SERVER_ADDR), g,
              "hellos while silent: %r" % silent)
        # Hellos sent before the move may still be on their way; from the
        # first one without the server address on, none carries it.
        after = []
        end = time.time() + 60
        while after.count((GUEST_ADDR,)) < 3 and time.time() < end:
            after += hello_records(eng, g, lambda: False, 1)
        tail = after[after.index((GUEST_ADDR,)):] if (GUEST_ADDR,) in after else []
        check(len(tail) >= 3 and all(r == (GUEST_ADDR,) for r in tail), g,
              "hellos after the silence: %r" % after)
        g.wait_line("umaster: done, 0 failed", 30)
        text = g.text()
        in_order(g, text, [
            "selftest: mastership em1 0 local 4 engine 1",
            "umaster: start mastership ",
            "umaster: user write 1",
            "umaster: while rebooting 1 master ",
            "umaster: alive interval 21",
            "mastership: routing engine 0 becoming master",
            "setting server address to 1",
            "umaster: master 1 write 0",
            "umaster: confirmed 6 master 1",
            "mastership: routing engine 0 relinquishing as master: unknown reason",
            "setting server address to 0",
            "umaster: done, 0 failed",
        ])
        silence = [l for l in text.splitlines() if l.startswith("umaster: backup ")]
        check(silence and silence[0].startswith("umaster: backup 1 after "), g,
              "mastership was not given up: %r" % silence)
        secs = int(silence[0].split()[4])
        check(secs >= 3, g, "given up %d s after the last confirmation of a 6 s hold" % secs)
        check("panic" not in text, g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_server_address_follows_mastership])
