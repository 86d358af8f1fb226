// Clones and their parents while the routes around them come and go: a
// parent at the clone's own prefix, heads that stop being parents (type 2
// in front, an interface route retyped), and interface clones, whose
// parent is the nearest interface route of their own interface (any
// interface for index 0).

#include "net_fixture.h"

namespace nettest {
namespace {

struct clone_case {
	const char *name;
	uint8_t type;		// of the route added, then deleted
	uint16_t plen;
	bool takes_over;	// whether the clone moves to it
};

// A type-13 clone of 10.1.2.3/32 under a type-7 route 10/8; each row adds
// a route, looks at the clone, deletes the route and looks again.
TEST(PrefixTreeClones, ParentsAppearAndGoAtEveryDepth)
{
	static const clone_case cases[] = {
		{"daemon route at the clone's own prefix", RT_DAEMON, 32, true},
		{"kernel route at the clone's own prefix", RT_KERNEL, 32, true},
		{"no-forward route at the clone's own prefix", RT_NOFORWARD, 32, false},
		{"daemon route between", RT_DAEMON, 24, true},
		{"no-forward route between", RT_NOFORWARD, 24, false},
		{"interface route between", 9, 16, true},
		{"non-parent interface route between", 10, 16, false},
	};
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "clones");
	ASSERT_NE(t, nullptr);
	static const uint8_t k8[4] = {10, 0, 0, 0}, host[4] = {10, 1, 2, 3};
	rt *top = rt_add(t, 8, k8, 0, 7, 5, 0, t->rtb_nh_discard, nullptr);
	rt *c = rt_clone_add(t, 32, host, RT_CLONE, 0, nullptr);
	ASSERT_TRUE(top && c);
	ASSERT_EQ(top->rt_clonerefs, 1);
	for (const clone_case &k : cases) {
		SCOPED_TRACE(k.name);
		rt *r = rt_add(t, k.plen, host, 0, k.type, 5, 0, t->rtb_nh_receive, nullptr);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(c->rt_nh, k.takes_over ? t->rtb_nh_receive : t->rtb_nh_discard);
		EXPECT_EQ(r->rt_clonerefs, k.takes_over ? 1 : 0);
		EXPECT_EQ(top->rt_clonerefs, k.takes_over ? 0 : 1);
		EXPECT_EQ(c->rt_clonerefs, 1);
		EXPECT_NO_THROW(rt_delete(t, r));
		EXPECT_EQ(c->rt_nh, t->rtb_nh_discard);
		EXPECT_EQ(top->rt_clonerefs, 1);
	}
	// A type-2 route in front of the parent at its own prefix: the clone
	// goes up to the default route (type 5, the reject next hop); and back.
	rt *def = t->rtb_root->rn_routes;
	ASSERT_EQ(def->rt_type, RT_PERM);
	rt *nf = rt_add(t, 8, k8, 0, RT_NOFORWARD, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(nf, nullptr);
	EXPECT_EQ(top->rt_clonerefs, 0);
	EXPECT_EQ(def->rt_clonerefs, 1);
	EXPECT_EQ(c->rt_nh, def->rt_nh);
	rt_delete(t, nf);
	EXPECT_EQ(def->rt_clonerefs, 0);
	EXPECT_EQ(top->rt_clonerefs, 1);
	EXPECT_EQ(c->rt_nh, t->rtb_nh_discard);
	// A parent retyped out of the parent types lets the clone go up.
	rt_retype(t, top, 10);
	EXPECT_EQ(top->rt_clonerefs, 0);
	EXPECT_EQ(def->rt_clonerefs, 1);
	rt_retype(t, top, 8);
	EXPECT_EQ(def->rt_clonerefs, 0);
	EXPECT_EQ(top->rt_clonerefs, 1);
	EXPECT_NO_THROW(rt_delete(t, c));
	EXPECT_EQ(top->rt_clonerefs, 0);
	rt_delete(t, top);
	EXPECT_EQ(t->rtb_clones, 0u);
	EXPECT_EQ(drop_table(t), 0);
}

// Interface clones follow the interface routes of their interface; a
// clone of interface 0 takes the first interface route of any interface.
TEST(PrefixTreeClones, InterfaceClonesFollowTheirInterfacesRoutes)
{
	rtb *t = make_table(AF_INET_RT, RTB_INDEX_ANY, "ifclones");
	ASSERT_NE(t, nullptr);
	static const uint8_t k16[4] = {10, 1, 0, 0}, k24[4] = {10, 1, 2, 0};
	static const uint8_t h5[4] = {10, 1, 2, 5}, h0[4] = {10, 1, 2, 9};
	rnh *d = t->rtb_nh_discard, *rcv = t->rtb_nh_receive, *rej = t->rtb_nh_reject;
	rt *wide = rt_add(t, 16, k16, 0, 7, 5, 0, d, nullptr);
	rt *c5 = rt_clone_add(t, 32, h5, RT_IFCLONE, 5, nullptr);
	rt *c0 = rt_clone_add(t, 32, h0, RT_IFCLONE, 0, nullptr);
	ASSERT_TRUE(wide && c5 && c0);
	EXPECT_EQ(wide->rt_clonerefs, 2);
	EXPECT_EQ(c5->rt_nh, d);
	// Another interface's route nearer by: only the clone of interface 0
	// moves to it.
	rt *other = rt_add(t, 24, k24, 0, 7, 6, 0, rcv, nullptr);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(other->rt_clonerefs, 1);
	EXPECT_EQ(wide->rt_clonerefs, 1);
	EXPECT_EQ(c5->rt_nh, d);
	EXPECT_EQ(c0->rt_nh, rcv);
	// Interface 5's own route at the same prefix sorts before it: both
	// clones move there.
	rt *own = rt_add(t, 24, k24, 0, 7, 5, 0, rej, nullptr);
	ASSERT_NE(own, nullptr);
	EXPECT_EQ(own->rt_clonerefs, 2);
	EXPECT_EQ(other->rt_clonerefs, 0);
	EXPECT_EQ(wide->rt_clonerefs, 0);
	EXPECT_EQ(c5->rt_nh, rej);
	EXPECT_EQ(c0->rt_nh, rej);
	// Retyped behind the other interface's route: the clone of interface
	// 0 goes back to that one, interface 5's stays.
	rt_retype(t, own, 9);
	EXPECT_EQ(own->rt_clonerefs, 1);
	EXPECT_EQ(other->rt_clonerefs, 1);
	EXPECT_EQ(c0->rt_nh, rcv);
	EXPECT_EQ(c5->rt_nh, rej);
	rt_delete(t, own);
	EXPECT_EQ(wide->rt_clonerefs, 1);
	EXPECT_EQ(c5->rt_nh, d);
	// With no route of its interface left the clone is on its own.
	rt_delete(t, wide);
	EXPECT_EQ(c5->rt_clonerefs, 0);
	EXPECT_EQ(c5->rt_nh, rej);
	EXPECT_EQ(other->rt_clonerefs, 1);
	EXPECT_NO_THROW(rt_delete(t, c5));
	EXPECT_NO_THROW(rt_delete(t, c0));
	EXPECT_EQ(other->rt_clonerefs, 0);
	rt_delete(t, other);
	EXPECT_EQ(t->rtb_ifclones, 0u);
	EXPECT_EQ(drop_table(t), 0);
}

} // namespace
} // namespace nettest
