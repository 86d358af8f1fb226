"""The public-key side of an encryption-services card, as the test
engine plays it: the kernel's requests of IF-management subtypes 99 to
104 are decoded from their payload layout (words in network order, big
numbers least significant byte first in fixed fields) and answered with
values computed by python3-cryptography (Debian's OpenSSL beneath it), so
that nothing the kernel wrote is taken on trust: a field misplaced or
turned the wrong way gives an answer the test's own verification
refuses."""
import struct

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dh, dsa, padding, rsa, utils

DH_GEN, DH_COMP, RSA_SIGN, RSA_VERF, DSA_SIGN, DSA_VERF = range(99, 105)
SUBTYPES = (DH_GEN, DH_COMP, RSA_SIGN, RSA_VERF, DSA_SIGN, DSA_VERF)
REQUEST_LEN = {DH_GEN: 400, DH_COMP: 396, RSA_SIGN: 912, RSA_VERF: 1044, DSA_SIGN: 572,
               DSA_VERF: 588}
# The verification word of subtypes 102 and 104: what this card answers.
VERIFIED, NOT_VERIFIED = 1, 0


def num(pl, at, nbytes, nbits=None):
    """The big number of a fixed field, least significant byte first;
    nbits, when given, must hold it."""
    v = int.from_bytes(pl[at:at + nbytes], "little")
    if nbits is not None and v.bit_length() > nbits:
        raise ValueError("value of %d bits in a field of %d" % (v.bit_length(), nbits))
    return v


def le(v, nbytes):
    return v.to_bytes(nbytes, "little")


class PkcsCard:
    """Answers each request payload; `asked` keeps (subtype, request id,
    fields) of every request, `faults` what broke the layout."""

    def __init__(self):
        self.asked = []
        self.faults = []

    def answer(self, st, pl):
        """The answer payload (network-order words) to one request, or
        None for a request this card refuses to read."""
        if len(pl) != REQUEST_LEN.get(st, -1):
            self.faults.append("subtype %d request of %d bytes" % (st, len(pl)))
            return None
        dev, reqid = struct.unpack_from("!II", pl, 0)
        try:
            fields, body = getattr(self, "op_%d" % st)(pl)
        except (ValueError, InvalidSignature) as e:
            self.faults.append("subtype %d: %s" % (st, e))
            return None
        self.asked.append((st, reqid, fields))
        return struct.pack("!III", dev, reqid, 0) + body

    # Diffie-Hellman generate: a key pair in the request's group.
    def op_99(self, pl):
        one, two, nbits, gbits = struct.unpack_from("!HHHH", pl, 8)
        if (one, two) != (32, 1):
            raise ValueError("fixed words %d %d" % (one, two))
        g, p = num(pl, 16, 128, gbits), num(pl, 144, 128, nbits)
        key = dh.DHParameterNumbers(p, g).parameters().generate_private_key()
        x, y = key.private_numbers().x, key.public_key().public_numbers().y
        nb = (nbits + 7) // 8
        return ({"g": g, "p": p, "y": y},
                struct.pack("!HH", nb * 8, nb * 8) + le(x, 128) + le(y, 128))

    # Diffie-Hellman compute: the value shared with the peer's y.
    def op_100(self, pl):
        nbits, xbits = struct.unpack_from("!HH", pl, 8)
        y, x, p = num(pl, 12, 128, nbits), num(pl, 140, 128, xbits), num(pl, 268, 128, nbits)
        if not 1 < y < p - 1:
            raise ValueError("peer value outside the group")
        return {"y": y, "p": p}, struct.pack("!H", nbits) + bytes(2) + le(pow(y, x, p), 128)

    # RSA sign: the raw private operation on the (already encoded) input,
    # through the CRT values the request carries (pinv = p^-1 mod q), as
    # the card computes it; the test verifies the result with the library.
    def op_101(self, pl):
        inbits, pbits, qbits = struct.unpack_from("!IHH", pl, 8)
        p, q = num(pl, 16, 128, pbits), num(pl, 144, 128, qbits)
        dp, dq, pinv = num(pl, 272, 128), num(pl, 400, 128), num(pl, 528, 128)
        m = num(pl, 656, 256, inbits)
        if (pinv * p) % q != 1:
            raise ValueError("pinv is not p^-1 mod q")
        s1, s2 = pow(m, dp, p), pow(m, dq, q)
        sig = s1 + p * ((pinv * (s2 - s1)) % q)
        nb = ((p * q).bit_length() + 7) // 8
        return {"n": p * q, "input": m}, struct.pack("!I", nb * 8) + le(sig, 256)

    # RSA verify: the signature's public operation against the input.
    def op_102(self, pl):
        inbits, sigbits, nbits, ebits = struct.unpack_from("!IIHH", pl, 8)
        n, e = num(pl, 20, 256, nbits), num(pl, 276, 256, ebits)
        m, s = num(pl, 532, 256, inbits), num(pl, 788, 256, sigbits)
        nb = (n.bit_length() + 7) // 8
        key = rsa.RSAPublicNumbers(e, n).public_key()
        try:
            key.verify(s.to_bytes(nb, "big"), pkcs1_digest(m.to_bytes(nb, "big")),
                       padding.PKCS1v15(), utils.Prehashed(hashes.SHA256()))
            ok = VERIFIED
        except InvalidSignature:
            ok = NOT_VERIFIED
        return {"n": n, "e": e, "verified": ok}, struct.pack("!I", ok)

    def op_103(self, pl):
        inbits, one, pbits, one2 = struct.unpack_from("!IHHH", pl, 8)
        if (one, one2, inbits) != (1, 1, 160):
            raise ValueError("fixed words %d %d, input bits %d" % (one, one2, inbits))
        q, p, g = num(pl, 20, 20), num(pl, 40, 128, pbits), num(pl, 168, 128, pbits)
        x, h = num(pl, 296, 20), pl[316:336][::-1]
        params = dsa.DSAParameterNumbers(p, q, g)
        key = dsa.DSAPrivateNumbers(x, dsa.DSAPublicNumbers(pow(g, x, p), params)).private_key()
        r, s = utils.decode_dss_signature(key.sign(h, utils.Prehashed(hashes.SHA1())))
        return {"p": p, "q": q, "g": g, "input": h}, le(r, 20) + le(s, 20)

    def op_104(self, pl):
        inbits, one, pbits = struct.unpack_from("!IHH", pl, 8)
        if (one, inbits) != (1, 160):
            raise ValueError("fixed word %d, input bits %d" % (one, inbits))
        q, p = num(pl, 16, 20), num(pl, 36, 128, pbits)
        g, y = num(pl, 164, 128, pbits), num(pl, 292, 128, pbits)
        h, r, s = pl[420:440][::-1], num(pl, 548, 20), num(pl, 568, 20)
        key = dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g)).public_key()
        try:
            key.verify(utils.encode_dss_signature(r, s), h, utils.Prehashed(hashes.SHA1()))
            ok = VERIFIED
        except InvalidSignature:
            ok = NOT_VERIFIED
        return {"y": y, "verified": ok}, struct.pack("!I", ok)


# The DigestInfo prefix of SHA-256 (RFC 8017, section 9.2).
SHA256_INFO = bytes.fromhex("3031300d060960864801650304020105000420")


def pkcs1_digest(block):
    """The SHA-256 digest an EMSA-PKCS1-v1_5 block carries; a block of
    another shape is refused."""
    i = block.find(b"\x00", 2)
    if block[:2] != b"\x00\x01" or i < 10 or set(block[2:i]) != {0xff}:
        raise ValueError("not an EMSA-PKCS1-v1_5 block: %s" % block.hex())
    info = block[i + 1:]
    if not info.startswith(SHA256_INFO) or len(info) != len(SHA256_INFO) + 32:
        raise ValueError("not a SHA-256 DigestInfo: %s" % info.hex())
    return info[len(SHA256_INFO):]
