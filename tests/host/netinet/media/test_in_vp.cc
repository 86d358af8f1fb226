// IPv4 on vp units: the family MTU fixed by the device, the family next
// hop, the 18 zero bytes in front of unicast packets (none for packets
// the engine routes itself), the rewrite the engines are told, and the
// address request's subnet routes.

#include "media_fixture.h"

#include "net/route/route.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_vp.h"
#include "netinet/media/in_media.h"
#include "netinet/in_special.h"
#include "net/if_stats.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/if_pfe_vp.h"
#include "sys/errno.h"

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
		// A vp- device starts hard down; the engine's media up lifts it.
		dev->ifd_ifflags &= ~IFD_HARD_DOWN;
		unit = make_unit(dev, 0);
	}
	void TearDown() override { clear(); }
};

TEST_F(Vp, FamilyMtuIsTheDevicesLess18WhateverTheRequest)
{
	for (uint32_t requested : {0u, 9000u, 100u}) {
		iff *f = nullptr;
		ASSERT_EQ(family(unit, nullptr, 1, requested, 0, &f), 0);
		EXPECT_EQ(f->iff_mtu, 1500u) << requested;
		EXPECT_EQ(f->iff_proc, &in_vp_procs);
		EXPECT_EQ(family(unit, f, 2, 700, 0, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 1500u);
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

// The engines' part of a vp- device: port type 96 only, its fixed speed
// and media class, its driver refusing TLVs and replies, and the VP value
// that point-change TLV 182 sets.
TEST_F(Vp, DeviceAddChecksThePortTypeAndFixesTheMedium)
{
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	reinterpret_cast<if_pfe_media *>(media)->pm_porttype = 95;
	ifdev_msg msg = {};
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof media;
	ifd *d = nullptr;
	EXPECT_EQ(if_wan_ifd_add(nullptr, 1, 8, "vp-0/0/9", &msg, &d), EINVAL);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(ifd_find("vp-0/0/9", 8), nullptr);

	EXPECT_EQ(dev->ifd_type, 96);
	EXPECT_EQ(if_pfe_ifd_speed(dev), 10000000u);
	EXPECT_EQ(reinterpret_cast<const if_pfe_media *>(dev->ifd_media_rec)->pm_class, 30);
	const if_pfe_driver *drv = if_pfe_ctx(dev)->pc_driver;
	ASSERT_NE(drv, nullptr);
	uint8_t tlv[8] = {4, 0, 8, 0};
	EXPECT_EQ(drv->ifdconfig_tlv(dev, reinterpret_cast<const if_tlv *>(tlv)), EINVAL);
	EXPECT_EQ(drv->ifdstat_ipc(dev, nullptr, 0), EINVAL);
	EXPECT_EQ(if_msg_vp_set_int16(dev, VP_OPT_VALUE, 1, nullptr), EINVAL);
}

TEST_F(Vp, PointChangeTlvSetsTheVpValue)
{
	int16_t *v = if_pfe_vp_value(dev);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(*v, 0);
	struct {
		int16_t value;
		uint16_t len;
		int error;
		int16_t after;
	} const cases[] = {
	    {-7, 8, 0, -7},
	    {-7, 8, 0, -7},		// the same value again
	    {300, 8, 0, 300},
	    {5, 4, EINVAL, 300},	// no value word
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		uint8_t info[8] = {};
		const uint16_t type = IFTLV_VP_VALUE;
		memcpy(info, &type, 2);
		memcpy(info + 2, &c.len, 2);
		memcpy(info + 4, &c.value, 2);
		if_pointchange rq = {};
		rq.info = info;
		rq.infolen = c.len;
		EXPECT_EQ(dev->ifd_m.ifdpointchange(dev, &rq), c.error);
		EXPECT_EQ(*v, c.after);
	}
	EXPECT_EQ(if_pfe_vp_value(nullptr), nullptr);
}

TEST_F(Vp, PointChangeTlvReportsOnlyAChangedValue)
{
	struct {
		uint16_t type;
		int16_t value;
		int result;
		uint32_t change;
	} const cases[] = {
	    {IFTLV_VP_VALUE, 0, 0, 0},		// the value it has
	    {IFTLV_VP_VALUE, -1, 0, 0x1},
	    {IFTLV_VP_VALUE, -1, 0, 0},
	    {181, 9, -1, 0},			// not the VP value's: left alone
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		uint8_t tlv[8] = {};
		const uint16_t len = 8;
		memcpy(tlv, &c.type, 2);
		memcpy(tlv + 2, &len, 2);
		memcpy(tlv + 4, &c.value, 2);
		uint32_t change = 0;
		EXPECT_EQ(if_vp_ifdpointchange_tlv(dev, reinterpret_cast<const iftlv_hdr *>(tlv),
		    &change), c.result);
		EXPECT_EQ(change, c.change);
	}
	EXPECT_EQ(*if_pfe_vp_value(dev), -1);
	// The engine-level unit method and the one message the module owns.
	EXPECT_EQ(dev->ifd_m.pfe_iflconfig, &if_pfe_vp_iflconfig);
	EXPECT_EQ(if_pfe_vp_msg_block[0].pm_subtype, uint32_t(IF_MSG_VP_SET_INT16));
	EXPECT_EQ(if_pfe_vp_msg_block[1].pm_subtype, 0u);
	EXPECT_EQ(if_pfe_vp_iflstat_ipc(dev, nullptr, nullptr, 0), EINVAL);
}

} // namespace
} // namespace mediatest
