// The cross-connect status the engines report for a unit, through the
// engine-interface core to every medium that takes one: the unit's down
// flag set and cleared, each change reported once, and a unit without a
// cross-connect encapsulation of its medium refused with nothing changed.

#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>

#include "net/ether/if_ether.h"
#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/lt/if_lt.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netccc/ccc_ppp.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "netwan/atm/atm_var.h"
#include "netwan/fr/fr_dlci.h"
#include "netwan/fr/fr_var.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

std::vector<const ifl *> reported;

// Counts the unit reports the changes make.
struct ReportGuard {
	const if_report_hooks *saved = if_reports;
	if_report_hooks hooks{};
	ReportGuard()
	{
		if (saved != nullptr)
			hooks = *saved;
		hooks.ifl = [](int, ifl *l) { reported.push_back(l); };
		if_reports = &hooks;
		reported.clear();
	}
	~ReportGuard() { if_reports = saved; }
};

size_t
reports_of(const ifl *l)
{
	size_t n = 0;
	for (const ifl *r : reported)
		n += r == l;
	return n;
}

// The media modules register at start-up: each registration is in the
// start-up set, and running it fills the media's slot.
bool
in_startup_set(void (*fn)(void *))
{
	for (struct sysinit **si = SET_BEGIN(sysinit_set); si < SET_LIMIT(sysinit_set); si++)
		if ((*si)->func == reinterpret_cast<sysinit_cfunc_t>(fn))
			return true;
	return false;
}

TEST(CccStatusMedia, ModulesRegisterTheirPairsAtStartup)
{
	const struct {
		const char *what;
		void (*boot)(void *);
		int slot;
	} rows[] = {
	    {"ATM", atm_ccc_boot, IF_PFE_CCC_ATM},
	    {"frame relay", fr_ccc_boot, IF_PFE_CCC_FR},
	    {"user-space PPP", uppp_ccc_boot, IF_PFE_CCC_UPPP},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		EXPECT_TRUE(in_startup_set(r.boot));
		if_pfe_ccc_media[r.slot] = nullptr;
		r.boot(nullptr);
		ASSERT_NE(if_pfe_ccc_media[r.slot], nullptr);
		EXPECT_NE(if_pfe_ccc_media[r.slot]->is_ccc, nullptr);
		EXPECT_NE(if_pfe_ccc_media[r.slot]->status_change, nullptr);
	}
}

// One medium: its device encapsulation, a cross-connect unit and a plain
// one, and the flag the cross-connect down state is kept in.
struct medium {
	const char *what;
	uint16_t ifd_encaps;
	uint8_t ccc_encaps, plain_encaps;
	uint32_t down_flag;
	// Extra set-up of a unit (its circuit), undone by the returned step.
	std::function<std::function<void()>(ifl *)> prepare;
};

std::function<void()>
nothing(ifl *)
{
	return [] {};
}

// A frame-relay unit's own DLCI is its first circuit.
std::function<void()>
fr_dlci_of(ifl *l)
{
	auto *n = new fr_dlci{};
	l->ifl_flags |= FR_IFL_P2P;
	ifvc_add(l, &n->dn_vc, 100);
	return [n] {
		ifvc_remove(&n->dn_vc);
		delete n;
	};
}

TEST(CccStatusMedia, CrossConnectUnitsGoDownAndUpOthersRefuse)
{
	ReportGuard guard;
	fr_ccc_boot(nullptr);
	uppp_ccc_boot(nullptr);
	const medium media[] = {
	    {"Ethernet VLAN cross-connect", 1, 27, 14, IFF_CCCDOWN, nothing},
	    {"Ethernet port cross-connect", 37, 39, 2, IFF_CCCDOWN, nothing},
	    {"Ethernet VPLS", 52, 51, 14, IFF_CCCDOWN, nothing},
	    {"frame relay", 10, 13, 10, FR_IFL_CCCDOWN, fr_dlci_of},
	    {"frame-relay translational", 67, 36, 12, FR_IFL_CCCDOWN, fr_dlci_of},
	    {"user-space PPP translational", 27, UPPP_ENC_TCC, 1, UPPP_IFL_TCC_DOWN, nothing},
	    {"PPP", 9, CCC_ENC_PPP, 1, CCC_DOWN, nothing},
	    {"Cisco HDLC", 15, CCC_ENC_CHDLC, 2, CCC_DOWN, nothing},
	};
	for (const medium &m : media) {
		SCOPED_TRACE(m.what);
		ifd d{};
		strcpy(d.ifd_name, "xx-0/0/0");
		d.ifd_encaps = m.ifd_encaps;
		ether_ifd e{};
		d.ifd_ether = &e;
		ifl ccc{}, plain{};
		ccc.ifl_ifd = plain.ifl_ifd = &d;
		ccc.ifl_unit = 1;
		plain.ifl_unit = 2;
		ccc.ifl_encaps = m.ccc_encaps;
		plain.ifl_encaps = m.plain_encaps;
		auto undo_ccc = m.prepare(&ccc);
		auto undo_plain = m.prepare(&plain);
		reported.clear();

		ASSERT_EQ(if_pfe_ifl_ccc_status_apply(&d, &ccc, 1), 0);
		EXPECT_TRUE(ccc.ifl_flags & m.down_flag);
		EXPECT_EQ(reports_of(&ccc), 1u);
		ASSERT_EQ(if_pfe_ifl_ccc_status_apply(&d, &ccc, 0), 0);
		EXPECT_FALSE(ccc.ifl_flags & m.down_flag);
		EXPECT_EQ(reports_of(&ccc), 2u);

		const uint32_t before = plain.ifl_flags;
		EXPECT_EQ(if_pfe_ifl_ccc_status_apply(&d, &plain, 1), EOPNOTSUPP);
		EXPECT_EQ(plain.ifl_flags, before);
		EXPECT_EQ(reports_of(&plain), 0u);
		undo_plain();
		undo_ccc();
	}
	// The logical tunnel keeps its own unit record.
	ifd lt_dev{};
	strcpy(lt_dev.ifd_name, "lt-0/0/0");
	lt_dev.ifd_encaps = 44;
	static lt_ifl lt_ccc, lt_plain;
	lt_base(&lt_ccc)->ifl_encaps = 13;
	lt_base(&lt_plain)->ifl_encaps = 2;
	lt_base(&lt_ccc)->ifl_ifd = lt_base(&lt_plain)->ifl_ifd = &lt_dev;
	reported.clear();
	ASSERT_EQ(if_pfe_ifl_ccc_status_apply(&lt_dev, lt_base(&lt_ccc), 1), 0);
	EXPECT_TRUE(lt_base(&lt_ccc)->ifl_flags & LT_IFL_CCC_DOWN);
	ASSERT_EQ(if_pfe_ifl_ccc_status_apply(&lt_dev, lt_base(&lt_ccc), 0), 0);
	EXPECT_FALSE(lt_base(&lt_ccc)->ifl_flags & LT_IFL_CCC_DOWN);
	EXPECT_EQ(reports_of(lt_base(&lt_ccc)), 2u);
	EXPECT_EQ(if_pfe_ifl_ccc_status_apply(&lt_dev, lt_base(&lt_plain), 1), EOPNOTSUPP);
	EXPECT_EQ(lt_base(&lt_plain)->ifl_flags, 0u);
}

// A frame-relay unit without its DLCI has nothing to mark.
TEST(CccStatusMedia, FrameRelayUnitWithoutItsDlciIsLeftAlone)
{
	ReportGuard guard;
	ifd d{};
	strcpy(d.ifd_name, "t1-0/0/0");
	ifl l{};
	l.ifl_ifd = &d;
	l.ifl_encaps = 13;
	fr_ifl_ccc_status_change(&l, true);
	EXPECT_FALSE(l.ifl_flags & FR_IFL_CCCDOWN);
	EXPECT_EQ(reports_of(&l), 0u);
}

// Ethernet: the same state again changes nothing; a port-based unit's
// card is told of each change unless the first family asks otherwise;
// a VLAN unit's card is never told.
std::vector<std::pair<const ifl *, uint8_t>> card_events;

int
card_event(ifl *l, int kind, uint32_t event, const uint8_t *data, uint32_t len)
{
	EXPECT_EQ(kind, ETHER_EVENT_KIND_CCC);
	EXPECT_EQ(event, ETHER_EVENT_CCCDOWN);
	EXPECT_EQ(len, 1u);
	card_events.push_back({l, data[0]});
	return 0;
}

TEST(CccStatusMedia, EthernetTellsThePortsCardOncePerChange)
{
	ReportGuard guard;
	ifd d{};
	strcpy(d.ifd_name, "ge-0/0/0");
	d.ifd_encaps = 1;
	ether_ifd e{};
	e.ed_event_hook = card_event;
	d.ifd_ether = &e;
	// What the card hears of a down and an up: 1 for set, 0 for clear.
	const struct {
		const char *what;
		uint8_t encaps;
		uint64_t family_flags;
		std::vector<uint8_t> told;
	} rows[] = {
	    {"port cross-connect", 39, 0, {1, 0}},
	    {"port VPLS", 49, 0, {1, 0}},
	    {"port cross-connect, family asks silence when down", 45, IFFF_CCC_NO_NOTICE, {0}},
	    {"VLAN cross-connect", 42, 0, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		ifl l{};
		iff f{};
		l.ifl_ifd = &d;
		l.ifl_encaps = r.encaps;
		f.iff_flags = r.family_flags;
		l.ifl_families = &f;
		card_events.clear();
		reported.clear();
		ether_ifl_ccc_status_change(&d, &l, true);
		ether_ifl_ccc_status_change(&d, &l, true);
		EXPECT_TRUE(l.ifl_flags & IFF_CCCDOWN);
		EXPECT_EQ(reports_of(&l), 1u);
		ether_ifl_ccc_status_change(&d, &l, false);
		ether_ifl_ccc_status_change(&d, &l, false);
		EXPECT_FALSE(l.ifl_flags & IFF_CCCDOWN);
		EXPECT_EQ(reports_of(&l), 2u);
		std::vector<uint8_t> heard;
		for (const auto &ev : card_events) {
			EXPECT_EQ(ev.first, &l);
			heard.push_back(ev.second);
		}
		EXPECT_EQ(heard, r.told);
	}
}

// A replica takes the master's cross-connect state of a port cross-connect
// from the unit change, and its card hears of it; a master keeps the
// state the engines report and takes none from a change.
TEST(CccStatusMedia, EthernetReplicaTakesTheMastersStateFromTheUnitChange)
{
	ReportGuard guard;
	static const uint8_t station[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x59};
	static vlx_kernel_caps caps;
	vlx_kernel_caps *old_caps = vlx_cap_p;
	vlx_cap_p = &caps;
	for (const bool replica : {true, false}) {
		SCOPED_TRACE(replica ? "replica" : "master");
		caps.is_state_replica = replica;
		ifd d{};
		strcpy(d.ifd_name, "ge-0/0/3");
		ASSERT_EQ(ether_ifattach(&d, station, nullptr), 0);
		d.ifd_ether->ed_event_hook = card_event;
		uint8_t params[IFL_LP_LEN] = {};
		params[5] = 39;	// the port cross-connect encapsulation
		ifl_msg msg = {};
		msg.iflm_link_params = params;
		msg.iflm_link_params_len = sizeof params;
		ifl *l = nullptr;
		ASSERT_EQ(ether_iflconfig(&d, nullptr, 1, &msg, &l), 0);
		ASSERT_NE(l, nullptr);
		card_events.clear();
		reported.clear();
		msg.iflm_flags = IFF_CCCDOWN;
		ASSERT_EQ(ether_iflconfig(&d, l, 2, &msg, nullptr), 0);
		EXPECT_EQ((l->ifl_flags & IFF_CCCDOWN) != 0, replica);
		msg.iflm_flags = 0;
		ASSERT_EQ(ether_iflconfig(&d, l, 2, &msg, nullptr), 0);
		EXPECT_FALSE(l->ifl_flags & IFF_CCCDOWN);
		std::vector<uint8_t> heard;
		for (const auto &ev : card_events)
			heard.push_back(ev.second);
		const std::vector<uint8_t> want = replica ? std::vector<uint8_t>{1, 0} :
		    std::vector<uint8_t>{};
		EXPECT_EQ(heard, want);
		EXPECT_EQ(reports_of(l), replica ? 2u : 0u);
		ASSERT_EQ(ether_iflconfig(&d, l, 3, nullptr, nullptr), 0);
		ifd_detach(&d);
		ether_ifdetach(&d);
	}
	vlx_cap_p = old_caps;
}

TEST(CccStatusMedia, EthernetCrossConnectEncapsulations)
{
	for (int enc = 0; enc < 256; enc++) {
		ifl l{};
		l.ifl_encaps = uint8_t(enc);
		const bool ccc = enc == 27 || enc == 39 || enc == 42 || enc == 45 || enc == 46 ||
		    enc == 47 || enc == 49 || enc == 50 || enc == 51;
		const bool port = enc == 39 || enc == 45 || enc == 49;
		EXPECT_EQ(ether_ifl_is_ccc_tcc_vpls(&l), ccc) << enc;
		EXPECT_EQ(ether_is_port_based_ccc_tcc_vpls(&l), port) << enc;
		EXPECT_EQ(fr_ifl_is_ccc_tcc(&l), enc == 13 || enc == 36 || enc == 71) << enc;
	}
	EXPECT_FALSE(ether_ifl_is_ccc_tcc_vpls(nullptr));
	EXPECT_EQ(fr_ifl_is_ccc_tcc(nullptr), 0);
}

} // namespace

} // namespace kernel
