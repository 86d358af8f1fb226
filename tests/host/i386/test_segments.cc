#include <gtest/gtest.h>

#include "machine/segments.h"

namespace kernel {
namespace {

struct packing_case {
	soft_segment_descriptor ssd;
	uint32_t lo, hi;
};

TEST(Segments, PackAndUnpack)
{
	const packing_case cases[] = {
		// Flat kernel code: the familiar 0x00cf9b00 high word.
		{{0, 0xfffff, SDT_MEMERA, 0, 1, 0, 0, 1, 1}, 0x0000ffff, 0x00cf9b00},
		// Flat user data, DPL 3.
		{{0, 0xfffff, SDT_MEMRWA, 3, 1, 0, 0, 1, 1}, 0x0000ffff, 0x00cff300},
		// A task-state segment at a kernel address, byte granular.
		{{0xc0412c20, 0x67, SDT_SYS386TSS, 0, 1, 0, 0, 0, 0}, 0x2c200067, 0xc0008941},
		// 16-bit code with a base in every byte.
		{{0x12345678, 0xabcde, SDT_MEMERA, 0, 1, 0, 0, 0, 1}, 0x5678bcde, 0x128a9b34},
	};
	for (const auto &c : cases) {
		segment_descriptor sd;
		ssdtosd(&c.ssd, &sd);
		EXPECT_EQ(sd.sd_lo, c.lo);
		EXPECT_EQ(sd.sd_hi, c.hi);
		soft_segment_descriptor back;
		sdtossd(&sd, &back);
		EXPECT_EQ(back.ssd_base, c.ssd.ssd_base);
		EXPECT_EQ(back.ssd_limit, c.ssd.ssd_limit);
		EXPECT_EQ(back.ssd_type, c.ssd.ssd_type);
		EXPECT_EQ(back.ssd_dpl, c.ssd.ssd_dpl);
		EXPECT_EQ(back.ssd_p, c.ssd.ssd_p);
		EXPECT_EQ(back.ssd_def32, c.ssd.ssd_def32);
		EXPECT_EQ(back.ssd_gran, c.ssd.ssd_gran);
	}
}

TEST(Segments, Gates)
{
	gate_descriptor idt[4] = {};
	setidt_in(idt, 3, 0xc0401234, SDT_SYS386IGT, SEL_UPL, 0x20);
	EXPECT_EQ(idt[3].gd_looffset, 0x1234);
	EXPECT_EQ(idt[3].gd_hioffset, 0xc040);
	EXPECT_EQ(idt[3].gd_selector, 0x20);
	EXPECT_EQ(idt[3].gd_type, 0xee);	// present, DPL 3, interrupt gate
	setidt_in(idt, 1, 0, SDT_SYSTASKGT, SEL_KPL, 0x60);
	EXPECT_EQ(idt[1].gd_type, 0x85);
	EXPECT_EQ(idt[1].gd_selector, 0x60);
	EXPECT_EQ(idt[0].gd_type, 0);
}

} // namespace
} // namespace kernel
