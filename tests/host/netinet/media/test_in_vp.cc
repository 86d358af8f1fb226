// IPv4 on vp units: the family MTU fixed by the device, the family next
// hop, the 18 zero bytes in front of unicast packets (none for packets
// the engine routes itself), the rewrite the engines are told, and the
// address request's subnet routes.

#include "media_fixture.h"

#include "net/route.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_vp.h"
#include "netinet/media/in_media.h"
#include "netinet/in_special.h"
#include "net/if_stats.h"

namespace mediatest {
namespace {

class Vp : public ::testing::Test, public WanDevices {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_VP, AF_INET_RT, in_vp_iffconfig), 0);
	}
	ifd *dev = nullptr;
	ifl *unit = nullptr;
	void SetUp() override
	{
		dev = make_dev("vp-0/0/0", 96, 0, 1500);
		unit = make_unit(dev, 0);
	}
	void TearDown() override { clear(); }
};

TEST_F(Vp, FamilyMtuIsTheDevicesLess18WhateverTheRequest)
{
	for (uint32_t requested : {0u, 9000u, 100u}) {
		iff *f = nullptr;
		ASSERT_EQ(family(unit, nullptr, 1, requested, 0, &f), 0);
		EXPECT_EQ(f->iff_mtu, 1482u) << requested;
		EXPECT_EQ(f->iff_proc, &in_vp_procs);
		EXPECT_EQ(family(unit, f, 2, 700, 0, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 1482u);
		ASSERT_EQ(family(unit, f, 3, 0, 0, nullptr), 0);
	}
	EXPECT_EQ(dev->ifd_type, 96);
}

TEST_F(Vp, UnicastPacketsCarry18ZeroBytesUnlessTheEngineRoutesThem)
{
	iff *f = nullptr;
	ASSERT_EQ(family(unit, nullptr, 1, 0, 0, &f), 0);
	rnh *nh = nullptr;
	EXPECT_EQ(in_vp_unnum_nexthop(f, 2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(in_vp_unnum_nexthop(f, 0, RNH_BCAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh, nullptr);
	ASSERT_EQ(in_vp_unnum_nexthop(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(in_vp_getrewrite(nh, 0, &rw), 18);
	EXPECT_EQ(rw, vp_hdr);
	EXPECT_EQ(in_vp_getrewrite(nh, 3, &rw), 0);
	ip_pkt p;
	const auto ip = p.bytes();
	ASSERT_EQ(nh->rnh_output(nh, out_packet(ip), 0), 0);
	mbuf *l3 = out_packet(ip);
	l3->flags |= M_PFE_L3OUT;
	ASSERT_EQ(nh->rnh_output(nh, l3, 0), 0);
	ASSERT_EQ(frames.size(), 2u);
	std::vector<uint8_t> want(18, 0);
	want.insert(want.end(), ip.begin(), ip.end());
	EXPECT_EQ(frames[0].bytes, want);
	EXPECT_EQ(frames[1].bytes, ip);
	EXPECT_EQ(frames[0].out_ifl, unit->ifl_index);
	// No local-output counting on vp units.
	EXPECT_EQ(static_cast<if_traffic *>(unit->ifl_counters)->iftr_opackets, 0u);
	// A hard-down family sends nothing.
	f->iff_flags |= IFFF_HARDDOWN;
	EXPECT_EQ(nh->rnh_output(nh, out_packet(ip), 0), ENETDOWN);
	rnh_unref(nh);
}

TEST_F(Vp, NextHopKindsAndAddressRoutes)
{
	iff *f = nullptr;
	ASSERT_EQ(family(unit, nullptr, 1, 0, 0, &f), 0);
	const uint8_t dst[4] = {10, 40, 0, 0};
	EXPECT_EQ(in_vp_nhalloc(3, f, dst, 0, nullptr), nullptr);
	const int64_t sockets = live(M_SOCKET);
	struct {
		int kind;
		rnh_output_t output;
	} kinds[] = {{2, in_vp_rnhoutput}, {9, in_recv_output}, {11, in_bmcast_output}};
	for (auto &k : kinds) {
		rnh *nh = in_vp_nhalloc(k.kind, f, dst, 0, nullptr);
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_output, k.output);
		EXPECT_EQ(nh->rnh_type, k.kind);
		EXPECT_EQ(static_cast<uint8_t *>(nh->rnh_addr)[4], 10);
		in_media_nhdrop(nh);
	}
	EXPECT_EQ(live(M_SOCKET), sockets);
	addr_req sub({10, 40, 0, 1}, {10, 40, 0, 0}, 24, 0xffff);
	ifa *a = nullptr;
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 1, &sub.rq, &a), 0);
	// Of the request's flags only 0x513 are taken; the election adds the
	// preferred and primary marks of its own.
	EXPECT_EQ(a->ifa_flags & ~(IFAF_PREFERRED | IFAF_CURRENT_PRIMARY), 0x513);
	ASSERT_NE(a->ifa_remote_nh, nullptr);
	rt *r = static_cast<rt *>(a->ifa_remote_nh->rnh_link);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh->rnh_output, in_vp_rnhoutput);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 1, &sub.rq, &a), EEXIST);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 2, &sub.rq, &a), EOPNOTSUPP);
	ASSERT_EQ(f->iff_proc->ifa_proc(f, 3, &sub.rq, &a), 0);
	EXPECT_EQ(live(M_SOCKET), sockets);
	EXPECT_EQ(f->iff_proc->ifa_proc(f, 3, &sub.rq, &a), ENOENT);
}

} // namespace
} // namespace mediatest
