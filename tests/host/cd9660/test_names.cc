// ISO 9660 and Joliet name translation and comparison, and the time stamp
// conversions.

#include <gtest/gtest.h>
#include <string>

#include "fs/cd9660/iso.h"

namespace kernel {
namespace {

// Runs one stored name through isofntrans and returns what a listing would show. The result is
// built from out and len, so it doesn't depend on a terminator, and stored may hold zero bytes, as
// Joliet names do.
std::string
trans(const std::string &stored, int original, int assoc = 0, int joliet = 0)
{
	u_char out[MAXNAMLEN_ISO];
	u_short len = 0;
	isofntrans(reinterpret_cast<const u_char *>(stored.data()), int(stored.size()), out, &len,
	    original, assoc, joliet, 0, nullptr);
	return std::string(reinterpret_cast<char *>(out), len);
}

TEST(Cd9660Names, Translation)
{
	// With original set the name passes unchanged. Otherwise it is lower-cased and loses its
	// version, then a dot left at the end: "A.B.;12" becomes "a.b". An associated file gets a
	// leading "=".
	struct { const char *stored; int original, assoc; const char *shown; } cases[] = {
		{"README.TXT;1", 0, 0, "readme.txt"},
		{"README.TXT;1", 1, 0, "README.TXT;1"},
		{"NOTEBOOK.;1", 0, 0, "notebook"},
		{"NOVERSION", 0, 0, "noversion"},
		{"X;1", 0, 1, "=x"},
		{"A.B.;12", 0, 0, "a.b"},
	};
	for (auto &c : cases)
		EXPECT_EQ(trans(c.stored, c.original, c.assoc), c.shown) << c.stored;
}

TEST(Cd9660Names, JolietUcs2)
{
	// Joliet characters are two bytes, high byte first. The explicit lengths are needed because a
	// literal starting with a zero byte would otherwise give an empty string.
	EXPECT_EQ(trans(std::string("\0A\0b", 4), 0, 0, 1), "Ab");
	// 0x3042 doesn't fit in one byte, so a "?" takes its place.
	EXPECT_EQ(trans(std::string("\x30\x42", 2), 0, 0, 3), "?");
	// An odd byte count: the last byte is a character of its own.
	EXPECT_EQ(trans(std::string("\0A\0bC", 5), 0, 0, 2), "AbC");
	// Joliet keeps case but drops the version.
	EXPECT_EQ(trans(std::string("\0A\0;\0001", 6), 0, 0, 1), "A");
}

// Returns 0 on a match; user is the name as typed, stored the bytes in the record.
int
cmp(const std::string &user, const std::string &stored, int joliet = 0)
{
	return isofncmp(reinterpret_cast<const u_char *>(user.data()), int(user.size()),
	    reinterpret_cast<const u_char *>(stored.data()), int(stored.size()), joliet, 0,
	    nullptr, nullptr);
}

// A version of many digits neither overflows nor wraps into another
// version: 4294967297 is 1 modulo 2^32.
TEST(Cd9660Names, LongVersionsMatchNothing)
{
	EXPECT_NE(cmp("readme.txt;4294967297", "README.TXT;1"), 0);
	EXPECT_NE(cmp("readme.txt;1", "README.TXT;4294967297"), 0);
	EXPECT_NE(cmp("readme.txt;99999999999999999999", "README.TXT;1"), 0);
	EXPECT_EQ(cmp("readme.txt;32767", "README.TXT;32767"), 0);
}

TEST(Cd9660Names, Comparison)
{
	EXPECT_EQ(cmp("readme.txt", "README.TXT;1"), 0);
	EXPECT_EQ(cmp("readme.txt;1", "README.TXT;1"), 0);
	// Versions compare as numbers, so "01" equals "1".
	EXPECT_EQ(cmp("readme.txt;01", "README.TXT;1"), 0);
	EXPECT_NE(cmp("readme.txt;2", "README.TXT;1"), 0);
	EXPECT_EQ(cmp("readme.txt;x", "README.TXT;1"), -1);
	// The stored dot before the version may be left out by the user.
	EXPECT_EQ(cmp("FOO", "FOO.;1"), 0);
	EXPECT_EQ(cmp("foo", "FOO.;1"), 0);
	EXPECT_NE(cmp("FOO;2", "FOO.;1"), 0);
	EXPECT_NE(cmp("fo", "FOO"), 0);
	EXPECT_NE(cmp("fooo", "FOO"), 0);
	EXPECT_EQ(cmp("foo", "FOO."), -1);	// a dot that ends the stored name
	// Joliet names keep their case: an upper-case user name does not match
	// a stored lower-case one.
	EXPECT_NE(cmp("README", std::string("\0r\0e\0a\0d\0m\0e", 12), 1), 0);
	EXPECT_EQ(cmp("readme", std::string("\0r\0e\0a\0d\0m\0e", 12), 1), 0);
}

timespec
conv7(int y, int mo, int d, int h, int mi, int s, int tz, bool *ok = nullptr,
    iso_dirfmt fmt = ISO_FTYPE_DEFAULT)
{
	// The year is a byte counted from 1900, so 2020 is stored as 120. The zone is a signed count
	// of quarter hours, so -4 is stored as 0xfc.
	uint8_t b[7] = {uint8_t(y - 1900), uint8_t(mo), uint8_t(d), uint8_t(h), uint8_t(mi),
		uint8_t(s), uint8_t(int8_t(tz))};
	timespec t{};
	bool r = cd9660_tstamp_conv7(b, &t, fmt);
	if (ok != nullptr)
		*ok = r;
	return t;
}

TEST(Cd9660Times, SevenByteDates)
{
	struct { int y, mo, d, h, mi, s; time_t want; } cases[] = {
		{1970, 1, 1, 0, 0, 0, 0},
		{2000, 3, 1, 0, 0, 0, 951868800},
		{2020, 6, 15, 12, 34, 56, 1592224496},
		{2038, 1, 19, 3, 14, 7, 2147483647},
	};
	for (auto &c : cases)
		EXPECT_EQ(conv7(c.y, c.mo, c.d, c.h, c.mi, c.s, 0).tv_sec, c.want) << c.y;
	bool ok = true;
	// Dates before 1970 are refused and give time 0.
	EXPECT_EQ(conv7(1969, 12, 31, 23, 59, 59, 0, &ok).tv_sec, 0);
	EXPECT_FALSE(ok);
	time_t base = conv7(2020, 6, 15, 12, 0, 0, 0).tv_sec;
	// Four quarter hours west of Greenwich, local noon is 13:00 UTC, hence 3600 seconds more.
	EXPECT_EQ(conv7(2020, 6, 15, 12, 0, 0, -4).tv_sec, base + 3600);
	EXPECT_EQ(conv7(2020, 6, 15, 12, 0, 0, 4).tv_sec, base - 3600);
	EXPECT_EQ(conv7(2020, 6, 15, 12, 0, 0, 60).tv_sec, base);	// out of range: ignored
	// High Sierra dates ignore the zone byte.
	EXPECT_EQ(conv7(2020, 6, 15, 12, 0, 0, 8, nullptr, ISO_FTYPE_HIGH_SIERRA).tv_sec, base);
}

TEST(Cd9660Times, SeventeenByteDates)
{
	timespec t{};
	uint8_t d[17];
	// Sixteen digits, down to hundredths of a second, then a binary zone byte.
	memcpy(d, "2020061512345600", 16);
	d[16] = 0;
	EXPECT_TRUE(cd9660_tstamp_conv17(d, &t));
	EXPECT_EQ(t.tv_sec, 1592224496);
	d[16] = uint8_t(-8);	// two hours west
	EXPECT_TRUE(cd9660_tstamp_conv17(d, &t));
	EXPECT_EQ(t.tv_sec, 1592224496 + 7200);
	memcpy(d, "1960010100000000", 16);
	EXPECT_FALSE(cd9660_tstamp_conv17(d, &t));
	// Leading zeros don't make the number octal.
	EXPECT_EQ(cd9660_chars2ui(reinterpret_cast<const uint8_t *>("0042"), 4), 42u);
}

} // namespace
} // namespace kernel
