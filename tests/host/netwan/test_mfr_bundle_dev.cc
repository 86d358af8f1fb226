// MFR bundle devices made as the routing socket makes them: each has its
// member table from the start, ready for links; a member device names it
// and joins; deleting the bundle device makes its members leave and
// frees the table. No hook of a test world: the media module's own.

#include <gtest/gtest.h>

#include "mfr_link_world.h"

#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/fr/mlfr_link.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_bundle.h"

namespace {

using namespace kernel;
using mfrlink::bundle_addr;
using mfrlink::family;
using mfrlink::make_unit;

ifd *
bundle_dev(const char *name, int *e)
{
	frworld::boot();
	wantest::dev_rq rq(name, LS_PT_LS, uint8_t(IFML_MFR));
	ifd *d = nullptr;
	*e = rq.add(&d);
	return d;
}

// The slot of a member unit in the bundle, or -1.
int
slot_of(mfr_mb *mb, const ifl *l)
{
	uint8_t lid = 0xFF;
	return mfr_mb_get_lindex(mb, l->ifl_index, &lid) == 0 ? lid : -1;
}

TEST(MfrBundleDev, OnlyBundleDevicesGetAMemberTable)
{
	int e = -1;
	ifd *ls = bundle_dev("ls-2/0/0", &e);
	ASSERT_EQ(e, 0);
	ifd *b = bundle_dev("ls-2/0/0:3", &e);
	ASSERT_EQ(e, 0);
	ASSERT_NE(mfr_mb_of, nullptr) << "the media module installs the hook";
	EXPECT_EQ(mfr_mb_of(ls), nullptr);
	mfr_mb *mb = mfr_mb_of(b);
	ASSERT_NE(mb, nullptr);
	EXPECT_TRUE(b->ifd_devflags & MFR_BUNDLE_READY);
	EXPECT_EQ(mb->env->name(mb), std::string("ls-2/0/0:3"));
	EXPECT_TRUE(mb->flags & MFR_MB_DOWN) << "down until enough links are up";
	EXPECT_EQ(mb->opt.min_links, 1);
	EXPECT_EQ(mb->opt.mrru, 1508);
	for (const mfr_mb_slot &s : mb->slots)
		EXPECT_EQ(s.ifl_index, 0u);
	ASSERT_EQ(b->ifd_m.ifdconfig(b, 3, nullptr), 0);
	EXPECT_EQ(mfr_mb_of(b), nullptr) << "the table goes with its device";
	ASSERT_EQ(ls->ifd_m.ifdconfig(ls, 3, nullptr), 0);
}

TEST(MfrBundleDev, MembersJoinAndLeaveWithTheDevice)
{
	int e = -1;
	ifd *b = bundle_dev("ls-2/1/0:1", &e);
	ASSERT_EQ(e, 0);
	mfr_mb *mb = mfr_mb_of(b);
	ASSERT_NE(mb, nullptr);
	const char *names[] = {"so-2/1/0", "so-2/1/1"};
	ifd *m[2] = {};
	ifl *l[2] = {};
	for (int i = 0; i < 2; i++) {
		m[i] = frworld::make_dev(names[i], 0, 1500, IFML_MFR);
		ASSERT_NE(m[i], nullptr);
		l[i] = make_unit(m[i], 0, &e);
		ASSERT_NE(l[i], nullptr) << e;
		ASSERT_EQ(family(l[i], 1, bundle_addr("ls-2/1/0:1")), 0);
		EXPECT_EQ(slot_of(mb, l[i]), i) << names[i];
		EXPECT_TRUE(mfr_link_of(l[i])->ml_bl.bl_lflags & MFR_BL_JOINED);
		EXPECT_TRUE(mb->slots[i].flags & MFR_SLOT_ADDED);
	}
	// A link naming a bundle device that is no MFR bundle stays out.
	int e2 = -1;
	ifd *plain = bundle_dev("ls-2/1/0", &e2);
	ASSERT_EQ(e2, 0);
	ifd *stray = frworld::make_dev("so-2/1/2", 0, 1500, IFML_MFR);
	ifl *sl = make_unit(stray, 0, &e2);
	ASSERT_NE(sl, nullptr);
	ASSERT_EQ(family(sl, 1, bundle_addr("ls-2/1/0")), 0);
	EXPECT_FALSE(mfr_link_of(sl)->ml_bl.bl_lflags & MFR_BL_JOINED);
	// The first member leaves by its family; the bundle's delete takes
	// the other one out.
	ASSERT_EQ(family(l[0], 3, {}), 0);
	EXPECT_EQ(slot_of(mb, l[0]), -1);
	EXPECT_EQ(slot_of(mb, l[1]), 1);
	ASSERT_EQ(b->ifd_m.ifdconfig(b, 3, nullptr), 0);
	EXPECT_EQ(mfr_mb_of(b), nullptr);
	EXPECT_FALSE(mfr_link_of(l[1])->ml_bl.bl_lflags & MFR_BL_JOINED);
	// The member joins again when its bundle device comes back.
	b = bundle_dev("ls-2/1/0:1", &e);
	ASSERT_EQ(e, 0);
	mb = mfr_mb_of(b);
	ASSERT_NE(mb, nullptr);
	ASSERT_EQ(family(l[1], 3, {}), 0);
	ASSERT_EQ(family(l[1], 1, bundle_addr("ls-2/1/0:1")), 0);
	EXPECT_EQ(slot_of(mb, l[1]), 0);
	for (ifl *u : {l[0], l[1], sl}) {
		if (u->ifl_families != nullptr)
			(void)family(u, 3, {});
		ifd *d = u->ifl_ifd;
		ASSERT_EQ(d->ifd_m.iflconfig(d, u, 3, nullptr, nullptr), 0);
		ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	}
	ASSERT_EQ(b->ifd_m.ifdconfig(b, 3, nullptr), 0);
	ASSERT_EQ(plain->ifd_m.ifdconfig(plain, 3, nullptr), 0);
	while (mfr_q.ifq_head != nullptr)
		m_freem(ifq_dequeue(&mfr_q));
}

// The bundle's unit hears a member joining as a link add at the PIC: the
// unit's copy of the slot names the member, and its next hop is taken;
// the member's leave gives both back.
TEST(MfrBundleDev, AJoiningMemberIsAddedAtTheBundlesUnit)
{
	int e = -1;
	ifd *b = bundle_dev("ls-2/2/0:1", &e);
	ASSERT_EQ(e, 0);
	ifl *u = nullptr;
	ASSERT_EQ(wantest::unit_rq(0, 48).add(b, &u), 0);
	ml_bundle *area = ls_bundle_area(u);
	ASSERT_NE(area, nullptr);
	ifd *m = frworld::make_dev("so-2/2/0", 0, 1500, IFML_MFR);
	ifl *l = make_unit(m, 0, &e);
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(family(l, 1, bundle_addr("ls-2/2/0:1")), 0);
	mfr_mb *mb = mfr_mb_of(b);
	const int lid = slot_of(mb, l);
	ASSERT_EQ(lid, 0);
	EXPECT_EQ(area->mb_slots[lid].mls_ifl, l->ifl_index);
	EXPECT_NE(area->mb_link_nh[lid], nullptr) << "the link's next hop at the PIC";
	// A bundle device with its unit is not deleted, and keeps its member.
	EXPECT_EQ(b->ifd_m.ifdconfig(b, 3, nullptr), EBUSY);
	EXPECT_EQ(mfr_mb_of(b), mb);
	EXPECT_EQ(slot_of(mb, l), lid);
	EXPECT_TRUE(mfr_link_of(l)->ml_bl.bl_lflags & MFR_BL_JOINED);
	ASSERT_EQ(family(l, 3, {}), 0);
	EXPECT_EQ(slot_of(mb, l), -1);
	EXPECT_EQ(area->mb_slots[lid].mls_ifl, 0u);
	ASSERT_EQ(m->ifd_m.iflconfig(m, l, 3, nullptr, nullptr), 0);
	ASSERT_EQ(m->ifd_m.ifdconfig(m, 3, nullptr), 0);
	ASSERT_EQ(b->ifd_m.iflconfig(b, u, 3, nullptr, nullptr), 0);
	ASSERT_EQ(b->ifd_m.ifdconfig(b, 3, nullptr), 0);
	while (mfr_q.ifq_head != nullptr)
		m_freem(ifq_dequeue(&mfr_q));
}

// A unit made after its device's members joined gets a link add for each
// of them at once: its copy of the table names them and their next hops are
// taken. The device's LMI coming up later adds none again.
TEST(MfrBundleDev, ANewUnitGetsTheMembersAlreadyThere)
{
	int e = -1;
	ifd *b = bundle_dev("ls-2/3/0:1", &e);
	ASSERT_EQ(e, 0);
	mfr_mb *mb = mfr_mb_of(b);
	ASSERT_NE(mb, nullptr);
	const char *names[] = {"so-2/3/0", "so-2/3/1"};
	ifd *m[2] = {};
	ifl *l[2] = {};
	for (int i = 0; i < 2; i++) {
		m[i] = frworld::make_dev(names[i], 0, 1500, IFML_MFR);
		l[i] = make_unit(m[i], 0, &e);
		ASSERT_NE(l[i], nullptr) << e;
		ASSERT_EQ(family(l[i], 1, bundle_addr("ls-2/3/0:1")), 0);
	}
	ifl *u = nullptr;
	ASSERT_EQ(wantest::unit_rq(0, 48).add(b, &u), 0);
	ml_bundle *area = ls_bundle_area(u);
	ASSERT_NE(area, nullptr);
	void *nh[2] = {};
	for (int i = 0; i < 2; i++) {
		const int lid = slot_of(mb, l[i]);
		ASSERT_EQ(lid, i);
		EXPECT_EQ(area->mb_slots[lid].mls_ifl, l[i]->ifl_index) << names[i];
		EXPECT_NE(area->mb_link_nh[lid], nullptr) << names[i] << ": added at the PIC";
		EXPECT_TRUE(mb->slots[lid].flags & MFR_SLOT_ADDED);
		nh[i] = area->mb_link_nh[lid];
	}
	ls_bundle *lb = ls_bundle_of(u);
	ASSERT_NE(lb, nullptr);
	EXPECT_TRUE(lb->lb_links_copied);
	fr_inform_mlfr(b, MLFR_STATE_UP);
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(area->mb_link_nh[i], nh[i]) << "no second link add";
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(family(l[i], 3, {}), 0);
		ASSERT_EQ(m[i]->ifd_m.iflconfig(m[i], l[i], 3, nullptr, nullptr), 0);
		ASSERT_EQ(m[i]->ifd_m.ifdconfig(m[i], 3, nullptr), 0);
	}
	ASSERT_EQ(b->ifd_m.iflconfig(b, u, 3, nullptr, nullptr), 0);
	ASSERT_EQ(b->ifd_m.ifdconfig(b, 3, nullptr), 0);
	while (mfr_q.ifq_head != nullptr)
		m_freem(ifq_dequeue(&mfr_q));
}

} // namespace
