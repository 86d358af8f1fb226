// Lookups by match type on a small table, host-route finds, the
// multi-field key, and the IPv4 family's next-hop requests.

#include "inet_fixture.h"

#include <array>

#include "net/route/route.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace inettest;

struct small_table {
	rtb *t = make_ipv4_table(120, "lookup");
	std::vector<rt *> routes;
	small_table()
	{
		EXPECT_NE(t, nullptr);
		// 10/8 odd, 10.1/16 even (type 2), 10.1.2/24 interface routes
		// of units 5 and 6, 10.1.2.3/32 a clone.
		add(8, {10, 0, 0, 0}, 1, 0);
		add(16, {10, 1, 0, 0}, 2, 0);
		add(24, {10, 1, 2, 0}, 7, 5);
		add(24, {10, 1, 2, 0}, 9, 6);
		add(32, {10, 1, 2, 3}, 13, 0);
		add(32, {10, 1, 2, 9}, 9, 5);
		add(32, {10, 1, 2, 9}, 12, 6);
		add(32, {10, 1, 2, 9}, 13, 7);
	}
	~small_table()
	{
		for (auto it = routes.rbegin(); it != routes.rend(); ++it)
			rt_delete(t, *it);
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
	void add(uint16_t plen, std::array<uint8_t, 4> key, uint8_t type, uint32_t ifl)
	{
		rt *r = rt_add(t, plen, key.data(), 0, type, ifl, 0, t->rtb_nh_discard, nullptr);
		ASSERT_NE(r, nullptr) << int(type);
		routes.push_back(r);
	}
};

TEST(IpRtMatch, ByMatchType)
{
	small_table w;
	struct mcase {
		int type;
		std::array<uint8_t, 4> a;
		uint32_t ifl;
		int plen;	// -1 null
		int rtype;
	} cases[] = {
		{0, {10, 1, 2, 3}, 0, 32, 13},
		{4, {10, 1, 9, 9}, 0, 16, 2},
		{1, {10, 1, 9, 9}, 0, 8, 1},	// the even /16 falls back to the odd /8
		{1, {10, 1, 2, 3}, 0, 32, 13},
		{1, {10, 1, 2, 4}, 0, 24, 7},
		{2, {10, 1, 9, 9}, 0, 8, 1},
		{2, {10, 1, 2, 3}, 0, 24, 7},
		{3, {10, 1, 2, 3}, 6, 24, 9},	// the chain is walked for the unit
		{3, {10, 1, 2, 3}, 5, 24, 7},
		{3, {10, 1, 2, 3}, 8, -1, 0},
		{3, {10, 1, 9, 9}, 0, -1, 0},
		{6, {10, 1, 2, 3}, 0, 32, 13},
		{6, {10, 1, 2, 4}, 0, -1, 0},
		{7, {10, 1, 9, 9}, 0, 16, 2},
		{7, {11, 0, 0, 1}, 0, -1, 0},	// the permanent default is type 5
		{8, {10, 1, 2, 3}, 0, -1, 0},
		{0, {192, 168, 0, 1}, 0, 0, 5},
	};
	for (const auto &c : cases) {
		rt *r = ip_rtmatch(c.type, c.a.data(), c.ifl, w.t);
		SCOPED_TRACE(testing::Message() << "type " << c.type << " " << int(c.a[2]) << "."
					    << int(c.a[3]) << " unit " << c.ifl);
		if (c.plen < 0) {
			EXPECT_EQ(r, nullptr);
			continue;
		}
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->rt_plen, c.plen);
		EXPECT_EQ(r->rt_type, c.rtype);
	}
	EXPECT_EQ(ip_rtmatch(0, cases[0].a.data(), 0, nullptr), nullptr);
}

TEST(IpRtFind, HostRoutesByTypeAndUnit)
{
	small_table w;
	const uint8_t h[4] = {10, 1, 2, 9}, c[4] = {10, 1, 2, 3}, miss[4] = {10, 1, 2, 8};
	rt *r = ip_rtfind(h, 0xC9, 5, 0, 0, w.t);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_type, 9);
	r = ip_rtfind(h, 0xC9, 6, 0, 0, w.t);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_type, 12);
	EXPECT_EQ(ip_rtfind(h, 0xC9, 7, 0, 0, w.t), nullptr) << "stops at the type-13 route";
	EXPECT_EQ(ip_rtfind(h, 9, 6, 0, 0, w.t), nullptr);
	EXPECT_EQ(ip_rtfind(h, 9, 5, 1, 2, w.t), nullptr) << "route data asked, none there";
	EXPECT_NE(ip_rtfind(c, 0, 0, 0, 0, w.t), nullptr);
	EXPECT_EQ(ip_rtfind(miss, 0, 0, 0, 0, w.t), nullptr);
	const uint8_t in24[4] = {10, 1, 2, 0};
	EXPECT_EQ(ip_rtfind(in24, 7, 5, 0, 0, w.t), nullptr) << "not a host route";
}

TEST(IpPrefixExtract, BitsOfTheMultiFieldKey)
{
	ip_pkt p;
	p.proto = 6;
	p.payload = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
	std::vector<uint8_t> b = p.bytes();
	struct pcase {
		uint16_t plen;
		uint32_t held;
		int result;
		std::vector<uint8_t> key;
	} cases[] = {
		{0, 28, 0, {}},
		{12, 28, 0, {10, 0x00}},
		{32, 28, 0, {10, 7, 1, 1}},
		{40, 28, 0, {10, 7, 1, 1, 192}},
		{68, 28, 0, {10, 7, 1, 1, 192, 0, 2, 1, 0x00}},
		{80, 28, 0, {10, 7, 1, 1, 192, 0, 2, 1, 6, 0x12}},
		{104, 24, 0, {10, 7, 1, 1, 192, 0, 2, 1, 6, 0x12, 0x34, 0x56, 0x78}},
		{104, 23, EMSGSIZE, {}},
		{105, 28, E2BIG, {}},
		{8, 19, EMSGSIZE, {}},
	};
	for (const auto &c : cases) {
		uint8_t key[16];
		std::memset(key, 0xee, sizeof key);
		EXPECT_EQ(ip_prefix_extract(c.held, b.data(), c.plen, key), c.result) << c.plen;
		if (c.result != 0)
			continue;
		EXPECT_EQ(std::vector<uint8_t>(key, key + c.key.size()), c.key) << c.plen;
		EXPECT_EQ(key[c.key.size()], 0xee) << "exactly the bits asked for, " << c.plen;
	}
}

TEST(InNhRequest, TypesAndErrors)
{
	small_table w;
	rtb *other = make_ipv4_table(121, "lookup-other");
	ASSERT_NE(other, nullptr);
	int64_t nhs = live(M_RTNEXTHOP);
	struct ncase {
		int type;
		uint8_t op;
		uint32_t word;
		int result;
		rnh *want;
	} cases[] = {
		{RNH_DISCARD, 0, 0, 0, w.t->rtb_nh_discard},
		{RNH_REJECT, 0, 0, 0, w.t->rtb_nh_reject},
		{RNH_PROHIBIT, 0, 0, 0, w.t->rtb_nh_type16},
		{RNH_MDISCARD, 0, 0, 0, w.t->rtb_nh_mdiscard},
		{RNH_DISCARD, 1, 0, EINVAL, nullptr},
		{RNH_TABLE, 3, 121, EINVAL, nullptr},
		{RNH_TABLE, 0, 4002, ENOENT, nullptr},
		{RNH_UNICAST, 0, 0, EOPNOTSUPP, nullptr},
		{RNH_LOCAL, 0, 0, EOPNOTSUPP, nullptr},
		{RNH_MULTIRT, 1, 0, EINVAL, nullptr},	// no interface list
	};
	for (const auto &c : cases) {
		rnh *out = reinterpret_cast<rnh *>(0x1);
		EXPECT_EQ(in_nhrequest(w.t, c.type, 0, c.word, c.op, nullptr, &out), c.result)
		    << c.type << "/" << int(c.op);
		EXPECT_EQ(out, c.want) << c.type << "/" << int(c.op);
	}
	EXPECT_EQ(live(M_RTNEXTHOP), nhs) << "refused requests make nothing";
	EXPECT_EQ(in_nhrequest(w.t, RNH_DISCARD, 0, 0, 0, nullptr, nullptr), EINVAL);
	rnh *out = nullptr;
	EXPECT_EQ(ip_getnh(nullptr, RNH_DISCARD, 0, 0, &out), ENOENT);
	// The table next hop into another table is made once.
	rnh *tn1 = nullptr, *tn2 = nullptr;
	ASSERT_EQ(in_nhrequest(w.t, RNH_TABLE, 0, 121, 0, nullptr, &tn1), 0);
	ASSERT_EQ(in_nhrequest(static_cast<rtb *>(nullptr), RNH_TABLE, 0, 121, 0, nullptr, &tn2), 0);
	EXPECT_EQ(tn1, tn2);
	EXPECT_EQ(tn1->rnh_type, RNH_TABLE);
	EXPECT_EQ(reinterpret_cast<rnh_table_nh *>(tn1)->rnht_table, other);
	ip_nhfree(tn1);
	EXPECT_EQ(other->rtb_tablenh, nullptr);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(nettest::drop_table(other), 0);
}

} // namespace

// The snooped tables' key: destination and source, and the intercept
// tag's VLAN identifier in bytes 8 and 9 only when the tag holds one.
TEST(IpSnoopPrefix, AddressesAndTheInterceptVlan)
{
	struct scase {
		const char *what;
		int tag_len;		// -1: no tag
		int cut;		// bytes of the packet kept, -1 all
		int result;
		std::vector<uint8_t> key;
	} cases[] = {
		{"untagged", -1, -1, 0, {10, 7, 1, 1, 192, 0, 2, 1, 0xee, 0xee}},
		{"intercept tag", 12, -1, 0, {10, 7, 1, 1, 192, 0, 2, 1, 0x0f, 0xa5}},
		{"tag too short for a VLAN", 9, -1, 0, {10, 7, 1, 1, 192, 0, 2, 1, 0xee, 0xee}},
		{"truncated header", 12, 19, EMSGSIZE, {}},
	};
	for (const scase &c : cases) {
		SCOPED_TRACE(c.what);
		ip_pkt p;
		p.cut = c.cut;
		mbuf *m = make_mbuf(p.bytes(), 0);
		if (c.tag_len >= 0) {
			m_tag *t = m_tag_alloc(0, MTAG_L2_INTERCEPT, c.tag_len, M_DONTWAIT);
			ASSERT_NE(t, nullptr);
			auto *d = reinterpret_cast<uint8_t *>(t + 1);
			for (int i = 0; i < c.tag_len; i++)
				d[i] = uint8_t(i == 8 ? 0x0f : i == 9 ? 0xa5 : 0x11);
			m_tag_prepend(m, t);
		}
		uint8_t key[16];
		std::memset(key, 0xee, sizeof key);
		EXPECT_EQ(ip_snoop_prefix(nullptr, m, 0, key), c.result);
		if (c.result == 0)
			EXPECT_EQ(std::vector<uint8_t>(key, key + c.key.size()), c.key);
		EXPECT_EQ(key[10], 0xee) << "no byte past the VLAN";
		m_freem(m);
	}
}
