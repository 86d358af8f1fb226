// Learnt addresses are routes of the instance like any other: the route
// layer reports their add, move and removal to the routing socket's route
// listeners (type 3, an ordinary route type).

#include "learn_fixture.h"

#include <cstring>
#include <vector>

namespace vplstest {
namespace {

struct heard {
	int op;
	uint8_t af, type;
	uint32_t ifindex;
	uint8_t key[8];
};
std::vector<heard> reports;

void
route_report(rtb *t, int op, rt *r, rt *)
{
	heard h = {op, t->rtb_af, r->rt_type, r->rt_ifindex, {}};
	if (r->rt_plen == VPLS_MAC_PLEN)
		std::memcpy(h.key, r->rt_key, sizeof h.key);
	reports.push_back(h);
}

TEST(VplsLearnReports, LearntMovedAndForgottenAddressesReachTheRouteListeners)
{
	instance in;
	learning_unit a("ge-6/0/0", in.index());
	learning_unit b("ge-6/0/1", in.index());
	rt_report_hooks hooks = {};
	hooks.rtreport = route_report;
	const rt_report_hooks *saved = rt_reports;
	rt_reports = &hooks;
	reports.clear();
	const mac m(7);
	EXPECT_EQ(learn(a, m), 0);
	EXPECT_EQ(learn(b, m), 0);
	EXPECT_EQ(vpls_delete_iff_learnt_routes(&b.fam, -1, false), 0);
	rt_reports = saved;
	struct want {
		int op;
		uint32_t ifindex;
	} const wants[] = {{1, a.unit.ifl_index}, {2, b.unit.ifl_index}, {3, b.unit.ifl_index}};
	ASSERT_EQ(reports.size(), std::size(wants));
	for (size_t i = 0; i < reports.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(reports[i].op, wants[i].op);
		EXPECT_EQ(reports[i].ifindex, wants[i].ifindex);
		EXPECT_EQ(reports[i].af, VPLS_AF);
		EXPECT_EQ(reports[i].type, 3) << "a learnt route";
		EXPECT_EQ(std::memcmp(reports[i].key, m.b, sizeof m.b), 0);
	}
}

} // namespace
} // namespace vplstest
