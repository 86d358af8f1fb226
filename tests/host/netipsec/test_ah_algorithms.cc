// The authentication table: its rows, key bounds and maturity checks, and
// each member through its row against the standards' vectors (RFC 2202,
// RFC 4231, RFC 4868 and RFC 2286 HMACs and RFC 3566 XCBC, at the rows' 12-byte
// ICV), the HMAC pad export against the kernel's own HMAC, and the
// constant-time ICV comparison.

#include <gtest/gtest.h>

#include "crypto/aes_cbcmac.h"
#include "crypto/hmac.h"
#include "netipsec/ah_aes_mac.h"
#include "netipsec/ah_algorithm.h"
#include "xform_fixture.h"

namespace kernel {
namespace {

using namespace testvec;

TEST(AhAlgorithms, RowsAndBounds)
{
	// Key bounds are in bits and sumsiz in bytes: hmac-md5 takes exactly 16 key bytes (128) and
	// yields a 12-byte ICV. A row whose two bounds are equal accepts one key length only.
	struct {
		int number;
		const char *name;
		int keymin, keymax, sumsiz;
	} const rows[] = {
		{2, "hmac-md5", 128, 128, 12},
		{3, "hmac-sha1", 160, 160, 12},
		{249, "keyed-md5", 128, 128, 12},
		{250, "keyed-sha1", 160, 160, 12},
		{251, "none", 0, 2048, 0},
		{5, "hmac-sha2-256", 256, 256, 12},
		{6, "hmac-sha2-384", 384, 384, 12},
		{7, "hmac-sha2-512", 512, 512, 12},
		{8, "hmac-ripemd160", 160, 160, 12},
		{9, "aes-xcbc-mac", 128, 128, 12},
		{252, "TCP-MD5", 1, 80, 12},
	};
	TestSa sa(51);
	for (const auto &r : rows) {
		const ah_algorithm *a = ah_algorithm_lookup(r.number);
		// An assertion that stops the test, since the next lines read through the pointer.
		ASSERT_NE(a, nullptr) << r.number;
		EXPECT_STREQ(a->name, r.name);
		EXPECT_EQ(a->keymin, r.keymin) << r.name;
		EXPECT_EQ(a->keymax, r.keymax) << r.name;
		EXPECT_EQ(a->sumsiz(&sa.sa), r.sumsiz) << r.name;
	}
	// These numbers border the table's two runs: 4 falls between hmac-sha1 and hmac-sha2-256, 10
	// follows aes-xcbc-mac, 248 and 253 enclose the high rows. 256 and -1 do not fit in a byte, so
	// a lookup that narrowed its argument would confuse them with 0 and 255.
	for (int n : {0, 1, 4, 10, 11, 12, 248, 253, 255, 256, -1})
		EXPECT_EQ(ah_algorithm_lookup(n), nullptr) << n;
	// Without an SA the size is -1, so a caller has to look at the sign before converting it to
	// size_t, where it would become a huge length.
	EXPECT_EQ(ah_sumsiz_1216(nullptr), -1);
}

TEST(AhAlgorithms, MaturityChecks)
{
	// The row checked and the algorithm named inside the key blob are separate inputs. In "unknown
	// algorithm" row 2 does the checking while the blob says 4, because a lookup of 4 gives no row
	// to call. In "blob shorter than its bits" 16 bytes are present but 160 bits are claimed,
	// which counts as having no key.
	struct {
		const char *what;
		uint8_t proto;
		int alg;			// row checked
		std::vector<uint8_t> blob;	// empty: no key
		int mature;
		const char *line;
	} const cases[] = {
		{"hmac-md5 key", 51, 2, key_blob_of(2, fill(16, 1)), 0, nullptr},
		{"no key", 51, 2, {}, 1, "ah_common_mature: no key is given.\n"},
		{"unknown algorithm", 51, 2, key_blob_of(4, fill(16, 1)), 1,
		    "ah_common_mature: unsupported algorithm.\n"},
		{"short sha1 key", 51, 3, key_blob_of(3, fill(16, 1)), 1,
		    "ah_common_mature: invalid key length 128 for hmac-sha1.\n"},
		{"blob shorter than its bits", 51, 3, key_blob_of(3, fill(16, 1), 160), 1,
		    "ah_common_mature: no key is given.\n"},
		{"sha2-512 key", 50, 7, key_blob_of(7, fill(64, 1)), 0, nullptr},
		{"none on AH", 51, 251, {}, 1, "ah_none_mature: protocol and algorithm mismatch.\n"},
		{"none on ESP", 50, 251, {}, 0, nullptr},
		{"TCP-MD5 on a TCP SA", 0, 252, {}, 0, nullptr},
		{"keyed-md5 always", 51, 249, {}, 0, nullptr},
	};
	for (const auto &c : cases) {
		TestSa sa(c.proto, c.blob);
		// The console text accumulates, so it is emptied for each case; otherwise a refusal's
		// message would satisfy or spoil the next check.
		console_clear();
		EXPECT_EQ(ah_algorithm_lookup(c.alg)->mature(&sa.sa), c.mature) << c.what;
		// An accepted SA must also be silent: without an expected line the console has to be
		// empty.
		if (c.line != nullptr)
			EXPECT_TRUE(console_has(c.line)) << c.what << ": " << host_console_text();
		else
			EXPECT_STREQ(host_console_text(), "") << c.what;
	}
}

// The ICV of data through a row, fed in pieces of piece bytes (0: whole),
// as many bytes as the row's sumsiz.
std::string
icv_of(int alg, const std::vector<uint8_t> &key, const std::vector<uint8_t> &data,
    size_t piece = 0)
{
	// The lookup result is used unchecked, so alg must be a number that has a row.
	const ah_algorithm *a = ah_algorithm_lookup(alg);
	// Only init sees this key; the row's mature check is not run. That is why RFC 4231's 20-byte
	// and 131-byte keys work here although the hmac-sha2-256 row is bounded to 256 bits.
	TestSa sa(51, key_blob_of(uint16_t(alg), key));
	ah_algorithm_state st{};
	EXPECT_EQ(a->init(&st, &sa.sa), 0);
	// One more than the size gives a single update over everything: 8 bytes make a piece of 9, min
	// picks 8, and off becomes 9 and ends the loop. Empty data makes no update call, so "xcbc
	// empty" goes from init straight to result.
	if (piece == 0)
		piece = data.size() + 1;
	for (size_t off = 0; off < data.size(); off += piece)
		a->update(&st, data.data() + off, std::min(piece, data.size() - off));
	size_t n = size_t(a->sumsiz(&sa.sa));
	// Four guard bytes of 0xee follow the ICV, so that a member writing its full digest instead of
	// n bytes is noticed.
	std::vector<uint8_t> out(n + 4, 0xee);
	a->result(&st, out.data(), n);
	// The calls go init, update any number of times, then result once. Result leaves foo null, so
	// the state cannot be continued without another init.
	EXPECT_EQ(st.foo, nullptr) << "result released the context";
	for (size_t i = n; i < out.size(); i++)
		EXPECT_EQ(out[i], 0xee) << "wrote past the ICV";
	// The guard bytes are dropped before conversion, leaving 24 hex digits for a 12-byte ICV.
	out.resize(n);
	return tohex(out);
}

// Consecutive byte values starting at first: count_from(1, 3) is 01 02 03. The cast makes the
// values wrap from 0xff to 0x00.
std::vector<uint8_t>
count_from(uint8_t first, size_t n)
{
	std::vector<uint8_t> v;
	for (size_t i = 0; i < n; i++)
		v.push_back(uint8_t(first + i));
	return v;
}

// This is the data of the RFC 4231 case 6 rows, not a key; the oversized key there is 131 bytes of
// 0xaa.
const std::string BIGKEY = "Test Using Larger Than Block-Size Key - Hash Key First";

TEST(AhAlgorithms, MembersMatchTheStandardsAtTwelveBytes)
{
	// Each icv holds the first 24 hex digits of the standard's longer value, since truncation
	// keeps the leftmost bytes.
	struct {
		const char *what;
		int alg;
		std::vector<uint8_t> key, data;
		const char *icv;
	} const cases[] = {
		// RFC 2202
		{"hmac-md5 1", 2, fill(16, 0x0b), text("Hi There"), "9294727a3638bb1c13f48ef8"},
		{"hmac-md5 3", 2, fill(16, 0xaa), fill(50, 0xdd), "56be34521d144c88dbb8c733"},
		{"hmac-sha1 1", 3, fill(20, 0x0b), text("Hi There"), "b617318655057264e28bc0b6"},
		{"hmac-sha1 3", 3, fill(20, 0xaa), fill(50, 0xdd), "125d7342b9ac11cd91a39af4"},
		// RFC 4231 cases 1, 2 and 6 (a 131-byte key, hashed first: past
		// SHA-384's and SHA-512's 128-byte block)
		{"hmac-sha2-256 1", 5, fill(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afce"},
		{"hmac-sha2-256 6", 5, fill(131, 0xaa), text(BIGKEY), "60e431591ee0b67f0d8a26aa"},
		{"hmac-sha2-384 1", 6, fill(20, 0x0b), text("Hi There"), "afd03944d84895626b0825f4"},
		{"hmac-sha2-384 2", 6, text("Jefe"), text("what do ya want for nothing?"),
		    "af45d2e376484031617f78d2"},
		{"hmac-sha2-384 6", 6, fill(131, 0xaa), text(BIGKEY), "4ece084485813e9088d2c63a"},
		{"hmac-sha2-512 1", 7, fill(20, 0x0b), text("Hi There"), "87aa7cdea5ef619d4ff0b424"},
		{"hmac-sha2-512 2", 7, text("Jefe"), text("what do ya want for nothing?"),
		    "164b7a7bfcf819e2e395fbe7"},
		{"hmac-sha2-512 6", 7, fill(131, 0xaa), text(BIGKEY), "80b24263c7c1a3ebb71493c1"},
		// RFC 4868 section 2.7.2, keys of the rows' lengths
		{"hmac-sha2-256 auth 1", 5, fill(32, 0x0b), text("Hi There"), "198a607eb44bfbc69903a0f1"},
		{"hmac-sha2-256 auth 4", 5, count_from(1, 32), fill(50, 0xcd), "372efcf9b40b35c2115b1346"},
		{"hmac-sha2-384 auth 1", 6, fill(48, 0x0b), text("Hi There"), "b6a8d5636f5c6a7224f9977d"},
		{"hmac-sha2-384 auth 3", 6, fill(48, 0xaa), fill(50, 0xdd), "809f439be00274321d4a5386"},
		{"hmac-sha2-512 auth 1", 7, fill(64, 0x0b), text("Hi There"), "637edc6e01dce7e6742a9945"},
		{"hmac-sha2-512 auth 4", 7, count_from(1, 64), fill(50, 0xcd), "5e6688e5a3daec826ca32eae"},
		// RFC 2286
		{"hmac-ripemd160 1", 8, fill(20, 0x0b), text("Hi There"), "24cb4bd67d20fc1a5d2ed773"},
		{"hmac-ripemd160 3", 8, fill(20, 0xaa), fill(50, 0xdd), "b0b105360de759960ab4f352"},
		{"hmac-ripemd160 4", 8, count_from(1, 25), fill(50, 0xcd), "d5ca862f4d21d5e610e18b4c"},
		// RFC 3566
		{"xcbc empty", 9, count_from(0, 16), {}, "75f0251d528ac01c4573dfd5"},
		{"xcbc 3", 9, count_from(0, 16), count_from(0, 3), "5b376580ae2f19afe7219cee"},
		{"xcbc 16", 9, count_from(0, 16), count_from(0, 16), "d2a246fa349b68a79998a439"},
		{"xcbc 20", 9, count_from(0, 16), count_from(0, 20), "47f51b4564966215b8985c63"},
		{"xcbc 32", 9, count_from(0, 16), count_from(0, 32), "f54f0ec8d2b9f3d36807734b"},
		{"xcbc 34", 9, count_from(0, 16), count_from(0, 34), "becbb3bccdb518a30677d548"},
		{"xcbc 1000", 9, count_from(0, 16), fill(1000, 0), "f0dafee895db30253761103b"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(icv_of(c.alg, c.key, c.data), c.icv) << c.what;
		// The sizes sit around the 16-byte AES block. "xcbc 32" by 16 is the sharp case: each
		// piece ends on a block boundary, yet XCBC treats the last block differently, so update
		// must hold back a full block until more data or result arrives.
		for (size_t piece : {1, 15, 16, 17})
			EXPECT_EQ(icv_of(c.alg, c.key, c.data, piece), c.icv) << c.what << " by " << piece;
	}
}

// Keyed MD5 and SHA-1: key, MD5's fill of the key, data, key; values
// from the construction computed by the host's digests.
TEST(AhAlgorithms, KeyedDigestsHashKeyFillDataKey)
{
	// These keys have the rows' own lengths, 16 bytes for keyed-md5 and 20 for keyed-sha1, and go
	// in as one piece.
	EXPECT_EQ(icv_of(249, count_from(0, 16), text("Hi There")), "9c0dd7fdc52f20840c1e5d26");
	EXPECT_EQ(icv_of(250, count_from(0, 20), text("Hi There")), "26dacb6d9a3987ad6ebb9f5b");
	// A key past 56 bytes fills to the next block.
	EXPECT_EQ(icv_of(249, count_from(0, 60), fill(100, 'x'), 7), "7c69daa3b95665cc9f6de4ba");
}

TEST(AhAlgorithms, NullMembersTouchNothing)
{
	// The "none" and "TCP-MD5" rows. RowsAndBounds gives 252 an ICV size of 12, yet its result
	// member writes nothing, so a caller must not expect that many bytes to be filled in.
	for (int alg : {251, 252}) {
		const ah_algorithm *a = ah_algorithm_lookup(alg);
		TestSa sa(50);
		ah_algorithm_state st{nullptr, &sa};
		EXPECT_EQ(a->init(&st, &sa.sa), 0);
		EXPECT_EQ(st.foo, nullptr);
		// One buffer serves as the input of update and the output of result; finding 1 to 4 still
		// there shows that neither wrote to it.
		uint8_t out[4] = {1, 2, 3, 4};
		a->update(&st, out, sizeof out);
		a->result(&st, out, sizeof out);
		EXPECT_EQ(tohex(out, 4), "01020304");
	}
}

// An HMAC continued from the exported states gives the kernel's own ICV,
// for keys shorter than, as long as, and longer than the state and the
// block: the card and the kernel compute one ICV.
TEST(AhAlgorithms, AuthPadsContinueToTheKernelsHmac)
{
	const auto data = text("what do ya want for nothing?");
	for (int alg : {2, 3}) {
		const hash_alg *h = alg == 2 ? &hash_md5 : &hash_sha1;
		// The chaining state is four 32-bit words for MD5 and five for SHA-1, so the export is 16
		// or 20 bytes long.
		const int words = alg == 2 ? 4 : 5;
		// Both hashes have a 64-byte block, so 64 is the longest key used as it is, and 80 is the
		// one length here that HMAC hashes down first.
		for (size_t keylen : {4, 16, 20, 33, 64, 80}) {
			const auto key = count_from(0x40, keylen);
			const auto blob = key_blob_of(uint16_t(alg), key);
			uint8_t inner[64], outer[64];
			memset(inner, 0xee, sizeof inner);
			memset(outer, 0xee, sizeof outer);
			ah_get_auth_pads(blob.data(), blob.size(), inner, outer);
			// The first byte after the exported state, index 16 or 20, must keep its fill: the
			// export is the state alone, not a whole 64-byte block.
			EXPECT_EQ(inner[4 * words], 0xee);
			EXPECT_EQ(outer[4 * words], 0xee);
			// Resume each hash from its exported chaining words.
			auto resume = [&](hash_ctx *c, const uint8_t *state) {
				// The ordinary init comes first to set up the rest of the context; the chaining
				// words are then replaced. The export is read big-endian for both hashes, so bytes
				// 01 23 45 67 become the word 0x01234567, although MD5 itself works in
				// little-endian words.
				h->init(c);
				uint32_t *w = alg == 2 ? c->md5.state : c->sha1.state;
				for (int i = 0; i < words; i++)
					w[i] = uint32_t(state[4 * i]) << 24 | uint32_t(state[4 * i + 1]) << 16 |
					    uint32_t(state[4 * i + 2]) << 8 | state[4 * i + 3];
				// The padded key block has already gone through the compression function, so 64
				// bytes must be counted. The final padding encodes the total length: here 64 + 28
				// = 92 bytes for the inner hash. A count left at 0 would give a different digest.
				if (alg == 2)
					c->md5.bytes = 64;
				else
					c->sha1.bytes = 64;
			};
			hash_ctx c;
			uint8_t mid[HASH_MAX_DIGEST], mac[HASH_MAX_DIGEST];
			// HMAC in two passes: the inner hash covers the data, the outer one covers the inner
			// digest. Reusing c is fine because resume initialises it again.
			resume(&c, inner);
			h->update(&c, data.data(), data.size());
			h->final(mid, &c);
			resume(&c, outer);
			h->update(&c, mid, h->digest);
			h->final(mac, &c);

			// The reference is computed from the raw key rather than the blob, and at full digest
			// length, so all 16 or 20 bytes are compared and not just the 12 the rows keep.
			hmac_ctx ref;
			uint8_t want[HASH_MAX_DIGEST];
			hmac_init(&ref, h, key.data(), key.size());
			hmac_update(&ref, data.data(), data.size());
			hmac_final(&ref, want, h->digest);
			EXPECT_EQ(tohex(mac, h->digest), tohex(want, h->digest))
			    << "algorithm " << alg << " key " << keylen;
		}
	}
	// Any other algorithm, or a blob without its key, writes nothing.
	for (const auto &blob : {key_blob_of(5, fill(32, 1)), key_blob_of(2, fill(8, 1), 128)}) {
		// The second blob claims 128 bits but carries 8 bytes. Both whole buffers are compared, so
		// even a partial export would show.
		uint8_t inner[64], outer[64];
		memset(inner, 0xee, sizeof inner);
		memset(outer, 0xee, sizeof outer);
		ah_get_auth_pads(blob.data(), blob.size(), inner, outer);
		EXPECT_EQ(tohex(inner, 64), tohex(fill(64, 0xee)));
		EXPECT_EQ(tohex(outer, 64), tohex(fill(64, 0xee)));
	}
}

TEST(AhAlgorithms, IcvCompareAndByteReverse)
{
	const auto a = count_from(0, 12);
	// First, middle and last byte: a comparison that stopped short of the full length would miss
	// the change at 11. Only zero or non-zero is meaningful in the result.
	for (size_t at : {0, 5, 11}) {
		auto b = a;
		b[at] ^= 0x10;
		EXPECT_NE(ipsec_icv_compare(a.data(), b.data(), a.size()), 0) << at;
	}
	EXPECT_EQ(ipsec_icv_compare(a.data(), a.data(), a.size()), 0);
	auto r = count_from(0, 10);
	// Bytes are reversed within each 32-bit word. Of ten bytes, 00010203 becomes 03020100 and
	// 04050607 becomes 07060504, while the incomplete last word, 08 09, stays as it is.
	ah_byte_reverse(r.data(), r.size());
	EXPECT_EQ(tohex(r), "03020100070605040809");
}

// AES-CMAC through its members (RFC 4493; RFC 4494 keeps 12 bytes) and
// with RFC 4615's other key lengths, whole and in pieces.
TEST(AhAlgorithms, AesCmacMembersMatchRfc4493And4615)
{
	const auto m = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
			   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
	const auto k = hex("2b7e151628aed2a6abf7158809cf4f3c");
	// The data lengths 0, 16, 40 and 64 cover no block, one whole block, a partial last block and
	// several whole blocks. The 18-byte and 10-byte keys are no AES-128 keys, so init has to
	// derive a 16-byte key from them first.
	struct {
		std::vector<uint8_t> key, data;
		const char *mac;
	} const cases[] = {
		{k, {}, "bb1d6929e95937287fa37d129b756746"},
		{k, {m.begin(), m.begin() + 16}, "070a16b46b4d4144f79bdd9dd04a287c"},
		{k, {m.begin(), m.begin() + 40}, "dfa66747de9ae63030ca32611497c827"},
		{k, m, "51f0bebf7e3b9d92fc49741779363cfe"},
		{hex("000102030405060708090a0b0c0d0e0fedcb"), count_from(0, 20),
		    "84a348a4a45d235babfffc0d2b4da09a"},
		{count_from(0, 16), count_from(0, 20), "980ae87b5f4c9c5214f5b6a8455e4c2d"},
		{count_from(0, 10), count_from(0, 20), "290d9e112edb09ee141fcf64c0b72f3d"},
	};
	for (const auto &c : cases)
		for (size_t piece : {0, 1, 15, 16, 17}) {
			// The blob names algorithm 9, whose row is aes-xcbc-mac; the CMAC members are
			// therefore called directly and not through a lookup.
			TestSa sa(0, key_blob_of(9, c.key));
			ah_algorithm_state st{};
			ASSERT_EQ(ah_aes_cmac_init(&st, &sa.sa), 0);
			size_t p = piece == 0 ? c.data.size() + 1 : piece;
			for (size_t off = 0; off < c.data.size(); off += p)
				ah_aes_cmac_loop(&st, c.data.data() + off, std::min(p, c.data.size() - off));
			// The full MAC is 16 bytes and would fit, so the check on out[12] shows that result
			// obeys the requested 12.
			uint8_t out[20];
			memset(out, 0xee, sizeof out);
			ah_aes_cmac_result(&st, out, 12);
			EXPECT_EQ(tohex(out, 12), std::string(c.mac).substr(0, 24)) << c.mac << " " << piece;
			EXPECT_EQ(out[12], 0xee);
			EXPECT_EQ(st.foo, nullptr);
		}
}

// RFC 4493 2.4's subkeys of its example key.
TEST(AhAlgorithms, CmacSubkeysMatchRfc4493)
{
	rijndael_key sched;
	ASSERT_EQ(rijndael_set_key(&sched, hex("2b7e151628aed2a6abf7158809cf4f3c").data(), 128), 0);
	uint8_t k1[16], k2[16];
	// K2 follows from K1 by one doubling. K1 starts with fb, so its top bit is set: it is shifted
	// left by one bit and 87 is xored into the last byte, where de turns into bc and then 3b.
	generate_subkey(&sched, k1, k2);
	EXPECT_EQ(tohex(k1, 16), "fbeed618357133667c85e08f7236a8de");
	EXPECT_EQ(tohex(k2, 16), "f7ddac306ae266ccf90bc11ee46d513b");
}

TEST(AhAlgorithms, XcbcRefusesAKeyItCannotSchedule)
{
	// 20 bytes are 160 bits, outside the row's bounds and no AES key length. Init must fail by
	// itself, since mature is not called here, and leave foo null so that no context remains to be
	// released.
	TestSa sa(51, key_blob_of(9, fill(20, 1)));
	ah_algorithm_state st{};
	EXPECT_EQ(ah_algorithm_lookup(9)->init(&st, &sa.sa), -1);
	EXPECT_EQ(st.foo, nullptr);
}

} // namespace
} // namespace kernel
