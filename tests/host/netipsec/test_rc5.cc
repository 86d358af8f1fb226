// RC5-32 against the cipher's published 12-round vectors (each key and
// plaintext from the one before), and the 16-round form ESP runs
// decrypting what it encrypts under keys of 5 to 255 bytes.

#include <gtest/gtest.h>

#include "netipsec/rc5.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

void
rc5_words_of(const std::vector<uint8_t> &b, uint32_t w[2])
{
	for (int i = 0; i < 2; i++)
		w[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
		    uint32_t(b[4 * i + 3]) << 24;
}

std::string
rc5_block_hex(const uint32_t w[2])
{
	uint8_t b[8];
	for (int i = 0; i < 8; i++)
		b[i] = uint8_t(w[i / 4] >> (8 * (i % 4)));
	return tohex(b, 8);
}

TEST(Rc5, MatchesPublishedTwelveRoundVectors)
{
	struct {
		const char *key, *plain, *cipher;
	} const cases[] = {
		{"00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
		{"915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
		{"783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
		{"dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
		{"5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
	};
	for (const auto &c : cases) {
		const auto key = hex(c.key);
		uint32_t rk[2 * 12 + 2], in[2], out[2];
		set_rc5_expandkey(rk, key.data(), key.size(), 12);
		rc5_words_of(hex(c.plain), in);
		rc5_encrypt_rounds(out, in, rk, 12);
		EXPECT_EQ(rc5_block_hex(out), c.cipher) << c.key;
		rc5_decrypt_rounds(in, out, rk, 12);
		EXPECT_EQ(rc5_block_hex(in), c.plain) << c.key;
	}
}

TEST(Rc5, SixteenRoundsRoundTripForEveryKeyLength)
{
	for (size_t len : {5, 7, 16, 17, 64, 255}) {
		std::vector<uint8_t> key;
		for (size_t i = 0; i < len; i++)
			key.push_back(uint8_t(i * 37 + 1));
		uint32_t rk[2 * RC5_ROUNDS + 2];
		set_rc5_expandkey(rk, key.data(), key.size(), RC5_ROUNDS);
		const uint32_t in[2] = {0x01234567, 0x89abcdef};
		uint32_t out[2], back[2];
		rc5_encrypt_round16(out, in, rk);
		EXPECT_FALSE(out[0] == in[0] && out[1] == in[1]) << len;
		rc5_decrypt_round16(back, out, rk);
		EXPECT_EQ(back[0], in[0]) << len;
		EXPECT_EQ(back[1], in[1]) << len;
		// Twelve rounds of the same key give another block.
		uint32_t rk12[2 * 12 + 2], out12[2];
		set_rc5_expandkey(rk12, key.data(), key.size(), 12);
		rc5_encrypt_rounds(out12, in, rk12, 12);
		EXPECT_FALSE(out12[0] == out[0] && out12[1] == out[1]) << len;
	}
}

} // namespace
} // namespace kernel
