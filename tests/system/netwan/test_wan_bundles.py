#!/usr/bin/env python3
"""IPv4 over a vp unit, a multilink PPP bundle and a multilink frame-relay
bundle, through the test engine. The guest's port program (uping) makes
the engine's ports vp-0/0/0, ls-0/0/0 (multilink PPP, device
encapsulation 17) and ls-0/1/0 (multilink frame relay, 39), each
link-services port on a PIC that takes bundles, through the routing
socket, unit 0 of each with the IPv4 family and an address, and pings the
far end of each subnet. A multilink bundle starts down and comes up
through its member links: each gets one, its media reported up by the
engine (multilink PPP: a SONET port whose PPP unit names it, enabled,
then reported open as the PPP daemon does; multilink frame relay: a
serial port without keepalives whose frame-relay unit names it). The vp
port starts hard down, as every engine port does, until the engine
reports its media up. The engine receives each echo request as a TTP
device frame for its port: behind 18 zero bytes on the vp port, behind
the ls cookie header (0x54, queue 0, the bundle encapsulation, the bundle
id 0, then PPP's protocol 00 21 or frame relay's 03 CC) on the bundles;
it answers each behind the header that port's input takes (none on vp;
on the bundles the PIC's 4-byte header with the bundle id, then the same
framing) as a TTP device frame for the unit, and every ping must be
answered, and so are echo requests the engine then hands up from each
far end. tshark reads both ways of each answered port: raw IPv4
behind the vp port's 18 bytes, PPP (protocol 00 21) behind the MLPPP
bundle's 4-byte cookie or PIC header, and the IPv4 behind the MLFR
bundle's framing, raw (its address travels in the cookie, not in front
of 03 CC). A multilink PIC's port ml-0/2/0 (multilink PPP) sends its echo
requests behind the multilink cookie header (the bundle id 0, a zero
byte, 00 21) and takes the answers behind the same header once its
member link so-0/3/1 has brought its bundle up."""
import re

from systest import main, check, user_program
import em_peer
import pfe_engine
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, start_peer
from netwan.test_wan_fr import PORT, wan_port

PINGS = 3
LT_PPP, LT_RAW = 9, 101
# name, port type, device encapsulation, our address, the far end,
# the unit's encapsulation (bundles), whether its pings are answered.
# The vp port pings last: it starts hard down, and its line is up once the
# engine has reported media up for it.
PORTS = [
    ("ls-0/0/0", 51, 17, "10.22.1.1/30", "10.22.1.2", 28, True),
    ("ls-0/1/0", 51, 39, "10.23.1.1/30", "10.23.1.2", 29, True),
    ("ml-0/2/0", 23, 17, "10.24.1.1/30", "10.24.1.2", 28, True),
    ("vp-0/0/0", 96, 0, "10.21.1.1/30", "10.21.1.2", None, True),
]
# A multilink bundle starts down and comes up through its member links:
# each gets one, a SONET port's PPP unit naming it and reported open
# (multilink PPP), or a serial port's frame-relay unit naming it, its
# keepalives off (multilink frame relay).
MEMBERS = [("ls-0/0/0", "so-0/3/0", "member"), ("ml-0/2/0", "so-0/3/1", "member"),
           ("ls-0/1/0", "so-0/3/2", "frmember")]
MEMBER_PORT = re.compile(r"uping: member \S+ device index (\d+)$", re.M)


def test_ping_over_vp_and_bundles(m):
    prog = user_program(m, "uping")
    words = [wan_port(n, pt, enc, None, addr, 0, pic=wan_link.LS_PIC if u else 0)
             for n, pt, enc, addr, _, u, _ in PORTS]
    append = "selftest=pfe,pfewan pfewan.ports=" + ";".join(words)
    cmds = ["%s,%s,%s.0" % (cmd, port, bundle) for bundle, port, cmd in MEMBERS]
    cmds += ["ping,%s,%d,56" % (p[4], PINGS) for p in PORTS]
    for i, c in enumerate(cmds):
        append += " uping.cmd.%d=%s" % (i, c)
    g = Guest(m, append, [(MAC0, None)], modules=[prog + " type=exec_image"])
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        by_name = {p[0]: p for p in PORTS}
        names = {}
        raised = set()

        def learn():
            # A member's SONET port starts hard down too: the engine
            # reports its media up, and the member link opens.
            for dev in MEMBER_PORT.findall(g.text()):
                if int(dev) and int(dev) not in raised:
                    raised.add(int(dev))
                    conn.send_record(pfe_engine.ipc_unit(
                        pfe_engine.ifd_media_msg(int(dev), True)))
            for name, dev, unit in PORT.findall(g.text()):
                names[int(dev)] = name
                encaps = by_name[name][5]
                if encaps is None:
                    # A vp- port starts hard down: its line comes up as
                    # the engine reports media up.
                    if int(dev) not in raised:
                        raised.add(int(dev))
                        conn.send_record(pfe_engine.ipc_unit(
                            pfe_engine.ifd_media_msg(int(dev), True)))
                    relay.add_port(int(dev), int(unit), bytes(18), b"")
                elif name.startswith("ml-"):
                    relay.add_port(int(dev), int(unit), wan_link.ml_cookie(0, 2, encaps),
                                   wan_link.ml_cookie(0, 2, encaps))
                else:
                    # Each bundle is the first of its PIC: id 0.
                    relay.add_port(int(dev), int(unit), wan_link.ls_cookie(0, 2, encaps),
                                   wan_link.ls_up_header(0, 2, encaps))

        done = re.compile(r"uping: (\d+) transmitted, (\d+) received")
        relay.run(300, until=lambda: len(done.findall(g.text())) == len(PORTS), each=learn)
        out = g.text()
        results = done.findall(out)
        for name, _, _, addr, _, _, _ in PORTS:
            check("uping: %s.0 %s device 0 unit 0 family 0 address 0" % (name, addr)
                  in out.splitlines(), g, "%s was not set up" % name)
        check(len(results) == len(PORTS) and
              all(int(r[1]) == (PINGS if p[6] else 0) for r, p in zip(results, PORTS)), g,
              "pings %r; the engine got %r" % (results, {d: [f[:8].hex() for f in fs[:1]]
                                                         for d, fs in relay.frames.items()}))
        check(len(relay.ports) == len(PORTS), g, "ports printed: %r" % relay.ports)
        for dev, (unit, hdr, _) in relay.ports.items():
            requests = [f for f in relay.frames[dev]
                        if wan_link.echo_reply(f[len(hdr):]) is not None]
            check(len(requests) >= PINGS and all(f.startswith(hdr) for f in requests), g,
                  "device %d: echo requests without header %s" % (dev, hdr.hex()))
        for bundle, port, _ in MEMBERS:
            check("uping: member %s of %s.0 device 0 unit 0 family 0 up 0" % (port, bundle)
                  in out, g, "the member %s of %s did not open" % (port, bundle))
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
        # Echo requests the engine hands up are answered on the ports
        # that are up.
        up = [(dev, by_name[names[dev]]) for dev in relay.ports if by_name[names[dev]][6]]
        wan_ping.answered_up(g, relay, [wan_ping.Port(p[0], p[1], p[2], None,
                                                      p[3].split("/")[0], p[4],
                                                      relay.ports[dev][1], relay.ports[dev][2])
                                        for dev, p in up], {p[0]: dev for dev, p in up})
    finally:
        g.stop()
    for dev, (unit, hdr, reply_hdr) in relay.ports.items():
        name = names[dev]
        _, _, _, addr, theirs, encaps, answered = by_name[name]
        if not answered:
            continue
        ours = addr.split("/")[0]
        requests = [f for f in relay.frames[dev] if f.startswith(hdr) and
                    wan_link.echo_reply(f[len(hdr):]) is not None]
        for way, frames, h, src, dst, icmp in (("out", requests, hdr, ours, theirs, "8"),
                                               ("in", relay.replies[dev], reply_hdr, theirs,
                                                ours, "0")):
            if encaps == 28:
                frames, linktype, protocols = [f[len(h) - 2:] for f in frames], LT_PPP, "ppp"
            else:
                frames, linktype, protocols = [f[len(h):] for f in frames], LT_RAW, "raw"
            rows = wan_ping.tshark_rows(m, "bundle-%s-%s" % (name.replace("/", "_"), way),
                                        frames, linktype, ["frame.protocols", "ip.src",
                                                           "ip.dst", "icmp.type"])
            want = (protocols + ":ip:icmp:data", src, dst, icmp)
            wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                            "%s %s: tshark read %r, not %r" % (name, way, rows[:2], want))
    print("vp and bundles: %d pings answered on each of %d ports and read by tshark"
          % (PINGS, len(PORTS)))


if __name__ == "__main__":
    main([test_ping_over_vp_and_bundles])
