// vp- devices as their module makes them: the "vp-" prefix and its add
// checks, the device configuration operations, units through the
// device's unit method, the statistics by kind, and the module's events.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fr_world.h"
#include "stat_tlvs.h"
#include "machine/host_console.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netwan/if_pfe_vp.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "vlx/vlx_prodinfo.h"

using namespace frworld;

namespace {

bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// A vp- device request through the creator that owns the name.
struct vp_request {
	wantest::dev_rq rq;
	explicit vp_request(const char *name, uint16_t porttype = 96) : rq(name, porttype) {}
	int add(ifd **out)
	{
		*out = nullptr;
		ifd_creator *c = ifd_add_find(int(std::strlen(rq.name)), rq.name);
		if (c == nullptr)
			return ENOENT;
		return c->ifc_create(nullptr, 1, int(std::strlen(rq.name)), rq.name, &rq.msg, out);
	}
};

struct PfeVp : ::testing::Test {
	static void SetUpTestSuite()
	{
		cninit();
		boot();
		vlx_router_max_fpc_slots = 12;
	}
};

TEST_F(PfeVp, ThePrefixIsTheModulesAndBadRequestsAreRefused)
{
	ifd_creator *c = ifd_add_find(8, "vp-0/1/0");
	ASSERT_EQ(c, &ifd_add_if_pfe_vp);
	EXPECT_EQ(c->ifc_create, if_pfe_vp_ifd_add);
	EXPECT_STREQ(c->ifc_name, "vp-");

	struct {
		const char *name;
		uint16_t porttype;
		bool media;
		const char *log;
	} const cases[] = {
		{"vp-0/1/0", 95, true, "if_pfe_vp: Add attempted with bad port type 95"},
		{"vp-12/0/0", 96, true, "if_pfe_vp: Add attempted with bad nic 12"},
		{"vp-0/4/0", 96, true, "if_pfe_vp: Add attempted with bad pic 4"},
		{"vp-0/1/1", 96, false, nullptr},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		vp_request r(k.name, k.porttype);
		if (!k.media)
			r.rq.drop_media();
		host_console_clear();
		ifd *d = nullptr;
		EXPECT_EQ(r.add(&d), EINVAL);
		EXPECT_EQ(d, nullptr);
		if (k.log != nullptr)
			EXPECT_TRUE(console_has(k.log)) << host_console_text();
		EXPECT_EQ(ifd_find(k.name, int(std::strlen(k.name))), nullptr);
	}
}

TEST_F(PfeVp, ConfigurationOperationsUnitsAndDelete)
{
	vp_request r("vp-0/2/0");
	ifd *d = nullptr;
	ASSERT_EQ(r.add(&d), 0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(ifd_find("vp-0/2/0", 8), d);
	EXPECT_EQ(d->ifd_type, 96);
	EXPECT_EQ(if_pfe_ifd_speed(d), 10000000u);
	EXPECT_EQ(reinterpret_cast<const if_pfe_media *>(d->ifd_media_rec)->pm_class, 30);
	ASSERT_NE(if_pfe_vp_value(d), nullptr) << "the device keeps its VP value";
	EXPECT_EQ(*if_pfe_vp_value(d), 0);

	struct {
		int op;
		int result;
	} const ops[] = {{1, EINVAL}, {4, 0}, {0, EOPNOTSUPP}, {5, EOPNOTSUPP}, {2, 0}};
	for (auto o : ops)
		EXPECT_EQ(d->ifd_m.ifdconfig(d, o.op, &r.rq.msg), o.result) << o.op;
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 2, nullptr), EINVAL);

	// Units are the device's; a device with one stays.
	wantest::unit_rq u(3);
	ifl *l = nullptr;
	ASSERT_EQ(u.add(d, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(ifl_find(d, 3), l);
	EXPECT_EQ(u.add(d, &l), EEXIST);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), EBUSY);
	EXPECT_EQ(ifd_find("vp-0/2/0", 8), d);
	ASSERT_EQ(d->ifd_m.iflconfig(d, ifl_find(d, 3), 3, nullptr, nullptr), 0);
	EXPECT_EQ(ifl_find(d, 3), nullptr);
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	EXPECT_EQ(ifd_find("vp-0/2/0", 8), nullptr);
}

// Whatever the add asks, a vp- device takes the MTU 1518 and media class
// 30, and starts point-to-point and hard down until its engine reports
// media up.
TEST_F(PfeVp, TheAddFixesMtuMediaClassAndStartsHardDown)
{
	struct {
		const char *name;
		uint32_t mtu;
		uint8_t cls;
	} const cases[] = {
		{"vp-0/3/1", 9000, 5}, {"vp-0/3/2", 0, 0}, {"vp-0/3/3", 1518, 30},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		vp_request r(k.name);
		r.rq.rec()->pm_mtu = k.mtu;
		r.rq.rec()->pm_class = k.cls;
		ifd *d = nullptr;
		ASSERT_EQ(r.add(&d), 0);
		const auto *m = reinterpret_cast<const if_pfe_media *>(d->ifd_media_rec);
		EXPECT_EQ(m->pm_mtu, VP_MTU);
		EXPECT_EQ(m->pm_class, VP_MEDIA_CLASS);
		// Point-to-point and hard down stay; the administrative bit
		// (0x2) is the request's, clear here.
		EXPECT_EQ(d->ifd_ifflags & 0x13u, 0x11u);
		// The request the add copied is left as it came.
		EXPECT_EQ(r.rq.rec()->pm_mtu, k.mtu);
		ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	}
}

TEST_F(PfeVp, StatisticsByKind)
{
	vp_request r("vp-0/3/0");
	ifd *d = nullptr;
	ASSERT_EQ(r.add(&d), 0);
	if_stats_desc desc{};
	EXPECT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, 4, &desc), -1);
	EXPECT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, -1, &desc), -1);

	for (int kind : {IFSTAT_KIND_KERNEL, IFSTAT_KIND_MEDIA, IFSTAT_KIND_BASE}) {
		SCOPED_TRACE(kind);
		desc = {};
		ASSERT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, kind, &desc), 0);
		ASSERT_NE(desc.a, nullptr);
		std::vector<uint16_t> types;
		for (const tlv_item &t : tlvs_in(desc.a, desc.a_len))
			types.push_back(t.type);
		// The counter blocks; a device without queues has no queue TLVs.
		EXPECT_EQ(types, (std::vector<uint16_t>{6, 7}));
		ASSERT_NE(desc.b, nullptr);
		EXPECT_EQ(tlvs_in(desc.b, desc.b_len).size(), 1u);
		EXPECT_EQ(tlvs_in(desc.b, desc.b_len)[0].type, 5);
	}

	// A clear takes the current counters as the baseline.
	if_pfe_context *c = if_pfe_ctx(d);
	c->pc_cur.pc_t[0] = 77;
	ASSERT_EQ(d->ifd_m.stat(d, RTM_CLEAR, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
	EXPECT_EQ(c->pc_saved.pc_t[0], 77u);

	// Kind 3 of a device of another port type is the generic traffic
	// statistics, not this module's TLVs.
	d->ifd_type = 95;
	desc = {};
	(void)d->ifd_m.stat(d, RTM_GET, nullptr, IFSTAT_KIND_BASE, &desc);
	EXPECT_EQ(desc.a, nullptr);
	d->ifd_type = 96;

	// Without its statistics buffer the device has no statistics.
	void *buf = c->pc_stat_tlv;
	c->pc_stat_tlv = nullptr;
	EXPECT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), -1);
	c->pc_stat_tlv = buf;
	ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
}

TEST_F(PfeVp, ModuleEvents)
{
	EXPECT_EQ(if_pfe_vp_attach_modevent(nullptr, MOD_LOAD, nullptr), 0);
	EXPECT_EQ(ifd_add_find(3, "vp-"), &ifd_add_if_pfe_vp) << "a second load changes nothing";
	host_console_clear();
	EXPECT_EQ(if_pfe_vp_attach_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_vp_attach module unload - not possible for this module type\n"));
	EXPECT_EQ(ifd_add_find(3, "vp-"), &ifd_add_if_pfe_vp);
	EXPECT_EQ(if_pfe_vp_attach_modevent(nullptr, 5, nullptr), EOPNOTSUPP);
}

} // namespace
