// The IPv4 state of route tables: permanent next hops and routes, the
// auxiliary record, the refusals of the table operation, deletion, and
// the protocol demultiplexing array.

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "inet_fixture.h"

#include <array>

#include "net/rnh/nhid.h"
#include "net/route/route.h"
#include "netinet/tcp/tcp_mss_table.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/protosw.h"

namespace {

using namespace kernel;
using namespace inettest;

struct perm_expect {
	rnh *rtb::*slot;
	uint8_t type;
	rnh_output_t output;
};

TEST(IpRtTable, EightPermanentNextHopsInSlotOrder)
{
	const perm_expect want[8] = {
	    {&rtb::rtb_nh_mcast, RNH_MCAST, in_bmcast_output},
	    {&rtb::rtb_nh_bcast, RNH_BCAST, in_bmcast_output},
	    {&rtb::rtb_nh_receive, RNH_RECEIVE, in_recv_output},
	    {&rtb::rtb_nh_discard, RNH_DISCARD, discard_output},
	    {&rtb::rtb_nh_mdiscard, RNH_MDISCARD, in_mdiscard_output},
	    {&rtb::rtb_nh_reject, RNH_REJECT, in_reject_output},
	    {&rtb::rtb_nh_local, RNH_LOCAL, ip_input},
	    {&rtb::rtb_nh_type16, RNH_PROHIBIT, in_reject_output},
	};
	// A built-in table takes the reserved indexes of its slots.
	rtb *t1 = rt_table_find(AF_INET_RT, 1);
	ASSERT_NE(t1, nullptr);
	for (int s = 0; s < 8; s++) {
		SCOPED_TRACE(s);
		rnh *nh = t1->*want[s].slot;
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_type, want[s].type);
		EXPECT_EQ(nh->rnh_output, want[s].output);
		EXPECT_EQ(nh->rnh_table, 1);
		uint32_t idx;
		rtb_perm_nh_index_to_use(t1, s, &idx);
		EXPECT_EQ(nh->rnh_index, idx);
		EXPECT_EQ(nhid_lookup_idx(idx), nh);
	}
	EXPECT_EQ(t1->rtb_nh_receive->rnh_pfe, 1);
	EXPECT_EQ(t1->rtb_nh_discard->rnh_flags & RNHF_FORWARD, RNHF_FORWARD);
	EXPECT_EQ(t1->rtb_nh_reject->rnh_flags & RNHF_FORWARD, 0);
	EXPECT_NE(t1->rtb_afdata, nullptr);
	EXPECT_EQ(t1->rtb_rtprocs, &ip_route_procs);
	EXPECT_EQ(t1->rtb_routes, IN_RTB_PERM_ROUTES_BMCAST);
	// The local family of the table carries the IPv4 procedures.
	ifl *l = iflocal_find(1);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(iff_find(l, AF_INET_RT)->iff_proc, &ipnull_procs);
}

TEST(IpRtTable, PermanentRoutesByFlag)
{
	struct {
		uint16_t options;
		uint32_t routes;
	} cases[] = {{0, 2}, {IN_RTB_BMCAST, 5}};
	for (auto c : cases) {
		SCOPED_TRACE(c.options);
		int64_t nhs = live(M_RTNEXTHOP), tables = live(M_RTABLE);
		rtb *t = make_ipv4_table(60, "perm-routes", c.options);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->rtb_routes, c.routes);
		uint8_t key[32] = {};
		auto lookup = [&](std::array<uint8_t, 4> a) {
			std::memcpy(key + 12, a.data(), 4);
			rt *r;
			return rtb_rt_lookup(t, key, &r);
		};
		EXPECT_EQ(lookup({0, 0, 0, 0}), t->rtb_nh_discard);
		EXPECT_EQ(lookup({198, 51, 100, 7}), t->rtb_nh_reject);
		if (c.options) {
			EXPECT_EQ(lookup({255, 255, 255, 255}), t->rtb_nh_bcast);
			EXPECT_EQ(lookup({224, 0, 0, 1}), t->rtb_nh_mcast);
			EXPECT_EQ(lookup({239, 1, 2, 3}), t->rtb_nh_mdiscard);
		} else {
			EXPECT_EQ(lookup({224, 0, 0, 1}), t->rtb_nh_reject);
		}
		ASSERT_EQ(nettest::drop_table(t), 0);
		EXPECT_EQ(rt_table_find(AF_INET_RT, 60), nullptr);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs) << "permanent next hops are all freed";
		EXPECT_EQ(live(M_RTABLE), tables) << "the auxiliary record is freed";
	}
}

TEST(IpRtTable, DefaultRouteType)
{
	struct {
		int deftype;
		int error;
	} cases[] = {{RNH_DISCARD, 0}, {RNH_REJECT, 0}, {RNH_RECEIVE, 0}, {RNH_PROHIBIT, 0},
	    {RNH_LOCAL, EINVAL}, {RNH_BCAST, EINVAL}, {RNH_UNICAST, EINVAL}};
	for (auto c : cases) {
		SCOPED_TRACE(c.deftype);
		int64_t nhs = live(M_RTNEXTHOP), tables = live(M_RTABLE);
		int error = -1;
		rtb *t = make_ipv4_table(61, "deftype", IN_RTB_BMCAST, 0, c.deftype, &error);
		EXPECT_EQ(error, c.error);
		if (t == nullptr) {
			EXPECT_EQ(live(M_RTNEXTHOP), nhs) << "a refused add leaves nothing";
			EXPECT_EQ(live(M_RTABLE), tables);
			continue;
		}
		uint8_t key[32] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 203, 0, 113, 5};
		rt *r;
		rnh *want;
		ASSERT_EQ(rt_table_getnh(t, c.deftype, &want), 0);
		EXPECT_EQ(rtb_rt_lookup(t, key, &r), want);
		ASSERT_EQ(nettest::drop_table(t), 0);
	}
}

TEST(IpRtTable, RefusedTables)
{
	struct {
		const char *what;
		int8_t type;
		uint16_t options;
		int error;
	} cases[] = {
	    {"type 1", 1, IN_RTB_BMCAST, EINVAL},
	    {"flag word 4", 0, 4, EINVAL},
	    {"type 4 looks up sources", 4, IN_RTB_BMCAST, 0},
	    {"type -2", -2, 0, 0},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.what);
		int64_t nhs = live(M_RTNEXTHOP);
		int error = -1;
		rtb *t = make_ipv4_table(62, "refused", c.options, c.type, RNH_REJECT, &error);
		EXPECT_EQ(error, c.error);
		if (t != nullptr)
			ASSERT_EQ(nettest::drop_table(t), 0);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	}
}

TEST(IpRtTable, DeleteRefusedWhileRoutesRemain)
{
	rtb *t = make_ipv4_table(63, "busy");
	ASSERT_NE(t, nullptr);
	static const uint8_t net[4] = {10, 1, 0, 0};
	rt *r = rt_add(t, 16, net, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ip_rttable_op(t, 3, 0, 0), EBUSY);
	EXPECT_NE(t->rtb_afdata, nullptr) << "a refused delete changes nothing";
	t->rtb_flags |= RTBF_DONT_FREE;
	rt_delete(t, r);
	EXPECT_EQ(ip_rttable_op(t, 3, 0, 0), EBUSY) << "marked not to be freed";
	t->rtb_flags &= ~RTBF_DONT_FREE;
	t->rtb_refs = 1;
	EXPECT_EQ(ip_rttable_op(t, 3, 0, 0), EBUSY) << "referenced";
	t->rtb_refs = 0;
	EXPECT_EQ(ip_rttable_op(t, 7, 0, 0), EOPNOTSUPP);
	ASSERT_EQ(nettest::drop_table(t), 0);
}

TEST(IpRtTable, DeleteRemovesClones)
{
	rtb *t = make_ipv4_table(64, "clones");
	ASSERT_NE(t, nullptr);
	for (uint8_t i = 1; i <= 3; i++) {
		const uint8_t host[4] = {10, 2, 0, i};
		ASSERT_NE(rt_clone_add(t, 32, host, RT_CLONE, 0, nullptr), nullptr);
	}
	EXPECT_EQ(t->rtb_clones + t->rtb_ifclones, 3u);
	ASSERT_EQ(nettest::drop_table(t), 0);
	EXPECT_EQ(rt_table_find(AF_INET_RT, 64), nullptr);
}

TEST(IpRtTable, AddAllPermMakesOnlyTheMissing)
{
	rtb *t = make_ipv4_table(65, "missing");
	ASSERT_NE(t, nullptr);
	rnh *before[8] = {t->rtb_nh_mcast, t->rtb_nh_bcast, t->rtb_nh_receive, t->rtb_nh_discard,
	    t->rtb_nh_mdiscard, t->rtb_nh_reject, t->rtb_nh_local, t->rtb_nh_type16};
	// The prohibit next hop carries no route: it goes at once.
	int64_t nhs = live(M_RTNEXTHOP);
	rnh *gone = t->rtb_nh_type16;
	t->rtb_nh_type16 = nullptr;
	rnh_detach(gone);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs - 1);
	iff *f = iff_find(iflocal_find(65), AF_INET_RT);
	ASSERT_EQ(ip_add_all_perm_nh(t, f), 0);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	rnh *after[8] = {t->rtb_nh_mcast, t->rtb_nh_bcast, t->rtb_nh_receive, t->rtb_nh_discard,
	    t->rtb_nh_mdiscard, t->rtb_nh_reject, t->rtb_nh_local, t->rtb_nh_type16};
	for (int s = 0; s < 7; s++)
		EXPECT_EQ(after[s], before[s]) << "slot " << s << " is kept";
	ASSERT_NE(after[7], nullptr);
	EXPECT_EQ(after[7]->rnh_type, RNH_PROHIBIT);
	EXPECT_EQ(after[7]->rnh_table, 65);
	ASSERT_EQ(nettest::drop_table(t), 0);
}

TEST(IpRtTable, ProtocolDemultiplexing)
{
	domain *saved = domains;
	inetdomain.dom_next = nullptr;
	domains = &inetdomain;
	ip_protox_init();
	domains = saved;
	struct {
		int proto;
		int row;
	} cases[] = {{1, 4}, {2, 5}, {6, 2}, {17, 1}, {46, 6}, {50, 7}, {51, 8}, {47, 9}, {4, 10},
	    {41, 11}, {103, 3}, {0, 3}, {255, 3}};
	for (auto c : cases)
		EXPECT_EQ(ip_protox[c.proto], c.row) << "protocol " << c.proto;
	// Rows of protocols not built drop and count what reaches them.
	uint32_t before = ip_pending_stats.proto_input;
	inetsw[ip_protox[50]].pr_input(m_gethdr(M_DONTWAIT, MT_DATA), 20);
	EXPECT_EQ(ip_pending_stats.proto_input, before + 1);
	// The tunnels' rows: GRE, then IPv4 and IPv6 in IPv4.
	EXPECT_EQ(inetsw[9].pr_input, gre_input);
	EXPECT_EQ(inetsw[10].pr_input, ipip_input);
	EXPECT_EQ(inetsw[11].pr_input, ipip_input);
	EXPECT_EQ(inetsw[12].pr_protocol, PROTO_SPACER);
	EXPECT_EQ(inetsw[16].pr_protocol, PROTO_SPACER);
	EXPECT_EQ(inetsw[17].pr_protocol, 0);
	EXPECT_EQ(inetsw[17].pr_type, 3);
}

} // namespace

namespace {

using namespace kernel;
using namespace inettest;

TEST(IpRtTable, RepeatedCreateAndDeleteLeavesNothing)
{
	int64_t nhs = -1, tables = -1;
	for (int i = 0; i < 40; i++) {
		SCOPED_TRACE(i);
		int error = -1;
		rtb *t = make_ipv4_table(66, "cycle", IN_RTB_BMCAST, 0, RNH_REJECT, &error);
		ASSERT_EQ(error, 0);
		ASSERT_EQ(nettest::drop_table(t), 0);
		if (i == 0) {
			nhs = live(M_RTNEXTHOP);
			tables = live(M_RTABLE);
		}
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(live(M_RTABLE), tables);
	}
}

// A table's TCP MSS settings go with the table; another table's stay.
TEST(IpRtTable, DeleteDropsTheTablesMssSettings)
{
	rtb *t = make_ipv4_table(67, "mss-blue");
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(tcpmss_rtb_aux_init(), 0);
	const char *names[2] = {"mss-blue", "mss-red"};
	for (const char *name : names) {
		tcpmss_rtb_aux *n = nullptr;
		ASSERT_EQ(tcpmss_init_rtb_aux_node(&n, t->rtb_lrid, 179, AF_INET_RT, name), 0);
		n->tma_next = tcpmss_rtb_aux_root->tmr_nodes;
		tcpmss_rtb_aux_root->tmr_nodes = n;
	}
	uint8_t lr = t->rtb_lrid;
	ASSERT_EQ(nettest::drop_table(t), 0);
	EXPECT_EQ(tcpmss_find_rtb_aux_node(lr, 179, AF_INET_RT, "mss-blue"), nullptr);
	tcpmss_rtb_aux *red = tcpmss_find_rtb_aux_node(lr, 179, AF_INET_RT, "mss-red");
	ASSERT_NE(red, nullptr);
	rtb other = {};
	other.rtb_af = AF_INET_RT;
	other.rtb_lrid = lr;
	std::strcpy(other.rtb_name, "mss-red");
	EXPECT_EQ(tcpmss_rtb_aux_delete(&other), 0);
	EXPECT_EQ(tcpmss_rtb_aux_root, nullptr) << "the last settings took the root";
}

} // namespace
