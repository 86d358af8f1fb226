// The digests against their standards' vectors: MD5 (RFC 1321), SHA-1,
// SHA-256, SHA-384 and SHA-512 (FIPS 180-4 examples), RIPEMD-160 (its
// authors' list), each fed whole, byte by byte and across block edges.

#include <gtest/gtest.h>

#include "crypto/hash_alg.h"
#include "hexbytes.h"

namespace kernel {
namespace {

using namespace testvec;

// One published vector. The message fed to the digest is msg written repeat times, so a
// million-byte input needs only a one-character string here.
struct DigestCase {
	const char *name;
	const hash_alg *alg;
	std::string msg;
	size_t repeat;		// the message this many times
	const char *digest;
};

// Builds the whole message first, then feeds it through the algorithm's init, update and final in
// chunks of at most piece bytes, and returns the digest in hex. The piece must not be 0, or the
// loop would never advance.
std::string
digest_of(const hash_alg *alg, const std::string &msg, size_t repeat, size_t piece)
{
	hash_ctx ctx;
	alg->init(&ctx);
	std::string all;
	for (size_t i = 0; i < repeat; i++)
		all += msg;
	// The last chunk is cut to what is left: 80 bytes in pieces of 63 go in as 63 and 17. An empty
	// message makes no update call at all, so final then works on the state init left.
	for (size_t off = 0; off < all.size(); off += piece)
		alg->update(&ctx, all.data() + off, std::min(piece, all.size() - off));
	// The extra byte leaves room for a guard after even the longest digest. It is set before final
	// runs, so that a write one byte too far changes it.
	uint8_t out[HASH_MAX_DIGEST + 1];
	out[alg->digest] = 0xee;
	alg->final(out, &ctx);
	EXPECT_EQ(out[alg->digest], 0xee) << "wrote past the digest";
	return tohex(out, alg->digest);
}

// With 64-byte blocks, padding takes at least 9 bytes (a marker and an 8-byte length), so 55
// message bytes are the most that fit in one block. These 56 force a second.
const std::string ABC56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// The same edge for the 128-byte blocks of SHA-384 and SHA-512, whose padding takes at least 17
// bytes: 111 would fit in one block, 112 do not.
const std::string ABC112 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
			   "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const std::string ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The rows copy the strings above when the table is initialized, so those must stay defined before
// it in this file.
const DigestCase CASES[] = {
	{"md5 empty", &hash_md5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
	{"md5 a", &hash_md5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
	{"md5 abc", &hash_md5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
	{"md5 message digest", &hash_md5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
	{"md5 a-z", &hash_md5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
	{"md5 alnum", &hash_md5, ALNUM, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
	{"md5 digits", &hash_md5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
	{"sha1 abc", &hash_sha1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
	{"sha1 two blocks", &hash_sha1, ABC56, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
	{"sha1 million a", &hash_sha1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	{"sha256 abc", &hash_sha256, "abc", 1,
	    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
	{"sha256 two blocks", &hash_sha256, ABC56, 1,
	    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
	{"sha384 abc", &hash_sha384, "abc", 1,
	    "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
	    "8086072ba1e7cc2358baeca134c825a7"},
	{"sha384 two blocks", &hash_sha384, ABC112, 1,
	    "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712"
	    "fcc7c71a557e2db966c3e9fa91746039"},
	{"sha512 abc", &hash_sha512, "abc", 1,
	    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
	    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
	{"sha512 two blocks", &hash_sha512, ABC112, 1,
	    "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
	    "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
	{"sha512 million a", &hash_sha512, "a", 1000000,
	    "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
	    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
	{"rmd160 empty", &hash_rmd160, "", 1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
	{"rmd160 a", &hash_rmd160, "a", 1, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
	{"rmd160 abc", &hash_rmd160, "abc", 1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
	{"rmd160 message digest", &hash_rmd160, "message digest", 1,
	    "5d0689ef49d2fae572b881b123a85ffa21595f36"},
	{"rmd160 two blocks", &hash_rmd160, ABC56, 1, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
	{"rmd160 alnum", &hash_rmd160, ALNUM, 1, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
	{"rmd160 digits", &hash_rmd160, "1234567890", 8, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
	{"rmd160 million a", &hash_rmd160, "a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
};

TEST(Digests, MatchTheStandardsVectors)
{
	// A piece of 1048576 bytes is longer than the longest message, 1000000, so each message goes
	// in with a single update.
	for (const auto &c : CASES)
		EXPECT_EQ(digest_of(c.alg, c.msg, c.repeat, 1 << 20), c.digest) << c.name;
}

// The same digests with the message fed in pieces that end inside, at and
// past the block edges (the million-a cases only whole: they are long).
TEST(Digests, PiecesGiveTheWholeDigest)
{
	for (const auto &c : CASES) {
		if (c.repeat > 100)
			continue;
		// In pieces of 3, the 22nd covers bytes 63 to 65 and so straddles the first 64-byte block
		// edge. Only messages longer than the piece are split: the 80-byte digit rows are cut at
		// 63, 64 and 65, but go in whole at 127.
		for (size_t piece : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(127)})
			EXPECT_EQ(digest_of(c.alg, c.msg, c.repeat, piece), c.digest)
			    << c.name << " in pieces of " << piece;
	}
}

} // namespace
} // namespace kernel
