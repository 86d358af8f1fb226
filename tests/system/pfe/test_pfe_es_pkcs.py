#!/usr/bin/env python3
"""The key daemon's public-key operations computed by an encryption-
services card: uescard makes the es- device, then writes RSA sign and
verify, DSA sign and verify and Diffie-Hellman generate and compute
requests (routing-socket type 42) naming it; the kernel relays each to the
card as an IF-management message of subtypes 99 to 104, and the test
engine, playing the card behind FPC 11, answers from the payload alone
with values python3-cryptography computes (pkcs_card). The program prints
the answers it is handed (type 45) and the test verifies them on its own,
with the library and the keys' public halves: the RSA signature over the
message with PKCS#1 v1.5 and SHA-256, the DSA signature over SHA-1 of its
message, the Diffie-Hellman shared value against the far end's private
value; each verification request is answered as verified for the true
signature and not for one with a bit turned. No private value (the RSA
primes and CRT values, the DSA x, the card's Diffie-Hellman x) is ever on
the console."""
import os
import re
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
import pkcs_card
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, padding, rsa, utils
from dev.test_em import Guest, MAC0
from pfe.test_pfe import PFPC, wait_has, neighbour_engine, start_peer
from pfe.test_pfe_escard import SUBTYPES as ES_SUBTYPES

DEV = "es-%d/0/0" % PFPC
SUBTYPES = ES_SUBTYPES + pkcs_card.SUBTYPES
from qemu_run import TOP as REPO
RSA_MESSAGE = b"rsa message of the pkcs card test"
DSA_MESSAGE = b"dsa message of the pkcs card test"
LINE = re.compile(r"^uescard: pkcs (\S+) error (-?\d+) status (\d+) verify (\d+) (\S+) ?"
                  r"([0-9a-f]*)\r?$", re.M)
DH_LINE = re.compile(r"^uescard: pkcs dh-generate error (-?\d+) status (\d+) x-bytes (\d+) "
                     r"public ([0-9a-f]+)\r?$", re.M)


def header_numbers(name):
    """The byte arrays of a header of the user programs, as integers."""
    src = open(os.path.join(REPO, "user", "bin", "rtsock", name)).read()
    return {m.group(1): int.from_bytes(bytes(int(x, 16) for x in
                                             re.findall(r"0x([0-9a-f]{2})", m.group(2))), "big")
            for m in re.finditer(r"unsigned char (\w+)\[\d+\] = \{(.*?)\};", src, re.S)}


def dh_peer_x(p):
    """The far end's private value (its public one is in upkcs_keys.h)."""
    return int.from_bytes(b"pkcs test far end DH private value", "big") % (p - 2) + 1


class Card:
    """The engine's side: the device's port up once it is made, every
    PKCS request answered by the model."""

    def __init__(self, conn):
        self.conn = conn
        self.es = P.EsCard()
        self.model = pkcs_card.PkcsCard()
        self.up = set()
        self.seen = 0
        self.answers = []     # (subtype, answer payload)

    def run(self):
        self.es.apply_records(self.conn.records)
        for st, f in self.es.log:
            if st == P.IFD_ADD and f["index"] not in self.up:
                self.up.add(f["index"])
                self.conn.send_record(P.ipc_unit(P.ifd_media_msg(f["index"], True)))
        for rec in self.conn.records[self.seen:]:
            for (t, st, _, pl) in P.parse_unit(rec) or []:
                if t != P.IPC_IFM or st not in pkcs_card.SUBTYPES:
                    continue
                ans = self.model.answer(st, pl)
                if ans is not None:
                    self.answers.append((st, ans))
                    self.conn.send_record(P.ipc_unit(P.ipc_msg(P.IPC_IFM, st, ans)))
        self.seen = len(self.conn.records)


def test_card_computes_the_daemons_operations(m):
    rsa_key = header_numbers("uipsec_key.h")
    keys = header_numbers("upkcs_keys.h")
    p_dh = keys["dh_prime"]
    # The headers' own consistency: the far end's public value is the
    # test's private one's.
    assert keys["dh_peer_y"] == pow(2, dh_peer_x(p_dh), p_dh)
    assert keys["dsa_y"] == pow(keys["dsa_g"], keys["dsa_x"], keys["dsa_p"])

    g = Guest(m, "selftest=pfe,pfepkcs", [(MAC0, None)],
              modules=[user_program(m, "uescard") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4900, rules=P.ifm_rules(SUBTYPES))
        wait_has(g, "selftest: pfeescard engine online", 60)
        card = Card(conn)
        last = "selftest: pfeescard delete delivered 1"

        def done():
            card.run()
            return last in g.text().splitlines() and not conn.unacked
        conn.run(300, until=done)
        out = g.text()
        check(last in out.splitlines(), g, "the phases were not all delivered")
        check(not card.model.faults and not card.es.faults, g,
              "card faults %r %r" % (card.model.faults, card.es.faults))
        # The delete phase finds no SAs (2): this run made none.
        for phase, errors in (("device", "0 0 0 0"), ("pkcs", "0 0 0 0"), ("delete", "2 2 0 0")):
            check("uescard: %s %s error %s" % (phase, DEV, errors) in out, g,
                  "phase %s: error" % phase)
        lines = {mt.group(1): mt.groups()[1:] for mt in LINE.finditer(out)}
        dh_gen = DH_LINE.search(out)
        want = ("rsa-sign", "rsa-verify", "rsa-verify-spoilt", "dsa-sign", "dsa-verify",
                "dsa-verify-spoilt", "dh-compute")
        check(all(lines.get(op, ("1",))[0:2] == ("0", "0") for op in want) and
              dh_gen is not None and dh_gen.group(1, 2) == ("0", "0"), g,
              "answers %r %r" % (lines, dh_gen))
        # Each request reached the card once, in the order written, for
        # the device.
        C = pkcs_card
        asked = [st for st, _, _ in card.model.asked]
        check(asked == [C.RSA_SIGN, C.RSA_VERF, C.RSA_VERF, C.DSA_SIGN, C.DSA_VERF,
                        C.DSA_VERF, C.DH_GEN, C.DH_COMP], g, "the card was asked %r" % asked)
        dev_index = next(f["index"] for st, f in card.es.log if st == P.IFD_ADD)
        check(all(struct.unpack_from("!I", a, 0)[0] == dev_index for _, a in card.answers), g,
              "answers for another device")

        # RSA: the signature verifies over the message with the public key.
        n, e = rsa_key["key_n"], rsa_key["key_e"]
        sig = bytes.fromhex(lines["rsa-sign"][4])
        try:
            rsa.RSAPublicNumbers(e, n).public_key().verify(
                sig, RSA_MESSAGE, padding.PKCS1v15(), hashes.SHA256())
            rsa_ok = True
        except Exception as ex:
            rsa_ok = ex
        check(rsa_ok is True and len(sig) == 64, g, "RSA signature %s: %r" % (sig.hex(), rsa_ok))
        check(lines["rsa-verify"][2] == str(pkcs_card.VERIFIED) and
              lines["rsa-verify-spoilt"][2] == str(pkcs_card.NOT_VERIFIED), g,
              "RSA verification answers %r" % ((lines["rsa-verify"], lines["rsa-verify-spoilt"]),))

        # DSA: r and s, most significant byte first, verify with the key.
        dsig = bytes.fromhex(lines["dsa-sign"][4])
        pub = dsa.DSAPublicNumbers(keys["dsa_y"], dsa.DSAParameterNumbers(
            keys["dsa_p"], keys["dsa_q"], keys["dsa_g"])).public_key()
        try:
            pub.verify(utils.encode_dss_signature(int.from_bytes(dsig[:20], "big"),
                                                  int.from_bytes(dsig[20:], "big")),
                       DSA_MESSAGE, hashes.SHA1())
            dsa_ok = True
        except Exception as ex:
            dsa_ok = ex
        check(dsa_ok is True and len(dsig) == 40, g, "DSA signature %s: %r" % (dsig.hex(), dsa_ok))
        check(lines["dsa-verify"][2] == str(pkcs_card.VERIFIED) and
              lines["dsa-verify-spoilt"][2] == str(pkcs_card.NOT_VERIFIED), g,
              "DSA verification answers %r" % ((lines["dsa-verify"], lines["dsa-verify-spoilt"]),))

        # Diffie-Hellman: the value shared with the far end is the one the
        # far end computes from the daemon's public value.
        y = int(dh_gen.group(4), 16)
        shared = int(lines["dh-compute"][4], 16)
        check(1 < y < p_dh - 1 and int(dh_gen.group(3)) > 0, g, "DH public value %x" % y)
        check(shared == pow(y, dh_peer_x(p_dh), p_dh), g, "DH shared value %x" % shared)

        # No private value on the console, either way round.
        gen = next(a for st, a in card.answers if st == pkcs_card.DH_GEN)
        card_x = int.from_bytes(gen[16:144], "little")
        secrets = {"RSA p": rsa_key["key_p"], "RSA q": rsa_key["key_q"],
                   "RSA dp": rsa_key["key_dp"], "RSA dq": rsa_key["key_dq"],
                   "RSA pinv": rsa_key["key_pinv"], "DSA x": keys["dsa_x"], "DH x": card_x}
        flat = out.replace(" ", "").lower()
        for name, v in secrets.items():
            b = v.to_bytes((v.bit_length() + 7) // 8, "big")
            check(b[:8].hex() not in flat and b[::-1][:8].hex() not in flat, g,
                  "%s on the console" % name)
        check(g.program_status("pfeescard") == "0", g, "program status")
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_card_computes_the_daemons_operations])
