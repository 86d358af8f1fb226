// Aggregated Ethernet bundle device state: hardware filter indexes shared
// by the members (limits by member link speed, a member's refusal undone
// on the others), and the configuration TLVs of the bundle device.

#include "ae_dev_fixture.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

struct filter_add {
	i802_entry entry = {};
	ether_mfilter_req rq = {};
	explicit filter_add(uint32_t n)
	{
		const uint8_t mac[6] = {0x01, 0x00, 0x5e, 0, uint8_t(n >> 8), uint8_t(n)};
		memcpy(entry.addr, mac, 6);
		entry.len = 48;
		entry.hwindex = 7;	// whatever it held goes
		rq.op = ETHER_MFILTER_ADD;
		rq.index = -1;
		rq.plen = 48;
		rq.addr = entry.addr;
		rq.entry = &entry;
	}
};

int
filter_delete(ifd *d, int16_t index, const uint8_t *mac)
{
	ether_mfilter_req rq = {};
	rq.op = ETHER_MFILTER_DELETE;
	rq.index = index;
	rq.plen = 48;
	rq.addr = mac;
	return ae_mfilter(d, &rq, ETHER_MFILTER_DELETE);
}

TEST(AeDevice, FilterIndexesFollowTheMemberLinkSpeed)
{
	ae_dev_world w;
	struct { uint64_t speed; uint32_t limit; } cases[] = {
		{0, 20}, {999999999ull, 20}, {1000000000ull, 1024}, {10000000000ull, 1024},
	};
	for (auto c : cases) {
		ASSERT_EQ(w.speed(c.speed), 0);
		EXPECT_EQ(ae_link_speed(&w.dev), c.speed);
		ASSERT_EQ(ae_max_mfilters(&w.ae), c.limit) << c.speed;
		std::vector<filter_add> adds;
		adds.reserve(c.limit + 1);
		for (uint32_t i = 0; i < c.limit; i++) {
			adds.emplace_back(i);
			ASSERT_EQ(ae_mfilter(&w.ae, &adds.back().rq, 1), 0) << i;
			ASSERT_EQ(adds.back().entry.hwindex, int16_t(i));
		}
		adds.emplace_back(c.limit);
		EXPECT_EQ(ae_mfilter(&w.ae, &adds.back().rq, 1), ENOMEM) << c.speed;
		EXPECT_EQ(adds.back().entry.hwindex, -1);
		// A freed index is the next one taken.
		ASSERT_EQ(filter_delete(&w.ae, 5, adds[5].entry.addr), 0);
		EXPECT_EQ(filter_delete(&w.ae, 5, adds[5].entry.addr), ENOENT);
		filter_add again(5000);
		ASSERT_EQ(ae_mfilter(&w.ae, &again.rq, 1), 0);
		EXPECT_EQ(again.entry.hwindex, 5);
		for (uint32_t i = 0; i < c.limit; i++)
			ASSERT_EQ(filter_delete(&w.ae, int16_t(i), adds[i].entry.addr), 0);
	}
	EXPECT_EQ(filter_delete(&w.ae, -1, nullptr), ENOENT);
	EXPECT_EQ(filter_delete(&w.ae, 1024, nullptr), ENOENT);
	filter_add bad(1);
	bad.rq.op = 2;
	EXPECT_EQ(ae_mfilter(&w.ae, &bad.rq, 2), EINVAL);
	bad.rq.op = ETHER_MFILTER_ADD;
	bad.rq.entry = nullptr;
	EXPECT_EQ(ae_mfilter(&w.ae, &bad.rq, 1), EINVAL);
	EXPECT_EQ(ae_mfilter(&w.ae, nullptr, 1), EINVAL);
}

// Member filter method refusing the adds of the device named.
const ifd *refusing;

int
refusing_mfilter(ifd *d, const void *, int op)
{
	return op == ETHER_MFILTER_ADD && d == refusing ? ENOSPC : 0;
}

TEST(AeDevice, AMembersRefusalUndoesTheFilterOnEveryMember)
{
	ae_dev_world w;
	ASSERT_EQ(w.join(0), 0);
	ASSERT_EQ(w.join(1), 0);
	for (int i = 0; i < 2; i++)
		w.member[i].ifd_m.mfilter = refusing_mfilter;
	i802_filter *mf[2] = {&ether_of(&w.member[0])->ed_filter, &ether_of(&w.member[1])->ed_filter};
	filter_add ok(1);
	refusing = nullptr;
	ASSERT_EQ(ae_mfilter(&w.ae, &ok.rq, 1), 0);
	EXPECT_NE(i802_filter_find(mf[0], 48, ok.entry.addr), nullptr);
	EXPECT_NE(i802_filter_find(mf[1], 48, ok.entry.addr), nullptr);
	filter_add refused(2);
	refusing = &w.member[1];
	EXPECT_EQ(ae_mfilter(&w.ae, &refused.rq, 1), ENOSPC);
	EXPECT_EQ(refused.entry.hwindex, -1);
	EXPECT_EQ(i802_filter_find(mf[0], 48, refused.entry.addr), nullptr);
	EXPECT_EQ(i802_filter_find(mf[1], 48, refused.entry.addr), nullptr);
	// Its index was given back.
	refusing = nullptr;
	ASSERT_EQ(ae_mfilter(&w.ae, &refused.rq, 1), 0);
	EXPECT_EQ(refused.entry.hwindex, 1);
	ASSERT_EQ(filter_delete(&w.ae, 0, ok.entry.addr), 0);
	EXPECT_EQ(i802_filter_find(mf[0], 48, ok.entry.addr), nullptr);
	EXPECT_EQ(i802_filter_find(mf[1], 48, ok.entry.addr), nullptr);
	EXPECT_NE(i802_filter_find(mf[1], 48, refused.entry.addr), nullptr);
	ASSERT_EQ(filter_delete(&w.ae, 1, refused.entry.addr), 0);
	for (int i = 0; i < 2; i++) {
		w.member[i].ifd_m.mfilter = nullptr;
		ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[i], &w.ae), 0);
	}
}

TEST(AeDevice, StartsWithLacpOffAndItsAggregatorNumber)
{
	ae_dev_world w(4);
	EXPECT_EQ(w.dev.ad_lacp.al_mode, LACP_MODE_OFF);
	EXPECT_EQ(w.dev.ad_lacp.al_periodic, 1);
	EXPECT_EQ(w.dev.ad_lacp.al_admin_key, 0x7fff);
	EXPECT_EQ(w.dev.ad_lacp.al_aggr_number, 5u);
	EXPECT_EQ(ae_device_of(&w.ae), &w.dev);
	EXPECT_EQ(ae_device_of(&w.member[0]), nullptr);
	EXPECT_EQ(if_pfe_ae_ifdconfig_tlv(&w.member[0], nullptr), EINVAL);
}

TEST(AeDevice, EthernetOptionsFillTheOptionBlock)
{
	ae_dev_world w;
	ASSERT_EQ(w.tlv(32, u16s({101, 1, 102, 7, 103, 8, 201, 9, 110, 1, 999, 3, 104, 5})), 0);
	EXPECT_EQ(std::vector<uint8_t>(w.dev.ad_options, w.dev.ad_options + 5),
	    (std::vector<uint8_t>{1, 7, 8, 9, 1}));
	EXPECT_TRUE(w.ae.ifd_linkflags & 0x2000);
	ASSERT_EQ(w.tlv(32, u16s({101, 0})), 0);
	EXPECT_FALSE(w.ae.ifd_linkflags & 0x2000);
	EXPECT_EQ(w.dev.ad_options[AE_OPT_ENABLE], 0);
	// Unknown types and the filter lists are taken without error.
	EXPECT_EQ(w.tlv(250, {1, 2, 3, 4}), 0);
	EXPECT_EQ(w.tlv(37, {}), 0);
	// Short option records are refused and leave the state as it was.
	ASSERT_EQ(w.speed(1000000000ull), 0);
	EXPECT_EQ(w.tlv(70, std::vector<uint8_t>(19, 0xff)), EINVAL);
	EXPECT_EQ(ae_link_speed(&w.dev), 1000000000ull);
	EXPECT_EQ(w.tlv(113, u16s({2, 2, 0})), EINVAL);
	EXPECT_EQ(w.dev.ad_lacp.al_mode, LACP_MODE_OFF);
}

TEST(AeDevice, LacpOptionsSwitchWhichMembersCount)
{
	ae_dev_world w(2);
	ASSERT_EQ(w.join(0), 0);
	ASSERT_EQ(w.join(1), 0);
	EXPECT_FALSE(w.ae.ifd_ifflags & 0x1);	// LACP off: up members count
	ASSERT_EQ(w.tlv(113, u16s({LACP_MODE_ACTIVE, LACP_PERIODIC_FAST, 1, 0x22})), 0);
	EXPECT_EQ(w.dev.ad_lacp.al_mode, LACP_MODE_ACTIVE);
	EXPECT_EQ(w.dev.ad_lacp.al_admin_key, 0x22);
	EXPECT_EQ(w.dev.ad_lacp.al_agg.key1, 0x22u);
	EXPECT_EQ(w.dev.ad_lacp.al_agg.key2, 0x22u);
	EXPECT_EQ(w.dev.ad_lacp.al_aggr_number, 3u);
	EXPECT_EQ(w.port(0).lp_trace, 0);	// the fixture's ports are not the device's
	EXPECT_EQ(w.dev.ad_lacp.al_ports[0].lp_trace, 1);
	EXPECT_EQ(w.dev.ad_lacp.al_ports[1].lp_trace, 1);
	// No member collects and distributes yet: the bundle goes down.
	EXPECT_TRUE(w.ae.ifd_ifflags & 0x1);
	ASSERT_EQ(w.tlv(113, u16s({LACP_MODE_OFF, LACP_PERIODIC_FAST, 0, 0x22})), 0);
	EXPECT_FALSE(w.ae.ifd_ifflags & 0x1);
	// Link protection counts the active member only: of the two up
	// members (both primaries) the first is made active.
	EXPECT_EQ(w.ae.ifd_speed, 2000000000ull);
	std::vector<uint8_t> opts(AE_DEVOPT_LEN);
	opts[AE_DEVOPT_LINK_PROTECT] = 1;
	ASSERT_EQ(w.tlv(70, opts), 0);
	EXPECT_TRUE(w.dev.ad_bundle.ae_link_protect);
	EXPECT_FALSE(w.ae.ifd_ifflags & 0x1);
	EXPECT_EQ(w.ae.ifd_speed, 1000000000ull);
	EXPECT_EQ(w.dev.ad_lacp.al_ports[0].lp_active + w.dev.ad_lacp.al_ports[1].lp_active, 1);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[i], &w.ae), 0);
}

} // namespace
} // namespace lacptest
