// Multicast groups: joins shared per interface, members across
// interfaces, refused groups, the group route's life, the routing
// socket's group procedure, delegates and the family check.

#include "../net/addi_request.h"
#include "mcast_fixture.h"

#include "net/if_var.h"
#include "net/net_request.h"
#include "netinet/in_iff.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace {

using namespace kernel;
using namespace mcasttest;


// Drives group joins and leaves, the routing-socket procedure, delegates and the family check
// against one IPv4 table, index 120, built afresh for each test. Joins hang interface entries
// under a group next hop that a route in the table points at, so most checks follow the chain from
// entry to group to route. SetUp records how many next hops and group records are live and
// TearDown demands the same numbers, so a test that misses a leave fails there even if its own
// checks pass. Filter requests and sent packets are read from the logs filters and sent.
class InMcast : public ::testing::Test {
protected:
	rtb *t = nullptr;
	int64_t nhs = 0, recs = 0;
	void SetUp() override
	{
		igmp_setup();
		t = make_ipv4_table(120, "mcast-a");
		ASSERT_NE(t, nullptr);
		// The baseline is taken after the table is built, so the next hops the table itself owns
		// are not mistaken for leaks.
		nhs = live(M_RTNEXTHOP);
		recs = group_records();
	}
	void TearDown() override
	{
		// Compared before the table is dropped, because dropping it would also lower the counts
		// and hide a leak.
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(group_records(), recs);
		EXPECT_EQ(nettest::drop_table(t), 0);
		igmp_clock = nullptr;
	}
	// Counts host-length filter requests for one operation; an all-groups request has prefix
	// length 4 and is left out.
	int filters_of(int op)
	{
		int n = 0;
		for (auto &f : filters)
			n += f.op == op && f.plen == 32;
		return n;
	}
};

// Further joins on an interface just raise the entry's count. The filter request, the report, the
// route and the table reference come with the first join and go with the last leave.
TEST_F(InMcast, TwoJoinsOnOneInterfaceShareAnEntry)
{
	mcast_link a("mca0", 120, 1);
	ingrentry *e1 = nullptr, *e2 = nullptr;
	uint32_t refs = t->rtb_refs;
	ASSERT_EQ(in_addgroup(g1, a.ifl(), &e1), 0);
	ASSERT_EQ(in_addgroup(g1, a.ifl(), &e2), 0);
	EXPECT_EQ(e1, e2);
	EXPECT_EQ(e1->ige_refcnt, 2);
	EXPECT_EQ(filters_of(1), 1);
	EXPECT_EQ(sent.size(), 1u);	// one join report
	EXPECT_EQ(t->rtb_refs, refs + 1);
	rt *r = in_mgroup_route(t, g1);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_type, RT_MGROUP);
	EXPECT_EQ(r->rt_nh->rnh_type, RNH_MGROUP);
	// Route and next hop point at each other, so a holder of either one can reach the other.
	EXPECT_EQ(r->rt_nh->rnh_link, r);
	// Members are interfaces, not joins: two joins on one interface still make one member.
	EXPECT_EQ(mcast_group_of(r->rt_nh)->mg_members, 1u);
	ASSERT_NE(in_mif_find(a.ifl()), nullptr);
	// The count goes from 2 to 1, so no filter delete is sent and the route stays.
	in_remgroup(e1);
	EXPECT_EQ(filters_of(3), 0);
	EXPECT_NE(in_mgroup_route(t, g1), nullptr);
	// The count reaches 0 and the entry is freed; e1 must not be read from here on.
	in_remgroup(e1);
	EXPECT_EQ(filters_of(3), 1);
	EXPECT_EQ(in_mgroup_route(t, g1), nullptr);
	EXPECT_EQ(in_mif_find(a.ifl()), nullptr);
	EXPECT_EQ(t->rtb_refs, refs);
}

// The join count is 16 bits: a join past it is refused, not wrapped to 0
// (which would free the entry under its other holders).
TEST_F(InMcast, JoinsPastTheCountAreRefused)
{
	mcast_link a("mcj0", 120, 1);
	ingrentry *e = nullptr, *x = nullptr;
	ASSERT_EQ(in_addgroup(g1, a.ifl(), &e), 0);
	// Starts at 1 because the join above already counts: 1 + 65534 joins make 0xffff.
	for (int i = 1; i < 0xffff; i++)
		ASSERT_EQ(in_addgroup(g1, a.ifl(), &x), 0);
	EXPECT_EQ(e->ige_refcnt, 0xffff);
	EXPECT_EQ(in_addgroup(g1, a.ifl(), &x), ENOBUFS);
	// x still pointed at the entry after the last good join, so null here shows that a refused
	// join clears its output.
	EXPECT_EQ(x, nullptr);
	EXPECT_EQ(e->ige_refcnt, 0xffff);
	for (int i = 0; i < 0xffff; i++)
		in_remgroup(e);
	EXPECT_EQ(in_mgroup_route(t, g1), nullptr);
	EXPECT_EQ(in_mif_find(a.ifl()), nullptr);
}

// Both interfaces share one group record but have an entry each, found in the member tree by
// interface index. The third interface never joins and stands for a non-member.
TEST_F(InMcast, MembersOnTwoInterfacesAndReceivedPackets)
{
	mcast_link a("mcb0", 120, 1), b("mcb1", 120, 2), c("mcb2", 120, 3);
	ingrentry *ea = nullptr, *eb = nullptr;
	ASSERT_EQ(in_addgroup(g1, a.ifl(), &ea), 0);
	ASSERT_EQ(in_addgroup(g1, b.ifl(), &eb), 0);
	EXPECT_NE(ea, eb);
	EXPECT_EQ(ea->ige_group, eb->ige_group);
	rnh *nh = &ea->ige_group->base;
	EXPECT_EQ(ea->ige_group->mg_members, 2u);
	ip_pkt p;
	std::memcpy(p.dst, g1, 4);
	int64_t bufs = mbufs_live();
	// The packet arrived on an interface without membership. The buffer count returning to its
	// baseline shows that the output routine consumes the packet on failure too, so a caller must
	// not free it again.
	EXPECT_EQ(in_mgroup_output(nh, make_mbuf(p.bytes(), c.ifl()), 1), EHOSTUNREACH);
	EXPECT_EQ(mbufs_live(), bufs);
	// Sent packets leave by the bound unit's family, or not at all.
	mbuf *m = make_mbuf(p.bytes(), 0);
	// The buffer has no arrival interface (0), so the unit to send from is taken from this field;
	// with 0 here as well, the send below is refused.
	m_pkthdr(m).lookup_ifl_index = b.ifl();
	size_t before = sent.size();
	EXPECT_EQ(in_mgroup_output(nh, m, 2), 0);
	ASSERT_EQ(sent.size(), before + 1);
	EXPECT_EQ(sent.back().ifl, b.ifl());
	m = make_mbuf(p.bytes(), 0);
	m_pkthdr(m).lookup_ifl_index = 0;
	EXPECT_EQ(in_mgroup_output(nh, m, 2), EHOSTUNREACH);
	in_remgroup(ea);
	EXPECT_NE(in_mgroup_route(t, g1), nullptr);
	// Removing one member must leave the other reachable in the tree.
	EXPECT_EQ(ingr_lookup(eb->ige_group->mg_tree, b.ifl()), eb);
	in_remgroup(eb);
	EXPECT_EQ(in_mgroup_route(t, g1), nullptr);
	EXPECT_EQ(mbufs_live(), bufs);
}

TEST_F(InMcast, RefusedGroupsLeaveNothing)
{
	mcast_link a("mcc0", 120, 1);
	struct {
		uint8_t g[4];
		uint32_t ifl;
		int error;
	} cases[] = {
		{{224, 0, 0, 1}, a.ifl(), EADDRINUSE},
		{{10, 0, 0, 1}, a.ifl(), EADDRNOTAVAIL},
		{{240, 0, 0, 1}, a.ifl(), EADDRNOTAVAIL},
		{{239, 1, 1, 1}, 0, EDESTADDRREQ},
		{{239, 1, 1, 1}, 60000, EDESTADDRREQ},
	};
	for (auto &c : cases) {
		ingrentry *e = nullptr;
		EXPECT_EQ(in_addgroup(c.g, c.ifl, &e), c.error);
		EXPECT_EQ(e, nullptr);
	}
	// The link filter's refusal is the result, and the join is undone.
	mfilter_error = EIO;
	ingrentry *e = nullptr;
	EXPECT_EQ(in_addgroup(g1, a.ifl(), &e), EIO);
	EXPECT_EQ(in_mgroup_route(t, g1), nullptr);
	EXPECT_EQ(in_mif_find(a.ifl()), nullptr);
	// The injected error is shared by the whole test program and would fail every later join.
	mfilter_error = 0;
	// No table: 2.
	a.unit.fam.iff_rtbindex = 3000;
	EXPECT_EQ(in_addgroup(g1, a.ifl(), &e), ENOENT);
	a.unit.fam.iff_rtbindex = 120;
}

TEST_F(InMcast, RoutingSocketGroupProcedure)
{
	mcast_link a("mcd0", 120, 1);
	rt *r = nullptr;
	const uint8_t absent[4] = {239, 9, 9, 9};
	// Exact get (4), add (1) and delete (3) insist on prefix length 32. Get-next (5) takes 0 to
	// start from the beginning or 32 to continue after a key, so 8 is invalid. Its ENOENT case
	// needs these checks to run before any group exists.
	struct {
		int op;
		uint16_t plen;
		const uint8_t *g;
		int error;
	} errors[] = {
		{4, 31, g1, EINVAL}, {4, 32, absent, ENOENT}, {5, 8, g1, EINVAL},
		{1, 24, g1, EINVAL}, {3, 0, g1, EINVAL}, {3, 32, absent, EADDRNOTAVAIL},
		{2, 32, g1, EOPNOTSUPP}, {5, 0, g1, ENOENT},
	};
	for (auto &c : errors) {
		EXPECT_EQ(in_mgroup(nullptr, t, c.op, c.plen, c.g, &r), c.error) << c.op << "/" << c.plen;
		EXPECT_EQ(r, nullptr);
	}
	const uint8_t allhosts[4] = {224, 0, 0, 1};
	EXPECT_EQ(in_mgroup(nullptr, t, 1, 32, allhosts, &r), EADDRINUSE);
	ASSERT_EQ(in_mgroup(nullptr, t, 1, 32, g2, &r), 0);
	rt *added = r;
	EXPECT_EQ(mcast_group_of(added->rt_nh)->mg_members, 0u);
	// Adding a group that exists succeeds and returns the same route.
	ASSERT_EQ(in_mgroup(nullptr, t, 1, 32, g2, &r), 0);
	EXPECT_EQ(r, added);
	// Sockets join a group the routing socket made.
	ingrentry *e = nullptr;
	ASSERT_EQ(in_addgroup(g1, a.ifl(), &e), 0);
	// e now holds the entry for g2; the one for g1 is no longer held here and is looked up in the
	// tree further down.
	ASSERT_EQ(in_addgroup(g2, a.ifl(), &e), 0);
	EXPECT_EQ(e->ige_group, mcast_group_of(added->rt_nh));
	// A group with members cannot be deleted through the routing socket.
	EXPECT_EQ(in_mgroup(nullptr, t, 3, 32, g2, &r), EADDRINUSE);
	// Get-next walks the groups in order.
	ASSERT_EQ(in_mgroup(nullptr, t, 5, 0, g1, &r), 0);
	EXPECT_EQ(std::memcmp(r->rt_key, g1, 4), 0);
	ASSERT_EQ(in_mgroup(nullptr, t, 5, 32, g1, &r), 0);
	EXPECT_EQ(r, added);
	EXPECT_EQ(in_mgroup(nullptr, t, 5, 32, g2, &r), ENOENT);
	ASSERT_EQ(in_mgroup(nullptr, t, 4, 32, g1, &r), 0);
	in_remgroup(e);
	// The last member took the group with it.
	EXPECT_EQ(in_mgroup(nullptr, t, 4, 32, g2, &r), ENOENT);
	ingrentry *e1 = ingr_lookup(mcast_group_of(in_mgroup_route(t, g1)->rt_nh)->mg_tree, a.ifl());
	in_remgroup(e1);
	// Without members the same delete goes through.
	ASSERT_EQ(in_mgroup(nullptr, t, 1, 32, g2, &r), 0);
	EXPECT_EQ(in_mgroup(nullptr, t, 3, 32, g2, &r), 0);
	EXPECT_EQ(in_mgroup_route(t, g2), nullptr);
}

TEST_F(InMcast, DelegateAndDud)
{
	rt *r = nullptr;
	ASSERT_EQ(in_add_mgroup(nullptr, t, g1, &r), 0);
	rnh *n = r->rt_nh;
	EXPECT_FALSE(in_dud_mgroup(n));
	EXPECT_EQ(ip_rtmatch(IP_MATCH_IFROUTE_MCAST, g1, 0, t), r);
	rnh *res = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(res, nullptr);
	res->rnh_type = RNH_RESOLVE;
	res->rnh_output = discard_output;
	EXPECT_EQ(mcast_group_change(t, 2, r, res), 1);
	// The group holds one reference on its delegate, dropped when the delegate is replaced or the
	// group is deleted.
	EXPECT_EQ(res->rnh_refcnt, 1u);
	EXPECT_TRUE(in_dud_mgroup(n));
	// Lookups for multicast routes pass over a dud group.
	EXPECT_NE(ip_rtmatch(IP_MATCH_IFROUTE_MCAST, g1, 0, t), r);
	// A multicast discard is no delegate.
	EXPECT_EQ(mcast_group_change(t, 2, r, t->rtb_nh_mdiscard), 1);
	EXPECT_EQ(res->rnh_refcnt, 0u);
	EXPECT_FALSE(in_dud_mgroup(n));
	// Set again so that the deletion below has a delegate to release.
	EXPECT_EQ(mcast_group_change(t, 2, r, res), 1);
	EXPECT_EQ(in_mgroup(nullptr, t, 3, 32, g1, &r), 0);
	EXPECT_EQ(res->rnh_refcnt, 0u);
	rnh_free(res);
	EXPECT_FALSE(in_dud_mgroup(t->rtb_nh_mcast));
}

// While a unit has joined groups, a family on it must stay in the table of those groups: 125
// against 120 gives EEXIST. After the last leave either table will do.
TEST_F(InMcast, FamilyOfAnotherTableRefused)
{
	rtb *t5 = make_ipv4_table(125, "mcast-b");
	ASSERT_NE(t5, nullptr);
	mcast_link a("mce0", 120, 1);
	ingrentry *e = nullptr;
	ASSERT_EQ(in_addgroup(g1, a.ifl(), &e), 0);
	iff other = {};
	other.iff_af = AF_INET_RT;
	other.iff_rtbindex = 125;
	EXPECT_EQ(in_mcast_check_iff(&other, &a.unit.unit), EEXIST);
	other.iff_rtbindex = 120;
	EXPECT_EQ(in_mcast_check_iff(&other, &a.unit.unit), 0);
	in_remgroup(e);
	other.iff_rtbindex = 125;
	EXPECT_EQ(in_mcast_check_iff(&other, &a.unit.unit), 0);
	EXPECT_EQ(nettest::drop_table(t5), 0);
}

TEST_F(InMcast, AllGroupsModeCountsUsers)
{
	mcast_link a("mcf0", 120, 1);
	EXPECT_EQ(ip_ifmulticast(t, &a.unit.fam, 1), 0);
	EXPECT_EQ(ip_ifmulticast(t, &a.unit.fam, 1), 0);
	ASSERT_EQ(filters.size(), 1u);
	EXPECT_EQ(filters[0].plen, 4);
	EXPECT_EQ(filters[0].group[0], 0xe0);
	EXPECT_EQ(ip_ifmulticast(t, &a.unit.fam, 3), 0);
	EXPECT_EQ(filters.size(), 1u);
	EXPECT_EQ(ip_ifmulticast(t, &a.unit.fam, 3), 0);
	ASSERT_EQ(filters.size(), 2u);
	EXPECT_EQ(filters[1].op, 3);
	// A delete nobody asked for is refused.
	EXPECT_EQ(ip_ifmulticast(t, &a.unit.fam, 3), ENOENT);
	EXPECT_EQ(a.unit.unit.ifl_allgroups_refs, 0);
}

// A replica's routing-socket request: its type and the master's index.
nettest::addi_request<3> replica;

TEST_F(InMcast, ReplicaIgnoresDeletesOfAnotherIndex)
{
	rt *r = nullptr;
	ASSERT_EQ(in_add_mgroup(nullptr, t, g1, &r), 0);
	uint32_t index = r->rt_nh->rnh_index;
	vlx_cap_p->is_state_replica = 1;
	// The counter runs on across tests, so the check is relative.
	uint32_t ignored = in_mgroup_nh_duplicate_delete;
	replica.type = 13;
	replica.entries[0] = 9;
	// An index that differs from the next hop's own belongs to another group: the delete reports
	// success, is counted and leaves the route alone.
	replica.entries[2] = index + 1;
	rt *out = nullptr;
	EXPECT_EQ(in_mgroup(&replica.req, t, 3, 32, g1, &out), 0);
	EXPECT_EQ(in_mgroup_nh_duplicate_delete, ignored + 1);
	EXPECT_EQ(in_mgroup_route(t, g1), r);
	// A request of another type is refused, not a panic.
	replica.type = 8;
	EXPECT_EQ(in_mgroup(&replica.req, t, 3, 32, g1, &out), EINVAL);
	EXPECT_EQ(in_mgroup_route(t, g1), r);
	replica.type = 13;
	replica.entries[2] = index;
	EXPECT_EQ(in_mgroup(&replica.req, t, 3, 32, g1, &out), 0);
	EXPECT_EQ(in_mgroup_route(t, g1), nullptr);
	// The capability is shared state; left set, later tests would run as a replica.
	vlx_cap_p->is_state_replica = 0;
}

} // namespace
