// Platform hooks by product type: the settings and hook words each type
// selects, the home peers, the capabilities, the PFE address of a device,
// the VPLS flood cookie and the per-peer device statistics.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/rnh/nhid.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "pfe_suite_boot.h"

namespace kernel {

namespace {

struct PfePlatform : ::testing::Test {
	uint32_t saved_units = 0, saved_nh = 0;
	int saved_listeners = if_pfe_max_listeners;
	int saved_collisions = tnp_detect_collisions;
	int saved_type = vlx_product_type;
	void SetUp() override
	{
		pfe_suite_boot([] {
			sysctl_register_all(nullptr);
			ifinit(nullptr);
			malloc_init(M_PFECTX);
			malloc_init(M_IFSTAT);
		});
		ASSERT_NE(iftable[0], nullptr);
		saved_units = iftable[0]->max;
		saved_nh = nhid_get_extended_base();
		if_pfe_platform_reset();
	}
	// A device of eight queues configured on a platform of four
	// statistics peers of type 2.
	static void four_peer_device(ifd &d)
	{
		if_pfe_platform_select(6);
		d.ifd_type = 1;
		d.ifd_nqueues = 8;
		ASSERT_EQ(if_pfe_context_alloc(&d, nullptr, 0), 0);
		ASSERT_EQ(if_pfe_platform_ifd_config(&d, 1), 0);
	}
	void TearDown() override
	{
		if_pfe_platform_reset();
		for (itable32 *t : iftable)
			if (t != nullptr)
				itable32_set_maxindex(t, saved_units);
		nhid_set_maxidx(saved_nh);
		if_pfe_max_listeners = saved_listeners;
		tnp_detect_collisions = saved_collisions;
		vlx_product_type = saved_type;
		vlx_orvis_simulation = 0;
	}
};

TEST_F(PfePlatform, ProductTypesSelectTheirSettings)
{
	using home_fn = pfe_peer *(*)(uint32_t, uint32_t);
	struct row {
		int type;
		int transit;	// -1: unchanged (starts at 7)
		int mcast;	// -1: unchanged
		uint32_t links;
		home_fn home;
		uint32_t stats_type, stats_peers;
		uint32_t units, nexthops;	// 0: unchanged
		bool map255;
		int listeners;	// -1: unchanged
	};
	const row rows[] = {
	    {0, 0, -1, 8, nullptr, 0, 0, 0, 0, false, -1},
	    {11, 0, -1, 8, nullptr, 0, 0, 0, 0, false, -1},
	    {1, 1, -1, 8, nullptr, 0, 0, 0, 0, false, -1},
	    {19, -1, -1, 8, nullptr, 0, 0, 0, 0, false, -1},
	    {35, -1, -1, 8, nullptr, 0, 0, 0, 0, false, -1},
	    {3, 0, 0, 8, nullptr, 0, 0, 16382, 262142, false, -1},
	    {6, 0, 0, 8, nullptr, 2, 4, 16382, 262142, false, -1},
	    {9, 0, 0, 8, nullptr, 2, 2, 16382, 262142, false, -1},
	    {7, 0, 1, 16, rt_pfe_nh_home_peer_tolan, 0, 0, 32766, 1048574, false, -1},
	    {13, 0, 1, 16, rt_pfe_nh_home_peer_tolan, 0, 0, 32766, 1048574, false, -1},
	    {16, 1, -1, 8, nullptr, 0, 0, 16382, 262142, false, 18},
	    {32, 1, -1, 8, nullptr, 0, 0, 16382, 262142, false, 18},
	    {20, 0, 1, 16, rt_pfe_nh_home_peer_kessa, 14, 6, 32766, 1048574, true, -1},
	    {21, 0, 1, 16, rt_pfe_nh_home_peer_brevik, 0, 0, 65534, 1048574, false, -1},
	    {34, 0, 1, 16, rt_pfe_nh_home_peer_brevik, 0, 0, 65534, 1048574, false, -1},
	};
	for (const row &r : rows) {
		TearDown();
		SetUp();
		rt_pfe_transit_host = 7;
		platform_has_mcast_ext = 7;
		if_pfe_max_listeners = 16;
		tnp_detect_collisions = 0;
		uint32_t units = iftable[0]->max, nh = nhid_get_extended_base();
		if_pfe_platform_select(r.type);
		const std::string what = "product type " + std::to_string(r.type);
		EXPECT_EQ(rt_pfe_transit_host, r.transit < 0 ? 7 : r.transit) << what;
		EXPECT_EQ(platform_has_mcast_ext, r.mcast < 0 ? 7 : r.mcast) << what;
		EXPECT_EQ(ae_max_links, r.links) << what;
		EXPECT_EQ(agg_max_links, r.links) << what;
		EXPECT_EQ(rt_pfe_nh_home_peer, r.home ? r.home : peer_type_slot_to_peer) << what;
		EXPECT_EQ(stats_peer_type, r.stats_type) << what;
		EXPECT_EQ(nstats_peers, r.stats_peers) << what;
		EXPECT_EQ(if_pfe_ifd_stats_reply_callback != nullptr, r.stats_peers != 0) << what;
		EXPECT_EQ(if_pfe_platform_ifd_config != nullptr, r.stats_peers != 0) << what;
		for (itable32 *t : iftable)
			if (t != nullptr)
				EXPECT_EQ(t->max, r.units ? r.units : units) << what;
		EXPECT_EQ(nhid_get_extended_base(), r.nexthops ? r.nexthops : nh) << what;
		EXPECT_EQ(if_pfe_max_listeners, r.listeners < 0 ? 16 : r.listeners) << what;
		EXPECT_EQ(tnp_detect_collisions, r.listeners < 0 ? 0 : 1) << what;
		for (int s = 0; s < 6; s++)
			EXPECT_EQ(pfe_peer_get_active_feb_slot(uint32_t(s)), r.map255 ? 255u : 0u)
			    << what;
	}
}

TEST_F(PfePlatform, CapabilitiesOfTheSwitchingProducts)
{
	for (int t : {0, 7, 20, 21, 33, 34, 35}) {
		vlx_product_type = t;
		bool want = t == 21 || t == 33 || t == 34;
		EXPECT_EQ(if_pfe_platform_supports_implicit_vlan(), want) << t;
		EXPECT_EQ(if_pfe_platform_supports_hw_learning(), want) << t;
		EXPECT_EQ(if_pfe_platform_supports_hw_bridging(), want) << t;
	}
	vlx_product_type = 0;
	vlx_orvis_simulation = 1;
	EXPECT_TRUE(if_pfe_platform_supports_hw_bridging()) << "simulated product series";
}

TEST_F(PfePlatform, EngineServedDevices)
{
	ifd d{};
	uint8_t ctx_stub[1];
	d.ifd_pfe_context = ctx_stub;
	struct row {
		uint16_t port;
		uint8_t fpc;
		bool served;
	};
	const row rows[] = {
	    {1, 0, true}, {0, 0, false}, {37, 0, false}, {79, 255, false}, {29, 255, true},
	    {14, 255, false}, {104, 255, true}, {14, 3, true},
	};
	for (const row &r : rows) {
		d.ifd_type = r.port;
		d.ifd_fpc = r.fpc;
		EXPECT_EQ(if_pfe_ifd_engine_served(&d), r.served)
		    << "port " << r.port << " slot " << int(r.fpc);
		EXPECT_EQ(if_pfe_get_ifd_pfe_addrlen(&d), r.served ? 4u : 0u);
	}
	d.ifd_type = 1;
	d.ifd_fpc = 0;
	d.ifd_pfe_context = nullptr;
	EXPECT_FALSE(if_pfe_ifd_engine_served(&d)) << "no PFE context";
	uint8_t addr[4] = {9, 9, 9, 9};
	int family = 5;
	d.ifd_pfe_context = ctx_stub;
	if_pfe_get_ifd_pfe_addr(&d, addr, &family);
	EXPECT_EQ(family, 0) << "no engine to choose: no address";
	EXPECT_EQ(addr[0], 9);
}

TEST_F(PfePlatform, HomePeersOfNextHops)
{
	current_ttp_map[2] = 7;
	EXPECT_EQ(rt_pfe_nh_home_peer_kessa(14, 2), nullptr) << "FEB outside 0-5";
	EXPECT_EQ(rt_pfe_nh_home_peer_kessa(2, 0), nullptr) << "only type 14";
	EXPECT_EQ(rt_pfe_nh_home_peer_brevik(2, 0), nullptr) << "only type 6";
}

TEST_F(PfePlatform, FloodCookieLayout)
{
	uint8_t c[8];
	uint32_t len = 0;
	ASSERT_EQ(vpls_get_brevik_bmcast_cookie(0x01020304, 2, 0x1fffe, c, &len), 0);
	EXPECT_EQ(len, 8u);
	EXPECT_EQ(std::vector<uint8_t>(c, c + 8),
	    (std::vector<uint8_t>{1, 2, 3, 4, 0xff, 0xfe, 0x80, 0}));
	ASSERT_EQ(vpls_get_brevik_bmcast_cookie(7, 1, 0x0abc, c, &len), 0);
	EXPECT_EQ(std::vector<uint8_t>(c, c + 8),
	    (std::vector<uint8_t>{0, 0, 0, 7, 0x0a, 0xbc, 0, 0}));
	ASSERT_EQ(vpls_get_brevik_bmcast_cookie(7, 3, 0x1ffff, c, &len), 0);
	EXPECT_EQ(std::vector<uint8_t>(c + 4, c + 8), (std::vector<uint8_t>{0, 0, 0, 0}))
	    << "an unknown cookie id takes token 0";
}

TEST_F(PfePlatform, PerPeerDeviceStatistics)
{
	if_pfe_platform_select(6);	// four peers of type 2
	ifd d{};
	d.ifd_type = 1;
	ASSERT_EQ(if_pfe_context_alloc(&d, nullptr, 0), 0);
	EXPECT_EQ(if_pfe_platform_ifd_config(&d, 2), EOPNOTSUPP);
	ASSERT_EQ(if_pfe_platform_ifd_config(&d, 1), 0);
	const if_pfe_peer_ifd_stats *s = if_pfe_peer_ifd_stats_of(&d);
	ASSERT_NE(s, nullptr);
	pfe_peer *p1 = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 2, 1);
	pfe_peer *other = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 3, 1);
	std::vector<uint8_t> reply(264, 0);
	be32_put(&reply[148], 10);	// c0 (u64 at 144)
	be32_put(&reply[132], 20);	// c2 (u64 at 128)
	be32_put(&reply[260], 30);	// c11 (u64 at 256)
	if_pfe_ifd_stats_reply_callback(&d, other, reply.data(), uint32_t(reply.size()));
	EXPECT_EQ(s->peer[1]->c[0], 0u) << "another peer type changes nothing";
	if_pfe_ifd_stats_reply_callback(&d, p1, reply.data(), 263);
	EXPECT_EQ(s->peer[1]->c[0], 0u) << "a short reply is ignored";
	if_pfe_ifd_stats_reply_callback(&d, p1, reply.data(), uint32_t(reply.size()));
	EXPECT_EQ(s->peer[1]->c[0], 10u);
	EXPECT_EQ(s->peer[1]->c[2], 20u);
	EXPECT_EQ(s->peer[1]->c[11], 30u);
	if_pfe_ifd_stats_save_callback(p1, &d);
	if_pfe_ifd_stats_save_callback(p1, &d);
	EXPECT_EQ(s->total->c[0], 10u) << "saved once, the peer's share then zero";
	EXPECT_EQ(s->peer[1]->c[0], 0u);
	EXPECT_EQ(if_pfe_platform_ifd_config(&d, 3), 0);
	EXPECT_EQ(if_pfe_peer_ifd_stats_of(&d), nullptr);
	pfe_peer_free(p1);
	pfe_peer_free(other);
	if_pfe_context_free(&d);
}

// The device's per-peer counter blocks have the device's queues; units
// and circuits keep each statistics peer's reply in its own slot, by the
// offsets of their reply kind.
TEST_F(PfePlatform, PerPeerUnitAndCircuitStatistics)
{
	ifd d{};
	ASSERT_NO_FATAL_FAILURE(four_peer_device(d));
	const if_pfe_peer_ifd_stats *s = if_pfe_peer_ifd_stats_of(&d);
	ASSERT_NE(s, nullptr);
	ASSERT_NE(s->counters, nullptr);
	for (uint32_t i = 0; i < nstats_peers; i++) {
		ASSERT_NE(s->counters[i], nullptr);
		EXPECT_EQ(s->counters[i]->pc_egress->qa_n, 8);
		EXPECT_EQ(s->counters[i]->pc_chassis->qa_n, 8);
		EXPECT_EQ(s->counters[i]->pc_ingress, nullptr);
	}
	ifl l{};
	l.ifl_ifd = &d;
	ifvc vc{};
	vc.ifvc_ifl = &l;
	EXPECT_EQ(if_pfe_platform_ifl_config(&d, &l, 4), EOPNOTSUPP);
	ASSERT_EQ(if_pfe_platform_ifl_config(&d, &l, 1), 0);
	ASSERT_NE(if_pfe_peer_ifl_stats_of(&l), nullptr);
	EXPECT_EQ(if_pfe_peer_ifvc_stats_of(&vc), nullptr);
	pfe_peer *p2 = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 2, 2);
	pfe_peer *other = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 3, 2);
	// Every u64 of the payload holds 1000 + its offset.
	std::vector<uint8_t> msg(8 + 100, 0);
	for (uint32_t off = 0; off + 8 <= 100; off += 8)
		be64_put(&msg[8 + off], 1000 + off);
	const uint8_t *pl = msg.data() + 8;
	struct row {
		const char *what;
		int kind;	// 0 unit, 1 aggregate member unit, 2 circuit
		std::vector<uint32_t> offsets;	// of c0, c1, ...
	};
	const row rows[] = {
		{"unit", 0, {16, 32, 8, 24, 48, 64, 40, 56}},
		{"member link", 1, {16, 40, 8, 32}},
		{"circuit", 2, {16, 32, 8, 24}},
	};
	for (const row &r : rows) {
		auto counter = [&](size_t i) -> uint64_t {
			if (r.kind == 2) {
				const if_pfe_peer_ifvc_stats *v = if_pfe_peer_ifvc_stats_of(&vc);
				return v != nullptr ? v->peer[2]->c[i] : 0;
			}
			return if_pfe_peer_ifl_stats_of(&l)->peer[2]->c[i];
		};
		auto send = [&](pfe_peer *p) {
			if (r.kind == 0)
				if_pfe_ifl_stats_reply_callback(&l, p, pl);
			else if (r.kind == 1)
				if_pfe_agg_link_ifl_stats_reply_callback(&l, p, pl);
			else
				if_pfe_ifvc_stats_reply_callback(&vc, p, msg.data());
		};
		std::vector<uint64_t> before;
		for (size_t i = 0; i < r.offsets.size(); i++)
			before.push_back(counter(i));
		send(other);
		for (size_t i = 0; i < r.offsets.size(); i++)
			EXPECT_EQ(counter(i), before[i]) << r.what << ": another peer type changes nothing";
		send(p2);
		for (size_t i = 0; i < r.offsets.size(); i++)
			EXPECT_EQ(counter(i), 1000u + r.offsets[i]) << r.what << " c" << i;
	}
	EXPECT_NE(if_pfe_peer_ifvc_stats_of(&vc), nullptr) << "made at the circuit's first reply";
	EXPECT_EQ(if_pfe_platform_ifvc_config(&vc, 3), 0);
	EXPECT_EQ(if_pfe_peer_ifvc_stats_of(&vc), nullptr);
	EXPECT_EQ(if_pfe_platform_ifl_config(&d, &l, 3), 0);
	EXPECT_EQ(if_pfe_peer_ifl_stats_of(&l), nullptr);
	// Without an engine behind it a unit gets nothing.
	ifd soft{};
	ifl sl{};
	sl.ifl_ifd = &soft;
	EXPECT_EQ(if_pfe_platform_ifl_config(&soft, &sl, 1), 0);
	EXPECT_EQ(if_pfe_peer_ifl_stats_of(&sl), nullptr);
	EXPECT_EQ(if_pfe_platform_ifd_config(&d, 3), 0);
	pfe_peer_free(p2);
	pfe_peer_free(other);
	if_pfe_context_free(&d);
}

// A count whose pointer array would not fit the address space is refused
// before anything is allocated, not wrapped round to a small array.
TEST_F(PfePlatform, PerPeerArraysRefuseCountsPastTheAddressSpace)
{
	if (sizeof(unsigned long) > 4)
		GTEST_SKIP() << "a 32-bit count cannot overflow a wider size";
	const uint32_t too_many = uint32_t(0xffffffffu / sizeof(void *)) + 1;
	if_pfe_peer_ifstats **blocks = nullptr;
	EXPECT_EQ(if_pfe_peer_ifstats_alloc(too_many, &blocks), ENOMEM);
	EXPECT_EQ(blocks, nullptr);
	ifvc_statblk **vcblocks = nullptr;
	EXPECT_EQ(if_pfe_peer_ifvcstats_alloc(too_many, &vcblocks), ENOMEM);
	EXPECT_EQ(vcblocks, nullptr);
	ASSERT_EQ(if_pfe_peer_ifstats_alloc(2, &blocks), 0);
	ASSERT_NE(blocks, nullptr);
	EXPECT_TRUE(blocks[0] != nullptr && blocks[1] != nullptr && blocks[0] != blocks[1]);
	if_pfe_peer_ifstats_free(2, blocks);

	ifd d{};
	ASSERT_NO_FATAL_FAILURE(four_peer_device(d));
	const if_pfe_peer_ifd_stats *s = if_pfe_peer_ifd_stats_of(&d);
	ASSERT_NE(s, nullptr);
	if_pfe_peer_counters_free(&d, nstats_peers);
	EXPECT_EQ(if_pfe_peer_counters_alloc(&d, 8, too_many), ENOMEM);
	EXPECT_EQ(s->counters, nullptr);
	EXPECT_EQ(if_pfe_peer_counters_alloc(&d, 8, nstats_peers), 0);
	EXPECT_NE(s->counters, nullptr);
	EXPECT_EQ(if_pfe_platform_ifd_config(&d, 3), 0);
	if_pfe_context_free(&d);
}

} // namespace
} // namespace kernel
