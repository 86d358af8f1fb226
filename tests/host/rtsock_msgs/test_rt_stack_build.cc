// Route messages built outside any mbuf, as ifstate readers and the route
// dump take them: encoded, they are byte for byte the messages built in a
// message chain, and a route whose message does not fit the builder's room
// is left to the chain.

#include "msgs_fixture.h"
#include "idl/rt_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "rtsmsg/rtsock_msg.h"

namespace msgtest {
namespace rt_stack_test {

// A unicast next hop of .local..1 in IPv4, added through its message.
rnh *
unicast()
{
	rnh_msg m{};
	m.rnhm_hdr.rtm_type = 10;
	m.rnhm_hdr.rtm_version = 96;
	m.rnhm_hdr.rtm_op = 8;
	m.rnhm_family = 2;
	m.rnhm_type = RNH_UNICAST;
	m.rnhm_ifl_idx.iflx_index = 1;
	msglist reply;
	EXPECT_EQ(rts_rnhmproc(&m, &reply.head, nullptr), 0);
	decoded d;
	EXPECT_TRUE(roundtrip(reply.head, d));
	return d.body<rnh_msg>() ? rnh_lookup(d.body<rnh_msg>()->rnhm_nh_idx.nhx_index) : nullptr;
}

std::vector<uint8_t>
chain_record(rt *r)
{
	msglist out;
	EXPECT_EQ(rts_rtmput(2, 7, 2, 0, r, nullptr, 0, &out.head), 0);
	if (out.head == nullptr)
		return {};
	int32_t len = rts_msg_idr_len(out.head);
	std::vector<uint8_t> b(size_t(len > 0 ? len : 0));
	EXPECT_EQ(rts_msg_idr_encode_once(out.head, b.data(), uint32_t(b.size())), len);
	return b;
}

struct stack_record {
	bool built = false;
	std::vector<uint8_t> bytes;
};

stack_record
stack_build(rt *r)
{
	stack_record s;
	rt_msg m;
	rts_rtm_space sp;
	s.built = rts_rtm_build(2, 7, 2, 0, r, &m, sp);
	if (!s.built)
		return s;
	int32_t len = rts_hdr_idr_len(&m.rtm_hdr);
	s.bytes.resize(size_t(len > 0 ? len : 0));
	EXPECT_EQ(rts_hdr_idr_encode_once(&m.rtm_hdr, s.bytes.data(), uint32_t(s.bytes.size())), len);
	return s;
}

TEST(RouteMessageOutsideChain, EncodesAsTheChainBuiltMessage)
{
	rnh *nh = unicast();
	ASSERT_NE(nh, nullptr);
	void *own_addr = nh->rnh_addr;
	struct row {
		const char *what;
		bool with_nh;
		uint16_t plen;
		uint8_t gw_len;	// 0: the next hop has no address
	};
	const row rows[] = {
		{"no next hop", false, 32, 0},
		{"next hop without address", true, 32, 0},
		{"IPv4 gateway", true, 24, 8},
		{"default route", true, 0, 8},
		{"longest key, longest gateway room", true, 160, 64},
		{"odd key length", true, 13, 5},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		alignas(8) uint8_t mem[sizeof(rt) + 24] = {};
		rt *r = reinterpret_cast<rt *>(mem);
		r->rt_nh = c.with_nh ? nh : nullptr;
		r->rt_plen = c.plen;
		r->rt_type = 1;
		r->rt_flags = 0x21;
		r->rt_ifindex = 9;
		for (uint32_t i = 0; i < (c.plen + 7u) / 8u; i++)
			r->rt_key[i] = uint8_t(0xa0 + i);
		uint8_t gw[64] = {};
		gw[0] = c.gw_len;
		for (uint32_t i = 1; i < c.gw_len; i++)
			gw[i] = uint8_t(i);
		nh->rnh_addr = c.gw_len != 0 ? gw : nullptr;
		stack_record s = stack_build(r);
		std::vector<uint8_t> want = chain_record(r);
		nh->rnh_addr = own_addr;
		ASSERT_TRUE(s.built);
		ASSERT_FALSE(want.empty());
		EXPECT_EQ(s.bytes, want);
	}
}

// The dump's size probe counts a route by its shape: the length it gives
// is the encoded length of the built message, whether the shape is met
// the first time, again, or after more shapes than are remembered.
TEST(RouteMessageOutsideChain, TheLengthByShapeIsTheEncodedLength)
{
	rnh *nh = unicast();
	ASSERT_NE(nh, nullptr);
	void *own_addr = nh->rnh_addr;
	struct row {
		bool with_nh;
		uint16_t plen;
		uint8_t gw_len;	// 0: the next hop has no address
	};
	const row rows[] = {
		{false, 32, 0}, {true, 32, 0}, {true, 24, 8}, {true, 0, 8}, {true, 160, 64},
		{true, 13, 5}, {true, 32, 8}, {true, 33, 8}, {true, 24, 8}, {false, 32, 0},
		{true, 128, 20}, {true, 1, 1}, {true, 13, 5},
	};
	rts_rtm_lens lens{};
	for (int pass = 0; pass < 2; pass++) {
		for (const row &c : rows) {
			SCOPED_TRACE(testing::Message() << "pass " << pass << " plen " << c.plen << " gw "
			    << int(c.gw_len) << (c.with_nh ? "" : " no next hop"));
			alignas(8) uint8_t mem[sizeof(rt) + 24] = {};
			rt *r = reinterpret_cast<rt *>(mem);
			r->rt_nh = c.with_nh ? nh : nullptr;
			r->rt_plen = c.plen;
			r->rt_type = 1;
			uint8_t gw[64] = {};
			gw[0] = c.gw_len;
			nh->rnh_addr = c.gw_len != 0 ? gw : nullptr;
			stack_record s = stack_build(r);
			int32_t len = rts_rtm_built_len(r, lens);
			nh->rnh_addr = own_addr;
			ASSERT_TRUE(s.built);
			EXPECT_EQ(len, int32_t(s.bytes.size()));
		}
	}
	// A route the builder leaves to the chain has no length by shape.
	alignas(8) uint8_t mem[sizeof(rt) + 8] = {};
	rt *r = reinterpret_cast<rt *>(mem);
	r->rt_nh = nh;
	r->rt_plen = 32;
	uint8_t gw[sizeof(rts_rtm_space::gw) + 1] = {uint8_t(sizeof gw)};
	nh->rnh_addr = gw;
	EXPECT_EQ(rts_rtm_built_len(r, lens), 0);
	nh->rnh_addr = own_addr;
}

TEST(RouteMessageOutsideChain, AGatewayBeyondItsRoomIsLeftToTheChain)
{
	rnh *nh = unicast();
	ASSERT_NE(nh, nullptr);
	void *own_addr = nh->rnh_addr;
	alignas(8) uint8_t mem[sizeof(rt) + 8] = {};
	rt *r = reinterpret_cast<rt *>(mem);
	r->rt_nh = nh;
	r->rt_plen = 32;
	uint8_t gw[sizeof(rts_rtm_space::gw) + 1] = {uint8_t(sizeof gw)};
	nh->rnh_addr = gw;
	stack_record s = stack_build(r);
	std::vector<uint8_t> chain = chain_record(r);
	nh->rnh_addr = own_addr;
	EXPECT_FALSE(s.built);
	EXPECT_FALSE(chain.empty()) << "the chain still carries it";
}

// The dump's record written straight from a route is, byte for byte, the
// encoded message the builder gives, over keys, gateways and the fields
// the route, its next hops, its record and its data set; one that does
// not fit the room is measured, not written, and a route the builder
// leaves to the chain gets no record.
std::vector<uint8_t>
built_get(rt *r, uint32_t seq, int af, uint16_t tindex)
{
	rt_msg m;
	rts_rtm_space sp;
	if (!rts_rtm_build(RTM_GET, seq, af, tindex, r, &m, sp))
		return {};
	int32_t len = rts_hdr_idr_len(&m.rtm_hdr);
	std::vector<uint8_t> b(size_t(len > 0 ? len : 0));
	EXPECT_EQ(rts_hdr_idr_encode_once(&m.rtm_hdr, b.data(), uint32_t(b.size())), len);
	return b;
}

TEST(RouteMessageOutsideChain, TheDumpRecordIsTheEncodedBuiltMessage)
{
	rnh *nh = unicast();
	ASSERT_NE(nh, nullptr);
	void *own_addr = nh->rnh_addr;
	uint16_t own_kflags = nh->rnh_kflags, own_token = nh->rnh_token;
	uint8_t own_flags = nh->rnh_flags;
	struct row {
		const char *what;
		bool with_nh;
		uint16_t plen;
		uint8_t gw_len;		// 0: the next hop has no address
		bool gw_empty;		// an address whose length byte is 0
		bool priv;
		bool record;		// with an ifstate record naming a sender
		bool rpf;
		uint16_t data_kind;	// 0: no route data
	};
	const row rows[] = {
		{"host route, no gateway", true, 32, 0, false, false, false, false, 0},
		{"no next hop", false, 32, 0, false, false, false, false, 0},
		{"default route", true, 0, 8, false, false, true, false, 0},
		{"odd key and gateway", true, 13, 5, false, true, false, true, 0},
		{"gateway of whole words", true, 24, 8, false, false, true, true, 3},
		{"gateway of one byte", true, 33, 1, false, false, false, false, 9},
		{"empty gateway", true, 64, 0, true, false, false, false, 0},
		{"longest key and gateway", true, 160, 64, false, true, true, true, 5},
		{"IPv6 host", true, 128, 18, false, false, true, false, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		alignas(8) uint8_t mem[sizeof(rt) + 24] = {};
		rt *r = reinterpret_cast<rt *>(mem);
		r->rt_nh = c.with_nh ? nh : nullptr;
		r->rt_plen = c.plen;
		r->rt_type = 5;
		r->rt_flags = 0x8421;
		r->rt_kflags = 0x4;
		r->rt_lrid = 3;
		r->rt_ifindex = 0x01020304;
		r->rt_clonerefs = 0x0506;
		r->rt_word1 = 0x0708;
		r->rt_word2 = 0x090a;
		r->rt_value = 0x0b0c0d0e;
		// Bytes past the prefix's length are not the route's and stay out.
		for (uint32_t i = 0; i < 20; i++)
			mem[offsetof(rt, rt_key) + i] = uint8_t(0xa0 + i);
		rts_ifstate rec{};
		rec.ifs_ident.rtsid = 0x2d;
		r->rt_ifstate = c.record ? &rec : nullptr;
		r->rt_rpfnh = c.rpf ? nh : nullptr;
		alignas(8) uint8_t dmem[sizeof(rtdata) + 8] = {};
		auto *d = reinterpret_cast<rtdata *>(dmem);
		d->rtd_kind = c.data_kind;
		r->rt_data = c.data_kind != 0 ? d : nullptr;
		nh->rnh_kflags = uint16_t(c.priv ? own_kflags | RNHKF_PRIVATE : own_kflags & ~RNHKF_PRIVATE);
		nh->rnh_token = 0x1357;
		nh->rnh_flags = 0x42;
		uint8_t gw[64] = {};
		gw[0] = c.gw_len;
		for (uint32_t i = 1; i < c.gw_len; i++)
			gw[i] = uint8_t(0x30 + i);
		nh->rnh_addr = c.gw_len != 0 || c.gw_empty ? gw : nullptr;
		std::vector<uint8_t> want = built_get(r, 0x11223344, 2, 0x0102);
		uint8_t buf[400];
		memset(buf, 0xee, sizeof buf);
		int32_t len = rts_rtm_dump_record(0x11223344, 2, 0x0102, r, buf, sizeof buf);
		uint8_t small[400];
		memset(small, 0xee, sizeof small);
		int32_t measured = rts_rtm_dump_record(1, 2, 0, r, small, uint32_t(want.size() - 4));
		nh->rnh_addr = own_addr;
		nh->rnh_kflags = own_kflags;
		nh->rnh_token = own_token;
		nh->rnh_flags = own_flags;
		ASSERT_FALSE(want.empty());
		ASSERT_EQ(len, int32_t(want.size()));
		EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), want);
		EXPECT_EQ(buf[len], 0xee) << "nothing written past the record";
		EXPECT_EQ(measured, len);
		EXPECT_EQ(small[0], 0xee) << "a record beyond the room is not written";
	}
	// Class-of-service data leaves the route to the chain.
	alignas(8) uint8_t mem[sizeof(rt) + 8] = {};
	rt *r = reinterpret_cast<rt *>(mem);
	r->rt_nh = nh;
	r->rt_plen = 32;
	int cos = 0;
	r->rt_cosinfo = &cos;
	uint8_t buf[400];
	EXPECT_EQ(rts_rtm_dump_record(1, 2, 0, r, buf, sizeof buf), 0);
}

} // namespace rt_stack_test
} // namespace msgtest
