// Route messages built outside any mbuf, as ifstate readers and the route
// dump take them: encoded, they are byte for byte the messages built in a
// message chain, and a route whose message does not fit the builder's room
// is left to the chain.

#include "msgs_fixture.h"
#include "idl/rt_idl.h"
#include "net/rnh.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"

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

} // namespace rt_stack_test
} // namespace msgtest
