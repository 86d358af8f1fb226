// The CardBus CIS reader on a model function: the CIS in configuration
// space, behind a BAR and in the second expansion-ROM image; what the
// decoders fill in; what stops a parse, and what drops the function.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/bytes.h"
#include "../support/console_test.h"
#include "fake_cardbus_fn.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

using namespace kernel;

namespace {

using testbytes::Bytes;
using testbytes::cat;

// A tuple is a code byte, a length byte and that many data bytes: here code 0x13, length 3, then
// the letters. The reader wants this one first, so a CIS meant to be parsed starts with it.
const Bytes link_target = {0x13, 0x03, 'C', 'I', 'S'};
const Bytes end_tuple = {0xff, 0x00};

// A network card's identity: manufacturer 0x1234, product 0x5678, node ID.
const Bytes identity = {0x20, 0x05, 0x00, 0x34, 0x12, 0x78, 0x56, 0x21, 0x02, 0x06, 0x00,
    0x22, 0x08, 0x04, 0x06, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

class CardbusCis : public ConsoleTest {
protected:
	FakeCardbusFn fn;
	cardbus_cis_info info{};
	// The bit in funce_mask is numbered by the first data byte of tuple 0x22, here 4. A failed
	// ASSERT leaves this helper only, before the node ID is compared; the calling test goes on.
	void expect_identity()
	{
		EXPECT_EQ(info.mfrid, 0x1234);
		EXPECT_EQ(info.prodid, 0x5678);
		EXPECT_EQ(info.funcid, 6);
		ASSERT_EQ(info.lan_nid_len, 6);
		const uint8_t nid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
		EXPECT_EQ(memcmp(info.lan_nid, nid, 6), 0);
		EXPECT_EQ(info.funce_mask, 1u << 4);
	}
};

} // namespace

TEST_F(CardbusCis, ConfigurationSpaceCisReadWithWordReads)
{
	Bytes cis = cat({link_target, identity, end_tuple});	// tuples at odd offsets
	memcpy(fn.cfg + 0x80, cis.data(), cis.size());
	// The low three bits of the pointer pick the space, 0 being configuration space; the rest is
	// the offset, so the tuples are read from cfg + 0x80.
	fn.set_cfg32(CARDBUS_CIS_PTR, 0x80);
	EXPECT_EQ(cardbus_do_cis(&fn.io, &info), 0);
	expect_identity();
	EXPECT_FALSE(fn.window_mapped);
	EXPECT_EQ(console().find("Parsing failed"), std::string::npos);
}

TEST_F(CardbusCis, CisBehindABarAndItsDeclaredBars)
{
	// BAR tuples: a prefetchable memory BAR at 0x14 the hardware sizes at
	// 4 KiB, and an I/O BAR at 0x18 that answers 0 and keeps its CIS length.
	const Bytes bar_mem = {0x07, 0x06, 0x22, 0x00, 0x00, 0x00, 0x10, 0x00};
	// The low three bits of the first data byte number the BAR from 1 and bit 4 marks ports: 0x13
	// is BAR 3, register 0x10 + 2 * 4 = 0x18. The length follows, low byte first.
	const Bytes bar_io = {0x07, 0x06, 0x13, 0x00, 0x40, 0x00, 0x00, 0x00};
	// The fake returns the mask on the first read after all ones are written. The size is the
	// complement plus one, without the flag bits: 0xffffe000 gives 0x2000, and 0xfffff008 gives
	// 0x1000.
	fn.size_mask[0x10] = 0xffffe000;	// the CIS BAR: 8 KiB of memory
	fn.size_mask[0x14] = 0xfffff008;
	fn.size_mask[0x18] = 0;
	// Must already have the window's size: window_alloc resizes this vector to the sized length,
	// and an equal size leaves the CIS copied in below as it is.
	fn.memory.assign(0x2000, 0xff);
	Bytes cis = cat({link_target, bar_mem, bar_io, identity, end_tuple});
	memcpy(fn.memory.data() + 0x100, cis.data(), cis.size());
	// Space 1 is the BAR at 0x10, and 0x100 is the offset inside its window.
	fn.set_cfg32(CARDBUS_CIS_PTR, 0x100 | 1);
	EXPECT_EQ(cardbus_do_cis(&fn.io, &info), 0);
	EXPECT_EQ(fn.window_size, 0x2000u);
	expect_identity();
	ASSERT_EQ(fn.bars.size(), 2u);
	EXPECT_EQ(fn.bars[0].type, 0);
	EXPECT_EQ(fn.bars[0].reg, 0x14);
	EXPECT_EQ(fn.bars[0].len, 0x1000u);
	EXPECT_EQ(fn.bars[1].type, 1);
	EXPECT_EQ(fn.bars[1].reg, 0x18);
	EXPECT_EQ(fn.bars[1].len, 0x40u);
	// Bits count from register 0x10, so 0x14 is bit 1.
	EXPECT_EQ(info.mprefetchable, 1u << 1);
	// The window is given back and its register cleared.
	EXPECT_FALSE(fn.window_mapped);
	EXPECT_EQ(fn.cfg32(0x10), 0u);
	EXPECT_TRUE(fn.io_on);
}

TEST_F(CardbusCis, CisInTheSecondRomImage)
{
	fn.size_mask[CARDBUS_ROM_REG] = 0xffff0001;	// 64 KiB
	fn.memory.assign(0x10000, 0);
	// Writes just the header fields needed to walk from image to image: the signature, the pointer
	// to the data structure, the length in 512-byte blocks and the last-image flag, bit 7.
	auto image = [&](uint32_t base, uint16_t blocks, bool last) {
		fn.memory[base] = 0x55;
		fn.memory[base + 1] = 0xaa;
		fn.memory[base + 0x18] = 0x20;	// data structure at +0x20
		fn.memory[base + 0x20 + 0x10] = uint8_t(blocks);
		fn.memory[base + 0x20 + 0x11] = uint8_t(blocks >> 8);
		fn.memory[base + 0x20 + 0x15] = last ? 0x80 : 0;
	};
	// Three blocks are 0x600 bytes, which is where the second image has to begin for the walk to
	// find it.
	image(0, 3, false);
	image(3 * 512, 1, true);
	Bytes cis = cat({link_target, identity, end_tuple});
	memcpy(fn.memory.data() + 3 * 512 + 0x40, cis.data(), cis.size());
	// The top four bits number the image from 0, and 7 in the low bits means the ROM. The offset
	// counts from that image's start, so the CIS is at 0x600 + 0x40 = 0x640.
	fn.set_cfg32(CARDBUS_CIS_PTR, 1u << 28 | 0x40 | 7);
	EXPECT_EQ(cardbus_do_cis(&fn.io, &info), 0);
	expect_identity();

	// The image asked for lies past the last one.
	info = {};
	fn.set_cfg32(CARDBUS_CIS_PTR, 2u << 28 | 0x40 | 7);
	EXPECT_EQ(cardbus_do_cis(&fn.io, &info), 0);
	EXPECT_NE(console().find("Cannot find CIS in Option ROM"), std::string::npos);
	EXPECT_EQ(info.funcid, -1);
	EXPECT_FALSE(fn.window_mapped);
}

TEST_F(CardbusCis, WhatStopsAParseAndWhatDropsTheFunction)
{
	const Bytes longlink = {0x11, 0x04, 0, 0, 0, 0};
	struct Case {
		const char *name;
		Bytes cis;
		// Only the long link gives -1, even though a full identity came before it. The other cases
		// end the parse with a message and still return 0, which keeps the function.
		int result;
		const char *message;
	} cases[] = {
		{"first tuple not a link target", cat({identity, link_target, end_tuple}), 0,
		    "Expecting link target, got 0x20"},
		{"bad link target", cat({Bytes{0x13, 0x03, 'C', 'I', 'X'}, end_tuple}), 0,
		    "Invalid data for CIS Link Target!"},
		{"long link", cat({link_target, identity, longlink, end_tuple}), -1,
		    "TUPLE: LONGLINK_A [4] is unhandled! Bailing..."},
		{"bar of wrong length", cat({link_target, Bytes{0x07, 0x02, 0x01, 0}, end_tuple}), 0,
		    "CIS BAR length not 6 (2)"},
		{"bar of type 0", cat({link_target, Bytes{0x07, 0x06, 0, 0, 0, 0, 0, 0}, end_tuple}), 0,
		    "Invalid BAR type 0 in CIS"},
		{"no end tuple", cat({link_target, identity}), 0, "CIS runs past its space"},
		{"tuple longer than the space", cat({link_target, Bytes{0x20, 0xf0, 1, 2}}), 0,
		    "CIS runs past its space"},
	};
	for (const Case &k : cases) {
		FakeCardbusFn f;
		// Each case starts with an empty console, so a message left by an earlier one can't
		// satisfy the search.
		host_console_clear();
		memset(f.cfg + 0xc0, 0, 0x40);
		// These are the last 0x40 bytes of configuration space, so a CIS without an end tuple soon
		// meets the end, and a tuple of length 0xf0 reaches past it.
		memcpy(f.cfg + 0xc0, k.cis.data(), k.cis.size() < 0x40 ? k.cis.size() : 0x40);
		f.set_cfg32(CARDBUS_CIS_PTR, 0xc0);
		cardbus_cis_info i{};
		EXPECT_EQ(cardbus_do_cis(&f.io, &i), k.result) << k.name;
		EXPECT_NE(console().find(k.message), std::string::npos) << k.name << ": " << console();
	}
}

TEST_F(CardbusCis, SpacesThatCannotBeOpened)
{
	struct Case {
		const char *name;
		uint32_t ptr;
		uint32_t mask;
		bool window_fails;
		const char *message;
	} cases[] = {
		{"no pointer", 0, 0, false, "CIS pointer is 0!"},
		{"I/O BAR", 0x40 | 1, 0xffffff01, false, "CIS Space is IO, expecting memory."},
		{"no window", 0x40 | 1, 0xfffff000, true, "Unable to allocate resource to read CIS."},
		{"ROM without signature", 0x40 | 7, 0xffff0001, false, "Bad header in rom 0: [80000000] ffff"},
	};
	for (const Case &k : cases) {
		FakeCardbusFn f;
		host_console_clear();
		f.set_cfg32(CARDBUS_CIS_PTR, k.ptr);
		// Bit 0 of the answer marks ports on a BAR but is the enable bit on the ROM register. So
		// 0xffffff01 is refused as I/O, while 0xffff0001 is sized and mapped; its window then
		// reads 0xff throughout, hence the ffff in the message.
		f.size_mask[0x10] = f.size_mask[CARDBUS_ROM_REG] = k.mask;
		f.window_fails = k.window_fails;
		cardbus_cis_info i{};
		EXPECT_EQ(cardbus_do_cis(&f.io, &i), 0) << k.name;
		EXPECT_NE(console().find(k.message), std::string::npos) << k.name << ": " << console();
		EXPECT_FALSE(f.window_mapped) << k.name;
	}
}
