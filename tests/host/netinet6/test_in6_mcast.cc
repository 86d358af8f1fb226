// IPv6 multicast groups: joins shared per interface, the member tree,
// refused joins leaving nothing, the group route's life, the routing
// socket's group procedure, delegates, replicas and the family check.

#include "../net/addi_request.h"
#include "mcast6_fixture.h"

#include <algorithm>
#include <set>

#include "net/net_request.h"
#include "netinet/in_iff.h"
#include "netinet/in_mcast_slots.h"
#include "net/mcast/mcast_tree.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/ip6_ctloutput.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"

namespace kernel {
// Bounds the memberships of one socket. The socket test lowers it to 60 and restores it.
extern int ip_max_memberships;
}

namespace {

using namespace kernel;
using namespace mcast6test;

// Each test gets a fresh link and must leave as many group records as it found. The count is read
// before the link is made and compared after it is deleted, so a test that forgets to leave a
// group fails in TearDown.
class In6Mcast : public ::testing::Test {
protected:
	mcast6_link *l = nullptr;
	int64_t recs = 0;
	void SetUp() override
	{
		recs = group_records();
		l = new mcast6_link();
	}
	void TearDown() override
	{
		delete l;
		EXPECT_EQ(group_records(), recs);
	}
	// Counts the host-length filter requests recorded by the fixture: operation 1 for a group
	// added to the interface and 3 for one taken away.
	int filters_of(int op)
	{
		int n = 0;
		for (auto &f : filters)
			n += f.op == op && f.plen == 128;
		return n;
	}
	rt *route(const addr6 &g) { return in6_mgroup_route(l->t, g.data()); }
};

TEST_F(In6Mcast, TwoJoinsOnOneInterfaceShareAMembership)
{
	uint32_t refs = l->t->rtb_refs;
	int64_t nhs = live(M_RTNEXTHOP);
	// Both joins name the same group and interface, so the second returns the same entry and only
	// raises ige_refcnt. The single filter request and single report confirm it.
	in6grentry *e1 = l->join(grp1), *e2 = l->join(grp1);
	ASSERT_NE(e1, nullptr);
	EXPECT_EQ(e1, e2);
	EXPECT_EQ(e1->ige_refcnt, 2);
	EXPECT_EQ(filters_of(1), 1);
	EXPECT_EQ(std::memcmp(filters[0].group.data(), grp1.data(), 16), 0);
	EXPECT_EQ(l->take().size(), 1u);	// one report at the first join
	// One reference on the table for two joins: it belongs to the membership and is given back
	// when that ends.
	EXPECT_EQ(l->t->rtb_refs, refs + 1);
	rt *r = route(grp1);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_plen, 128);
	EXPECT_EQ(r->rt_type, RT_MGROUP);
	ASSERT_EQ(r->rt_nh->rnh_type, RNH_MGROUP);
	// The route leads to the group's next hop and rnh_link leads back, so either can be reached
	// from the other.
	EXPECT_EQ(r->rt_nh->rnh_link, r);
	mcast_group *n = mcast_group_of(r->rt_nh);
	// Members are counted by interface and not by join, so this is 1 while the entry's count is 2.
	EXPECT_EQ(n->mg_members, 1u);
	EXPECT_EQ(mcast_group_sa(n)[0], 28);
	EXPECT_EQ(mcast_group_sa(n)[1], AF_INET6_RT);
	EXPECT_EQ(std::memcmp(in6_mgroup_addr(n), grp1.data(), 16), 0);
	ASSERT_NE(in6_mif_find(l->iflidx()), nullptr);
	EXPECT_EQ(in6_mgroup_entry(l->t, grp1.data(), l->iflidx()), e1);
	// The first leave only lowers the count: filter and route stay. The second removes filter,
	// route and interface record, and e1 must not be used after it.
	in6_remgroup(e1);
	EXPECT_EQ(filters_of(3), 0);
	EXPECT_NE(route(grp1), nullptr);
	in6_remgroup(e1);
	EXPECT_EQ(filters_of(3), 1);
	EXPECT_EQ(route(grp1), nullptr);
	EXPECT_EQ(in6_mif_find(l->iflidx()), nullptr);
	EXPECT_EQ(l->t->rtb_refs, refs);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
}

// The member tree on its own: keys 5 and 7 branch at bit 0x2; any order
// of inserts and removes keeps every remaining key found and no other.
TEST(In6McastTree, BranchesAtTheHighestDifferingBit)
{
	in6grentry e5 = {}, e7 = {};
	e5.ige_ifl = 5;
	e7.ige_ifl = 7;
	in6grentry *root = nullptr;
	ASSERT_TRUE(mcast_tree::insert(&root, &e5));
	EXPECT_EQ(root->ige_bit, mcast_tree::TOP);
	ASSERT_TRUE(mcast_tree::insert(&root, &e7));
	// 5 is 101 and 7 is 111 in binary, so they differ in 0x2 only. The newly inserted node becomes
	// the root and carries that bit.
	EXPECT_EQ(root, &e7);
	EXPECT_EQ(root->ige_bit, 0x2u);
	EXPECT_EQ(in6gr_lookup(root, 7), &e7);
	EXPECT_EQ(in6gr_lookup(root, 5), &e5);
	// 6 is 110, so testing bit 0x2 leads to the node of 7. Only a final comparison of the whole
	// key tells them apart.
	EXPECT_EQ(in6gr_lookup(root, 6), nullptr);
	EXPECT_FALSE(mcast_tree::insert(&root, &e5)) << "a key present is refused";
}

TEST(In6McastTree, InsertAndRemoveInManyOrders)
{
	// The keys include pairs that split at opposite ends of the word: 64 and 65 differ in the
	// lowest bit, 1 and 0x80000001 in the highest.
	const std::vector<uint32_t> keys = {5, 7, 1, 0x80000001u, 2, 3, 64, 65, 1000, 12};
	for (unsigned seed = 0; seed < 40; seed++) {
		// The tree links the elements themselves, so the vector has its full size from the start
		// and must not grow while the tree is in use.
		std::vector<in6grentry> nodes(keys.size());
		for (size_t i = 0; i < keys.size(); i++)
			nodes[i].ige_ifl = keys[i];
		std::vector<size_t> order(keys.size());
		for (size_t i = 0; i < order.size(); i++)
			order[i] = i;
		// Seeding by the loop counter makes the orders repeatable, so the seed in a failure
		// message is enough to run the same case again.
		std::srand(seed);
		std::random_shuffle(order.begin(), order.end(), [](int n) { return std::rand() % n; });
		in6grentry *root = nullptr;
		for (size_t i : order)
			ASSERT_TRUE(mcast_tree::insert(&root, &nodes[i]));
		std::random_shuffle(order.begin(), order.end(), [](int n) { return std::rand() % n; });
		std::set<uint32_t> left(keys.begin(), keys.end());
		for (size_t i : order) {
			mcast_tree::remove(&root, &nodes[i], "no entry");
			left.erase(keys[i]);
			// All keys are looked up after each removal, those already gone included. This catches
			// a removal that cuts off a neighbour as well as one that leaves its own node
			// reachable.
			for (size_t j = 0; j < keys.size(); j++)
				ASSERT_EQ(in6gr_lookup(root, keys[j]) != nullptr, left.count(keys[j]) == 1)
				    << "seed " << seed << " key " << keys[j];
		}
		EXPECT_EQ(root, nullptr);
	}
}

TEST_F(In6Mcast, ReceivedPacketsOnlyFromMemberInterfaces)
{
	in6grentry *e = l->join(grp1);
	ASSERT_NE(e, nullptr);
	rnh *nh = &e->ige_group->base;
	ip6_pkt p;
	p.src = other_ll;
	p.dst = grp1;
	l->take();
	int64_t bufs = mbufs_live();
	uint64_t notmember = ip6stat.ip6s_notmember;
	// The last argument is 1 for a received packet and 2 for one being sent. A refused packet is
	// freed by the call, so the buffer count is back at once.
	EXPECT_EQ(in6_mgroup_output(nh, make_mbuf(p.bytes(), l->iflidx() + 100), 1), EHOSTUNREACH);
	EXPECT_EQ(mbufs_live(), bufs);
	EXPECT_EQ(ip6stat.ip6s_notmember, notmember + 1) << "a unit that is not a member";
	mbuf *m = make_mbuf(p.bytes(), l->iflidx());
	// Only the membership check is of interest, so any result but EHOSTUNREACH will do. drain_all
	// then empties the queues so that the buffers can be compared.
	EXPECT_NE(in6_mgroup_output(nh, m, 1), EHOSTUNREACH);
	EXPECT_EQ(ip6stat.ip6s_notmember, notmember + 1);
	drain_all();
	EXPECT_EQ(mbufs_live(), bufs);
	// Sent packets leave by the named unit's family, or not at all.
	l->take();
	m = make_mbuf(p.bytes(), 0);
	// A sent packet names its unit in lookup_ifl_index and not by the interface it came in on.
	// Index 0 names none and is refused below.
	m_pkthdr(m).lookup_ifl_index = l->iflidx();
	EXPECT_EQ(in6_mgroup_output(nh, m, 2), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].nh, nh);
	m = make_mbuf(p.bytes(), 0);
	m_pkthdr(m).lookup_ifl_index = 0;
	EXPECT_EQ(in6_mgroup_output(nh, m, 2), EHOSTUNREACH);
	// The unit exists and is a member, but the flag alone stops the send. It is cleared again
	// before the group is left.
	l->unit.ifl_flags |= IFF_NOMULTICAST;
	m = make_mbuf(p.bytes(), 0);
	m_pkthdr(m).lookup_ifl_index = l->iflidx();
	EXPECT_EQ(in6_mgroup_output(nh, m, 2), EHOSTUNREACH);
	l->unit.ifl_flags &= ~IFF_NOMULTICAST;
	EXPECT_EQ(mbufs_live(), bufs);
	in6_remgroup(e);
}

TEST_F(In6Mcast, RefusedJoinsLeaveNothing)
{
	int64_t nhs = live(M_RTNEXTHOP);
	uint32_t routes = l->t->rtb_routes;
	const addr6 unicast = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5});
	struct {
		addr6 g;
		uint32_t ifl;
		int filter_error;
		int error;
	} cases[] = {
		{unicast, l->iflidx(), 0, EADDRNOTAVAIL},
		{grp1, l->iflidx() + 500, 0, EDESTADDRREQ},
		{grp1, 0, 0, EDESTADDRREQ},
		{grp1, l->iflidx(), ENOBUFS, ENOBUFS},
		{grp1, l->iflidx(), EADDRINUSE, EADDRINUSE},
	};
	for (auto &c : cases) {
		// In the last two rows group and interface are good and the filter request fails. The join
		// has to undo what it made up to then and pass on the filter's own error.
		mfilter_error = c.filter_error;
		in6grentry *e = reinterpret_cast<in6grentry *>(1);
		EXPECT_EQ(in6_addgroup(c.g.data(), c.ifl, &e), c.error);
		EXPECT_EQ(e, nullptr);
		EXPECT_EQ(group_records(), recs);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(l->t->rtb_routes, routes);
		EXPECT_EQ(in6_mif_find(l->iflidx()), nullptr);
	}
	// The injected error is global to the fixture and is cleared here so that later joins do not
	// fail.
	mfilter_error = 0;
	EXPECT_TRUE(l->take().empty()) << "a refused join sends no report";
}

// A replica's routing-socket request: its type and the master's index.
nettest::addi_request<3> replica;

TEST_F(In6Mcast, RoutingSocketGroupProcedure)
{
	rtb *t = l->t;
	rt *r = nullptr;
	const addr6 absent = a6({0xff0e, 0, 0, 0, 0, 0, 0, 0x99});
	struct {
		int op;
		uint16_t plen;
		const addr6 *g;
		int error;
	} errors[] = {
		{4, 127, &grp1, EINVAL}, {4, 128, &absent, ENOENT}, {5, 8, &grp1, EINVAL},
		{1, 64, &grp1, EINVAL}, {3, 0, &grp1, EINVAL}, {3, 128, &absent, EADDRNOTAVAIL},
		{2, 128, &grp1, EOPNOTSUPP}, {5, 0, &grp1, ENOENT},
	};
	// The operations are 1 add, 2 change, 3 delete, 4 get and 5 get-next. A group is named by its
	// full 128 bits; only get-next also takes length 0, which starts from the beginning. The table
	// has no groups yet, so that walk ends in ENOENT.
	for (auto &c : errors) {
		EXPECT_EQ(in6_mgroup(nullptr, t, c.op, c.plen, c.g->data(), &r), c.error)
		    << c.op << "/" << c.plen;
		EXPECT_EQ(r, nullptr);
	}
	EXPECT_EQ(in6_mgroup(nullptr, t, 1, 128, our_addr.data(), &r), EADDRNOTAVAIL);
	ASSERT_EQ(in6_mgroup(nullptr, t, 1, 128, grp1.data(), &r), 0);
	rt *added = r;
	// A group made through the routing socket has no member interface, and adding it again returns
	// the same route and no error.
	EXPECT_EQ(mcast_group_of(added->rt_nh)->mg_members, 0u);
	ASSERT_EQ(in6_mgroup(nullptr, t, 1, 128, grp1.data(), &r), 0);
	EXPECT_EQ(r, added);
	// Sockets join a group the routing socket made; then it cannot go.
	in6grentry *e1 = l->join(grp1), *e2 = l->join(grp2);
	EXPECT_EQ(e1->ige_group, mcast_group_of(added->rt_nh));
	// One member is now on the group, so the delete is refused; otherwise the entry would point at
	// a freed group.
	EXPECT_EQ(in6_mgroup(nullptr, t, 3, 128, grp1.data(), &r), EADDRINUSE);
	// Get-next walks the groups in address order: ff02::77, ff05::1:3.
	ASSERT_EQ(in6_mgroup(nullptr, t, 5, 0, grp1.data(), &r), 0);
	EXPECT_EQ(std::memcmp(r->rt_key, grp2.data(), 16), 0);
	ASSERT_EQ(in6_mgroup(nullptr, t, 5, 128, grp2.data(), &r), 0);
	EXPECT_EQ(r, added);
	EXPECT_EQ(in6_mgroup(nullptr, t, 5, 128, grp1.data(), &r), ENOENT);
	ASSERT_EQ(in6_mgroup(nullptr, t, 4, 128, grp2.data(), &r), 0);
	// The last member takes the group with it, whoever made it.
	in6_remgroup(e1);
	EXPECT_EQ(in6_mgroup(nullptr, t, 4, 128, grp1.data(), &r), ENOENT);
	in6_remgroup(e2);
	ASSERT_EQ(in6_mgroup(nullptr, t, 1, 128, grp1.data(), &r), 0);
	EXPECT_EQ(in6_mgroup(nullptr, t, 3, 128, grp1.data(), &r), 0);
	EXPECT_EQ(route(grp1), nullptr);
}

TEST_F(In6Mcast, DelegateTakesEveryPacketUntilADiscardClearsIt)
{
	rtb *t = l->t;
	rt *r = nullptr;
	ASSERT_EQ(in6_add_mgroup(nullptr, t, grp1.data(), &r), 0);
	rnh *n = r->rt_nh;
	EXPECT_FALSE(in6_dud_mgroup(n));
	rnh *res = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(res, nullptr);
	res->rnh_type = RNH_RESOLVE;
	// Static because the function below must convert to a plain function pointer and so can
	// capture nothing. It is reset on the next line in case the test runs more than once.
	static int taken;
	taken = 0;
	res->rnh_output = [](rnh *, mbuf *m, int) {
		taken++;
		m_freem(m);
		return 0;
	};
	EXPECT_EQ(mcast_group_change(t, 2, r, res), 1);
	// The group holds the only counted reference on its delegate, so the zero seen later shows
	// that it has let go.
	EXPECT_EQ(res->rnh_refcnt, 1u);
	EXPECT_TRUE(in6_dud_mgroup(n));
	EXPECT_EQ(mcast_group_change(t, 2, r, res), 1);
	EXPECT_EQ(res->rnh_refcnt, 1u) << "the same delegate again takes no reference";
	ip6_pkt p;
	p.dst = grp1;
	EXPECT_EQ(in6_mgroup_output(n, make_mbuf(p.bytes(), 0), 2), 0);
	// A received packet passes although no interface has joined: with a delegate set, the
	// membership check is not reached. Once the delegate is cleared, the same packet gets
	// EHOSTUNREACH.
	EXPECT_EQ(in6_mgroup_output(n, make_mbuf(p.bytes(), l->iflidx()), 1), 0);
	EXPECT_EQ(taken, 2);
	// A multicast discard is no delegate.
	EXPECT_EQ(mcast_group_change(t, 2, r, t->rtb_nh_mdiscard), 1);
	EXPECT_EQ(res->rnh_refcnt, 0u);
	EXPECT_FALSE(in6_dud_mgroup(n));
	EXPECT_EQ(in6_mgroup_output(n, make_mbuf(p.bytes(), l->iflidx()), 1), EHOSTUNREACH);
	EXPECT_EQ(taken, 2);
	EXPECT_EQ(mcast_group_change(t, 2, r, res), 1);
	EXPECT_EQ(in6_mgroup(nullptr, t, 3, 128, grp1.data(), &r), 0);
	EXPECT_EQ(res->rnh_refcnt, 0u) << "the delete drops the delegate";
	// The test made this next hop and frees it itself, which is only right once the group's
	// reference is gone.
	rnh_free(res);
	EXPECT_FALSE(in6_dud_mgroup(t->rtb_nh_mcast));
}

TEST_F(In6Mcast, FamilyOfAnotherTableRefused)
{
	in6grentry *e = l->join(grp1);
	iff other = {};
	other.iff_af = AF_INET6_RT;
	other.iff_rtbindex = uint16_t(l->t->rtb_index + 1);
	// The membership ties the unit to the table it was joined in, so a family of another table is
	// refused while it lasts. The same check passes at the end, after the group has been left.
	EXPECT_EQ(in6_mcast_check_iff(&other, &l->unit), EEXIST);
	other.iff_rtbindex = l->t->rtb_index;
	EXPECT_EQ(in6_mcast_check_iff(&other, &l->unit), 0);
	in6_remgroup(e);
	other.iff_rtbindex = uint16_t(l->t->rtb_index + 1);
	EXPECT_EQ(in6_mcast_check_iff(&other, &l->unit), 0);
}

TEST_F(In6Mcast, ReplicaDeletesOnlyTheMastersGroup)
{
	rtb *t = l->t;
	rt *r = nullptr;
	ASSERT_EQ(in6_add_mgroup(nullptr, t, grp1.data(), &r), 0);
	uint32_t index = r->rt_nh->rnh_index;
	// From here on a delete must match the master's next-hop index before it takes effect. The
	// flag is global and is cleared at the end of the test.
	vlx_cap_p->is_state_replica = 1;
	uint32_t ignored = in6_mgroup_nh_duplicate_delete;
	rt *out = nullptr;
	// Without the request's data, and with another index: ignored.
	EXPECT_EQ(in6_mgroup(nullptr, t, 3, 128, grp1.data(), &out), 0);
	replica.type = 13;
	replica.entries[0] = 9;
	replica.entries[2] = index + 1;
	EXPECT_EQ(in6_mgroup(&replica.req, t, 3, 128, grp1.data(), &out), 0);
	// Two deletes were ignored, one without request data and one whose index was off by one. Both
	// returned 0, so this counter and the surviving route are the only signs of it.
	EXPECT_EQ(in6_mgroup_nh_duplicate_delete, ignored + 2);
	EXPECT_EQ(route(grp1), r);
	// A request of another type is refused, not a stop.
	replica.type = 8;
	EXPECT_EQ(in6_mgroup(&replica.req, t, 3, 128, grp1.data(), &out), EINVAL);
	EXPECT_EQ(route(grp1), r);
	replica.type = 13;
	replica.entries[2] = index;
	EXPECT_EQ(in6_mgroup(&replica.req, t, 3, 128, grp1.data(), &out), 0);
	EXPECT_EQ(route(grp1), nullptr);
	vlx_cap_p->is_state_replica = 0;
}

// A socket's joins and leaves (options 12 and 13): refusals, a second
// join of a membership it holds, one block of 57 and a second at the
// head of the chain, the bound on memberships, and the release of them
// all when the socket goes.
TEST_F(In6Mcast, SocketJoinsAndLeaves)
{
	inpcb pcb{};
	void *mo = nullptr;
	// The option value is 20 bytes: the group address in the first 16 and the interface index in
	// the last 4. Level 41 is IPv6, and mo carries the socket's chain of memberships from call to
	// call.
	auto req = [&](int name, const addr6 &g, uint32_t i) {
		uint8_t v[20];
		memcpy(v, g.data(), 16);
		memcpy(v + 16, &i, 4);
		sockopt so = {SOPT_SET, 41, name, v, sizeof v, nullptr};
		return ip6_group_request(&so, &pcb, &mo);
	};
	const uint32_t i = l->iflidx();
	EXPECT_EQ(req(12, grp1, i), 0);
	EXPECT_EQ(req(12, grp1, i), EADDRINUSE);
	in6grentry *e = in6_mgroup_entry(l->t, grp1.data(), i);
	ASSERT_NE(e, nullptr);
	// The refused second join must not have raised the shared count, or the one leave below would
	// not end the membership.
	EXPECT_EQ(e->ige_refcnt, 1);
	EXPECT_EQ(req(12, ours_ll, i), EINVAL) << "not a group";
	EXPECT_EQ(req(12, grp2, 99999), ENXIO) << "no such interface";
	EXPECT_EQ(req(13, grp2, i), EADDRNOTAVAIL) << "never joined";
	EXPECT_EQ(req(13, grp1, i), 0);
	EXPECT_EQ(in6_mgroup_entry(l->t, grp1.data(), i), nullptr);
	EXPECT_EQ(req(13, grp1, i), EADDRNOTAVAIL);
	EXPECT_EQ(mo, nullptr) << "the emptied block went";
	// 58 groups: a second block at the head; the bound refuses the 61st.
	const int saved = ip_max_memberships;
	// With 60 groups the first block takes 57 and the second 3, so the chain has exactly two
	// blocks, and the next join would be number 61.
	ip_max_memberships = 60;
	for (uint16_t k = 0; k < 60; k++)
		ASSERT_EQ(req(12, a6({0xff05, 0, 0, 0, 0, 0, 2, uint16_t(k + 1)}), i), 0) << k;
	EXPECT_EQ(req(12, grp1, i), ENOBUFS);
	auto *m = static_cast<mbuf *>(mo);
	ASSERT_NE(m, nullptr);
	ASSERT_NE(m->next, nullptr);
	EXPECT_EQ(m->next->next, nullptr);
	EXPECT_EQ(mcast_slots::count<in6grentry>(m), 60);
	ip_max_memberships = saved;
	ip6_freemoptions(mo);
	// The first group joined sits in the older block, which is second in the chain, so its absence
	// shows that the release went past the head.
	EXPECT_EQ(in6_mgroup_entry(l->t, a6({0xff05, 0, 0, 0, 0, 0, 2, 1}).data(), i), nullptr);
}

} // namespace
