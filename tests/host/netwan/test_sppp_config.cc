// The unit configuration of PPP and Cisco HDLC devices made as the
// routing socket makes them: one unit 0 with its PPP record, a PPP unit
// hard down until its daemon opens it and a Cisco HDLC unit up at once,
// the refusals, the Terminate-Request a deleted PPP unit sends, and the
// next hops refreshed when the negotiated framing changes.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "fr_world.h"
#include "wan_dev_rq.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp_ka.h"
#include "netwan/if_wan.h"
#include "nettag/tag_nh.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

using frworld::capture;
using frworld::sent;

void arm_none(uint32_t) {}

ifd *
make_dev(const char *name, uint8_t link, uint32_t flags = 0)
{
	ifd *d = nullptr;
	if (wantest::dev_rq(name, 13, link, 4474).add(&d) != 0)
		return nullptr;
	d->ifd_ifflags |= flags;
	return d;
}

int
unit_op(ifd *d, ifl *l, int op, uint32_t unit, uint32_t flags, ifl **out = nullptr)
{
	ifl_msg m = {};
	m.iflm_unit = unit;
	m.iflm_flags = flags;
	return d->ifd_m.iflconfig(d, l, op, op == 3 ? nullptr : &m, out);
}

struct SpppConfig : ::testing::Test {
	void SetUp() override
	{
		if_wan_attach(nullptr);
		tag_nhinit();	// labelled next hops depend on the refreshed ones
		sent.clear();
		sppp_output = capture;
		sppp_ka_arm = arm_none;
	}
};

// Each device's one unit: PPP hard down with an initial LCP and keepalives
// waiting for it, Cisco HDLC up and listed at once; the encapsulation and
// the refusals by the table of link types.
TEST_F(SpppConfig, OneUnitPerDeviceByLinkType)
{
	struct {
		const char *name;
		uint8_t link;
		uint8_t encaps;
		bool cisco;
	} rows[] = {
	    {"so-7/0/0", 4, 17, false},
	    {"so-7/0/1", 6, 18, true},
	    {"so-7/0/2", 27, 37, false},
	};
	// A bundle unit's families carry PPP items too; no unit, none.
	ifl bundle = {};
	bundle.ifl_encaps = UPPP_ENC_MLPPP;
	EXPECT_TRUE(uppp_iff_info_present(&bundle));
	EXPECT_FALSE(uppp_iff_info_present(nullptr));
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ifd *d = make_dev(r.name, r.link);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(unit_op(d, nullptr, 1, 1, 0), EINVAL);
		ifl *l = nullptr;
		ASSERT_EQ(unit_op(d, nullptr, 1, 0, 0, &l), 0);
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(unit_op(d, nullptr, 1, 0, 0), EEXIST);
		EXPECT_EQ(l->ifl_encaps, r.encaps);
		EXPECT_EQ(is_ppp_ifl(l), !r.cisco);
		EXPECT_EQ(uppp_iff_info_present(l), !r.cisco) << "Cisco HDLC keeps no PPP state";
		const sppp *sp = sppp_of(l->ifl_index);
		ASSERT_NE(sp, nullptr);
		EXPECT_EQ((sp->pp_mode & SPPP_MODE_CISCO) != 0, r.cisco);
		EXPECT_EQ((l->ifl_flags & UPPP_IFL_HARDDOWN) != 0, !r.cisco);
		EXPECT_EQ((sp->pp_lflags & PP_ADDED) != 0, r.cisco);
		if (!r.cisco)
			EXPECT_EQ(sp->pp_lcp, UPPP_ST_INITIAL);
		// A unit that still has a family stays.
		iff f = {};
		l->ifl_families = &f;
		EXPECT_EQ(unit_op(d, l, 3, 0, 0), EISCONN);
		l->ifl_families = nullptr;
		EXPECT_NE(sppp_of(l->ifl_index), nullptr);
		const uint32_t index = l->ifl_index;
		sent.clear();
		ASSERT_EQ(unit_op(d, l, 3, 0, 0), 0);
		EXPECT_EQ(sppp_of(index), nullptr);
		EXPECT_EQ(ifl_find(d, 0), nullptr);
		// The peer is told: a Terminate-Request, or Cisco HDLC's
		// out-of-sequence keepalives.
		ASSERT_FALSE(sent.empty());
		if (!r.cisco) {
			ASSERT_EQ(sent.size(), 1u);
			EXPECT_EQ(sent[0], (bytes{0xff, 0x03, 0xc0, 0x21, LCP_TERM_REQ, 1, 0, 4}));
		} else {
			EXPECT_EQ(sent[0][2], 0x80);
			EXPECT_EQ(sent[0][3], 0x35);
		}
	}
}

// A unit that negotiates nothing is open at once and tells no peer it
// goes; one with the no-terminate-request option sends nothing either.
TEST_F(SpppConfig, NoTerminateRequestWithoutNegotiationOrByOption)
{
	ifd *d = make_dev("so-7/1/0", 4);
	ASSERT_NE(d, nullptr);
	ifl *l = nullptr;
	ASSERT_EQ(unit_op(d, nullptr, 1, 0, 0x400, &l), 0);
	EXPECT_FALSE(l->ifl_flags & UPPP_IFL_HARDDOWN);
	EXPECT_EQ(sppp_of(l->ifl_index)->pp_lcp, UPPP_ST_OPEN);
	ASSERT_EQ(unit_op(d, l, 3, 0, 0), 0);
	ASSERT_EQ(unit_op(d, nullptr, 1, 0, 0, &l), 0);
	sppp_of(l->ifl_index)->pp_noterm = 1;
	sent.clear();
	ASSERT_EQ(unit_op(d, l, 3, 0, 0), 0);
	EXPECT_TRUE(sent.empty());
}

// Taking the unit or its device down by configuration sends one
// Terminate-Request each.
TEST_F(SpppConfig, DownByConfigurationTellsThePeerOnce)
{
	ifd *d = make_dev("so-7/2/0", 4);
	ASSERT_NE(d, nullptr);
	ifl *l = nullptr;
	ASSERT_EQ(unit_op(d, nullptr, 1, 0, 0, &l), 0);
	sent.clear();
	ASSERT_EQ(unit_op(d, l, 2, 0, UPPP_IFL_DOWN), 0);
	EXPECT_TRUE(l->ifl_flags & UPPP_IFL_DOWN);
	ASSERT_EQ(unit_op(d, l, 2, 0, UPPP_IFL_DOWN), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][4], LCP_TERM_REQ);
	ASSERT_EQ(unit_op(d, l, 2, 0, 0), 0);
	EXPECT_FALSE(l->ifl_flags & UPPP_IFL_DOWN);
	// The device configured down: one more, and none while it stays down.
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	auto *m = reinterpret_cast<if_pfe_media *>(media);
	m->pm_mtu = 4474;
	m->pm_link = 4;
	m->pm_porttype = 13;
	ifdev_msg dm = {};
	dm.ifdm_media = media;
	dm.ifdm_media_len = sizeof media;
	dm.ifdm_state = UPPP_IFL_DOWN;
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(d->ifd_m.ifdconfig(d, 2, &dm), 0);
	EXPECT_TRUE(d->ifd_ifflags & UPPP_IFL_DOWN);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1], (bytes{0xff, 0x03, 0xc0, 0x21, LCP_TERM_REQ, 1, 0, 4}));
	ASSERT_EQ(unit_op(d, l, 3, 0, 0), 0);
}

// A keepalive reset of the device: Cisco HDLC lifts the link down of
// device and unit and the families' hard down, clears the loop and starts
// its counts and sequences afresh; a PPP unit with LCP open starts its
// counts afresh and keeps its keepalives. Both stay listed.
TEST_F(SpppConfig, KeepaliveResetStartsTheCountsAfresh)
{
	for (uint8_t link : {uint8_t(6), uint8_t(4)}) {
		SCOPED_TRACE(int(link));
		ifd *d = make_dev(link == 6 ? "so-7/4/0" : "so-7/4/1", link);
		ASSERT_NE(d, nullptr);
		ifl *l = nullptr;
		ASSERT_EQ(unit_op(d, nullptr, 1, 0, 0, &l), 0);
		sppp *sp = sppp_of(l->ifl_index);
		if (link == 4) {
			sp->pp_lcp = UPPP_ST_OPEN;
			uppp_ka_rule(l, sp);
		}
		ASSERT_TRUE(sp->pp_lflags & PP_ADDED);
		iff inet = {};
		inet.iff_flags = UPPP_IFFF_HARDDOWN;
		l->ifl_families = &inet;
		d->ifd_ifflags |= UPPP_IFL_LINKDOWN;
		d->ifd_devflags |= UPPP_IFD_LOOPED;
		sp->pp_unanswered = 0xffff;
		sp->pp_myseq = sp->pp_yourseq = 7;
		sp->pp_sent = 9;
		EXPECT_EQ(sppp_reset_ka(d, UPPP_KA_RESET | UPPP_KA_LOOP_CLEAR), 0x2u);
		EXPECT_FALSE(d->ifd_ifflags & UPPP_IFL_LINKDOWN);
		EXPECT_FALSE(d->ifd_devflags & UPPP_IFD_LOOPED);
		EXPECT_EQ(sp->pp_unanswered, 0);
		EXPECT_EQ(sp->pp_yourseq, 0u);
		EXPECT_EQ(sp->pp_sent, 0u);
		EXPECT_TRUE(sp->pp_lflags & PP_ADDED);
		// Only Cisco HDLC lifts the families' hard down: PPP's daemon owns it.
		EXPECT_EQ((inet.iff_flags & UPPP_IFFF_HARDDOWN) != 0, link == 4);
		l->ifl_families = nullptr;
		ASSERT_EQ(unit_op(d, l, 3, 0, 0), 0);
	}
}

std::vector<const rnh *> changed;

// The negotiated framing (ACFC, PFC) changes the rewrite of every next
// hop of the unit's families: each is reported changed; a PPPoE unit's
// session rewrite carries no PPP framing and is left alone.
TEST_F(SpppConfig, NegotiatedFramingRefreshesTheNextHops)
{
	ifd *d = make_dev("so-7/3/0", 4);
	ASSERT_NE(d, nullptr);
	ifl *l = nullptr;
	ASSERT_EQ(unit_op(d, nullptr, 1, 0, 0, &l), 0);
	rnh nh1 = {}, nh2 = {};
	ifa a2 = {}, a1 = {};
	a1.ifa_remote_nh = &nh1;
	a1.ifa_next = &a2;
	a2.ifa_remote_nh = &nh2;
	ifa bare = {};
	iff inet = {}, inet6 = {};
	inet.iff_addrs = &a1;
	inet.iff_next = &inet6;
	inet6.iff_addrs = &bare;
	l->ifl_families = &inet;
	static const rnh_report_hooks hooks = {nullptr, nullptr,
	    [](rnh *nh) { changed.push_back(nh); }, nullptr, nullptr, nullptr};
	const rnh_report_hooks *saved = rnh_reports;
	rnh_reports = &hooks;
	changed.clear();
	sppp *sp = sppp_of(l->ifl_index);
	l->ifl_flags |= UPPP_IFL_ACFC;
	EXPECT_EQ(uppp_ifl_handle_flags(l, sp, UPPP_IFL_ACFC | UPPP_IFL_PFC, l->ifl_flags), 0);
	EXPECT_EQ(changed, (std::vector<const rnh *>{&nh1, &nh2}));
	// Other flags leave the next hops alone.
	changed.clear();
	EXPECT_EQ(uppp_ifl_handle_flags(l, sp, UPPP_IFL_LOOPED, l->ifl_flags), 0);
	EXPECT_TRUE(changed.empty());
	l->ifl_encaps = UPPP_ENC_PPPOE;
	sppp_update_rnh(l);
	EXPECT_TRUE(changed.empty());
	l->ifl_encaps = UPPP_ENC_SERIAL;
	rnh_reports = saved;
	l->ifl_families = nullptr;
	ASSERT_EQ(unit_op(d, l, 3, 0, 0), 0);
}

} // namespace
