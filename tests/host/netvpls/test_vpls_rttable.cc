// VPLS route tables through the route-table requests: the add with its
// permanent next hops, default route and aux; the refused adds, which
// leave nothing; the table next hops; the flush of learnt addresses; the
// delete refused while a next hop names the table; the table entries a
// daemon's route-table message sets and reads back.

#include "learn_fixture.h"
#include "../rtsock_msgs/msgs_fixture.h"

#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rtb.h"
#include "netvpls/vpls_rttable.h"
#include "netvpls/vpls_token.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace vplstest;

TEST(VplsRtTable, AddMakesPermanentNextHopsDefaultRouteAndAux)
{
	added_instance inst("vplsk-rt-add");
	rtb *t = inst.t;
	ASSERT_NE(t, nullptr);
	EXPECT_NE(vrtb_of(t), nullptr);
	struct {
		rnh *nh;
		uint8_t type;
		rnh_output_t out;
	} perms[] = {{t->rtb_nh_discard, RNH_DISCARD, discard_output},
	    {t->rtb_nh_reject, RNH_REJECT, discard_output}, {t->rtb_nh_local, RNH_LOCAL, vpls_input}};
	iff *local = vpls_ifl_family(iflocal_find(t->rtb_index));
	ASSERT_NE(local, nullptr);
	for (auto &p : perms) {
		ASSERT_NE(p.nh, nullptr);
		EXPECT_EQ(p.nh->rnh_type, p.type);
		EXPECT_EQ(p.nh->rnh_output, p.out);
		EXPECT_EQ(p.nh->rnh_iff, local);
		EXPECT_EQ(p.nh->rnh_table, t->rtb_index);
	}
	EXPECT_EQ(local->iff_proc, &vpls_null_procs);
	EXPECT_EQ(t->rtb_rtprocs, &vpls_route_procs);
	EXPECT_NE(get_vpls_rtb_aux(t->rtb_index), nullptr);
	static const uint8_t any[8] = {0, 0, 2, 0, 0, 0, 0, 1};
	rt *def = t->rtb_ops->rn_find(t, 0, any, 0, 0, 0, 0);
	ASSERT_NE(def, nullptr);
	EXPECT_EQ(def->rt_plen, 0);
	EXPECT_EQ(def->rt_nh, t->rtb_nh_discard) << "the kind asked for";
	EXPECT_NE(def->rt_flags & 0x20, 0);
	EXPECT_EQ(vpls_rttable_op(t, VPLS_RTB_CHANGE, 0, 0), 0);
	EXPECT_EQ(vpls_rttable_op(t, 4, 0, 0), EOPNOTSUPP);

	// The local family gone: a (re)add is refused before anything is made.
	ifl *l = iflocal_find(t->rtb_index);
	iff *saved = l->ifl_families;
	l->ifl_families = nullptr;
	EXPECT_EQ(vpls_rttable_op(t, VPLS_RTB_ADD, 0, RNH_DISCARD), EINVAL);
	l->ifl_families = saved;
}

TEST(VplsRtTable, ADefaultKindOtherThanDiscardOrRejectLeavesNothing)
{
	for (int kind : {2, 8, 15}) {
		int error = 0;
		rtb *t = nettest::add_table({VPLS_AF, RTB_INDEX_ANY, "vplsk-rt-bad", 0, 0, kind},
		    &error);
		EXPECT_EQ(t, nullptr) << kind;
		EXPECT_EQ(error, EINVAL) << kind;
		EXPECT_EQ(rt_table_name_find(VPLS_AF, sizeof("vplsk-rt-bad"), "vplsk-rt-bad"), nullptr);
	}
	// Nothing was left behind: the same name adds now.
	added_instance inst("vplsk-rt-bad");
	EXPECT_NE(inst.t, nullptr);
}

// Op 7: learnt addresses go, static ones stay.
void
check_flush(rtb *t)
{
	vpls_rtb_aux *aux = get_vpls_rtb_aux(t->rtb_index);
	ASSERT_NE(aux, nullptr);
	learning_unit u("vplsk-fl0", t->rtb_index);
	for (uint32_t i = 1; i <= 5; i++)
		ASSERT_EQ(learn(u, mac(i)), 0);
	ASSERT_EQ(aux->vra_num_learnt, 5);
	EXPECT_EQ(vpls_rttable_op(t, VPLS_RTB_FLUSH, 0, 0), 0);
	EXPECT_EQ(aux->vra_num_learnt, 0);
	EXPECT_EQ(u.learnt(), 0u);
	rnh *nh = nullptr;
	ASSERT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr, nullptr,
	    &nh), 0);
	const mac s(77);
	rt *r = rt_add(t, VPLS_MAC_PLEN, s.b, 0, VPLS_RT_STATIC_SMAC, u.index(), VPLS_RTF_STATIC,
	    nh, nullptr);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(learn(u, s, r), 0);
	ASSERT_EQ(learn(u, mac(6)), 0);
	EXPECT_EQ(vpls_rttable_op(t, VPLS_RTB_FLUSH, 0, 0), 0);
	EXPECT_EQ(aux->vra_num_learnt, 1) << "the static address stays";
	EXPECT_NE(t->rtb_ops->rn_find(t, VPLS_MAC_PLEN, s.b, 0, 0, 0, 0), nullptr);
}

TEST(VplsRtTable, TableNextHopsFlushAndTheBusyDelete)
{
	added_instance a("vplsk-rt-a");
	auto *b = new added_instance("vplsk-rt-b");
	rtb *t = a.t, *target = b->t;
	ASSERT_NE(t, nullptr);
	ASSERT_NE(target, nullptr);
	rnh *nh = nullptr;
	EXPECT_EQ(vpls_getnh(t, RNH_DISCARD, 0, 0, &nh), 0);
	EXPECT_EQ(nh, t->rtb_nh_discard);
	EXPECT_EQ(vpls_getnh(t, RNH_UNICAST, 0, 0, &nh), EOPNOTSUPP);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(vpls_getnh(t, RNH_TABLE, 0, 0xfff0, &nh), ENOENT);
	EXPECT_EQ(vpls_getnh(t, RNH_TABLE, 0, 0x10000, &nh), ENOENT);
	ASSERT_EQ(vpls_getnh(t, RNH_TABLE, 0, target->rtb_index, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_type, RNH_TABLE);
	EXPECT_EQ(target->rtb_tablenh, nh) << "the one the table was made with";
	rnh_ref(nh);	// a route of another table names it
	rnh *again = nullptr;
	EXPECT_EQ(vpls_getnh(t, RNH_TABLE, 0, target->rtb_index, &again), 0);
	EXPECT_EQ(again, nh) << "the existing one";
	// Through the local family's request, as other families ask.
	iff *f = vpls_ifl_family(iflocal_find(t->rtb_index));
	EXPECT_EQ(f->iff_proc->nh_request(f, 1, RNH_DISCARD, 0, nullptr, nullptr, &again), 0);
	EXPECT_EQ(again, t->rtb_nh_discard);

	check_flush(t);

	EXPECT_EQ(vpls_rttable_op(target, VPLS_RTB_DELETE, 0, 0), EBUSY);
	EXPECT_EQ(get_vpls_rtb_aux(target->rtb_index), nullptr) << "the aux goes first";
	rnh_unref(nh);
	delete b;	// now the delete goes through
	EXPECT_EQ(rt_table_name_find(VPLS_AF, sizeof("vplsk-rt-b"), "vplsk-rt-b"), nullptr);
}

TEST(VplsRtTable, TheIfstateRecordReleasesTheTablesTokens)
{
	added_instance inst("vplsk-rt-tok");
	ASSERT_NE(inst.t, nullptr);
	static int owner;
	uint32_t all = 0, re = 0;
	ASSERT_EQ(vpls_token_alloc(&all, &owner, 0, 0), 0);
	ASSERT_EQ(vpls_token_alloc(&re, &owner, 0, 0), 0);
	ASSERT_NE(itable32_lookup(vpls_tokens, all), nullptr);
	auto *rec = static_cast<rts_rtb_ifstate *>(
	    malloc(sizeof(rts_rtb_ifstate), M_IFSTATE, M_WAITOK | M_ZERO));
	auto *id = reinterpret_cast<vpls_rtb_del_ident *>(
	    rts_rtb_del_ident_init(inst.t, sizeof(vpls_rtb_del_ident)));
	EXPECT_EQ(id->common.index, inst.index());
	id->tokens[1] = all;
	id->tokens[3] = re;	// the two others stay 0: nothing to release
	rec->del = &id->common;
	vpls_rts_rtb_ifstate_free(&rec->ifs);
	EXPECT_EQ(itable32_lookup(vpls_tokens, all), nullptr);
	EXPECT_EQ(itable32_lookup(vpls_tokens, re), nullptr);
}

// A route-table message of the VPLS family for the table of index, with
// the given entries.
struct vpls_table_msg {
	rtb_msg m{};
	std::vector<rttable_tlvs> attrs;
	vpls_table_msg(int op, uint16_t index, std::vector<rttable_tlvs> a) : attrs(std::move(a))
	{
		m.rtbm_hdr.rtm_type = RTS_RTB_TYPE;
		m.rtbm_hdr.rtm_version = RTS_RTB_VERSION;
		m.rtbm_hdr.rtm_op = uint8_t(op);
		m.rtbm_hdr.rtm_seq = 5;
		m.rtbm_table_idx = index;
		m.rtbm_family = VPLS_AF;
		m.rtbm_apply_mask = 2;
		m.rtbm_attrs = attrs.empty() ? nullptr : attrs.data();
		m.rtbm_attr_count = uint32_t(attrs.size());
	}
};

TEST(VplsRtTable, TheTableMessagesEntriesSetTheBridgeTagsAndTheLimit)
{
	added_instance inst("vplsk-rt-attrs");
	rtb *t = inst.t;
	ASSERT_NE(t, nullptr);
	rttable_tlvs vtag{}, limit{};
	vtag.rtbt_type = 2;
	vtag.rtbt_value.rtbt_bridge_vtag.bvt_vlan_id[0] = 10;
	vtag.rtbt_value.rtbt_bridge_vtag.bvt_tpid[0] = 0x8100;
	limit.rtbt_type = 1;
	limit.rtbt_value.rtbt_l2addr_learnt.rtba_l2addr_learnt = 3;
	vpls_table_msg change(2, t->rtb_index, {vtag, limit});
	msgtest::msglist none;
	ASSERT_EQ(rts_rtbmproc(&change.m, &none.head, nullptr), 0);
	EXPECT_EQ(none.count(), 0);
	EXPECT_EQ(std::memcmp(vrtb_of(t)->vrtb_bridge_vtag, &vtag.rtbt_value.rtbt_bridge_vtag, 8), 0);
	ASSERT_NE(get_vpls_rtb_aux(t->rtb_index), nullptr);
	EXPECT_EQ(get_vpls_rtb_aux(t->rtb_index)->vra_max_learnt, 3u);

	// A get reports the eight entries as the daemon decodes them.
	vpls_table_msg get(4, t->rtb_index, {});
	msgtest::msglist reply;
	ASSERT_EQ(rts_rtbmproc(&get.m, &reply.head, nullptr), 0);
	ASSERT_EQ(reply.count(), 1);
	msgtest::decoded d;
	ASSERT_TRUE(msgtest::roundtrip(reply.head, d));
	auto *m = d.body<rtb_msg>();
	ASSERT_EQ(m->rtbm_attr_count, 8u);
	EXPECT_EQ(m->rtbm_attrs_filled, 1);
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_EQ(m->rtbm_attrs[i].rtbt_type, i + 1);
	EXPECT_EQ(m->rtbm_attrs[0].rtbt_value.rtbt_l2addr_learnt.rtba_l2addr_learnt, 3u);
	EXPECT_EQ(m->rtbm_attrs[1].rtbt_value.rtbt_bridge_vtag.bvt_vlan_id[0], 10);
	EXPECT_EQ(m->rtbm_attrs[1].rtbt_value.rtbt_bridge_vtag.bvt_tpid[0], 0x8100);

	// Entries for a table that is not there change nothing.
	vpls_table_msg missing(2, 0xfff0, {limit});
	EXPECT_EQ(rts_rtbmproc(&missing.m, &none.head, nullptr), ENOENT);
	EXPECT_EQ(none.count(), 0);
}

} // namespace
