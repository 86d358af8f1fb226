// The CBC processors over packet chains: one walk for every cipher, each
// with its block function (or its own CBC over a buffer's blocks) and its
// console lines.

#include "netipsec/cbc_chain.h"

#include "crypto/crypto_wipe.h"
#include "netipsec/rc5.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr size_t BLOCK = 8;

struct cbc_lines {
	const char *skip, *length, *skip_length;
	const char *multiple;		// may hold one %lu: the length
	const char *chain_skip, *chain_block;
};

// A position in the chain: a byte of a buffer, or the end.
struct cursor {
	mbuf *m;
	size_t off;

	// Onto a byte that exists, passing over exhausted and empty buffers.
	void settle()
	{
		while (m != nullptr && off >= size_t(m->len)) {
			off -= size_t(m->len);
			m = m->next;
		}
	}
};

// Eight bytes moved and mixed as two words, in line (the kernel's memcpy
// is a call).
inline void
copy_block(uint8_t *to, const uint8_t *from)
{
	__builtin_memcpy(to, from, BLOCK);
}

inline void
xor_block(uint8_t *to, const uint8_t *with)
{
	uint32_t a[2], b[2];
	__builtin_memcpy(a, to, BLOCK);
	__builtin_memcpy(b, with, BLOCK);
	a[0] ^= b[0];
	a[1] ^= b[1];
	__builtin_memcpy(to, a, BLOCK);
}

// The CBC of a block function that works in place, as a run: n whole
// blocks at p, chain carried from one block to the next.
template <class Block>
auto
per_block(Block block)
{
	return [block](uint8_t *p, size_t n, uint8_t chain[BLOCK], int mode) {
		uint8_t saved[BLOCK];
		for (; n > 0; n--, p += BLOCK) {
			if (mode) {
				xor_block(p, chain);
				block(p, 1);
				copy_block(chain, p);
			} else {
				copy_block(saved, p);
				block(p, 0);
				xor_block(p, chain);
				copy_block(chain, saved);
			}
		}
		crypto_wipe(saved, sizeof saved);
	};
}

// Run takes each buffer's whole blocks in one call, where they lie; a
// block that straddles buffers is gathered, run alone and scattered.
template <class Run>
int
cbc_chain(mbuf *m0, size_t skip, size_t length, const uint8_t iv[BLOCK], int mode,
    const cbc_lines &lines, Run run)
{
	const size_t pktlen = size_t(m_pkthdr(m0).len);
	if (pktlen < skip) {
		printf("%s", lines.skip);
		return EINVAL;
	}
	if (pktlen < length) {
		printf("%s", lines.length);
		return EINVAL;
	}
	if (pktlen < skip + length) {
		printf("%s", lines.skip_length);
		return EINVAL;
	}
	if (length % BLOCK != 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
		printf(lines.multiple, (unsigned long)length);
#pragma GCC diagnostic pop
		return EINVAL;
	}
	// Nothing to do: the skip may end the chain.
	if (length == 0)
		return 0;
	cursor c = {m0, skip};
	c.settle();
	if (c.m == nullptr) {
		printf("%s", lines.chain_skip);
		return EINVAL;
	}
	uint8_t chain[BLOCK], b[BLOCK];
	memcpy(chain, iv, BLOCK);
	int error = 0;
	for (size_t done = 0; done < length;) {
		c.settle();
		if (c.m == nullptr) {
			printf("%s", lines.chain_block);
			error = EINVAL;
			break;
		}
		const size_t here = (size_t(c.m->len) - c.off) / BLOCK, left = (length - done) / BLOCK;
		if (here > 0) {
			const size_t n = here < left ? here : left;
			run(reinterpret_cast<uint8_t *>(c.m->data + c.off), n, chain, mode);
			c.off += n * BLOCK;
			done += n * BLOCK;
			continue;
		}
		const cursor start = c;
		size_t i = 0;
		for (; i < BLOCK; i++) {
			c.settle();
			if (c.m == nullptr)
				break;
			b[i] = uint8_t(c.m->data[c.off++]);
		}
		if (i < BLOCK) {
			printf("%s", lines.chain_block);
			error = EINVAL;
			break;
		}
		run(b, 1, chain, mode);
		cursor w = start;
		for (i = 0; i < BLOCK; i++) {
			w.settle();
			w.m->data[w.off++] = char(b[i]);
		}
		done += BLOCK;
	}
	crypto_wipe(chain, sizeof chain);
	crypto_wipe(b, sizeof b);
	return error;
}

const cbc_lines des_lines = {"mbuf length < skip\n", "mbuf length < encrypt length\n",
	"mbuf length < skip + encrypt length\n", "length is not multiple of 8\n", "mbuf chain?",
	"mbuf chain?\n"};

uint32_t
le32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int
des_cbc_encrypt(mbuf *m, size_t skip, size_t length, const des_key_schedule *ks,
    const uint8_t iv[8], int mode)
{
	return cbc_chain(m, skip, length, iv, mode, des_lines,
	    per_block([ks](uint8_t *b, int enc) { des_ecb_encrypt(b, b, ks, enc); }));
}

int
des_3cbc_process(mbuf *m, size_t skip, size_t length, const des_key_schedule ks[3],
    const uint8_t iv[8], int mode)
{
	static const cbc_lines lines = {"des_3cbc_process: mbuf length < skip\n",
		"des_3cbc_process: mbuf length < encrypt length\n",
		"des_3cbc_process: mbuf length < skip + encrypt length\n",
		"des_3cbc_process: length(%lu) is not multiple of 8\n",
		"des_3cbc_process: mbuf chain?\n", "des_3cbc_process: mbuf chain?\n"};
	return cbc_chain(m, skip, length, iv, mode, lines, per_block([ks](uint8_t *b, int enc) {
		des_ede3_encrypt(b, b, &ks[0], &ks[1], &ks[2], enc);
	}));
}

int
BF_cbc_encrypt_m(mbuf *m, size_t skip, size_t length, const BF_KEY *key, const uint8_t iv[8],
    int mode)
{
	return cbc_chain(m, skip, length, iv, mode, des_lines, per_block([key](uint8_t *b, int enc) {
		uint32_t w[2] = {be32_get(b), be32_get(b + 4)};
		BF_encrypt_words(w, key, enc);
		for (int i = 0; i < 8; i++)
			b[i] = uint8_t(w[i / 4] >> (24 - 8 * (i % 4)));
	}));
}

int
cast128_cbc_process(mbuf *m, size_t skip, size_t length, const cast128_key *key,
    const uint8_t iv[8], int mode)
{
	static const cbc_lines lines = {"cast128_cbc_process: mbuf length < skip\n",
		"cast128_cbc_process: mbuf length < encrypt length\n",
		"cast128_cbc_process: mbuf length < skip + encrypt length\n",
		"cast128_cbc_process: length is not multiple of 8\n",
		"cast128_cbc_process: mbuf chain?\n", "cast128_cbc_process: mbuf chain?\n"};
	// The cipher's own CBC keeps the chain in registers across a run.
	return cbc_chain(m, skip, length, iv, mode, lines,
	    [key](uint8_t *p, size_t n, uint8_t chain[8], int enc) {
		    cast128_cbc(key, p, n, chain, enc);
	    });
}

int
rc5_cbc_process(mbuf *m, size_t skip, size_t length, const uint32_t *rk, const uint8_t iv[8],
    int mode)
{
	static const cbc_lines lines = {"rc5_cbc_process: mbuf length < skip\n",
		"rc5_cbc_process: mbuf length < encrypt length\n",
		"rc5_cbc_process: mbuf length < skip + encrypt length\n",
		"rc5_cbc_process: length(%lu)is not multipleof 8\n",
		"rc5_cbc_process: mbuf chain?\n", "rc5_cbc_process: mbuf chain?\n"};
	return cbc_chain(m, skip, length, iv, mode, lines, per_block([rk](uint8_t *b, int enc) {
		uint32_t in[2] = {le32(b), le32(b + 4)}, out[2];
		if (enc)
			rc5_encrypt_round16(out, in, rk);
		else
			rc5_decrypt_round16(out, in, rk);
		for (int i = 0; i < 8; i++)
			b[i] = uint8_t(out[i / 4] >> (8 * (i % 4)));
	}));
}

uint8_t *
mbuf_find_offset(mbuf *m, size_t off, size_t len)
{
	for (; m != nullptr; m = m->next) {
		if (off < size_t(m->len))
			return off + len <= size_t(m->len) ? reinterpret_cast<uint8_t *>(m->data + off)
							   : nullptr;
		off -= size_t(m->len);
	}
	return nullptr;
}

} // namespace kernel
