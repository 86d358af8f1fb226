// The interface-card info items (kinds 1 to 4) and their union rows.
#include <gtest/gtest.h>

#include "idl_test_util.h"

using namespace kernel;
using namespace idltest;

namespace {

// One item of each kind, as the header's union carries it.
struct card_items {
	rts_msg_info item[4]{};
	// The pointers aim at the item array in this same object, and the header below borrows this
	// list. A copied card_items would still refer to the original's items, so the tests build one
	// in place and keep it alive while they encode.
	rts_msg_info *items[4] = {&item[0], &item[1], &item[2], &item[3]};
	rts_base b{};
	card_items()
	{
		item[0].rmi_kind = 1;
		item[0].rmi_u.rmi_app_mode = {4};
		item[1].rmi_kind = 2;
		item[1].rmi_u.rmi_presence = {1};
		item[2].rmi_kind = 3;
		item[2].rmi_u.rmi_tesca_options = {6, 9};
		item[3].rmi_kind = 4;
		item[3].rmi_u.rmi_pic_bounce = {0x5a};
		b.rtsb_hdr.rtm_version = 88;
		b.rtsb_hdr.rtm_type = 68;
		b.rtsb_hdr.rtm_msglen = 32;
		b.rtsb_hdr.rtm_fixlen = 32;
		b.rtsb_hdr.rtm_info = items;
		b.rtsb_hdr.rtm_ninfo = 4;
	}
};

TEST(IdlPictlv, SizesOfTheRecords)
{
	EXPECT_EQ(tlv_rtti_sizeof_pictlv_app_mode_0, 1u);
	EXPECT_EQ(idr_rtti_sizeof_pictlv_presence_0, 1u);
	EXPECT_EQ(tlv_rtti_sizeof_pictlv_tesca_options_0, 2u);
	EXPECT_EQ(idr_rtti_sizeof_pictlv_tesca_options_0, 2u);
	// A presence map takes a whole 32-bit word, whether the record has one field or two.
	EXPECT_EQ(tlv_rtti_sizeof_map_pictlv_pic_bounce_0, 4u);
	EXPECT_EQ(tlv_rtti_sizeof_map_pictlv_tesca_options_0, 4u);
}

// Each item's union row: the 12-byte item head, then the body.
TEST(IdlPictlv, UnionRowsInBothForms)
{
	card_items t;
	// A field value is padded to 4 bytes. Two one-byte fields thus take 24 bytes as TLVs (8 of
	// head and 4 of value each), but 4 bytes in IDR form, where they share one word with two zeros
	// behind them.
	const struct {
		int i;
		bytes tlv_body, idr_body;
	} rows[] = {
		{0, tlv(0, {4}), {4, 0, 0, 0}},
		{1, tlv(0, {1}), {1, 0, 0, 0}},
		{2, cat({tlv(0, {6}), tlv(1, {9})}), {6, 9, 0, 0}},
		{3, tlv(0, {0x5a}), {0x5a, 0, 0, 0}},
	};
	for (auto &row : rows) {
		const rts_msg_info &item = t.item[row.i];
		uint32_t kind = item.rmi_kind;
		bytes tlv_enc = tlv_bytes<tlv_encode_rts_msg_info_0>(&item, nullptr);
		EXPECT_EQ(tlv_enc, cat({words({0, uint32_t(row.tlv_body.size()), kind}), row.tlv_body}))
		    << kind;
		bytes idr_enc = idr_bytes<idr_encode_rts_msg_info_0>(&item);
		EXPECT_EQ(idr_enc, cat({words({0, 4, kind}), row.idr_body})) << kind;

		for (int form = 0; form < 2; form++) {
			const bytes &enc = form ? tlv_enc : idr_enc;
			// The results must not depend on how the bytes are spread over the chain, so the same
			// encoding is decoded from three layouts.
			for (size_t per : {size_t(1), size_t(5), size_t(MLEN)}) {
				counting_alloc a;
				mbuf *m = chain(enc, per);
				rts_msg_info back{};
				uint8_t map[8] = {};
				int32_t r = form
				    ? tlv_decode_rts_msg_info_0(&back, map, m, 0, enc.size(), counting_alloc::alloc, &a)
				    : idr_decode_rts_msg_info_0(&back, m, 0, enc.size(), counting_alloc::alloc, &a);
				EXPECT_EQ(r, int32_t(enc.size())) << kind << " form " << form;
				EXPECT_EQ(back.rmi_kind, kind);
				// Two bytes span the widest of the four bodies. For the one-byte kinds the second
				// byte must still be the zero both sides started with.
				EXPECT_EQ(0, memcmp(&back.rmi_u, &item.rmi_u, 2)) << kind << " form " << form;
				EXPECT_EQ(a.live, 0);
				drop(m);
			}
		}
	}
}

TEST(IdlPictlv, AHeaderCarryingCardItemsRoundTrips)
{
	card_items t;
	rts_msg msg{0, &t.b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	// Envelope 12, header 28, four items of head 12 and body 4.
	EXPECT_EQ(idr.size(), 12u + 28 + 4 * 16);
	bytes tlv_enc = tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr);
	// Form 0 is IDR, 1 is TLV without a map and 2 is TLV with one. The -1 length sets no limit, so
	// the end of the chain alone bounds the decoder.
	for (int form = 0; form < 3; form++) {
		const bytes &enc = form == 0 ? idr : tlv_enc;
		counting_alloc a;
		mbuf *m = chain(enc, 7);
		rts_msg back{};
		void *slot = nullptr;
		int32_t r = form == 0
		    ? idr_decode_rts_msg_0(&back, m, 0, -1, counting_alloc::alloc, &a)
		    : tlv_decode_rts_msg_0(&back, form == 2 ? &slot : nullptr, m, 0, -1,
			  counting_alloc::alloc, &a);
		EXPECT_EQ(r, int32_t(enc.size())) << form;
		const rts_hdr &h = static_cast<rts_base *>(back.rmsg_body)->rtsb_hdr;
		ASSERT_EQ(h.rtm_ninfo, 4u);
		for (int i = 0; i < 4; i++) {
			EXPECT_EQ(h.rtm_info[i]->rmi_kind, t.item[i].rmi_kind);
			EXPECT_EQ(0, memcmp(&h.rtm_info[i]->rmi_u, &t.item[i].rmi_u, 2)) << i;
		}
		// slot is null here for forms 0 and 1, and the same release call serves all three results.
		// h refers into the decoded body, so the release has to come after the last comparison.
		tlv_release_rts_msg_0(&back, &slot, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
}

TEST(IdlPictlv, TlvEncodeFollowsTheMap)
{
	pictlv_tesca_options o{6, 9};
	// Bit n selects TLV type n: 0x2 leaves just type 1, 12 bytes instead of 24, and an empty map
	// encodes nothing.
	uint32_t only_b = 0x2, none = 0;
	EXPECT_EQ(tlv_bytes<tlv_encode_pictlv_tesca_options_0>(&o, nullptr).size(), 24u);
	bytes b = tlv_bytes<tlv_encode_pictlv_tesca_options_0>(&o, &only_b);
	EXPECT_EQ(b, tlv(1, {9}));
	EXPECT_EQ(tlv_encode_pictlv_tesca_options_0(&o, &none, nullptr, 0, 0), 0);
	pictlv_app_mode mode{4};
	EXPECT_EQ(tlv_encode_pictlv_app_mode_0(&mode, nullptr, nullptr, 0, 0), 12);

	// The ones in the record and the map's 0xff are leftovers the decoder has to wipe: the absent
	// first field reads 0 afterwards and the map holds exactly bit 1.
	pictlv_tesca_options back{1, 1};
	uint32_t map = 0xff;
	mbuf *m = chain(b);
	EXPECT_EQ(tlv_decode_pictlv_tesca_options_0(&back, &map, m, 0, b.size(), nullptr, nullptr), 12);
	EXPECT_EQ(back.sdk_cores_a, 0);
	EXPECT_EQ(back.sdk_cores_b, 9);
	EXPECT_EQ(map, 0x2u);
	drop(m);
}

TEST(IdlPictlv, TlvDecodeCases)
{
	const struct {
		const char *what;
		bytes enc;
		int32_t len;	// 0: the encoding's own length
		// Bytes consumed, which can be fewer than offered: 12 of 14 when a 2-byte stub follows a
		// whole TLV, and 0 when a 4-byte value has only one byte inside the length. With a length
		// of 12 over an 8-byte chain the missing value is an error instead.
		int32_t result;
		uint8_t presence;
	} cases[] = {
		{"a value of 4 bytes, first byte taken", cat({words({0, 4}), {7, 8, 9, 10}}), 0, 12, 7},
		{"an empty value is malformed", words({0, 0}), 0, -1, 0},
		{"the chain ends before the value", words({0, 4}), 12, -1, 0},
		{"a value past the length ends it", cat({words({0, 4}), {7}}), 0, 0, 0},
		{"another type is skipped", cat({tlv(5, {1, 2}), tlv(0, {3})}), 0, 24, 3},
		{"a head that cannot be read ends it", cat({tlv(0, {3}), {0, 0}}), 0, 12, 3},
	};
	for (auto &c : cases) {
		pictlv_presence back{0xee};
		mbuf *m = chain(c.enc);
		int32_t len = c.len ? c.len : int32_t(c.enc.size());
		EXPECT_EQ(tlv_decode_pictlv_presence_0(&back, nullptr, m, 0, len, nullptr, nullptr),
		    c.result) << c.what;
		if (c.result >= 0)
			EXPECT_EQ(back.presence, c.presence) << c.what;
		drop(m);
	}
	// With a map a repeated type is passed over: the first value holds.
	bytes twice = cat({tlv(0, {3}), tlv(0, {4})});
	pictlv_pic_bounce bounce{};
	uint32_t map = 0;
	mbuf *m = chain(twice);
	EXPECT_EQ(tlv_decode_pictlv_pic_bounce_0(&bounce, &map, m, 0, twice.size(), nullptr, nullptr), 24);
	EXPECT_EQ(bounce.pic_bounce, 3);
	EXPECT_EQ(map, 1u);
	drop(m);
}

TEST(IdlPictlv, IdrRoomAndLength)
{
	// The data bytes go in as far as the room holds them, the zero fill
	// only whole; the size is 4 whatever the room.
	pictlv_tesca_options o{6, 9};
	pictlv_presence pr{1};
	// With room 3 the two core counts fit, but their two fill bytes need room 4, so bytes 2 and 3
	// keep 0xee. A caller can learn the size from the result even when nothing was written.
	const struct {
		uint32_t room;
		bytes cores, presence;
	} rooms[] = {
		{0, {0xee, 0xee, 0xee, 0xee}, {0xee, 0xee, 0xee, 0xee}},
		{1, {6, 0xee, 0xee, 0xee}, {1, 0xee, 0xee, 0xee}},
		{2, {6, 9, 0xee, 0xee}, {1, 0xee, 0xee, 0xee}},
		{3, {6, 9, 0xee, 0xee}, {1, 0xee, 0xee, 0xee}},
		{4, {6, 9, 0, 0}, {1, 0, 0, 0}},
	};
	for (auto &r : rooms) {
		uint8_t buf[4] = {0xee, 0xee, 0xee, 0xee};
		EXPECT_EQ(idr_encode_pictlv_tesca_options_0(&o, buf, r.room), 4) << r.room;
		EXPECT_EQ(bytes(buf, buf + 4), r.cores) << r.room;
		memset(buf, 0xee, sizeof buf);
		EXPECT_EQ(idr_encode_pictlv_presence_0(&pr, buf, r.room), 4) << r.room;
		EXPECT_EQ(bytes(buf, buf + 4), r.presence) << r.room;
	}
	EXPECT_EQ(idr_encode_pictlv_tesca_options_0(&o, nullptr, 0), 4);

	const struct {
		// -1 means no limit other than the chain, while 0 is a real limit that leaves no room for
		// the record.
		int32_t len;
		bytes enc;
		int32_t result;
	} cases[] = {
		{4, {6, 9, 0, 0}, 4},
		{-1, {6, 9, 0, 0}, 4},
		{3, {6, 9, 0, 0}, -1},	// the zero fill does not fit
		{0, {6, 9, 0, 0}, -1},
		{-1, {6, 9, 0}, -1},	// the chain ends inside the fill
	};
	for (auto &c : cases) {
		pictlv_tesca_options back{};
		mbuf *m = chain(c.enc);
		EXPECT_EQ(idr_decode_pictlv_tesca_options_0(&back, m, 0, c.len, nullptr, nullptr), c.result)
		    << c.len;
		if (c.result > 0)
			EXPECT_EQ(back.sdk_cores_b, 9);
		drop(m);
	}
}

} // namespace
