#!/usr/bin/env python3
"""IPv4 over a frame-relay point-to-point unit, through the test engine.
The guest's port program (uping) makes the engine's serial port so-0/0/0
with the frame-relay encapsulation (5) through the routing socket, its
point-to-point unit 0 on DLCI 100 (the unit's link-level address), the
IPv4 family and the address 10.20.1.1/30; then it pings 10.20.1.2, the
far end of the DLCI. The engine (the FPC of slot 0, TNP address 0x10)
receives each echo request as a TTP device frame for the port and checks
that it starts with the DLCI's Q.922 address, control 0x03 and NLPID 0xCC
(RFC 2427); it answers behind the same header as a TTP device frame for
the unit, and the guest's ping must see every reply. Echo requests the
engine then hands up from the far end are answered behind the DLCI. tshark then decodes
the frames both ways with its frame-relay dissector: DLCI 100, IPv4 echo
request out and echo reply in."""
import os
import re
import shutil
import subprocess

from systest import main, check, Failure, user_program
import em_peer
import wan_link
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine
import wan_ping
from wan_ping import wan_port

OURS, THEIRS = "10.20.1.1", "10.20.1.2"
PINGS = 4
PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
UNIT_P2P = 0x10


def test_ping_over_frame_relay(m):
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    dump = os.path.join(m.tmp, "em0-wan-fr.pcap")
    hdr = wan_link.fr_ip(wan_link.DLCI)
    port = wan_port("so-0/0/0", 13, 5, wan_link.sdl(wan_link.SDL_FR, wan_link.q922(wan_link.DLCI)),
                    OURS + "/30")
    prog = user_program(m, "uping")
    append = ("selftest=pfe,pfewan pfewan.ports=%s uping.cmd.0=ping,%s,%d,56"
              % (port, THEIRS, PINGS))
    g = Guest(m, append, [(MAC0, dump)], modules=[prog + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)

        def learn():
            for name, dev, unit in PORT.findall(g.text()):
                if name == "so-0/0/0":
                    relay.add_port(int(dev), int(unit), hdr, hdr)

        done = re.compile(r"uping: (\d+) transmitted, (\d+) received")
        relay.run(240, until=lambda: done.search(g.text()) is not None, each=learn)
        out = g.text()
        check("uping: so-0/0/0.0 %s/30 device 0 unit 0 family 0 address 0" % OURS
              in out.splitlines(), g, "the port was not set up")
        got = done.search(out)
        check(got is not None and int(got.group(2)) == PINGS, g,
              "ping over frame relay: %s; the engine got %r, answered %r" %
              (got.group(0) if got else "no result",
               {d: [f[:12].hex() for f in fs[:2]] for d, fs in relay.frames.items()},
               {d: len(r) for d, r in relay.replies.items()}))
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check(len(relay.ports) == 1, g, "the port's indexes were not printed")
        dev = next(iter(relay.ports))
        sent = relay.frames.get(dev, [])
        requests = [f for f in sent if wan_link.echo_reply(f[len(hdr):]) is not None]
        check(len(requests) >= PINGS and all(f.startswith(hdr) for f in requests), g,
              "echo requests without the DLCI header: %r" % [f[:8].hex() for f in sent[:4]])
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
        # Echo requests the engine hands up are answered behind the DLCI.
        wan_ping.answered_up(g, relay, [wan_ping.Port("so-0/0/0", 13, 5, None, OURS, THEIRS,
                                                      hdr)], {"so-0/0/0": dev})
    finally:
        g.stop()

    # tshark's frame-relay dissector on both directions.
    for name, frames, icmp in (("out", requests, "8"), ("in", relay.replies[dev], "0")):
        path = os.path.join(m.tmp, "fr-%s.pcap" % name)
        wan_link.pcap(path, frames, wan_link.LT_FRELAY)
        res = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "fr.dlci", "-e",
                              "ip.src", "-e", "ip.dst", "-e", "icmp.type"],
                             capture_output=True, text=True, timeout=120)
        check(res.returncode == 0, g, "tshark failed: %s" % res.stderr)
        rows = [tuple(r.split("\t")) for r in res.stdout.splitlines()]
        want = (str(wan_link.DLCI),) + ((OURS, THEIRS) if icmp == "8" else (THEIRS, OURS)) + (icmp,)
        check(len(rows) >= PINGS and all(r == want for r in rows), g,
              "tshark read the %s frames as %r, not %r" % (name, rows[:3], want))
    print("frame relay: %d pings answered over DLCI %d" % (PINGS, wan_link.DLCI))


if __name__ == "__main__":
    main([test_ping_over_frame_relay])
