// The Ethernet header of an IRB unit's own frames, as ISO counts it: the
// bridge domain's VLAN tags, none, one or two, in front of the type.

#include "irb_fixture.h"

#include "netiso/iso_ether.h"

namespace irbtest {
namespace hdr {

TEST(IrbHeader, TagsOfTheBridgeDomain)
{
	const uint8_t dst[6] = {1, 2, 3, 4, 5, 6}, src[6] = {7, 8, 9, 10, 11, 12};
	// Outer tag 100, inner 200, outer TPID 0x88a8, inner 0x8100.
	const uint16_t rec[4] = {100, 200, 0x88a8, 0x8100};
	struct row {
		uint16_t options;
		int len;
		std::vector<uint8_t> tags;
	} rows[] = {
	    {0, 14, {}},
	    {0x8, 18, {0x88, 0xa8, 0x00, 100}},
	    {0x10, 22, {0x88, 0xa8, 0x00, 100, 0x81, 0x00, 0x00, 200}},
	};
	for (const row &r : rows) {
		vrtb *t = make_vrtb(r.options);
		std::memcpy(t->vrtb_bridge_vtag, rec, sizeof(rec));
		irb_ifl u;
		// Unbound: a plain header.
		EXPECT_EQ(irb_get_ether_hdr_len(&u.unit), 14);
		ASSERT_EQ(irb_set_new_rtid(&u.unit, t->vrtb_rtb.rtb_index), 0);
		EXPECT_EQ(irb_get_ether_hdr_len(&u.unit), r.len) << r.options;
		// ISO frames on the unit count the same header.
		EXPECT_EQ(iso_ether_l2len(&u.unit), r.len) << r.options;
		uint8_t out[IRB_ETHER_HDR_MAX + 2];
		std::memset(out, 0xee, sizeof(out));
		ASSERT_EQ(irb_ether_header(&u.unit, dst, src, 0x05dc, out), r.len) << r.options;
		EXPECT_EQ(std::memcmp(out, dst, 6), 0);
		EXPECT_EQ(std::memcmp(out + 6, src, 6), 0);
		EXPECT_EQ(std::vector<uint8_t>(out + 12, out + 12 + r.tags.size()), r.tags);
		EXPECT_EQ(out[r.len - 2], 0x05);
		EXPECT_EQ(out[r.len - 1], 0xdc);
		EXPECT_EQ(out[r.len], 0xee);
	}
	// Not an IRB unit.
	EXPECT_EQ(irb_get_ether_hdr_len(nullptr), 14);
}

} // namespace hdr
} // namespace irbtest
