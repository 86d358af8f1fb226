// The family aux: add, look up and delete by unit index, the instance
// list in joining order with its callbacks, the walks over it, and the
// interface next hop of a family.

#include <algorithm>
#include <utility>
#include <vector>

#include "vpls_fixture.h"

#include "net/rnh/rnh.h"
#include "sys/errno.h"

namespace vplstest {
namespace {

TEST(VplsIffAux, AddLookupDelete)
{
	vrtb *t = make_vrtb();
	vpls_unit u("ge-0/0/2", t->vrtb_rtb.rtb_index);
	struct step {
		int op;
		int want;
	} steps[] = {
		{2, ENOENT}, {3, ENOENT}, {1, 0}, {1, EEXIST}, {2, 0}, {4, EINVAL}, {3, 0}, {2, ENOENT},
	};
	for (const step &s : steps)
		EXPECT_EQ(vpls_iff_aux_op(&u.fam, s.op, u.index(), 1), s.want) << "op " << s.op;
	for (int op : {1, 2, 3})
		EXPECT_EQ(vpls_iff_aux_op(&u.fam, op, 0, 1), EINVAL) << "index 0, op " << op;
}

TEST(VplsIffAux, AddKeepsItsArguments)
{
	vrtb *t = make_vrtb();
	vpls_unit u("ge-0/0/3", t->vrtb_rtb.rtb_index);
	ASSERT_EQ(vpls_iff_aux_op(&u.fam, 1, u.index(), 0), 0);
	vpls_iff_aux *a = vpls_iff_aux_get(u.index());
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->viff_iff, &u.fam);
	EXPECT_EQ(a->viff_ce_facing, 0);
	EXPECT_EQ(a->viff_irb_nhids.next, &a->viff_irb_nhids);
	EXPECT_EQ(a->viff_learnt_list.head, nullptr);
	EXPECT_EQ(vpls_iff_aux_op(&u.fam, 3, u.index(), 0), 0);
	EXPECT_EQ(vpls_iff_aux_get(u.index()), nullptr);
}

// What the instance callbacks heard.
struct heard {
	vrtb *t;
	iff *f;
	int op;
	void *arg;
};
std::vector<heard> log_a, log_b;
void cb_a(vrtb *t, iff *f, int op, void *arg) { log_a.push_back({t, f, op, arg}); }
void cb_b(vrtb *t, iff *f, int op, void *arg) { log_b.push_back({t, f, op, arg}); }
void cb_c(vrtb *, iff *, int, void *) {}
void cb_d(vrtb *, iff *, int, void *) {}

TEST(VplsIffAux, CallbackRegistration)
{
	struct step {
		vpls_instance_fn fn;
		int op;
		int want;
	} steps[] = {
		{cb_a, 3, ENOENT}, {cb_a, 1, 0}, {cb_a, 1, EEXIST}, {cb_b, 1, 0}, {cb_c, 1, 0},
		{cb_d, 1, ENOMEM}, {cb_b, 2, EINVAL}, {cb_b, 3, 0}, {cb_d, 1, 0}, {cb_a, 3, 0},
		{cb_c, 3, 0}, {cb_d, 3, 0}, {cb_d, 3, ENOENT},
	};
	int i = 0;
	for (const step &s : steps)
		EXPECT_EQ(vpls_register_ifl_record_cb(s.fn, nullptr, s.op), s.want) << "step " << i++;
}

struct instance_fixture : ::testing::Test {
	vrtb *t = make_vrtb();
	vpls_unit ce1{"ge-0/1/0", t->vrtb_rtb.rtb_index};
	vpls_unit ce2{"ge-0/1/1", t->vrtb_rtb.rtb_index};
	vpls_unit core{"ge-0/1/2", t->vrtb_rtb.rtb_index};
	vpls_unit ce3{"ge-0/1/3", t->vrtb_rtb.rtb_index};
	void SetUp() override
	{
		log_a.clear();
		log_b.clear();
		ASSERT_EQ(vpls_register_ifl_record_cb(cb_a, &log_a, 1), 0);
		ASSERT_EQ(vpls_register_ifl_record_cb(cb_b, &log_b, 1), 0);
		for (vpls_unit *u : {&ce1, &ce2, &core, &ce3}) {
			ASSERT_EQ(vpls_iff_aux_op(&u->fam, 1, u->index(), u == &core ? 0 : 1), 0);
			vpls_iff_aux_rtb_list_update(vpls_iff_aux_get(u->index()), 1);
		}
	}
	void TearDown() override
	{
		for (vpls_unit *u : {&ce1, &ce2, &core, &ce3}) {
			vpls_iff_aux *a = vpls_iff_aux_get(u->index());
			vpls_iff_aux_rtb_list_update(a, 3);
			EXPECT_EQ(vpls_iff_aux_op(&u->fam, 3, u->index(), 0), 0);
		}
		EXPECT_EQ(t->vrtb_instance_list.head, nullptr);
		EXPECT_EQ(t->vrtb_instance_list.tail, nullptr);
		EXPECT_EQ(vpls_register_ifl_record_cb(cb_a, nullptr, 3), 0);
		EXPECT_EQ(vpls_register_ifl_record_cb(cb_b, nullptr, 3), 0);
	}
	std::vector<iff *> list() const
	{
		std::vector<iff *> out;
		for (vpls_iff_aux *a = t->vrtb_instance_list.head; a != nullptr;
		     a = a->viff_instance_link.next)
			out.push_back(a->viff_iff);
		return out;
	}
};

TEST_F(instance_fixture, JoiningOrderAndCallbacks)
{
	EXPECT_EQ(list(), (std::vector<iff *>{&ce1.fam, &ce2.fam, &core.fam, &ce3.fam}));
	ASSERT_EQ(log_a.size(), 4u);
	ASSERT_EQ(log_b.size(), 4u);
	EXPECT_EQ(log_a[2].f, &core.fam);
	EXPECT_EQ(log_a[2].t, t);
	EXPECT_EQ(log_a[2].op, 1);
	EXPECT_EQ(log_a[2].arg, &log_a);
	EXPECT_EQ(log_b[3].arg, &log_b);
	EXPECT_EQ(t->vrtb_instance_list.tail->viff_iff, &ce3.fam);
}

TEST_F(instance_fixture, LeaveFromHeadMiddleAndTail)
{
	struct step {
		vpls_unit *leaves;
		std::vector<iff *> after;
	};
	std::vector<step> steps = {
		{&ce2, {&ce1.fam, &core.fam, &ce3.fam}},
		{&ce3, {&ce1.fam, &core.fam}},
		{&ce1, {&core.fam}},
	};
	for (const step &s : steps) {
		vpls_iff_aux_rtb_list_update(vpls_iff_aux_get(s.leaves->index()), 3);
		EXPECT_EQ(list(), s.after);
		EXPECT_EQ(log_a.back().op, 3);
		EXPECT_EQ(log_a.back().f, &s.leaves->fam);
		EXPECT_EQ(t->vrtb_instance_list.tail->viff_iff, s.after.back());
	}
	// The tail pointer still works: a rejoin goes last.
	vpls_iff_aux_rtb_list_update(vpls_iff_aux_get(ce2.index()), 1);
	EXPECT_EQ(list(), (std::vector<iff *>{&core.fam, &ce2.fam}));
	size_t n = log_a.size();
	vpls_iff_aux_rtb_list_update(vpls_iff_aux_get(ce2.index()), 7);
	EXPECT_EQ(log_a.size(), n) << "an invalid op reached the callbacks";
	EXPECT_EQ(list(), (std::vector<iff *>{&core.fam, &ce2.fam}));
}

std::vector<ifl *> visited;
int
visit(ifl *l, void *stop_at)
{
	visited.push_back(l);
	return l == stop_at;
}

TEST_F(instance_fixture, WalkByKind)
{
	struct row {
		uint32_t flags;
		ifl *stop_at;
		int want;
		std::vector<ifl *> seen;
	} rows[] = {
		{0x1, nullptr, 0, {&ce1.unit, &ce2.unit, &ce3.unit}},
		{0x2, nullptr, 0, {&core.unit}},
		{0x3, nullptr, 0, {&ce1.unit, &ce2.unit, &core.unit, &ce3.unit}},
		{0x0, nullptr, 0, {}},
		{0x3, &ce2.unit, 1, {&ce1.unit, &ce2.unit}},
		{0x2, &core.unit, 1, {&core.unit}},
	};
	for (const row &w : rows) {
		visited.clear();
		EXPECT_EQ(vpls_walk_rt_inst_ifls(t->vrtb_rtb.rtb_index, w.flags, visit, w.stop_at),
		    w.want) << "flags " << w.flags;
		EXPECT_EQ(visited, w.seen) << "flags " << w.flags;
	}
	visited.clear();
	EXPECT_EQ(vpls_walk_rt_inst_ifls(0xfff0, 0x3, visit, nullptr), -1);
	EXPECT_TRUE(visited.empty());
}

int
count_or_stop(void *arg, vpls_iff_aux *a)
{
	auto *p = static_cast<std::pair<std::vector<uint32_t>, uint32_t> *>(arg);
	uint32_t index = a->viff_iff->iff_ifl->ifl_index;
	p->first.push_back(index);
	return index == p->second ? 9 : 0;
}

TEST_F(instance_fixture, TableWalkInIndexOrder)
{
	std::pair<std::vector<uint32_t>, uint32_t> all{{}, 0};
	EXPECT_EQ(vpls_iff_aux_table_walk(count_or_stop, &all), 0);
	std::vector<uint32_t> want = {ce1.index(), ce2.index(), core.index(), ce3.index()};
	std::sort(want.begin(), want.end());
	EXPECT_EQ(all.first, want);
	std::pair<std::vector<uint32_t>, uint32_t> stop{{}, want[1]};
	EXPECT_EQ(vpls_iff_aux_table_walk(count_or_stop, &stop), 9);
	EXPECT_EQ(stop.first, (std::vector<uint32_t>{want[0], want[1]}));
}

TEST_F(instance_fixture, InterfaceNextHop)
{
	rnh nh1 = {}, nh2 = {};
	rnh *got = nullptr;
	uint16_t flags = 0;
	EXPECT_EQ(vpls_iff_get_interface_nh(core.index(), &flags, &got), ENOENT);
	EXPECT_EQ(vpls_iff_set_interface_nh(core.index(), &nh1, 0x10), 0);
	EXPECT_EQ(vpls_iff_get_interface_nh(core.index(), &flags, &got), 0);
	EXPECT_EQ(got, &nh1);
	EXPECT_EQ(flags, 0x10);
	EXPECT_EQ(vpls_iff_set_interface_nh(core.index(), &nh2, 0), 0);
	EXPECT_EQ(vpls_iff_get_interface_nh(core.index(), nullptr, &got), 0);
	EXPECT_EQ(got, &nh2);
	EXPECT_EQ(vpls_iff_set_interface_nh(core.index(), nullptr, 0), 0);
	EXPECT_EQ(vpls_iff_get_interface_nh(core.index(), &flags, &got), ENOENT);
	// A unit with no VPLS family, and an index of nothing.
	vpls_unit bare("ge-0/1/9", t->vrtb_rtb.rtb_index);
	bare.unit.ifl_families = nullptr;
	EXPECT_EQ(vpls_iff_set_interface_nh(bare.index(), &nh1, 0), ENOENT);
	EXPECT_EQ(vpls_iff_get_interface_nh(bare.index(), &flags, &got), ENOENT);
	EXPECT_EQ(vpls_iff_set_interface_nh(0xfffff, &nh1, 0), ENOENT);
}

} // namespace
} // namespace vplstest
