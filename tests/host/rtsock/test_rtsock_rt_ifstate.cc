// Route tables, routes and next hops as ifstate records: their log lines,
// what a client re-reading the queue is given, changes queued for one
// client class, and what a table and a next hop wait for.

#include <deque>
#include <string>
#include <vector>

#include "../net/model_units.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_rtable.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/socket.h"

#include "../socket/socket_fixture.h"
#include "rt_ifstate_boot.h"

namespace kernel {

extern domain routedomain;

namespace rtsock_rt_ifstate_test {

const rts_ifstate_client_methods quiet = {};

struct RouteRecords : SocketTest {
	rtb *t = nullptr;
	std::vector<rts_ifstate_client *> clients;

	void SetUp() override
	{
		rt_ifstate_test_boot();
		SocketTest::SetUp();
		for (uint32_t type : {IFSTATE_CLIENT_RE, IFSTATE_CLIENT_PFE, IFSTATE_CLIENT_PIC})
			if (rts_ifstate_client_types[type] == nullptr)
				rts_ifstate_client_type_register(type, &quiet);
		t = rt_table_find(AF_INET_RT, 0);
		ASSERT_NE(t, nullptr);
	}

	void TearDown() override
	{
		for (rts_ifstate_client *c : clients)
			rts_ifstate_client_close(c);
		for (int s : sockets)
			EXPECT_EQ(do_close(s), 0);
		SocketTest::TearDown();
	}

	// The clients' owner slots, which the queue clears when a client
	// closes.
	std::deque<rts_ifstate_client *> owners;
	std::vector<int> sockets;

	rts_ifstate_client *open(uint32_t type, uint64_t interests, int resync)
	{
		rts_ifstate_client **slot = &owners.emplace_back();
		EXPECT_EQ(rts_ifstate_client_open(slot, type, interests, 0, resync, 0, "t"), 0);
		clients.push_back(*slot);
		return *slot;
	}

	// A routing-socket client is a socket in ifstate mode reading routes.
	rts_ifstate_client *open_socket()
	{
		int s = sock(AF_ROUTE, SOCK_SEQPACKET);
		sockets.push_back(s);
		uint64_t flags = 1ull << RTS_BIT_RT;
		uint32_t mode = RTS_ASYNC_IFSTATE;
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
		return sotortcb(so_of(s))->rtcb_ifsclient;
	}

	// What a client reads now of the routes of 10.77/16: "a", "c" or "d"
	// and the route's interface index.
	std::vector<std::string> read(rts_ifstate_client *c)
	{
		std::vector<std::string> seen;
		while (rts_ifstate *rec = rts_ifstate_get_next(c)) {
			int op = rts_ifsops_to_op(&rec->rts_ifs_ops, c);
			uint8_t info[44] = {};
			if (rec->ifs_ident.type == IFS_TYPE_RT && rts_ifstate_info(rec, info) == 44 &&
			    info[2] == 16 && info[16] == 10 && info[17] == 77) {
				uint32_t ifindex;
				memcpy(&ifindex, info + 12, 4);
				const char *k = op == IFS_OP_DEL ? "d" : op == IFS_OP_ADD ? "a" : "c";
				seen.push_back(k + std::to_string(ifindex));
			}
			rts_ifstate_dispose(rec, c);
		}
		return seen;
	}

	rt *add(uint32_t ifindex, uint8_t third = 0)
	{
		const uint8_t key[4] = {10, 77, third, 0};
		return rt_add(t, third != 0 ? 24 : 16, key, 0, RT_DAEMON, ifindex, 0, t->rtb_nh_discard,
		    nullptr);
	}

	static std::string log_line(rts_ifstate *record)
	{
		char buf[200] = {};
		rts_ifstate_type_methods(record->ifs_ident.type)->log(record, "T", buf, sizeof buf, 0);
		return buf;
	}
};

using V = std::vector<std::string>;

TEST_F(RouteRecords, LogLinesNameTheObjectLiveAndAfterItsDelete)
{
	// A reader that has not read the deletes keeps the records queued.
	rts_ifstate_client *c = open(IFSTATE_CLIENT_PFE, ~0ull, 0);
	EXPECT_EQ(log_line(t->rtb_ifstate), "T  RTTABLE: id 0 af 2 name " + std::string(t->rtb_name) +
	    " lrid 0 lrname " + std::string(t->rtb_lrname ? t->rtb_lrname : "") + "\n");
	rt *r = add(7, 9);
	ASSERT_NE(r, nullptr);
	rts_ifstate *rrec = r->rt_ifstate;
	std::string route = "T  ROUTE: af 2 prefix  a4d0900/24 nhidx " +
	    std::to_string(t->rtb_nh_discard->rnh_index) + "\n";
	EXPECT_EQ(log_line(rrec), route);
	rts_ifstate *nrec = t->rtb_nh_discard->rnh_ifstate;
	EXPECT_EQ(log_line(nrec), "T  NHOP: af 2 idx " +
	    std::to_string(t->rtb_nh_discard->rnh_index) + " type 0\n");
	// The deleted route's line comes from its deletion identity.
	rts_ifstate_ref(rrec);
	rt_delete(t, r);
	EXPECT_EQ(rrec->rts_ifs_ptr, nullptr);
	EXPECT_EQ(log_line(rrec), route);
	rts_ifstate_unref(rrec);
	(void)read(c);
}

TEST_F(RouteRecords, AReplayGivesEachClientClassOnlyItsRoutes)
{
	rt *a = add(5);
	rt *b = add(9);
	ASSERT_TRUE(a && b);
	ASSERT_TRUE(a->rt_flags & RTF_PFE);
	ASSERT_FALSE(b->rt_flags & RTF_PFE);
	// An engine or a PIC reads only the prefix's forwarding route; the
	// backup engine the routes queued for it, and none it was never sent.
	const uint64_t routes = 1ull << IFS_TYPE_RT;
	EXPECT_EQ(read(open(IFSTATE_CLIENT_PFE, routes, 1)), V{"a5"});
	EXPECT_EQ(read(open(IFSTATE_CLIENT_PIC, routes, 1)), V{"a5"});
	ASSERT_TRUE(a->rt_flags & RTF_RE_SENT);
	ASSERT_TRUE(b->rt_flags & RTF_RE_SENT);
	EXPECT_EQ(read(open(IFSTATE_CLIENT_RE, routes, 1)), (V{"a5", "a9"}));
	b->rt_flags &= ~RTF_RE_SENT;
	EXPECT_EQ(read(open(IFSTATE_CLIENT_RE, routes, 1)), V{"a5"});
	rt_delete(t, b);
	rt_delete(t, a);
}

TEST_F(RouteRecords, AChangeForOneClientTypeReachesOnlyThatType)
{
	const uint64_t routes = 1ull << IFS_TYPE_RT;
	rts_ifstate_client *sock = open_socket();
	rts_ifstate_client *engine = open(IFSTATE_CLIENT_PFE, routes, 0);
	rts_ifstate_client *backup = open(IFSTATE_CLIENT_RE, routes, 0);
	rt *r = add(4);
	ASSERT_NE(r, nullptr);
	(void)read(sock);
	(void)read(engine);
	// Queued for the backup engine at its add, the route is marked sent.
	ASSERT_TRUE(r->rt_flags & RTF_RE_SENT);
	EXPECT_EQ(read(backup), V{"a4"});
	rts_rt_ifstate_change_for_type(r, IFSTATE_CLIENT_PFE);
	EXPECT_EQ(read(engine), V{"c4"});
	EXPECT_EQ(read(sock), V{});
	EXPECT_EQ(read(backup), V{});
	rts_rt_ifstate_change_for_type(r, IFSTATE_CLIENT_RE);
	EXPECT_EQ(read(backup), V{"c4"});
	EXPECT_EQ(read(engine), V{});
	// The backup engine hears changes only of routes it was sent.
	r->rt_flags &= ~RTF_RE_SENT;
	rts_rt_ifstate_change_for_type(r, IFSTATE_CLIENT_RE);
	EXPECT_EQ(read(backup), V{});
	rt_delete(t, r);
}

TEST_F(RouteRecords, ATableWaitsForTheAddOfTheFiltersItNames)
{
	// The route's next hop is offered to the engines before the client
	// opens, so that only the route stands in the way.
	rnh_set_pfe(t->rtb_nh_discard, 1);
	rts_ifstate_client *c = open(IFSTATE_CLIENT_PFE, ~0ull, 0);
	rt *r = add(3);
	ASSERT_NE(r, nullptr);
	// A filter entry whose record the client has not read yet (a route
	// record stands in for the firewall type's record).
	dfw_t entry = {};
	entry.dfw_index = 4000;
	entry.dfw_ifstate = r->rt_ifstate;
	ASSERT_EQ(ift_insert(&dfw_tables, &entry, 4000), 0);
	auto depend = rts_ifstate_type_methods(IFS_TYPE_RTB)->get_parent;
	for (int slot = 0; slot < 7; slot++) {
		uint16_t *f = slot < 4 ? &t->rtb_filters[slot] : &t->rtb_filters2[slot - 4];
		*f = 4000;
		EXPECT_EQ(depend(c, t->rtb_ifstate), r->rt_ifstate) << slot;
		*f = 0;
	}
	EXPECT_EQ(depend(c, t->rtb_ifstate), nullptr);
	// Once the client has read the filter's add, nothing holds the table.
	t->rtb_filters[1] = 4000;
	(void)read(c);
	EXPECT_EQ(depend(c, t->rtb_ifstate), nullptr);
	t->rtb_filters[1] = 0;
	ift_remove(&dfw_tables, 4000);
	rt_delete(t, r);
}

TEST_F(RouteRecords, MacRoutesKeepTheirAddAndDeleteOnlyWhileTheHardwareLearns)
{
	struct Row {
		int family;
		uint16_t plen;
		int learning;
		bool keep;
	} rows[] = {
	    {AF_VPLS, 64, 1, true},
	    {AF_VPLS, 64, 0, false},
	    {AF_VPLS, 48, 1, false},
	    {AF_INET, 64, 1, false},
	};
	rt route = {};
	for (const Row &row : rows) {
		route.rt_plen = row.plen;
		vpls_hw_mac_learning_on = row.learning;
		EXPECT_EQ(rts_is_ifs_no_add_del_cancel(&route, row.family), row.keep)
		    << row.family << "/" << row.plen << " " << row.learning;
	}
	vpls_hw_mac_learning_on = 0;
	EXPECT_FALSE(rts_is_ifs_no_add_del_cancel(nullptr, AF_VPLS));
}


TEST_F(RouteRecords, AnInterfaceListNextHopWaitsForItsUnits)
{
	std::vector<uint32_t> units = nettest::first_units(2);
	ASSERT_GE(units.size(), 1u);
	iflist *list = nullptr;
	ASSERT_EQ(iflt_find_idl(units.data(), int(units.size()), IFLT_NH, &list, 0), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(iflt_nhrequest(0, 1, list, &nh, 0), 0);
	iflt_free(list, IFLT_NH);
	rnh_ref(nh);
	rts_ifstate_client *c = open(IFSTATE_CLIENT_PFE, ~0ull, 0);
	auto depend = rts_ifstate_type_methods(IFS_TYPE_RNH)->get_parent;
	EXPECT_EQ(depend(c, nh->rnh_ifstate), nullptr);
	// Any pending operation of a unit holds the next hop back, the last
	// unit's too (a route's record stands in for the unit's).
	ifl *last = ifl_by_index(units.back());
	rts_ifstate *own = last->ifl_ifstate;
	rt *r = add(6);
	ASSERT_NE(r, nullptr);
	(void)read(c);
	last->ifl_ifstate = r->rt_ifstate;
	EXPECT_EQ(depend(c, nh->rnh_ifstate), nullptr);
	rts_rt_ifstate_change_for_type(r, IFSTATE_CLIENT_PFE);
	EXPECT_EQ(depend(c, nh->rnh_ifstate), r->rt_ifstate);
	(void)read(c);
	EXPECT_EQ(depend(c, nh->rnh_ifstate), nullptr);
	last->ifl_ifstate = own;
	rt_delete(t, r);
	rnh_unref(nh);
}

TEST_F(RouteRecords, ADeletedMulticastNextHopKeepsItsMembersUntilFreed)
{
	std::vector<uint32_t> units = nettest::first_units(2);
	ASSERT_GE(units.size(), 1u);
	rnh *nh = nullptr;
	ASSERT_EQ(mnh_request_by_idl(AF_INET, units.data(), uint16_t(4 * units.size()), &nh), 0);
	ASSERT_NE(nh, nullptr);
	rnh_ref(nh);
	auto *m = reinterpret_cast<mnh *>(nh);
	std::vector<uint32_t> members;
	for (uint32_t i = 0; i < m->mnh_nchildren; i++)
		members.push_back(m->mnh_children[i]->rnh_index);
	uint16_t listidx = m->mnh_iflist->ifle_index;
	// A reader that has not passed the delete keeps the record queued.
	rts_ifstate_client *c = open(IFSTATE_CLIENT_PFE, ~0ull, 0);
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(nh->rnh_ifstate);
	rts_ifstate_ref(&rec->ifs);
	rnh_unref(nh);
	ASSERT_TRUE(rec->deleted);
	ASSERT_NE(rec->mdel, nullptr);
	EXPECT_EQ(rec->del.listidx, listidx);
	ASSERT_EQ(rec->mdel->count, members.size());
	for (size_t i = 0; i < members.size(); i++)
		EXPECT_EQ(rec->mdel->index[i], members[i]) << i;
	rts_ifstate_unref(&rec->ifs);
	(void)read(c);
}

} // namespace rtsock_rt_ifstate_test
} // namespace kernel
