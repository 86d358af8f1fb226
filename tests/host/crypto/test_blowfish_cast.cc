// Blowfish against its published vectors (the fixed-key and variable-key
// sets) and CAST-128 against RFC 2144 appendix B: the three key sizes
// and the million-round maintenance test; CAST-128's CBC runs against
// the chain built from its block function.

#include <gtest/gtest.h>

#include "crypto/blowfish.h"
#include "crypto/cast128.h"
#include "hexbytes.h"

namespace kernel {
namespace {

using namespace testvec;

std::string
bf(const std::vector<uint8_t> &key, const std::vector<uint8_t> &block, int enc)
{
	BF_KEY k;
	BF_set_key(&k, key.data(), key.size());
	uint32_t w[2];
	for (int i = 0; i < 2; i++)
		w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
		    uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
	BF_encrypt_words(w, &k, enc);
	uint8_t out[8];
	for (int i = 0; i < 8; i++)
		out[i] = uint8_t(w[i / 4] >> (24 - 8 * (i % 4)));
	return tohex(out, 8);
}

TEST(Blowfish, MatchesPublishedVectors)
{
	struct {
		const char *key, *plain, *cipher;
	} const cases[] = {
		{"0000000000000000", "0000000000000000", "4ef997456198dd78"},
		{"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
		{"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
		{"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
		{"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
		{"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
		{"f0e1d2c3b4", "fedcba9876543210", "b39e44481bdb1e6e"},
		{"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210",
		    "05044b62fa52d080"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(bf(hex(c.key), hex(c.plain), 1), c.cipher) << c.key;
		EXPECT_EQ(bf(hex(c.key), hex(c.cipher), 0), c.plain) << c.key;
	}
}

TEST(Cast128, MatchesRfc2144Vectors)
{
	struct {
		const char *key;
		int rounds;
		const char *cipher;
	} const cases[] = {
		{"0123456712345678234567893456789a", 16, "238b4fe5847e44b2"},
		{"01234567123456782345", 12, "eb6a711a2c02271b"},
		{"0123456712", 12, "7ac816d16e9b302e"},
	};
	const auto plain = hex("0123456789abcdef");
	for (const auto &c : cases) {
		const auto key = hex(c.key);
		cast128_key k;
		cast128_set_key(&k, key.data(), key.size());
		EXPECT_EQ(k.rounds, c.rounds) << c.key;
		uint8_t out[8];
		cast128_crypt(&k, plain.data(), out, 1);
		EXPECT_EQ(tohex(out, 8), c.cipher) << c.key;
		cast128_crypt(&k, out, out, 0);
		EXPECT_EQ(tohex(out, 8), tohex(plain)) << c.key;
	}
}

TEST(Cast128, MaintenanceTest)
{
	auto a = hex("0123456712345678234567893456789a"), b = a;
	cast128_key k;
	for (int i = 0; i < 1000000; i++) {
		cast128_set_key(&k, b.data(), 16);
		cast128_crypt(&k, &a[0], &a[0], 1);
		cast128_crypt(&k, &a[8], &a[8], 1);
		cast128_set_key(&k, a.data(), 16);
		cast128_crypt(&k, &b[0], &b[0], 1);
		cast128_crypt(&k, &b[8], &b[8], 1);
	}
	EXPECT_EQ(tohex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
	EXPECT_EQ(tohex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

// CBC by its definition from the block function: each plaintext block
// mixed with the ciphertext before it (the IV first), then encrypted.
std::vector<uint8_t>
cbc_by_blocks(const cast128_key &k, std::vector<uint8_t> data, const std::vector<uint8_t> &iv)
{
	std::vector<uint8_t> chain = iv;
	for (size_t at = 0; at < data.size(); at += 8) {
		for (size_t i = 0; i < 8; i++)
			data[at + i] ^= chain[i];
		cast128_crypt(&k, &data[at], &data[at], 1);
		chain.assign(data.begin() + long(at), data.begin() + long(at) + 8);
	}
	return data;
}

TEST(Cast128, CbcRunsMatchTheBlockFunctionsChain)
{
	const auto iv = hex("fedcba9876543210");
	std::vector<uint8_t> plain;
	for (int i = 0; i < 40; i++)
		plain.push_back(uint8_t(i * 29 + 7));
	// Both round counts: 16 for the full key, 12 for its first 5 bytes.
	for (size_t len : {size_t(16), size_t(5)}) {
		cast128_key k;
		cast128_set_key(&k, hex("0123456712345678234567893456789a").data(), len);
		const auto want = cbc_by_blocks(k, plain, iv);
		ASSERT_NE(want, plain);
		// Whole, and split into runs of 2 and 3 blocks that carry the chain.
		for (size_t first : {size_t(5), size_t(2)}) {
			auto data = plain;
			auto chain = iv;
			cast128_cbc(&k, data.data(), first, chain.data(), 1);
			cast128_cbc(&k, data.data() + 8 * first, 5 - first, chain.data(), 1);
			EXPECT_EQ(tohex(data), tohex(want)) << len << " " << first;
			EXPECT_EQ(tohex(chain), tohex(want.data() + 32, 8)) << len << " " << first;
			chain = iv;
			cast128_cbc(&k, data.data(), first, chain.data(), 0);
			cast128_cbc(&k, data.data() + 8 * first, 5 - first, chain.data(), 0);
			EXPECT_EQ(tohex(data), tohex(plain)) << len << " " << first;
			EXPECT_EQ(tohex(chain), tohex(want.data() + 32, 8)) << len << " " << first;
		}
	}
}

} // namespace
} // namespace kernel
