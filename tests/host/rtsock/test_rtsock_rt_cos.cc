// Route messages with class-of-service data: the route of an add or a
// change carries the message's data, a block the route cannot take refuses
// the request and leaves nothing behind, and an engine reading the ifstate
// queue has a route's class-of-service record before the route.

#include <string>
#include <vector>

#include "idl/rt_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "netrtsock/rtsock_handlers.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_rtcos_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

#include "discard_route.h"
#include "rt_ifstate_boot.h"

namespace kernel {
namespace rtsock_rt_cos_test {

const rts_ifstate_client_methods quiet = {};
using V = std::vector<std::string>;

// A daemon's route message for 10.78.<third>.0/24 in the IPv4 table over
// its discard next hop, with the given class-of-service data.
struct route_msg {
	uint8_t key[4] = {10, 78, 0, 0};
	std::vector<rt_cos_uinfo_rewrites> entries;
	rt_msg m = {};
	route_msg(int op, uint8_t third, uint16_t value, uint16_t index,
	    std::vector<rt_cos_uinfo_rewrites> e)
	    : entries(std::move(e))
	{
		key[2] = third;
		discard_route(m, op, key);
		m.rtm_cos = {1, value, index, entries.empty() ? nullptr : entries.data(),
		    uint32_t(entries.size())};
	}
	// The same route without class-of-service data.
	route_msg(int op, uint8_t third) : route_msg(op, third, 0, 0, {}) { m.rtm_cos = {}; }
};

struct RouteCos : ::testing::Test {
	rtb *t = nullptr;
	rts_ifstate_client *client = nullptr;

	void SetUp() override
	{
		rt_ifstate_test_boot();
		if (rt_cos_reports == nullptr)
			rts_rtcos_ifstate_init(nullptr);
		if (rts_ifstate_client_types[IFSTATE_CLIENT_PFE] == nullptr)
			rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &quiet);
		t = rt_table_find(2, 0);
		ASSERT_NE(t, nullptr);
		ASSERT_EQ(rts_ifstate_client_open(&client, IFSTATE_CLIENT_PFE,
		    (1ull << IFS_TYPE_RT) | (1ull << IFS_TYPE_RTCOS), 0, 0, 0, "cos"), 0);
	}

	void TearDown() override { rts_ifstate_client_close(client); }

	int request(route_msg &rm)
	{
		static rtcb daemon;
		mbuf *reply = nullptr;
		int error = rts_rtmproc(&rm.m, &reply, &daemon);
		EXPECT_EQ(reply, nullptr);
		return error;
	}

	rt *route(uint8_t third)
	{
		const uint8_t key[4] = {10, 78, third, 0};
		return t->rtb_ops->rn_find(t, 24, key, RT_DAEMON, 0, 0, 0);
	}

	// What the engine reads now: "cos a 5" for the add of the record of
	// index 5, "rt c 3" for a change of the route 10.78.3/24.
	V read()
	{
		V seen;
		while (rts_ifstate *rec = rts_ifstate_get_next(client)) {
			int op = rts_ifsops_to_op(&rec->rts_ifs_ops, client);
			const char *k = op == IFS_OP_DEL ? "d" : op == IFS_OP_ADD ? "a" : "c";
			uint8_t info[44] = {};
			if (rec->ifs_ident.type == IFS_TYPE_RTCOS) {
				uint16_t index;
				(void)rts_ifstate_info(rec, info);
				memcpy(&index, info, 2);
				seen.push_back(std::string("cos ") + k + " " + std::to_string(index));
			} else if (rec->ifs_ident.type == IFS_TYPE_RT &&
			    rts_ifstate_info(rec, info) == 44 && info[16] == 10 && info[17] == 78) {
				seen.push_back(std::string("rt ") + k + " " + std::to_string(info[18]));
			}
			rts_ifstate_dispose(rec, client);
		}
		return seen;
	}
};

rt_cos_data *
cos_of(const rt *r)
{
	return r != nullptr ? static_cast<rt_cos_data *>(r->rt_cosinfo) : nullptr;
}

uint32_t
record_count()
{
	uint32_t n = 0;
	for (uint16_t i = rt_cos_data_getnext_index(0); i != 0; i = rt_cos_data_getnext_index(i))
		n++;
	return n;
}

std::string
idx(const rt_cos_data *d)
{
	return std::to_string(d->index);
}

TEST_F(RouteCos, AnAddCarriesTheMessagesDataAndTheRouteWaitsForItsRecord)
{
	(void)read();
	route_msg add(RTM_ADD, 1, 0x31, 0, {{0, 0, 5}, {2, 1, 6}});
	ASSERT_EQ(request(add), 0);
	rt *r = route(1);
	rt_cos_data *d = cos_of(r);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->key.value, 0x31);
	for (int fc = 0; fc < RT_COS_CLASSES; fc++)
		for (int lp = 0; lp < RT_COS_PRIOS; lp++) {
			uint8_t want = fc == 0 && lp == 0 ? 5 : fc == 2 && lp == 1 ? 6 : RT_COS_NOQUEUE;
			EXPECT_EQ(d->key.queue[fc][lp], want) << fc << "/" << lp;
		}
	EXPECT_EQ(d->refcnt, 1u);
	EXPECT_EQ(rt_cos_data_find_by_index(d->index), d);
	// Until the engine has the record's add, the route waits for it.
	auto depend = rts_ifstate_type_methods(IFS_TYPE_RT)->get_parent;
	EXPECT_EQ(depend(client, r->rt_ifstate), d->ifstate);
	EXPECT_EQ(read(), (V{"cos a " + idx(d), "rt a 1"}));
	EXPECT_EQ(depend(client, r->rt_ifstate), nullptr);
	// A second route of the same data shares the record.
	route_msg same(RTM_ADD, 2, 0x31, 0, {{2, 1, 6}, {0, 0, 5}});
	ASSERT_EQ(request(same), 0);
	EXPECT_EQ(cos_of(route(2)), d);
	EXPECT_EQ(d->refcnt, 2u);
	EXPECT_EQ(read(), V{"rt a 2"});
	const std::string index = idx(d);	// the last delete frees the record
	for (uint8_t third : {1, 2}) {
		route_msg del(RTM_DELETE, third);
		EXPECT_EQ(request(del), 0);
	}
	EXPECT_EQ(read(), (V{"rt d 1", "rt d 2", "cos d " + index}));
}

TEST_F(RouteCos, TheRoutesMessageCarriesItsData)
{
	route_msg add(RTM_ADD, 4, 0x51, 0, {{3, 1, 7}, {1, 0, 2}});
	ASSERT_EQ(request(add), 0);
	rt *r = route(4);
	rt_cos_data *d = cos_of(r);
	ASSERT_NE(d, nullptr);
	mbuf *chain = nullptr;
	ASSERT_EQ(rts_rtmput(RTM_GET, 0, 2, 0, r, nullptr, 0, &chain), 0);
	ASSERT_NE(chain, nullptr);
	const rt_cos_uinfo &c = mtod<const rt_msg *>(chain)->rtm_cos;
	EXPECT_EQ(c.rcu_present, 1);
	EXPECT_EQ(c.rcu_value, 0x51);
	EXPECT_EQ(c.rcu_index, d->index);
	ASSERT_EQ(c.rcu_rewrites_count, 2u);
	ASSERT_NE(c.rcu_rewrites, nullptr);
	// Class, then loss priority order.
	EXPECT_EQ(c.rcu_rewrites[0].rw_row, 1);
	EXPECT_EQ(c.rcu_rewrites[0].rw_value, 2);
	EXPECT_EQ(c.rcu_rewrites[1].rw_row, 3);
	EXPECT_EQ(c.rcu_rewrites[1].rw_col, 1);
	EXPECT_EQ(c.rcu_rewrites[1].rw_value, 7);
	m_freem(chain);
	// A route without data says none.
	route_msg bare(RTM_CHANGE, 4);
	ASSERT_EQ(request(bare), 0);
	chain = nullptr;
	ASSERT_EQ(rts_rtmput(RTM_GET, 0, 2, 0, route(4), nullptr, 0, &chain), 0);
	EXPECT_EQ(mtod<const rt_msg *>(chain)->rtm_cos.rcu_present, 0);
	m_freem(chain);
	route_msg del(RTM_DELETE, 4);
	EXPECT_EQ(request(del), 0);
	(void)read();
}

TEST_F(RouteCos, AChangeReplacesTheRoutesData)
{
	route_msg add(RTM_ADD, 3, 0x41, 0, {{1, 0, 2}});
	ASSERT_EQ(request(add), 0);
	rt_cos_data *first = cos_of(route(3));
	ASSERT_NE(first, nullptr);
	uint16_t first_index = first->index;
	(void)read();
	route_msg change(RTM_CHANGE, 3, 0x42, 0, {{3, 1, 7}});
	ASSERT_EQ(request(change), 0);
	rt_cos_data *second = cos_of(route(3));
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->key.value, 0x42);
	EXPECT_EQ(second->key.queue[3][1], 7);
	EXPECT_EQ(second->refcnt, 1u);
	EXPECT_EQ(rt_cos_data_find_by_index(first_index), nullptr) << "the old data went";
	// The new record comes first, the old one goes after the route moved.
	EXPECT_EQ(read(), (V{"cos a " + idx(second), "rt c 3", "cos d " + std::to_string(first_index)}));
	// The same data again keeps the record.
	route_msg again(RTM_CHANGE, 3, 0x42, 0, {{3, 1, 7}});
	ASSERT_EQ(request(again), 0);
	EXPECT_EQ(cos_of(route(3)), second);
	EXPECT_EQ(second->refcnt, 1u);
	EXPECT_EQ(read(), V{"rt c 3"});
	// A change without data leaves the route without.
	uint16_t second_index = second->index;
	route_msg bare(RTM_CHANGE, 3);
	ASSERT_EQ(request(bare), 0);
	EXPECT_EQ(cos_of(route(3)), nullptr);
	EXPECT_EQ(rt_cos_data_find_by_index(second_index), nullptr);
	EXPECT_EQ(read(), (V{"rt c 3", "cos d " + std::to_string(second_index)}));
	route_msg del(RTM_DELETE, 3);
	EXPECT_EQ(request(del), 0);
}

// (block, add or change) -> the error; no route is made or replaced, no
// record is made or released, the next hop's references stand and the
// engine reads nothing.
TEST_F(RouteCos, ABlockTheRouteCannotTakeIsRefusedAndLeavesNothing)
{
	// A record that holds an index, and a route whose change is refused.
	route_msg holder(RTM_ADD, 4, 0x51, 0, {{0, 1, 1}});
	ASSERT_EQ(request(holder), 0);
	rt_cos_data *held = cos_of(route(4));
	ASSERT_NE(held, nullptr);
	route_msg existing(RTM_ADD, 5, 0x52, 0, {{1, 1, 2}});
	ASSERT_EQ(request(existing), 0);
	rt *old = route(5);
	rt_cos_data *old_cos = cos_of(old);
	ASSERT_NE(old_cos, nullptr);
	struct {
		const char *what;
		uint16_t value, index;
		std::vector<rt_cos_uinfo_rewrites> entries;
		bool missing;	// a count without entries
		int want;
	} cases[] = {
	    {"class 4", 0x61, 0, {{0, 0, 1}, {4, 0, 1}}, false, EINVAL},
	    {"loss priority 2", 0x62, 0, {{0, 2, 1}}, false, EINVAL},
	    {"an index another record holds", 0x63, held->index, {{0, 0, 3}}, false, EEXIST},
	    {"entries counted but not given", 0x64, 0, {}, true, EINVAL},
	};
	rnh *nh = t->rtb_nh_discard;
	for (auto &c : cases) {
		for (int op : {RTM_ADD, RTM_CHANGE}) {
			SCOPED_TRACE(std::string(c.what) + (op == RTM_ADD ? ", add" : ", change"));
			uint8_t third = op == RTM_ADD ? 6 : 5;
			route_msg rm(op, third, c.value, c.index, c.entries);
			if (c.missing)
				rm.m.rtm_cos.rcu_rewrites_count = 2;
			(void)read();
			uint32_t refs = nh->rnh_refcnt, routes = t->rtb_routes;
			uint32_t records = record_count();
			EXPECT_EQ(request(rm), c.want);
			EXPECT_EQ(nh->rnh_refcnt, refs);
			EXPECT_EQ(t->rtb_routes, routes);
			EXPECT_EQ(route(6), nullptr);
			EXPECT_EQ(route(5), old);
			EXPECT_EQ(cos_of(old), old_cos);
			EXPECT_EQ(old_cos->refcnt, 1u);
			EXPECT_EQ(held->refcnt, 1u);
			EXPECT_EQ(record_count(), records);
			EXPECT_EQ(read(), V{});
		}
	}
	// A delete does not read the block.
	route_msg del_with_block(RTM_DELETE, 4, 0x65, 0, {});
	del_with_block.m.rtm_cos.rcu_rewrites_count = 2;
	EXPECT_EQ(request(del_with_block), 0);
	EXPECT_EQ(route(4), nullptr);
	route_msg del(RTM_DELETE, 5);
	EXPECT_EQ(request(del), 0);
}

} // namespace rtsock_rt_cos_test
} // namespace kernel
