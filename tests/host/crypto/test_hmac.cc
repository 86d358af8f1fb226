// HMAC over every digest against RFC 2202 (MD5, SHA-1) and RFC 4231
// (SHA-256, SHA-384, SHA-512, whose 128-byte block it exercises), whole
// values; truncation writes only the bytes asked for.

#include <gtest/gtest.h>

#include "crypto/hmac.h"
#include "hexbytes.h"

namespace kernel {
namespace {

using namespace testvec;

// Computes one HMAC in a single update and returns at most outlen bytes of it, checking on the way
// that hmac_final left the bytes after them alone.
std::vector<uint8_t>
hmac_of(const hash_alg *alg, const std::vector<uint8_t> &key, const std::vector<uint8_t> &data,
    size_t outlen)
{
	hmac_ctx ctx;
	hmac_init(&ctx, alg, key.data(), key.size());
	hmac_update(&ctx, data.data(), data.size());
	// Four bytes more than asked for, all preset to 0xee, act as a guard behind the result.
	std::vector<uint8_t> out(outlen + 4, 0xee);
	hmac_final(&ctx, out.data(), outlen);
	// The guard starts at the shorter of the asked length and the digest length. For 12 bytes of
	// MD5 the buffer holds 16, and bytes 12 to 15 must still be 0xee. The explicit size_t lets the
	// two lengths have different integer types.
	for (size_t i = std::min<size_t>(outlen, alg->digest); i < out.size(); i++)
		EXPECT_EQ(out[i], 0xee) << "wrote past the asked length";
	// Drops the guard bytes, so the caller's hex string holds the value alone.
	out.resize(std::min<size_t>(outlen, alg->digest));
	return out;
}

// One published vector. The key and data are held as bytes, because many are fill patterns and not
// text; mac is lowercase hex, since it is compared with what tohex returns.
struct HmacCase {
	const char *name;
	const hash_alg *alg;
	std::vector<uint8_t> key, data;
	const char *mac;
};

// The bytes 01, 02, 03 and so on, the key pattern of the fourth case in the RFCs. A length of 25
// ends at 0x19. The values would wrap to 0 at the 256th byte; the longest key made here has 64.
std::vector<uint8_t>
count_from_1(size_t n)
{
	std::vector<uint8_t> v;
	for (size_t i = 1; i <= n; i++)
		v.push_back(uint8_t(i));
	return v;
}

// Despite its name this is message data: the rows that use it take a run of 0xaa bytes as the key.
// It is 54 bytes long, so it is the key alone that exceeds a block.
const std::string BIGKEY = "Test Using Larger Than Block-Size Key - Hash Key First";
// 73 bytes, so the data too is longer than the 64-byte block of MD5 and SHA-1, the digests it is
// used with.
const std::string BIGDATA = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
// 152 bytes, enough to exceed the 128-byte block of SHA-384 and SHA-512 as well.
const std::string RFC4231_7 = "This is a test using a larger than block-size key and a larger than "
			      "block-size data. The key needs to be hashed before being used by the "
			      "HMAC algorithm.";

// Covers short keys, keys longer than a block, and truncated output. The number in a row's name is
// the case number in its RFC.
TEST(Hmac, MatchesRfc2202AndRfc4231)
{
	// HMAC replaces a key longer than the block by its digest, and the long keys are there to
	// reach that path. 80 bytes are enough for the 64-byte blocks of MD5 and SHA-1, but would fit
	// inside a 128-byte block; the 131-byte keys exceed both sizes.
	const HmacCase cases[] = {
		{"md5 1", &hash_md5, fill(16, 0x0b), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
		{"md5 2", &hash_md5, text("Jefe"), text("what do ya want for nothing?"),
		    "750c783e6ab0b503eaa86e310a5db738"},
		{"md5 3", &hash_md5, fill(16, 0xaa), fill(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
		{"md5 4", &hash_md5, count_from_1(25), fill(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
		{"md5 6", &hash_md5, fill(80, 0xaa), text(BIGKEY), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
		{"md5 7", &hash_md5, fill(80, 0xaa), text(BIGDATA), "6f630fad67cda0ee1fb1f562db3aa53e"},
		{"sha1 1", &hash_sha1, fill(20, 0x0b), text("Hi There"),
		    "b617318655057264e28bc0b6fb378c8ef146be00"},
		{"sha1 3", &hash_sha1, fill(20, 0xaa), fill(50, 0xdd),
		    "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
		{"sha1 6", &hash_sha1, fill(80, 0xaa), text(BIGKEY),
		    "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
		{"sha1 7", &hash_sha1, fill(80, 0xaa), text(BIGDATA),
		    "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
		{"sha256 1", &hash_sha256, fill(20, 0x0b), text("Hi There"),
		    "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
		{"sha256 2", &hash_sha256, text("Jefe"), text("what do ya want for nothing?"),
		    "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
		{"sha256 4", &hash_sha256, count_from_1(25), fill(50, 0xcd),
		    "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
		{"sha256 6", &hash_sha256, fill(131, 0xaa), text(BIGKEY),
		    "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
		{"sha384 1", &hash_sha384, fill(20, 0x0b), text("Hi There"),
		    "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
		    "faea9ea9076ede7f4af152e8b2fa9cb6"},
		{"sha384 3", &hash_sha384, fill(20, 0xaa), fill(50, 0xdd),
		    "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b"
		    "2a5ab39dc13814b94e3ab6e101a34f27"},
		{"sha384 6", &hash_sha384, fill(131, 0xaa), text(BIGKEY),
		    "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c6"
		    "0c2ef6ab4030fe8296248df163f44952"},
		{"sha384 7", &hash_sha384, fill(131, 0xaa), text(RFC4231_7),
		    "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5"
		    "a678cc31e799176d3860e6110c46523e"},
		{"sha512 2", &hash_sha512, text("Jefe"), text("what do ya want for nothing?"),
		    "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
		    "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
		{"sha512 4", &hash_sha512, count_from_1(25), fill(50, 0xcd),
		    "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
		    "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
		{"sha512 6", &hash_sha512, fill(131, 0xaa), text(BIGKEY),
		    "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
		    "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
		{"sha512 7", &hash_sha512, fill(131, 0xaa), text(RFC4231_7),
		    "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
		    "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
	};
	// Each row asks for the full digest length, so the whole value is compared and the guard sits
	// directly after the digest.
	for (const auto &c : cases)
		EXPECT_EQ(tohex(hmac_of(c.alg, c.key, c.data, c.alg->digest)), c.mac) << c.name;
	// RFC 2202 case 5 and RFC 4231 case 5: truncated values.
	EXPECT_EQ(tohex(hmac_of(&hash_md5, fill(16, 0x0c), text("Test With Truncation"), 12)),
	    "56461ef2342edc00f9bab995");
	// Truncation keeps the leading bytes: 16 of the 64 that SHA-512 produces. The hash itself is
	// not shortened, only what is written out.
	EXPECT_EQ(tohex(hmac_of(&hash_sha512, fill(20, 0x0c), text("Test With Truncation"), 16)),
	    "415fad6271580a531d4179bc891d87a6");
}

// RFC 4868 section 2.7.2: keys as long as the digest (the lengths the
// IPsec rows take).
TEST(Hmac, MatchesRfc4868)
{
	// "Jefe" sixteen times, 64 bytes. SHA-512 takes it all, SHA-256 the first 32 bytes and SHA-384
	// the first 48, so each key is as long as its digest.
	const std::string jefe = "JefeJefeJefeJefeJefeJefeJefeJefeJefeJefeJefeJefeJefeJefeJefeJefe";
	// None of these keys is longer than its digest's block (32 bytes against 64, 48 and 64 against
	// 128), so HMAC pads them with zeros and does not hash them first. That complements the
	// 131-byte keys of the test above.
	const HmacCase cases[] = {
		{"auth256 1", &hash_sha256, fill(32, 0x0b), text("Hi There"),
		    "198a607eb44bfbc69903a0f1cf2bbdc5ba0aa3f3d9ae3c1c7a3b1696a0b68cf7"},
		{"auth256 2", &hash_sha256, text(jefe.substr(0, 32)), text("what do ya want for nothing?"),
		    "167f928588c5cc2eef8e3093caa0e87c9ff566a14794aa61648d81621a2a40c6"},
		{"auth256 3", &hash_sha256, fill(32, 0xaa), fill(50, 0xdd),
		    "cdcb1220d1ecccea91e53aba3092f962e549fe6ce9ed7fdc43191fbde45c30b0"},
		{"auth256 4", &hash_sha256, count_from_1(32), fill(50, 0xcd),
		    "372efcf9b40b35c2115b1346903d2ef42fced46f0846e7257bb156d3d7b30d3f"},
		{"auth384 1", &hash_sha384, fill(48, 0x0b), text("Hi There"),
		    "b6a8d5636f5c6a7224f9977dcf7ee6c7fb6d0c48cbdee9737a959796489bddbc"
		    "4c5df61d5b3297b4fb68dab9f1b582c2"},
		{"auth384 2", &hash_sha384, text(jefe.substr(0, 48)), text("what do ya want for nothing?"),
		    "2c7353974f1842fd66d53c452ca42122b28c0b594cfb184da86a368e9b8e16f5"
		    "349524ca4e82400cbde0686d403371c9"},
		{"auth384 3", &hash_sha384, fill(48, 0xaa), fill(50, 0xdd),
		    "809f439be00274321d4a538652164b53554a508184a0c3160353e3428597003d"
		    "35914a18770f9443987054944b7c4b4a"},
		{"auth384 4", &hash_sha384, count_from_1(48), fill(50, 0xcd),
		    "e8909051b8fe1a37966eec37a868389185d9da142bc5f75542169b86fc1efb42"
		    "7cd1cacf23f8afb18daf17d93a1de03e"},
		{"auth512 1", &hash_sha512, fill(64, 0x0b), text("Hi There"),
		    "637edc6e01dce7e6742a99451aae82df23da3e92439e590e43e761b33e910fb8"
		    "ac2878ebd5803f6f0b61dbce5e251ff8789a4722c1be65aea45fd464e89f8f5b"},
		{"auth512 2", &hash_sha512, text(jefe), text("what do ya want for nothing?"),
		    "cb370917ae8a7ce28cfd1d8f4705d6141c173b2a9362c15df235dfb251b15454"
		    "6aa334ae9fb9afc2184932d8695e397bfa0ffb93466cfcceaae38c833b7dba38"},
		{"auth512 3", &hash_sha512, fill(64, 0xaa), fill(50, 0xdd),
		    "2ee7acd783624ca9398710f3ee05ae41b9f9b0510c87e49e586cc9bf961733d8"
		    "623c7b55cebefccf02d5581acc1c9d5fb1ff68a1de45509fbe4da9a433922655"},
		{"auth512 4", &hash_sha512, count_from_1(64), fill(50, 0xcd),
		    "5e6688e5a3daec826ca32eaea224eff5e700628947470e13ad01302561bab108"
		    "b8c48cbc6b807dcfbd850521a685babc7eae4a2a2e660dc0e86b931d65503fd2"},
	};
	// The full value is compared here too, 32, 48 or 64 bytes according to the digest.
	for (const auto &c : cases)
		EXPECT_EQ(tohex(hmac_of(c.alg, c.key, c.data, c.alg->digest)), c.mac) << c.name;
}

} // namespace
} // namespace kernel
