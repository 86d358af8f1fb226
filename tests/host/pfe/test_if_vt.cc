// VPN tunnel (vt) devices and units made through the device's methods:
// the device add's checks and values, a unit's own next hop pointing back
// at it, its rewrite of tunnel cookies, changes, information, the frames
// its input refuses, and deletes that leave nothing behind.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "tunnel_pic.h"
#include "machine/host_mbuf.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/pic.h"
#include "net/rnh/rnh.h"
#include "netinet/in_vt.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netpfe/if/if_vt.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {
namespace {


struct VtDevice : ::testing::Test {
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;
	ifd *dev = nullptr;
	static inline uint16_t next_index = 700;

	static void SetUpTestSuite()
	{
		tunnel_pic_boot(2, 1);
		if (HasFatalFailure())
			return;
		ASSERT_EQ(if_vpn_tun_modevent(nullptr, MOD_LOAD, nullptr), 0);
	}
	VtDevice() { vlx_router_max_fpc_slots = 8; }
	~VtDevice() override
	{
		if (dev != nullptr) {
			while (ifl *l = ifl_findnext(dev, nullptr))
				EXPECT_EQ(dev->ifd_m.iflconfig(dev, l, 3, nullptr, nullptr), 0);
			EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, nullptr), 0);
		}
		vlx_router_max_fpc_slots = saved_fpcs;
	}
	int make(const char *name, uint16_t porttype, uint8_t linktype, ifd **out,
	    bool media = true)
	{
		uint8_t rec[IF_PFE_MEDIA_REC_LEN] = {};
		if_pfe_media m = {};
		m.pm_porttype = porttype;
		m.pm_linktype = linktype;
		std::memcpy(rec, &m, sizeof m);
		ifdev_msg msg = {};
		msg.ifdm_index = next_index++;
		if (media) {
			msg.ifdm_media = rec;
			msg.ifdm_media_len = sizeof rec;
		}
		ifd_creator *cr = ifd_add_find(int(std::strlen(name)), name);
		if (cr == nullptr)
			return -1;
		return cr->ifc_create(nullptr, 1, int(std::strlen(name)), name, &msg, out);
	}
	ifl *add(uint32_t unit, int want = 0, uint64_t bw = 0)
	{
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_index.iflx_index = next_index++;
		m.iflm_bandwidth = bw;
		m.iflm_hw_token = 0x1234;
		ifl *l = nullptr;
		EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l), want) << unit;
		return want == 0 ? l : nullptr;
	}
};

TEST_F(VtDevice, AddsNeedAMediaTypeAndTakeTheDevicesValues)
{
	ifd *d = nullptr;
	EXPECT_EQ(make("vt-2/1/0", IF_PFE_TUN_PORTTYPE, 0, &d, false), EINVAL);
	EXPECT_EQ(make("vt-2/1/0", 0, 0, &d), EINVAL);
	EXPECT_EQ(ifd_find("vt-2/1/0", 8), nullptr);
	ASSERT_EQ(make("vt-2/1/0", IF_PFE_TUN_PORTTYPE, 0, &dev), 0);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->ifd_ifflags & 0x11, 0x1u);	// up bit on the master, no 0x10
	EXPECT_EQ(dev->ifd_devflags, 0x3);
	EXPECT_EQ(dev->ifd_speed, 800000000u);
	EXPECT_EQ(dev->ifd_type, 131);
	EXPECT_EQ(dev->ifd_encaps, VT_IFD_ENCAPS);
	EXPECT_EQ(dev->ifd_m.output, nullptr);
	EXPECT_EQ(dev->ifd_m.iffconfig, vpn_tun_iffconfig);
	EXPECT_EQ(dev->ifd_m.ifdupdate, vpn_ifd_update);
	ifd *other = nullptr;
	ASSERT_EQ(make("vt-2/1/1", IF_PFE_TUN_PORTTYPE, 108, &other), 0);
	EXPECT_EQ(other->ifd_type, 108);
	EXPECT_EQ(other->ifd_m.ifdconfig(other, 3, nullptr), 0);
	EXPECT_EQ(if_vpn_tun_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(if_vpn_tun_modevent(nullptr, 9, nullptr), EOPNOTSUPP);
}

TEST_F(VtDevice, AUnitHasItsOwnNextHopAndACookieRewrite)
{
	ASSERT_EQ(make("vt-2/1/0", IF_PFE_TUN_PORTTYPE, 0, &dev), 0);
	ifl *l = add(5, 0, 0);
	ASSERT_NE(l, nullptr);
	vt_ifl *u = vt_of(l);
	EXPECT_EQ(l->ifl_encaps, VT_IFL_ENCAPS);
	EXPECT_EQ(l->ifl_linkkind, VT_IFL_LINKKIND);
	EXPECT_NE(l->ifl_flags & VT_IFL_NO_COOKIES, 0u);
	EXPECT_EQ(l->ifl_bandwidth, dev->ifd_speed);
	EXPECT_EQ(u->vt_value, 0x1234u);
	ASSERT_NE(u->vt_nh, nullptr);
	EXPECT_EQ(u->vt_nh->rnh_type, 0);
	EXPECT_EQ(*reinterpret_cast<ifl **>(u->vt_nh + 1), l);
	EXPECT_EQ(rnh_lookup(u->vt_nh->rnh_index), u->vt_nh);
	// The rewrite: own cookie, then the peer's, each in network order.
	EXPECT_EQ(u->vt_rwlen, VT_RWLEN);
	EXPECT_EQ(be16_get(u->vt_rw), u->t.cookie.tc_decap_cookie);
	EXPECT_EQ(be16_get(u->vt_rw + 2), u->t.cookie.tc_encap_cookie);
	EXPECT_NE(u->t.cookie.tc_decap_cookie, 0);
	// A second unit of the same number is refused.
	EXPECT_EQ(add(5, EEXIST), nullptr);
	// Its information: the tunnel entries, then (4, 3, the next hop).
	const int len = vpn_tun_iflinfo(l, nullptr, 0);
	ASSERT_GT(len, 0);
	std::vector<uint8_t> b(size_t(len), 0);
	ASSERT_EQ(vpn_tun_iflinfo(l, b.data(), 0), len);
	const uint32_t want[3] = {4, 3, u->vt_nh->rnh_index};
	EXPECT_EQ(std::memcmp(b.data() + len - 12, want, 12), 0);
	// A change that changes nothing reports nothing; bandwidth does.
	ifl_msg same = {};
	same.iflm_unit = 5;
	const uint32_t gen = l->ifl_gen;
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, l, 2, &same, nullptr), 0);
	EXPECT_EQ(l->ifl_gen, gen);
	same.iflm_bandwidth = 1000000;
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, l, 2, &same, nullptr), 0);
	EXPECT_EQ(l->ifl_bandwidth, 1000000u);
	// The device stays while the unit does; the unit's delete takes its
	// next hop out of the index.
	EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, nullptr), EBUSY);
	const uint32_t nh_index = u->vt_nh->rnh_index;
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(rnh_lookup(nh_index), nullptr);
	EXPECT_EQ(ifl_findnext(dev, nullptr), nullptr);
}

TEST_F(VtDevice, AMasterRefusesReplicationInformationAndAReplicaNeedsIt)
{
	ASSERT_EQ(make("vt-2/1/0", IF_PFE_TUN_PORTTYPE, 0, &dev), 0);
	const int32_t was = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	EXPECT_EQ(add(6, EINVAL), nullptr);
	vlx_cap_p->is_state_replica = was;
	EXPECT_EQ(ifl_findnext(dev, nullptr), nullptr);
}

TEST_F(VtDevice, FramesNoUnitMustAbsorbAreDropped)
{
	ASSERT_EQ(make("vt-2/1/0", IF_PFE_TUN_PORTTYPE, 0, &dev), 0);
	ifl *l = add(7);
	ASSERT_NE(l, nullptr);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	const uint32_t drops = vpn_tun_drops;
	EXPECT_EQ(vpn_tun_iflinput(dev, m), 0);
	EXPECT_EQ(vpn_tun_drops, drops + 1);
}

// The engine relays the core's frames of an instance on its vt unit, the
// pseudowire's label taken off. Where the routing engine bridges, they go
// to the VPLS input; its refusal is counted. A switching platform bridges
// them itself, so they never reach the VPLS input there.
TEST_F(VtDevice, AVplsUnitsFramesGoToTheVplsInputWhereTheRoutingEngineBridges)
{
	ASSERT_EQ(make("vt-2/1/0", IF_PFE_TUN_PORTTYPE, 0, &dev), 0);
	ifl *l = add(8);
	ASSERT_NE(l, nullptr);
	iff vpls = {};
	vpls.iff_af = 50;
	vpls.iff_ifl = l;
	vpls.iff_next = l->ifl_families;
	l->ifl_families = &vpls;
	static std::vector<ifl *> seen;
	static int verdict;
	ether_service_hooks hooks = {};
	hooks.vpls_input = [](ifl *u, mbuf **mp, int irb) {
		seen.push_back(irb == 0 ? u : nullptr);
		if (verdict == 0) {
			m_freem(*mp);
			*mp = nullptr;
		}
		return verdict;
	};
	const ether_service_hooks *saved = ether_services;
	ether_services = &hooks;
	const int product = vlx_product_type;
	bool (*implicit)() = ether_implicit_vlan_platform;
	ether_implicit_vlan_platform = nullptr;	// nor does it absorb them for Ethernet
	struct row {
		const char *what;
		int product, verdict;
		size_t seen;
		uint32_t drops;
	} rows[] = {
	    {"taken by the VPLS input", 0, 0, 1, 0},
	    {"refused by the VPLS input", 0, 1, 1, 1},
	    {"a switching platform bridges it itself", 21, 0, 0, 1},
	};
	for (const row &r : rows) {
		seen.clear();
		verdict = r.verdict;
		vlx_product_type = r.product;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		m->len = m_pkthdr(m).len = 64;
		m_pkthdr(m).rcv_ifl_index = l->ifl_index;
		const uint32_t drops = vpn_tun_drops;
		EXPECT_EQ(vpn_tun_iflinput(dev, m), 0) << r.what;
		EXPECT_EQ(seen.size(), r.seen) << r.what;
		if (!seen.empty())
			EXPECT_EQ(seen[0], l) << r.what;
		EXPECT_EQ(vpn_tun_drops - drops, r.drops) << r.what;
	}
	vlx_product_type = product;
	ether_implicit_vlan_platform = implicit;
	ether_services = saved;
	l->ifl_families = vpls.iff_next;
}

TEST(VtRewrite, TheEnginesPathTakesBothCookiesTheOthersNone)
{
	if_tunnel_ifl u = {};
	u.base.ifl_encaps = VT_IFL_ENCAPS;
	u.cookie.tc_decap_cookie = 0x0102;
	u.cookie.tc_encap_cookie = 0x0304;
	iff f = {};
	f.iff_ifl = &u.base;
	rnh nh = {};
	nh.rnh_iff = &f;
	const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
	EXPECT_EQ(vpn_tun_getrewrite(&nh, 2, &rw), 4);
	ASSERT_NE(rw, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(rw, rw + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
	for (int path : {0, 1, 3}) {
		rw = reinterpret_cast<const uint8_t *>(1);
		EXPECT_EQ(vpn_tun_getrewrite(&nh, path, &rw), 0) << path;
		EXPECT_EQ(rw, nullptr) << path;
	}
}

} // namespace
} // namespace kernel
