/*
 * Exercises the kernel's small support routines: strings, string buffers, I/O vectors, hash
 * tables, random numbers, UUIDs, bit vectors and console input. Most tests build their own
 * objects, but the console, the random generators and the panic state are shared by the whole
 * program. Tests that touch these therefore set them up first, and those that provoke a panic
 * reset it afterwards.
 */
#include <cstring>
#include <set>
#include <string>
#include <gtest/gtest.h>

#include "dev/random/randomdev.h"
#include "sys/bit_vector.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/uuid.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "machine/host_uaccess.h"

using namespace kernel;

namespace {

// A search bounded by a count: a match must end within the first n
// characters, the end of s stops it first, an empty find matches at once.
TEST(String, StrnstrLooksOnlyWithinItsBound)
{
	// "KVR" occupies positions 7 to 9, so a bound of 10 finds it and 9 does not.
	const char *s = "kernel KVR build";
	struct {
		const char *find;
		size_t n;
		long at;	// -1: no match
	} cases[] = {
		{"KVR", 16, 7}, {"KVR", 10, 7}, {"KVR", 9, -1}, {"KVR", 0, -1},
		{"", 0, 0}, {"build", 100, 11}, {"builds", 100, -1}, {"k", 1, 0},
	};
	for (auto &c : cases) {
		char *p = kernel::strnstr(s, c.find, c.n);
		EXPECT_EQ(p == nullptr ? -1 : long(p - s), c.at) << c.find << " " << c.n;
	}
}

// Error texts by number: the first, one within, the last, and numbers the
// kernel has none for.
TEST(String, StrerrorNamesTheKernelsErrors)
{
	struct {
		int error;
		const char *text;
	} rows[] = {
	    {0, "Undefined error: 0"}, {EPERM, "Operation not permitted"},
	    {ENXIO, "Device not configured"}, {EINVAL, "Invalid argument"},
	    {EOPNOTSUPP, "Operation not supported"}, {ENETDOWN, "Network is down"},
	    {EPROTO, "Protocol error"}, {EPROTO + 1, "Unknown error"}, {-1, "Unknown error"},
	};
	for (auto r : rows)
		EXPECT_STREQ(kernel::strerror(r.error), r.text) << r.error;
}

TEST(Sbuf, FixedBufferAtItsLimit)
{
	char buf[4];
	sbuf s;
	ASSERT_EQ(sbuf_new(&s, buf, sizeof(buf), SBUF_FIXEDLEN), &s);
	EXPECT_EQ(sbuf_printf(&s, "abc"), -1);	// filled exactly: overflowed
	EXPECT_TRUE(sbuf_overflowed(&s));
	// An overflowed buffer reports -1 until it is finished, after which the kept text can be
	// measured and read.
	EXPECT_EQ(sbuf_len(&s), -1);
	sbuf_finish(&s);
	EXPECT_EQ(sbuf_len(&s), 3);
	EXPECT_STREQ(sbuf_data(&s), "abc");
	EXPECT_TRUE(sbuf_done(&s));
	// Clearing drops both the overflow and the finished state, so the same buffer takes text
	// again.
	sbuf_clear(&s);
	// The same three characters that overflow through sbuf_printf fit here, with the fourth byte
	// left for the terminator.
	EXPECT_EQ(sbuf_cat(&s, "abc"), 0);
	EXPECT_FALSE(sbuf_overflowed(&s));
	EXPECT_EQ(sbuf_putc(&s, 'd'), -1);
	EXPECT_TRUE(sbuf_overflowed(&s));
	EXPECT_EQ(sbuf_cat(&s, "x"), -1);
	sbuf_delete(&s);
}

TEST(Sbuf, AutoExtendSizes)
{
	sbuf *s = sbuf_new(nullptr, nullptr, 10, SBUF_AUTOEXTEND);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->s_size, 16);
	std::string want;
	// The text grows to 13890 bytes, which takes the buffer through both growth rules: powers of
	// two up to 4096, then whole multiples of 4096.
	for (int i = 0; i < 3000; i++) {
		ASSERT_EQ(sbuf_printf(s, "%d,", i), 0);
		want += std::to_string(i) + ",";
		int sz = s->s_size;
		bool ok = sz == 16 || (sz <= 4096 && (sz & (sz - 1)) == 0) ||
		    (sz > 4096 && sz % 4096 == 0);
		ASSERT_TRUE(ok) << sz;
	}
	sbuf_finish(s);
	EXPECT_EQ(std::string(sbuf_data(s)), want);
	EXPECT_EQ(sbuf_extendsize(5000), 8192);
	EXPECT_EQ(sbuf_extendsize(4097), 8192);
	EXPECT_EQ(sbuf_extendsize(17), 32);
	sbuf_delete(s);
}

TEST(Sbuf, TrimSetposPutcNul)
{
	sbuf *s = sbuf_new(nullptr, nullptr, 32, SBUF_FIXEDLEN);
	EXPECT_EQ(sbuf_cat(s, "word \t\r\n"), 0);
	EXPECT_EQ(sbuf_trim(s), 0);
	EXPECT_EQ(sbuf_len(s), 4);
	// A zero byte is accepted but not stored, so the length stays 4.
	EXPECT_EQ(sbuf_putc(s, '\0'), 0);
	EXPECT_EQ(sbuf_len(s), 4);
	// The position may not move past the current length of 4.
	EXPECT_EQ(sbuf_setpos(s, 5), -1);
	EXPECT_EQ(sbuf_setpos(s, 2), 0);
	EXPECT_EQ(sbuf_bcat(s, "XY", 2), 0);
	// Replaces the whole content, including the "woXY" built just before.
	EXPECT_EQ(sbuf_cpy(s, "new"), 0);
	sbuf_finish(s);
	EXPECT_STREQ(sbuf_data(s), "new");
	sbuf_delete(s);
}

TEST(Sbuf, CopyinCutsAtRoom)
{
	char buf[8];
	sbuf s;
	sbuf_new(&s, buf, sizeof(buf), SBUF_FIXEDLEN);
	// The return value is 0 despite the cut, so a caller has to ask sbuf_overflowed to learn of
	// it.
	EXPECT_EQ(sbuf_copyin(&s, "abcdefghij", 0), 0);	// too long: kept what fits
	EXPECT_TRUE(sbuf_overflowed(&s));
	sbuf_finish(&s);
	EXPECT_STREQ(sbuf_data(&s), "abcdefg");
	sbuf_clear(&s);
	// The byte copy is cut to seven as well, but without an overflow mark: sbuf_len gives 7, not
	// -1.
	EXPECT_EQ(sbuf_bcopyin(&s, "0123456789", 10), 0);
	EXPECT_EQ(sbuf_len(&s), 7);
}

TEST(Uio, MovesAcrossSegments)
{
	char a[3], b[5];
	// The empty middle segment must be stepped over without ending the move.
	iovec iov[3] = {{a, 3}, {nullptr, 0}, {b, 5}};
	uio u = {iov, 3, 0, 8, UIO_SYSSPACE, UIO_READ, nullptr};
	char src[] = "abcdefgh";
	ASSERT_EQ(uiomove(src, 8, &u), 0);
	EXPECT_EQ(memcmp(a, "abc", 3), 0);
	EXPECT_EQ(memcmp(b, "defgh", 5), 0);
	EXPECT_EQ(u.uio_resid, 0);
	EXPECT_EQ(u.uio_offset, 8);
	// From a buffer at an offset.
	char out[4] = {};
	iovec one = {out, 4};
	// Starting at offset 2 of a 5-byte source leaves three bytes to move, so one of the four
	// requested remains.
	uio v = {&one, 1, 2, 4, UIO_SYSSPACE, UIO_READ, nullptr};
	ASSERT_EQ(uiomove_frombuf(src, 5, &v), 0);
	EXPECT_EQ(memcmp(out, "cde", 3), 0);
	EXPECT_EQ(v.uio_resid, 1);
	v.uio_offset = -1;
	EXPECT_EQ(uiomove_frombuf(src, 5, &v), EINVAL);
	// Uses up the last byte of room, so the next call has none and panics.
	ASSERT_EQ(ureadc('z', &v), 0);
	EXPECT_EQ(out[3], 'z');
	try {
		(void)ureadc('z', &v);
		FAIL();
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "ureadc");
	}
	host_reset_panic();
}

TEST(Uio, CopyinuioLimits)
{
	// The lengths add up to 0x80000010, above the largest int; with 0xF in the second they reach
	// exactly 0x7FFFFFFF and pass.
	iovec iov[2] = {{nullptr, 0x7FFFFFF0}, {nullptr, 0x20}};
	uio *u;
	EXPECT_EQ(copyinuio(host_user_ptr(iov), 2, &u), EINVAL);
	EXPECT_EQ(copyinuio(host_user_ptr(iov), UIO_MAXIOV + 1, &u), EINVAL);
	iov[1].iov_len = 0xF;
	ASSERT_EQ(copyinuio(host_user_ptr(iov), 2, &u), 0);
	EXPECT_EQ(u->uio_resid, 0x7FFFFFFF);
	EXPECT_EQ(u->uio_offset, -1);
	uio *c = cloneuio(u);
	EXPECT_NE(c->uio_iov, u->uio_iov);
	EXPECT_EQ(c->uio_iov[1].iov_len, 0xFu);
	free(c, M_TEMP);
	kernel::free(u, M_TEMP);
	iovec *got;
	// The caller chooses the error for too many segments, here E2BIG.
	EXPECT_EQ(copyiniov(host_user_ptr(iov), UIO_MAXIOV + 1, &got, E2BIG), E2BIG);
}

TEST(Hash, Sizes)
{
	u_long mask, n;
	hash_head *h = hashinit(100, M_TEMP, &mask);
	// 100 is rounded down to 64 buckets, and the mask is one less.
	EXPECT_EQ(mask, 63u);
	hashdestroy(h, M_TEMP, mask);
	// Sizes are primes not above the request, though not the nearest one: 100 gives 61, not 97.
	struct { int elements; u_long want; } cases[] = {{100, 61}, {40000, 32749}, {1, 1}, {13, 13}};
	for (auto &c : cases) {
		h = phashinit(c.elements, M_TEMP, &n);
		EXPECT_EQ(n, c.want) << c.elements;
		kernel::free(h, M_TEMP);
	}
	h = hashinit(4, M_TEMP, &mask);
	int dummy;
	// A bucket head that is not null makes the table look in use, so hashdestroy panics. It is
	// cleared afterwards so that the table can be freed.
	h[2].lh_first = &dummy;
	EXPECT_THROW(hashdestroy(h, M_TEMP, mask), host_panic);
	host_reset_panic();
	h[2].lh_first = nullptr;
	hashdestroy(h, M_TEMP, mask);
	EXPECT_THROW(hashinit(0, M_TEMP, &mask), host_panic);
	host_reset_panic();
}

TEST(Random, LinearGenerator)
{
	kernel::srandom(0);
	EXPECT_EQ(randseed, 0x813AFF7Eu);
	uint32_t before = randseed;
	EXPECT_EQ(randlog2(0), 0u);
	EXPECT_NE(randseed, before);	// it still advanced
	kernel::srandom(0);
	// One step of the generator modulo 2^32; random returns the new state without its lowest bit.
	uint32_t next = 0x813AFF7Eu * 797259821u + 1;
	EXPECT_EQ(kernel::random(), next >> 1);
	for (int i = 0; i < 1000; i++) {
		ASSERT_LT(randval(10), 10u);
		ASSERT_LT(randlog2(5), 32u);
	}
}

TEST(Random, Rc4)
{
	host_kernel_init();
	arc4_init(nullptr);
	std::set<uint32_t> seen;
	for (int i = 0; i < 100; i++)
		seen.insert(kernel::arc4random());
	EXPECT_GT(seen.size(), 95u);
	uint8_t buf[70000];
	arc4rand(buf, sizeof(buf), 1);
	int zeros = 0;
	for (uint8_t b : buf)
		zeros += b == 0;
	// About 273 zeros are expected in 70000 random bytes, so 500 leaves wide room for chance while
	// catching a stretch left zero.
	EXPECT_LT(zeros, 500);
}

TEST(Random, ReadRandomBeforeSeedingNeverRepeats)
{
	// Before and after a harvest, with the same pool between reads: every
	// read is whole and no block of output comes back, as CBC IVs need.
	host_kernel_init();
	// Kept across both loops, so a read after the harvest is also compared with those before it.
	std::set<std::string> seen;
	auto draw = [&](int len) {
		uint8_t b[80];
		std::memset(b, 0xcc, sizeof(b));
		EXPECT_EQ(read_random(b, len), len);
		EXPECT_EQ(b[len], 0xcc) << "nothing past the request";
		EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<char *>(b), size_t(len))).second)
		    << "a repeated read of " << len;
	};
	// Lengths run from 8 to 71, leaving room in the 80 bytes for the guard byte. Each length comes
	// up at least three times, as only reads of equal length can match.
	for (int i = 0; i < 200; i++)
		draw(8 + i % 64);
	const uint64_t sample = 0x0123456789abcdefULL;
	random_harvest(&sample, sizeof(sample), 2, 0, 0);
	for (int i = 0; i < 200; i++)
		draw(8);
	uint8_t b[4];
	EXPECT_EQ(read_random(b, 0), 0);
	EXPECT_EQ(read_random(b, -1), 0);
}

// A fixed key source, so that two generators started alike run alike.
int
fixed_random(void *buf, int count)
{
	std::memset(buf, 0x3c, size_t(count));
	return count;
}

TEST(Random, Rc4StirsAgainWhenEntropyArrives)
{
	host_kernel_init();
	// The key source is global and must be put back at the end, or later tests would draw their
	// keys from fixed bytes.
	const random_read_t saved = read_func;
	read_func = fixed_random;
	// a1 and a2 are consecutive stretches of one stream; b1 and b2 are the same stretches after a
	// restart. Without the harvest b2 would equal a2.
	uint8_t a1[16], a2[16], b1[16], b2[16];
	arc4_init(nullptr);
	arc4rand(a1, sizeof(a1), 0);
	arc4rand(a2, sizeof(a2), 0);
	// The same start gives the same stream...
	arc4_init(nullptr);
	arc4rand(b1, sizeof(b1), 0);
	EXPECT_EQ(std::memcmp(a1, b1, sizeof(a1)), 0);
	// ...until a sample arrives: the next bytes come from a new key.
	const uint32_t sample = 0xfeedf00d;
	random_harvest(&sample, sizeof(sample), 2, 0, 0);
	arc4rand(b2, sizeof(b2), 0);
	EXPECT_NE(std::memcmp(a2, b2, sizeof(a2)), 0);
	read_func = saved;
}

TEST(Uuid, TextAndEncoders)
{
	uuid u = {0x12345678, 0x9abc, 0x1def, 0x80, 0x01, {1, 2, 3, 4, 5, 6}};
	char buf[40];
	// The result counts the text without its terminator.
	EXPECT_EQ(snprintf_uuid(buf, sizeof(buf), &u), 36);
	EXPECT_STREQ(buf, "12345678-9abc-1def-8001-010203040506");
	uint8_t le[16], be[16];
	le_uuid_enc(le, &u);
	be_uuid_enc(be, &u);
	EXPECT_EQ(le[0], 0x78);
	EXPECT_EQ(be[0], 0x12);
	// Byte 6 starts the third field, so big-endian order puts the high byte of 0x1def there.
	EXPECT_EQ(be[6], 0x1d);
	uuid back;
	be_uuid_dec(be, &back);
	EXPECT_EQ(memcmp(&back, &u, 16), 0);
	le_uuid_dec(le, &back);
	EXPECT_EQ(memcmp(&back, &u, 16), 0);
	uint16_t node[3];
	host_kernel_init();	// the node comes from the locked generators
	arc4_init(nullptr);
	uuid_node(node);
	// This is the multicast bit of an Ethernet address, which keeps a made-up node from matching a
	// real card's.
	EXPECT_EQ(*reinterpret_cast<uint8_t *>(node) & 1, 1);
}

TEST(BitVector, GrowsByWords)
{
	bit_vector *v = bit_vector_init(100);
	EXPECT_TRUE(bit_vector_isclear(v));
	EXPECT_EQ(bit_vector_ffr(v), 0u);
	// The vector holds bits 0 to 99, so 100 is refused with 1.
	EXPECT_EQ(bit_vector_set(&v, 100), 1);
	EXPECT_EQ(bit_vector_set(&v, 40), 0);
	// Storage follows the highest bit set, not the limit: bit 40 needs two 32-bit words. Bit 99
	// has no storage yet and reads as clear.
	EXPECT_EQ(v->bv_bytes, 8u);
	EXPECT_TRUE(bit_vector_isset(v, 40));
	EXPECT_FALSE(bit_vector_isset(v, 99));
	EXPECT_FALSE(bit_vector_isclear(v));
	for (uint32_t i = 0; i < 64; i++)
		ASSERT_EQ(bit_vector_set(&v, i), 0);
	// With both words full, the first free bit is the one just beyond them.
	EXPECT_EQ(bit_vector_ffr(v), 64u);
	EXPECT_EQ(bit_vector_reset(&v, 7), 0);
	EXPECT_EQ(bit_vector_ffr(v), 7u);
	EXPECT_EQ(bit_vector_reset(&v, 5000), 1);
	bit_vector_free(v);
}

TEST(Scans, ScancSkpcStrvalid)
{
	u_char table[256] = {};
	table['x'] = 4;
	const u_char s[] = "abxcd";
	// The result is the count of bytes left from the match on, here 3 for "xcd", and 0 means no
	// match.
	EXPECT_EQ(scanc(5, s, table, 4), 3);
	EXPECT_EQ(scanc(5, s, table, 1), 0);
	EXPECT_EQ(skpc(' ', 5, "  ab "), 3);
	EXPECT_EQ(skpc(' ', 3, "   "), 0);
	// Valid means that a terminator lies within the given size.
	EXPECT_EQ(strvalid("ab\0", 3), 1);
	EXPECT_EQ(strvalid("abc", 3), 0);
}

TEST(Gets, EditsAndLimits)
{
	cninit();
	char buf[8];
	host_console_input("ab\bcd\n");
	host_console_clear();
	kernel::gets(buf, sizeof(buf), 1);
	EXPECT_STREQ(buf, "acd");
	// The backspace is echoed as back, space, back, which wipes the "b" from the screen.
	EXPECT_STREQ(host_console_text(), "ab\b \bcd\n");
	host_console_input("xyz\r");
	// A size of 1 has room for the terminator alone, so the typed characters are dropped; a
	// carriage return ends the line too.
	kernel::gets(buf, 1, 0);
	EXPECT_STREQ(buf, "");
}

} // namespace
