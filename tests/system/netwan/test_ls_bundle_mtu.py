#!/usr/bin/env python3
"""A multilink PPP bundle's link MTU bounds its IPv4 family. The guest's
port program (uping) makes the engine's link-services port ls-0/0/0
(multilink PPP, on a PIC that takes bundles) with its bundle unit 0, the
IPv4 family (MTU 1500) and an address, and a member link that brings the
bundle up. A ping of 1400 bytes then reaches the engine whole and is
answered. The unit is changed through the routing socket to the MTU
1004: the bundle carries 1000 bytes, so the family's MTU comes down to
1000 and the next 1400-byte ping reaches the engine as IPv4 fragments of
at most 1000 bytes (the engine answers whole requests only). Small pings
are still answered."""
import re
import struct

from systest import main, check
import wan_link
from ls_bundle_guest import BUNDLE, COOKIE, BundleGuest

OURS, THEIRS = "10.22.3.1/30", "10.22.3.2"
MEMBER = "so-0/3/0"
BIG, LINK_MTU = 1400, 1004
DONE = re.compile(r"^uping: (\d+) transmitted, (\d+) received$", re.M)
LINKMTU = re.compile(r"^uping: linkmtu ls-0/0/0\.0 (\d+) error (-?\d+)$", re.M)
STEPS = ["member,%s,%s.0" % (MEMBER, BUNDLE),
         "ping,%s,1,%d" % (THEIRS, BIG),
         "linkmtu,%s,0,%d" % (BUNDLE, LINK_MTU),
         "ping,%s,1,%d" % (THEIRS, BIG),
         "ping,%s,2,56" % THEIRS]
WANT_PINGS = [(1, 1), (1, 0), (2, 2)]


def whole_echo_reply(ip):
    """The echo reply to an unfragmented request only."""
    if len(ip) >= 20 and struct.unpack("!H", ip[6:8])[0] & 0x3FFF:
        return None
    return wan_link.echo_reply(ip)


def ipv4_packets(frames):
    """(total length, more-fragments, offset) of each IPv4 packet from the
    guest to the far end behind the bundle's cookie header."""
    out = []
    for f in frames:
        if not f.startswith(COOKIE):
            continue
        ip = f[len(COOKIE):]
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[16:20] != bytes(map(int, THEIRS.split("."))):
            continue
        frag = struct.unpack("!H", ip[6:8])[0]
        out.append((struct.unpack("!H", ip[2:4])[0], bool(frag & 0x2000), frag & 0x1FFF))
    return out


def test_a_bundles_link_mtu_bounds_its_family(m):
    bg = BundleGuest(m, OURS, STEPS, reply=whole_echo_reply)
    g = bg.g
    try:
        bg.relay.run(300, until=lambda: len(DONE.findall(g.text())) == len(WANT_PINGS),
                     each=bg.learn)
        out = g.text()
        check("uping: %s.0 %s device 0 unit 0 family 0 address 0" % (BUNDLE, OURS)
              in out.splitlines(), g, "the bundle was not set up")
        check("uping: member %s of %s.0 device 0 unit 0 family 0 up 0" % (MEMBER, BUNDLE)
              in out.splitlines(), g, "the member did not open")
        check(LINKMTU.findall(out) == [(str(LINK_MTU), "0")], g,
              "the MTU change %r" % LINKMTU.findall(out))
        pings = [(int(a), int(b)) for a, b in DONE.findall(out)]
        check(pings == WANT_PINGS, g, "pings %r, not %r" % (pings, WANT_PINGS))
        check(bg.bundle is not None, g, "the bundle port was not announced")
        packets = ipv4_packets(bg.relay.frames.get(bg.bundle[0], []))
        big = [p for p in packets if p[0] > 100 or p[1] or p[2]]
        whole = BIG + 28
        check(big[:1] == [(whole, False, 0)], g, "the first big ping %r" % big[:3])
        frags = big[1:]
        check(len(frags) >= 2 and all(length <= LINK_MTU - 4 for length, _, _ in frags) and
              frags[0][1] and frags[0][2] == 0 and not frags[-1][1] and
              sum(length - 20 for length, _, _ in frags) == whole - 20, g,
              "the second big ping's fragments %r" % frags)
        check(not bg.relay.faults, g, "faults %r" % bg.relay.faults[:5])
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        bg.stop()
    print("bundle link MTU %d: a %d-byte ping whole before, in %d fragments after"
          % (LINK_MTU, BIG, len(frags)))


if __name__ == "__main__":
    main([test_a_bundles_link_mtu_bounds_its_family])
