#!/usr/bin/env python3
"""An MFR member link of the kernel against a far end speaking the link
integrity protocol of FRF.16.1 (a small peer written from the standard).
The guest's program (umfrlink) makes the MFR bundle device ls-0/1/0:1 on a
link-services PIC and the member link so-0/0/1 (encapsulation 39, unit 0,
family 49 naming the bundle). The kernel's ADD_LINK names the bundle and
the link; answered and added by the far end, it acknowledges the far
end's ADD_LINK and sends HELLOs on its T_HELLO timer, each with a fresh
magic number and a timestamp; the far end's HELLOs are acknowledged with
their timestamp echoed, a timestamp longer than the 17 bytes kept never
echoed. Then the far end withholds its acknowledgements: the kernel
repeats its HELLO on T_ACK up to N_MAX_RETRY times, then gives the link
up and asks to add it again; answered again, the link comes back and its
HELLOs resume."""
import re
import struct
import time

from systest import main, check, user_program
import em_peer
import mfr_lip_peer as lip
import pfe_engine
import wan_link
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, start_peer
import wan_ping

PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
BUNDLE, MEMBER = "ls-0/1/0:1", "so-0/0/1"


def test_mfr_link_against_a_far_end(m):
    prog = user_program(m, "umfrlink")
    bundle = wan_ping.wan_port(BUNDLE, 51, 39, None, "10.23.1.1/30", 0, pic=wan_link.LS_PIC)
    append = ("selftest=pfe,pfewan pfewan.program=/bin/umfrlink pfewan.ports=%s;%s,%s"
              % (bundle, MEMBER, BUNDLE))
    g = Guest(m, append, [(MAC0, None)], modules=[prog + " type=exec_image"])
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR,
                                  reply=lambda ip: None)
        state = {}
        peer = lip.MfrLipPeer(lambda f: relay.hand_up(state["unit"], f))

        def learn():
            for name, dev, unit in PORT.findall(g.text()):
                if name == MEMBER and "dev" not in state:
                    state["dev"], state["unit"] = int(dev), int(unit)
                    relay.control[int(dev)] = peer.take
                    for f in relay.pending.pop(int(dev), []):
                        peer.take(f)

        # The kernel asks to add the link, names bundle and link, and once
        # added acknowledges ours and says hello.
        relay.run(240, until=lambda: len(peer.of(lip.HELLO)) >= 2, each=learn)
        check("umfrlink: %s bundle %s device 0 unit 0 family 0" % (MEMBER, BUNDLE)
              in g.text(), g, "the member link was not made")
        adds = peer.of(lip.ADD_LINK)
        check(adds, g, "no ADD_LINK: %r" % [r["type"] for r in peer.received])
        a = adds[0]["ies"]
        check(a.get(lip.IE_BUNDLE) == BUNDLE.encode() + b"\0" and
              a.get(lip.IE_LINK) == MEMBER.encode() + b"\0" and
              len(a.get(lip.IE_MAGIC, b"")) == 4, g, "ADD_LINK elements %r" % a)
        acks = peer.of(lip.ADD_LINK_ACK)
        check(acks and len(acks[0]["ies"].get(lip.IE_MAGIC, b"")) == 4, g,
              "our ADD_LINK was not acknowledged: %r" % [r["type"] for r in peer.received])
        hellos = peer.of(lip.HELLO)
        check(len(hellos) >= 2, g, "%d HELLOs" % len(hellos))
        check(all(r["order"] == [lip.IE_MAGIC, lip.IE_TS] and len(r["ies"][lip.IE_TS]) == 8
                  for r in hellos), g, "HELLO elements %r" % [r["ies"] for r in hellos])
        magics = [r["ies"][lip.IE_MAGIC] for r in peer.received]
        check(len(set(magics)) == len(magics) and
              struct.pack("!I", peer.magic) not in magics, g, "magic numbers %r" % magics)

        # Our HELLOs: acknowledged with the timestamp echoed; one too long
        # to keep is not echoed.
        for stamp in (b"\x01\x02\x03\x04\x05\x06\x07\x08", bytes(range(30)),
                      b"\x11\x12\x13\x14"):
            before = len(peer.of(lip.HELLO_ACK))
            peer.hello(stamp)
            relay.run(60, until=lambda: len(peer.of(lip.HELLO_ACK)) > before)
            got = peer.of(lip.HELLO_ACK)
            check(len(got) > before, g, "HELLO with a %d-byte timestamp not acknowledged"
                  % len(stamp))
            echo = got[before]["ies"].get(lip.IE_TS)
            if len(stamp) <= 17:
                check(echo == stamp, g, "timestamp %r echoed as %r" % (stamp, echo))
            else:
                check(echo is None or (len(echo) <= 17 and echo != stamp), g,
                      "a %d-byte timestamp echoed as %r" % (len(stamp), echo))

        # Acknowledgements withheld: HELLO repeated, then the link is
        # given up and added again.
        peer.acking = False
        quiet = time.time()
        relay.run(180, until=lambda: peer.of(lip.ADD_LINK, quiet) or
                  peer.of(lip.REMOVE_LINK, quiet))
        again = peer.of(lip.ADD_LINK, quiet) or peer.of(lip.REMOVE_LINK, quiet)
        check(again, g, "the link stayed up without acknowledgements: %r"
              % [r["type"] for r in peer.received if r["time"] >= quiet])
        unacked = [r for r in peer.of(lip.HELLO, quiet) if r["time"] < again[0]["time"]]
        check(len(unacked) >= 2, g, "%d HELLOs before the link was given up" % len(unacked))
        gaps = [b["time"] - a["time"] for a, b in zip(unacked, unacked[1:])]
        check(all(1.5 <= x <= 30 for x in gaps), g, "HELLO retries %r apart" % gaps)

        # Answered again: added, and HELLOs resume.
        peer.acking = True
        peer.added = False
        back = time.time()
        relay.run(180, until=lambda: len(peer.of(lip.HELLO_ACK, back)) +
                  len(peer.of(lip.HELLO, back)) >= 2 and peer.of(lip.ADD_LINK_ACK, back))
        check(peer.of(lip.ADD_LINK_ACK, back) and peer.of(lip.HELLO, back), g,
              "the link did not come back: %r" % [r["type"] for r in peer.received
                                                   if r["time"] >= back])
        check(not peer.faults, g, "frames that are no control frames %r" % peer.faults[:3])
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check("panic" not in g.text(), g, "panic")
        types = [r["type"] for r in peer.received]
    finally:
        g.stop()
    print("MFR link: %d control frames from the kernel, %d HELLOs, given up and added again"
          % (len(types), types.count(lip.HELLO)))


if __name__ == "__main__":
    main([test_mfr_link_against_a_far_end])
