// FAT name and time conversion: short names with generation numbers,
// long-name pieces and checksums, DOS dates and times.

#include <gtest/gtest.h>
#include <string>

#include "fs/msdosfs/msdosfs.h"
#include "sys/dirent.h"
#include "sys/systm.h"

namespace kernel {
namespace {

int
to_dos(const std::string &un, std::string *dn, u_int gen = 0)
{
	uint8_t out[12];
	int r = unix2dosfn(reinterpret_cast<const uint8_t *>(un.data()), out, int(un.size()), gen,
	    nullptr);
	*dn = std::string(reinterpret_cast<char *>(out), 11);
	return r;
}

TEST(MsdosfsConv, ShortNames)
{
	struct { const char *un; u_int gen; int result; const char *dn; } cases[] = {
		{"Notebook", 0, 2, "NOTEBOOK   "},
		{"NOTEBOOK", 0, 1, "NOTEBOOK   "},
		{"a.b.c", 0, 3, "AB      C  "},
		{".profile", 0, 3, "PROFILE    "},
		{"x+y", 0, 3, "X_Y        "},
		{"README.TXT", 0, 1, "README  TXT"},
		{"readme.txt", 0, 2, "README  TXT"},
		{"Long file name.txt", 1, 3, "LONGFI~1TXT"},
		{"Long file name.txt", 12, 3, "LONGF~12TXT"},
		{"foo bar.txt", 1, 3, "FOOBAR~1TXT"},
		{"foo  bar.txt", 2, 3, "FOOBAR~2TXT"},
		{"verylongname", 0, 3, "VERYLONG   "},
		{".", 0, 1, ".          "},
		{"..", 1, 1, "..         "},
	};
	for (auto &c : cases) {
		std::string dn;
		EXPECT_EQ(to_dos(c.un, &dn, c.gen), c.result) << c.un;
		EXPECT_EQ(dn, c.dn) << c.un;
	}
	std::string dn;
	EXPECT_EQ(to_dos("...", &dn), 0);
	EXPECT_EQ(to_dos("a*b", &dn), 0);
	EXPECT_EQ(to_dos("a/b", &dn), 0);
	EXPECT_EQ(to_dos("Long file name.txt", &dn, 1000000), 0);
	EXPECT_EQ(to_dos("NOTEBOOK", &dn, 2), 0);	// exact: a generation changes nothing
	// A name whose short form starts with 0xe5 (the deleted mark) stores
	// 0x05 and reads back as 0xe5.
	EXPECT_EQ(to_dos("\xf5x", &dn), 2);
	EXPECT_EQ(uint8_t(dn[0]), 0x05);
	uint8_t back[16];
	EXPECT_EQ(dos2unixfn(reinterpret_cast<const uint8_t *>(dn.data()), back, 0, nullptr), 2);
	EXPECT_EQ(back[0], 0xd5);	// code page 850's 0xe5, in ISO 8859-1
}

TEST(MsdosfsConv, ShortToSystem)
{
	uint8_t out[16];
	auto conv = [&](const char *dn, int lower) {
		int n = dos2unixfn(reinterpret_cast<const uint8_t *>(dn), out, lower, nullptr);
		return std::string(reinterpret_cast<char *>(out), size_t(n));
	};
	EXPECT_EQ(conv("README  TXT", 0), "README.TXT");
	EXPECT_EQ(conv("README  TXT", LCASE_BASE | LCASE_EXT), "readme.txt");
	EXPECT_EQ(conv("NOEXT      ", 0), "NOEXT");
	EXPECT_EQ(conv("A\x01      B  ", 0), "A?.B");
}

TEST(MsdosfsConv, LongNamePieces)
{
	auto slots = [](const std::string &s) {
		return winSlotCnt(reinterpret_cast<const uint8_t *>(s.data()), int(s.size()), nullptr);
	};
	EXPECT_EQ(slots(std::string(26, 'a')), 2);
	EXPECT_EQ(slots(std::string(27, 'a')), 3);
	EXPECT_EQ(slots(std::string(13, 'a')), 1);
	EXPECT_EQ(slots(std::string(256, 'a')), 0);
	EXPECT_EQ(slots("name.. "), 1);

	// A 13-character name: one piece, flagged last, no terminator.
	std::string n13 = "abcdefghijklm";
	winentry we;
	EXPECT_EQ(unix2winfn(reinterpret_cast<const uint8_t *>(n13.data()), 13, &we, 1, 0x42,
	    nullptr), 0);
	EXPECT_EQ(we.weCnt, 0x41);
	EXPECT_EQ(we.weAttributes, 0x0f);
	EXPECT_EQ(we.weChksum, 0x42);
	EXPECT_EQ(getushort(we.wePart3 + 2), 'm');

	// Round trip of a 20-character name through its pieces, last first.
	std::string name = "a very long name.txt";
	uint8_t dn[12];
	ASSERT_EQ(unix2dosfn(reinterpret_cast<const uint8_t *>(name.data()), dn, int(name.size()),
	    1, nullptr), 3);
	uint8_t ck = winChksum(dn);
	winentry p1, p2;
	EXPECT_EQ(unix2winfn(reinterpret_cast<const uint8_t *>(name.data()), int(name.size()), &p1,
	    1, ck, nullptr), 1);
	EXPECT_EQ(unix2winfn(reinterpret_cast<const uint8_t *>(name.data()), int(name.size()), &p2,
	    2, ck, nullptr), 0);
	EXPECT_EQ(p2.weCnt, 0x42);
	mbnambuf nb;
	mbnambuf_init(&nb);
	int c = win2unixfn(&nb, &p2, -1, nullptr);
	EXPECT_EQ(c, ck);
	c = win2unixfn(&nb, &p1, c, nullptr);
	EXPECT_EQ(c, ck);
	EXPECT_EQ(winChkName(&nb, reinterpret_cast<const uint8_t *>("A Very Long Name.TXT"), 20, c,
	    nullptr), ck);

	// Out of sequence, a wrong checksum, a '/' or a bad order: refused.
	mbnambuf_init(&nb);
	EXPECT_EQ(win2unixfn(&nb, &p1, ck, nullptr), -1);	// piece 1 before the last one
	mbnambuf_init(&nb);
	c = win2unixfn(&nb, &p2, -1, nullptr);
	EXPECT_EQ(win2unixfn(&nb, &p1, c ^ 1, nullptr), -1);
	winentry bad = p2;
	putushort(bad.wePart1, '/');
	EXPECT_EQ(win2unixfn(&nb, &bad, -1, nullptr), -1);
	bad = p2;
	bad.weCnt = 0x40 | 21;
	EXPECT_EQ(win2unixfn(&nb, &bad, -1, nullptr), -1);
	bad.weCnt = 0x40;
	EXPECT_EQ(win2unixfn(&nb, &bad, -1, nullptr), -1);
	// Only the last piece gathered: not a whole name.
	mbnambuf_init(&nb);
	c = win2unixfn(&nb, &p2, -1, nullptr);
	EXPECT_EQ(winChkName(&nb, reinterpret_cast<const uint8_t *>(name.data()), int(name.size()), c,
	    nullptr), -1);
}

TEST(MsdosfsConv, Checksum)
{
	// The long-name checksum of one short name, computed by hand.
	const uint8_t n[11] = {'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'};
	uint8_t s = 0;
	for (uint8_t b : n)
		s = uint8_t(((s & 1) ? 0x80 : 0) + (s >> 1) + b);
	EXPECT_EQ(winChksum(n), s);
}

TEST(MsdosfsConv, Times)
{
	timespec t{};
	dos2unixtime(0x0021, 0, 0, &t);
	EXPECT_EQ(t.tv_sec, 315532800);
	dos2unixtime(0, 0, 0, &t);
	EXPECT_EQ(t.tv_sec, 0);
	struct { time_t sec; uint16_t date, time; } cases[] = {
		{315532800, 0x0021, 0x0000},
		{1592224496, uint16_t((40 << 9) | (6 << 5) | 15), uint16_t((12 << 11) | (34 << 5) | 28)},
		{951782400, uint16_t((20 << 9) | (2 << 5) | 29), 0},	// 2000-02-29
	};
	for (auto &c : cases) {
		timespec ts{c.sec, 0};
		uint16_t d, tm;
		uint8_t h;
		unix2dostime(&ts, &d, &tm, &h);
		EXPECT_EQ(d, c.date) << c.sec;
		EXPECT_EQ(tm, c.time) << c.sec;
		dos2unixtime(d, tm, h, &t);
		EXPECT_EQ(t.tv_sec, c.sec);
	}
	// An odd second is kept in the hundredths.
	timespec odd{1592224497, 250000000};
	uint16_t d, tm;
	uint8_t h;
	unix2dostime(&odd, &d, &tm, &h);
	EXPECT_EQ(h, 125);
	dos2unixtime(d, tm, h, &t);
	EXPECT_EQ(t.tv_sec, 1592224497);
	EXPECT_EQ(t.tv_nsec, 250000000);
	// Before 1980 the year field is 0.
	timespec early{100000000, 0};
	unix2dostime(&early, &d, nullptr, nullptr);
	EXPECT_EQ(d >> 9, 0);
	// A month out of range counts as January.
	dos2unixtime(uint16_t((1 << 9) | (13 << 5) | 1), 0, 0, &t);
	EXPECT_EQ(t.tv_sec, 315532800 + 366 * 86400);
}

} // namespace
} // namespace kernel
