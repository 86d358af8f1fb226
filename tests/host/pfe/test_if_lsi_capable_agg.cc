// The lsi mark across an aggregated Ethernet bundle: the bundle unit's
// core-facing MPLS family is marked as soon as one member link can look
// labels up, whichever of the two attaches last; the mark is reported and
// every member's device gets its lsi statistics; it goes when the last
// capable member leaves.

#include "../net/lacp_fixture.h"
#include "../nettag/tag_fixture.h"

#include "net/net_report.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netpfe/if/if_lsi_capable.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "vlx/vlx_prodinfo.h"

namespace lsicapagg {
namespace {

using namespace kernel;

constexpr uint16_t CAPABLE = 6, NOT_CAPABLE = 200;

struct agg_env;
agg_env *env_cur;

// Bundle ae0 with its unit ae0.0, and two Ethernet member devices whose
// units become member links of it; iff_attach leaves the marking to the
// test, which calls the capability itself as the engines' layer would.
struct agg_env : lacptest::bundle_world {
	ifl ae_unit = {};
	iff mpls = {};
	bool mpls_attached = false;
	iff *member_fam[2] = {};
	std::vector<uint8_t> rec = lacptest::member_record("ae0.0");
	int mpls_reports = 0;
	const pfe_report_hooks *saved_pfe = pfe_reports;
	const if_report_hooks *saved_if = if_reports;
	if_report_hooks hooks = {};
	int saved_product = vlx_product_type;

	agg_env(uint16_t media0, uint16_t media1)
	    : bundle_world(0, lacptest::LACP_MODE_ACTIVE, lacptest::LACP_PERIODIC_FAST, false)
	{
		env_cur = this;
		ae_member_init();
		pfe_reports = nullptr;
		if (saved_if != nullptr)
			hooks = *saved_if;
		hooks.iff = [](int op, iff *f) {
			if (op == 2 && f == &env_cur->mpls)
				env_cur->mpls_reports++;
			if (env_cur->saved_if != nullptr && env_cur->saved_if->iff != nullptr)
				env_cur->saved_if->iff(op, f);
		};
		if_reports = &hooks;
		vlx_product_type = 1;
		member[0].ifd_type = media0;
		member[1].ifd_type = media1;
		for (ifd *d : {&ae, &member[0], &member[1]})
			EXPECT_EQ(if_pfe_context_alloc(d, nullptr, 0), 0);
		EXPECT_EQ(ifl_attach(&ae, &ae_unit, 0), 0);
	}
	~agg_env()
	{
		for (int i = 0; i < 2; i++)
			if (member_fam[i] != nullptr)
				leave(i);
		if (mpls_attached)
			iff_detach(&mpls);
		ifl_detach(&ae_unit);
		for (ifd *d : {&ae, &member[0], &member[1]})
			if_pfe_context_free(d);
		vlx_product_type = saved_product;
		if_reports = saved_if;
		pfe_reports = saved_pfe;
		env_cur = nullptr;
	}

	// The bundle unit's MPLS family, in the default MPLS table or not.
	void add_mpls(bool core_facing)
	{
		rtb *t = lr_get_default_rtb(0, AF_TAG_RT);
		ASSERT_NE(t, nullptr);
		mpls.iff_af = AF_TAG_RT;
		mpls.iff_rtbindex = core_facing ? t->rtb_index : uint16_t(t->rtb_index + 7);
		ASSERT_EQ(iff_attach(&ae_unit, &mpls), 0);
		mpls_attached = true;
		EXPECT_EQ(lsi_capable_iff(1, &mpls), 0);
	}
	// Member i's unit takes the member family naming ae0.0 and joins.
	void join_member(int i)
	{
		ASSERT_EQ(lacptest::configure_member(&unit[i], nullptr, 1, &rec, &member_fam[i]), 0);
		ASSERT_NE(member_fam[i], nullptr);
		ASSERT_TRUE(ae_member_of_bundle(&unit[i], &ae_unit));
		EXPECT_EQ(lsi_capable_iff(1, member_fam[i]), 0);
	}
	// The member family is detached: the capability first, as iff_detach
	// calls it before the family goes.
	void leave(int i)
	{
		EXPECT_EQ(lsi_capable_iff(3, member_fam[i]), 0);
		EXPECT_EQ(lacptest::configure_member(&unit[i], member_fam[i], 3, &rec, nullptr), 0);
		member_fam[i] = nullptr;
	}
	bool marked() const { return (mpls.iff_flags & IFFF_LSI_CAPABLE) != 0; }
	static bool has_stats(const ifd &d) { return if_pfe_ctx(&d)->pc_cur.pc_lsi != nullptr; }
	// Which of ae0, member 0 and member 1 have lsi statistics, as bits.
	int stats() const
	{
		return (has_stats(ae) ? 1 : 0) | (has_stats(member[0]) ? 2 : 0) |
		    (has_stats(member[1]) ? 4 : 0);
	}
};

TEST(LsiCapableAggregate, TheBundleIsMarkedWhenAMemberCanLookLabelsUp)
{
	enum order { MPLS_FIRST, MEMBERS_FIRST };
	struct row {
		const char *what;
		order first;
		uint16_t media0, media1;
		bool core_facing;
		bool want_mark;
		int want_reports;
		int want_stats;	// ae0 1, member 0 2, member 1 4
	} rows[] = {
	    {"MPLS first, the first member capable", MPLS_FIRST, CAPABLE, NOT_CAPABLE, true, true, 1, 7},
	    {"MPLS first, the second member capable", MPLS_FIRST, NOT_CAPABLE, CAPABLE, true, true, 1, 7},
	    {"MPLS first, no member capable", MPLS_FIRST, NOT_CAPABLE, NOT_CAPABLE, true, false, 0, 0},
	    {"MPLS first, not core-facing", MPLS_FIRST, CAPABLE, CAPABLE, false, false, 0, 0},
	    {"members first, one capable", MEMBERS_FIRST, NOT_CAPABLE, CAPABLE, true, true, 1, 7},
	    {"members first, none capable", MEMBERS_FIRST, NOT_CAPABLE, NOT_CAPABLE, true, false, 0, 0},
	    {"members first, not core-facing", MEMBERS_FIRST, CAPABLE, CAPABLE, false, false, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		agg_env w(r.media0, r.media1);
		if (r.first == MPLS_FIRST) {
			w.add_mpls(r.core_facing);
			w.join_member(0);
			w.join_member(1);
		} else {
			w.join_member(0);
			w.join_member(1);
			w.add_mpls(r.core_facing);
		}
		EXPECT_EQ(w.marked(), r.want_mark);
		EXPECT_EQ(w.mpls_reports, r.want_reports) << "reported once, when the mark came";
		EXPECT_EQ(w.stats(), r.want_stats);
	}
}

TEST(LsiCapableAggregate, AMemberJoiningAMarkedBundleGetsItsStatistics)
{
	agg_env w(CAPABLE, NOT_CAPABLE);
	w.add_mpls(true);
	w.join_member(0);
	ASSERT_TRUE(w.marked());
	ASSERT_EQ(w.stats(), 3);
	w.join_member(1);
	EXPECT_TRUE(w.marked());
	EXPECT_EQ(w.stats(), 7) << "the incapable member's device too";
	EXPECT_EQ(w.mpls_reports, 1) << "no second report";
}

TEST(LsiCapableAggregate, AMemberLeavingClearsTheMarkOnlyWithTheLastCapableOne)
{
	struct row {
		const char *what;
		uint16_t media0, media1;
		bool want_mark;
		int want_reports;
	} rows[] = {
	    {"the other member is capable too", CAPABLE, CAPABLE, true, 1},
	    {"an incapable member leaves", NOT_CAPABLE, CAPABLE, true, 1},
	    {"the only capable member leaves", CAPABLE, NOT_CAPABLE, false, 2},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		agg_env w(r.media0, r.media1);
		w.add_mpls(true);
		w.join_member(0);
		w.join_member(1);
		ASSERT_TRUE(w.marked());
		w.leave(0);
		EXPECT_EQ(w.marked(), r.want_mark);
		EXPECT_EQ(w.mpls_reports, r.want_reports) << "a clearing is reported";
		if (r.want_mark)
			continue;
		// The capable member coming back marks the bundle again.
		w.join_member(0);
		EXPECT_TRUE(w.marked());
		EXPECT_EQ(w.mpls_reports, 3);
	}
}

TEST(LsiCapableAggregate, ABundleWithoutMplsIsLeftAlone)
{
	agg_env w(CAPABLE, CAPABLE);
	w.join_member(0);
	w.join_member(1);
	EXPECT_EQ(w.stats(), 0);
	w.leave(0);
	EXPECT_EQ(w.mpls.iff_flags, 0u);
	EXPECT_EQ(w.mpls_reports, 0);
}

} // namespace
} // namespace lsicapagg
