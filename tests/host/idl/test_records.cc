// Each record family: sizes the wire forms must have, round trips in both
// forms with and without a map, truncation at every length, and release
// after every failed decode.
#include <gtest/gtest.h>

#include "idl_round_trip.h"
#include "idl/ifa_idl.h"
#include "idl/ifdest_idl.h"
#include "idl/ifdev_idl.h"
#include "idl/iff_idl.h"
#include "idl/ifl_idl.h"
#include "idl/ifvp_idl.h"
#include "idl/ntbl_idl.h"
#include "idl/rnh_idl.h"
#include "idl/rnhc_idl.h"
#include "idl/rt_idl.h"
#include "idl/rtb_idl.h"
#include "idl/rtm_idl.h"
#include "idl/commit_idl.h"
#include "idl/ksync_idl.h"
#include "idl/sample_idl.h"
#include "idl/sysconf_idl.h"

using namespace kernel;
using namespace idltest;

namespace {

// The records built by hand point at these arrays without owning them, which is why several tests
// can share them.
uint8_t name9[] = "ge-0/0/1";	// 8 characters and the NUL
uint8_t bytes8[8] = {0, 5, 0xdc, 0, 1, 2, 3, 4};
uint8_t a4[4] = {10, 1, 2, 0};

TEST(IdlRecords, InterfaceDevice)
{
	ifdev_msg d{};
	d.ifdm_hdr = msg_hdr(5, 93, 140);
	EXPECT_EQ(idr_encode_ifdev_msg_0(&d, nullptr, 0), 116);
	uint8_t name5[] = "fxp0", media[92] = {1};
	d.ifdm_name = name5;
	d.ifdm_name_len = 5;
	d.ifdm_media = media;
	d.ifdm_media_len = 92;
	// The 5-byte name grows to 8 and the 92 media bytes need no fill: 116 + 8 + 92.
	EXPECT_EQ(idr_encode_ifdev_msg_0(&d, nullptr, 0), 216);
	d.ifdm_index = 0x1234;
	uint8_t map[40] = {};
	map[12] = 1 << 1;	// TLV type 2
	EXPECT_EQ(tlv_bytes<tlv_encode_ifdev_msg_0>(&d, map), cat({words({2, 2}), {0x34, 0x12, 0, 0}}));
	// The map has to be cleared first, or type 2 would be encoded as well. Type 19 is bit 5 of
	// byte 36, and its 100 bytes are the head and the 92 media bytes.
	bzero(map, sizeof map);
	map[36 + 0] = 1 << 5;	// TLV type 19
	EXPECT_EQ(tlv_encode_ifdev_msg_0(&d, map, nullptr, 0, 0), 100);
	d.ifdm_change_time = {1, 2};
	d.ifdm_snmp_index = {77};
	d.ifdm_lladdr = bytes8;
	d.ifdm_lladdr_len = 6;
	d.ifdm_pointchange_flags = 0xdeadbeef;
	ROUND_TRIP(ifdev_msg, d);
}

TEST(IdlRecords, LogicalInterface)
{
	ifl_msg l{};
	l.iflm_hdr = msg_hdr(6, 95, 164);
	EXPECT_EQ(idr_encode_ifl_msg_0(&l, nullptr, 0), 144);
	l.iflm_name = name9;
	l.iflm_name_len = 9;
	l.iflm_link_params = bytes8;
	l.iflm_link_params_len = 8;
	l.iflm_pfe_addr = a4;
	l.iflm_pfe_addr_len = 4;
	EXPECT_EQ(idr_encode_ifl_msg_0(&l, nullptr, 0), 168);
	l.iflm_bandwidth = 1000000000ull;
	uint8_t map[56] = {};
	// The word at byte 44 starts with type 11, so type n is bit n - 11: 18 is bit 7 and 13 is bit
	// 2. Type 18 is a 64-bit value behind its head, 16 bytes; the 20 of type 13 fit the 9-byte
	// name padded to 12.
	map[44] = 1 << 7;	// TLV type 18
	EXPECT_EQ(tlv_encode_ifl_msg_0(&l, map, nullptr, 0, 0), 16);
	bzero(map, sizeof map);
	map[44] = 1 << 2;	// TLV type 13
	EXPECT_EQ(tlv_encode_ifl_msg_0(&l, map, nullptr, 0, 0), 20);
	l.iflm_session_id = 0x0102030405060708ull;
	l.iflm_irb_index = {9};
	ROUND_TRIP(ifl_msg, l);
}

TEST(IdlRecords, InterfaceFamilyAndFilter)
{
	iff_msg f{};
	f.iffm_hdr = msg_hdr(7, 90, 180);
	EXPECT_EQ(idr_encode_iff_msg_0(&f, nullptr, 0), 168);
	uint8_t n5[] = "lo0.";
	f.iffm_ifd_name = n5;
	f.iffm_ifd_name_len = 5;
	EXPECT_EQ(idr_encode_iff_msg_0(&f, nullptr, 0), 176);
	bytes idr = idr_bytes<idr_encode_iff_msg_0>(&f);
	// Now the one-byte name takes a padded word and the address has 3 bytes. The address gets no
	// fill of its own: it lies at 144 to 146, the one-byte filter length completes the word at
	// 147, and the 64-bit length starts at 148.
	f.iffm_ifd_name_len = 1;
	uint8_t sa[3] = {3, 2, 1};
	f.iffm_sockaddr = sa;
	f.iffm_sockaddr_len = 3;
	f.iffm_filter_len = 60;
	f.iffm_info_len = 0x1122334455667788ull;
	idr = idr_bytes<idr_encode_iff_msg_0>(&f);
	EXPECT_EQ(idr[147], 60);	// directly behind the last address byte
	uint64_t info;
	memcpy(&info, &idr[148], 8);
	EXPECT_EQ(info, 0x1122334455667788ull);
	iffilter fl{};
	fl.iffl_mask = 0x1fffff;
	fl.iffl_list_b[3] = 9;
	EXPECT_EQ(tlv_encode_iffilter_0(&fl, nullptr, nullptr, 0, 0), 272);
	EXPECT_EQ(idr_encode_iffilter_0(&fl, nullptr, 0), 60);
	f.iffm_filter = fl;
	f.iffm_pc_flags = 5;
	ROUND_TRIP(iff_msg, f);
	vpls_psudowire_nh_info v{};
	// Only type 2 is present, so the next-hop index has to come out as 0, and the 12 bytes
	// consumed are one head and one padded byte.
	bytes only2 = tlv(2, {0x42});
	mbuf *m = chain(only2);
	uint8_t vmap[12];
	EXPECT_EQ(tlv_decode_vpls_psudowire_nh_info_0(&v, vmap, m, 0, 12, nullptr, nullptr), 12);
	EXPECT_EQ(v.vpnh_rt_flags, 0x42);
	EXPECT_EQ(v.vpnh_nh.nhx_index, 0u);
	drop(m);
	iff_tlv_unnum_arp_respond_any_local_addr u;
	m = chain(bytes{1, 0, 0});
	EXPECT_EQ(idr_decode_iff_tlv_unnum_arp_respond_any_local_addr_0(&u, m, 0, 3, nullptr, nullptr), -1);
	drop(m);
}

TEST(IdlRecords, AddressAndDestination)
{
	ifa_msg a{};
	a.ifam_hdr = msg_hdr(8, 90, 136);
	EXPECT_EQ(idr_encode_ifa_msg_0(&a, nullptr, 0), 104);
	// The size stays 104 with three reserved bytes, because they take the place of fill: the last
	// 8 bytes are the count 3, the bytes 7, 8 and 9, and then ifam_reserved2, which follows them
	// directly. With none, that byte has three bytes of fill behind it.
	uint8_t rsv[3] = {7, 8, 9};
	a.ifam_reserved_bytes = rsv;
	a.ifam_reserved_bytes_len = 3;
	a.ifam_reserved2 = 0x55;
	bytes idr = idr_bytes<idr_encode_ifa_msg_0>(&a);
	EXPECT_EQ(idr.size(), 104u);
	EXPECT_EQ(bytes(idr.end() - 8, idr.end()), (bytes{3, 0, 0, 0, 7, 8, 9, 0x55}));
	a.ifam_family = 2;
	uint8_t map[56] = {};
	map[20] = 1 << 2;	// TLV type 7
	EXPECT_EQ(tlv_encode_ifa_msg_0(&a, map, nullptr, 0, 0), 12);
	a.ifam_devname = name9;
	a.ifam_devname_len = 9;
	a.ifam_local = {32, a4, 4};
	a.ifam_dest = {24, a4, 4};
	ROUND_TRIP(ifa_msg, a);

	ifdest_msg d{};
	d.ifdsm_hdr = msg_hdr(18, 89, 68);
	EXPECT_EQ(idr_encode_ifdest_msg_0(&d, nullptr, 0), 56);
	d.ifdsm_devname = name9;
	d.ifdsm_devname_len = 9;
	d.ifdsm_dest = {24, a4, 4};
	EXPECT_EQ(idr_encode_ifdest_msg_0(&d, nullptr, 0), 72);
	uint8_t dmap[28] = {};
	// A nested record needs its own bit and those of its fields. Bit 4 of byte 20 selects type 9,
	// and the 3 at byte 24 selects the prefix length and the address: 8 + 12 + 12 = 32.
	dmap[20] = 1 << 4;	// TLV type 9 with both of the prefix's bits
	dmap[24] = 3;
	EXPECT_EQ(tlv_encode_ifdest_msg_0(&d, dmap, nullptr, 0, 0), 32);
	d.ifdsm_dest_state = 1;
	ROUND_TRIP(ifdest_msg, d);
}

TEST(IdlRecords, AtmVirtualPath)
{
	ifvp_msg v{};
	v.ifvpm_hdr = msg_hdr(46, 89, 240);
	EXPECT_EQ(idr_encode_ifvp_msg_0(&v, nullptr, 0), 232);
	v.ifvpm_ifd_name = name9;
	v.ifvpm_ifd_name_len = 9;
	EXPECT_EQ(idr_encode_ifvp_msg_0(&v, nullptr, 0), 244);
	v.ifvpm_vpi = 4095;
	uint8_t map[60] = {};
	map[12] = 1 << 4;	// TLV type 5
	EXPECT_EQ(tlv_encode_ifvp_msg_0(&v, map, nullptr, 0, 0), 12);
	v.ifvpm_stats.vcs_in_bytes = 1ull << 40;
	v.ifvpm_cleared_stats.vcs_time = {3, 4};
	v.ifvpm_shape.vpsh_tos = 2;
	v.ifvpm_oam_stats.aos_other_rcvd_time = 99;
	ROUND_TRIP(ifvp_msg, v);
}

TEST(IdlRecords, NextHopWithItsMemberArray)
{
	rnh_msg n{};
	n.rnhm_hdr = msg_hdr(10, 96, 268);
	EXPECT_EQ(idr_encode_rnh_msg_0(&n, nullptr, 0), 240);
	uint8_t info6[6] = {1, 2, 3, 4, 5, 6};
	n.rnhm_nh_info = info6;
	// Six and five bytes both add only 4 to the 240, not 8, because the empty form already has
	// fill that the data uses first. At least two of the six bytes go there, as 4 new bytes hold
	// only the other four.
	n.rnhm_nh_info_len = 6;
	EXPECT_EQ(idr_encode_rnh_msg_0(&n, nullptr, 0), 244);
	n.rnhm_nh_info_len = 5;
	EXPECT_EQ(idr_encode_rnh_msg_0(&n, nullptr, 0), 244);
	uint8_t map[196] = {};
	// Bit 0 of byte 44 selects the member array as a whole, and each of the 32 elements has a map
	// word of its own from byte 48 on. With those clear each element is a bare 8-byte head, 256 in
	// all; with them set each takes 20 bytes, 640 in all.
	map[44] = 1;
	EXPECT_EQ(tlv_encode_rnh_msg_0(&n, map, nullptr, 0, 0), 256);
	for (int i = 0; i < 32; i++)
		map[48 + 4 * i] = 1;
	EXPECT_EQ(tlv_encode_rnh_msg_0(&n, map, nullptr, 0, 0), 640);
	for (int i = 0; i < 32; i++)
		n.rnhm_members[i].nhx_index = 100 + i;
	// The count is a field of its own and is carried as given, even above the 32 elements of the
	// fixed array.
	n.rnhm_member_count = 40;
	n.rnhm_type = 2;
	n.rnhm_ack_index = 7;
	n.rnhm_gateway = bytes8;
	n.rnhm_gateway_len = 8;
	ROUND_TRIP(rnh_msg, n);

	// 31 member TLVs and then another field: -1.
	bytes in;
	// The run of type 28 has to be complete. Type 29 ends it at 31 elements, one short of the
	// array's 32, and the message is refused.
	for (int i = 0; i < 31; i++)
		in = cat({in, tlv(28, words({0, 4, 1}))});
	in = cat({in, tlv(29, words({3}))});
	rnh_msg back;
	mbuf *m = chain(in);
	EXPECT_EQ(tlv_decode_rnh_msg_0(&back, nullptr, m, 0, in.size(), nullptr, nullptr), -1);
	drop(m);
}

TEST(IdlRecords, CompositeNextHopAndNameTable)
{
	rnhc_msg c{};
	c.rnhcm_hdr = msg_hdr(83, 88, 52);
	EXPECT_EQ(idr_encode_rnhc_msg_0(&c, nullptr, 0), 48);
	c.rnhcm_table = 3;
	uint8_t map[24] = {};
	// Byte 20 starts with type 6 here, so the value 2, bit 1, is type 7. Its length says 2
	// although 4 bytes follow, since a head counts the value without its fill.
	map[20] = 2;
	EXPECT_EQ(tlv_bytes<tlv_encode_rnhc_msg_0>(&c, map), cat({words({7, 2}), {3, 0, 0, 0}}));
	c.rnhcm_kflags = 1;
	c.rnhcm_nh_idx = {1234};
	ROUND_TRIP(rnhc_msg, c);

	ntbl_msg t{};
	t.ntblm_hdr = msg_hdr(28, 89, 56);
	EXPECT_EQ(idr_encode_ntbl_msg_0(&t, nullptr, 0), 44);
	uint8_t n4[] = "abc";
	t.ntblm_name = n4;
	t.ntblm_name_len = 4;
	EXPECT_EQ(idr_encode_ntbl_msg_0(&t, nullptr, 0), 48);
	t.ntblm_data = bytes8;
	t.ntblm_data_len = 8;
	t.ntblm_tableid = 2;
	ROUND_TRIP(ntbl_msg, t);
}

TEST(IdlRecords, RouteTableWithAttributes)
{
	rtb_msg r{};
	r.rtbm_hdr = msg_hdr(1, 88, 164);
	uint16_t more[3] = {11, 12, 13};
	r.rtbm_more_filters = more;
	r.rtbm_more_filters_count = 3;
	uint8_t name[] = "default.inet.0";
	r.rtbm_name = name;
	r.rtbm_name_len = sizeof name;
	rttable_tlvs at[8] = {};
	// The discriminators run from 1 to 8, as 0 is refused (see the last case below).
	for (uint32_t i = 0; i < 8; i++)
		at[i].rtbt_type = i + 1;
	at[1].rtbt_value.rtbt_bridge_vtag = {{10, 20}, {0x8100, 0x88a8}};
	at[3].rtbt_value.rtbt_seq.rtba_seq = 0x1234;
	r.rtbm_attrs = at;
	r.rtbm_attr_count = 8;
	// Eight consecutive type-27 TLVs: seven of 32 bytes, one of 44.
	uint8_t map[56] = {};
	// One bit stands for the whole run: byte 44 starts with type 24, so bit 3 is type 27, and all
	// eight elements are encoded.
	map[44] = 1 << 3;
	EXPECT_EQ(tlv_encode_rtb_msg_0(&r, map, nullptr, 0, 0), 7 * 32 + 44);
	ROUND_TRIP(rtb_msg, r);

	// An IDR count whose block overflows, or cannot fit, allocates nothing.
	bytes idr = idr_bytes<idr_encode_rtb_msg_0>(&r);
	size_t count_at = 28 + 36;	// rtbm_more_filters' count behind the header
	uint32_t was;
	memcpy(&was, &idr[count_at], 4);
	ASSERT_EQ(was, 3u);
	// The filters are 2 bytes each. 0x80000000 of them multiply to 0 in 32 bits; 0x7fffffff give
	// 0xfffffffe, which wraps once rounded up to a word; 1000 do not wrap, but need 2000 bytes the
	// message lacks. With no allocation made, there is nothing to release.
	for (uint32_t bad : {0x80000000u, 0x7fffffffu, 1000u}) {
		bytes b = idr;
		memcpy(&b[count_at], &bad, 4);
		counting_alloc a;
		rtb_msg back;
		mbuf *m = chain(b);
		EXPECT_EQ(idr_decode_rtb_msg_0(&back, m, 0, b.size(), counting_alloc::alloc, &a), -1);
		EXPECT_EQ(a.calls, 0);
		drop(m);
	}
	// A discriminator-0 attribute element fails the TLV decode with -1.
	bytes bad = tlv(27, words({0, 0, 0}));
	rtb_msg back;
	counting_alloc a;
	mbuf *m = chain(bad);
	EXPECT_EQ(tlv_decode_rtb_msg_0(&back, nullptr, m, 0, bad.size(), counting_alloc::alloc, &a), -1);
	tlv_release_rtb_msg_0(&back, nullptr, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	drop(m);
}

TEST(IdlRecords, RouteAndLookup)
{
	rt_cos_uinfo_rewrites rw{1, 0, 46};
	rt_cos_uinfo cos{1, 5, 0, &rw, 1};
	// Nested lengths add up: the rewrite has three fields of 12 bytes, hence the 36 behind type 3.
	// In IDR form the one-byte flag is padded so that the 16-bit value starts at byte 2, the count
	// 1 lies at byte 8, and the rewrite follows as a 16-bit 1, then 0 and 46.
	EXPECT_EQ(tlv_bytes<tlv_encode_rt_cos_uinfo_0>(&cos, nullptr),
	    words({0, 1, 1, 1, 2, 5, 2, 2, 0, 3, 36, 0, 2, 1, 1, 1, 0, 2, 1, 46}));
	EXPECT_EQ(idr_bytes<idr_encode_rt_cos_uinfo_0>(&cos),
	    (bytes{1, 0, 5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x2e}));
	rt_msg r{};
	r.rtm_hdr = msg_hdr(2, 93, 164);
	r.rtm_prefix = {24, a4, 4};
	r.rtm_cos = cos;
	ifl_idx list[2] = {{5}, {6}};
	r.rtm_ifl_list = list;
	r.rtm_ifl_list_count = 2;
	r.rtm_gateway = bytes8;
	r.rtm_gateway_len = 8;
	r.rtm_nh_ifl = {{17}};
	r.rtm_rt_aux4 = 0xabcdef;
	ROUND_TRIP(rt_msg, r);

	rtm_msg l{};
	l.rtmm_hdr = msg_hdr(12, 89, 52);
	EXPECT_EQ(idr_encode_rtm_msg_0(&l, nullptr, 0), 44);
	l.rtmm_prefix = {24, a4, 4};
	l.rtmm_match = 3;
	ROUND_TRIP(rtm_msg, l);
}

// The named presence maps lie where the codecs read and write their bits:
// an encode through map_rt_cos_uinfo selects one field, and a decode of a
// route fills map_rt_msg's nested maps and element maps.
TEST(IdlRecords, NamedPresenceMapsSelectAndReportFields)
{
	// The codecs treat a map as raw bytes of the stated size, so a struct of another size would
	// shift bits or let the decoder write past it. These checks already fail at compile time.
	static_assert(sizeof(map_rtm_idx) == tlv_rtti_sizeof_map_rtm_idx_0);
	static_assert(sizeof(map_rt_cos_uinfo) == tlv_rtti_sizeof_map_rt_cos_uinfo_0);
	static_assert(sizeof(map_rt_cos_uinfo_rewrites) ==
	    tlv_rtti_sizeof_map_rt_cos_uinfo_rewrites_0);
	static_assert(sizeof(map_rt_msg) == tlv_rtti_sizeof_map_rt_msg_0);
	rt_cos_uinfo_rewrites rw{1, 0, 46};
	rt_cos_uinfo cos{1, 5, 0, &rw, 1};
	map_rt_cos_uinfo only_value{};
	only_value.bits_0 = 1u << 1;	// rcu_value
	// TLV type 1, two bytes, the value padded to a word.
	EXPECT_EQ(tlv_bytes<tlv_encode_rt_cos_uinfo_0>(&cos, &only_value), words({1, 2, 5}));

	rt_msg r{};
	r.rtm_hdr = msg_hdr(2, 93, 164);
	r.rtm_prefix = {24, a4, 4};
	r.rtm_cos = cos;
	ifl_idx list[2] = {{5}, {6}};
	r.rtm_ifl_list = list;
	r.rtm_ifl_list_count = 2;
	r.rtm_nh_ifl = {{17}};
	bytes enc = tlv_bytes<tlv_encode_rt_msg_0>(&r, nullptr);
	mbuf *m = chain(enc);
	rt_msg out{};
	map_rt_msg got{};
	// The decoder also allocates element maps for the two arrays, from the same allocator. The
	// release therefore takes the map that points to them; otherwise those blocks would stay live.
	counting_alloc a;
	ASSERT_EQ(tlv_decode_rt_msg_0(&out, &got, m, 0, int32_t(enc.size()), counting_alloc::alloc,
	    &a), int32_t(enc.size()));
	EXPECT_EQ(got.rtm_nh_ifl.bits_0, 1u);	// ri_ifl
	EXPECT_EQ(got.rtm_nh_ifl.ri_ifl.bits_0, 1u);
	EXPECT_EQ(got.rtm_cos.bits_0, 0xfu);	// rcu_present .. rcu_rewrites
	ASSERT_NE(got.rtm_cos.rcu_rewrites, nullptr);
	EXPECT_EQ(got.rtm_cos.rcu_rewrites[0].bits_0, 0x7u);	// rw_row, rw_col, rw_value
	ASSERT_NE(got.rtm_ifl_list, nullptr);
	EXPECT_EQ(got.rtm_ifl_list[1].bits_0, 1u);
	tlv_release_rt_msg_0(&out, &got, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	drop(m);
}

} // namespace

namespace kernel {
namespace {

// The system-configuration message: its round trip, the 40 bytes after
// the header, a short TTP map taken as far as it goes, and a reserved
// word shorter than 4 bytes refused.
TEST(IdlRecords, SystemConfiguration)
{
	rts_sysconf_msg s{};
	s.rscm_hdr = msg_hdr(48, 89, sizeof(rts_sysconf_msg));
	s.rscm_cookie = 0x11111111;
	s.rscm_sysconf.rsc_reserved = 7;
	s.rscm_redirect = 1;
	s.rscm_discard = 2;
	s.rscm_transit = 3;
	s.rscm_private_nh = 4;
	const uint8_t map[6] = {1, 2, 3, 4, 5, 6};
	// The map has 6 bytes but takes 8 in IDR form, so the last 12 bytes are the map, two zeros and
	// the 4-byte output mask.
	memcpy(s.rscm_ttp_map.ttpm_map, map, 6);
	s.rscm_outputmask = 0x3f;
	ROUND_TRIP(rts_sysconf_msg, s);
	rts_hdr h = s.rscm_hdr;
	EXPECT_EQ(idr_encode_rts_sysconf_msg_0(&s, nullptr, 0), idr_encode_rts_hdr_0(&h, nullptr, 0) + 40);
	bytes idr = idr_bytes<idr_encode_rts_sysconf_msg_0>(&s);
	bytes tail(idr.end() - 12, idr.end());
	EXPECT_EQ(tail, (bytes{1, 2, 3, 4, 5, 6, 0, 0, 0x3f, 0, 0, 0}));

	struct row {
		bytes tlvs;
		int32_t ret;	// -1, or the whole length
		uint8_t map[6];
	};
	// Shorter and longer maps are both taken: 4 bytes leave the last two at 0, and of 8 the first
	// 6 count. The refusals are a nested reserved word and a type-4 value of 2 bytes each. The
	// return column only tells refusal from success; the expected length comes from the encoding.
	const row rows[] = {
		{tlv(8, tlv(0, {9, 8, 7, 6})), 20, {9, 8, 7, 6, 0, 0}},
		{tlv(8, tlv(0, {9, 8, 7, 6, 5, 4, 3, 2})), 24, {9, 8, 7, 6, 5, 4}},
		{tlv(3, tlv(0, {1, 2})), -1, {}},
		{tlv(4, {1, 2}), -1, {}},
	};
	for (const row &r : rows) {
		rts_sysconf_msg back;
		uint8_t bmap[32];
		mbuf *m = chain(r.tlvs, 5);
		int32_t n = tlv_decode_rts_sysconf_msg_0(&back, bmap, m, 0, int32_t(r.tlvs.size()),
		    nullptr, nullptr);
		EXPECT_EQ(n, r.ret == -1 ? -1 : int32_t(r.tlvs.size()));
		if (n > 0)
			EXPECT_EQ(memcmp(back.rscm_ttp_map.ttpm_map, r.map, 6), 0);
		tlv_release_rts_sysconf_msg_0(&back, bmap, nullptr, nullptr);
		drop(m);
	}
}

// The commit-proposal message: its round trip with the receive table,
// the positions of its words behind the header in IDR form (the table's
// rows padded to 44 bytes), and the decoder's rules: absent fields stay
// zero, a flags value longer than a byte gives its first byte, the first
// of two numbers wins under a map, and a peer type under 4 bytes is
// refused.
TEST(IdlRecords, CommitProposal)
{
	static rts_commit_msg c{};
	c.rcm_hdr = msg_hdr(49, 89, sizeof(rts_commit_msg));
	c.cookie = 0xc0c0c0c0;
	c.peer_type = 11;
	c.peer_index = 3;
	c.slot = 4;
	c.peer_class = 0;
	c.tnp_addr = 0x13;
	c.start_time = 1234;
	c.family = 38;
	c.rcv_info.rcv_ifstate_mask = 0x8000000000000001ull;
	c.rcv_info.rcv_slot_mask = 0xf0;
	// These values sit at the edges of the tables (last column, last row, last entry of
	// rcv_if_stypes), so a wrong row width or count moves them. Behind the header come 8 words, 12
	// bytes of masks, 33 rows of 44 and 176 bytes, 32 + 1640 in all; 8 more for number and flags
	// make 1680.
	c.rcv_info.rcv_ipc_stypes[3].stype_mode[40] = 4;
	c.rcv_info.rcv_ipc_stypes[32].stype_mode[0] = 7;
	c.rcv_info.rcv_if_stypes[175] = 9;
	c.seqno = 0x00010002;
	c.flags = 0x0a;
	ROUND_TRIP(rts_commit_msg, c);
	rts_hdr h = c.rcm_hdr;
	const int32_t head = idr_encode_rts_hdr_0(&h, nullptr, 0);
	bytes idr = idr_bytes<idr_encode_rts_commit_msg_0>(&c);
	ASSERT_EQ(idr.size(), size_t(head) + 1680);
	const uint8_t *b = idr.data() + head;
	EXPECT_EQ(bytes(b, b + 8), words({0xc0c0c0c0, 11}));
	EXPECT_EQ(bytes(b + 28, b + 32), words({38}));
	EXPECT_EQ(b[32 + 12 + 3 * 44 + 40], 4) << "rows padded to 44 bytes";
	EXPECT_EQ(b[32 + 12 + 32 * 44], 7);
	EXPECT_EQ(b[32 + 12 + 33 * 44 + 175], 9);
	EXPECT_EQ(bytes(b + 1672, b + 1680), (bytes{2, 0, 1, 0, 0x0a, 0, 0, 0}));

	bytes hdr_tlv = tlv_bytes<tlv_encode_rts_hdr_0>(&h, nullptr);
	struct row {
		const char *name;
		bytes tlvs;
		bool ok;
		uint32_t peer_type, seqno;
		uint8_t flags;
	};
	// Lengths above the minimum are cut, not refused. 0x01020305 lies in memory as 5, 3, 2, 1, so
	// the flags byte is 5, and of the words 8 and 9 only the 8 is kept.
	const row rows[] = {
	    {"header, type, index and number only",
		cat({tlv(0, hdr_tlv), tlv(2, words({11})), tlv(3, words({3})),
		    tlv(10, words({0x20002}))}),
		true, 11, 0x20002, 0},
	    {"a flags value of 4 bytes", tlv(11, words({0x01020305})), true, 0, 0, 5},
	    {"two numbers: the first wins", cat({tlv(10, words({5})), tlv(10, words({6}))}), true,
		0, 5, 0},
	    {"a longer number keeps its first 4 bytes", tlv(10, words({8, 9})), true, 0, 8, 0},
	    {"an undefined type is passed over", cat({tlv(40, words({1})), tlv(2, words({12}))}),
		true, 12, 0, 0},
	    {"a peer type of 2 bytes", tlv(2, {1, 2}), false, 0, 0, 0},
	    {"an empty flags value", tlv(11, {}), false, 0, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		static rts_commit_msg back;
		map_rts_commit_msg bmap;
		// 0xee in each byte shows that the decoder itself clears what the message does not carry.
		memset(&back, 0xee, sizeof(back));
		int32_t n = decode_tlvs(tlv_decode_rts_commit_msg_0, &back, &bmap, r.tlvs, 7);
		if (!r.ok) {
			EXPECT_EQ(n, -1);
			tlv_release_rts_commit_msg_0(&back, &bmap, nullptr, nullptr);
			continue;
		}
		EXPECT_EQ(n, int32_t(r.tlvs.size()));
		EXPECT_EQ(back.peer_type, r.peer_type);
		EXPECT_EQ(back.seqno, r.seqno);
		EXPECT_EQ(back.flags, r.flags);
		EXPECT_EQ(back.cookie, 0u) << "absent fields are zero";
		EXPECT_EQ(back.rcv_info.rcv_slot_mask, 0u);
		tlv_release_rts_commit_msg_0(&back, &bmap, nullptr, nullptr);
	}
	// Presence of the first row: the header, ordinals 2 and 3, ordinal 10.
	static rts_commit_msg back;
	map_rts_commit_msg bmap;
	ASSERT_GT(decode_tlvs(tlv_decode_rts_commit_msg_0, &back, &bmap, rows[0].tlvs, 64), 0);
	// Types 2 and 3 are bits 1 and 2 of the word at byte 12. The receive table's map fills the 140
	// bytes behind that word, so type 10 comes as bit 0 of the word at byte 156.
	EXPECT_EQ(bmap.bits_0, 1u);
	EXPECT_EQ(bmap.bits_12, 0x6u);
	EXPECT_EQ(bmap.bits_156, 0x1u);
	EXPECT_EQ(back.rcm_hdr.rtm_type, 49);
	tlv_release_rts_commit_msg_0(&back, &bmap, nullptr, nullptr);
}

// The kernel-synchronisation message: its round trip with the nested
// record, exactly 52 bytes behind the header in IDR form with the u16 and
// the u8 padded, and the decoder's minimum lengths: a flags value of 1
// byte and a reserved 64-bit value of 4 bytes are malformed.
TEST(IdlRecords, KernelSynchronisation)
{
	ksync_msg k{};
	k.ksm_hdr = msg_hdr(69, 89, sizeof(ksync_msg));
	k.ksm_flags = 0x0102;
	k.ksm_seqno = 0x11223344;
	k.ksm_cp_cookie_id = 0x55;
	k.ksm_reserved3 = 0x0807060504030201ull;
	k.ksm_reserved4 = 0x99;
	k.ksm_ksync.ks_flags = 3;
	k.ksm_ksync.ks_word4 = 0xabcd;
	ROUND_TRIP(ksync_msg, k);
	rts_hdr h = k.ksm_hdr;
	const int32_t head = idr_encode_rts_hdr_0(&h, nullptr, 0);
	bytes idr = idr_bytes<idr_encode_ksync_msg_0>(&k);
	// The 16-bit flags take a padded word, so the number starts at byte 4. The 64-bit value lies
	// at 20 without being aligned to 8, the one-byte field behind it is padded to 4, and the
	// nested record runs from 32 to the end.
	ASSERT_EQ(idr.size(), size_t(head) + 52);
	const uint8_t *b = idr.data() + head;
	EXPECT_EQ(bytes(b, b + 8), (bytes{2, 1, 0, 0, 0x44, 0x33, 0x22, 0x11}));
	EXPECT_EQ(bytes(b + 20, b + 32), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 0x99, 0, 0, 0}));
	EXPECT_EQ(bytes(b + 32, b + 36), (bytes{3, 0, 0, 0}));
	EXPECT_EQ(bytes(b + 48, b + 52), words({0xabcd}));

	struct row {
		const char *name;
		bytes tlvs;
		bool ok;
		uint16_t flags;
		uint32_t seqno;
	};
	// 0x00030007 lies in memory as 7, 0, 3, 0, and the first two bytes give 7. In the last row the
	// nested record's own value is too short, which fails the whole message and not just that
	// record.
	const row rows[] = {
	    {"flags and number", cat({tlv(1, {5, 0}), tlv(2, words({9}))}), true, 5, 9},
	    {"a longer flags value keeps two bytes", tlv(1, words({0x00030007})), true, 7, 0},
	    {"flags of 1 byte", tlv(1, {5}), false, 0, 0},
	    {"a reserved 64-bit value of 4 bytes", tlv(6, words({1})), false, 0, 0},
	    {"a nested record shorter than its value", tlv(8, tlv(0, {1})), false, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		ksync_msg back;
		map_ksync_msg bmap;
		memset(&back, 0xee, sizeof(back));
		int32_t n = decode_tlvs(tlv_decode_ksync_msg_0, &back, &bmap, r.tlvs, 3);
		EXPECT_EQ(n, r.ok ? int32_t(r.tlvs.size()) : -1);
		if (r.ok) {
			EXPECT_EQ(back.ksm_flags, r.flags);
			EXPECT_EQ(back.ksm_seqno, r.seqno);
			EXPECT_EQ(back.ksm_cp_cookie_id, 0u) << "absent fields are zero";
		}
		tlv_release_ksync_msg_0(&back, &bmap, nullptr, nullptr);
	}
}

// The sampling message: its round trip, a body of 24 bytes behind the
// header in IDR form ending in three zeros, and the decoder's rules.
TEST(IdlRecords, Sampling)
{
	sample_msg sm{};
	sm.smp_hdr = msg_hdr(40, 89, sizeof(sample_msg));
	sm.clip_size = 1500;
	sm.ifs_handle = 0x1234;
	sm.rate = 100;
	sm.pps = 7;
	sm.sample_class = 3;
	sm.nh_id = 0x4455;
	sm.proto = 2;
	sm.run_len = 4;
	sm.pkt_cap = 1;
	ROUND_TRIP(sample_msg, sm);
	rts_hdr h = sm.smp_hdr;
	const int32_t head = idr_encode_rts_hdr_0(&h, nullptr, 0);
	bytes idr = idr_bytes<idr_encode_sample_msg_0>(&sm);
	ASSERT_EQ(idr.size(), size_t(head) + 24);
	EXPECT_EQ(bytes(idr.end() - 8, idr.end()), (bytes{0x55, 0x44, 2, 4, 1, 0, 0, 0}));

	struct row {
		const char *name;
		bytes tlvs;
		bool with_map;
		int32_t ret;	// -1, or the whole length
		uint32_t clip;
		uint16_t rate, sclass;
		uint8_t proto;
		// Bit n is type n + 1: class and protocol, types 6 and 8, give bits 5 and 7, which is
		// 0xa0.
		uint32_t bits;	// word 3 of the map
	};
	// Of the eight rate bytes 9 and 1 count, which read as 0x109. A repeated plain field depends
	// on the map: with one the first value, 5, holds, as its bit is already set; without one
	// nothing records it, and 6 overwrites 5.
	const row rows[] = {
	    {"only class and protocol", cat({tlv(6, {3, 0}), tlv(8, {17})}), true, 0, 0, 0, 3, 17,
		0x0a0},
	    {"a rate of 1 byte", tlv(3, {1}), true, -1, 0, 0, 0, 0, 0},
	    {"a rate of 8 bytes", tlv(3, {9, 1, 2, 3, 4, 5, 6, 7}), true, 0, 0, 0x109, 0, 0, 0x4},
	    {"two clip sizes under a map", cat({tlv(1, words({5})), tlv(1, words({6}))}), true, 0,
		5, 0, 0, 0, 0x1},
	    {"two clip sizes without one", cat({tlv(1, words({5})), tlv(1, words({6}))}), false, 0,
		6, 0, 0, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		sample_msg back;
		map_sample_msg bmap;
		memset(&back, 0xee, sizeof(back));
		int32_t n = decode_tlvs(tlv_decode_sample_msg_0, &back, r.with_map ? &bmap : nullptr, r.tlvs, 6);
		EXPECT_EQ(n, r.ret == -1 ? -1 : int32_t(r.tlvs.size()));
		if (n > 0) {
			EXPECT_EQ(back.clip_size, r.clip);
			EXPECT_EQ(back.rate, r.rate);
			EXPECT_EQ(back.sample_class, r.sclass);
			EXPECT_EQ(back.proto, r.proto);
			EXPECT_EQ(back.pps, 0) << "absent fields are zero";
			if (r.with_map)
				EXPECT_EQ(bmap.bits_12, r.bits);
		}
		tlv_release_sample_msg_0(&back, r.with_map ? &bmap : nullptr, nullptr, nullptr);
	}
}

} // namespace
} // namespace kernel
