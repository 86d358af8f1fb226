// Kernel printf conversions and front ends.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "sys/systm.h"
#include "sys/syslog.h"

using namespace kernel;

namespace {

// Checks the text and return values of the kernel's printf family against fixed strings. The fmt
// and fmt_radix helpers format into a local buffer through the va_list entry points and return a
// std::string, so most tests are a plain comparison. Other tests call kvprintf, snprintf, sprintf
// or ksprintn directly, where the untouched bytes of the target or the digit order matter.
std::string
fmt(const char *f, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, f);
	int n = kernel::vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	// The return value excludes the terminator. This holds only for output that fits in buf and
	// contains no NUL, so keep test strings within both limits.
	EXPECT_EQ(n, int(std::strlen(buf)));
	return buf;
}

// kvprintf with an explicit radix for %r.
std::string
fmt_radix(int radix, const char *f, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, f);
	kernel::vsnrprintf(buf, sizeof(buf), radix, f, ap);
	va_end(ap);
	return buf;
}

} // namespace

TEST(Kvprintf, IntegerConversions)
{
	// Some results differ from the C library: %X prints lower case, %y is signed hexadecimal, and
	// - with 0 pads with zeros on the right, so 42 becomes 42000. The h and hh forms keep the low
	// bits: 0x18000 becomes 0x8000, which is -32768 signed and 32768 unsigned.
	struct {
		std::string got, want;
	} cases[] = {
		{fmt("%d", -42), "-42"},
		{fmt("%i", 7), "7"},
		{fmt("%u", 4294967295u), "4294967295"},
		{fmt("%x %X", 0xabcu, 0xabcu), "abc abc"},
		{fmt("%o", 8), "10"},
		{fmt("%#o %#x", 8, 255), "010 0xff"},
		{fmt("%#x", 0), "0"},
		{fmt("%y", -255), "-ff"},
		{fmt("%5d|", 42), "   42|"},
		{fmt("%05d|", -42), "-0042|"},
		{fmt("%-5d|", 42), "42   |"},
		{fmt("%-05d|", 42), "42000|"},
		{fmt("%#08x", 0x1f), "0x00001f"},
		{fmt("%*d|", 4, 1), "   1|"},
		{fmt("%*d|", -4, 1), "1   |"},
		{fmt("%lld", -1234567890123LL), "-1234567890123"},
		{fmt("%qu", 18446744073709551615ULL), "18446744073709551615"},
		{fmt("%jd", int64_t(-5)), "-5"},
		{fmt("%hhd", 0x1ff), "-1"},
		{fmt("%hd", 0x18000), "-32768"},
		{fmt("%hu", 0x18000), "32768"},
		{fmt("%zu", size_t(12)), "12"},
		{fmt("%ld", -3L), "-3"},
		{fmt("%.3d", 5), "5"},		// precision is ignored for numbers
		{fmt("%%"), "%"},
		{fmt("%c%c", 'o', 'k'), "ok"},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.got, c.want);
}

TEST(Kvprintf, Strings)
{
	EXPECT_EQ(fmt("[%s]", "abc"), "[abc]");
	EXPECT_EQ(fmt("[%s]", static_cast<char *>(nullptr)), "[(null)]");
	EXPECT_EQ(fmt("[%.2s]", "abc"), "[ab]");
	EXPECT_EQ(fmt("[%5s]", "ab"), "[   ab]");
	EXPECT_EQ(fmt("[%-5s]", "ab"), "[ab   ]");
	// The zero flag applies to strings as well.
	EXPECT_EQ(fmt("[%05s]", "ab"), "[000ab]");
	EXPECT_EQ(fmt("[%.*s]", 1, "xyz"), "[x]");
}

TEST(Kvprintf, Pointers)
{
	EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234)), "0x1234");
	EXPECT_EQ(fmt("%p", static_cast<void *>(nullptr)), "0");
	// With a width the alternate form stays off.
	EXPECT_EQ(fmt("%8p", reinterpret_cast<void *>(0x1234)), "    1234");
}

TEST(Kvprintf, RadixConversion)
{
	EXPECT_EQ(fmt_radix(2, "%r", 5), "101");
	EXPECT_EQ(fmt_radix(36, "%r", 35), "z");
	// A radix outside 2 to 36 falls back to decimal.
	EXPECT_EQ(fmt_radix(1, "%r", 123), "123");
	EXPECT_EQ(fmt_radix(37, "%r", 123), "123");
	// %r treats its argument as unsigned unless + is given.
	EXPECT_EQ(fmt_radix(16, "%r", -1), "ffffffff");
	EXPECT_EQ(fmt_radix(16, "%+r", -1), "-1");
}

TEST(Kvprintf, BitField)
{
	// The descriptor's first byte is the radix, octal 10 for base 8 or octal 20 for base 16. Then
	// each name follows its bit number, counted from 1.
	EXPECT_EQ(fmt("%b", 0, "\10\2BITTWO\1BITONE"), "0");
	// Names in descriptor order, bit 2 listed before bit 1.
	EXPECT_EQ(fmt("%b", 3, "\10\2BITTWO\1BITONE"), "3<BITTWO,BITONE>");
	// The value 4 is bit 3, which has no name here, so no brackets appear.
	EXPECT_EQ(fmt("%b", 4, "\20\1ONE\2TWO"), "4");
	// 0x12 is 0x10 + 0x02, bits 5 and 2.
	EXPECT_EQ(fmt("%b", 0x12, "\20\2B\5E"), "12<B,E>");
}

TEST(Kvprintf, HexDumpConversion)
{
	const unsigned char mac[6] = {0x00, 0x1b, 0x21, 0xaa, 0xbb, 0xcc};
	// The width is the number of bytes to dump, and a second argument gives the separator.
	EXPECT_EQ(fmt("%6D", mac, ":"), "00:1b:21:aa:bb:cc");
	EXPECT_EQ(fmt("%2D", mac, ""), "001b");
	unsigned char sixteen[16] = {};
	// Without a width 16 bytes are dumped: 32 digits and 15 separators.
	EXPECT_EQ(fmt("%D", sixteen, "-").size(), 16u * 2 + 15);
}

TEST(Kvprintf, CountConversion)
{
	int n = -1;
	short h = -1;
	signed char hh = -1;
	int64_t q = -1;
	// %n prints nothing, so all four counts are 3; each pointer must match its length modifier.
	fmt("abc%n%hn%hhn%qn", &n, &h, &hh, &q);
	EXPECT_EQ(n, 3);
	EXPECT_EQ(h, 3);
	EXPECT_EQ(hh, 3);
	EXPECT_EQ(q, 3);
}

TEST(Kvprintf, UnknownConversionStopsFormatting)
{
	// The directive and everything after it print literally; no argument
	// is consumed.
	EXPECT_EQ(fmt("a%5wb %d c", 7), "a%5wb %d c");
}

static int
kv_into(char *buf, const char *f, ...)
{
	va_list ap;
	va_start(ap, f);
	// With no output function, the third argument is taken as the character buffer to fill.
	int n = kvprintf(f, nullptr, buf, 10, ap);
	va_end(ap);
	return n;
}

TEST(Kvprintf, NullFormatAndCharacterArrayTarget)
{
	char buf[64];
	memset(buf, 'x', sizeof(buf));
	int n = kv_into(buf, nullptr);
	EXPECT_EQ(std::string(buf, n), "(fmt null)\n");
	EXPECT_EQ(buf[n], 'x');	// no terminator added
}

TEST(Snprintf, Bounds)
{
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	// Size 0 writes nothing, yet the result is still the full length, 5.
	EXPECT_EQ(kernel::snprintf(buf, 0, "hello"), 5);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(kernel::snprintf(buf, 1, "hello"), 5);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'x');
	EXPECT_EQ(kernel::snprintf(buf, 4, "hello"), 5);
	EXPECT_STREQ(buf, "hel");
	// Seven digits and the terminator fill the 8 bytes exactly.
	EXPECT_EQ(kernel::snprintf(buf, sizeof(buf), "%d", 1234567), 7);
	EXPECT_STREQ(buf, "1234567");
	EXPECT_EQ(kernel::sprintf(buf, "%s!", "hi"), 3);
	EXPECT_STREQ(buf, "hi!");
}

TEST(Ksprintn, DigitsInReverse)
{
	// Room for the longest result, one digit per bit in base 2, plus the NUL.
	char nbuf[sizeof(intmax_t) * 8 + 1];
	int len = 0;
	char *p = ksprintn(nbuf, 0x1f, 16, &len);
	EXPECT_EQ(len, 2);
	EXPECT_EQ(p[0], '1');	// most significant digit; print backwards
	EXPECT_EQ(p[-1], 'f');
	EXPECT_EQ(p[-2], '\0');
	// The length pointer may be null, and zero still yields one digit.
	p = ksprintn(nbuf, 0, 10, nullptr);
	EXPECT_EQ(p[0], '0');
}
