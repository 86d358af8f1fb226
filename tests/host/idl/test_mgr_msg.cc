// The multicast-group message (type 13) in both forms: the TLV bytes of
// every field (the next-hop index nested, the prefix length and the group
// prefix apart), the IDR layout of the prefix, the presence map, and what
// the TLV decoder refuses.
#include <gtest/gtest.h>

#include "idl_round_trip.h"
#include "idl/mgr_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

int32_t
decode(const bytes &enc, mgr_msg *out, map_mgr_msg *map, counting_alloc *a)
{
	mbuf *m = chain(enc);
	int32_t r = tlv_decode_mgr_msg_0(out, map, m, 0, uint32_t(enc.size()),
	    a != nullptr ? counting_alloc::alloc : nullptr, a);
	drop(m);
	return r;
}

// A group message as the routing socket's builders make one.
mgr_msg
group(uint16_t plen, uint8_t *bytes_of_prefix)
{
	mgr_msg m{};
	m.mgrm_hdr = msg_hdr(13, 89, 52);
	m.mgrm_family = 2;
	m.mgrm_tableid = 0x0102;
	m.mgrm_nh_index.nhx_index = 500;
	m.mgrm_plen = plen;
	m.mgrm_prefix = bytes_of_prefix;
	m.mgrm_prefix_len = 4 * ((plen + 31u) / 32u);
	return m;
}

TEST(IdlMgrMsg, SizesAndVersion)
{
	EXPECT_EQ(tlv_rtti_sizeof_mgr_msg_0, 52u);
	EXPECT_EQ(idr_rtti_sizeof_mgr_msg_0, 52u);
	EXPECT_EQ(tlv_rtti_sizeof_map_mgr_msg_0, 24u);
	EXPECT_EQ(rts_msg_version(13), 89);
}

TEST(IdlMgrMsg, TlvBytesOfEveryField)
{
	uint8_t addr[8] = {224, 1, 2, 3, 0x80, 0, 0, 0};
	mgr_msg m = group(33, addr);
	rts_hdr h = m.mgrm_hdr;
	const bytes want = cat({
	    tlv(0, tlv_bytes<tlv_encode_rts_hdr_0>(&h, nullptr)),
	    tlv(1, {0}),
	    tlv(2, {2}),
	    tlv(3, {0x02, 0x01}),
	    tlv(4, tlv(0, words({500}))),
	    tlv(5, {33, 0}),
	    tlv(6, {224, 1, 2, 3, 0x80, 0, 0, 0}),
	});
	EXPECT_EQ(tlv_bytes<tlv_encode_mgr_msg_0>(&m, nullptr), want);
	mgr_msg back{};
	map_mgr_msg map{};
	counting_alloc a;
	ASSERT_EQ(decode(want, &back, &map, &a), int32_t(want.size()));
	EXPECT_EQ(back.mgrm_nh_index.nhx_index, 500u);
	EXPECT_EQ(back.mgrm_plen, 33);
	ASSERT_EQ(back.mgrm_prefix_len, 8u);
	EXPECT_EQ(bytes(back.mgrm_prefix, back.mgrm_prefix + 8), bytes(addr, addr + 8));
	EXPECT_EQ(map.bits_0, 1u);
	EXPECT_EQ(map.bits_12, 0xfu);
	EXPECT_EQ(map.mgrm_nh_index.bits_0, 1u);
	EXPECT_EQ(map.bits_20, 3u);
	tlv_release_mgr_msg_0(&back, &map, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
}

TEST(IdlMgrMsg, IdrPrefixIsItsCountAndBytes)
{
	uint8_t addr[4] = {239, 9, 8, 7};
	mgr_msg m = group(32, addr);
	bytes enc = idr_bytes<idr_encode_mgr_msg_0>(&m);
	const size_t hdr = size_t(idr_encode_rts_hdr_0(&m.mgrm_hdr, nullptr, 0));
	ASSERT_EQ(enc.size(), hdr + 20);
	const bytes body = {0, 2, 0x02, 0x01, 0xf4, 0x01, 0, 0, 32, 0, 0, 0, 4, 0, 0, 0,
	    239, 9, 8, 7};
	EXPECT_EQ(bytes(enc.begin() + long(hdr), enc.end()), body);
	ROUND_TRIP(mgr_msg, m);
	uint8_t wide[8] = {224, 0, 0, 1, 0x80, 0, 0, 0};
	ROUND_TRIP(mgr_msg, group(33, wide));
}

TEST(IdlMgrMsg, TlvDecodeRefusals)
{
	mgr_msg back{};
	map_mgr_msg map{};
	counting_alloc a;
	// An empty group prefix needs no allocator and leaves no array.
	ASSERT_GT(decode(tlv(6, {}), &back, &map, nullptr), 0);
	EXPECT_EQ(back.mgrm_prefix, nullptr);
	EXPECT_EQ(back.mgrm_prefix_len, 0u);
	// A non-empty one needs an allocator, and one that gives memory.
	EXPECT_EQ(decode(tlv(6, {224, 0, 0, 1}), &back, &map, nullptr), -2);
	a.fail_at = 0;
	EXPECT_EQ(decode(tlv(6, {224, 0, 0, 1}), &back, &map, &a), -2);
	tlv_release_mgr_msg_0(&back, &map, counting_alloc::release, &a);
	// A second group prefix is malformed; with a map the first one counts
	// and the second is passed over, as for every field.
	a = counting_alloc();
	const bytes two = cat({tlv(6, {224, 0, 0, 1}), tlv(6, {225, 0, 0, 1})});
	EXPECT_EQ(decode(two, &back, nullptr, &a), -1);
	tlv_release_mgr_msg_0(&back, nullptr, counting_alloc::release, &a);
	ASSERT_EQ(decode(two, &back, &map, &a), int32_t(two.size()));
	EXPECT_EQ(back.mgrm_prefix[0], 224);
	tlv_release_mgr_msg_0(&back, &map, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	// The u8 and u16 fields need their widths; the next-hop index is
	// consumed exactly.
	EXPECT_EQ(decode(tlv(2, {}), &back, &map, &a), -1);
	EXPECT_EQ(decode(tlv(5, {33}), &back, &map, &a), -1);
	EXPECT_EQ(decode(tlv(4, cat({tlv(0, words({7})), words({0})})), &back, &map, &a), -1);
	// The first of two families counts.
	ASSERT_GT(decode(cat({tlv(2, {2}), tlv(2, {24})}), &back, &map, &a), 0);
	EXPECT_EQ(back.mgrm_family, 2);
}

} // namespace
