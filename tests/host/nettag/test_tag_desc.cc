// The label descriptor's bytes: the three 20-bit labels packed from byte
// 4, the fields at their offsets, and the labels-added count per
// operation.

#include "tag_fixture.h"

namespace tagtest {
namespace {

// Label n starts at bit 20 * n. In the first row 0x12345 fills bytes 0 and 1 with 45 23 and leaves
// its top digit 1 in the low half of byte 2; 0xabcde puts its lowest digit e in the upper half,
// giving e1, and goes on with cd ab. The third label starts on a byte boundary, at byte 5, and the
// last four bits stay zero.
TEST(TagDesc, LabelsPackIntoALittleEndianBitString)
{
	struct row {
		uint32_t l1, l2, l3;
		uint8_t bytes[8];
	};
	const row rows[] = {
		{0x12345, 0xabcde, 0xfff, {0x45, 0x23, 0xe1, 0xcd, 0xab, 0xff, 0x0f, 0x00}},
		{1, 0, 0, {0x01, 0, 0, 0, 0, 0, 0, 0}},
		{0, 0, 0xfffff, {0, 0, 0, 0, 0, 0xff, 0xff, 0x0f}},
		{0xfffff, 0xfffff, 0xfffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f}},
	};
	for (const row &r : rows) {
		tagt d = desc(TAGOP_PUSH3, {r.l1, r.l2, r.l3});
		const auto *raw = reinterpret_cast<const uint8_t *>(&d);
		EXPECT_EQ(std::vector<uint8_t>(raw + 4, raw + 12),
		    std::vector<uint8_t>(r.bytes, r.bytes + 8)) << std::hex << r.l1;
		// Read back from bytes alone, as a descriptor from a request.
		tagt in = {};
		std::memcpy(in.tagt_labels, r.bytes, 8);
		EXPECT_EQ(tagt_label(&in, 0), r.l1);
		EXPECT_EQ(tagt_label(&in, 1), r.l2);
		EXPECT_EQ(tagt_label(&in, 2), r.l3);
	}
	// Setting one label leaves its neighbours alone.
	tagt d = desc(TAGOP_PUSH3, {0xfffff, 0xfffff, 0xfffff});
	// The middle label shares a byte with the first one, so a write of whole bytes would damage
	// that neighbour.
	tagt_set_label(&d, 1, 0);
	EXPECT_EQ(tagt_label(&d, 0), 0xfffffu);
	EXPECT_EQ(tagt_label(&d, 1), 0u);
	EXPECT_EQ(tagt_label(&d, 2), 0xfffffu);
}

TEST(TagDesc, FieldsSitAtTheirOffsets)
{
	uint8_t raw[76] = {};
	raw[0] = TAGOP_SWAP_PUSH;
	raw[1] = 0x12;
	raw[2] = 5;
	raw[12] = 2;
	raw[16] = 0x78; raw[17] = 0x56; raw[18] = 0x34; raw[19] = 0x12;
	raw[20] = 9;
	raw[24] = 0xdc; raw[25] = 0x05;
	// 28 + 6 * 7 + 5 is 75, the last byte of the 76, so this also pins the size of the policer
	// table and the end of the descriptor.
	raw[28 + 6 * 7 + 5] = 3;
	tagt d;
	std::memcpy(&d, raw, sizeof d);
	EXPECT_EQ(d.tagt_op, TAGOP_SWAP_PUSH);
	// One byte holds two fields: 0x12 reads as 2 in the low half and 1 in the high half.
	EXPECT_EQ(d.tagt_flags & 0xf, 2);
	EXPECT_EQ(d.tagt_flags >> 4, 1);
	EXPECT_EQ(d.tagt_exp, 5);
	EXPECT_EQ(d.tagt_policer_flags, TAGT_AUTO_POLICER);
	EXPECT_EQ(d.tagt_group, 0x12345678u);
	EXPECT_EQ(d.tagt_parent_group, 9u);
	EXPECT_EQ(d.tagt_mtu, 1500u);
	EXPECT_EQ(d.tagt_policers[6 * 7 + 5], 3);
}

TEST(TagDesc, OperationsValidityAndLabelsAdded)
{
	struct row {
		uint8_t op;
		bool valid;
		int added;
		int pe_ce;
	};
	// A swap counts the label it writes as added, so swap gives 1 and swap with two pushes gives
	// 3. The two pops are the only operations that both the PE-CE and the UHP check accept with 0;
	// the invalid numbers 0, 10 and 255 add no label.
	const row rows[] = {
		{TAGOP_NONE, false, 0, 45}, {TAGOP_IP, true, 0, 45}, {TAGOP_PUSH, true, 1, 45},
		{TAGOP_PUSH2, true, 2, 45}, {TAGOP_PUSH3, true, 3, 45}, {TAGOP_SWAP, true, 1, 45},
		{TAGOP_SWAP_PUSH, true, 2, 45}, {TAGOP_SWAP_PUSH2, true, 3, 45},
		{TAGOP_POP, true, 0, 0}, {TAGOP_POP_INNER, true, 0, 0}, {10, false, 0, 45},
		{255, false, 0, 45},
	};
	for (const row &r : rows) {
		tagt d = desc(r.op);
		EXPECT_EQ(tagt_valid(&d), r.valid) << int(r.op);
		EXPECT_EQ(tag_labels_added(r.op), r.added) << int(r.op);
		EXPECT_EQ(tag_valid_pe_ce_op(&d), r.pe_ce) << int(r.op);
		EXPECT_EQ(tag_valid_uhp_op(&d), r.pe_ce) << int(r.op);
	}
}

} // namespace
} // namespace tagtest
