// DES against SP 800-20's known-answer tests (variable plaintext,
// variable key, permutation and substitution tables), 3DES against SP
// 800-67's example, and the weak-key test against the listed keys.

#include <gtest/gtest.h>

#include "crypto/des.h"
#include "hexbytes.h"

namespace kernel {
namespace {

using namespace testvec;

TEST(Des, MatchesSp80020KnownAnswers)
{
	struct {
		const char *key, *plain, *cipher;
	} const cases[] = {
		{"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
		{"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
		{"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
		{"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
		{"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
		{"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
		{"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
		{"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
		{"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
	};
	// The decryption takes the ciphertext just computed, not the one in the table, so each row
	// also checks that the two directions undo each other.
	for (const auto &c : cases) {
		des_key_schedule ks;
		// The vector from hex() is a temporary that lives to the end of this statement, so its
		// data pointer is good for the call but must not be kept.
		des_set_key(hex(c.key).data(), &ks);
		uint8_t out[8], back[8];
		des_ecb_encrypt(hex(c.plain).data(), out, &ks, 1);
		EXPECT_EQ(tohex(out, 8), c.cipher) << c.key;
		des_ecb_encrypt(out, back, &ks, 0);
		EXPECT_EQ(tohex(back, 8), c.plain) << c.key;
	}
}

TEST(Des, TripleDesMatchesSp80067Example)
{
	des_key_schedule k1, k2, k3;
	des_set_key(hex("0123456789abcdef").data(), &k1);
	des_set_key(hex("23456789abcdef01").data(), &k2);
	des_set_key(hex("456789abcdef0123").data(), &k3);
	// The odd spelling belongs to the published example; correcting it would change the
	// ciphertext. The 24 characters make exactly three 8-byte blocks, as the loops below need.
	const auto plain = text("The qufck brown fox jump");
	const char *want = "a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900";
	std::vector<uint8_t> buf = plain;
	for (size_t i = 0; i < buf.size(); i += 8)
		des_ede3_encrypt(&buf[i], &buf[i], &k1, &k2, &k3, 1);
	EXPECT_EQ(tohex(buf), want);
	// The keys go in the same order as for encryption; only the last argument changes.
	for (size_t i = 0; i < buf.size(); i += 8)
		des_ede3_encrypt(&buf[i], &buf[i], &k1, &k2, &k3, 0);
	EXPECT_EQ(buf, plain);
}

TEST(Des, WeakAndSemiWeakKeysAreFound)
{
	// Only the low bit of each key byte is parity. 1e and 1f therefore count as the same key byte,
	// while the final 02 in a false row differs from 01 in a real key bit.
	struct {
		const char *key;
		bool weak;
	} const cases[] = {
		{"0101010101010101", true},
		{"fefefefefefefefe", true},
		{"1f1f1f1f0e0e0e0e", true},
		{"e0e0e0e0f1f1f1f1", true},
		{"01fe01fe01fe01fe", true},
		{"1fe01fe00ef10ef1", true},
		{"e0fee0fef1fef1fe", true},
		{"fee0fee0fef1fef1", true},
		{"0000000000000000", true},	// 0101... with its parity bits clear
		{"1e1e1e1e0f0f0f0f", true},	// 1f1f...0e0e with other parity
		{"0101010101010102", false},
		{"0123456789abcdef", false},
		{"133457799bbcdff1", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(des_is_weak_key(hex(c.key).data()), c.weak) << c.key;
}

} // namespace
} // namespace kernel
