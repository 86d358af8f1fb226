// VPLS flooding: the flood next hops and routes that follow an instance's
// VEs and CEs as they come and go, and the route reports that bring VEs
// and count the addresses the daemons learnt.

#include <algorithm>
#include <memory>
#include <vector>

#include "learn_fixture.h"

#include "net/route/radix.h"
#include "net/rnh/rnh_flood.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_route_watch.h"
#include "nettag/tag_desc.h"
#include "sys/errno.h"
#include "netvpls/vpls_token.h"
#include "vlx/vlx_prodinfo.h"

namespace {

using namespace kernel;
using namespace vplstest;

// The ifstate layer as far as flooding sees it: attached next hops are
// published at once.
rts_ifstate *const published = reinterpret_cast<rts_ifstate *>(uintptr_t(0x10));
const rnh_report_hooks publish_hooks = [] {
	rnh_report_hooks h = {};
	h.ifstate_attach = [](rnh *nh) { nh->rnh_ifstate = published; };
	h.ifstate_detach = [](rnh *nh) { nh->rnh_ifstate = nullptr; };
	return h;
}();

// A CE unit with its family's next hop made up front.
struct ce_unit : learning_unit {
	ce_unit(const char *name, uint16_t table) : learning_unit(name, table)
	{
		rnh *nh = nullptr;
		EXPECT_EQ(fam.iff_proc->nh_request(&fam, 1, RNH_UNICAST, index(), nullptr, nullptr,
		    &nh), 0);
	}
	~ce_unit() { (void)vpls_CE_nexthop_record(&fam, 3); }
	rnh *own_nh() { return static_cast<rnh *>(fam.iff_ext); }
	uint32_t nh_index() { return own_nh()->rnh_index; }
};

// A pseudowire unit of the instance with the next hop its MPLS route names.
struct ve_unit : vpls_unit {
	rnh *nh = rnh_alloc(sizeof(rnh));
	ve_unit(const char *name, uint16_t table) : vpls_unit(name, table)
	{
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = RNHF_REFCOUNTED;
		rnh_ref(nh);
		EXPECT_EQ(vpls_iff_aux_op(&fam, 1, index(), 0), 0);
	}
	~ve_unit()
	{
		(void)vpls_VE_nexthop_record(index(), nullptr, 3, 0);
		EXPECT_EQ(vpls_iff_aux_op(&fam, 3, index(), 0), 0);
		rnh_unref(nh);
	}
	int join() { return vpls_VE_nexthop_record(index(), nh, 1, 0x20); }
	int leave() { return vpls_VE_nexthop_record(index(), nullptr, 3, 0); }
};

class Flooding : public ::testing::Test {
protected:
	std::unique_ptr<instance> inst;
	ifl *local_unit = nullptr;
	iff *local_fam = nullptr;
	rnh *discard = nullptr;
	const rnh_report_hooks *saved_hooks = nullptr;
	int saved_type = 0;

	void SetUp() override
	{
		saved_hooks = rnh_reports;
		rnh_reports = &publish_hooks;
		saved_type = vlx_product_type;
		vpls_user_flood_nh_on = 0;
	}
	void make(uint32_t flags = 0)
	{
		inst = std::make_unique<instance>();
		inst->t->vrtb_flags |= flags;
		rtb *t = &inst->t->vrtb_rtb;
		discard = t->rtb_ops->rn_find(t, 0, mac(0).b, 0, 0, 0, 0)->rt_nh;
		t->rtb_nh_discard = discard;
		rnh_ref(discard);	// the table's, as its permanent next hops are held
		// The table's local unit and its VPLS family, made with the table.
		local_unit = iflocal_find(t->rtb_index);
		ASSERT_NE(local_unit, nullptr);
		local_fam = iff_find(local_unit, VPLS_AF);
		ASSERT_NE(local_fam, nullptr);
	}
	void TearDown() override
	{
		if (inst != nullptr) {
			EXPECT_EQ(aux()->vra_ce_list, nullptr);
			EXPECT_EQ(aux()->vra_ve_list, nullptr);
			inst->t->vrtb_rtb.rtb_nh_discard = nullptr;
			rnh_unref(discard);
			inst.reset();
		}
		vpls_user_flood_nh_on = 1;
		vlx_product_type = saved_type;
		rnh_reports = saved_hooks;
	}
	vpls_rtb_aux *aux() { return inst->aux(); }
	rtb *table() { return &inst->t->vrtb_rtb; }
	rt *ce_route(uint32_t ifl_index)
	{
		uint8_t k[4] = {uint8_t(ifl_index >> 24), uint8_t(ifl_index >> 16),
		    uint8_t(ifl_index >> 8), uint8_t(ifl_index)};
		return table()->rtb_ops->rn_find(table(), 32, k, 0, 0, 0, 0);
	}
	rt *token_route(uint32_t token)
	{
		uint8_t k[4] = {};
		vpls_token_key(k, token, VPLS_TOKEN_KIND_FLOOD);
		return table()->rtb_ops->rn_find(table(), VPLS_TOKEN_PLEN, k, 0, 0, 0, 0);
	}
	rt *default_route() { return table()->rtb_ops->rn_find(table(), 0, mac(0).b, 0, 0, 0, 0); }
	static std::vector<uint32_t> members(rnh *nh)
	{
		if (nh == nullptr || nh->rnh_type != RNH_FLOOD)
			return {};
		auto *f = reinterpret_cast<rnh_flood *>(nh);
		return {f->rf_members, f->rf_members + f->rf_count};
	}
	// The flood a CE's route selects.
	std::vector<uint32_t> ce_flood(ce_unit &u)
	{
		rt *r = ce_route(u.index());
		return r != nullptr ? members(r->rt_nh) : std::vector<uint32_t>{0xdead};
	}
};

TEST_F(Flooding, TheDaemonsFloodWhileTheSwitchIsOn)
{
	make();
	vpls_user_flood_nh_on = 1;
	ce_unit a("ge-0/0/1", inst->index());
	ve_unit v("lsi-0", inst->index());
	EXPECT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	EXPECT_EQ(v.join(), 0);
	EXPECT_EQ(vpls_bridge_core_nexthop_record(&a.fam, 1), 0);
	EXPECT_EQ(aux()->vra_ce_list, nullptr);
	EXPECT_EQ(aux()->vra_ve_list, nullptr);
	EXPECT_EQ(ce_route(a.index()), nullptr);
	EXPECT_EQ(aux()->vra_all_ce_flood.nh, nullptr);
}

TEST_F(Flooding, EachCeFloodsToTheVesAndTheOtherCes)
{
	make();
	ce_unit a("ge-0/0/1", inst->index()), b("ge-0/0/2", inst->index()),
	    c("ge-0/0/3", inst->index());
	ve_unit v("lsi-0", inst->index());
	// Alone, a CE floods nowhere: its route takes the discard next hop.
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	ASSERT_NE(ce_route(a.index()), nullptr);
	EXPECT_EQ(ce_route(a.index())->rt_nh, discard);
	EXPECT_EQ(ce_route(a.index())->rt_type, 3);
	EXPECT_EQ(ce_route(a.index())->rt_flags, 0x20);
	EXPECT_EQ(ce_route(a.index())->rt_ifindex, a.index());
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 1), 0);
	ASSERT_EQ(v.join(), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&c.fam, 1), 0);
	// VEs first, then the other CEs newest first.
	uint32_t vi = v.nh->rnh_index;
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{vi, c.nh_index(), b.nh_index()}));
	EXPECT_EQ(ce_flood(b), (std::vector<uint32_t>{vi, c.nh_index(), a.nh_index()}));
	EXPECT_EQ(ce_flood(c), (std::vector<uint32_t>{vi, b.nh_index(), a.nh_index()}));
	rnh *fa = ce_route(a.index())->rt_nh;
	EXPECT_EQ(fa->rnh_type, RNH_FLOOD);
	EXPECT_EQ(fa->rnh_af, VPLS_AF);
	EXPECT_EQ(fa->rnh_iff, local_fam);
	EXPECT_EQ(fa->rnh_table, inst->index());
	EXPECT_EQ(fa->rnh_ifstate, published);
	// A CE's next hop: its family's, its record's, and one for each flood
	// it is in (the other two CEs' and the all-CE one).
	EXPECT_EQ(a.own_nh()->rnh_refcnt, 1u + 1u + 3u);
	// The all-CE flood sits on the table's default route.
	EXPECT_EQ(default_route()->rt_nh, aux()->vra_all_ce_flood.nh);
	EXPECT_EQ(members(default_route()->rt_nh),
	    (std::vector<uint32_t>{c.nh_index(), b.nh_index(), a.nh_index()}));

	// A CE leaves: the others flood without it, its route goes, the
	// published flood is changed in place.
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 3), 0);
	EXPECT_EQ(ce_route(b.index()), nullptr);
	EXPECT_EQ(ce_route(a.index())->rt_nh, fa);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{vi, c.nh_index()}));
	EXPECT_EQ(ce_flood(c), (std::vector<uint32_t>{vi, a.nh_index()}));
	EXPECT_EQ(b.own_nh()->rnh_refcnt, 1u);
	EXPECT_EQ(members(default_route()->rt_nh),
	    (std::vector<uint32_t>{c.nh_index(), a.nh_index()}));
	// The VE leaves, then the CEs: the default route is the discard again.
	ASSERT_EQ(v.leave(), 0);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{c.nh_index()}));
	EXPECT_EQ(v.nh->rnh_refcnt, 1u);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 3), 0);
	EXPECT_EQ(ce_route(c.index())->rt_nh, discard);
	ASSERT_EQ(vpls_CE_nexthop_record(&c.fam, 3), 0);
	EXPECT_EQ(ce_route(c.index()), nullptr);
	EXPECT_EQ(default_route()->rt_nh, discard);
	EXPECT_EQ(aux()->vra_all_ce_flood.nh, nullptr);
	for (ce_unit *u : {&a, &b, &c})
		EXPECT_EQ(u->own_nh()->rnh_refcnt, 1u);
}

TEST_F(Flooding, MembershipErrorsLeaveTheRecordsAsTheyWere)
{
	make();
	ce_unit a("ge-0/0/1", inst->index());
	ve_unit v("lsi-0", inst->index());
	vpls_unit orphan("ge-0/0/9", 0x7777);	// no such table
	orphan.fam.iff_proc = &vpls_test_procs;
	vpls_unit mute("ge-0/0/8", inst->index());	// no next-hop procedure
	iff inet = a.fam;
	inet.iff_af = 2;
	iff unbound = a.fam;
	unbound.iff_ifl = nullptr;
	struct row {
		iff *f;
		int op;
		int error;
	};
	const row rows[] = {
		{&inet, 1, EINVAL}, {&unbound, 1, EINVAL}, {&orphan.fam, 1, ENOENT},
		{&a.fam, 4, EOPNOTSUPP}, {&a.fam, 0, EOPNOTSUPP}, {&mute.fam, 1, EOPNOTSUPP},
		{&a.fam, 2, ENOENT}, {&a.fam, 3, ENOENT},
	};
	for (const row &r : rows)
		EXPECT_EQ(vpls_CE_nexthop_record(r.f, r.op), r.error) << r.op;
	EXPECT_EQ(aux()->vra_ce_list, nullptr);
	EXPECT_EQ(aux()->vra_all_ce_flood.nh, nullptr);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	EXPECT_EQ(vpls_CE_nexthop_record(&a.fam, 1), EEXIST);
	EXPECT_EQ(vpls_CE_nexthop_record(&a.fam, 2), 0);
	EXPECT_EQ(v.join(), 0);
	EXPECT_EQ(v.join(), EEXIST);
	EXPECT_EQ(vpls_VE_nexthop_record(v.index(), v.nh, 2, 0), 0);
	EXPECT_EQ(vpls_VE_nexthop_record(v.index(), v.nh, 5, 0), EOPNOTSUPP);
	EXPECT_EQ(vpls_VE_nexthop_record(orphan.index(), v.nh, 1, 0), ENOENT);
	EXPECT_EQ(vpls_VE_nexthop_record(0x00fffff0, v.nh, 1, 0), ENOENT);
	vpls_rtb_aux *found = nullptr;
	EXPECT_NE(get_vpls_VE_interface(0, v.index(), &found), nullptr);
	EXPECT_EQ(found, aux());
	EXPECT_EQ(get_vpls_VE_interface(inst->index(), a.index(), &found), nullptr);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{v.nh->rnh_index}));
	ASSERT_EQ(v.leave(), 0);
	EXPECT_EQ(v.leave(), ENOENT);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 3), 0);
}

TEST_F(Flooding, ReFloodKeepsCustomerEdgesOutOfTheCeFloods)
{
	make(VRTB_RE_FLOOD);
	ce_unit a("ge-0/0/1", inst->index()), b("ge-0/0/2", inst->index());
	ve_unit v("lsi-0", inst->index());
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 1), 0);
	EXPECT_EQ(ce_route(a.index())->rt_nh, discard);
	ASSERT_EQ(v.join(), 0);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{v.nh->rnh_index}));
	EXPECT_EQ(ce_flood(b), (std::vector<uint32_t>{v.nh->rnh_index}));
	// The all-CE flood is kept all the same.
	EXPECT_EQ(members(default_route()->rt_nh),
	    (std::vector<uint32_t>{b.nh_index(), a.nh_index()}));
	ASSERT_EQ(v.leave(), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 3), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 3), 0);
}

TEST_F(Flooding, CoreFacingTablesKeepNoAllCeFlood)
{
	make(VRTB_CORE_IFLS);
	ce_unit a("ge-0/0/1", inst->index()), core("ge-0/0/2", inst->index());
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	EXPECT_EQ(aux()->vra_all_ce_flood.nh, nullptr);
	EXPECT_EQ(default_route()->rt_nh, discard);
	// A core-facing family joins as a VE over its own unicast next hop.
	ASSERT_EQ(vpls_bridge_core_nexthop_record(&core.fam, 1), 0);
	EXPECT_EQ(vpls_bridge_core_nexthop_record(&core.fam, 1), EEXIST);
	EXPECT_EQ(vpls_bridge_core_nexthop_record(&core.fam, 2), 0);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{core.nh_index()}));
	ASSERT_EQ(vpls_bridge_core_nexthop_record(&core.fam, 3), 0);
	EXPECT_EQ(vpls_bridge_core_nexthop_record(&core.fam, 3), ENOENT);
	EXPECT_EQ(ce_route(a.index())->rt_nh, discard);
	EXPECT_EQ(core.own_nh()->rnh_refcnt, 1u);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 3), 0);
}

TEST_F(Flooding, LineCardProductsShareOneCeFloodAndKeepAlternateRoots)
{
	vlx_product_type = 21;
	make(VRTB_TOKENS);
	inst->t->vrtb_token_flood_all = 70001;
	inst->t->vrtb_token_ce_flood = 70002;
	ce_unit a("ge-0/0/1", inst->index()), b("ge-0/0/2", inst->index());
	ve_unit v("lsi-0", inst->index());
	a.aux()->viff_token = 70010;
	b.aux()->viff_token = 70011;
	vpls_iff_aux_get(v.index())->viff_token = 70012;
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 1), 0);
	ASSERT_EQ(v.join(), 0);
	rt *shared = token_route(70001);
	ASSERT_NE(shared, nullptr);
	EXPECT_EQ(shared->rt_flags, 0x2020);
	EXPECT_EQ(shared->rt_ifindex, local_unit->ifl_index);
	EXPECT_EQ(members(shared->rt_nh),
	    (std::vector<uint32_t>{v.nh->rnh_index, b.nh_index(), a.nh_index()}));
	EXPECT_EQ(aux()->vra_re_flood.nh, aux()->vra_shared_ce_flood.nh);
	rt *all = token_route(70002);
	ASSERT_NE(all, nullptr);
	EXPECT_EQ(members(all->rt_nh), (std::vector<uint32_t>{b.nh_index(), a.nh_index()}));
	EXPECT_EQ(ce_route(a.index()), nullptr);
	// Each member's token: CEs to the shared flood, VEs to the all-CE one.
	EXPECT_EQ(token_route(70010)->rt_nh, shared->rt_nh);
	EXPECT_EQ(token_route(70011)->rt_nh, shared->rt_nh);
	EXPECT_EQ(token_route(70012)->rt_nh, all->rt_nh);
	EXPECT_EQ(a.aux()->viff_altroot_rt, token_route(70010));
	ASSERT_EQ(v.leave(), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 3), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 3), 0);
	EXPECT_EQ(token_route(70001), nullptr);
	EXPECT_EQ(token_route(70002), nullptr);
	EXPECT_EQ(aux()->vra_shared_ce_flood.nh, nullptr);
	EXPECT_EQ(a.own_nh()->rnh_refcnt, 1u);
	// The alternate roots are the families' own, deleted with their tokens.
	for (vpls_iff_aux *m : {a.aux(), b.aux(), vpls_iff_aux_get(v.index())})
		vpls_fix_token_rts_on_iff(inst->t, m->viff_iff, nullptr, 3, 0);
	EXPECT_EQ(token_route(70010), nullptr);
}

TEST_F(Flooding, TheTableAuxTakesItsMembersAlongWhenItGoes)
{
	make();
	ce_unit a("ge-0/0/1", inst->index()), b("ge-0/0/2", inst->index());
	ve_unit v("lsi-0", inst->index());
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	ASSERT_EQ(vpls_CE_nexthop_record(&b.fam, 1), 0);
	ASSERT_EQ(v.join(), 0);
	// Even with the daemons in charge by now.
	vpls_user_flood_nh_on = 1;
	ASSERT_EQ(vpls_rtb_aux_op(table(), 3), 0);
	EXPECT_EQ(ce_route(a.index()), nullptr);
	EXPECT_EQ(ce_route(b.index()), nullptr);
	EXPECT_EQ(default_route()->rt_nh, discard);
	EXPECT_EQ(a.own_nh()->rnh_refcnt, 1u);
	EXPECT_EQ(v.nh->rnh_refcnt, 1u);
	ASSERT_EQ(vpls_rtb_aux_op(table(), 1), 0);
	vpls_user_flood_nh_on = 0;
}

// A labelled next hop as an MPLS route to a pseudowire carries.
rnh *
labelled_nh(uint8_t op)
{
	rnh *nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, 0, 0);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_flags = RNHF_REFCOUNTED;
	uint8_t tag[RNH_TAG_BYTES] = {op};
	rnh_set_tag(nh, tag);
	rnh_ref(nh);
	return nh;
}

rt *
ve_route(uint32_t index, rnh *nh, uint16_t flags = VPLS_RTF_VE_ROUTE, uint16_t plen = 32)
{
	uint8_t k[4] = {uint8_t(index >> 24), uint8_t(index >> 16), uint8_t(index >> 8),
	    uint8_t(index)};
	return rt_alloc(plen, k, 1, 0, flags, nh, nullptr);
}

TEST_F(Flooding, MplsRoutesToAPseudowireMakeMoveAndDropItsVe)
{
	make();
	ce_unit a("ge-0/0/1", inst->index());
	ve_unit v("lsi-0", inst->index());
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 1), 0);
	rtb mpls = {};
	mpls.rtb_af = 37;
	rnh *p = labelled_nh(TAGOP_PUSH), *q = labelled_nh(TAGOP_SWAP_PUSH);
	rnh *swap = labelled_nh(TAGOP_SWAP);
	rt *r1 = ve_route(v.index(), p), *r2 = ve_route(v.index(), q);
	vpls_route_watcher(nullptr, &mpls, r1, 1, nullptr, p, nullptr);
	vpls_ve_rec *ve = get_vpls_VE_interface(inst->index(), v.index(), nullptr);
	ASSERT_NE(ve, nullptr);
	EXPECT_EQ(ve->vve_nh, p);
	EXPECT_EQ(ve->vve_route_flags, VPLS_RTF_VE_ROUTE);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{p->rnh_index}));
	rnh *ifnh = nullptr;
	ASSERT_EQ(vpls_iff_get_interface_nh(v.index(), nullptr, &ifnh), 0);
	EXPECT_EQ(ifnh, p);

	// Routes that name no pseudowire change nothing.
	rt *others[] = {ve_route(v.index(), swap), ve_route(v.index(), q, 0),
	    ve_route(v.index(), q, VPLS_RTF_VE_ROUTE, 24)};
	for (rt *o : others) {
		vpls_route_watcher(nullptr, &mpls, o, 3, nullptr, o->rt_nh, nullptr);
		EXPECT_NE(get_vpls_VE_interface(inst->index(), v.index(), nullptr), nullptr);
		rt_free(o);
	}
	vpls_route_watcher(nullptr, &mpls, r1, 4, nullptr, p, nullptr);	// logged only

	// A change moves the VE to the new path.
	vpls_route_watcher(nullptr, &mpls, r2, 2, p, q, nullptr);
	EXPECT_EQ(ce_flood(a), (std::vector<uint32_t>{q->rnh_index}));
	EXPECT_EQ(p->rnh_refcnt, 2u);	// ours and the first route's
	ASSERT_EQ(vpls_iff_get_interface_nh(v.index(), nullptr, &ifnh), 0);
	EXPECT_EQ(ifnh, q);
	// The delete forgets the VE and its path.
	vpls_route_watcher(nullptr, &mpls, r2, 3, q, q, nullptr);
	EXPECT_EQ(get_vpls_VE_interface(0, v.index(), nullptr), nullptr);
	EXPECT_EQ(ce_route(a.index())->rt_nh, discard);
	EXPECT_EQ(vpls_iff_get_interface_nh(v.index(), nullptr, &ifnh), ENOENT);
	rt_free(r1);
	rt_free(r2);
	EXPECT_EQ(q->rnh_refcnt, 1u);
	for (rnh *nh : {p, q, swap})
		rnh_unref(nh);
	ASSERT_EQ(vpls_CE_nexthop_record(&a.fam, 3), 0);
}

TEST_F(Flooding, LearntAddressesFollowTheirFamilysNewPath)
{
	make();
	learning_unit u("ge-0/0/1", inst->index());
	mac m1(1), m2(2);
	ASSERT_EQ(learn(u, m1), 0);
	ASSERT_EQ(learn(u, m2), 0);
	rnh *p = labelled_nh(TAGOP_PUSH);
	vpls_change_iff_learnt_routes(&u.fam, p, VPLS_RTF_NHFLAG);
	for (const mac *m : {&m1, &m2}) {
		ASSERT_NE(inst->route(m->b), nullptr);
		EXPECT_EQ(inst->route(m->b)->rt_nh, p);
		EXPECT_TRUE(inst->route(m->b)->rt_flags & VPLS_RTF_NHFLAG);
	}
	EXPECT_EQ(p->rnh_refcnt, 3u);	// ours and the two routes'
	const uint32_t routes = inst->t->vrtb_rtb.rtb_routes;
	vpls_change_iff_learnt_routes(&u.fam, static_cast<rnh *>(u.fam.iff_ext), 0);
	EXPECT_EQ(inst->route(m1.b)->rt_nh, u.fam.iff_ext);
	EXPECT_FALSE(inst->route(m1.b)->rt_flags & VPLS_RTF_NHFLAG);
	// The routes the change replaced are gone with their hold on the path.
	EXPECT_EQ(p->rnh_refcnt, 1u);
	EXPECT_EQ(inst->t->vrtb_rtb.rtb_routes, routes);
	rnh_unref(p);
}

TEST_F(Flooding, DaemonLearntRoutesAreCountedPerUnitWhileUserLearningIsOn)
{
	make();
	learning_unit u("ge-0/0/1", inst->index()), w("ge-0/0/2", inst->index());
	rnh *nh = nullptr;
	ASSERT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr, nullptr,
	    &nh), 0);
	rt *on_u = rt_alloc(64, mac(7).b, 3, u.index(), 0, nh, nullptr);
	rt *on_w = rt_alloc(64, mac(7).b, 3, w.index(), 0, nh, nullptr);
	rt *flood = rt_alloc(64, mac(8).b, 3, u.index(), VPLS_RTF_VE_ROUTE, nh, nullptr);
	vpls_route_watcher(nullptr, table(), on_u, 1, nullptr, nh, nullptr);
	EXPECT_EQ(u.aux()->viff_user_learnt, 0u) << "user learning is off";
	vpls_user_learning_on = 1;
	vpls_route_watcher(nullptr, table(), on_u, 1, nullptr, nh, nullptr);
	vpls_route_watcher(nullptr, table(), flood, 1, nullptr, nh, nullptr);
	EXPECT_EQ(u.aux()->viff_user_learnt, 1u);
	vpls_mac_learn_watcher(table(), 2, on_w, on_u);
	EXPECT_EQ(u.aux()->viff_user_learnt, 0u);
	EXPECT_EQ(w.aux()->viff_user_learnt, 1u);
	vpls_route_watcher(nullptr, table(), on_w, 3, nh, nh, nullptr);
	EXPECT_EQ(w.aux()->viff_user_learnt, 0u);
	vpls_route_watcher(nullptr, table(), on_w, 3, nh, nh, nullptr);
	EXPECT_EQ(w.aux()->viff_user_learnt, 0u) << "never below zero";
	vpls_user_learning_on = 0;
	for (rt *r : {on_u, on_w, flood})
		rt_free(r);
}

TEST(FloodingOps, PublishedFloodsChangeAndUnpublishedOnesAreNew)
{
	rnh nh = {};
	int kind = 0;
	EXPECT_EQ(vpls_get_flooding_op(1, &nh, &kind), 0);
	EXPECT_EQ(kind, 1);
	EXPECT_EQ(vpls_get_flooding_op(3, &nh, &kind), ENOENT);
	EXPECT_EQ(vpls_get_flooding_op(2, &nh, &kind), EOPNOTSUPP);
	nh.rnh_ifstate = published;
	EXPECT_EQ(vpls_get_flooding_op(1, &nh, &kind), 0);
	EXPECT_EQ(kind, 2);
	kind = 0;
	EXPECT_EQ(vpls_get_flooding_op(3, &nh, &kind), 0);
	EXPECT_EQ(kind, 2);
	nh.rnh_type = RNH_UNICAST;
	EXPECT_EQ(vpls_pfe_send_flood_NH(&nh, 2), EINVAL);
	nh.rnh_type = RNH_FLOOD;
	EXPECT_EQ(vpls_pfe_send_flood_NH(&nh, 1), EOPNOTSUPP);
	iff f = {};
	rnh *out = &nh;
	EXPECT_EQ(vpls_alloc_flood_nh(nullptr, &f, &out), EINVAL);
	EXPECT_EQ(out, nullptr);
}

TEST(FloodingOps, AMemberWhoseNextHopWentIsSkipped)
{
	rnh *m = rnh_alloc(sizeof(rnh));
	m->rnh_flags = RNHF_REFCOUNTED;
	rnh_ref(m);
	uint32_t idx[] = {m->rnh_index, 0x00ffffee, m->rnh_index};
	vpls_flood_component_walk(idx, 3, 1);
	EXPECT_EQ(m->rnh_refcnt, 3u);
	vpls_flood_component_walk(idx, 3, 0);
	EXPECT_EQ(m->rnh_refcnt, 1u);
	// An empty or missing list changes nothing.
	vpls_flood_component_walk(nullptr, 2, 1);
	vpls_flood_component_walk(idx, 0, 1);
	EXPECT_EQ(m->rnh_refcnt, 1u);
	rnh_unref(m);
}

} // namespace


