// Local next hops shared by the configurations of an address, the master's
// index on a replica, the route-table choice and lookups through table
// next hops.

#include "../net/addi_request.h"
#include "inet_fixture.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/net_request.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

namespace {

using namespace kernel;
using namespace inettest;

// Tests local next hops, the choice of a route table and lookups that pass from table to table.
// in_nhlocal finds the table through the unit's family, creates or shares the next hop together
// with its route and local address, and in_nhfree undoes this once the last user is gone; the
// helper here counts the addresses on the table's local unit to check that. The lookup tests build
// small tables and compare the table or route that comes back. Each test removes its routes before
// dropping its tables, and the drop must succeed.
int
local_addresses(rtb *t)
{
	iff *lf = iff_find(iflocal_find(t->rtb_index), AF_INET_RT);
	int n = 0;
	for (ifa *a = lf ? lf->iff_addrs : nullptr; a != nullptr; a = a->ifa_next)
		n++;
	return n;
}

TEST(InNhLocal, SharedUseAndRelease)
{
	rtb *t = make_ipv4_table(90, "nhlocal-a"), *t2 = make_ipv4_table(91, "nhlocal-b");
	ASSERT_NE(t, nullptr);
	ASSERT_NE(t2, nullptr);
	nettest::ipv4_unit unit{"nhl0", &ipnull_procs}, unit2{"nhl1", &ipnull_procs};
	unit.fam.iff_rtbindex = 90;
	unit2.fam.iff_rtbindex = 91;
	// Taken once tables and units exist and compared before they go, so the difference is what
	// in_nhlocal left behind.
	int64_t nhs = live(M_RTNEXTHOP), addrs = live(M_IFADDR);
	uint32_t routes = t->rtb_routes;
	const uint8_t a[4] = {10, 90, 0, 1};
	rnh *n1 = nullptr, *n2 = nullptr, *other = nullptr;
	ASSERT_EQ(in_nhlocal(nullptr, a, &unit.fam, &n1), 0);
	ASSERT_EQ(in_nhlocal(nullptr, a, &unit.fam, &n2), 0);
	EXPECT_EQ(n1, n2);
	auto *l = reinterpret_cast<in_nhlocal_rnh *>(n1);
	// Two requests for one address give one next hop with a use count of 2, one route and one
	// local address.
	EXPECT_EQ(l->inl_usecount, 2u);
	EXPECT_EQ(n1->rnh_type, RNH_LOCAL);
	EXPECT_EQ(n1->rnh_table, 90);
	EXPECT_EQ(n1->rnh_output, ip_input);
	EXPECT_EQ(t->rtb_routes, routes + 1);
	rt *r = ip_rtfind(a, 7, 0, 0, 0, t);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, n1);
	EXPECT_EQ(local_addresses(t), 1);
	// The same address in another table is another next hop.
	ASSERT_EQ(in_nhlocal(nullptr, a, &unit2.fam, &other), 0);
	EXPECT_NE(other, n1);
	EXPECT_EQ(other->rnh_table, 91);

	// The first release just lowers the count from 2 to 1; the route stays for the other user.
	EXPECT_EQ(in_nhfree(n1, &unit.fam), 0);
	EXPECT_EQ(l->inl_usecount, 1u);
	EXPECT_EQ(t->rtb_routes, routes + 1);
	// The last release takes the route, the tree entry and the address with it. l points into the
	// freed next hop and must not be read afterwards.
	EXPECT_EQ(in_nhfree(n1, &unit.fam), 0);
	EXPECT_EQ(t->rtb_routes, routes);
	EXPECT_EQ(ip_rtfind(a, 7, 0, 0, 0, t), nullptr);
	EXPECT_EQ(patricia_get(in_rtb_localtree(t), 4, a), nullptr);
	EXPECT_EQ(local_addresses(t), 0);
	EXPECT_EQ(in_nhfree(other, &unit2.fam), 0);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(live(M_IFADDR), addrs);
	EXPECT_EQ(nettest::drop_table(t), 0);
	EXPECT_EQ(nettest::drop_table(t2), 0);
}

TEST(InNhLocal, Errors)
{
	rtb *t = make_ipv4_table(92, "nhlocal-err");
	ASSERT_NE(t, nullptr);
	nettest::ipv4_unit unit{"nhl2", &ipnull_procs};
	const uint8_t a[4] = {10, 92, 0, 1};
	rnh *out = nullptr;
	// A missing output pointer is an invalid call, while a missing family or table is reported as
	// not found.
	EXPECT_EQ(in_nhlocal(nullptr, a, &unit.fam, nullptr), EINVAL);
	EXPECT_EQ(in_nhlocal(nullptr, a, nullptr, &out), ENOENT);
	unit.fam.iff_rtbindex = 4000;	// no such table
	EXPECT_EQ(in_nhlocal(nullptr, a, &unit.fam, &out), ENOENT);
	EXPECT_EQ(out, nullptr);
	// Not a local next hop of this layer: refused, nothing released.
	EXPECT_EQ(in_nhfree(t->rtb_nh_local, &unit.fam), EINVAL);
	EXPECT_EQ(in_nhfree(t->rtb_nh_reject, &unit.fam), EINVAL);
	EXPECT_NE(t->rtb_nh_local, nullptr);
	EXPECT_EQ(nettest::drop_table(t), 0);
}

// A routing-socket request carrying additional data.
nettest::addi_request<9 * 3> fake;

TEST(InNhLocal, ReplicaTakesTheMastersIndex)
{
	rtb *t = make_ipv4_table(93, "nhlocal-rep");
	ASSERT_NE(t, nullptr);
	nettest::ipv4_unit unit{"nhl3", &ipnull_procs};
	unit.fam.iff_rtbindex = 93;
	// Static storage starts zeroed, so the replica flag is the one capability set. The global
	// pointer is swapped and put back before the test ends.
	static vlx_kernel_caps caps;
	caps.is_state_replica = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	vlx_cap_p = &caps;
	const uint8_t a[4] = {10, 93, 0, 1};
	uint32_t idx = 7;
	// The second next-hop entry of the address request.
	fake.type = 8;
	// Entries come in groups of three words, so the second one starts at word 3 and word 5 holds
	// the master's index, 4242.
	fake.entries[3] = 8, fake.entries[4] = 1, fake.entries[5] = 4242;
	EXPECT_EQ(in_nhlocal_getnhidx(&fake.req, a, &unit.fam, &idx, t), 0);
	EXPECT_EQ(idx, 4242u);
	rnh *nh = nullptr;
	ASSERT_EQ(in_nhlocal(&fake.req, a, &unit.fam, &nh), 0);
	EXPECT_EQ(nh->rnh_index, 4242u);
	EXPECT_EQ(in_nhfree(nh, &unit.fam), 0);
	// Another request bringing additional data is refused, not a panic.
	fake.type = 5;
	const uint8_t b[4] = {10, 93, 0, 2};
	EXPECT_EQ(in_nhlocal(&fake.req, b, &unit.fam, &nh), EINVAL);
	// nh still held the released next hop, so null shows that a failed call clears its output.
	EXPECT_EQ(nh, nullptr);
	vlx_cap_p = saved;
	// Outside a replica: any index.
	EXPECT_EQ(in_nhlocal_getnhidx(&fake.req, a, &unit.fam, &idx, t), 0);
	// idx held 4242 before the call; 0 leaves the choice of index open.
	EXPECT_EQ(idx, 0u);
	EXPECT_EQ(nettest::drop_table(t), 0);
}

// The sources are tried in the order of the cases: given interface, socket's interface, table
// index, socket's table, pinned unit, logical router, then the default table. A source that is
// given but leads nowhere ends the search with null and does not fall through to the default.
TEST(InRtbLookup, FirstSourceDecides)
{
	rtb *a = make_ipv4_table(94, "choice-a"), *b = make_ipv4_table(95, "choice-b");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	nettest::ipv4_unit ua{"choice0", &ipnull_procs}, ub{"choice1", &ipnull_procs};
	ua.fam.iff_rtbindex = 94;
	ub.fam.iff_rtbindex = 95;
	rtb *def = lr_get_default_rtb(0, AF_INET_RT);
	const uint32_t A = ua.unit.ifl_index, B = ub.unit.ifl_index;
	// lr0 and none differ just in the last field: 0 names the logical router whose default table
	// is def, while 255 leaves the router open.
	in_pcb_rtb bound{B, 0, 255}, tabled{0, 94, 255}, lr0{0, 0, 0}, none{0, 0, 255};
	struct ccase {
		const char *name;
		const in_pcb_rtb *pcb;
		uint32_t w;
		uint16_t tindex;
		uint32_t pinned;
		rtb *want;
	} cases[] = {
		{"bound interface over a table index", nullptr, A, 95, 0, a},
		{"socket's interface over a table index", &bound, 0, 94, 0, b},
		{"table index", &none, 0, 95, 0, b},
		{"socket's table", &tabled, 0, 0, B, a},
		{"pinned arrival unit", &none, 0, 0, B, b},
		{"socket's logical router", &lr0, 0, 0, 0, def},
		{"nothing given", nullptr, 0, 0, 0, def},
		{"unit without a family", nullptr, 999999, 0, 0, nullptr},
		{"no such table", nullptr, 0, 4001, 0, nullptr},
	};
	for (const ccase &c : cases)
		EXPECT_EQ(in_rtb_lookup(AF_INET_RT, c.pcb, c.w, c.tindex, c.pinned), c.want) << c.name;
	EXPECT_EQ(in_rtb_lookup(70, nullptr, A, 0, 0), nullptr) << "family outside 1 to 58";
	EXPECT_EQ(nettest::drop_table(a), 0);
	EXPECT_EQ(nettest::drop_table(b), 0);
}

TEST(InSrcRtLookup, FollowsTableNextHops)
{
	// A chain of 18 tables, each sending 10.0.0.0/8 on to the next.
	constexpr int N = 18;
	rtb *t[N];
	std::vector<rt *> routes(N, nullptr);
	char names[N][16];
	for (int i = 0; i < N; i++) {
		snprintf(names[i], sizeof names[i], "chain-%d", i);
		t[i] = make_ipv4_table(uint16_t(100 + i), names[i]);
		ASSERT_NE(t[i], nullptr);
	}
	const uint8_t net[4] = {10, 0, 0, 0}, host[4] = {10, 1, 2, 3};
	// 17 links join the 18 tables, so t[0] leads to t[1] and so on up to t[17], where the chain
	// ends.
	for (int i = 0; i + 1 < N; i++) {
		rnh *tn = nullptr;
		ASSERT_EQ(in_nhrequest(t[i], RNH_TABLE, 0, uint32_t(100 + i + 1), 0, nullptr, &tn), 0);
		routes[i] = rt_add(t[i], 8, net, 0, RT_DAEMON, 0, 0, tn, nullptr);
		ASSERT_NE(routes[i], nullptr);
	}
	// 16 hops reach table 16's own default; a 17th hop is refused.
	rt *r = in_src_rtlookup(0, host, 0, t[1], 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_plen, 0u);
	// From t[1] to t[17] is 16 hops, the most a lookup follows. Starting at t[0] takes 17 and
	// finds nothing.
	EXPECT_EQ(r->rt_tableid, t[17]->rtb_index) << "reached the 17th table after 16 hops";
	EXPECT_EQ(in_src_rtlookup(0, host, 0, t[0], 0), nullptr);
	// With the flag, a route that ends in a next hop of another table's
	// unit gives the route in the starting table.
	nettest::ipv4_unit unit{"srclk0", &ipnull_procs};
	// 117 is the index of t[17], so this unit belongs to the last table of the chain.
	unit.fam.iff_rtbindex = 117;
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_iff = &unit.fam;
	rnh_attach(nh);
	rt *hr = rt_add(t[17], 32, host, 0, RT_DAEMON, 0, 0, nh, nullptr);
	ASSERT_NE(hr, nullptr);
	// The lookup goes from t[15] through t[16] to the host route in t[17]. With the flag it
	// returns the route that left t[15], without it the host route itself.
	EXPECT_EQ(in_src_rtlookup(0, host, 0, t[15], 1), routes[15]);
	EXPECT_EQ(in_src_rtlookup(0, host, 0, t[15], 0), hr);
	EXPECT_EQ(in_src_rtlookup(0, host, 0, t[17], 1), hr) << "its own table";
	// The route refers to the hand-made next hop, so it goes first.
	rt_delete(t[17], hr);
	rnh_free(nh);
	// A table next hop back into its own table is a loop.
	rnh *self = t[N - 1]->rtb_tablenh;
	// A table may already have a next hop that leads to it; one is requested just when it has
	// none.
	if (self == nullptr)
		ASSERT_EQ(in_nhrequest(t[N - 1], RNH_TABLE, 0, 100 + N - 1, 0, nullptr, &self), 0);
	routes[N - 1] = rt_add(t[N - 1], 8, net, 0, RT_DAEMON, 0, 0, self, nullptr);
	ASSERT_NE(routes[N - 1], nullptr);
	// The /8 in t[17] now leads back to t[17], so the lookup must give up instead of going round.
	EXPECT_EQ(in_src_rtlookup(0, host, 0, t[N - 1], 0), nullptr);
	// All routes go before any table is dropped, because each one refers to the next table in the
	// chain.
	for (int i = N - 1; i >= 0; i--) {
		rt_delete(t[i], routes[i]);
	}
	for (int i = 0; i < N; i++)
		EXPECT_EQ(nettest::drop_table(t[i]), 0) << i;
}

} // namespace
