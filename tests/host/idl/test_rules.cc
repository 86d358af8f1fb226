// The rules every codec follows, checked on small records with byte-exact
// vectors: selection by the presence map, limits, padding, unknown and
// repeated fields, short values, encodings split across mbufs.
#include <gtest/gtest.h>

#include "idl_test_util.h"
#include "idl/ifl_idl.h"
#include "idl/iff_idl.h"
#include "idl/rtb_attr_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

// Each TLV field is a little-endian type word, a length word, then the value padded to four bytes.
// The two timeval fields take 12 bytes apiece, 24 in all, so a cut at 12 falls between fields.
const bytes tv_full = cat({words({0, 4, 5}), words({1, 4, 250000})});

TEST(IdlRules, TimevalEveryFieldAndMapSelection)
{
	kernel::timeval tv{5, 250000};
	EXPECT_EQ(tlv_bytes<tlv_encode_timeval_0>(&tv, nullptr), tv_full);
	// Bit n of the map selects type n here, so 2 picks tv_usec alone. A null map selects every
	// field, while an all-zero map selects none and encodes to size 0.
	uint8_t only_usec[4] = {2, 0, 0, 0}, none[4] = {};
	EXPECT_EQ(tlv_bytes<tlv_encode_timeval_0>(&tv, only_usec), words({1, 4, 250000}));
	EXPECT_EQ(tlv_encode_timeval_0(&tv, none, nullptr, 0, 0), 0);
	EXPECT_EQ(idr_bytes<idr_encode_timeval_0>(&tv), words({5, 250000}));
}

TEST(IdlRules, LimitLeavesAPrefixAndReturnsTheFullSize)
{
	kernel::timeval tv{5, 250000};
	// Fields are written whole or not at all: 10 is short of the first 12-byte field, and 23 holds
	// it but not the second. A limit of -1 means no limit.
	struct { int32_t limit; size_t written; } cases[] = {{10, 0}, {12, 12}, {23, 12}, {24, 24}, {-1, 24}};
	for (auto c : cases) {
		mbuf *m = room(64);
		EXPECT_EQ(tlv_encode_timeval_0(&tv, nullptr, m, 0, c.limit), 24);
		bytes got = flatten(m);
		EXPECT_EQ(got, bytes(tv_full.begin(), tv_full.begin() + c.written)) << c.limit;
		drop(m);
	}
}

TEST(IdlRules, ScalarsArePaddedToFourBytes)
{
	rtb_ml_reached u8{0xab};
	// The length word holds the unpadded size, 1, though the value takes four bytes.
	EXPECT_EQ(tlv_bytes<tlv_encode_rtb_ml_reached_0>(&u8, nullptr), cat({words({0, 1}), {0xab, 0, 0, 0}}));
	ifl_msg msg{};
	msg.iflm_lr_index = 7;
	uint8_t map[56] = {};
	// Type 13 is bit 2 of this group, so its bits count from type 11 and type 21 lands in byte 45,
	// mask 4.
	map[44 + 10 / 8] |= 1 << (10 % 8);	// TLV type 21 is bit 10 of its group
	EXPECT_EQ(tlv_bytes<tlv_encode_ifl_msg_0>(&msg, map), cat({words({21, 1}), {7, 0, 0, 0}}));
}

TEST(IdlRules, DecodeSkipsUnknownTypesWithTheirPadding)
{
	// Six value bytes pad to eight, so the unknown field takes 16 bytes and tv_usec starts at 16.
	// Skipping by the bare length would look for the next header at 14.
	bytes in = cat({tlv(9, {1, 2, 3, 4, 5, 6}), words({1, 4, 77})});
	ASSERT_EQ(in.size(), 28u);
	kernel::timeval tv;
	uint8_t map[4];
	mbuf *m = chain(in);
	EXPECT_EQ(tlv_decode_timeval_0(&tv, map, m, 0, in.size(), nullptr, nullptr), 28);
	// tv is uninitialised before the call, so the zero shows that the decode clears fields it
	// doesn't find.
	EXPECT_EQ(tv.tv_sec, 0u);
	EXPECT_EQ(tv.tv_usec, 77u);
	EXPECT_EQ(map[0], 2);
	drop(m);
}

TEST(IdlRules, ShortAndLongScalarValues)
{
	// A value shorter than the scalar fails the whole decode. A longer one gives its first four
	// bytes and the rest is skipped: 16 + 12 = 28.
	struct { bytes in; int32_t result; uint32_t sec; } cases[] = {
		{tlv(0, {1, 2, 3}), -1, 0},
		{cat({tlv(0, {9, 0, 0, 0, 8, 8, 8, 8}), words({1, 4, 3})}), 28, 9},
		{tlv(0, {}), -1, 0},
	};
	for (auto &c : cases) {
		kernel::timeval tv;
		mbuf *m = chain(c.in);
		EXPECT_EQ(tlv_decode_timeval_0(&tv, nullptr, m, 0, c.in.size(), nullptr, nullptr), c.result);
		if (c.result > 0)
			EXPECT_EQ(tv.tv_sec, c.sec);
		drop(m);
	}
}

TEST(IdlRules, RepeatedFieldsFirstWinsWithAMapLastWithout)
{
	bytes in = cat({words({0, 4, 1}), words({0, 4, 2})});
	kernel::timeval tv;
	uint8_t map[4];
	mbuf *m = chain(in);
	EXPECT_EQ(tlv_decode_timeval_0(&tv, map, m, 0, 24, nullptr, nullptr), 24);
	EXPECT_EQ(tv.tv_sec, 1u);
	// With no map there is no record of fields already seen, so the second value overwrites the
	// first.
	EXPECT_EQ(tlv_decode_timeval_0(&tv, nullptr, m, 0, 24, nullptr, nullptr), 24);
	EXPECT_EQ(tv.tv_sec, 2u);
	drop(m);

	// A repeated byte array whose first occurrence allocated fails without
	// a map, and the release gives the block back.
	bytes name = cat({tlv(13, {'a', 0}), tlv(13, {'b', 0})});
	counting_alloc a;
	ifl_msg msg;
	m = chain(name);
	EXPECT_EQ(tlv_decode_ifl_msg_0(&msg, nullptr, m, 0, name.size(), counting_alloc::alloc, &a), -1);
	// A failed decode can leave blocks in the record, so the caller must still release it.
	tlv_release_ifl_msg_0(&msg, nullptr, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	uint8_t lmap[56];
	EXPECT_EQ(tlv_decode_ifl_msg_0(&msg, lmap, m, 0, name.size(), counting_alloc::alloc, &a), 24);
	EXPECT_EQ(msg.iflm_name[0], 'a');
	// Release takes the map that the decode filled.
	tlv_release_ifl_msg_0(&msg, lmap, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	drop(m);
}

TEST(IdlRules, IncompleteFieldEndsTheDecodeWhereItBegins)
{
	kernel::timeval tv;
	mbuf *m = chain(tv_full);
	// The second field starts at 12 and would need bytes up to 24. That isn't an error: the result
	// tells the caller where to resume.
	EXPECT_EQ(tlv_decode_timeval_0(&tv, nullptr, m, 0, 20, nullptr, nullptr), 12);
	uint8_t map[4];
	EXPECT_EQ(tlv_decode_timeval_0(&tv, map, m, 0, 12, nullptr, nullptr), 12);
	EXPECT_EQ(map[0], 1);
	// IDR has no field headers to stop between, so 7 of the 8 bytes fail outright.
	EXPECT_EQ(idr_decode_timeval_0(&tv, m, 0, 7, nullptr, nullptr), -1);
	drop(m);
}

TEST(IdlRules, NestedRecordMustConsumeItsLength)
{
	// An ifl_idx value of 16 bytes: the index decodes only 12 of them.
	bytes in = tlv(4, cat({words({0, 4, 9}), words({7})}));
	ifl_msg msg;
	mbuf *m = chain(in);
	// The last four bytes can't hold a field header, so the inner decode stops at 12 of 16. At top
	// level that would be a partial result, but inside a field it is an error.
	EXPECT_EQ(tlv_decode_ifl_msg_0(&msg, nullptr, m, 0, in.size(), nullptr, nullptr), -1);
	drop(m);
}

TEST(IdlRules, EmptyByteArraySetsItsBitAndAllocatesNothing)
{
	bytes in = tlv(13, {});
	ifl_msg msg;
	uint8_t map[56];
	counting_alloc a;
	mbuf *m = chain(in);
	EXPECT_EQ(tlv_decode_ifl_msg_0(&msg, map, m, 0, 8, counting_alloc::alloc, &a), 8);
	EXPECT_EQ(msg.iflm_name, nullptr);
	EXPECT_EQ(a.calls, 0);
	EXPECT_TRUE(map[44] & 4);	// type 13 is bit 2 of its group
	drop(m);
}

TEST(IdlRules, FixedArraysTakeWholeElements)
{
	// Six bytes fill three elements and zero the fourth, ten drop the fifth, and one byte fills
	// none yet still sets the field's bit.
	struct { size_t vlen; uint16_t e[4]; } cases[] = {
		{6, {1, 2, 3, 0}}, {10, {1, 2, 3, 4}}, {1, {0, 0, 0, 0}}};
	for (auto &c : cases) {
		bytes v = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
		v.resize(c.vlen);
		bytes in = tlv(20, v);
		iffilter f;
		uint8_t map[4];
		mbuf *m = chain(in);
		EXPECT_EQ(tlv_decode_iffilter_0(&f, map, m, 0, in.size(), nullptr, nullptr), (int32_t)in.size());
		EXPECT_EQ(0, memcmp(f.iffl_list_a, c.e, 8)) << c.vlen;
		EXPECT_TRUE(map[2] & 0x10);
		drop(m);
	}
}

TEST(IdlRules, EncodingSplitAcrossMbufs)
{
	// 300 bytes into two plain mbufs: 232 and 68.
	iff_msg msg{};
	// The 8-byte field header brings the encoding to exactly 300, with no padding.
	std::vector<uint8_t> addr(300 - 8);
	for (size_t i = 0; i < addr.size(); i++)
		addr[i] = static_cast<uint8_t>(i);
	msg.iffm_sockaddr = addr.data();
	msg.iffm_sockaddr_len = addr.size();
	uint8_t map[32] = {};
	map[28] = 1;	// type 14 only
	ASSERT_EQ(tlv_encode_iff_msg_0(&msg, map, nullptr, 0, 0), 300);
	mbuf *m = room(300);
	ASSERT_NE(m->next, nullptr);
	EXPECT_EQ(tlv_encode_iff_msg_0(&msg, map, m, 0, 300), 300);
	EXPECT_EQ(m->len, 232);
	EXPECT_EQ(m->next->len, 68);
	bytes enc = flatten(m);
	EXPECT_EQ(enc, tlv(14, addr));
	// Decoding reads across the boundary, every cut alike.
	for (size_t per : {1u, 3u, 8u, 232u}) {
		mbuf *in = chain(enc, per);
		iff_msg back;
		counting_alloc a;
		EXPECT_EQ(tlv_decode_iff_msg_0(&back, nullptr, in, 0, -1, counting_alloc::alloc, &a), 300);
		EXPECT_EQ(bytes(back.iffm_sockaddr, back.iffm_sockaddr + back.iffm_sockaddr_len), addr);
		tlv_release_iff_msg_0(&back, nullptr, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(in);
	}
	// A chain shorter than the size keeps a truncated encoding.
	mbuf *short_chain = room(100);
	// Unlike a limit, running out of mbuf space cuts inside the field, and the return value is
	// still the full 300. Callers must compare it with the room they had.
	EXPECT_EQ(tlv_encode_iff_msg_0(&msg, map, short_chain, 0, -1), 300);
	EXPECT_EQ(short_chain->len, 232);
	drop(short_chain);
	drop(m);
}

TEST(IdlRules, PrefixVectors)
{
	uint8_t a4[4] = {10, 1, 2, 0};
	prefix p{24, a4, 4};
	EXPECT_EQ(idr_bytes<idr_encode_prefix_0>(&p),
	    (bytes{0x18, 0, 0, 0, 4, 0, 0, 0, 0x0a, 1, 2, 0}));
	EXPECT_EQ(tlv_encode_prefix_0(&p, nullptr, nullptr, 0, 0), 24);
	prefix z{0, nullptr, 0};
	// An empty byte array still costs its 8-byte header: 12 + 8 = 20.
	EXPECT_EQ(tlv_encode_prefix_0(&z, nullptr, nullptr, 0, 0), 20);
	EXPECT_EQ(idr_encode_prefix_0(&z, nullptr, 0), 8);
	ifl_idx x{7};
	EXPECT_EQ(idr_bytes<idr_encode_ifl_idx_0>(&x), (bytes{7, 0, 0, 0}));
}

TEST(IdlRules, UnionHeadsAndResults)
{
	rttable_tlvs t{};
	t.rtbt_type = 4;
	t.rtbt_value.rtbt_seq.rtba_seq = 0x1234;
	EXPECT_EQ(tlv_bytes<tlv_encode_rttable_tlvs_0>(&t, nullptr),
	    cat({words({0, 12, 4}), words({0, 2}), {0x34, 0x12, 0, 0}}));
	EXPECT_EQ(idr_bytes<idr_encode_rttable_tlvs_0>(&t), cat({words({0, 4, 4}), {0x34, 0x12, 0, 0}}));
	t.rtbt_type = 9;
	// A kind with no known member encodes as the three-word head alone, with length 0.
	EXPECT_EQ(idr_bytes<idr_encode_rttable_tlvs_0>(&t), words({0, 0, 9}));

	// Results: -4 for an unknown kind, which is still stored; 0 when head or body is incomplete;
	// -1 for a bad length. 0xfffffff4 plus the 12-byte head wraps to 0 in 32 bits, so it must be
	// rejected rather than added.
	struct { bytes in; int32_t len; int32_t result; uint32_t kind; } cases[] = {
		{words({0, 0, 9}), 12, -4, 9},
		{words({0, 0, 0}), 12, -4, 0},
		{words({0, 4, 4}), 11, 0, 0xffffffff},
		{words({0, 0xfffffff4, 4}), 12, -1, 0xffffffff},
		{words({0, 8, 4}), 12, 0, 0xffffffff},
		{cat({words({0, 8, 1}), words({5, 0})}), 20, -1, 1},	// IDR member consumes 4
	};
	for (auto &c : cases) {
		mbuf *m = chain(c.in);
		EXPECT_EQ(idr_decode_rttable_tlvs_0(&t, m, 0, c.len, nullptr, nullptr), c.result);
		// t is reused across cases, so the 0xffffffff after a stored 0 was written by the decode
		// itself.
		EXPECT_EQ(t.rtbt_type, c.kind);
		drop(m);
	}
}

} // namespace
