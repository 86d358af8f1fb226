#!/usr/bin/env python3
"""A key daemon (uescard) sets up an encryption-services card through the
routing socket while a test forwarding engine outside the guest plays the
card behind FPC 11 (pfe_engine.EsCard): the es- device, its services unit
with the IPsec family and an MPLS family, an inbound ESP SA (3DES-CBC, HMAC-SHA1, a 32-byte
replay window) and an outbound AH SA (HMAC-MD5, no window) in tunnel
mode, both bound to the unit; then everything is deleted. The engine is
handed the device with the card's MTU and speed, each SA as the card's SA
message, checked field by field: the SPI, the replay mode, the cookie
(the inbound SA odd, the outbound one its even mate), the peer address,
the HMAC inner and outer states after one pad block of the whole key
(computed here from the key with SHA-1 and MD5 of our own, not the
kernel's), the encryption key, the algorithm codes; the inbound SA's
channel on the unit after its SA, none for the outbound SA (its tunnel
has no encapsulation unit); at the end each SA's delete, the inbound
channel's delete, and the unit and device removals after them."""
import hashlib
import math
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0
from pfe.test_pfe import PFPC, wait_has, neighbour_engine, start_peer

P = pfe_engine
DEV = "es-%d/0/0" % PFPC
UNIT_INDEX = 3001
SUBTYPES = tuple(P.IFM_SIZES) + (P.ES_SA_MSG, P.ES_CHAN_ADD, P.ES_CHAN_DEL)
PHASES = ("device", "sa", "delete")
# The daemon's keys (user/bin/rtsock/uescard.c).
SHA1_KEY = bytes([0x0b] * 20)
DES3_KEY = bytes.fromhex("0123456789abcdef23456789abcdef01456789abcdef0123")
MD5_KEY = b"Jefe" * 4


def rol(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xffffffff


def sha1_block_state(block):
    """SHA-1's chaining words after one 64-byte block (FIPS 180-4)."""
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0]
    w = list(struct.unpack("!16I", block))
    for t in range(16, 80):
        w.append(rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1))
    a, b, c, d, e = h
    for t in range(80):
        if t < 20:
            f, k = (b & c) | (~b & d), 0x5a827999
        elif t < 40:
            f, k = b ^ c ^ d, 0x6ed9eba1
        elif t < 60:
            f, k = (b & c) | (b & d) | (c & d), 0x8f1bbcdc
        else:
            f, k = b ^ c ^ d, 0xca62c1d6
        a, b, c, d, e = (rol(a, 5) + f + e + k + w[t]) & 0xffffffff, a, rol(b, 30), c, d
    return [(x + y) & 0xffffffff for x, y in zip(h, (a, b, c, d, e))]


MD5_S = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
MD5_K = [int(abs(math.sin(i + 1)) * 2 ** 32) & 0xffffffff for i in range(64)]


def md5_block_state(block):
    """MD5's chaining words after one 64-byte block (RFC 1321)."""
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
    m = struct.unpack("<16I", block)
    a, b, c, d = h
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | ~d & 0xffffffff), (7 * i) % 16
        f = (f + a + MD5_K[i] + m[g]) & 0xffffffff
        a, d, c, b = d, c, b, (b + rol(f, MD5_S[i])) & 0xffffffff
    return [(x + y) & 0xffffffff for x, y in zip(h, (a, b, c, d))]


def pad_states(state_of, key):
    """The 20-byte inner and outer fields the card is given: the states
    after key XOR ipad and key XOR opad, each word most significant byte
    first, zero-filled."""
    k = key.ljust(64, b"\0")
    out = []
    for pad in (0x36, 0x5c):
        words = state_of(bytes(b ^ pad for b in k))
        out.append(struct.pack("!%dI" % len(words), *words).ljust(20, b"\0"))
    return out


def boot(m):
    return Guest(m, "selftest=pfe,pfeescard", [(MAC0, None)],
                 modules=[user_program(m, "uescard") + " type=exec_image"])


def run_phases(g, conn, card):
    last = "selftest: pfeescard %s delivered 1" % PHASES[-1]

    def done():
        card.apply_records(conn.records)
        return (last in g.text().splitlines() and not conn.unacked and
                P.IFD_REMOVE in card.subtypes())
    conn.run(180, until=done)
    check(last in g.text().splitlines(), g, "the phases were not all delivered")
    check(done(), g, "the device's removal never reached the engine: %r" % card.log)


def test_card_gets_its_sas(m):
    # The block functions first: one padded block of "abc" must give
    # hashlib's digests.
    assert sha1_block_state(b"abc" + b"\x80" + bytes(52) + struct.pack("!Q", 24)) == \
        list(struct.unpack("!5I", hashlib.sha1(b"abc").digest()))
    assert md5_block_state(b"abc" + b"\x80" + bytes(52) + struct.pack("<Q", 24)) == \
        list(struct.unpack("<4I", hashlib.md5(b"abc").digest()))

    g = boot(m)
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4800, rules=P.ifm_rules(SUBTYPES))
        wait_has(g, "selftest: pfeescard engine online", 60)
        card = P.EsCard()
        run_phases(g, conn, card)
        for phase in PHASES:
            check("uescard: %s %s error 0 0 0 0" % (phase, DEV) in g.text(), g,
                  "phase %s: error" % phase)
        check(not card.faults, g, "card faults %r" % card.faults)
        log = card.log
        sub = [st for st, _ in log]

        # The device: slot, port type, the card's MTU and speed.
        dev = next(f for st, f in log if st == P.IFD_ADD)
        check((dev["name"], dev["fpc"], dev["pic"], dev["porttype"]) == (DEV, PFPC, 0, 31), g,
              "IFD add %r" % dev)
        cfg = [P.decode_ifm(P.IFD_CONFIG, pl) for rec in conn.records
               for (t, st, _, pl) in P.parse_unit(rec) or []
               if t == P.IPC_IFM and st == P.IFD_CONFIG and
               struct.unpack_from("!I", pl, 0)[0] == dev["index"]]
        check(cfg and cfg[0]["mtu"] == 3900 and cfg[0]["speed"] == 800000000, g,
              "the card's MTU and speed %r" % cfg)
        unit = next(f for st, f in log if st == P.IFL_ADD)
        check((unit["index"], unit["device"]) == (UNIT_INDEX, dev["index"]), g, "unit %r" % unit)

        adds = [f for st, f in log if st == P.ES_SA_MSG and f["op"] == 1]
        check(len(adds) == 2, g, "SA adds %r" % adds)
        inb, outb = adds
        inner, outer = pad_states(sha1_block_state, SHA1_KEY)
        want_in = {"device": dev["index"], "spi": 0x1001, "aux_spi": 0, "replay": 3,
                   "cookie": 1, "peer": "192.0.2.2", "inner": inner, "outer": outer,
                   "enc_key": DES3_KEY, "proto": 0, "auth_len": 20, "auth_alg": 2,
                   "enc_len": 24, "enc_alg": 1, "outbound": 0, "has_enc": 1, "one": 1,
                   "has_auth": 1, "seq": 0}
        for k, v in want_in.items():
            check(inb[k] == v, g, "inbound SA field %s: %r, not %r" % (k, inb[k], v))
        inner, outer = pad_states(md5_block_state, MD5_KEY)
        want_out = {"device": dev["index"], "spi": 0x2002, "aux_spi": 0, "replay": 1,
                    "cookie": 0, "peer": "192.0.2.2", "inner": inner, "outer": outer,
                    "enc_key": b"", "proto": 1, "auth_len": 16, "auth_alg": 1, "enc_len": 0,
                    "enc_alg": 0, "outbound": 1, "has_enc": 0, "one": 1, "has_auth": 1,
                    "seq": 0}
        for k, v in want_out.items():
            check(outb[k] == v, g, "outbound SA field %s: %r, not %r" % (k, outb[k], v))

        # The inbound SA's channel right after it; none for the outbound.
        chans = [(st, f) for st, f in log if st in (P.ES_CHAN_ADD, P.ES_CHAN_DEL)]
        check([(st, f["unit"], f["cookie"], f["encap"]) for st, f in chans] ==
              [(P.ES_CHAN_ADD, UNIT_INDEX, 1, 0), (P.ES_CHAN_DEL, UNIT_INDEX, 1, 0)], g,
              "channels %r" % chans)
        i_add = next(i for i, (st, f) in enumerate(log) if st == P.ES_SA_MSG and f is inb)
        check(sub[i_add + 1] == P.ES_CHAN_ADD, g, "the channel does not follow its SA: %r" % sub)

        # The deletes name each SA by SPI, cookie, peer and protocol code;
        # the channel goes after its SA, the unit and device after them.
        dels = [(i, f) for i, (st, f) in enumerate(log) if st == P.ES_SA_MSG and f["op"] == 2]
        check([(f["spi"], f["cookie"], f["peer"], f["proto"]) for _, f in dels] ==
              [(0x1001, 1, "192.0.2.2", 0), (0x2002, 0, "192.0.2.2", 1)], g, "deletes %r" % dels)
        c_del = sub.index(P.ES_CHAN_DEL)
        check(dels[0][0] < c_del < sub.index(P.IFL_REMOVE) < sub.index(P.IFD_REMOVE) and
              dels[1][0] < sub.index(P.IFL_REMOVE), g, "removal order %r" % sub)
        check(not card.sas and not card.channels and not card.devices, g,
              "the card still holds %r %r" % (card.sas, card.channels))
        check(g.program_status("pfeescard") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_card_gets_its_sas])
