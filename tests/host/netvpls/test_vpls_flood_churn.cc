// A CE's flood route pointed back and forth between the discard next hop
// and a flood as a pseudowire comes and goes: the route each change
// replaces is let go with the next hop it held.

#include "learn_fixture.h"

#include "net/route/radix.h"
#include "netvpls/vpls_flood.h"

namespace vplstest {
namespace {

rts_ifstate *const published = reinterpret_cast<rts_ifstate *>(uintptr_t(0x10));
const rnh_report_hooks publish_hooks = [] {
	rnh_report_hooks h = {};
	h.ifstate_attach = [](rnh *nh) { nh->rnh_ifstate = published; };
	h.ifstate_detach = [](rnh *nh) { nh->rnh_ifstate = nullptr; };
	return h;
}();

TEST(VplsFloodChurn, RepointingReleasesTheReplacedRoute)
{
	const rnh_report_hooks *saved = rnh_reports;
	rnh_reports = &publish_hooks;
	vpls_user_flood_nh_on = 0;
	{
		instance in;
		rtb *t = &in.t->vrtb_rtb;
		rnh *discard = t->rtb_ops->rn_find(t, 0, mac(0).b, 0, 0, 0, 0)->rt_nh;
		t->rtb_nh_discard = discard;
		rnh_ref(discard);	// the table's own
		learning_unit ce("ge-0/1/1", in.index());
		rnh *own = nullptr;
		ASSERT_EQ(ce.fam.iff_proc->nh_request(&ce.fam, 1, RNH_UNICAST, ce.index(), nullptr,
		    nullptr, &own), 0);
		vpls_unit ve("lsi-1", in.index());
		ASSERT_EQ(vpls_iff_aux_op(&ve.fam, 1, ve.index(), 0), 0);
		rnh *pw = rnh_alloc(sizeof(rnh));
		pw->rnh_type = RNH_UNICAST;
		pw->rnh_flags = RNHF_REFCOUNTED;
		rnh_ref(pw);
		ASSERT_EQ(vpls_CE_nexthop_record(&ce.fam, 1), 0);
		const uint32_t discard_refs = discard->rnh_refcnt;
		const uint32_t pw_refs = pw->rnh_refcnt;
		const uint32_t routes = t->rtb_routes;
		for (int i = 0; i < 50; i++) {
			ASSERT_EQ(vpls_VE_nexthop_record(ve.index(), pw, 1, 0x20), 0);
			ASSERT_EQ(vpls_VE_nexthop_record(ve.index(), nullptr, 3, 0), 0);
		}
		EXPECT_EQ(discard->rnh_refcnt, discard_refs) << "each change kept the route it replaced";
		EXPECT_EQ(pw->rnh_refcnt, pw_refs);
		EXPECT_EQ(t->rtb_routes, routes);
		EXPECT_EQ(vpls_CE_nexthop_record(&ce.fam, 3), 0);
		EXPECT_EQ(vpls_iff_aux_op(&ve.fam, 3, ve.index(), 0), 0);
		rnh_unref(pw);
		t->rtb_nh_discard = nullptr;
		rnh_unref(discard);
	}
	vpls_user_flood_nh_on = 1;
	rnh_reports = saved;
}

} // namespace
} // namespace vplstest
