// The D-channel path: the D channel's one unit, its frames queued for
// netisr 19 and drained to the raw interface sockets of protocol 2 at
// most isdn_dch_max_intr_pkts + 1 a run, and frames of a unit that is
// down or gone dropped.

#include "../wan/sonet_fixture.h"
#include "fr_world.h"
#include "stat_tlvs.h"
#include "wan_dev_rq.h"

#include "net/if_stats.h"
#include "net/netisr.h"
#include "net/net_request.h"
#include "net/raw_if.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/isdn/if_isdn.h"
#include "sys/mbuf.h"

namespace isdndc {

using namespace kernel;
using sonet::console_has;

// A fresh dc-0/2/0 for each test, with no unit yet. The queue isdn_intrq and the raw interface
// counters are global and outlive the device, so the fixture empties the queue at both ends and
// tests compare counters with a value read beforehand.
struct DChannel : ::testing::Test {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	ifd *dc = nullptr;

	void SetUp() override
	{
		frworld::boot();
		isdn_if_init();
		cninit();
		host_console_clear();
		// The record is zero except for the port type.
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = ISDN_DC_PORTTYPE;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		const char name[] = "dc-0/2/0";
		ASSERT_EQ(if_pfe_isdn_ifd_add(nullptr, 1, int(sizeof name - 1), name, &msg, &dc), 0);
		drain();
	}
	void TearDown() override
	{
		drain();
		// The unit goes before its device. The lookup finds nothing when a test added no unit or
		// has already deleted it.
		if (ifl *l = ifl_find(dc, 0))
			EXPECT_EQ(dc->ifd_m.iflconfig(dc, l, 3, nullptr, nullptr), 0);
		EXPECT_EQ(dc->ifd_m.ifdconfig(dc, 3, nullptr), 0);
	}
	static void drain()
	{
		while (mbuf *m = ifq_dequeue(&isdn_intrq))
			m_freem(m);
	}
	// A unit request with the link-type and encapsulation bytes.
	int add_unit(uint8_t type, uint8_t encaps, ifl **out, uint64_t bandwidth = 0)
	{
		wantest::unit_rq rq(0, encaps);
		// Byte 4 of the parameters holds the link type. Zero for both type and encapsulation is
		// accepted too, as the later tests rely on.
		rq.params[4] = type;
		rq.msg.iflm_bandwidth = bandwidth;
		return dc->ifd_m.iflconfig(dc, nullptr, 1, &rq.msg, out);
	}
	static mbuf *frame(int len)
	{
		// The frame is a single mbuf, so its own length and the packet header's must agree, and
		// len has to fit the room of one header mbuf.
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		EXPECT_NE(m, nullptr);
		memset(m->data, 0x5a, size_t(len));
		m->len = len;
		m_pkthdr(m).len = len;
		return m;
	}
	static uint32_t delivered()
	{
		// Both counters are summed so that a frame handed up counts whether or not a raw socket is
		// open for it.
		return raw_if_stats.rifs_input[RAWIF_PROTO_ISDN] + raw_if_stats.rifs_nosock;
	}
};

TEST_F(DChannel, OneUnitOfItsOwnTypeAndEncapsulation)
{
	// One value is wrong in each row: 61 with type 0, then 41 with the accepted encapsulation 60.
	// Neither may leave a unit behind.
	struct {
		uint8_t type, encaps;
		int error;
		const char *log;
	} const cases[] = {
		{0, 61, EINVAL, "dc-0/2/0: Invalid encapsulation 61"},
		{41, 60, EINVAL, "dc-0/2/0: Invalid link type 41"},
	};
	for (const auto &c : cases) {
		host_console_clear();
		ifl *l = nullptr;
		EXPECT_EQ(add_unit(c.type, c.encaps, &l), c.error);
		EXPECT_EQ(l, nullptr);
		EXPECT_TRUE(console_has(c.log)) << host_console_text();
		EXPECT_EQ(ifl_find(dc, 0), nullptr);
	}
	ifl *l = nullptr;
	// The request names no bandwidth (0), so the unit takes 16000 from its device.
	ASSERT_EQ(add_unit(40, 60, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->ifl_encaps, ISDN_DC_IFL_ENCAPS);
	EXPECT_EQ(l->ifl_linkkind, ISDN_DC_IFL_TYPE);
	EXPECT_EQ(l->ifl_bandwidth, 16000u);	// the device's
	EXPECT_EQ(l->ifl_mtu, 4092u);
	ifl *second = nullptr;
	EXPECT_EQ(add_unit(40, 60, &second), EEXIST);
	EXPECT_EQ(second, nullptr);
	// A change of bandwidth is reported; the same request again is not.
	wantest::unit_rq rq(0, 60);
	rq.msg.iflm_bandwidth = 64000;
	EXPECT_EQ(dc->ifd_m.iflconfig(dc, l, 2, &rq.msg, nullptr), 0);
	EXPECT_EQ(l->ifl_bandwidth, 64000u);
}

TEST_F(DChannel, DrainHandsUpFiftyOneFramesARun)
{
	ifl *l = nullptr;
	ASSERT_EQ(add_unit(0, 0, &l), 0);
	const auto *c = static_cast<const if_traffic *>(l->ifl_counters);
	// Frames are counted on input, before any drain: 60 frames of 20 bytes make 1200 bytes.
	for (int i = 0; i < 60; i++)
		EXPECT_EQ(isdn_dc_input(dc, frame(20)), 0);
	EXPECT_EQ(isdn_intrq.ifq_count, 60);
	EXPECT_EQ(c->iftr_ipackets, 60u);
	EXPECT_EQ(c->iftr_ibytes, 1200u);
	// The figures below depend on this limit: the first run hands up 50 + 1 = 51 frames and leaves
	// 60 - 51 = 9, which need the netisr bit set again to get their own run.
	ASSERT_EQ(isdn_dch_max_intr_pkts, 50);
	const uint32_t before = delivered();
	isdn_softintr(nullptr);
	EXPECT_EQ(delivered() - before, 51u);
	EXPECT_EQ(isdn_intrq.ifq_count, 9);
	EXPECT_NE(netisr & (1u << NETISR_ISDN), 0u);	// posted again
	isdn_softintr(nullptr);
	EXPECT_EQ(delivered() - before, 60u);
	EXPECT_EQ(isdn_intrq.ifq_count, 0);
}

TEST_F(DChannel, FramesWithoutAnUpUnitAreDropped)
{
	// No unit yet.
	EXPECT_EQ(isdn_dc_input(dc, frame(10)), 0);
	EXPECT_EQ(isdn_intrq.ifq_count, 0);
	ifl *l = nullptr;
	ASSERT_EQ(add_unit(0, 0, &l), 0);
	// The flag is set directly on the unit, without a configuration request. Input still returns
	// 0, so the caller doesn't learn of the drop.
	l->ifl_flags |= 0x2;
	EXPECT_EQ(isdn_dc_input(dc, frame(10)), 0);
	EXPECT_EQ(isdn_intrq.ifq_count, 0);
	l->ifl_flags &= ~0x2u;
	// A full queue counts the drop.
	const int drops = isdn_intrq.ifq_drops;
	const int limit = isdn_intrq.ifq_maxcount;
	// One frame more than the queue holds: the first ifq_maxcount stay and the last is dropped,
	// which raises ifq_drops by one.
	for (int i = 0; i < limit + 1; i++)
		EXPECT_EQ(isdn_dc_input(dc, frame(10)), 0);
	EXPECT_EQ(isdn_intrq.ifq_count, limit);
	EXPECT_EQ(isdn_intrq.ifq_drops, drops + 1);
	drain();
	// A unit gone while its frame waited: freed, not handed up.
	EXPECT_EQ(isdn_dc_input(dc, frame(10)), 0);
	// The frame is already queued, so the drain has to look for the unit again; l must not be used
	// after this.
	EXPECT_EQ(dc->ifd_m.iflconfig(dc, l, 3, nullptr, nullptr), 0);
	const uint32_t before = delivered();
	isdn_softintr(nullptr);
	EXPECT_EQ(delivered(), before);
	EXPECT_EQ(isdn_intrq.ifq_count, 0);
}

TEST_F(DChannel, StatisticsCarryTheStatusAndItsCopyAtTheClear)
{
	isdn_channel *c = isdn_channel_of(dc);
	ASSERT_NE(c, nullptr);
	isdn_dc_status &s = c->ic_status;
	s.ids_alarms = 0x2;
	s.ids_status[0] = 0x11;
	s.ids_status[1] = 0x22;
	const uint32_t v[4] = {10, 20, 30, 40};
	memcpy(s.ids_values, v, sizeof v);
	// The counters are fresh: no round of questions.
	c->ic_stat_time = ifd_pfestat_stamp();
	if_stats_desc desc = {};
	// The clear copies the current values to ids_saved. Changing the first value from 10 to 11
	// afterwards tells the two records apart: 136 must carry 11 and 137 the 10 of the clear.
	ASSERT_EQ(if_pfe_isdn_ifdstat(dc, RTM_CLEAR, 0, &desc), 0);
	EXPECT_EQ(memcmp(s.ids_saved, v, sizeof v), 0);
	s.ids_values[0] = 11;
	ASSERT_EQ(if_pfe_isdn_ifdstat(dc, RTM_GET, 0, &desc), 0);
	const auto cur = tlv_value(desc.a, desc.a_len, 136);
	const auto saved = tlv_value(desc.a, desc.a_len, 137);
	ASSERT_EQ(cur.size(), 16u);
	ASSERT_EQ(saved.size(), 16u);
	EXPECT_EQ(tlv_word(cur, 0), 11u);
	EXPECT_EQ(tlv_word(saved, 0), 10u);
	EXPECT_EQ(tlv_word(cur, 12), 40u);
	EXPECT_FALSE(tlv_value(desc.a, desc.a_len, 6).empty());	// the counters
	// Eight bytes: the alarm word at offset 0, then the status bytes from offset 4.
	const auto alarms = tlv_value(desc.b, desc.b_len, 135);
	ASSERT_EQ(alarms.size(), 8u);
	EXPECT_EQ(tlv_word(alarms, 0), 0x2u);
	EXPECT_EQ(alarms[4], 0x11);
	EXPECT_EQ(alarms[5], 0x22);
	EXPECT_EQ(tlv_value(desc.b, desc.b_len, 5).size(), 6u);	// the location
	// The statistics method gives the device's for kinds 0-2, -1 past 3.
	EXPECT_EQ(dc->ifd_m.stat(dc, RTM_GET, nullptr, 4, &desc), -1);
}

} // namespace isdndc
