// The envelope: its head, its results, the header with its info items.
#include <gtest/gtest.h>

#include "idl_test_util.h"
#include "idl/idl_kernel.h"
#include "idl/rnh_idl.h"
#include "idl/rt_idl.h"
#include "machine/early_alloc.h"

using namespace kernel;
using namespace idltest;

namespace {

rts_hdr
hdr(uint8_t type)
{
	rts_hdr h{};
	h.rtm_version = 88;
	h.rtm_type = type;
	h.rtm_op = 4;
	h.rtm_msglen = 32;
	h.rtm_fixlen = 32;
	return h;
}

TEST(IdlEnvelope, HeaderOnlyMessageInBothForms)
{
	rts_base b{hdr(0)};
	rts_msg msg{0, &b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	ASSERT_EQ(idr.size(), 40u);
	EXPECT_EQ(bytes(idr.begin(), idr.begin() + 12), words({0x5022, 28, 0}));
	bytes tlv = tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr);
	ASSERT_EQ(tlv.size(), 140u);
	EXPECT_EQ(bytes(tlv.begin(), tlv.begin() + 20), words({0x5011, 128, 0, 0, 120}));

	for (bool use_map : {false, true}) {
		for (const bytes *enc : {&idr, &tlv}) {
			counting_alloc a;
			mbuf *m = chain(*enc, 17);
			rts_msg back{};
			void *slot = nullptr;
			int32_t r = enc == &tlv
			    ? tlv_decode_rts_msg_0(&back, use_map ? &slot : nullptr, m, 0, enc->size(), counting_alloc::alloc, &a)
			    : idr_decode_rts_msg_0(&back, m, 0, enc->size(), counting_alloc::alloc, &a);
			EXPECT_EQ(r, (int32_t)enc->size());
			ASSERT_EQ(back.rmsg_type, 0u);
			auto *got = static_cast<rts_base *>(back.rmsg_body);
			EXPECT_EQ(0, memcmp(got, &b, sizeof b));
			if (use_map && enc == &tlv)
				EXPECT_NE(slot, nullptr);
			tlv_release_rts_msg_0(&back, &slot, counting_alloc::release, &a);
			EXPECT_EQ(a.live, 0);
			drop(m);
		}
	}
}

TEST(IdlEnvelope, Results)
{
	rts_base b{hdr(0)};
	rts_msg msg{0, &b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	bytes tlv = tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr);
	bytes trailing = idr;
	trailing.insert(trailing.end(), {1, 2, 3, 4});
	bytes short_member = idr;
	short_member[4] = 32;	// the body claims 4 bytes the member does not use
	short_member.insert(short_member.end(), {0, 0, 0, 0});
	struct { const char *what; bytes in; bool tlv; int32_t len; int32_t result; uint32_t type; } cases[] = {
		{"11 bytes", bytes(idr.begin(), idr.begin() + 11), false, 11, 0, 0xffffffff},
		{"body beyond the packet", idr, false, 39, 0, 0xffffffff},
		{"overlong body length", words({0x5022, 0xfffffff4, 0}), false, 12, -1, 0xffffffff},
		{"IDR marker to TLV", idr, true, 40, -3, 0xffffffff},
		{"TLV marker to IDR", tlv, false, 140, -3, 0xffffffff},
		{"type without member", words({0x5022, 0, 3}), false, 12, -4, 3},
		{"trailing bytes ignored", trailing, false, 44, 40, 0},
		{"member shorter than body", short_member, false, 44, -1, 0},
		{"to the end of the chain", idr, false, -1, 40, 0},
	};
	for (auto &c : cases) {
		counting_alloc a;
		mbuf *m = chain(c.in);
		rts_msg back{};
		back.rmsg_body = nullptr;
		void *slot = nullptr;
		int32_t r = c.tlv ? tlv_decode_rts_msg_0(&back, &slot, m, 0, c.len, counting_alloc::alloc, &a)
				  : idr_decode_rts_msg_0(&back, m, 0, c.len, counting_alloc::alloc, &a);
		EXPECT_EQ(r, c.result) << c.what;
		EXPECT_EQ(back.rmsg_type, c.type) << c.what;
		tlv_release_rts_msg_0(&back, &slot, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0) << c.what;
		drop(m);
	}
	mbuf *m = chain(idr);
	rts_msg back{};
	EXPECT_EQ(idr_decode_rts_msg_0(&back, m, 0, 40, nullptr, nullptr), -2);
	EXPECT_EQ(idr_decode_rts_msg_0(&back, nullptr, 0, 40, nullptr, nullptr), 0);
	drop(m);
}

TEST(IdlEnvelope, TypeWithoutMemberEncodesABareHead)
{
	int dummy;
	rts_msg msg{3, &dummy};
	EXPECT_EQ(idr_bytes<idr_encode_rts_msg_0>(&msg), words({0x5022, 0, 3}));
	EXPECT_EQ(tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr), words({0x5011, 0, 3}));
	EXPECT_EQ(rts_msg_version(10), 96);
	EXPECT_EQ(rts_msg_version(3), 0);
}

// A header with an index-triple list (3 triples) and a 5-byte generic block.
struct two_items {
	iftlv_type_id_idx_idl tri[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
	uint8_t block[5] = {'a', 'b', 'c', 'd', 'e'};
	rts_msg_info i1{}, i2{};
	rts_msg_info *items[2] = {&i1, &i2};
	rts_base b{hdr(0)};
	two_items()
	{
		i1.rmi_kind = 104;
		i1.rmi_u.rmi_tis = {tri, 3};
		i2.rmi_kind = 255;
		i2.rmi_u.rmi_generic = {block, 5, 0};
		b.rtsb_hdr.rtm_info = items;
		b.rtsb_hdr.rtm_ninfo = 2;
	}
};

void
expect_items(const rts_hdr &h)
{
	ASSERT_EQ(h.rtm_ninfo, 2u);
	ASSERT_EQ(h.rtm_info[0]->rmi_kind, 104u);
	ASSERT_EQ(h.rtm_info[0]->rmi_u.rmi_tis.tis_count, 3u);
	EXPECT_EQ(h.rtm_info[0]->rmi_u.rmi_tis.tis_items[2].tii_idx, 9u);
	ASSERT_EQ(h.rtm_info[1]->rmi_kind, 255u);
	ASSERT_EQ(h.rtm_info[1]->rmi_u.rmi_generic.itg_len, 5u);
	EXPECT_EQ(0, memcmp(h.rtm_info[1]->rmi_u.rmi_generic.itg_data, "abcde", 5));
}

TEST(IdlEnvelope, HeaderItemsRoundTrip)
{
	two_items t;
	rts_msg msg{0, &t.b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	// Header 28, union head 12 + triples 4 + 36, union head 12 + block 12.
	EXPECT_EQ(idr.size(), 12u + 28 + 52 + 24);
	bytes gen(idr.end() - 24, idr.end());
	EXPECT_EQ(gen, cat({words({0, 12, 255, 5}), {'a', 'b', 'c', 'd', 'e', 0, 0, 0}}));
	bytes tlv = tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr);
	for (int form = 0; form < 3; form++) {
		const bytes &enc = form == 0 ? idr : tlv;
		counting_alloc a;
		mbuf *m = chain(enc, 13);
		rts_msg back{};
		void *slot = nullptr;
		int32_t r = form == 0 ? idr_decode_rts_msg_0(&back, m, 0, -1, counting_alloc::alloc, &a)
				      : tlv_decode_rts_msg_0(&back, form == 2 ? &slot : nullptr, m, 0, -1, counting_alloc::alloc, &a);
		EXPECT_EQ(r, (int32_t)enc.size());
		expect_items(static_cast<rts_base *>(back.rmsg_body)->rtsb_hdr);
		if (form == 2) {
			// The re-encoding with the decoded map is the same bytes.
			void *s2 = slot;
			EXPECT_EQ(tlv_bytes<tlv_encode_rts_msg_0>(&back, &s2), tlv);
		}
		tlv_release_rts_msg_0(&back, &slot, counting_alloc::release, &a);
		EXPECT_EQ(a.live, 0);
		drop(m);
	}
}

TEST(IdlEnvelope, UnknownItemKindFailsTheHeader)
{
	two_items t;
	t.i2.rmi_kind = 7;
	rts_msg msg{0, &t.b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	bytes tlv = tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr);
	counting_alloc a;
	rts_msg back{};
	mbuf *m = chain(idr);
	EXPECT_EQ(idr_decode_rts_msg_0(&back, m, 0, -1, counting_alloc::alloc, &a), -4);
	tlv_release_rts_msg_0(&back, nullptr, counting_alloc::release, &a);
	drop(m);
	m = chain(tlv);
	void *slot = nullptr;
	EXPECT_EQ(tlv_decode_rts_msg_0(&back, &slot, m, 0, -1, counting_alloc::alloc, &a), -1);
	tlv_release_rts_msg_0(&back, &slot, counting_alloc::release, &a);
	EXPECT_EQ(a.live, 0);
	drop(m);
}

TEST(IdlEnvelope, EveryAllocationFailureIsMinusTwoAndReleasable)
{
	two_items t;
	rts_msg msg{0, &t.b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	bytes tlv = tlv_bytes<tlv_encode_rts_msg_0>(&msg, nullptr);
	for (int form = 0; form < 2; form++) {
		const bytes &enc = form ? tlv : idr;
		for (long k = 0;; k++) {
			counting_alloc a;
			a.fail_at = k;
			mbuf *m = chain(enc);
			rts_msg back{};
			void *slot = nullptr;
			int32_t r = form ? tlv_decode_rts_msg_0(&back, &slot, m, 0, -1, counting_alloc::alloc, &a)
					 : idr_decode_rts_msg_0(&back, m, 0, -1, counting_alloc::alloc, &a);
			tlv_release_rts_msg_0(&back, &slot, counting_alloc::release, &a);
			EXPECT_EQ(a.live, 0);
			drop(m);
			if (r > 0)
				break;
			// A nested -2 inside a TLV record becomes -1 at its parent.
			EXPECT_TRUE(r == -2 || (form == 1 && r == -1)) << r;
		}
	}
}

// A buffer one byte short of an envelope's IDR form gets the head (which
// tells the caller the size it needs) and not one byte of the member: a
// union member is written whole or not at all, so a caller that reuses the
// buffer never finds a torn member behind the head. Every envelope type,
// each member with the two header items behind its zeroed fields.
TEST(IdlEnvelope, EveryMemberIsWrittenWholeOrNotAtAll)
{
	two_items t;
	int types = 0;
	for (uint32_t type = 0; type < 256; type++) {
		if (rts_msg_version(type) == 0)
			continue;
		types++;
		SCOPED_TRACE(testing::Message() << "type " << type);
		// Room for the largest member record; every one begins with the
		// header.
		alignas(8) static uint8_t body[2048];
		memset(body, 0, sizeof body);
		memcpy(body, &t.b.rtsb_hdr, sizeof t.b.rtsb_hdr);
		rts_msg msg{type, body};
		bytes whole = idr_bytes<idr_encode_rts_msg_0>(&msg);
		ASSERT_GT(whole.size(), 12u + 28);
		const uint32_t n = uint32_t(whole.size());
		for (uint32_t blen : {n - 1, n - 4, 13u, 12u + 28}) {
			SCOPED_TRACE(testing::Message() << "buffer " << blen << " of " << n);
			bytes buf(n, 0xa5);
			EXPECT_EQ(idr_encode_rts_msg_0(&msg, buf.data(), blen), int32_t(n));
			EXPECT_EQ(bytes(buf.begin(), buf.begin() + 12), words({0x5022, n - 12, type}));
			EXPECT_EQ(bytes(buf.begin() + 12, buf.end()), bytes(n - 12, 0xa5))
			    << "no byte of the member";
		}
		bytes buf(n, 0xa5);
		EXPECT_EQ(idr_encode_rts_msg_0(&msg, buf.data(), n), int32_t(n));
		EXPECT_EQ(buf, whole) << "the exact size takes it whole";
	}
	EXPECT_EQ(types, 23);
}

// So for the header's info items, unions of their own.
TEST(IdlEnvelope, InfoItemsAreWrittenWholeOrNotAtAll)
{
	two_items t;
	for (const rts_msg_info *item : t.items) {
		SCOPED_TRACE(testing::Message() << "kind " << item->rmi_kind);
		const uint32_t n = uint32_t(idr_encode_rts_msg_info_0(item, nullptr, 0));
		ASSERT_GT(n, 12u);
		bytes buf(n, 0xa5);
		EXPECT_EQ(idr_encode_rts_msg_info_0(item, buf.data(), n - 1), int32_t(n));
		EXPECT_EQ(bytes(buf.begin(), buf.begin() + 12), words({0, n - 12, item->rmi_kind}));
		EXPECT_EQ(bytes(buf.begin() + 12, buf.end()), bytes(n - 12, 0xa5));
	}
}

// Encodes msg into buffers of its bound, one under it, its size and one
// under it: the call gives the size every time, and the bytes are the whole
// encoding when it fits, else the head alone with the member untouched.
template <typename R, int32_t (*Encode)(const R *, void *, uint32_t)>
void
expect_whole_or_head(const R *msg, uint64_t bound, const bytes &head)
{
	const bytes whole = idr_bytes<Encode>(msg);
	const uint32_t n = uint32_t(whole.size());
	ASSERT_GE(bound, n);
	const auto b = uint32_t(bound);
	for (uint32_t blen : {b, b - 1, n, n - 1}) {
		SCOPED_TRACE(testing::Message() << "buffer " << blen << " of " << n << ", bound " << b);
		bytes buf(b + 8, 0xa5);
		EXPECT_EQ(Encode(msg, buf.data(), blen), int32_t(n));
		const bytes &want = blen >= n ? whole : head;
		EXPECT_EQ(bytes(buf.begin(), buf.begin() + want.size()), want);
		EXPECT_EQ(bytes(buf.begin() + want.size(), buf.end()), bytes(buf.size() - want.size(), 0xa5));
	}
}

// A member goes in one pass when its bound fits the room behind the head,
// else it is sized first: whole or not at all either way. Every envelope
// type with the two header items, and route messages: their arrays of
// bytes put the bound over the size, so one under the bound still takes
// the member whole. A header whose one item holds only words has its size
// for its bound, so one under it takes the head alone.
TEST(IdlEnvelope, AMemberAtItsBoundAndOneUnderIsWholeOrNotAtAll)
{
	two_items t;
	for (uint32_t type = 0; type < 256; type++) {
		if (rts_msg_version(type) == 0)
			continue;
		SCOPED_TRACE(testing::Message() << "type " << type);
		alignas(8) static uint8_t body[2048];
		memset(body, 0, sizeof body);
		memcpy(body, &t.b.rtsb_hdr, sizeof t.b.rtsb_hdr);
		rts_msg msg{type, body};
		const uint32_t n = uint32_t(idr_encode_rts_msg_0(&msg, nullptr, 0));
		EXPECT_GT(idr_bound_rts_msg_0(&msg), n);
		expect_whole_or_head<rts_msg, idr_encode_rts_msg_0>(&msg, idr_bound_rts_msg_0(&msg),
		    words({0x5022, n - 12, type}));
	}
	uint8_t addr[16] = {10, 1, 2}, gw[16] = {10, 0, 0, 1};
	for (uint32_t alen : {4u, 16u}) {
		SCOPED_TRACE(testing::Message() << "address of " << alen);
		rt_msg rt{};
		rt.rtm_hdr = hdr(2);
		rt.rtm_prefix = {24, addr, alen};
		rt.rtm_gateway = gw;
		rt.rtm_gateway_len = alen;
		rts_msg msg{2, &rt};
		const uint32_t n = uint32_t(idr_encode_rts_msg_0(&msg, nullptr, 0));
		EXPECT_GT(idr_bound_rts_msg_0(&msg), n);
		expect_whole_or_head<rts_msg, idr_encode_rts_msg_0>(&msg, idr_bound_rts_msg_0(&msg),
		    words({0x5022, n - 12, 2}));
	}
	rts_base words_only{t.b};
	words_only.rtsb_hdr.rtm_ninfo = 1;
	rts_msg msg{0, &words_only};
	const uint32_t n = uint32_t(idr_encode_rts_msg_0(&msg, nullptr, 0));
	EXPECT_EQ(idr_bound_rts_msg_0(&msg), n);
	expect_whole_or_head<rts_msg, idr_encode_rts_msg_0>(&msg, n, words({0x5022, n - 12, 0}));
}

// So for the header's info items: a block of bytes puts the bound over the
// size; an item of words or of a fixed record has its size for its bound.
TEST(IdlEnvelope, AnInfoItemAtItsBoundAndOneUnderIsWholeOrNotAtAll)
{
	uint8_t block[16] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
	for (uint32_t len = 0; len <= 9; len++) {
		SCOPED_TRACE(testing::Message() << "block of " << len);
		rts_msg_info item{};
		item.rmi_kind = 255;
		item.rmi_u.rmi_generic = {block, len, 7};
		const uint32_t n = uint32_t(idr_encode_rts_msg_info_0(&item, nullptr, 0));
		EXPECT_GT(idr_bound_rts_msg_info_0(&item), n);
		expect_whole_or_head<rts_msg_info, idr_encode_rts_msg_info_0>(&item,
		    idr_bound_rts_msg_info_0(&item), words({0, n - 12, 255}));
	}
	two_items t;
	rts_msg_info mode{};
	mode.rmi_kind = 1;
	mode.rmi_u.rmi_app_mode.app_mode = 3;
	for (const rts_msg_info *item : {&mode, &t.i1}) {
		SCOPED_TRACE(testing::Message() << "kind " << item->rmi_kind);
		const uint32_t n = uint32_t(idr_encode_rts_msg_info_0(item, nullptr, 0));
		EXPECT_EQ(idr_bound_rts_msg_info_0(item), n);
		expect_whole_or_head<rts_msg_info, idr_encode_rts_msg_info_0>(item, n,
		    words({0, n - 12, item->rmi_kind}));
	}
}

// The bound never falls under the size, whatever the lengths: a route
// message with each counted array in turn at 0 to 9 elements, behind a
// header with the two items.
TEST(IdlEnvelope, TheBoundIsNeverUnderTheSize)
{
	two_items t;
	static uint8_t data[64];
	static ifl_idx ifls[16];
	static rt_cos_uinfo_rewrites rws[16];
	for (int field = 0; field < 8; field++) {
		for (uint32_t k = 0; k <= 9; k++) {
			SCOPED_TRACE(testing::Message() << "field " << field << " of " << k);
			rt_msg rt{};
			rt.rtm_hdr = t.b.rtsb_hdr;
			rt.rtm_prefix = {24, data, field == 0 ? k : 4};
			rt.rtm_nhinfo = data;
			rt.rtm_nhinfo_len = field == 1 ? k : 0;
			rt.rtm_gateway = data;
			rt.rtm_gateway_len = field == 2 ? k : 4;
			rt.rtm_src_addr = data;
			rt.rtm_src_addr_len = field == 3 ? k : 0;
			rt.rtm_ext_data = data;
			rt.rtm_ext_data_len = field == 4 ? k : 0;
			rt.rtm_cos.rcu_rewrites = rws;
			rt.rtm_cos.rcu_rewrites_count = field == 5 ? k : 0;
			rt.rtm_ifl_list = ifls;
			rt.rtm_ifl_list_count = field == 6 ? k : 0;
			rt.rtm_nh_tag = data;
			rt.rtm_nh_tag_len = field == 7 ? k : 0;
			rts_msg msg{2, &rt};
			EXPECT_GE(idr_bound_rts_msg_0(&msg), uint64_t(idr_encode_rts_msg_0(&msg, nullptr, 0)));
		}
	}
}

// The kernel's encoder writes the IDR bytes into a chain at an offset;
// when its temporary buffer cannot be had it gives -2 and writes nothing.
TEST(IdlEnvelope, KernelEncoderCopiesIntoTheChainOrLeavesItAlone)
{
	two_items t;
	rts_msg msg{0, &t.b};
	bytes idr = idr_bytes<idr_encode_rts_msg_0>(&msg);
	int32_t size = rts_idr_encode_rts_msg(&msg, nullptr, 0, 0);
	ASSERT_EQ(size, (int32_t)idr.size());
	const uint32_t off = 20;
	bytes fill(off + idr.size(), 0xee);
	for (bool fail : {false, true}) {
		mbuf *m = chain(fill, 37);
		host_malloc_fail_after(fail ? 0 : -1);
		int32_t r = rts_idr_encode_rts_msg(&msg, m, off, uint32_t(size));
		host_malloc_fail_after(-1);
		bytes got = flatten(m);
		drop(m);
		if (fail) {
			EXPECT_EQ(r, -2);
			EXPECT_EQ(got, fill);
		} else {
			EXPECT_EQ(r, size);
			EXPECT_EQ(bytes(got.begin(), got.begin() + off), bytes(off, 0xee));
			EXPECT_EQ(bytes(got.begin() + off, got.end()), idr);
		}
	}
}

} // namespace
