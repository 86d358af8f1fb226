// The forwarding route of a prefix in the ifstate queue: the engines hear
// only the route chosen for each prefix.
// When the choice moves between the routes of a prefix, the engines read a
// change of the prefix, and a route they never carried is never deleted
// from them.

#include <string>
#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"

#include "../socket/socket_fixture.h"
#include "rt_ifstate_boot.h"

namespace kernel {

extern domain routedomain;

namespace rtsock_rt_pfe_test {

const rts_ifstate_client_methods rt_pfe_quiet = {};

struct RtPfeChoice : SocketTest {
	rts_ifstate_client *engine = nullptr;
	rtb *t = nullptr;

	void SetUp() override
	{
		rt_ifstate_test_boot();
		SocketTest::SetUp();
		if (rts_ifstate_client_types[IFSTATE_CLIENT_PFE] == nullptr)
			rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &rt_pfe_quiet);
		ASSERT_EQ(rts_ifstate_client_open(&engine, IFSTATE_CLIENT_PFE, 1ull << IFS_TYPE_RT, 0,
		    0, 0, "engine"), 0);
		t = rt_table_find(2, 0);
		ASSERT_NE(t, nullptr);
		(void)read(engine);
	}

	void TearDown() override
	{
		rts_ifstate_client_close(engine);
		SocketTest::TearDown();
	}

	// What a client reads now, as "a", "c" or "d" and the route's interface
	// index, for the routes of 10.77/16 (or, with a length of 0, of the
	// default prefix).
	std::vector<std::string> read(rts_ifstate_client *c, uint16_t plen = 16)
	{
		std::vector<std::string> seen;
		while (rts_ifstate *rec = rts_ifstate_get_next(c)) {
			int op = rts_ifsops_to_op(&rec->rts_ifs_ops, c);
			uint8_t info[44] = {};
			if (rec->ifs_ident.type == IFS_TYPE_RT && rts_ifstate_info(rec, info) == 44 &&
			    info[2] == plen && (plen == 0 || (info[16] == 10 && info[17] == 77))) {
				uint32_t ifindex;
				memcpy(&ifindex, info + 12, 4);
				const char *k = op == IFS_OP_DEL ? "d" : op == IFS_OP_ADD ? "a" : "c";
				seen.push_back(k + std::to_string(ifindex));
			}
			rts_ifstate_dispose(rec, c);
		}
		return seen;
	}

	rt *add(uint8_t type, uint32_t ifindex)
	{
		const uint8_t key[4] = {10, 77, 0, 0};
		return rt_add(t, 16, key, 0, type, ifindex, 0, t->rtb_nh_discard, nullptr);
	}
};

using V = std::vector<std::string>;

TEST_F(RtPfeChoice, TheEnginesFollowTheHeadOfThePrefix)
{
	rt *a = add(RT_DAEMON, 5);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(read(engine), V{"a5"});
	EXPECT_TRUE(a->rt_flags & RTF_PFE);
	// Less preferred: the engines do not hear of it.
	rt *b = add(RT_DAEMON, 9);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(read(engine), V{});
	EXPECT_FALSE(b->rt_flags & RTF_PFE);
	// Its delete is not sent without its add.
	rt_delete(t, b);
	EXPECT_EQ(read(engine), V{});
	// A more preferred route takes the prefix over: a change, not a delete.
	rt *c = add(RT_DAEMON, 3);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(read(engine), V{"c3"});
	EXPECT_TRUE(c->rt_flags & RTF_PFE);
	EXPECT_FALSE(a->rt_flags & RTF_PFE);
	// The head goes: the next route takes the prefix over.
	rt_delete(t, c);
	EXPECT_EQ(read(engine), V{"c5"});
	EXPECT_TRUE(a->rt_flags & RTF_PFE);
	// The last route goes: the prefix is deleted.
	rt_delete(t, a);
	EXPECT_EQ(read(engine), V{"d5"});
}

TEST_F(RtPfeChoice, WhatTheEnginesHadNotReadMovesToTheNewHead)
{
	rt *a = add(RT_DAEMON, 5);
	rt *c = add(RT_DAEMON, 3);
	ASSERT_TRUE(a && c);
	// Both came before the engine read: it reads only the new head's add.
	EXPECT_EQ(read(engine), V{"a3"});
	rt *d = add(RT_DAEMON, 1);
	ASSERT_NE(d, nullptr);
	rt_delete(t, d);
	// The head came and went unread: the engine reads the prefix's route
	// as it is now, and no delete.
	EXPECT_EQ(read(engine), V{"c3"});
	rt_delete(t, c);
	EXPECT_EQ(read(engine), V{"c5"});
	rt_delete(t, a);
	EXPECT_EQ(read(engine), V{"d5"});
}

TEST_F(RtPfeChoice, ARouteTheEnginesNeverCarryIsNeverSent)
{
	// Kind 2 routes never reach an engine; behind one, a candidate does
	// not take the prefix either while the head holds it.
	rt *n = add(RT_NOFORWARD, 0);
	ASSERT_NE(n, nullptr);
	EXPECT_FALSE(n->rt_flags & RTF_PFE);
	rt *k = add(RT_KERNEL, 0);
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(read(engine), V{});
	// The non-candidate head goes: the route behind it becomes the
	// prefix's forwarding route.
	rt_delete(t, n);
	EXPECT_EQ(read(engine), V{"a0"});
	EXPECT_TRUE(k->rt_flags & RTF_PFE);
	rt_delete(t, k);
	EXPECT_EQ(read(engine), V{"d0"});
}

TEST_F(RtPfeChoice, ARouteWithoutARecordIsNotChosen)
{
	// The table's permanent default route is in the tree but was never
	// published. A daemon's default route goes in front of it and away
	// again: the engines hear that route come and go, and the choice does
	// not land on the route they cannot be sent.
	const uint8_t zero[4] = {};
	rt *perm = rt_first(t->rtb_ops->rn_find(t, 0, zero, 0, 0, 0, 0));
	while (perm != nullptr && perm->rt_type != RT_PERM)
		perm = perm->rt_next;
	ASSERT_NE(perm, nullptr);
	ASSERT_EQ(perm->rt_ifstate, nullptr);
	rt *d = rt_add(t, 0, zero, 0, RT_DAEMON, 4, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(d->rt_next, perm);
	EXPECT_EQ(read(engine, 0), V{"a4"});
	rt_delete(t, d);
	EXPECT_EQ(read(engine, 0), V{"d4"});
	EXPECT_FALSE(perm->rt_flags & RTF_PFE);
	EXPECT_EQ(perm->rt_ifstate, nullptr);
	EXPECT_EQ(rts_ifstate_get_next(engine), nullptr);
}

} // namespace rtsock_rt_pfe_test
} // namespace kernel
