/*
 * Compares the kernel's Internet checksum over buffer chains with a plain reference sum. Known
 * values and hand-made splits come first, then random chains that vary length, alignment, offset
 * and initial sum.
 */
#include <cstring>
#include <random>
#include <vector>
#include <gtest/gtest.h>

#include "sys/in_cksum.h"
#include "sys/cons.h"
#include "machine/host_console.h"

using namespace kernel;

namespace {

// The checksum routines accept a chain of this type directly, so the tests need no real network
// buffers.
struct chunk {
	chunk *m_next;
	uint8_t *m_data;
	int m_len;
};

// RFC 1071 done the plain way: big-endian 16-bit words, end-around carry.
// The kernel's value is the same sum in memory order.
uint16_t
reference(const uint8_t *p, size_t n, uint32_t init)
{
	// The initial sum is in memory order while this loop adds big-endian words, so each half is
	// byte-swapped first: 0x1234 goes in as 0x3412.
	uint32_t s = ((init & 0xFF) << 8) | ((init >> 8) & 0xFF);
	s += (init >> 16 & 0xFF) << 8 | (init >> 24);
	for (size_t i = 0; i + 1 < n; i += 2)
		s += uint32_t(p[i]) << 8 | p[i + 1];
	// An odd last byte is the high half of a word padded with zero.
	if (n & 1)
		s += uint32_t(p[n - 1]) << 8;
	// One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
	while (s >> 16)
		s = (s & 0xFFFF) + (s >> 16);
	uint16_t be = ~s & 0xFFFF;
	return uint16_t(be >> 8 | be << 8);
}

// Cuts buf into a chain at the given lengths.
std::vector<chunk>
chain(uint8_t *buf, std::vector<int> lens)
{
	// Sized before linking, because m_next points at elements of this vector and growth would move
	// them. The data stays in buf, which must outlive the chain.
	std::vector<chunk> v(lens.size());
	size_t at = 0;
	for (size_t i = 0; i < lens.size(); i++) {
		v[i] = {i + 1 < lens.size() ? &v[i + 1] : nullptr, buf + at, lens[i]};
		at += lens[i];
	}
	return v;
}

TEST(InCksum, KnownValues)
{
	uint8_t three[] = {1, 2, 3};
	chunk m = {nullptr, three, 3};
	// 0x0102 + 0x0300 is 0x0402, whose complement is stored as FB FD and read back little-endian
	// as 0xFDFB.
	uint16_t c = in_checksum(&m, 3, 0, 0);
	EXPECT_EQ(c, 0xFDFB);
	uint8_t bytes[2];
	memcpy(bytes, &c, 2);
	EXPECT_EQ(bytes[0], 0xFB);
	EXPECT_EQ(bytes[1], 0xFD);
	EXPECT_EQ(in_checksum(&m, 0, 0, 0), 0xFFFF);
	EXPECT_EQ(in_checksum(&m, 0, 0, 0x1234), uint16_t(~0x1234));
	EXPECT_EQ(in_checksum(&m, 0, 0, 0x12345678), uint16_t(~(0x1234 + 0x5678)));
}

TEST(InCksum, SplitAndOddAddressesMatchContiguous)
{
	alignas(16) uint8_t buf[16] = {0x45, 0, 0x1c, 0xab, 0x12, 0x34, 0x40, 0, 0x40, 0x11};
	chunk whole = {nullptr, buf, 8};
	uint16_t want = in_checksum(&whole, 8, 0, 0);
	// The odd first piece makes a 16-bit word straddle two buffers.
	auto c = chain(buf, {3, 5});
	EXPECT_EQ(in_checksum(&c[0], 8, 0, 0), want);
	alignas(16) uint8_t shifted[17];
	memcpy(shifted + 1, buf, 8);
	chunk odd = {nullptr, shifted + 1, 8};
	EXPECT_EQ(in_checksum(&odd, 8, 0, 0), want);
}

TEST(InCksum, ShortChainReportsShortfall)
{
	uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
	chunk m = {nullptr, buf, 6};
	cninit();
	host_console_clear();
	EXPECT_EQ(in_checksum(&m, 10, 0, 0), reference(buf, 6, 0));
	EXPECT_NE(strstr(host_console_text(), "in_checksum: out of data by 4\n"), nullptr);
	// Cleared so that the next match cannot come from the first call's message.
	host_console_clear();
	(void)in_cksum_skip(&m, 10, 2);
	EXPECT_NE(strstr(host_console_text(), "in_cksum_skip: out of data by 4\n"), nullptr);
}

TEST(InCksum, RandomChainsAgainstReference)
{
	std::mt19937 rng(3);
	// Large enough for the worst case: 7 bytes of lead, 3999 of data and 64 spare.
	std::vector<uint8_t> store(4200);
	for (int round = 0; round < 3000; round++) {
		size_t lead = rng() % 8;
		size_t n = rng() % 4000;
		uint8_t *buf = store.data() + lead;
		for (size_t i = 0; i < n + 64; i++)
			buf[i] = rng();
		// Random cuts, with empty buffers among them.
		std::vector<int> lens;
		size_t left = n + 64;
		while (left > 0) {
			int l = rng() % 4 == 0 ? 0 : 1 + rng() % 300;
			if (size_t(l) > left)
				l = left;
			lens.push_back(l);
			left -= l;
		}
		auto c = chain(buf, lens);
		int off = rng() % 40;
		// An offset beyond n gives length 0, and the spare 64 bytes keep it inside the chain,
		// since it is at most 39.
		int len = n > size_t(off) ? n - off : 0;
		uint32_t init = rng();
		ASSERT_EQ(in_checksum(&c[0], len, off, init), reference(buf + off, len, init))
		    << "round " << round;
		// Here the length counts from the start of the chain, so the skipped bytes are added back.
		ASSERT_EQ(in_cksum_skip(&c[0], len + off, off), reference(buf + off, len, 0));
	}
}

} // namespace
