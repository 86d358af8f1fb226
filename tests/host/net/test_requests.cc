// Requests of the route-table, route, next-hop and device layers: result,
// error number, the state after, and the publications in their order.

#include "net_fixture.h"
#include "machine/early_alloc.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

namespace kernel {
extern const iff_procs *rt_local_iff_procs[RT_NAF];
}

namespace nettest {
namespace {

rtb_request
tbl_req(int af, uint16_t index, const char *name)
{
	rtb_request rq = {};
	rq.index = index;
	rq.af = uint8_t(af);
	rq.keyoff = 4;
	rq.defrt_nhtype = RNH_REJECT;
	rq.name = name;
	rq.namelen = name ? int(strlen(name)) + 1 : 0;
	return rq;
}

TEST(RouteTableRequests, Cases)
{
	struct {
		const char *what;
		int op;
		rtb_request rq;
		int want;
	} cases[] = {
	    {"family 0", 1, tbl_req(0, RTB_INDEX_ANY, "x"), EINVAL},
	    {"family without tables", 1, tbl_req(3, RTB_INDEX_ANY, "x"), EPFNOSUPPORT},
	    {"empty name", 1, tbl_req(2, RTB_INDEX_ANY, ""), EDESTADDRREQ},
	    {"existing name, other index", 1, tbl_req(2, 40, "default"), EEXIST},
	    {"existing index", 1, tbl_req(2, 0, "other"), EEXIST},
	    {"get missing", 4, tbl_req(2, 999, "x"), ENOENT},
	    {"delete missing", 3, tbl_req(2, 999, "x"), ENOENT},
	    {"delete-all missing", 7, tbl_req(2, 999, "x"), ENOENT},
	    {"clear unsupported", 6, tbl_req(2, 0, "x"), EOPNOTSUPP},
	    {"get-next past the end", 5, tbl_req(2, 60000, "x"), ENOENT},
	};
	for (auto &c : cases) {
		rtb *t = nullptr;
		EXPECT_EQ(rt_table_request(c.op, &c.rq, &t, nullptr), c.want) << c.what;
	}
	rtb_request bad = tbl_req(2, RTB_INDEX_ANY, "k17");
	bad.keyoff = 17;
	EXPECT_EQ(rt_table_request(1, &bad, nullptr, nullptr), EINVAL);
	bad.keyoff = 4;
	bad.lrid = LR_ID_UNSPEC;
	EXPECT_EQ(rt_table_request(1, &bad, nullptr, nullptr), EDESTADDRREQ);
	// A reserved table asks for its own table next-hop index.
	rtb_request r2 = tbl_req(28, 2, "v6two");
	r2.tablenh_index = 5;
	EXPECT_EQ(rt_table_request(1, &r2, nullptr, nullptr), EINVAL);
	EXPECT_EQ(rt_table_find(28, 2), nullptr);
}

TEST(RouteTableRequests, SharedNameIndexAndReservedNextHops)
{
	recorder rec;
	rtb *v4 = make_table(2, RTB_INDEX_ANY, "blue");
	rtb *v6 = make_table(28, RTB_INDEX_ANY, "blue");
	ASSERT_NE(v4, nullptr);
	ASSERT_NE(v6, nullptr);
	EXPECT_GE(v4->rtb_index, 3);
	EXPECT_EQ(v4->rtb_index, v6->rtb_index);
	EXPECT_EQ(rt_table_name_index_refs("blue"), 2u);
	// Eight permanent next hops and the table next hop, then the table.
	auto ev = rec.take();
	ASSERT_GE(ev.size(), 10u);
	EXPECT_EQ(ev[8], "rtb 1 " + std::to_string(v4->rtb_index));
	EXPECT_EQ(ev[9], "nh 1 15");
	uint16_t idx = v4->rtb_index;
	EXPECT_EQ(drop_table(v4), 0);
	EXPECT_EQ(rt_table_find(2, idx), nullptr);
	EXPECT_EQ(rt_table_find(28, idx), v6);
	EXPECT_EQ(rt_table_name_index_refs("blue"), 1u);
	EXPECT_EQ(drop_table(v6), 0);
	EXPECT_EQ(rt_table_name_index_refs("blue"), 0u);
	EXPECT_EQ(iflocal_find(idx), nullptr);
	uint32_t i;
	rtb_table_nh_index_to_use(28, 1, &i);
	EXPECT_EQ(i, 9u);
	rtb *t0 = rt_table_find(2, 0);
	rtb_perm_nh_index_to_use(t0, 3, &i);
	EXPECT_EQ(i, 25u);
	EXPECT_EQ(t0->rtb_nh_discard->rnh_index, 25u);
	EXPECT_EQ(rt_table_find(28, 1)->rtb_tablenh->rnh_index, 9u);
}

TEST(RouteTableRequests, DeletedWhileBoundIsReleasedWithTheLastBinding)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "bound");
	ASSERT_NE(t, nullptr);
	uint16_t idx = t->rtb_index;
	uint32_t got;
	rtb *bt;
	EXPECT_EQ(rt_table_if_request(1, 2, 1, idx, &got, &bt), 0);
	EXPECT_EQ(bt, t);
	EXPECT_EQ(t->rtb_refs, 1u);
	EXPECT_EQ(rt_table_if_request(1, 2, 9999, idx, &got, &bt), ENOENT);
	EXPECT_EQ(rt_table_if_request(1, 70, 1, idx, &got, &bt), ENOPROTOOPT);
	EXPECT_EQ(drop_table(t), 0);
	EXPECT_EQ(rt_table_find(2, idx), t);
	EXPECT_TRUE(t->rtb_flags & RTBF_DELETED);
	EXPECT_EQ(rt_table_if_request(1, 2, 2, idx, &got, &bt), EDESTADDRREQ);
	EXPECT_EQ(rt_table_if_request(3, 2, 1, idx, &got, &bt), 0);
	EXPECT_EQ(rt_table_find(2, idx), nullptr);
}

TEST(RouteTableRequests, DefaultsOfLogicalRouters)
{
	lr *l0 = lr_find(0);
	ASSERT_NE(l0, nullptr);
	EXPECT_EQ(l0->lr_defaults[2], rt_table_find(2, 0));
	EXPECT_EQ(rt_table_default[2], rt_table_find(2, 0));
	EXPECT_STREQ(rt_table_find(2, 0)->rtb_lrname, "null");
	rtb_request rq = tbl_req(2, RTB_INDEX_ANY, "lr7a");
	rq.lrid = 7;
	rtb *a = nullptr, *b = nullptr;
	ASSERT_EQ(rt_table_request(1, &rq, &a, nullptr), 0);
	rq = tbl_req(2, RTB_INDEX_ANY, "lr7b");
	rq.lrid = 7;
	ASSERT_EQ(rt_table_request(1, &rq, &b, nullptr), 0);
	EXPECT_EQ(lr_get_default_rtb(7, 2), a);
	EXPECT_EQ(lr_get_default_rtb(7, 28), rt_table_find(28, 0));	// falls back to router 0
	EXPECT_EQ(drop_table(a), 0);
	EXPECT_EQ(lr_get_default_rtb(7, 2), b);
	EXPECT_EQ(drop_table(b), 0);
	EXPECT_EQ(lr_find(7), nullptr);
}

TEST(RouteTableRequests, MatchLogicalRouterIndex)
{
	rtb_request rq = tbl_req(2, RTB_INDEX_ANY, "lr9m");
	rq.lrid = 9;
	rtb *t = nullptr;
	ASSERT_EQ(rt_table_request(1, &rq, &t, nullptr), 0);
	struct {
		const char *what;
		uint8_t slr;
		uint16_t table;
		int type;
		uint8_t rlrid;
		bool want;
	} cases[] = {
	    {"the table's router", 9, t->rtb_index, MATCH_RTB_LR, 0, true},
	    {"another router than the table's", 0, t->rtb_index, MATCH_RTB_LR, 9, false},
	    {"a missing table", 9, 4000, MATCH_RTB_LR, 9, false},
	    {"the given router", 9, 0, MATCH_LR_ID, 9, true},
	    {"another given router", 9, t->rtb_index, MATCH_LR_ID, 3, false},
	};
	for (int debug : {0, 1}) {
		lrdebug = debug;
		for (auto &c : cases)
			EXPECT_EQ(match_lr_index(c.slr, 2, c.table, c.type, c.rlrid), c.want) << c.what;
	}
	lrdebug = 0;
	EXPECT_EQ(drop_table(t), 0);
}

rt_req
route_req(uint16_t plen, const uint8_t *key, uint8_t type, uint8_t nhtype)
{
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = type;
	rq.nhtype = nhtype;
	return rq;
}

TEST(RouteRequests, CasesAndReports)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "routes");
	ASSERT_NE(t, nullptr);
	static const uint8_t k[4] = {192, 0, 2, 0}, zero[4] = {};
	struct {
		const char *what;
		int op;
		rt_req rq;
		int want;
	} cases[] = {
	    {"type 0", 1, route_req(24, k, 0, RNH_DISCARD), EINVAL},
	    {"type 3 by a request", 1, route_req(24, k, 3, RNH_DISCARD), EPERM},
	    {"type 2 with a unicast next hop", 1, route_req(24, k, 2, RNH_UNICAST), EINVAL},
	    {"type 4", 1, route_req(24, k, 4, RNH_DISCARD), EINVAL},
	    {"clone type", 1, route_req(24, k, 13, RNH_DISCARD), EPERM},
	    {"unknown next-hop type", 1, route_req(24, k, 1, 17), EINVAL},
	    {"delete missing", 3, route_req(24, k, 1, 0), ENOENT},
	    {"delete of the permanent default", 3, route_req(0, zero, 1, 0), EPERM},
	    {"get missing", 4, route_req(24, k, 1, 0), ENOENT},
	};
	recorder rec;
	for (auto &c : cases)
		EXPECT_EQ(rt_request(nullptr, t, c.op, &c.rq, nullptr, nullptr, 0, 0, nullptr),
		    c.want) << c.what;
	EXPECT_EQ(t->rtb_routes, 1u);
	EXPECT_TRUE(rec.take().empty());
	uint32_t discard_refs = t->rtb_nh_discard->rnh_refcnt;
	rt_req add = route_req(24, k, 1, RNH_DISCARD);
	rt *r1;
	ASSERT_EQ(rt_request(nullptr, t, 1, &add, nullptr, &r1, 0, 0, nullptr), 0);
	// An add over a daemon route replaces it and reads as a change.
	rt_req over = route_req(24, k, 1, RNH_REJECT);
	rt *r2;
	ASSERT_EQ(rt_request(nullptr, t, 1, &over, nullptr, &r2, 0, 0, nullptr), 0);
	EXPECT_EQ(r2->rt_nh, t->rtb_nh_reject);
	EXPECT_EQ(t->rtb_nh_discard->rnh_refcnt, discard_refs);
	rt_req get = route_req(24, k, 1, 0);
	rt *g;
	EXPECT_EQ(rt_request(nullptr, t, 4, &get, nullptr, &g, 0, 0, nullptr), 0);
	EXPECT_EQ(g, r2);
	// A change of a missing prefix adds it.
	static const uint8_t k2[4] = {198, 51, 100, 0};
	rt_req chg = route_req(24, k2, 1, RNH_DISCARD);
	ASSERT_EQ(rt_request(nullptr, t, 2, &chg, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"rt 1 24", "rt 2 24", "rt 1 24"}));
	EXPECT_EQ(rt_request(nullptr, t, 3, &chg, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(rt_request(nullptr, t, 3, &get, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"rt 3 24", "rt 3 24"}));
	EXPECT_EQ(t->rtb_routes, 1u);
	EXPECT_EQ(drop_table(t), 0);
}

// An interface route may forbid adds at its own prefix; only the first
// interface route of the prefix's chain, in chain order, decides, and a
// covering interface route never does.
TEST(RouteRequests, InterfaceRouteAtThePrefixRefusesAdds)
{
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "noadd");
	ASSERT_NE(t, nullptr);
	static const uint8_t k[4] = {203, 0, 113, 0};
	struct ifroute {
		uint16_t plen;
		uint8_t type;
		uint8_t kflags;
	};
	struct {
		const char *what;
		std::vector<ifroute> present;
		int want;
	} cases[] = {
	    {"flagged interface route at the prefix", {{24, 9, RTKF_NO_ADD_AT}}, EINVAL},
	    {"interface route at the prefix without the flag", {{24, 9, 0}}, 0},
	    {"flagged interface route covering the prefix", {{16, 9, RTKF_NO_ADD_AT}}, 0},
	    {"the first interface route of the chain has no flag",
	        {{24, 8, 0}, {24, 9, RTKF_NO_ADD_AT}}, 0},
	    {"the first interface route of the chain has the flag",
	        {{24, 8, RTKF_NO_ADD_AT}, {24, 9, 0}}, EINVAL},
	};
	for (auto &c : cases) {
		std::vector<rt *> made;
		for (const ifroute &x : c.present) {
			rt *r = rt_add(t, x.plen, k, 0, x.type, 0, 0, t->rtb_nh_discard, nullptr);
			ASSERT_NE(r, nullptr) << c.what;
			r->rt_kflags = x.kflags;
			made.push_back(r);
		}
		uint32_t routes = t->rtb_routes, refs = t->rtb_nh_discard->rnh_refcnt;
		rt_req add = route_req(24, k, RT_DAEMON, RNH_DISCARD);
		rt *r = nullptr;
		EXPECT_EQ(rt_request(nullptr, t, 1, &add, nullptr, &r, 0, 0, nullptr),
		    c.want) << c.what;
		if (c.want != 0) {
			EXPECT_EQ(t->rtb_routes, routes) << c.what;
			EXPECT_EQ(t->rtb_nh_discard->rnh_refcnt, refs) << c.what;
		} else {
			ASSERT_NE(r, nullptr) << c.what;
			EXPECT_EQ(t->rtb_ops->rn_find(t, 24, k, RT_DAEMON, 0, 0, 0), r) << c.what;
			EXPECT_EQ(rt_request(nullptr, t, 3, &add, nullptr, nullptr, 0, 0, nullptr),
			    0) << c.what;
		}
		for (rt *m : made)
			rt_delete(t, m);
	}
	EXPECT_EQ(t->rtb_routes, 1u);
	EXPECT_EQ(drop_table(t), 0);
}

TEST(RouteRequests, TableNextHopsChainLookups)
{
	rtb *a = make_table(2, RTB_INDEX_ANY, "chain-a");
	rtb *b = make_table(2, RTB_INDEX_ANY, "chain-b");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	static const uint8_t zero[4] = {}, net[4] = {203, 0, 113, 0};
	// a's 0/0 points at b's table next hop, beside a's permanent default
	// route; b discards 203.0.113/24.
	rt_req via = route_req(0, zero, 1, RNH_TABLE);
	via.nhindex = b->rtb_tablenh->rnh_index;
	ASSERT_EQ(rt_request(nullptr, a, 1, &via, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(a->rtb_routes, 2u);
	static const uint8_t half[4] = {128};
	rt_req d = route_req(24, net, 1, RNH_DISCARD);
	ASSERT_EQ(rt_request(nullptr, b, 1, &d, nullptr, nullptr, 0, 0, nullptr), 0);
	uint8_t hdr[20] = {0x45, 0, 0, 40};
	memcpy(hdr + 16, net, 4);
	hdr[19] = 7;
	rt *r;
	EXPECT_EQ(rtb_rt_lookup(a, hdr, &r), b->rtb_nh_discard);
	EXPECT_EQ(r->rt_plen, 24);
	// A table next hop that names its own table is refused.
	rt_req self = route_req(1, half, 1, RNH_TABLE);
	self.nhindex = a->rtb_tablenh->rnh_index;
	EXPECT_EQ(rt_request(nullptr, a, 1, &self, nullptr, nullptr, 0, 0, nullptr), EINVAL);
	rt_req hd = route_req(0, zero, 1, 0);
	EXPECT_EQ(rt_request(nullptr, a, 3, &hd, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(rt_request(nullptr, a, 3, &hd, nullptr, nullptr, 0, 0, nullptr), EPERM);
	EXPECT_EQ(rt_request(nullptr, b, 3, &d, nullptr, nullptr, 0, 0, nullptr), 0);
	EXPECT_EQ(drop_table(a), 0);
	EXPECT_EQ(drop_table(b), 0);
}

rnh_req
nh_req(uint32_t op, uint8_t type, uint32_t index, uint32_t adder, rnh **res)
{
	rnh_req rq = {};
	rq.rnh_req_op = op;
	rq.af = 2;
	rq.type = type;
	rq.index = index;
	rq.ifindex = 1;	// .local..1 in IPv4
	rq.adder = adder;
	rq.result = res;
	return rq;
}

TEST(NextHopRequests, CasesAndAdders)
{
	recorder rec;
	rnh *uc = nullptr;
	rnh_req add = nh_req(1, RNH_UNICAST, 0, 3, &uc);
	ASSERT_EQ(rnh_request(&add, nullptr), 0);
	ASSERT_NE(uc, nullptr);
	EXPECT_EQ(uc->rnh_refcnt, 1u);
	EXPECT_TRUE(is_nh_adder(uc, 3));
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"nh 1 2", "nh 2 2"}));
	uint32_t idx = uc->rnh_index;
	struct {
		const char *what;
		rnh_req rq;
		int want;
		bool result_is_uc;
	} cases[] = {
	    {"family 59", [] { auto r = nh_req(1, 2, 0, 3, nullptr); r.af = 59; return r; }(),
		EINVAL, false},
	    {"add of an existing index", nh_req(1, RNH_UNICAST, idx, 3, nullptr), EEXIST, true},
	    {"change of a missing one", nh_req(2, RNH_UNICAST, 999999, 3, nullptr), ENOENT, false},
	    {"unicast to list", nh_req(2, RNH_UNILIST, idx, 3, nullptr), EINVAL, false},
	    {"unicast change on a master", nh_req(2, RNH_UNICAST, idx, 3, nullptr), EOPNOTSUPP, true},
	    {"get of a missing one", nh_req(4, RNH_UNICAST, 999999, 3, nullptr), ENOENT, false},
	    {"discard add on a master", nh_req(1, RNH_DISCARD, 0, 3, nullptr), EOPNOTSUPP, false},
	    {"unknown operation", nh_req(9, RNH_UNICAST, idx, 3, nullptr), EINVAL, false},
	    {"delete by another adder", nh_req(3, RNH_UNICAST, idx, 4, nullptr), EPERM, true},
	};
	for (auto &c : cases) {
		rnh *res = reinterpret_cast<rnh *>(1);
		c.rq.result = &res;
		EXPECT_EQ(rnh_request(&c.rq, nullptr), c.want) << c.what;
		if (c.result_is_uc)
			EXPECT_EQ(res, uc) << c.what;
	}
	EXPECT_EQ(uc->rnh_refcnt, 1u);
	set_nh_adder(uc, 54);
	EXPECT_EQ(count_nh_adders(uc), 2);
	clear_nh_adder(uc, 54);
	rec.take();
	rnh_req del = nh_req(3, RNH_UNICAST, idx, 3, nullptr);
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
	EXPECT_EQ(rnh_lookup(idx), nullptr);
	EXPECT_EQ(rec.take(), (std::vector<std::string>{"nh 2 2"}));
	EXPECT_FALSE(rnh_has_valid_tag(nullptr));
}

TEST(NextHopRequests, DetachOfAReferencedNextHopLeavesADiscard)
{
	rnh *uc = nullptr;
	rnh_req add = nh_req(1, RNH_UNICAST, 0, 5, &uc);
	ASSERT_EQ(rnh_request(&add, nullptr), 0);
	rtb *t = rt_table_find(2, 0);
	static const uint8_t k[4] = {100, 64, 0, 0};
	rt_req rq = route_req(10, k, 1, RNH_UNICAST);
	rq.flags = RTF_NH_BY_INDEX;
	rq.nhindex = uc->rnh_index;
	rt *r;
	ASSERT_EQ(rt_request(nullptr, t, 1, &rq, nullptr, &r, 0, 0, nullptr), 0);
	uint32_t idx = uc->rnh_index;
	rnh_detach(uc);
	EXPECT_EQ(rnh_lookup(idx), uc);
	EXPECT_EQ(uc->rnh_type, RNH_DISCARD);
	EXPECT_EQ(r->rt_nh, uc);
	rt_req del = route_req(10, k, 1, 0);
	EXPECT_EQ(rt_request(nullptr, t, 3, &del, nullptr, nullptr, 0, 0, nullptr), 0);
	rnh_req d = nh_req(3, RNH_DISCARD, idx, 5, nullptr);
	d.type = RNH_DISCARD;
	EXPECT_EQ(rnh_request(&d, nullptr), EOPNOTSUPP);
	EXPECT_EQ(rnh_dc_delete_processing(5, uc), 0);	// the last holder lets go
	EXPECT_EQ(rnh_lookup(idx), nullptr);
}

// One list entry of the request layout.
void
list_entry(uint8_t *e, uint32_t member, uint16_t weight)
{
	memset(e, 0, RNHLIST_ENTRY_LEN);
	uint16_t len = RNHLIST_ENTRY_LEN;
	memcpy(e, &len, 2);
	memcpy(e + 8, &member, 4);
	memcpy(e + 92, &weight, 2);
}

TEST(NextHopRequests, UnicastListsAreShared)
{
	rnh *m[17] = {};
	for (int i = 0; i < 17; i++) {
		rnh_req add = nh_req(1, RNH_UNICAST, 0, 6, &m[i]);
		ASSERT_EQ(rnh_request(&add, nullptr), 0);
	}
	uint8_t buf[17 * RNHLIST_ENTRY_LEN];
	for (int i = 0; i < 17; i++)
		list_entry(buf + i * RNHLIST_ENTRY_LEN, m[i]->rnh_index, uint16_t(i % 2));
	rtb *t = rt_table_find(2, 0);
	rnh *l1, *l2, *l3;
	EXPECT_EQ(rnhlist_request(t, 3, RNHLIST_ENTRY_LEN, buf, 0, 2, &l1), EINVAL);
	EXPECT_EQ(rnhlist_request(t, 3, 17 * RNHLIST_ENTRY_LEN, buf, 0, 2, &l1), E2BIG);
	EXPECT_EQ(rnhlist_request(t, 4, 2 * RNHLIST_ENTRY_LEN, buf, 0, 2, &l1), EINVAL);
	ASSERT_EQ(rnhlist_request(t, 3, 3 * RNHLIST_ENTRY_LEN, buf, 0, 2, &l1), 0);
	EXPECT_GE(l1->rnh_index, nhid_get_extended_base());
	ASSERT_EQ(rnhlist_request(t, 3, 3 * RNHLIST_ENTRY_LEN, buf, 0, 2, &l2), 0);
	EXPECT_EQ(l1, l2);
	uint8_t rev[3 * RNHLIST_ENTRY_LEN];
	for (int i = 0; i < 3; i++)
		list_entry(rev + i * RNHLIST_ENTRY_LEN, m[2 - i]->rnh_index, uint16_t((2 - i) % 2));
	ASSERT_EQ(rnhlist_request(t, 3, 3 * RNHLIST_ENTRY_LEN, rev, 0, 2, &l3), 0);
	EXPECT_NE(l1, l3);
	// A lowest weight of 0 makes every member active.
	uint16_t w;
	int n;
	rnhlist_get_low_weights(l1, &w, &n);
	EXPECT_EQ(w, 0);
	EXPECT_EQ(n, 3);
	EXPECT_EQ(m[0]->rnh_refcnt, 3u);	// its adder and two lists
	rnh_ref(l1);
	rnh_unref(l1);	// last reference: the list goes, its members stay
	rnh_ref(l3);
	rnh_unref(l3);
	EXPECT_EQ(m[0]->rnh_refcnt, 1u);
	for (int i = 0; i < 17; i++)
		EXPECT_EQ(rnh_dc_delete_processing(6, m[i]), 0);
}

TEST(Redirects, OnlyTheCurrentGatewayMayRedirect)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "redirect");
	ASSERT_NE(t, nullptr);
	// 0/1 through a unicast next hop to 192.0.2.1 on .local..1.
	static const uint8_t gw1[8] = {8, 2, 0, 0, 192, 0, 2, 1};
	static const uint8_t gw2[8] = {8, 2, 0, 0, 192, 0, 2, 2};
	static const uint8_t other[8] = {8, 2, 0, 0, 192, 0, 2, 99};
	// An interface of its own: .local. units are point-to-point.
	static ifd dev;
	strcpy(dev.ifd_name, "ge-0/0/1");
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl unit;
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	static iff fam;
	fam.iff_af = 2;
	fam.iff_rtbindex = t->rtb_index;
	fam.iff_proc = rt_local_iff_procs[2];
	ASSERT_EQ(itable32_insert(iftable[2], &fam, unit.ifl_index), 0);
	iff_add(&unit, &fam);
	iff *f = &fam;
	uint32_t arrival = unit.ifl_index;
	rnh *via1;
	ASSERT_EQ(in_nhrequest(f, 1, RNH_UNICAST, 0, gw1, nullptr, &via1), 0);
	static const uint8_t low[4] = {};
	rt *cover = rt_add(t, 1, low, 0, RT_DAEMON, 0, 0, via1, nullptr);
	ASSERT_NE(cover, nullptr);
	// The gateways are reachable by interface host routes on that interface.
	static const uint8_t gw3[8] = {8, 2, 0, 0, 192, 0, 2, 3};
	rnh *via2, *via3;
	ASSERT_EQ(in_nhrequest(f, 1, RNH_UNICAST, 0, gw2, nullptr, &via2), 0);
	ASSERT_EQ(in_nhrequest(f, 1, RNH_UNICAST, 0, gw3, nullptr, &via3), 0);
	rt *h2 = rt_add(t, 32, gw2 + 4, 0, 7, arrival, 0, via2, nullptr);
	rt *h3 = rt_add(t, 32, gw3 + 4, 0, 7, arrival, 0, via3, nullptr);
	ASSERT_TRUE(h2 && h3);
	static const uint8_t dst[4] = {10, 0, 0, 1};
	redirect_stats = {};
	rt_redirect(t, 32, dst, arrival, gw2, other);
	EXPECT_EQ(redirect_stats.sender, 1u);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 32, dst, 0, 0, 0, 0), nullptr);
	rt_redirect(t, 32, dst, arrival, gw2, gw1);
	EXPECT_EQ(redirect_stats.added, 1u);
	rt *host = t->rtb_ops->rn_find(t, 32, dst, 0, 0, 0, 0);
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->rt_type, RT_KERNEL);
	EXPECT_EQ(static_cast<uint8_t *>(host->rt_nh->rnh_addr)[7], 2);
	// A second redirect, from the gateway now in use, changes the host route.
	rt_redirect(t, 32, dst, arrival, gw3, gw2);
	EXPECT_EQ(redirect_stats.changed, 1u);
	host = t->rtb_ops->rn_find(t, 32, dst, 0, 0, 0, 0);
	EXPECT_EQ(static_cast<uint8_t *>(host->rt_nh->rnh_addr)[7], 3);
	rt_redirect(t, 32, dst, arrival + 1, gw1, gw3);	// wrong arrival interface
	EXPECT_EQ(redirect_stats.no_route, 1u);
	rt_delete(t, host);
	rt_delete(t, cover);
	rt_delete(t, h2);
	rt_delete(t, h3);
	iff_remove(&fam);
	itable32_remove(iftable[2], unit.ifl_index);
	ifl_detach(&unit);
	ifd_detach(&dev);
	EXPECT_EQ(drop_table(t), 0);
}

int fake_config_result;
int
fake_ifdconfig(ifd *, int, const void *)
{
	return fake_config_result;
}

TEST(DeviceRequests, CasesPromiscuousModeAndHardDown)
{
	static ifd dev;
	strcpy(dev.ifd_name, "ge-0/0/0");
	dev.ifd_m.ifdconfig = fake_ifdconfig;
	dev.ifd_devflags = IFD_HARDDOWN;
	ASSERT_EQ(ifd_attach(&dev), 0);
	uint16_t di = dev.ifd_index;
	EXPECT_GE(di, 128);	// the general range; indexes of deleted devices stay taken
	EXPECT_EQ(ifd_by_index(di), &dev);
	static ifl unit;
	unit.ifl_unit = 5;
	ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	EXPECT_EQ(ifunit("ge-0/0/0.5", 10), &unit);
	dev.ifd_snapshot = malloc(212, M_IFSTAT, M_WAITOK | M_ZERO);
	struct {
		const char *what;
		int op;
		uint16_t index;
		const char *name;
		int want;
	} cases[] = {
	    {"operation 6", 6, di, nullptr, EINVAL},
	    {"add without a name", 1, 0, nullptr, EINVAL},
	    {"add of an existing name", 1, 0, "ge-0/0/0", EEXIST},
	    {"add without a creator", 1, 0, "xe-9/9/9", EINVAL},
	    {"delete of .local.", 3, 0, ".local.", EINVAL},
	    {"delete of a device with a unit", 3, di, nullptr, EBUSY},
	    {"get of a missing index", 4, 4000, nullptr, ENOENT},
	    {"change of a missing index", 2, 4000, nullptr, ENOENT},
	};
	for (auto &c : cases)
		EXPECT_EQ(ifd_request(nullptr, c.op, c.index, c.name ? int(strlen(c.name)) : 0,
		    c.name,
		    nullptr, nullptr), c.want) << c.what;
	// The busy delete released nothing.
	EXPECT_NE(dev.ifd_snapshot, nullptr);
	// The device's refusal is the result and leaves the mode unchanged.
	fake_config_result = EIO;
	EXPECT_EQ(ifpromisc(&dev, 1), EIO);
	EXPECT_EQ(dev.ifd_promisc, 0);
	EXPECT_FALSE(dev.ifd_ifflags & IFF_PROMISC);
	fake_config_result = 0;
	EXPECT_EQ(ifpromisc(&dev, 1), 0);
	EXPECT_TRUE(dev.ifd_ifflags & IFF_PROMISC);
	EXPECT_EQ(ifpromisc(&dev, 0), 0);
	EXPECT_FALSE(dev.ifd_ifflags & IFF_PROMISC);
	// The hard-down reset acts on a write, never on a read.
	const char *name = "ge-0/0/0";
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.ifd_reset_harddown", nullptr, nullptr, name,
	    strlen(name) + 1, nullptr, 0), 0);
	EXPECT_FALSE(dev.ifd_devflags & IFD_HARDDOWN);
	dev.ifd_devflags |= IFD_HARDDOWN;
	char buf[64];
	size_t len = sizeof(buf);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.ifd_reset_harddown", buf, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_STREQ(buf, "ge-0/0/0");
	EXPECT_TRUE(dev.ifd_devflags & IFD_HARDDOWN);
	char n61[62];
	memset(n61, 'y', 61);
	n61[61] = 0;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.ifd_reset_harddown", nullptr, nullptr, n61,
	    62, nullptr, 0), EINVAL);
	// A unit with a family is refused before anything is released.
	static iff fam;
	fam.iff_af = 2;
	iff_add(&unit, &fam);
	unit.ifl_counters = &fam;	// stands for the unit's counters
	EXPECT_EQ(ifl_request(nullptr, 3, &dev, 5, nullptr, nullptr), EBUSY);
	EXPECT_EQ(unit.ifl_counters, &fam);
	iff_remove(&fam);
	EXPECT_EQ(ifl_request(nullptr, 3, &dev, 5, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(ifl_request(nullptr, 4, &dev, 6, nullptr, nullptr), ENOENT);
	ifl_detach(&unit);
	EXPECT_EQ(ifd_request(nullptr, 3, di, 0, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(dev.ifd_snapshot, nullptr);
	ifd_detach(&dev);
	EXPECT_EQ(ifd_by_index(di), nullptr);
}

TEST(RequestSafety, IndexLimitsAndBackupIndexesAreErrors)
{
	static ifd d;
	strcpy(d.ifd_name, "ge-9/9/9");
	d.ifd_index = 65535;
	EXPECT_EQ(ifd_attach(&d), EINVAL);
	EXPECT_EQ(ifd_find("ge-9/9/9", 8), nullptr);
	// A backup that would choose a public index itself refuses the next hop.
	static vlx_kernel_caps caps;
	caps.is_state_replica = 1;
	vlx_kernel_caps *old = vlx_cap_p;
	vlx_cap_p = &caps;
	EXPECT_EQ(rnh_alloc2(sizeof(rnh), 0, 0), nullptr);
	rnh *priv = rnh_alloc2(sizeof(rnh), 0, 1);
	EXPECT_NE(priv, nullptr);
	vlx_cap_p = old;
	rnh_free(priv);
}

TEST(RequestSafety, ChangeWithoutMemoryLeavesTheRoute)
{
	rtb *t = make_table(AF_INET_RT, 62, "lowmem");
	ASSERT_NE(t, nullptr);
	const uint8_t net[4] = {10, 9, 8, 0};
	rt *r = rt_add(t, 24, net, 0, 1, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(r, nullptr);
	host_malloc_fail_after(0);
	rt *changed = rt_change(t, r, t->rtb_nh_reject);
	host_malloc_fail_after(-1);
	EXPECT_EQ(changed, nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 24, net, 0, 0, 0, 0), r);
	EXPECT_EQ(r->rt_nh, t->rtb_nh_discard);
	rt_delete(t, r);
	EXPECT_EQ(drop_table(t), 0);
}

// ----- a new table's permanent routes, told to route listeners only

std::vector<std::string> requests_listened;

void
requests_on_listen(rtb *, int op, rt *r)
{
	requests_listened.push_back(std::to_string(op) + " /" + std::to_string(r->rt_plen) +
	    " type " + std::to_string(r->rt_type));
}

TEST(RouteTableRequests, NewTableTellsRouteListenersItsPermanentRoutes)
{
	rt_report_hooks hooks = {nullptr, nullptr, nullptr, nullptr, requests_on_listen};
	const rt_report_hooks *saved = rt_reports;
	rt_reports = &hooks;
	requests_listened.clear();
	rtb *t = make_table(AF_INET_RT, 61, "listened");
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(requests_listened, (std::vector<std::string>{"1 /0 type 5"}));
	// Of a table's routes, the permanent ones and those of length 0 are
	// told, in the tree's order; other routes have been told by their adds.
	const uint8_t host[4] = {10, 0, 0, 9}, net[4] = {10, 0, 0, 0};
	rt *perm = rt_add(t, 32, host, 0, RT_PERM, 0, 0, t->rtb_nh_discard, nullptr);
	rt *daemon = rt_add(t, 24, net, 0, 1, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_TRUE(perm != nullptr && daemon != nullptr);
	requests_listened.clear();
	rtb_update(1, t);
	EXPECT_EQ(requests_listened, (std::vector<std::string>{"1 /0 type 5", "1 /32 type 5"}));
	requests_listened.clear();
	rtb_update(2, t);
	EXPECT_TRUE(requests_listened.empty()) << "only a new table tells its routes";
	rt_delete(t, perm);
	rt_delete(t, daemon);
	rt_reports = saved;
	EXPECT_EQ(drop_table(t), 0);
}

// ----- get-next of logical units

// All units a walk by index returns, from the start.
std::vector<ifl *>
requests_walk_units()
{
	std::vector<ifl *> seen;
	uint32_t from = 0;
	for (ifl *l; (l = ifl_rtcb_getnext_ifl(serving(), from, 0, 0, nullptr, 0, 1)) != nullptr &&
	    seen.size() < 100000; from = l->ifl_index)
		seen.push_back(l);
	return seen;
}

TEST(LogicalUnitRequests, GetNextByIndexAndByDevice)
{
	static ifd gdev, pdev;
	strcpy(gdev.ifd_name, "ge-3/0/0");
	strcpy(pdev.ifd_name, "pv-3/0/0");
	ASSERT_EQ(ifd_attach(&gdev), 0);
	ASSERT_EQ(ifd_attach(&pdev), 0);
	pdev.ifd_kflags |= IFDKF_PRIVATE;
	static ifl g[3], p;
	for (uint32_t u = 0; u < 3; u++) {
		g[u].ifl_unit = 2 * u;
		ASSERT_EQ(ifl_attach(&gdev, &g[u], 0), 0);
	}
	ASSERT_EQ(ifl_attach(&pdev, &p, 0), 0);
	ASSERT_LT(p.ifl_index, 64u);	// the private range
	ASSERT_GE(g[0].ifl_index, 64u);
	// By device (by index or name): the units after a unit number.
	EXPECT_EQ(ifl_rtcb_getnext_ifl(nullptr, 0, gdev.ifd_index, 0, nullptr, 0, 0), &g[1]);
	EXPECT_EQ(ifl_rtcb_getnext_ifl(nullptr, 0, 0, 8, "ge-3/0/0", 3, 0), &g[2]);
	EXPECT_EQ(ifl_rtcb_getnext_ifl(nullptr, 0, gdev.ifd_index, 0, nullptr, 4, 0), nullptr);
	EXPECT_EQ(ifl_rtcb_getnext_ifl(nullptr, 0, 9999, 0, nullptr, 0, 0), nullptr);
	EXPECT_EQ(ifl_rtcb_getnext_ifl(nullptr, 0, 0, 8, "xe-9/9/9", 0, 0), nullptr);
	// The device path of the request itself.
	ifl *out = nullptr;
	EXPECT_EQ(ifl_request(nullptr, 5, &gdev, 2, nullptr, &out), 0);
	EXPECT_EQ(out, &g[2]);
	EXPECT_EQ(ifl_request(nullptr, 5, &gdev, 4, nullptr, &out), ENOENT);
	// By index: every unit once, in index order, though g[0] also sits at
	// an alias index.
	uint32_t alias;
	ASSERT_EQ(itable32_alloc(iftable[0], &g[0], &alias, ITABLE_RANGE_GENERAL), 0);
	std::vector<ifl *> all = requests_walk_units();
	for (size_t i = 1; i < all.size(); i++)
		EXPECT_LT(all[i - 1]->ifl_index, all[i]->ifl_index);
	for (ifl *mine : {&g[0], &g[1], &g[2], &p})
		EXPECT_EQ(std::count(all.begin(), all.end(), mine), 1) << mine->ifl_unit;
	// A socket without read permission on a backup sees the private range
	// only.
	auto [priv, with_read] = backup_reader_walks(requests_walk_units);
	EXPECT_EQ(std::count(priv.begin(), priv.end(), &p), 1);
	for (ifl *l : priv)
		EXPECT_LT(l->ifl_index, 64u);
	EXPECT_EQ(with_read, all.size());
	itable32_remove(iftable[0], alias);
	for (ifl *l : {&g[0], &g[1], &g[2], &p})
		ifl_detach(l);
	ifd_detach(&gdev);
	ifd_detach(&pdev);
}

} // namespace
} // namespace nettest
