// AES encryption, from FIPS-197: the S-box is derived
// once from the field inverse and the affine map rather than tabulated.

#include "crypto/rijndael.h"

#include "sys/systm.h"

namespace kernel {

namespace {

// Encrypts 16-byte blocks one byte at a time, with an S-box shared by all keys. rijndael_set_key
// builds that table on the first key of a valid size and expands the key into rk.
// rijndael_encrypt_block reads both without testing built, so a key must be set before it is
// called; rijndael_cbc_encrypt does make that test.
uint8_t sbox[256];
bool sbox_ready;

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

void
make_sbox()
{
	if (sbox_ready)
		return;
	// Walk the field by powers of the generator 3 to find inverses.
	uint8_t exp[256], log[256] = {};
	uint8_t x = 1;
	for (int i = 0; i < 255; i++) {
		exp[i] = x;
		log[x] = uint8_t(i);
		// x ^ xtime(x) is x times 3, whose 255 powers reach each nonzero byte once.
		x = uint8_t(x ^ xtime(x));
	}
	for (int b = 0; b < 256; b++) {
		// The inverse of 3^n is 3^(255 - n). The remainder matters for b = 1, whose log is 0: it
		// gives exp[0] rather than the unset exp[255]. Zero has no inverse and maps to 0. For b =
		// 1 the next line gives 0x1f ^ 0x63 = 0x7c.
		uint8_t inv = b == 0 ? 0 : exp[(255 - log[b]) % 255];
		sbox[b] = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
		    rotl8(inv, 4) ^ 0x63);
	}
	sbox_ready = true;
}

uint32_t
subword(uint32_t w)
{
	return uint32_t(sbox[w >> 24]) << 24 | uint32_t(sbox[(w >> 16) & 0xff]) << 16 |
	    uint32_t(sbox[(w >> 8) & 0xff]) << 8 | sbox[w & 0xff];
}

} // namespace

int
rijndael_set_key(rijndael_key *k, const uint8_t *key, int bits)
{
	if (bits != 128 && bits != 192 && bits != 256) {
		k->built = 0;
		return -1;
	}
	make_sbox();
	const int nk = bits / 32;
	k->rounds = nk + 6;
	bzero(k->key, sizeof(k->key));
	bcopy(key, k->key, size_t(bits / 8));
	for (int i = 0; i < nk; i++)
		k->rk[i] = uint32_t(key[4 * i]) << 24 | uint32_t(key[4 * i + 1]) << 16 |
		    uint32_t(key[4 * i + 2]) << 8 | key[4 * i + 3];
	uint8_t rcon = 1;
	// The schedule takes 44, 52 or 60 words, so a 256-bit key fills rk exactly.
	for (int i = nk; i < 4 * (k->rounds + 1); i++) {
		uint32_t t = k->rk[i - 1];
		if (i % nk == 0) {
			t = subword((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
			// Doubling in the field keeps rcon a byte: after 0x80 comes 0x1b, which a 128-bit key
			// reaches.
			rcon = xtime(rcon);
		} else if (nk > 6 && i % nk == 4) {
			t = subword(t);
		}
		k->rk[i] = k->rk[i - nk] ^ t;
	}
	k->built = 1;
	return 0;
}

void
rijndael_set_key256(rijndael_key *k, const uint8_t key[32])
{
	rijndael_set_key(k, key, 256);
}

void
rijndael_encrypt_block(const rijndael_key *k, const uint8_t in[16], uint8_t out[16])
{
	uint8_t s[16];
	auto add_round_key = [&](int round) {
		for (int c = 0; c < 4; c++) {
			uint32_t w = k->rk[4 * round + c];
			for (int r = 0; r < 4; r++)
				s[4 * c + r] ^= uint8_t(w >> (24 - 8 * r));
		}
	};
	bcopy(in, s, 16);
	add_round_key(0);
	for (int round = 1; round <= k->rounds; round++) {
		for (uint8_t &b : s)
			b = sbox[b];
		uint8_t t[16];
		for (int c = 0; c < 4; c++)
			for (int r = 0; r < 4; r++)
				t[4 * c + r] = s[4 * ((c + r) % 4) + r];
		bcopy(t, s, 16);
		// The last round leaves out the column mixing, as AES defines it.
		if (round != k->rounds) {
			for (int c = 0; c < 4; c++) {
				uint8_t *col = s + 4 * c;
				uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
				uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
				// This equals 2*a0 ^ 3*a1 ^ a2 ^ a3 in the field, with one xtime for each output
				// byte.
				col[0] = uint8_t(a0 ^ all ^ xtime(uint8_t(a0 ^ a1)));
				col[1] = uint8_t(a1 ^ all ^ xtime(uint8_t(a1 ^ a2)));
				col[2] = uint8_t(a2 ^ all ^ xtime(uint8_t(a2 ^ a3)));
				col[3] = uint8_t(a3 ^ all ^ xtime(uint8_t(a3 ^ a0)));
			}
		}
		add_round_key(round);
	}
	bcopy(s, out, 16);
}

void
rijndael_cbc_encrypt(const rijndael_key *k, const uint8_t *in, uint8_t *out, size_t len)
{
	if (!k->built)
		return;
	uint8_t iv[16] = {};
	// Only whole blocks are taken: a len of 40 writes 32 bytes.
	for (size_t off = 0; off + 16 <= len; off += 16) {
		uint8_t b[16];
		for (int i = 0; i < 16; i++)
			b[i] = uint8_t(in[off + i] ^ iv[i]);
		rijndael_encrypt_block(k, b, out + off);
		bcopy(out + off, iv, 16);
	}
}

} // namespace kernel
