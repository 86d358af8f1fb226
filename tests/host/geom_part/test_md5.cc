// The tables' fingerprint: MD5 against the test suite of RFC 1321, fed
// whole and in uneven pieces.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "geom/part/geom_md5.h"

namespace kernel {

namespace {

std::string
hex(const uint8_t d[16])
{
	// Holds 32 digits and a terminator. Each snprintf writes two digits and a NUL that the next
	// pair overwrites, so the last NUL lands in s[32].
	char s[33];
	for (int i = 0; i < 16; i++)
		snprintf(s + 2 * i, 3, "%02x", d[i]);
	return s;
}

std::string
digest(const std::string &msg, size_t piece)
{
	MD5_CTX ctx;
	MD5Init(&ctx);
	// An empty message skips the loop, so its digest comes from MD5Init and MD5Final alone.
	// std::min shortens the last piece: 80 bytes in pieces of 7 make eleven full ones and one of
	// 3.
	for (size_t at = 0; at < msg.size(); at += piece)
		MD5Update(&ctx, msg.data() + at, std::min(piece, msg.size() - at));
	uint8_t d[16];
	MD5Final(d, &ctx);
	return hex(d);
}

TEST(Md5, Rfc1321Suite)
{
	const struct { const char *msg, *md5; } cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
		    "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"1234567890123456789012345678901234567890123456789012345678901234567890123456"
		 "7890", "57edf4a22be3c955ac49da2e2107b67a"},
	};
	// MD5 works on 64-byte blocks, so pieces of 7 straddle a block boundary, 64 fills a block
	// exactly, and 1000 passes each message whole.
	for (const auto &c : cases)
		for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000)})
			EXPECT_EQ(digest(c.msg, piece), c.md5) << '"' << c.msg << "\" in pieces of " << piece;
}

} // namespace

} // namespace kernel
