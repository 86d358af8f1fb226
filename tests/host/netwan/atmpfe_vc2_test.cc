// What a second-generation card is told about a circuit: the discard
// thresholds, trunk and queue weights by card model, the queue checks,
// the OPEN_VC payload and the cookie's low word.

#include <gtest/gtest.h>

#include <cstring>

#include "netwan/atm/atm_var.h"
#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_var.h"
#include "sys/errno.h"

namespace {

using namespace kernel;

// A parameter block in the request's (host) order.
struct block {
	uint8_t b[VINFO_LEN] = {};
	block &flags(uint16_t f) { memcpy(b + VINFO_FLAGS, &f, 2); return *this; }
	block &u32(uint32_t off, uint32_t v) { memcpy(b + off, &v, 4); return *this; }
	block &queue(uint32_t q, uint8_t fl, uint16_t weight, uint8_t red = 0)
	{
		uint8_t *e = b + VINFO_COSQ + q * VINFO_Q_LEN;
		e[VQ_FLAGS] = fl;
		e[VQ_RED] = red;
		memcpy(e + VQ_WEIGHT, &weight, 2);
		return *this;
	}
};

ifd
card(uint16_t pictype, uint16_t port = 0)
{
	ifd d{};
	strcpy(d.ifd_name, "at-1/0/0");
	d.ifd_pictype = pictype;
	d.ifd_port = port;
	d.ifd_index = 77;
	return d;
}

template <class T>
T
field(const uint8_t *p, uint32_t off)
{
	T v;
	memcpy(&v, p + off, sizeof v);
	return v;
}

TEST(AtmVc2, EpdThresholdsByModelAndRate)
{
	struct row {
		uint16_t pictype;	// 0: no device
		uint32_t given, rate, want;
	} rows[] = {
		{549, 0, 0, 2129},		// 212,992 / 100
		{549, 0, 10000000, 15703},
		{549, 0, 1, 48},		// below the smallest
		{549, 0, 200000000, 212992},	// above the model's largest
		{552, 0, 0, 1064},
		{661, 0, 0, 4259},
		{0, 0, 0, 4259},
		{549, 777, 10000000, 777},	// a given threshold stays
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.pictype);
		ifd d = card(r.pictype);
		uint32_t t = r.given;
		EXPECT_EQ(if_pfe_atm_epd(r.pictype ? &d : nullptr, &t, r.rate), r.want);
		EXPECT_EQ(t, r.want);
	}
	ifd d = card(554);
	EXPECT_EQ(corra_max_epd(&d), 106496u);
	EXPECT_EQ(corra_max_epd(nullptr), 425984u);
}

TEST(AtmVc2, TrunkBandwidthAndWeight)
{
	struct row {
		uint16_t flags;
		uint32_t bw;
		uint16_t weight;
		int check;	// on model 549
	} rows[] = {
		{VI_TRUNK1, 1000000, 2, 0},
		{VI_TRUNK2, 100000, 1, 0},
		{0, 1000000, 0, 0},
		{VI_TRUNK1, 149759980, 300, 0},
		{VI_TRUNK1, 149759981, 300, EINVAL},
		{0, 149759981, 0, 0},		// no trunk: not checked
	};
	ifd d = card(549);
	for (const row &r : rows) {
		SCOPED_TRACE(r.bw);
		block b;
		b.flags(r.flags).u32(VINFO_TRUNKBW, r.bw);
		EXPECT_EQ(get_trunk_weight(b.b), r.weight);
		EXPECT_EQ(atm_check_trunk_bandwidth(&d, b.b), r.check);
	}
}

TEST(AtmVc2, QueueWeights)
{
	struct row {
		uint16_t flags;
		uint8_t qflags;
		uint16_t weight;
		uint32_t q, rate;
		uint16_t want;
	} rows[] = {
		{VI_COS, VQ_SCALED, 2, 1, 250000000, 40},
		{VI_COS, VQ_SCALED, 2, 1, 5000000, 6},
		{VI_COS, VQ_SCALED, 2, 1, 30000000, 6},	// factor 3 at 3
		{VI_COS, VQ_SCALED, 2, 1, 40000000, 8},
		{VI_COS | VI_TRUNK1, VQ_SCALED, 2, 1, 250000000, 2},
		{VI_COS, 0, 9, 1, 250000000, 9},
		{VI_COS, 0, 0, 1, 0, 1},
		{VI_COS, VQ_SCALED, 0x7000, 1, 250000000, 0x7fff},
		// The high-priority queue (0) shares among the other three.
		{VI_COS, VQ_SCALED, 2, 0, 250000000, 14},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.want);
		block b;
		b.flags(r.flags);
		for (uint32_t q = 0; q < 4; q++)
			b.queue(q, r.qflags, q == r.q ? r.weight : 5);
		EXPECT_EQ(if_pfe_atm_cos_weight(b.b, r.q, r.rate), r.want);
	}
	// A high-priority queue keeping its full weight.
	block b;
	b.flags(VI_COS);
	b.b[VINFO_HPQ_FULL] = 1;
	for (uint32_t q = 0; q < 4; q++)
		b.queue(q, VQ_SCALED, 2);
	EXPECT_EQ(if_pfe_atm_cos_weight(b.b, 0, 250000000), 40);
}

TEST(AtmVc2, QueueChecks)
{
	struct row {
		uint16_t pictype;
		uint16_t flags;
		uint8_t hpq, red;
		uint32_t trunkbw;
		uint8_t tos;
		int want;
	} rows[] = {
		{549, VI_COS, 4, 0, 0, ATM_TOS_101, E2BIG},		// four queues
		{549, VI_COS | VI_COS8, 7, 0, 0, ATM_TOS_101, 0},
		{549, VI_COS, 0, 0, 0, ATM_TOS_UBR, EINVAL},		// UBR without a trunk
		{549, VI_COS | VI_TRUNK1, 0, 0, 1000000, ATM_TOS_UBR, 0},
		{552, VI_COS, 0, 16, 0, ATM_TOS_101, EINVAL},
		{549, VI_COS, 0, 16, 0, ATM_TOS_101, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.pictype * 100 + r.red);
		ifd d = card(r.pictype);
		ifl l{};
		l.ifl_ifd = &d;
		block b;
		b.flags(r.flags).u32(VINFO_TRUNKBW, r.trunkbw);
		b.b[VINFO_HPQ] = r.hpq;
		b.queue(2, VQ_HAS_RED, 3, r.red).queue(1, 0, 3);
		uint8_t p[ATM_IOCTL_PAYLOAD] = {};
		p[137] = r.tos;
		const uint32_t sustained = 10000000;
		memcpy(p + 16, &sustained, 4);
		EXPECT_EQ(if_pfe_corra_cos_fill_ipc_msg(&l, b.b, p), r.want);
		if (r.want != 0)
			continue;
		EXPECT_EQ(p[141] & 0x5, (r.flags & VI_COS8) ? 0x5 : 0x1);
		EXPECT_EQ(p[146], r.hpq);
		EXPECT_EQ(p[142], 1);
		// Queue 2 names its RED profile; queue 1 gets a computed
		// threshold, stored back into the block.
		EXPECT_EQ(p[36 + 24 + 2], 0x1);
		EXPECT_EQ(p[36 + 24 + 3], r.red);
		const uint32_t epd1 = field<uint32_t>(p, 36 + 12 + 4);
		EXPECT_GE(epd1, 48u);
		EXPECT_EQ(field<uint32_t>(b.b, VINFO_COSQ + VINFO_Q_LEN + VQ_EPD), epd1);
	}
}

TEST(AtmVc2, CookieLowWord)
{
	struct row {
		uint16_t pictype, port;
		uint8_t encaps;
		uint16_t flags;
		int red_queue;		// -1 none
		uint8_t red;
		bool f4;
		uint32_t want;
	} rows[] = {
		{549, 1, ATMU_VCMUX, 0, -1, 0, false, 0},
		{661, 0, ATMU_VCMUX, 0, -1, 0, false, 0x2},
		{549, 0, ATMU_CELL_RELAY, 0, -1, 0, false, 0x10},
		{661, 0, ATMU_CELL_RELAY, 0, -1, 0, false, 0x2},
		{551, 0, ATMU_VCMUX, 0, -1, 0, true, 0x10},
		{549, 1, ATMU_VCMUX, VI_COS, -1, 0, false, 0x80004000},
		{552, 3, ATMU_VCMUX, VI_COS, -1, 0, false, 0x80000000 | 3u << 13 | 1u << 20 |
		    1u << 25 | 1u << 30},
		{549, 0, ATMU_VCMUX, VI_COS, 1, 5, false, 0x80000000 | 5u << 16},
		{661, 0, ATMU_VCMUX, VI_COS | VI_COS8, 6, 3, false, 0x80008000 | 8 | 3u << 21 | 2},
		{553, 0, ATMU_VCMUX, VI_COS, 3, 2, false, 0x80000000 | 2u << 26},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.want);
		ifd d = card(r.pictype, r.port);
		ifl l{};
		l.ifl_ifd = &d;
		l.ifl_encaps = r.encaps;
		vpci_node n{};
		n.vn_chan_flag = r.f4 ? ATM_F4_CHAN : 0;
		block b;
		b.flags(r.flags);
		if (r.red_queue >= 0)
			b.queue(uint32_t(r.red_queue), VQ_HAS_RED, 1, r.red);
		EXPECT_EQ(if_pfe_corra_compute_cookie_low(&l, &n, b.b), r.want);
	}
}

TEST(AtmVc2, OpenPayloadOfACircuit)
{
	struct row {
		uint8_t encaps;
		uint8_t shaping;
		bool f4;
		uint8_t tos, vcmode;
		bool computed;	// the EPD threshold was computed
		int want;
	} rows[] = {
		{ATMU_VCMUX, 0, false, ATM_TOS_UBR, 0, true, 0},
		{ATMU_VCMUX, 2, false, ATM_TOS_101, 0, true, 0},
		{ATMU_VCMUX, 1, false, ATM_TOS_102, 0, true, 0},
		{ATMU_VCMUX, 3, false, ATM_TOS_103, 0, true, 0},
		{ATMU_CELL_RELAY, 0, false, ATM_TOS_UBR, 1, true, 0},
		{ATMU_VCMUX, 0, true, ATM_TOS_UBR, 5, true, 0},
		{ATMU_ETHER, 0, false, ATM_TOS_UBR, 0, true, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.encaps) * 10 + r.shaping);
		ifd d = card(549);
		ifl l{};
		l.ifl_ifd = &d;
		l.ifl_encaps = r.encaps;
		vpci_node n{};
		n.dn_ifl = &l;
		n.vn_ifvc_index = 0x123;
		n.vn_fmtid = 9;
		n.vn_chan_flag = r.f4 ? ATM_F4_CHAN : 0;
		block b;
		b.flags(VI_WEIGHT).u32(VINFO_PEAK, 2000000).u32(VINFO_SUSTAIN, 10000000)
		    .u32(VINFO_BURST, 40);
		const uint16_t weight = 7;
		memcpy(b.b + VINFO_WEIGHT, &weight, 2);
		b.b[VINFO_CLASS] = r.shaping;
		b.b[VINFO_CBR] = 0x5a;
		uint8_t p[ATM_IOCTL_PAYLOAD];
		memset(p, 0xee, sizeof p);
		const uint32_t key = 1u << 16 | 32;
		ASSERT_EQ(if_pfe_atm_vpci2_add_fill_ipc_msg(&n, b.b, key, p), r.want);
		EXPECT_EQ(field<uint32_t>(p, 0), 77u);
		EXPECT_EQ(field<uint16_t>(p, 6), 0x123);
		EXPECT_EQ(field<uint32_t>(p, 8), 1u << 20 | 32u << 4);	// cell header
		EXPECT_EQ(p[137], r.tos);
		EXPECT_EQ(p[138], r.vcmode);
		EXPECT_EQ(p[139], r.encaps == ATMU_ETHER ? 1 : 0);
		EXPECT_EQ(p[144], 9);
		EXPECT_EQ(p[136], r.shaping == 1 ? 0x5a : 0);
		const uint32_t epd = field<uint32_t>(p, 40);
		EXPECT_EQ(epd, r.shaping ? 15703u : 2129u);
		EXPECT_EQ(field<uint32_t>(b.b, VINFO_EPD), epd);	// kept for a resend
		EXPECT_EQ((p[141] & 0x40) != 0, r.computed);
		if (r.shaping) {
			EXPECT_EQ(field<uint32_t>(p, 12), 2000000u);
			EXPECT_EQ(field<uint32_t>(p, 16), 10000000u);
			EXPECT_EQ(field<uint16_t>(p, 20), 40);
			EXPECT_EQ(field<uint16_t>(p, 36), 0);
		} else {
			// An unshaped circuit's weight goes to queue 0.
			EXPECT_EQ(field<uint16_t>(p, 36), 7);
			EXPECT_EQ(p[141] & 0x2, 0x2);
			EXPECT_EQ(field<uint32_t>(p, 12), 0u);
		}
		EXPECT_EQ(p[149], 0);
		EXPECT_EQ(p[150], 0);	// untouched fields are zero
	}
	// Queues on a cell-relay circuit that is no trunk are refused.
	ifd d = card(549);
	ifl l{};
	l.ifl_ifd = &d;
	l.ifl_encaps = ATMU_CELL_RELAY;
	vpci_node n{};
	n.dn_ifl = &l;
	block b;
	b.flags(VI_COS).u32(VINFO_SUSTAIN, 10000000);
	b.b[VINFO_CLASS] = 2;
	b.queue(0, 0, 1).queue(1, 0, 1);
	uint8_t p[ATM_IOCTL_PAYLOAD];
	EXPECT_EQ(if_pfe_atm_vpci2_add_fill_ipc_msg(&n, b.b, 1u << 16 | 32, p), EINVAL);
}

} // namespace
