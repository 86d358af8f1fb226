// IPv6 lookups: match types, host-route finds by type and unit, the
// (group, source) key, the packet prefix and the first differing bit.

#include "inet6_fixture.h"

#include "net/route/route.h"
#include "netinet6/ip6_lookup.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace inet6test;

TEST(Ip6Lookup, MatchTypesAndHostFinds)
{
	rtb *t = make_ipv6_table(72, "lookup6", 0);
	ASSERT_NE(t, nullptr);
	addr6 net = a6({0x2001, 0xdb8, 7}), host = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 5});
	addr6 more = a6({0x2001, 0xdb8, 7, 1});
	// An interface route (type 7) on unit 40 for the /48, a daemon route
	// for a /64 inside it, a local route (type 12) for a host.
	rt *ifr = rt_add(t, 48, net.data(), 0, 7, 40, 0, t->rtb_nh_discard, nullptr);
	rt *dr = rt_add(t, 64, more.data(), 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	rt *lr = rt_add(t, 128, host.data(), 0, 12, 40, 0, t->rtb_nh_local, nullptr);
	ASSERT_TRUE(ifr && dr && lr);
	addr6 in_more = a6({0x2001, 0xdb8, 7, 1, 0, 0, 0, 9});
	// The first argument is not a route type: 7 finds nothing although an interface route covers
	// the address. 0 takes the longest match, the /64, while 3 passes over the daemon route to the
	// /48. Unit 0 fits any unit, and 41 rules out the route on 40.
	EXPECT_EQ(ip6_rtmatch(0, in_more.data(), 0, t), dr);
	EXPECT_EQ(ip6_rtmatch(3, in_more.data(), 0, t), ifr);
	EXPECT_EQ(ip6_rtmatch(3, in_more.data(), 41, t), nullptr);
	EXPECT_EQ(ip6_rtmatch(7, in_more.data(), 0, t), nullptr);
	EXPECT_EQ(ip6_rtmatch(0, in_more.data(), 0, nullptr), nullptr);
	// A find is exact: the last address has no host route, so the /48 and /64 that cover it do not
	// count.
	EXPECT_EQ(ip6_rtfind(host.data(), 201, 40, 0, 0, t), lr);
	EXPECT_EQ(ip6_rtfind(host.data(), 201, 41, 0, 0, t), nullptr);
	EXPECT_EQ(ip6_rtfind(host.data(), 0, 0, 0, 0, t), lr);
	EXPECT_EQ(ip6_rtfind(in_more.data(), 0, 0, 0, 0, t), nullptr);
	for (rt *r : {lr, dr, ifr})
		rt_delete(t, r);
	EXPECT_EQ(nettest::drop_table(t), 0);
}

TEST(Ip6Lookup, GroupAndSourceKey)
{
	rtb *t = make_ipv6_table(73, "lookup6sg", 0);
	ASSERT_NE(t, nullptr);
	addr6 g = a6({0xff0e, 0, 0, 0, 0, 0, 0, 0x101}), s = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
	// The key is group first, then source, the reverse of their order in the packet header. A
	// 256-bit route therefore fixes both, and a 128-bit one just the group.
	uint8_t sg[32];
	memcpy(sg, g.data(), 16);
	memcpy(sg + 16, s.data(), 16);
	rt *gr = rt_add(t, 128, g.data(), 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	rt *sgr = rt_add(t, 256, sg, 0, RT_DAEMON, 0, 0, t->rtb_nh_reject, nullptr);
	ASSERT_TRUE(gr && sgr);
	ip6_pkt p;
	p.dst = g;
	p.src = s;
	auto b = p.bytes();
	EXPECT_EQ(ip6_rtlookup(0, b.data(), 0, t), sgr);
	p.src = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2});
	// bytes() was taken with the old source, so the packet is rebuilt. With no route for this
	// source, the group's route answers.
	b = p.bytes();
	EXPECT_EQ(ip6_rtlookup(0, b.data(), 0, t), gr);
	rt_delete(t, sgr);
	rt_delete(t, gr);
	EXPECT_EQ(nettest::drop_table(t), 0);
}

TEST(Ip6Lookup, PacketPrefixAndHighBit)
{
	ip6_pkt p;
	p.src = a6({0xe000});
	mbuf *m = make_mbuf(p.bytes(), 0);
	uint8_t key[32] = {};
	// 131 bits are the whole destination plus the top 3 bits of the source, hence 0xe0 in byte 16.
	ASSERT_EQ(ip6_prefix(nullptr, m, 131, key), 0);
	EXPECT_EQ(0, memcmp(key, p.dst.data(), 16));
	EXPECT_EQ(key[16], 0xe0);
	// Cleared so that bytes of the longer prefix cannot pass for results of the next call.
	memset(key, 0, sizeof key);
	// 20 bits are two whole bytes and the high half of the third.
	ASSERT_EQ(ip6_prefix(nullptr, m, 20, key), 0);
	EXPECT_EQ(key[2], p.dst[2] & 0xf0);
	EXPECT_EQ(key[3], 0);
	EXPECT_EQ(ip6_prefix(nullptr, m, 257, key), E2BIG);
	m_freem(m);
	// The first buffer ends at byte 20, before the destination address at 24.
	m = make_mbuf(p.bytes(), 0, 20);
	EXPECT_EQ(ip6_prefix(nullptr, m, 200, key), EMSGSIZE);
	m_freem(m);
	// Bits count from 0 at the most significant end, and an all-zero address gives 128. The low
	// bit of the second 16-bit group is 31.
	struct {
		addr6 a;
		int bits;
	} cases[] = {{addr6{}, 128}, {a6({0x8000}), 0}, {a6({0, 1}), 31},
	    {a6({0, 0, 0, 0, 0, 0, 0, 1}), 127}};
	for (auto &c : cases)
		EXPECT_EQ(in6_prf_highbit(c.a.data()), c.bits);
}

} // namespace
