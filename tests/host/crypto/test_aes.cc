// AES against FIPS-197 appendix C, each key size, and a refused size.

#include <gtest/gtest.h>

#include "crypto/rijndael.h"
#include "hexbytes.h"

namespace kernel {
namespace {

using namespace testvec;

TEST(Aes, MatchesFips197AppendixC)
{
	struct {
		int bits;
		const char *cipher;
	} const cases[] = {
		{128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
		{192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
		{256, "8ea2b7ca516745bfeafc49904b496089"},
	};
	// One 32-byte string serves every row: a 128-bit key is its first 16 bytes, a 192-bit key its
	// first 24.
	const auto key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
	const auto plain = hex("00112233445566778899aabbccddeeff");
	for (const auto &c : cases) {
		rijndael_key k{};
		ASSERT_EQ(rijndael_set_key(&k, key.data(), c.bits), 0);
		uint8_t out[16];
		rijndael_encrypt_block(&k, plain.data(), out);
		EXPECT_EQ(tohex(out, 16), c.cipher) << c.bits;
	}
	// 160 bits is not an AES key size. The key starts zeroed, so built still being 0 shows the
	// refused call did not mark it as set up.
	rijndael_key k{};
	EXPECT_EQ(rijndael_set_key(&k, key.data(), 160), -1);
	EXPECT_EQ(k.built, 0);
}

} // namespace
} // namespace kernel
