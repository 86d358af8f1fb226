// RC5-32 against the cipher's published 12-round vectors (each key and
// plaintext from the one before), RC5-CBC against RFC 2040's vectors (by
// the block routine at every round count, by the chain processor and by
// ESP's rc5-cbc row at the 16 rounds ESP runs), and the 16-round form
// decrypting what it encrypts under keys of 5 to 255 bytes.

#include <gtest/gtest.h>

#include "chain_fixture.h"
#include "netipsec/cbc_chain.h"
#include "netipsec/esp_algorithm.h"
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

// RFC 2040 section 8: rounds, key, IV, one plaintext block and its
// RC5-CBC ciphertext.
struct Rfc2040Case {
	int rounds;
	const char *key, *iv, *plain, *cipher;
};

const Rfc2040Case RFC2040[] = {
	{0, "00", "0000000000000000", "0000000000000000", "7a7bba4d79111d1e"},
	{0, "00", "0000000000000000", "ffffffffffffffff", "797bba4d78111d1e"},
	{0, "00", "0000000000000001", "0000000000000000", "7a7bba4d79111d1f"},
	{0, "00", "0000000000000000", "0000000000000001", "7a7bba4d79111d1f"},
	{0, "00", "0102030405060708", "1020304050607080", "8b9ded91ce7794a6"},
	{1, "11", "0000000000000000", "0000000000000000", "2f759fe7ad86a378"},
	{2, "00", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
	{2, "00000000", "0000000000000000", "0000000000000000", "dca2694bf40e0788"},
	{8, "00", "0000000000000000", "0000000000000000", "dcfe098577eca5ff"},
	{8, "00", "0102030405060708", "1020304050607080", "9646fb77638f9ca8"},
	{12, "00", "0102030405060708", "1020304050607080", "b2b3209db6594da4"},
	{16, "00", "0102030405060708", "1020304050607080", "545f7f32a5fc3836"},
	{8, "01020304", "0000000000000000", "ffffffffffffffff", "8285e7c1b5bc7402"},
	{12, "01020304", "0000000000000000", "ffffffffffffffff", "fc586f92f7080934"},
	{16, "01020304", "0000000000000000", "ffffffffffffffff", "cf270ef9717ff7c4"},
	{12, "0102030405060708", "0000000000000000", "ffffffffffffffff", "e493f1c1bb4d6e8c"},
	{8, "0102030405060708", "0102030405060708", "1020304050607080", "5c4c041e0f217ac3"},
	{12, "0102030405060708", "0102030405060708", "1020304050607080", "921f12485373b4f7"},
	{16, "0102030405060708", "0102030405060708", "1020304050607080", "5ba0ca6bbe7f5fad"},
	{8, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
	    "c533771cd0110e63"},
	{12, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
	    "294ddb46b3278d60"},
	{16, "01020304050607081020304050607080", "0102030405060708", "1020304050607080",
	    "dad6bda9dfe8f7e8"},
	{12, "0102030405", "0000000000000000", "ffffffffffffffff", "97e0787837ed317f"},
};

TEST(Rc5, CbcMatchesRfc2040AtEveryRoundCount)
{
	for (const auto &c : RFC2040) {
		const auto key = hex(c.key), iv = hex(c.iv), plain = hex(c.plain);
		uint32_t rk[2 * RC5_MAXROUNDS + 2], in[2], out[2];
		set_rc5_expandkey(rk, key.data(), key.size(), c.rounds);
		std::vector<uint8_t> x(8);
		for (size_t i = 0; i < 8; i++)
			x[i] = plain[i] ^ iv[i];
		rc5_words_of(x, in);
		rc5_encrypt_rounds(out, in, rk, c.rounds);
		EXPECT_EQ(rc5_block_hex(out), c.cipher) << c.rounds << " " << c.key;
		rc5_decrypt_rounds(in, out, rk, c.rounds);
		EXPECT_EQ(rc5_block_hex(in), tohex(x.data(), 8)) << c.rounds << " " << c.key;
	}
}

using Rc5Chain = ChainTest;

// Each 16-round vector twice over, split across buffers: the chain
// processor gives the RFC's two blocks (the second chained on the first)
// and decrypts them back, whatever the layout.
TEST_F(Rc5Chain, ChainProcessorMatchesRfc2040OverEveryLayout)
{
	for (const auto &c : RFC2040) {
		if (c.rounds != RC5_ROUNDS)
			continue;
		const auto key = hex(c.key), iv = hex(c.iv);
		uint32_t rk[2 * RC5_ROUNDS + 2];
		set_rc5_expandkey(rk, key.data(), key.size(), RC5_ROUNDS);
		// The second plaintext block XORed with the first ciphertext
		// equals the first plaintext XORed with the IV, so it
		// encrypts to the same block.
		const auto p1 = hex(c.plain), c1 = hex(c.cipher);
		std::vector<uint8_t> plain = p1;
		for (size_t i = 0; i < 8; i++)
			plain.push_back(p1[i] ^ iv[i] ^ c1[i]);
		for (const auto &lens : std::vector<std::vector<int>>{{}, {3, 9, 4},
			 {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 8, 0, 8}}) {
			mbuf *m = chain_of(plain, lens);
			ASSERT_EQ(rc5_cbc_process(m, 0, 16, rk, iv.data(), 1), 0);
			EXPECT_EQ(tohex(chain_bytes(m).data(), 16), std::string(c.cipher) + c.cipher)
			    << c.key << " over " << lens.size() << " buffers";
			ASSERT_EQ(rc5_cbc_process(m, 0, 16, rk, iv.data(), 0), 0);
			EXPECT_EQ(chain_bytes(m), plain) << c.key;
			m_freem(m);
		}
	}
}

// ESP's row takes keys of 40 bits and more: the 16-round vectors with such
// keys, as ESP payloads with the RFC's IV on the wire, decrypt to the RFC's
// plaintext.
TEST_F(Rc5Chain, EspRowDecryptsRfc2040Ciphertext)
{
	const esp_algorithm *row = esp_algorithm_lookup(8);
	ASSERT_NE(row, nullptr);
	int checked = 0;
	for (const auto &c : RFC2040) {
		const auto key = hex(c.key);
		if (c.rounds != RC5_ROUNDS || key.size() * 8 < size_t(row->keymin))
			continue;
		TestSa sa(50, {}, key_blob_of(8, key), iv_blob_of(fill(8, 0)));
		std::vector<uint8_t> p(ESP_OFF, 0x45);
		for (uint8_t b : {0, 0, 1, 0, 0, 0, 0, 1})	// SPI 256, sequence 1
			p.push_back(b);
		for (const auto &part : {hex(c.iv), hex(c.cipher)})
			p.insert(p.end(), part.begin(), part.end());
		mbuf *m = chain_of(p, {ESP_OFF + 11, 2, 7});
		ASSERT_EQ(row->decrypt(m, ESP_OFF, &sa.sa, row, 8), 0) << c.key;
		const auto back = chain_bytes(m);
		EXPECT_EQ(tohex(back.data() + ESP_OFF + 16, 8), c.plain) << c.key;
		m_freem(m);
		checked++;
	}
	EXPECT_EQ(checked, 2);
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
