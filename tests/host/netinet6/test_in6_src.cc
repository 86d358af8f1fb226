// Scopes, the text form, the interface source choice, the special
// link-local address and the mapped conversions.

#include "inet6_fixture.h"

#include <string>

#include "net/if_var.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"

namespace {

using namespace kernel;
using namespace inet6test;

// Nonzero groups print as four digits and zero groups as a single 0. Only the first run of two or
// more zero groups becomes "::", so 2001:db8:0:0:1:0:0:1 keeps its second run as "0:0", and a lone
// zero group is written out.
TEST(In6Src, TextForm)
{
	struct {
		addr6 a;
		const char *text;
	} cases[] = {
	    {a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:0db8::0001"},
	    {a6({0xfe80}), "fe80::"},
	    {addr6{}, "::"},
	    {a6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:0db8::0001:0:0:0001"},
	    {a6({1}), "0001::"},
	    {a6({0, 0, 0, 0, 0, 0, 0, 1}), "::0001"},
	    {a6({1, 2, 3, 4, 5, 6, 7, 0}), "0001:0002:0003:0004:0005:0006:0007:0"},
	    {a6({1, 0, 2, 3, 4, 5, 6, 7}), "0001:0:0002:0003:0004:0005:0006:0007"},
	};
	for (auto &c : cases)
		EXPECT_EQ(std::string(ip6_sprintf(c.a.data())), c.text);
	// Eight buffers in turn.
	const char *first = ip6_sprintf(cases[0].a.data());
	// Together with the call that gave first, these seven use up the eight buffers; one more call
	// would write over the text being checked.
	for (int i = 0; i < 7; i++)
		(void)ip6_sprintf(cases[1].a.data());
	EXPECT_STREQ(first, "2001:0db8::0001");
}

// Scopes are numbers that grow with reach: 1 for the loopback, 2 for a link, 5 for a site, 14 for
// global. The rows probe the edges, such as febf still being link-local while fec0 is already 5.
TEST(In6Src, ScopesAndMatchLength)
{
	struct {
		addr6 a;
		int scope;
	} cases[] = {
	    {a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 2}, {a6({0xfebf}), 2}, {a6({0xfec0}), 5},
	    {a6({0xfe00}), 14}, {a6({0xff01}), 1}, {a6({0xff02}), 2}, {a6({0xff05}), 5},
	    {a6({0xff0e}), 14}, {a6({0xff08}), 14}, {a6({0, 0, 0, 0, 0, 0, 0, 1}), 1},
	    {addr6{}, 2}, {a6({0x2001, 0xdb8}), 14},
	};
	for (auto &c : cases)
		EXPECT_EQ(in6_addrscope(c.a.data()), c.scope) << ip6_sprintf(c.a.data());
	// The 1 in the second group of the link-local address is an embedded zone number; clearing it
	// returns 1 and leaves plain fe80::1, on which the later checks rely.
	addr6 a = a6({0xfe80, 1, 0, 0, 0, 0, 0, 1}), g = a6({0x2001, 0, 0, 0, 0, 0, 0, 1});
	EXPECT_EQ(in6_clearscope(a.data()), 1);
	EXPECT_EQ(a, a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}));
	addr6 g0 = g;
	EXPECT_EQ(in6_clearscope(g.data()), 0);
	EXPECT_EQ(g, g0);
	EXPECT_EQ(in6_matchlen(a.data(), a.data()), 128);
	// The first 16 bits agree and 0x8000 differs from 0 in the very next bit, so the match length
	// is 16.
	EXPECT_EQ(in6_matchlen(a6({0x2001}).data(), a6({0x2001, 0x8000}).data()), 16);
	// The comparison gives the difference of the scopes, here global minus link-local: 14 - 2 =
	// 12.
	EXPECT_EQ(scope6_in6_cmp_scope(g.data(), a.data()), 12);
}

// A family with addresses and a table whose primary address is known.
struct src_world {
	rtb *t = nullptr;
	ipv6_unit unit{"src6test0", 74};
	// The address records of an IPv6 family, with their ND flags.
	std::vector<in6_ifa> recs;
	rnh local = {};
	src_world(std::initializer_list<addr6> addrs)
	{
		t = make_ipv6_table(74, "src6", 0);
		// A fatal test assertion cannot be used in a constructor, so a missing table stops the
		// program.
		if (t == nullptr)
			std::abort();
		// Sized once before linking, since the list holds pointers into the vector and a later
		// growth would move the records from under them.
		recs.resize(addrs.size());
		size_t i = 0;
		for (const addr6 &a : addrs) {
			memcpy(recs[i].ia.ifa_addr, a.data(), 16);
			recs[i].ia.ifa_local_nh = &local;
			if (i > 0)
				recs[i - 1].ia.ifa_next = &recs[i].ia;
			i++;
		}
		unit.fam.iff_addrs = recs.empty() ? nullptr : &recs[0].ia;
		auto *aux = static_cast<in6_rtb_aux *>(t->rtb_afdata);
		addr6 prim = a6({0x2001, 0xdb8, 0xffff, 0, 0, 0, 0, 1});
		memcpy(aux->sin6_addr, prim.data(), 16);
	}
	~src_world()
	{
		// The records live in recs, so the family drops its list first. Dropping the table lets
		// the next src_world make table 74 again.
		unit.fam.iff_addrs = nullptr;
		(void)nettest::drop_table(t);
	}
};

TEST(In6Src, InterfaceSourceTable)
{
	const addr6 ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), g1 = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 1});
	const addr6 g2 = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 1});
	const addr6 prim = a6({0x2001, 0xdb8, 0xffff, 0, 0, 0, 0, 1});
	// Shares 120 leading bits with g2 (0x0001 against 0x0099 in the last group) but only 46 with
	// g1, which decides the longest-prefix row.
	const addr6 far = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 0x99});
	const addr6 lldst = a6({0xfe80, 0, 0, 0, 0, 0, 0, 7});
	struct {
		const char *what;
		std::vector<addr6> addrs;
		addr6 dst;
		addr6 want;
	} cases[] = {
	    {"global over link-local", {ll, g1}, far, g1},
	    {"global first, then link-local", {g1, ll}, far, g1},
	    {"only link-local: the table's", {ll}, far, prim},
	    {"link-local destination: the nearer link-local", {g1, ll}, lldst, ll},
	    {"the longer common prefix", {g1, g2}, far, g2},
	    {"the destination itself", {g2, g1}, g1, g1},
	    {"no addresses: the table's", {}, far, prim},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		src_world w(std::initializer_list<addr6>{});
		// The world starts empty because its constructor takes only an initializer list; the row's
		// records are sized here first and linked afterwards, so the links stay valid.
		w.recs.resize(c.addrs.size());
		for (size_t i = 0; i < c.addrs.size(); i++) {
			memcpy(w.recs[i].ia.ifa_addr, c.addrs[i].data(), 16);
			w.recs[i].ia.ifa_local_nh = &w.local;
			w.recs[i].ia.ifa_next = i + 1 < c.addrs.size() ? &w.recs[i + 1].ia : nullptr;
		}
		w.unit.fam.iff_addrs = w.recs.empty() ? nullptr : &w.recs[0].ia;
		// Falling back to the table's address still counts as finding a source, so this counter
		// must not move in any row.
		uint64_t none = ip6stat.ip6s_sources_none;
		const uint8_t *got = in6_getsrc(&w.unit.fam, c.dst.data());
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(0, memcmp(got, c.want.data(), 16)) << ip6_sprintf(got);
		EXPECT_EQ(ip6stat.ip6s_sources_none, none);
	}
	// Nothing to choose and no table primary: none, counted.
	src_world w({ll});
	static_cast<in6_rtb_aux *>(w.t->rtb_afdata)->sin6_addr[0] = 0;
	// An all-zero address means the table has no primary, and the family's only address is
	// link-local, too narrow for the global destination, so nothing is left to choose.
	memset(static_cast<in6_rtb_aux *>(w.t->rtb_afdata)->sin6_addr, 0, 16);
	uint64_t none = ip6stat.ip6s_sources_none;
	EXPECT_EQ(in6_getsrc(&w.unit.fam, far.data()), nullptr);
	EXPECT_EQ(ip6stat.ip6s_sources_none, none + 1);
	EXPECT_EQ(in6_getsrc(nullptr, far.data()), nullptr);
	const uint8_t *l = in6_get_linklocal(&w.unit.fam);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(0, memcmp(l, ll.data(), 16));
}

TEST(In6Src, SpecialLinkLocalAndConversions)
{
	const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	// The first byte gets bit 0x02 and ff:fe goes in the middle: 00:11:22:33:44:55 becomes
	// 0211:22ff:fe33:4455 under fe80::. The result is written to the global special_linklocal.
	in6_special_linklocal_from(mac);
	EXPECT_EQ(std::string(ip6_sprintf(special_linklocal)), "fe80::0211:22ff:fe33:4455");
	// A locally administered address keeps its bit set, not inverted.
	const uint8_t local_mac[6] = {0x02, 0, 0, 0, 0, 1};
	in6_special_linklocal_from(local_mac);
	EXPECT_EQ(special_linklocal[8], 0x02);
	// back starts uninitialised and is compared over all 16 bytes, so the conversion back must
	// also write the eight zero bytes after the address.
	uint8_t sin[16] = {16, 2, 0x12, 0x34, 192, 0, 2, 7}, sin6[28], back[16];
	in6_sin_2_v4mapsin6(sin, sin6);
	EXPECT_EQ(sin6[0], 28);
	EXPECT_EQ(sin6[1], 28);
	EXPECT_EQ(std::string(ip6_sprintf(sin6 + 8)), "::ffff:c000:0207");
	in6_sin6_2_sin(back, sin6);
	EXPECT_EQ(0, memcmp(back, sin, 16));
}

} // namespace
