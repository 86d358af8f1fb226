// A move that cannot complete: the address's record and route go
// together, and nothing is left half-moved.

#include "learn_fixture.h"

#include "sys/errno.h"

namespace vplstest {
namespace {

int
no_next_hop(iff *, int, int, uint32_t, const uint8_t *, const void *, rnh **out)
{
	*out = nullptr;
	return ENOBUFS;
}

TEST(VplsLearnMove, AMoveWithoutNextHopLeavesNoRouteBehind)
{
	instance in;
	learning_unit a("ge-6/0/0", in.index());
	learning_unit b("ge-6/0/1", in.index());
	static const iff_procs failing = [] {
		iff_procs p = {};
		p.nh_request = no_next_hop;
		return p;
	}();
	const mac m(1);
	ASSERT_EQ(learn(a, m), 0);
	const uint32_t routes = in.t->vrtb_rtb.rtb_routes;
	b.fam.iff_proc = &failing;
	EXPECT_EQ(learn(b, m), ENOBUFS);
	b.fam.iff_proc = &vpls_test_procs;
	EXPECT_EQ(in.route(m.b), nullptr);
	EXPECT_EQ(in.t->vrtb_rtb.rtb_routes, routes - 1);
	EXPECT_EQ(a.learnt() + b.learnt(), 0u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 0);
	EXPECT_EQ(learn(b, m), 0) << "learnt afresh";
}

} // namespace
} // namespace vplstest
