// The PIC message (type 68) in both forms: what the TLV decoder keeps and
// refuses, the presence map it fills, the IDR form's fixed places, and the
// services card's core counts carried in the header's info items.
#include <gtest/gtest.h>

#include "idl_round_trip.h"
#include "idl/pic_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

int32_t
decode(const bytes &enc, pic_msg *out, map_pic_msg *map)
{
	mbuf *m = chain(enc);
	*out = {};
	int32_t r = tlv_decode_pic_msg_0(out, map, m, 0, uint32_t(enc.size()), nullptr, nullptr);
	drop(m);
	return r;
}

bytes
header_tlv()
{
	rts_hdr h = msg_hdr(68, 89, 68);
	return tlv(0, tlv_bytes<tlv_encode_rts_hdr_0>(&h, nullptr));
}

TEST(IdlPicMsg, SizesAndVersion)
{
	EXPECT_EQ(tlv_rtti_sizeof_pic_msg_0, 68u);
	EXPECT_EQ(tlv_rtti_sizeof_map_pic_msg_0, 16u);
	EXPECT_EQ(rts_msg_version(68), 89);
	pic_msg m{};
	m.pm_hdr = msg_hdr(68, 89, 68);
	EXPECT_EQ(idr_encode_pic_msg_0(&m, nullptr, 0), 28 + 36);
}

TEST(IdlPicMsg, IndexAloneDecodesWithTwoPresenceBits)
{
	pic_msg back;
	map_pic_msg map;
	bytes enc = cat({header_tlv(), tlv(1, {9, 0})});
	ASSERT_EQ(decode(enc, &back, &map), int32_t(enc.size()));
	EXPECT_EQ(back.pm_index, 9);
	EXPECT_EQ(back.pm_hdr.rtm_type, 68);
	EXPECT_EQ(back.pm_type | back.pm_flags | back.pm_class | back.pm_has_info, 0);
	EXPECT_EQ(back.pm_change, 0u);
	EXPECT_EQ(map.bits_0, 1u);
	EXPECT_EQ(map.bits_12, 1u);
}

TEST(IdlPicMsg, TlvWidthsAndRepeats)
{
	pic_msg back;
	map_pic_msg map;
	// The 8-byte reserved word: 4 bytes are too few, of 12 the first 8 count.
	EXPECT_EQ(decode(tlv(9, {1, 2, 3, 4}), &back, &map), -1);
	bytes twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
	ASSERT_GT(decode(tlv(9, twelve), &back, &map), 0);
	EXPECT_EQ(back.pm_reserved3, 0x0807060504030201ull);
	EXPECT_EQ(map.bits_12, 1u << 8);
	// The first PIC type wins; an undefined tag is skipped.
	bytes enc = cat({tlv(2, {0x9c, 2}), tlv(14, {1, 2, 3, 4}), tlv(2, {1, 0}), tlv(13, {1, 0, 0, 0})});
	ASSERT_EQ(decode(enc, &back, &map), int32_t(enc.size()));
	EXPECT_EQ(back.pm_type, 0x29c);
	EXPECT_EQ(back.pm_change, 1u);
	// A u16 field of one byte is malformed.
	EXPECT_EQ(decode(tlv(6, {1}), &back, &map), -1);
}

TEST(IdlPicMsg, IdrPlacesAndTheCoresItem)
{
	rts_msg_info cores{};
	cores.rmi_kind = 3;
	cores.rmi_u.rmi_tesca_options = {6, 9};
	rts_msg_info *items[1] = {&cores};
	pic_msg m{};
	m.pm_hdr = msg_hdr(68, 89, 68);
	m.pm_hdr.rtm_info = items;
	m.pm_hdr.rtm_ninfo = 1;
	m.pm_index = 4 * 3 + 2;
	m.pm_type = 680;
	m.pm_ndevs = 5;
	m.pm_ntop = 2;
	m.pm_flags = 3;
	m.pm_class = 4;
	m.pm_has_info = 1;
	m.pm_change = 0x10001;
	bytes i = idr_bytes<idr_encode_pic_msg_0>(&m);
	// The header with one item of head 12 and body 4, then the 36 bytes.
	ASSERT_EQ(i.size(), 28u + 16 + 36);
	const uint8_t *f = i.data() + 44;
	EXPECT_EQ(f[0] | f[1] << 8, 14);
	EXPECT_EQ(f[2] | f[3] << 8, 680);
	EXPECT_EQ(f[6], 5);
	EXPECT_EQ(f[8], 2);
	EXPECT_EQ(f[10], 3);
	EXPECT_EQ(f[29], 4);
	EXPECT_EQ(f[30], 1);
	EXPECT_EQ(f[31], 0);
	EXPECT_EQ(f[32] | f[34] << 16, 0x10001);
	for (size_t per : {size_t(3), size_t(MLEN)}) {
		counting_alloc a;
		mbuf *c = chain(i, per);
		pic_msg back{};
		ASSERT_EQ(idr_decode_pic_msg_0(&back, c, 0, uint32_t(i.size()), counting_alloc::alloc, &a),
		    int32_t(i.size()));
		EXPECT_EQ(back.pm_index, 14);
		EXPECT_EQ(back.pm_change, 0x10001u);
		ASSERT_EQ(back.pm_hdr.rtm_ninfo, 1u);
		EXPECT_EQ(back.pm_hdr.rtm_info[0]->rmi_kind, 3u);
		EXPECT_EQ(back.pm_hdr.rtm_info[0]->rmi_u.rmi_tesca_options.sdk_cores_b, 9);
		idr_release_pic_msg_0(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		// Cut inside the change kind: malformed.
		EXPECT_EQ(idr_decode_pic_msg_0(&back, c, 0, uint32_t(i.size() - 1), counting_alloc::alloc, &a), -1);
		idr_release_pic_msg_0(&back, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(c);
	}
	ROUND_TRIP(pic_msg, m);
}

} // namespace
