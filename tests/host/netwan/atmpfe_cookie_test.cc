// VC indexes of "at-" devices: the bitmap per PIC or per port, marking on a
// replica, release, the multiport list and the delayed release.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "atmpfe_fixture.h"

#include "sys/errno.h"

namespace {

using namespace kernel;
using atmpfetest::atm_port;

bool
listed(const ifd *d)
{
	for (ifd *o = atm_mport_ifd_list; o != nullptr; o = if_pfe_atm_area(o)->aa_mport_next)
		if (o == d)
			return true;
	return false;
}

TEST(AtmPfeCookie, SharingFollowsThePortType)
{
	struct row {
		uint16_t porttype;
		bool shared;
	};
	const row rows[] = {{ATM_PT_OC3, true}, {ATM_PT_E3, true}, {ATM_PT_T3, true},
	    {ATM_PT_SHDSL2, true}, {ATM_PT_OC12, false}, {ATM_PT_OC48, false},
	    {ATM_PT_ADSL, false}, {ATM_PT_SHDSL4, false}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.porttype);
		atm_port a("at-1/0/0", r.porttype, 1, 0, 0), b("at-1/0/1", r.porttype, 1, 0, 1);
		ASSERT_EQ(a.init(), 0);
		ASSERT_EQ(b.init(), 0);
		EXPECT_EQ(a.area()->aa_cookiedb == b.area()->aa_cookiedb, r.shared);
		EXPECT_EQ(listed(&a.dev), r.shared);
		EXPECT_EQ(a.area()->aa_mport != nullptr, r.shared);
	}
	EXPECT_EQ(atm_mport_ifd_list, nullptr);
}

TEST(AtmPfeCookie, UnknownPortTypeIsRefused)
{
	atm_port a("at-1/0/0", 5, 1, 0, 0);
	EXPECT_EQ(a.init(), EINVAL);
	EXPECT_EQ(a.area()->aa_cookiedb, nullptr);
	uint16_t i = 7;
	EXPECT_EQ(atm_get_vcifindex(&a.dev, &i), ENOENT);
	EXPECT_EQ(i, 7);
}

TEST(AtmPfeCookie, NoAreaNoIndex)
{
	ifd plain = {};
	std::strcpy(plain.ifd_name, "so-1/0/0");
	uint16_t i = 0;
	EXPECT_EQ(atm_get_vcifindex(&plain, &i), ENOENT);
	EXPECT_EQ(atm_set_vcifindex(&plain, 5), ENOENT);
	EXPECT_EQ(atm_clear_vcifindex(&plain, 5), -1);
}

TEST(AtmPfeCookie, IndexesRunFromOneAcrossSlots)
{
	atm_port a("at-1/0/0", ATM_PT_OC12, 1, 0, 0);
	ASSERT_EQ(a.init(), 0);
	EXPECT_EQ(a.get(), 1);
	for (uint16_t want = 2; want <= 511; want++)
		ASSERT_EQ(a.get(), want);
	EXPECT_NE(a.area()->aa_cookiedb->db_slot[0].cs_full, 0);
	EXPECT_EQ(a.get(), 512);
	// A freed index in a full slot is handed out again before the next slot's.
	EXPECT_EQ(atm_clear_vcifindex(&a.dev, 300), 0);
	EXPECT_EQ(a.area()->aa_cookiedb->db_slot[0].cs_full, 0);
	EXPECT_EQ(a.get(), 300);
	EXPECT_EQ(a.get(), 513);
}

TEST(AtmPfeCookie, ExhaustionAfterTheWholeSpace)
{
	atm_port a("at-1/0/0", ATM_PT_ADSL, 1, 0, 0);
	ASSERT_EQ(a.init(), 0);
	std::set<uint16_t> seen;
	for (uint32_t n = 0; n < ATM_VCINDEX_MAX; n++) {
		uint16_t i = 0;
		ASSERT_EQ(atm_get_vcifindex(&a.dev, &i), 0);
		ASSERT_TRUE(i >= 1 && i <= ATM_VCINDEX_MAX);
		seen.insert(i);
	}
	EXPECT_EQ(seen.size(), ATM_VCINDEX_MAX);
	uint16_t i = 0;
	EXPECT_EQ(atm_get_vcifindex(&a.dev, &i), EMFILE);
	EXPECT_EQ(atm_clear_vcifindex(&a.dev, 9000), 0);
	EXPECT_EQ(atm_get_new_session_id(&a.dev, &i), 0);
	EXPECT_EQ(i, 9000);
}

TEST(AtmPfeCookie, ReleaseAndReplicaMarks)
{
	atm_port a("at-1/0/0", ATM_PT_OC48, 1, 0, 0);
	ASSERT_EQ(a.init(), 0);
	struct row {
		uint32_t index;
		int set, clear;
	};
	// Marks as the master chose them, then their release; the second
	// pass finds each one already set or already free.
	const row rows[] = {{0, EBADF, -1}, {0x4000, ENOMEM, -1}, {0x3fff, 0, 0}, {512, 0, 0},
	    {1, 0, 0}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.index);
		EXPECT_EQ(atm_set_vcifindex(&a.dev, r.index), r.set);
		if (r.set == 0)
			EXPECT_EQ(atm_set_vcifindex(&a.dev, r.index), EBADF);
		EXPECT_EQ(atm_clear_vcifindex(&a.dev, r.index), r.clear);
		EXPECT_EQ(atm_clear_vcifindex(&a.dev, r.index), -1);
	}
	// Slot 0 keeps index 0 reserved even when a mark made its bitmap.
	EXPECT_EQ(a.area()->aa_cookiedb->db_slot[0].cs_used, 1);
	// Never-used slot: nothing to clear.
	EXPECT_EQ(atm_clear_vcifindex(&a.dev, 2000), -1);
	EXPECT_EQ(a.get(), 1);
}

TEST(AtmPfeCookie, SharedDatabaseOutlivesAllButTheLastPort)
{
	auto a = std::make_unique<atm_port>("at-2/1/0", ATM_PT_OC3, 2, 1, 0);
	auto b = std::make_unique<atm_port>("at-2/1/1", ATM_PT_OC3, 2, 1, 1);
	atm_port other("at-2/2/0", ATM_PT_OC3, 2, 2, 0);
	ASSERT_EQ(a->init(), 0);
	ASSERT_EQ(b->init(), 0);
	ASSERT_EQ(other.init(), 0);
	EXPECT_NE(other.area()->aa_cookiedb, a->area()->aa_cookiedb);
	atm_mport *mp = a->area()->aa_mport;
	ASSERT_EQ(mp, b->area()->aa_mport);
	EXPECT_EQ(mp->mp_refcnt, 2u);
	EXPECT_EQ(a->get(), 1);
	EXPECT_EQ(b->get(), 2);
	EXPECT_EQ(other.get(), 1);
	a.reset();
	EXPECT_EQ(mp->mp_refcnt, 1u);
	EXPECT_TRUE(listed(&b->dev));
	EXPECT_EQ(b->get(), 3);
	// Its index 1 is still held: the database did not go with port a.
	EXPECT_EQ(atm_set_vcifindex(&b->dev, 1), EBADF);
	b.reset();
	EXPECT_TRUE(listed(&other.dev));
	EXPECT_EQ(if_pfe_atm_get_mport_cookiedb(&other.dev), other.area()->aa_mport);
}

TEST(AtmPfeCookie, UnpublishedUnitReleasesAtOnce)
{
	atm_port a("at-1/0/0", ATM_PT_OC12, 1, 0, 0);
	ASSERT_EQ(a.init(), 0);
	ifl l = {};
	l.ifl_ifd = &a.dev;
	const uint16_t i = a.get();
	ASSERT_EQ(atm_delayed_clear_vcindex(&l, i), 0);
	EXPECT_EQ(atm_clear_vcifindex(&a.dev, i), -1);
	EXPECT_EQ(a.get(), i);
}

TEST(AtmPfeCookie, CompletionReleasesOnTheIndexedDevice)
{
	atm_port a("at-1/0/0", ATM_PT_OC12, 1, 0, 0);
	ASSERT_EQ(a.init(), 0);
	const uint16_t i = a.get();
	atm_vcindex_clear r = {};
	r.vc_devindex = a.dev.ifd_index;
	r.vc_index = i;
	r.vc_op = 0;
	if_msg_ifl_atm_ioctl_alldone(&r.vc_head, IFS_OP_ADD, 0);
	EXPECT_EQ(atm_set_vcifindex(&a.dev, i), EBADF) << "op 0 releases nothing";
	r.vc_op = 1;
	if_msg_ifl_atm_ioctl_alldone(&r.vc_head, IFS_OP_ADD, 0);
	EXPECT_EQ(atm_set_vcifindex(&a.dev, i), 0);
	// A device index that names no device: nothing to release, no fault.
	r.vc_devindex = 0xfff0;
	if_msg_ifl_atm_ioctl_alldone(&r.vc_head, IFS_OP_ADD, 0);
}

} // namespace
