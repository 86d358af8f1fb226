// An IRB unit bound to a VPLS table: the layer-2 units of the instance
// record it, its MTU is the smallest layer-3 MTU among them, and it is up
// exactly while one of them is usable.

#include "irb_fixture.h"

namespace irbtest {
namespace bind {

// The tests join layer-2 ports to a VPLS table, bind an IRB unit to it with irb_set_new_rtid, and
// read the result from each side: the table's vrtb_irb_iflidx, the ports' ifl_irb_iflidx, and the
// unit's own table, MTU and hard-down flag. Ports join before the bind in some tests and after it
// in others, as both orders must end in the same records. Unbinding is the same call with
// IRB_RTB_NONE; an index field of 0 then means that no IRB unit is recorded.
TEST(IrbBind, BindSetsEveryLayer2UnitAndUnbindClearsIt)
{
	vrtb *t = make_vrtb();
	l2_port a("irbb-a", 1514), b("irbb-b", 1514);
	a.join(t);
	b.join(t);
	irb_ifl irb;
	EXPECT_TRUE(irb.hard_down());
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(irb.table(), t->vrtb_rtb.rtb_index);
	EXPECT_EQ(irb_ifl_get_table(&irb.unit), t->vrtb_rtb.rtb_index);
	EXPECT_EQ(t->vrtb_irb_iflidx, irb.unit.ifl_index);
	for (l2_port *p : {&a, &b}) {
		EXPECT_EQ(p->unit.ifl_irb_iflidx, irb.unit.ifl_index);
		ifl *found = nullptr;
		EXPECT_EQ(irb_get_irb_ifl_from_l2_ifl(&p->unit, &found), 0);
		EXPECT_EQ(found, &irb.unit);
	}
	EXPECT_FALSE(irb.hard_down());
	// Asking for the table the unit already holds is answered EEXIST, and the binding survives it:
	// the unbind below still finds something to undo.
	EXPECT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), EEXIST);

	ASSERT_EQ(irb_set_new_rtid(&irb.unit, IRB_RTB_NONE), 0);
	EXPECT_EQ(irb.table(), IRB_RTB_NONE);
	EXPECT_EQ(t->vrtb_irb_iflidx, 0u);
	EXPECT_EQ(a.unit.ifl_irb_iflidx, 0u);
	EXPECT_EQ(b.unit.ifl_irb_iflidx, 0u);
	ifl *found = &irb.unit;
	EXPECT_EQ(irb_get_irb_ifl_from_l2_ifl(&a.unit, &found), ENOENT);
	EXPECT_TRUE(irb.hard_down());
}

TEST(IrbBind, RefusedBindingsChangeNothing)
{
	irb_ifl irb;
	EXPECT_EQ(irb_set_new_rtid(&irb.unit, 0x7ffe), ENOENT);
	EXPECT_EQ(irb.table(), IRB_RTB_NONE);
	// An unbound unit already holds IRB_RTB_NONE, so a second unbind counts as the same binding
	// again and gives EEXIST, not 0.
	EXPECT_EQ(irb_set_new_rtid(&irb.unit, IRB_RTB_NONE), EEXIST);
	// The index call answers EINVAL for the missing table that irb_set_new_rtid reports as ENOENT.
	EXPECT_EQ(irb_l2_rtb_idx_index_op(&irb.unit, 0x7ffe), EINVAL);
	EXPECT_EQ(irb.table(), IRB_RTB_NONE);
	ifl plain = {};
	EXPECT_EQ(irb_set_new_rtid(&plain, 1), EINVAL);
}

TEST(IrbBind, RebindMovesTheLayer2Records)
{
	vrtb *t1 = make_vrtb(), *t2 = make_vrtb();
	l2_port a("irbr-a", 1514), b("irbr-b", 1514);
	a.join(t1);
	b.join(t2);
	irb_ifl irb;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t1->vrtb_rtb.rtb_index), 0);
	// There is no unbind in between: the second bind itself has to release t1 and clear a's
	// record, or a would go on naming a unit that serves another table.
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t2->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(t1->vrtb_irb_iflidx, 0u);
	EXPECT_EQ(t2->vrtb_irb_iflidx, irb.unit.ifl_index);
	EXPECT_EQ(a.unit.ifl_irb_iflidx, 0u);
	EXPECT_EQ(b.unit.ifl_irb_iflidx, irb.unit.ifl_index);
}

TEST(IrbBind, JoinAndLeaveAfterBinding)
{
	vrtb *t = make_vrtb();
	irb_ifl irb;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	EXPECT_TRUE(irb.hard_down());	// no layer-2 unit yet
	l2_port a("irbj-a", 1514);
	a.join(t);
	EXPECT_EQ(a.unit.ifl_irb_iflidx, irb.unit.ifl_index);
	EXPECT_FALSE(irb.hard_down());
	a.leave();
	EXPECT_EQ(a.unit.ifl_irb_iflidx, 0u);
	EXPECT_TRUE(irb.hard_down());
}

TEST(IrbBind, MtuIsTheSmallestLayer3Mtu)
{
	vrtb *t = make_vrtb();
	irb_ifl irb;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(irb.unit.ifl_mtu, 1514u);
	l2_port small("irbm-s", 1514), jumbo("irbm-j", 9192);
	// Tunnel-like layer-2 units take no part.
	l2_port lsi("irbm-l", 600, IRB_ENCAPS_LSI), vt("irbm-v", 700, IRB_ENCAPS_VT);
	jumbo.join(t);
	// The layer-3 MTU is the port's 9192 less the 14-byte Ethernet header.
	EXPECT_EQ(irb.unit.ifl_mtu, 9178u);
	small.join(t);
	lsi.join(t);
	vt.join(t);
	// 1514 - 14 = 1500 beats 9178. Had the 600 and 700 byte units counted, the result would be
	// below 700.
	EXPECT_EQ(irb.unit.ifl_mtu, 1500u);
	small.leave();
	EXPECT_EQ(irb.unit.ifl_mtu, 9178u);
	jumbo.leave();
	// Only the two tunnel-like units are left, so the unit falls back to the 1514 it had with no
	// ports.
	EXPECT_EQ(irb.unit.ifl_mtu, 1514u);
}

TEST(IrbBind, FamiliesTakeTheUnitMtuIsoThreeLess)
{
	vrtb *t = make_vrtb();
	irb_ifl irb;
	iff iso = {};
	iso.iff_ifl = &irb.unit;
	iso.iff_af = 7;
	// The families are chained by hand, inet first and then iso; the bind has to reach both.
	irb.inet.iff_next = &iso;
	irb.unit.ifl_families = &irb.inet;
	l2_port a("irbf-a", 1514);
	a.join(t);
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(irb.inet.iff_mtu, 1500u);
	EXPECT_EQ(iso.iff_mtu, 1497u);
}

// Which layer-2 units make the IRB unit up.
TEST(IrbBind, UpOnlyWithAUsableLayer2Unit)
{
	struct {
		uint32_t ifl_flags;
		uint16_t dev_flags;
		bool usable;
	} const cases[] = {
		{0, 0, true},
		{IRB_IFL_HARDDOWN, 0, false},
		{0x2, 0, false},
		{0x8, 0, false},
		{0, IFD_DOWN, false},
		{0, IFD_HARDDOWN, false},
	};
	for (const auto &c : cases) {
		vrtb *t = make_vrtb();
		l2_port a("irbu-a", 1514);
		a.unit.ifl_flags = c.ifl_flags;
		a.dev.ifd_devflags = c.dev_flags;
		a.join(t);
		irb_ifl irb;
		ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
		EXPECT_EQ(irb.hard_down(), !c.usable) << c.ifl_flags << "/" << c.dev_flags;
		ifl *any = nullptr;
		// This lookup heeds the device's flags but not the unit's: with ifl_flags 0x2 and a device
		// that is up it still returns the port, although the IRB unit stays hard down.
		int want = c.dev_flags == 0 ? 0 : ENOENT;
		EXPECT_EQ(irb_get_any_underlying_l2_ifl(&irb.unit, &any), want);
		EXPECT_EQ(any, want == 0 ? &a.unit : nullptr);
	}
}

TEST(IrbBind, AdministrativelyDownStaysAsItIs)
{
	vrtb *t = make_vrtb();
	l2_port a("irba-a", 1514);
	a.join(t);
	irb_ifl irb;
	irb.unit.ifl_flags |= IRB_IFL_ADMINDOWN;
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	EXPECT_TRUE(irb.hard_down());
	irb.unit.ifl_flags &= ~IRB_IFL_ADMINDOWN;
	// Clearing the flag by hand triggers nothing, so the link state has to be recomputed before
	// the usable port counts.
	irb_recompute_link_state(&irb.unit);
	EXPECT_FALSE(irb.hard_down());
}

TEST(IrbBind, AnyUnderlyingUnitTakesTheFirstAbleToSend)
{
	vrtb *t = make_vrtb();
	l2_port a("irbn-a", 1514), b("irbn-b", 1514);
	// Without an output method a is passed over, although it joined first.
	a.dev.ifd_m.output = nullptr;
	a.join(t);
	b.join(t);
	irb_ifl irb;
	ifl *any = nullptr;
	EXPECT_EQ(irb_get_any_underlying_l2_ifl(&irb.unit, &any), ENOENT);
	ASSERT_EQ(irb_set_new_rtid(&irb.unit, t->vrtb_rtb.rtb_index), 0);
	EXPECT_EQ(irb_get_any_underlying_l2_ifl(&irb.unit, &any), 0);
	EXPECT_EQ(any, &b.unit);
}

} // namespace bind
} // namespace irbtest
