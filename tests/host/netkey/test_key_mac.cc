// The keyed MACs against the published vectors: HMAC-SHA-1 (RFC 2202),
// AES-128-CMAC (RFC 4493) and its key reduction for other key lengths
// (RFC 4615), whole and fed in pieces.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "netkey/key.h"

namespace kernel {
namespace {

// Takes two characters per byte, so "0b1c" gives {0x0b, 0x1c}. The i + 1 bound ignores an odd last
// digit and turns an empty string into an empty vector. std::stoi throws on a pair that does not
// start with a hex digit, so a mistyped vector stops the test instead of passing quietly.
std::vector<uint8_t>
hex(const std::string &s)
{
	std::vector<uint8_t> v;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		v.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
	return v;
}

std::vector<uint8_t>
bytes(const std::string &s)
{
	// The range constructor copies the characters without a terminating NUL, so "Jefe" is a 4-byte
	// key.
	return std::vector<uint8_t>(s.begin(), s.end());
}

using mac_init = void(ah_mac_ctx *, const uint8_t *, int);
using mac_loop = void(ah_mac_ctx *, const uint8_t *, int);
using mac_result = void(ah_mac_ctx *, uint8_t *, int);

// The MAC of data fed in pieces of piece bytes (0: at once).
std::vector<uint8_t>
mac(mac_init *init, mac_loop *loop, mac_result *result, const std::vector<uint8_t> &key,
    const std::vector<uint8_t> &data, int len, size_t piece = 0)
{
	ah_mac_ctx ctx;
	init(&ctx, key.data(), int(key.size()));
	// One more than the data size lets a single loop call cover everything, and it is nonzero even
	// for empty data, so off can advance. Empty data makes no loop call at all: the context goes
	// from init straight to result.
	if (piece == 0)
		piece = data.size() + 1;
	for (size_t off = 0; off < data.size(); off += piece)
		loop(&ctx, data.data() + off, int(std::min(piece, data.size() - off)));
	// Four guard bytes of 0xee follow the asked length. With len 12 of a 20-byte digest, bytes 12
	// to 15 must still be 0xee after result, which shows that the truncation happens inside the
	// MAC code and not here.
	std::vector<uint8_t> out(size_t(len) + 4, 0xee);
	result(&ctx, out.data(), len);
	// Nothing is written past the asked length.
	for (size_t i = size_t(len); i < out.size(); i++)
		EXPECT_EQ(out[i], 0xee);
	out.resize(size_t(len));
	return out;
}

struct Vector {
	std::vector<uint8_t> key, data, digest;
};

TEST(KeyMac, HmacSha1MatchesRfc2202)
{
	const Vector cases[] = {
		{std::vector<uint8_t>(20, 0x0b), bytes("Hi There"),
		    hex("b617318655057264e28bc0b6fb378c8ef146be00")},
		{bytes("Jefe"), bytes("what do ya want for nothing?"),
		    hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79")},
		{std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
		    hex("125d7342b9ac11cd91a39af48aa17b4f63f175d3")},
		{hex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
		    std::vector<uint8_t>(50, 0xcd), hex("4c9007f4026250c6bc8414f9bf50c86c2d7235da")},
		{std::vector<uint8_t>(20, 0x0c), bytes("Test With Truncation"),
		    hex("4c1a03424b55e07fe7f27be1d58bb9324a9a5a04")},
		{std::vector<uint8_t>(80, 0xaa),
		    bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
		    hex("aa4ae5e15272d00e95705637ce8a3b55ed402112")},
		{std::vector<uint8_t>(80, 0xaa),
		    bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
		    hex("e8e99d0f45237d786d6bbaa7965c7808bbff1a91")},
	};
	int n = 0;
	for (const Vector &v : cases) {
		SCOPED_TRACE("RFC 2202 case " + std::to_string(++n));
		EXPECT_EQ(mac(ah_hmac_sha1_init, ah_hmac_sha1_loop, ah_hmac_sha1_result, v.key,
		    v.data, 20), v.digest);
		// HMAC-SHA-1-96, as key-chain authentication sends it.
		std::vector<uint8_t> d96(v.digest.begin(), v.digest.begin() + 12);
		// SHA-1 works on 64-byte blocks. The last case's 73 bytes arrive as 73 single bytes, as
		// ten sevens and a 3, or as 64 and 9, so the context has to carry a partly filled block
		// from one call to the next.
		for (size_t piece : {1u, 7u, 64u})
			EXPECT_EQ(mac(ah_hmac_sha1_init, ah_hmac_sha1_loop, ah_hmac_sha1_result,
			    v.key, v.data, 12, piece), d96) << "pieces of " << piece;
	}
}

TEST(KeyMac, AesCmacMatchesRfc4493)
{
	const std::vector<uint8_t> key = hex("2b7e151628aed2a6abf7158809cf4f3c");
	const std::vector<uint8_t> msg = hex(
	    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
	    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
	// CMAC treats a full last block and a padded one differently. Lengths 16 and 64 end on a full
	// block, while 0 and 40 need padding, so both ways of finishing are covered.
	const struct {
		size_t len;
		const char *mac;
	} cases[] = {
		{0, "bb1d6929e95937287fa37d129b756746"},
		{16, "070a16b46b4d4144f79bdd9dd04a287c"},
		{40, "dfa66747de9ae63030ca32611497c827"},
		{64, "51f0bebf7e3b9d92fc49741779363cfe"},
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> data(msg.begin(), msg.begin() + long(c.len));
		// The sizes lie around the 16-byte AES block, and 0 means all at once. When a piece ends
		// exactly on a block, the MAC cannot yet tell whether that block is the last, so it may
		// not finish it before result is called.
		for (size_t piece : {0u, 1u, 15u, 16u, 17u}) {
			SCOPED_TRACE(std::to_string(c.len) + " bytes in pieces of " +
			    std::to_string(piece));
			EXPECT_EQ(mac(ah_aes_cmac_init, ah_aes_cmac_loop, ah_aes_cmac_result, key,
			    data, 16, piece), hex(c.mac));
		}
		// AES-CMAC-96 is the first 12 bytes.
		std::vector<uint8_t> m96 = hex(c.mac);
		m96.resize(12);
		EXPECT_EQ(mac(ah_aes_cmac_init, ah_aes_cmac_loop, ah_aes_cmac_result, key, data,
		    12), m96);
	}
}

// Keys of 18 and 10 bytes are reduced to 16 under an all-zero key first;
// a 16-byte key is used as it is (RFC 4615's vectors).
TEST(KeyMac, AesCmacReducesOtherKeyLengthsAsRfc4615)
{
	// Twenty bytes are one full block and 4 more, so all three keys go through the padded ending.
	const std::vector<uint8_t> msg = hex("000102030405060708090a0b0c0d0e0f10111213");
	const struct {
		const char *key, *prf;
	} cases[] = {
		{"000102030405060708090a0b0c0d0e0fedcb", "84a348a4a45d235babfffc0d2b4da09a"},
		{"000102030405060708090a0b0c0d0e0f", "980ae87b5f4c9c5214f5b6a8455e4c2d"},
		{"00010203040506070809", "290d9e112edb09ee141fcf64c0b72f3d"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(mac(ah_aes_cmac_init, ah_aes_cmac_loop, ah_aes_cmac_result, hex(c.key),
		    msg, 16), hex(c.prf)) << "key " << c.key;
}

} // namespace
} // namespace kernel
