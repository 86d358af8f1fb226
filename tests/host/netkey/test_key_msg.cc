// PF_KEY message checks: the header, the extensions' lengths and order,
// SA types against message types, and the two addresses.

#include <cstring>
#include <functional>
#include <vector>
#include <gtest/gtest.h>

#include "netkey/key_msg.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace {

using namespace kernel;

// A message built extension by extension; the header's length is set
// from the bytes unless fixed.
struct msg {
	// The 24 bytes are the message header, three units of 8, and the fields are set by byte
	// offset: version at 0, type at 1, SA type at 3, length at 4 and 5. Extensions are appended
	// behind it, so the first one starts at offset 24.
	std::vector<uint8_t> b = std::vector<uint8_t>(24);
	msg(uint8_t type, uint8_t satype)
	{
		b[0] = PF_KEY_V2;
		b[1] = type;
		b[3] = satype;
		b[16] = 1;	// keytype
	}
	// An extension of the given type: body after the 4-byte header,
	// padded to 8; len8 overrides the length field.
	msg &ext(uint16_t type, std::vector<uint8_t> body, int len8 = -1)
	{
		// The header's 4 bytes go in before the rounding, because the padding applies to the whole
		// extension. A key body of 4 + 20 bytes becomes 28 with its header and 32 after padding,
		// so its length field holds 4.
		body.insert(body.begin(), 4, 0);
		body.resize((body.size() + 7) & ~size_t(7));
		const uint16_t l = uint16_t(len8 >= 0 ? len8 : int(body.size() / 8));
		memcpy(body.data(), &l, 2);
		memcpy(body.data() + 2, &type, 2);
		b.insert(b.end(), body.begin(), body.end());
		return *this;
	}
	std::vector<uint8_t> bytes(int len8 = -1) const
	{
		// Works on a copy, so the builder can be extended or read again afterwards. A bare header
		// gets length 24 / 8 = 3; bytes(4) claims 32 bytes for the same 24.
		std::vector<uint8_t> out = b;
		const uint16_t l = uint16_t(len8 >= 0 ? len8 : int(out.size() / 8));
		memcpy(out.data() + 4, &l, 2);
		return out;
	}
};

std::vector<uint8_t>
sa_body(const char *name = "sa")
{
	// With ext's 4 header bytes this makes a 144-byte extension. The name field fills the last 128
	// bytes of the body, and the limit of 127 in strncpy leaves its final byte zero, so even a
	// long name stays terminated.
	std::vector<uint8_t> v(140);
	v[0] = 0x12;	// SPI
	strncpy(reinterpret_cast<char *>(v.data()) + 12, name, 127);
	return v;
}

// An address extension's body: proto, prefix length, then the socket
// address of sa_len bytes.
std::vector<uint8_t>
addr_body(uint8_t af, uint8_t sa_len, uint8_t prefix, uint8_t proto = 255)
{
	std::vector<uint8_t> v = {proto, prefix, 0, 0};
	std::vector<uint8_t> sa(sa_len);
	// An address shorter than 2 bytes has no room for its own length and family, so these are
	// written just when they fit.
	if (sa_len >= 2) {
		sa[0] = sa_len;
		sa[1] = af;
	}
	v.insert(v.end(), sa.begin(), sa.end());
	return v;
}

std::vector<uint8_t>
key_body(uint16_t bits, size_t bytes)
{
	// The bit count and the bytes present are independent, so a row can make them disagree.
	// key_body(160, 12) becomes a 24-byte extension with 16 bytes of room for a key that claims
	// 20.
	std::vector<uint8_t> v(4 + bytes);
	memcpy(v.data(), &bits, 2);
	return v;
}

TEST(KeyMsg, EveryMessageIsCheckedBeforeItsHandler)
{
	const std::vector<uint8_t> src4 = addr_body(AF_INET, 16, 32), dst4 = addr_body(AF_INET, 16, 32);
	struct row {
		const char *what;
		std::vector<uint8_t> m;
		// A message can fail in two ways: write is the error key_check returns, and reply is the
		// error it stores through its pointer while returning 0. For instance, the 2048-byte
		// extension behind the 24-byte header makes 2072 bytes and fails the write with ENOBUFS,
		// whereas a wrong version is reported through reply.
		int write, reply;
	} rows[] = {
		{"an ADD with SA, addresses and keys", msg(SADB_ADD, SADB_SATYPE_ESP).ext(1, sa_body())
		    .ext(5, src4).ext(6, dst4).ext(8, key_body(160, 20)).ext(9, key_body(192, 24))
		    .bytes(), 0, 0},
		{"shorter than the header", std::vector<uint8_t>(16), ENOBUFS, 0},
		{"a length other than the bytes written", msg(SADB_FLUSH, 0).bytes(4), 0, EINVAL},
		{"version 1", [] { msg m(SADB_FLUSH, 0); m.b[0] = 1; return m.bytes(); }(), 0,
		    EINVAL},
		{"type 23", msg(23, 0).bytes(), 0, EINVAL},
		{"past 2048 bytes", msg(SADB_FLUSH, 0).ext(12, std::vector<uint8_t>(2040)).bytes(),
		    ENOBUFS, 0},
		{"the RFC's 16-byte SA extension", msg(SADB_ADD, SADB_SATYPE_ESP).ext(1,
		    std::vector<uint8_t>(12)).bytes(), EINVAL, 0},
		{"an SA name without its NUL", [] { std::vector<uint8_t> v = sa_body();
		    // Overwrites the whole name field, including the zero byte sa_body leaves at its end.
		    memset(v.data() + 12, 'n', 128); return msg(SADB_ADD, SADB_SATYPE_ESP).ext(1, v)
		    .bytes(); }(), EINVAL, 0},
		{"extension type 17", msg(SADB_FLUSH, 0).ext(17, std::vector<uint8_t>(4)).bytes(),
		    EINVAL, 0},
		{"extension type 0", msg(SADB_FLUSH, 0).ext(0, std::vector<uint8_t>(4)).bytes(),
		    EINVAL, 0},
		{"extension type 20", msg(SADB_FLUSH, 0).ext(20, std::vector<uint8_t>(4)).bytes(),
		    EINVAL, 0},
		{"an extension twice", msg(SADB_ADD, SADB_SATYPE_ESP).ext(8, key_body(160, 20))
		    .ext(8, key_body(160, 20)).bytes(), EINVAL, 0},
		{"an extension of length 0", msg(SADB_FLUSH, 0).ext(16, std::vector<uint8_t>(12), 0)
		    .bytes(), EINVAL, 0},
		{"an extension past the message", msg(SADB_FLUSH, 0).ext(16,
		    std::vector<uint8_t>(12), 3).bytes(), EINVAL, 0},
		{"a lifetime of 24 bytes", msg(SADB_ADD, SADB_SATYPE_ESP).ext(2,
		    std::vector<uint8_t>(20)).bytes(), EINVAL, 0},
		{"a key longer than its extension", msg(SADB_ADD, SADB_SATYPE_ESP).ext(8,
		    key_body(160, 12)).bytes(), EINVAL, 0},
		{"an address longer than its extension says", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5,
		    addr_body(AF_INET, 16, 32), 2).ext(6, dst4).bytes(), EINVAL, 0},
		{"an address extension with room to spare", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5,
		    [] { auto v = addr_body(AF_INET, 16, 32); v.resize(28); return v; }()).bytes(),
		    EINVAL, 0},
		{"a proposal not of whole combinations", msg(SADB_ACQUIRE, SADB_SATYPE_ESP).ext(13,
		    std::vector<uint8_t>(4 + 40)).bytes(), EINVAL, 0},
		{"a policy request past its extension", msg(SADB_X_SPDADD, 0).ext(18,
		    [] { std::vector<uint8_t> v(12 + 8); v[12] = 16; return v; }()).bytes(),
		    EINVAL, 0},
		{"a tunnel request whose end points do not fill it", msg(SADB_X_SPDADD, 0).ext(18,
		    [] { std::vector<uint8_t> v(12 + 48); v[12] = 48; v[20] = 16; v[21] = 2;
		    // The request starts at body offset 12, its first address 8 bytes later at 20 and its
		    // second at 36. The addresses take 16 + 8 = 24 bytes, but a request of 48 leaves 40
		    // for them, so the sizes do not add up.
		    v[36] = 8; v[37] = 2; return v; }()).bytes(), EINVAL, 0},
		{"a tunnel request of two IPv4 end points", msg(SADB_X_SPDADD, 0).ext(18,
		    [] { std::vector<uint8_t> v(12 + 40); v[12] = 40; v[20] = 16; v[21] = 2;
		    // Here they do add up: 8 bytes of request and two addresses of 16 make the 40 that the
		    // request states.
		    v[36] = 16; v[37] = 2; return v; }()).bytes(), 0, 0},
		{"GETSPI without an SA type", msg(SADB_GETSPI, 0).bytes(), 0, EINVAL},
		{"EXPIRE without an SA type", msg(SADB_EXPIRE, 0).bytes(), 0, EINVAL},
		{"a FLUSH of every type", msg(SADB_FLUSH, 0).bytes(), 0, 0},
		{"SA type 1 outside PROMISC", msg(SADB_FLUSH, 1).bytes(), 0, EINVAL},
		{"SA type 1 with PROMISC", msg(SADB_X_PROMISC, 1).bytes(), 0, 0},
		{"SA type 4", msg(SADB_FLUSH, 4).bytes(), 0, EINVAL},
		{"SA type 6, recognised", msg(SADB_FLUSH, 6).bytes(), 0, EOPNOTSUPP},
		{"SA type 12", msg(SADB_FLUSH, 12).bytes(), 0, EINVAL},
		{"a policy message with an SA type", msg(SADB_X_SPDDUMP, SADB_SATYPE_AH).bytes(), 0,
		    EINVAL},
		{"TCP signature SAs", msg(SADB_DUMP, SADB_X_SATYPE_TCPSIGNATURE).bytes(), 0, 0},
		{"a kernel-only type", msg(SADB_X_SPDACQUIRE, 0).bytes(), 0, EINVAL},
		{"upper protocols differ", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5, addr_body(AF_INET,
		    16, 32, 6)).ext(6, dst4).bytes(), 0, EINVAL},
		{"families differ", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5, addr_body(AF_INET6, 28,
		    128)).ext(6, dst4).bytes(), 0, EINVAL},
		{"an IPv4 address of 8 bytes", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5, addr_body(
		    AF_INET, 8, 32)).ext(6, addr_body(AF_INET, 8, 32)).bytes(), 0, EINVAL},
		{"a family of neither kind", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5, addr_body(1, 16,
		    0)).ext(6, addr_body(1, 16, 0)).bytes(), 0, EAFNOSUPPORT},
		{"prefix length 33 on IPv4", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5, addr_body(AF_INET,
		    16, 33)).ext(6, dst4).bytes(), 0, EINVAL},
		{"prefix length 128 on IPv6", msg(SADB_ADD, SADB_SATYPE_ESP).ext(5, addr_body(
		    AF_INET6, 28, 128)).ext(6, addr_body(AF_INET6, 28, 64)).bytes(), 0, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		key_msghdr mh;
		int reply = -1;
		EXPECT_EQ(key_check(c.m.data(), uint32_t(c.m.size()), &mh, &reply), c.write);
		// Starting reply at -1 shows that key_check stores a value on all these paths. When the
		// write itself fails, reply has to be 0, so a caller never sees two errors for one
		// message.
		EXPECT_EQ(reply, c.write == 0 ? c.reply : 0);
	}
}

TEST(KeyMsg, AMessageIsSplitByExtension)
{
	const std::vector<uint8_t> m = msg(SADB_ADD, SADB_SATYPE_AH).ext(1, sa_body("peer"))
	    .ext(8, key_body(160, 20)).ext(19, std::vector<uint8_t>(12)).bytes();
	key_msghdr mh;
	int reply = -1;
	ASSERT_EQ(key_check(m.data(), uint32_t(m.size()), &mh, &reply), 0);
	EXPECT_EQ(reply, 0);
	// mh points into the caller's buffer instead of holding a copy, so m has to stay alive and
	// unchanged while mh is in use.
	EXPECT_EQ(mh.msg, reinterpret_cast<const sadb_msg *>(m.data()));
	// Offsets count from the start of the message: the header ends at 24, the SA extension's 144
	// bytes end at 168, and the key's 32 bytes end at 200, where the next extension begins.
	// Lengths include the 4-byte extension header and the padding.
	EXPECT_EQ(mh.extoff[SADB_EXT_SA], 24u);
	EXPECT_EQ(mh.extlen[SADB_EXT_SA], 144u);
	EXPECT_EQ(mh.extoff[SADB_EXT_KEY_AUTH], 168u);
	EXPECT_EQ(mh.extlen[SADB_EXT_KEY_AUTH], 32u);
	EXPECT_EQ(mh.extoff[SADB_X_EXT_SA2], 200u);
	// An extension the message does not carry is left as a null pointer, which is how a handler
	// can tell that it is absent.
	EXPECT_EQ(mh.ext[SADB_EXT_KEY_ENCRYPT], nullptr);
	EXPECT_STREQ(reinterpret_cast<const sadb_sa *>(mh.ext[SADB_EXT_SA])->sadb_sa_name, "peer");
}

} // namespace
