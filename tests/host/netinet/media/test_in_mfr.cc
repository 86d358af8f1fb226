// IPv4 on multilink frame-relay bundle units, the member of the common
// IPv4 binding shape: the MTU rule and its refusals, the flags a request
// sets and those it cannot touch, the shared next hop, the address
// request's routes and its failures leaving nothing, and every packet
// and fragment behind the bundle's cookie header with receive index 33.

#include "media_fixture.h"

#include "net/route/route.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"
#include "netinet/media/in_mfr.h"
#include "net/if_stats.h"

namespace mediatest {
namespace {

constexpr uint8_t MLFR = 29;

class Mfr : public ::testing::Test, public WanDevices {
protected:
	ifd *dev = nullptr;
	ifl *unit = nullptr;

	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_MFR, AF_INET_RT, in_mfr_iffconfig), 0);
	}
	void SetUp() override
	{
		dev = make_dev("ls-0/0/0", 51, 0, 1508);
		unit = make_unit(dev, 1, MLFR);
	}
	void TearDown() override { clear(); }

	iff *add(uint32_t mtu = 0, uint64_t flags = 0)
	{
		iff *f = nullptr;
		EXPECT_EQ(family(unit, nullptr, 1, mtu, flags, &f), 0);
		return f;
	}
};

TEST_F(Mfr, FamilyMtuIsTheUnitsLessEightOrASmallerRequest)
{
	struct {
		uint32_t requested, want;
	} rows[] = {{0, 1500}, {2000, 1500}, {1400, 1400}, {1500, 1500}};
	for (auto &r : rows) {
		iff *f = add(r.requested);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_mtu, r.want) << r.requested;
		EXPECT_EQ(f->iff_proc, &in_mfr_procs);
		EXPECT_EQ(f->iff_af, AF_INET_RT);
		ASSERT_EQ(family(unit, f, 3, 0, 0, nullptr), 0);
	}
	// An MLPPP unit of the same bundle device is not the MLFR binding's.
	ifl *ml = make_unit(dev, 2, 28);
	iff *f = nullptr;
	EXPECT_EQ(family(ml, nullptr, 1, 0, 0, &f), EPFNOSUPPORT);
	EXPECT_EQ(family(unit, nullptr, 1, 0, 0, &f, 44), EPFNOSUPPORT);
}

TEST_F(Mfr, ChangeToATinyMtuIsRefusedAndKeepsTheFamily)
{
	iff *f = add(1400, 0x1);
	ASSERT_NE(f, nullptr);
	const uint64_t flags = f->iff_flags;
	EXPECT_EQ(family(unit, f, 2, 40, 0x2, nullptr), EINVAL);
	EXPECT_EQ(f->iff_mtu, 1400u);
	EXPECT_EQ(f->iff_flags, flags);
	EXPECT_EQ(family(unit, f, 2, 63, 0x2, nullptr), EINVAL);
	EXPECT_EQ(family(unit, f, 2, 64, 0x2, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 64u);
	EXPECT_EQ(family(unit, f, 4, 0, 0, nullptr), EOPNOTSUPP);
}

// The unit's change flags (the third argument) carry its MTU change; the
// device's flags do not move the family.
TEST_F(Mfr, UnitMtuChangeSetsTheFamilyMtu)
{
	iff *f = add(1400);
	ASSERT_NE(f, nullptr);
	const uint32_t smaller = 1208;
	memcpy(static_cast<uint8_t *>(dev->ifd_media_rec) + 8, &smaller, 4);
	EXPECT_EQ(in_mfr_ifchange(f, 0x8, 0), 0);
	EXPECT_EQ(f->iff_mtu, 1400u);
	EXPECT_EQ(in_mfr_ifchange(f, 0, 0x8), 0);
	EXPECT_EQ(f->iff_mtu, 1200u);
}

TEST_F(Mfr, RequestFlagsAreMaskedAndTheFamilysOwnKept)
{
	iff *f = add(0, 0xffffffffffffffffull);
	ASSERT_NE(f, nullptr);
	const uint64_t mask = uint64_t(0xfe) << 32 | 0x29fff93bu;
	// The attach marks the unit's first family primary, a bit of its own.
	EXPECT_EQ(f->iff_flags & ~IFFF_PRIMARY, mask);
	// The family's own bits stay through a change that asks to clear all.
	f->iff_flags |= IFFF_HARDDOWN | 0x40;
	const uint64_t own = f->iff_flags & ~mask;
	EXPECT_EQ(family(unit, f, 2, 0, 0, nullptr), 0);
	EXPECT_EQ(f->iff_flags, own);
	EXPECT_TRUE(own & IFFF_HARDDOWN);
}

TEST_F(Mfr, OneSharedNextHopForUnicastRequestsOnly)
{
	iff *f = add();
	rnh *nh = nullptr;
	EXPECT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_REJECT, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(in_mfr_unnum_nexthop(f, 2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(nh, nullptr);
	ASSERT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	rnh *again = nullptr;
	ASSERT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	EXPECT_EQ(again, nh);
	EXPECT_EQ(nh->rnh_type, RNH_UNICAST);
	EXPECT_EQ(nh->rnh_output, in_mfr_rnhoutput);
	EXPECT_TRUE(nh->rnh_kflags & RNHKF_REQUESTED);
	EXPECT_EQ(reinterpret_cast<in_iff *>(f)->ii_nh, nh);
	// The family's delete detaches it: a discard until its two holders
	// let go.
	ASSERT_EQ(family(unit, f, 3, 0, 0, nullptr), 0);
	EXPECT_EQ(unit->ifl_families, nullptr);
	EXPECT_TRUE(nh->rnh_kflags & RNHKF_DETACHED);
	EXPECT_EQ(nh->rnh_iff, nullptr);
	rnh_unref(nh);
	rnh_unref(nh);
}

// The family holds a reference of its own on its next hop: the last
// requester letting go leaves it with the family, and one holding it
// past the family's delete keeps a discard until it lets go.
TEST_F(Mfr, FamilyKeepsItsNextHopAndALateHolderADiscard)
{
	iff *f = add();
	rnh *nh = nullptr;
	ASSERT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	rnh_unref(nh);
	EXPECT_EQ(reinterpret_cast<in_iff *>(f)->ii_nh, nh);
	EXPECT_EQ(nh->rnh_refcnt, 1u);
	rnh *again = nullptr;
	ASSERT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	ASSERT_EQ(again, nh);
	EXPECT_EQ(nh->rnh_refcnt, 2u);
	ASSERT_EQ(family(unit, f, 3, 0, 0, nullptr), 0);
	EXPECT_EQ(nh->rnh_refcnt, 1u);
	EXPECT_TRUE(nh->rnh_kflags & RNHKF_DETACHED);
	EXPECT_EQ(nh->rnh_type, RNH_DISCARD);
	EXPECT_EQ(nh->rnh_iff, nullptr);
	rnh_unref(nh);
}

TEST_F(Mfr, AddressesMakeSubnetRoutesAndFailuresLeaveNothing)
{
	iff *f = add();
	rtb *t = in_iff_rtb(f);
	ASSERT_NE(t, nullptr);
	// Only a local address: no destination route.
	addr_req only({10, 30, 0, 1}, {0, 0, 0, 0}, 0);
	ifa *a = nullptr;
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &only.rq, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_NE(a->ifa_local_nh, nullptr);
	EXPECT_EQ(a->ifa_remote_nh, nullptr);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 1, &only.rq, &a), EEXIST);
	// A subnet: its route through a unicast next hop of the family.
	addr_req sub({10, 31, 0, 1}, {10, 31, 0, 0}, 30);
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &sub.rq, &a), 0);
	ASSERT_NE(a->ifa_remote_nh, nullptr);
	EXPECT_EQ(a->ifa_remote_nh->rnh_type, RNH_UNICAST);
	EXPECT_EQ(a->ifa_remote_nh->rnh_output, in_mfr_rnhoutput);
	rt *r = static_cast<rt *>(a->ifa_remote_nh->rnh_link);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, a->ifa_remote_nh);
	// The same subnet from another address: the route exists, 48, and no
	// local next hop is left behind.
	const int64_t before = live(M_IFADDR);
	addr_req clash({10, 31, 0, 2}, {10, 31, 0, 0}, 30);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 1, &clash.rq, &a), EADDRINUSE);
	EXPECT_EQ(live(M_IFADDR), before);
	const uint8_t two[4] = {10, 31, 0, 2};
	EXPECT_EQ(t->rtb_ops->rn_find(t, 32, two, 0xa7, 0, 0, 0), nullptr);
	// The fifth pair must be empty.
	addr_req fifth({10, 32, 0, 1}, {10, 32, 0, 0}, 30);
	fifth.rq.a[4] = {32, fifth.local};
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 1, &fifth.rq, &a), EINVAL);
	// Get, delete, get again.
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 4, &sub.rq, &a), 0);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 3, &sub.rq, &a), 0);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 4, &sub.rq, &a), ENOENT);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 3, &sub.rq, &a), ENOENT);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 2, &only.rq, &a), EOPNOTSUPP);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 3, &only.rq, &a), 0);
}

std::vector<uint8_t>
cookie_of(const ifl *l)
{
	return ls_test_cookie(l, 2);
}

TEST_F(Mfr, EveryPacketAndFragmentCarriesTheCookieAndIndex33)
{
	iff *f = add(576);
	rnh *nh = nullptr;
	ASSERT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ip_pkt small;
	ASSERT_EQ(nh->rnh_output(nh, out_packet(small.bytes()), 0), 0);
	ip_pkt big;
	big.payload.assign(1200, 0x5a);
	ASSERT_EQ(nh->rnh_output(nh, out_packet(big.bytes()), 0), 0);
	ASSERT_GE(frames.size(), 4u);
	const auto c = cookie_of(unit);
	uint32_t payload = 0;
	const size_t h = c.size();
	for (const sent &s : frames) {
		ASSERT_GE(s.bytes.size(), h + 20);
		EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + h), c);
		EXPECT_EQ(s.rcvidx, 33u);
		EXPECT_EQ(s.out_ifl, unit->ifl_index);
		EXPECT_LE(s.bytes.size() - h, 576u);
		EXPECT_EQ(s.bytes[h] >> 4, 4);
		payload += uint32_t(s.bytes.size() - h) - 20;
	}
	EXPECT_EQ(payload, 8u + 1200u);
	auto *counters = static_cast<if_traffic *>(unit->ifl_counters);
	EXPECT_EQ(counters->iftr_opackets, frames.size());
}

TEST_F(Mfr, DownOrBusyOutputIsRefused)
{
	iff *f = add();
	rnh *nh = nullptr;
	ASSERT_EQ(in_mfr_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ip_pkt p;
	const int64_t bufs = mbufs_live();
	unit->ifl_flags |= 0x1;
	EXPECT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), ENETDOWN);
	unit->ifl_flags &= ~0x1u;
	f->iff_flags |= IFFF_HARDDOWN;
	EXPECT_EQ(in_mfr_moutput(f, out_packet(p.bytes()), nullptr), ENETDOWN);
	EXPECT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), 0);	// unicast ignores it
	f->iff_flags &= ~IFFF_HARDDOWN;
	dev->ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), ENOBUFS);
	dev->ifd_devflags &= uint16_t(~IFD_XMIT_BLOCKED);
	EXPECT_EQ(mbufs_live(), bufs);
	EXPECT_EQ(frames.size(), 1u);
}

} // namespace
} // namespace mediatest
