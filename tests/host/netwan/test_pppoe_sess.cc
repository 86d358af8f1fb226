// PPPoE session units: the decode of session frames on both carriers,
// frames of the unit's session reaching the PPP input and all others
// dropped, the kernel's own PPP frames behind the session header, the
// daemon's discovery frames out of their carrier, the MRU, the unit's
// life, and the idle check ending a session that carries no traffic.

#include <gtest/gtest.h>

#include <string>

#include "pppoe_world.h"
#include "wan_dev_rq.h"
#include "net/if_stats.h"
#include "net/raw_if.h"
#include "netwan/atmpfe/if_pfe_atm.h"
#include "sys/errno.h"
#include "vlx/vlx_prodinfo.h"

namespace {

using namespace pppoeworld;

constexpr uint32_t P2P = 0x10;
const bytes LCP_ECHO = {0xc0, 0x21, 0x09, 0x01, 0x00, 0x08, 0xde, 0xad, 0xbe, 0xef};

TEST(PppoeDecode, TheHeadersOfBothCarriersAndEveryRefusal)
{
	const bytes ppp = {0xc0, 0x21, 0x01, 0x01, 0x00, 0x04};
	const bytes atm_hdr = {0, 0, 0, 0x21};
	// RFC 2684 bridged Ethernet behind the VC header, pid 07 or 01.
	auto over_atm = [&](uint8_t pid, bytes frame) {
		bytes llc = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, pid, 0, 0};
		frame.insert(frame.begin(), llc.begin(), llc.end());
		frame.insert(frame.begin(), atm_hdr.begin(), atm_hdr.end());
		return frame;
	};
	const bytes whole = session_frame(0x1234, ppp, -1, true);
	struct row {
		const char *what;
		bool atm;
		bytes frame;
		pppoe_verdict want;
		pppoe_frame got;
	} rows[] = {
	    {"plain", false, session_frame(0x1234, ppp, -1, false, 30), PPPOE_OK, {20, 6}},
	    {"tagged", false, session_frame(0x1234, ppp, -1, true), PPPOE_OK, {24, 6}},
	    {"atm without fcs", true, over_atm(0x07, session_frame(0x1234, ppp, -1, false, 10)),
	        PPPOE_OK, {34, 6}},
	    {"atm with fcs", true, over_atm(0x01, session_frame(0x1234, ppp, -1, false, 10)),
	        PPPOE_OK, {34, 6}},
	    {"atm routed llc", true, over_atm(0x0e, session_frame(0x1234, ppp, -1, false, 10)),
	        PPPOE_BAD_LLC, {0, 0}},
	    {"atm short", true, over_atm(0x07, bytes(20, 0)), PPPOE_SHORT, {0, 0}},
	    {"20 bytes", false, bytes(20, 0), PPPOE_SHORT, {0, 0}},
	    {"discovery", false, [&] {
		    bytes f = session_frame(0x1234, ppp);
		    f[13] = 0x63;
		    return f;
	    }(), PPPOE_NOT_SESSION, {0, 0}},
	    {"another session", false, session_frame(0x1235, ppp), PPPOE_BAD_HEADER, {0, 0}},
	    {"version 2", false, session_frame(0x1234, ppp, -1, false, 0, 0x21), PPPOE_BAD_HEADER,
	        {0, 0}},
	    {"discovery code", false, session_frame(0x1234, ppp, -1, false, 0, 0x11, 0x09),
	        PPPOE_BAD_HEADER, {0, 0}},
	    {"length past the frame", false, session_frame(0x1234, ppp, 7), PPPOE_BAD_HEADER, {0, 0}},
	    {"length without a protocol", false, session_frame(0x1234, ppp, 1), PPPOE_BAD_HEADER,
	        {0, 0}},
	    {"tagged header cut", false, bytes(whole.begin(), whole.begin() + 22), PPPOE_SHORT, {0, 0}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		pppoe_frame f;
		const pppoe_carrier c = {r.atm, uint8_t(r.atm ? 4 : 0), 0x1234};
		EXPECT_EQ(pppoe_session_decode(c, r.frame.data(), uint32_t(r.frame.size()), &f), r.want);
		EXPECT_EQ(f.hdrlen, r.got.hdrlen);
		EXPECT_EQ(f.ppplen, r.got.ppplen);
	}
}

struct PppoeSession : ::testing::Test {
	world w;
	ifl *l = nullptr;
	u_int mbufs = 0;
	void SetUp() override
	{
		ASSERT_NE(w.pp, nullptr);
		ASSERT_EQ(w.add(1, 0x1234, P2P, &l), 0);
		ASSERT_NE(l, nullptr);
		(void)take_ppp_queue();
		frworld::sent.clear();
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		(void)take_ppp_queue();
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	uint32_t drops() const
	{
		uint32_t n;
		memcpy(&n, w.pp->ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
		return n;
	}
};

// The unit's own session reaches the PPP input without the carrier's
// pad; every other frame is counted on the device and goes nowhere.
TEST_F(PppoeSession, OnlyTheUnitsSessionReachesThePppInput)
{
	ASSERT_EQ(pppoe_input(w.pp, engine_frame(l, session_frame(0x1234, LCP_ECHO, -1, false, 16))),
	    0);
	auto q = take_ppp_queue();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_EQ(q[0].first, l->ifl_index);
	EXPECT_EQ(q[0].second, LCP_ECHO);
	const auto *c = static_cast<const if_traffic *>(l->ifl_counters);
	EXPECT_EQ(c->iftr_ipackets, 1u);
	EXPECT_EQ(c->iftr_ibytes, LCP_ECHO.size());
	EXPECT_EQ(pppoe_session_of(l)->ps_to_re, 1u);
	// A frame in two buffers, the cut inside the session header.
	bytes big = LCP_ECHO;
	big.resize(180, 0x5a);
	big[5] = uint8_t(big.size() - 2);
	big[4] = uint8_t((big.size() - 2) >> 8);
	const bytes two = session_frame(0x1234, big);
	mbuf *m = engine_frame(l, bytes(two.begin(), two.begin() + 17));
	mbuf *tail = m_get(M_DONTWAIT, MT_DATA);
	ASSERT_NE(tail, nullptr);
	memcpy(tail->data, two.data() + 17, two.size() - 17);
	tail->len = int(two.size() - 17);
	m->next = tail;
	m_pkthdr(m).len = int(two.size());
	ASSERT_EQ(pppoe_input(w.pp, m), 0);
	q = take_ppp_queue();
	ASSERT_EQ(q.size(), 1u);
	EXPECT_EQ(q[0].second, big);

	const bytes refused[] = {
	    session_frame(0x4321, LCP_ECHO),
	    session_frame(0x1234, LCP_ECHO, int(LCP_ECHO.size()) + 1),
	    session_frame(0x1234, LCP_ECHO, -1, false, 0, 0x11, 0xa7),
	    bytes(20, 0),
	};
	const uint32_t before = drops();
	for (const bytes &f : refused)
		EXPECT_EQ(pppoe_input(w.pp, engine_frame(l, f)), 0);
	// A frame for no unit of the device, and one on a unit that is down.
	EXPECT_EQ(pppoe_input(w.pp, engine_frame(&w.eunit, session_frame(0x1234, LCP_ECHO))), 0);
	l->ifl_flags |= UPPP_IFL_DOWN;
	EXPECT_EQ(pppoe_input(w.pp, engine_frame(l, session_frame(0x1234, LCP_ECHO))), 0);
	l->ifl_flags &= ~UPPP_IFL_DOWN;
	EXPECT_EQ(drops(), before + 6);
	EXPECT_TRUE(take_ppp_queue().empty());
	EXPECT_EQ(c->iftr_ipackets, 2u);
}

// A session's data passes only once the daemon has reported LCP and the
// family's NCP open: a new session's, before any report, goes nowhere.
int labelled;
void count_labelled(mbuf *m) { labelled++; m_freem(m); }

TEST_F(PppoeSession, DataWaitsForTheDaemonsOpenControlProtocols)
{
	auto *was = sppp_mpls_input;
	sppp_mpls_input = count_labelled;
	labelled = 0;
	sppp *sp = sppp_of(l->ifl_index);
	ASSERT_NE(sp, nullptr);
	const bytes mpls = {0x02, 0x81, 0x00, 0x01, 0x01, 0x40, 0x45, 0, 0, 20};
	const struct {
		const char *what;
		uint8_t lcp, tagcp;
		int delivered;
	} rows[] = {
	    {"before the daemon's first report", UPPP_ST_INITIAL, 0, 0},
	    {"LCP open, MPLS's NCP not", UPPP_ST_OPEN, 3, 0},
	    {"NCP open, LCP not", 3, UPPP_ST_OPEN, 0},
	    {"both open", UPPP_ST_OPEN, UPPP_ST_OPEN, 1},
	};
	for (const auto &r : rows) {
		sp->pp_lcp = r.lcp;
		sp->pp_tagcp = r.tagcp;
		labelled = 0;
		EXPECT_EQ(pppoe_input(w.pp, engine_frame(l, session_frame(0x1234, mpls))), 0) << r.what;
		EXPECT_EQ(labelled, r.delivered) << r.what;
	}
	sppp_mpls_input = was;
}

// The kernel's LCP echo leaves behind the whole session header (RFC
// 2516: no address and control bytes), its length field the PPP frame's.
TEST_F(PppoeSession, TheKernelsPppFramesGoBehindTheSessionHeader)
{
	ASSERT_EQ(uppp_cp_send(l, PPP_LCP, LCP_ECHO_REQ, 7, LCP_ECHO.data() + 6, 4), 0);
	ASSERT_EQ(frworld::sent.size(), 1u);
	bytes want(PEER_MAC, PEER_MAC + 6);
	want.insert(want.end(), CARRIER_MAC, CARRIER_MAC + 6);
	want.insert(want.end(), {0x88, 0x64, 0x11, 0x00, 0x12, 0x34, 0x00, 0x0a, 0xc0, 0x21, 0x09,
	    0x07, 0x00, 0x08, 0xde, 0xad, 0xbe, 0xef});
	EXPECT_EQ(frworld::sent[0], want);
}

// The daemon's discovery frame leaves by the unit its socket named, with
// nothing in front on an Ethernet carrier, counted there.
TEST_F(PppoeSession, DiscoveryFramesLeaveByTheirCarrier)
{
	const bytes padi = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x52, 0x54, 0, 0, 0, 5, 0x88, 0x63,
	    0x11, 0x09, 0, 0, 0, 0};
	mbuf *m = engine_frame(nullptr, padi);
	m_pkthdr(m).lookup_ifl_index = w.eunit.ifl_index;
	ASSERT_EQ(pppoe_proto_output(m), 0);
	ASSERT_EQ(frworld::sent.size(), 1u);
	EXPECT_EQ(frworld::sent[0], padi);
	EXPECT_EQ(static_cast<const if_traffic *>(w.eunit.ifl_counters)->iftr_opackets, 1u);
	EXPECT_EQ(pppoe_proto_output(nullptr), ENOBUFS);
	m = engine_frame(nullptr, padi);
	m_pkthdr(m).lookup_ifl_index = 0xfffff;
	EXPECT_EQ(pppoe_proto_output(m), ENOENT);
	EXPECT_EQ(frworld::sent.size(), 1u);
}

// What the daemon reports of the session's PPP is what the families'
// bindings read: the control protocols open, and the MRU once LCP is.
TEST_F(PppoeSession, ThePppStateReachesTheFamilyBindings)
{
	sppp *sp = sppp_of(l->ifl_index);
	ASSERT_NE(sp, nullptr);
	// The daemon's state container: LCP open with MRU 1400, host order.
	const bytes lcp = {147, 0, 20, 0, 1, 0, 16, 0, 5, 0, 0x78, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
	uint32_t mask = 0;
	ASSERT_EQ(uppp_change_tlvs(l, sp, nullptr, 1, lcp.data(), uint32_t(lcp.size()), &mask), 0);
	EXPECT_EQ(wan_unit_field(l, &wan_unit::wu_ppp_mtu), 1400);
	EXPECT_EQ(wan_unit_field(l, &wan_unit::wu_ppp_cp), 0);
	struct {
		int family;
		uint8_t state, open;
	} rows[] = {{2, UPPP_ST_OPEN, WAN_PPP_IPCP_OPEN},
	    {28, UPPP_ST_OPEN, WAN_PPP_IPCP_OPEN | WAN_PPP_IPV6CP_OPEN},
	    {2, 3, WAN_PPP_IPV6CP_OPEN}, {37, UPPP_ST_OPEN, WAN_PPP_IPV6CP_OPEN | WAN_PPP_TAGCP_OPEN}};
	for (const auto &r : rows) {
		uppp_ncp_set_state(sp, r.family, r.state, 0);
		EXPECT_EQ(wan_unit_field(l, &wan_unit::wu_ppp_cp), r.open) << r.family;
	}
}

TEST_F(PppoeSession, TheMruFollowsTheCarrier)
{
	// The carrier's Ethernet MTU and the session's 20 header bytes.
	EXPECT_EQ(pppoe_get_mru(l), 1492u);
	pppoe_session *s = pppoe_session_of(l);
	EXPECT_EQ(s->ps_rwlen, 20);
	s->ps_mru = 1400;
	EXPECT_EQ(pppoe_get_mru(l), 1492u);	// only a server session takes it
	s->ps_mode = 1;
	EXPECT_EQ(pppoe_get_mru(l), 1400u);
	s->ps_rwlen = 40;
	s->ps_mru = 0;
	EXPECT_EQ(pppoe_get_mru(l), 1472u);
	EXPECT_EQ(pppoe_get_mru(&w.eunit), 1492u);
}

TEST_F(PppoeSession, UnitsComeAndGoWhole)
{
	ifl *n = nullptr;
	EXPECT_EQ(w.add(1, 0x2222, P2P, &n), EEXIST);
	EXPECT_EQ(w.add(2, 0x2222, P2P, &n, "ge-0/0/6.0"), EINVAL);	// no such carrier
	EXPECT_EQ(ifl_find(w.pp, 2), nullptr);
	EXPECT_EQ(w.add(2, 0, P2P, &n), EINVAL);	// session 0 is none
	ASSERT_EQ(w.add(2, 0x2222, P2P, &n), 0);
	EXPECT_NE(sppp_of(n->ifl_index), nullptr);
	EXPECT_EQ(n->ifl_encaps, UPPP_ENC_PPPOE);
	EXPECT_TRUE(n->ifl_flags & UPPP_IFL_HARDDOWN);	// until the daemon opens PPP
	iff f = {};
	n->ifl_families = &f;
	EXPECT_EQ(w.pp->ifd_m.iflconfig(w.pp, n, 3, nullptr, nullptr), EISCONN);
	n->ifl_families = nullptr;
	const uint32_t index = n->ifl_index;
	ASSERT_EQ(w.pp->ifd_m.iflconfig(w.pp, n, 3, nullptr, nullptr), 0);
	EXPECT_EQ(sppp_of(index), nullptr);
	EXPECT_EQ(ifl_find(w.pp, 2), nullptr);
	EXPECT_EQ(w.pp->ifd_m.iflconfig(w.pp, nullptr, 3, nullptr, nullptr), ENOENT);
}

// Sessions with an idle timeout join the check; one idle for its timeout
// is reported idle by the check, and ends once the engine agrees.
TEST_F(PppoeSession, AnIdleSessionEndsWhenTheEngineAgrees)
{
	pppoe_session *s = pppoe_session_of(l);
	ASSERT_TRUE(s->ps_up);
	EXPECT_FALSE(s->ps_on_list);	// no timeout, not listed
	s->ps_idle_timeout = 3;
	pppoe_add_to_list(l->ifl_index);
	ASSERT_TRUE(s->ps_on_list);
	EXPECT_EQ(s->ps_idle_state, PPPOE_IDLE_ENGINE | PPPOE_IDLE_KERNEL);
	s->ps_ppp_running = 1;
	sppp_of(l->ifl_index)->pp_layer1 = 1;
	// Traffic resets the count.
	pppoe_idle_timeout_handler(nullptr);
	pppoe_idle_timeout_handler(nullptr);
	static_cast<if_traffic *>(l->ifl_counters)->iftr_opackets++;
	pppoe_idle_timeout_handler(nullptr);
	EXPECT_EQ(s->ps_idle_time, 0);
	for (int i = 0; i < 2; i++)
		pppoe_idle_timeout_handler(nullptr);
	EXPECT_EQ(s->ps_idle_state & PPPOE_IDLE_REPORTED, 0);
	pppoe_idle_timeout_handler(nullptr);
	EXPECT_EQ(s->ps_idle_state, PPPOE_IDLE_ENGINE | PPPOE_IDLE_REPORTED);
	EXPECT_TRUE(s->ps_ppp_running);	// the engine still saw traffic
	EXPECT_EQ(pppoe_link_state_handler(4, PPPOE_IDLE_ENGINE, l->ifl_index), 0);
	EXPECT_FALSE(s->ps_ppp_running);
	EXPECT_EQ(sppp_of(l->ifl_index)->pp_layer1, 0);
	// Traffic again: the check says so.
	static_cast<if_traffic *>(l->ifl_counters)->iftr_opackets++;
	pppoe_idle_timeout_handler(nullptr);
	EXPECT_EQ(s->ps_idle_state, PPPOE_IDLE_KERNEL);
	EXPECT_EQ(pppoe_link_state_handler(5, 1, l->ifl_index), EINVAL);
	pppoe_remove_from_list(l->ifl_index);
	EXPECT_EQ(pppoe_link_state_handler(3, 1, l->ifl_index), ENOENT);
	EXPECT_TRUE(ifl_pppoe_active_list.empty());
	pppoe_idle_timeout_handler(nullptr);	// the last run stops the timer
	EXPECT_FALSE(pppoe_timer_running);
}

// A session whose timeout is zero is never listed, whatever it carries.
TEST_F(PppoeSession, ATimeoutOfZeroNeverEndsASession)
{
	pppoe_session *s = pppoe_session_of(l);
	s->ps_ppp_running = 1;
	pppoe_add_to_list(l->ifl_index);
	EXPECT_FALSE(s->ps_on_list);
	for (int i = 0; i < 100; i++)
		pppoe_idle_timeout_handler(nullptr);
	EXPECT_TRUE(s->ps_ppp_running);
}

// At most 50 and at least 20 sessions a second, by a twentieth of them.
TEST(PppoeIdle, TheCheckIsBoundedPerSecond)
{
	world w;
	ASSERT_NE(w.pp, nullptr);
	struct {
		uint32_t sessions, per_second;
	} rows[] = {{100, 20}, {600, 30}, {1000, 50}};
	uint32_t made = 0;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.sessions);
		std::vector<pppoe_session *> s;
		for (; made < r.sessions; made++) {
			ifl *n = nullptr;
			ASSERT_EQ(w.add(100 + made, uint16_t(100 + made), P2P, &n), 0);
		}
		for (patnode *p = patricia_find_next(&w.pp->ifd_units, nullptr); p != nullptr;
		     p = patricia_find_next(&w.pp->ifd_units, p)) {
			ifl *n = reinterpret_cast<ifl *>(p);
			pppoe_session *x = pppoe_session_of(n);
			x->ps_idle_timeout = 1000;
			pppoe_add_to_list(n->ifl_index);
			s.push_back(x);
		}
		ASSERT_EQ(pppoe_total_node_count, r.sessions);
		const uint32_t tick = pppoe_timer_count;
		pppoe_idle_timeout_handler(nullptr);
		uint32_t checked = 0;
		for (pppoe_session *x : s)
			checked += x->ps_last_tick == tick + 1;
		EXPECT_EQ(checked, r.per_second);
		EXPECT_NE(pppoe_next_index, 0u);
		for (pppoe_session *x : s)
			pppoe_remove_from_list(x->ps_ifl_index);
	}
	EXPECT_EQ(pppoe_total_node_count, 0u);
}

} // namespace

namespace {

// An ATM device "at-0/0/7" of the WAN layer beside the PPPoE world, its
// units on VPI 1 VCI 32.
struct atm_carrier {
	ifd *at = nullptr;
	atm_carrier()
	{
		uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
		ifdev_msg msg = {};
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		EXPECT_EQ(if_wan_ifd_add(nullptr, 1, 8, "at-0/0/7", &msg, &at), 0);
	}
	~atm_carrier()
	{
		while (patnode *n = at != nullptr ? patricia_find_next(&at->ifd_units, nullptr) : nullptr)
			if (at->ifd_m.iflconfig(at, reinterpret_cast<ifl *>(n), 3, nullptr, nullptr) != 0)
				break;
		if (at != nullptr)
			(void)at->ifd_m.ifdconfig(at, 3, nullptr);
	}
	ifl *unit(uint32_t n, uint8_t encaps)
	{
		// The unit's VC: VPI 1, VCI 32.
		wantest::unit_rq rq(n, encaps,
		    {16, 18, 0, 0, 0, 0, 0, 0, WAN_SDL_ATM, 0, 4, 0, 0x00, 0x01, 0x00, 0x20});
		ifl *l = nullptr;
		EXPECT_EQ(rq.add(at, &l), 0);
		return l;
	}
	atm_carrier(const atm_carrier &) = delete;
	atm_carrier &operator=(const atm_carrier &) = delete;
};

// The platform's product type for one scope.
struct product_type {
	int saved = vlx_product_type;
	explicit product_type(int t) { vlx_product_type = t; }
	~product_type() { vlx_product_type = saved; }
	product_type(const product_type &) = delete;
	product_type &operator=(const product_type &) = delete;
};

// Whose job the bridged LLC of an ATM carrier is, by product type: the
// kernel writes it into session rewrites on types 16-18 and 22-32 only,
// and in front of discovery frames on every type but 7, 8, 10 and 12.
TEST(PppoeAtmCarrier, TheBridgedLlcByProductType)
{
	const struct {
		int product;
		bool session, discovery;
	} rows[] = {
		{1, false, true}, {7, false, false}, {8, false, false}, {9, false, true},
		{10, false, false}, {11, false, true}, {12, false, false}, {15, false, true},
		{16, true, true}, {18, true, true}, {19, false, true}, {20, false, true},
		{21, false, true}, {22, true, true}, {27, true, true}, {32, true, true},
		{33, false, true},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.product);
		EXPECT_EQ(wan_pppoe_bridged_llc(WAN_PPPOE_SESSION, r.product), r.session);
		EXPECT_EQ(wan_pppoe_bridged_llc(WAN_PPPOE_DISCOVERY, r.product), r.discovery);
	}
}

// A session over an ATM unit (RFC 2684 bridged Ethernet): the kernel's
// PPP frames and the daemon's discovery frames leave with the unit's VC
// header, the bridged LLC with its pad where the platform wants it, and
// no source MAC of the ATM device's; a unit of another encapsulation
// carries no session.
TEST(PppoeAtmCarrier, TheVcHeaderAndBridgedLlcGoInFront)
{
	world w;
	ASSERT_NE(w.pp, nullptr);
	atm_carrier a;
	ASSERT_NE(a.at, nullptr);
	const bytes vc_hdr = {0x00, 0x10, 0x02, 0x00};	// VPI 1, VCI 32
	const bytes llc = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, 0x07, 0x00, 0x00};
	const bytes padi = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x52, 0x54, 0, 0, 0, 5, 0x88, 0x63,
	    0x11, 0x09, 0, 0, 0, 0};
	const struct {
		const char *what;
		int product;
		uint8_t encaps;
		bool carries;
		bool session_llc, discovery_llc;
	} rows[] = {
		{"PPPoE over ATM, LLC in both", 16, 61, true, true, true},
		{"PPPoE over ATM, the engine frames sessions", 1, 61, true, false, true},
		{"PPPoE over ATM, the card frames both", 10, 61, true, false, false},
		{"another encapsulation", 16, 43, false, false, false},
	};
	uint32_t unit = 0;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		product_type pt(r.product);
		ASSERT_NE(a.unit(unit, r.encaps), nullptr);
		const std::string name = "at-0/0/7." + std::to_string(unit);
		ifl *s = nullptr;
		ASSERT_EQ(w.add(10 + unit, uint16_t(0x0a00 + unit), P2P, &s, name.c_str()), 0);
		frworld::sent.clear();
		const int e = uppp_cp_send(s, PPP_LCP, LCP_ECHO_REQ, 7, LCP_ECHO.data() + 6, 4);
		if (!r.carries) {
			EXPECT_EQ(e, ENOBUFS);
			EXPECT_TRUE(frworld::sent.empty());
			EXPECT_EQ(pppoe_session_of(s)->ps_rwlen, 0);
		} else {
			ASSERT_EQ(e, 0);
			ASSERT_EQ(frworld::sent.size(), 1u);
			bytes want = vc_hdr;
			if (r.session_llc)
				want.insert(want.end(), llc.begin(), llc.end());
			want.insert(want.end(), PEER_MAC, PEER_MAC + 6);
			want.insert(want.end(), {0x88, 0x64, 0x11, 0x00, 0x0a, uint8_t(unit), 0x00, 0x0a,
			    0xc0, 0x21, 0x09, 0x07, 0x00, 0x08, 0xde, 0xad, 0xbe, 0xef});
			EXPECT_EQ(frworld::sent[0], want);
			// VC header, LLC and pad, destination, ethertype, session header.
			EXPECT_EQ(pppoe_session_of(s)->ps_rwlen, 4 + (r.session_llc ? 10 : 0) + 6 + 2 + 6);
		}
		EXPECT_EQ(w.pp->ifd_m.iflconfig(w.pp, s, 3, nullptr, nullptr), 0);
		if (r.carries) {
			// The daemon's discovery frame out of the same unit.
			ifl *carrier = ifl_find(a.at, unit);
			ASSERT_NE(carrier, nullptr);
			frworld::sent.clear();
			a.at->ifd_m.output = frworld::capture;
			mbuf *m = engine_frame(nullptr, padi);
			m_pkthdr(m).lookup_ifl_index = carrier->ifl_index;
			ASSERT_EQ(pppoe_proto_output(m), 0);
			ASSERT_EQ(frworld::sent.size(), 1u);
			bytes want = vc_hdr;
			if (r.discovery_llc)
				want.insert(want.end(), llc.begin(), llc.end());
			want.insert(want.end(), padi.begin(), padi.end());
			EXPECT_EQ(frworld::sent[0], want);
		}
		unit++;
	}
}

// One ATM circuit carries several sessions: a session frame arriving on
// it goes to the unit of its own session id, and each unit's session
// check passes its own frames; an id no unit of the circuit holds finds
// none, and a unit on another circuit is not found by this one.
TEST(PppoeAtmCarrier, EachSessionOnACircuitGetsItsOwnFrames)
{
	world w;
	ASSERT_NE(w.pp, nullptr);
	atm_carrier a;
	ASSERT_NE(a.at, nullptr);
	ifl *c0 = a.unit(0, 61), *c1 = a.unit(1, 61);
	ASSERT_NE(c0, nullptr);
	ASSERT_NE(c1, nullptr);
	ifl *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
	ASSERT_EQ(w.add(10, 0x0a01, P2P, &s1, "at-0/0/7.0"), 0);
	ASSERT_EQ(w.add(11, 0x0a02, P2P, &s2, "at-0/0/7.0"), 0);
	ASSERT_EQ(w.add(12, 0x0a01, P2P, &s3, "at-0/0/7.1"), 0);
	const struct {
		const char *what;
		ifl *circuit;
		uint16_t session;
		ifl *want;
	} rows[] = {
		{"the first session", c0, 0x0a01, s1},
		{"the second session on the same circuit", c0, 0x0a02, s2},
		{"an id no session of the circuit holds", c0, 0x0a03, nullptr},
		{"the same id on another circuit", c1, 0x0a01, s3},
		{"a session of another circuit", c1, 0x0a02, nullptr},
	};
	const bytes vc_hdr = {0x00, 0x10, 0x02, 0x00};
	const bytes llc = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2, 0x00, 0x07, 0x00, 0x00};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		ifl *got = atm_pppoe_session_unit(r.circuit, r.session);
		EXPECT_EQ(got, r.want);
		if (got == nullptr)
			continue;
		bytes f = vc_hdr;
		f.insert(f.end(), llc.begin(), llc.end());
		const bytes eth = session_frame(r.session, LCP_ECHO);
		f.insert(f.end(), eth.begin(), eth.end());
		const uint64_t before = static_cast<const if_traffic *>(got->ifl_counters)->iftr_ipackets;
		ASSERT_EQ(pppoe_input(w.pp, engine_frame(got, f)), 0);
		auto q = take_ppp_queue();
		ASSERT_EQ(q.size(), 1u);
		EXPECT_EQ(q[0].first, got->ifl_index);
		EXPECT_EQ(q[0].second, LCP_ECHO);
		EXPECT_EQ(static_cast<const if_traffic *>(got->ifl_counters)->iftr_ipackets, before + 1);
	}
	for (ifl *s : {s1, s2, s3})
		EXPECT_EQ(w.pp->ifd_m.iflconfig(w.pp, s, 3, nullptr, nullptr), 0);
}

// A deleted carrier takes the sessions' carrier with it: the session is
// no longer up and a unit made after it, whatever index it takes, carries
// none of them; a server session on a platform of product type 20 also
// ends and loses its id; sessions of other carriers stay.
TEST(PppoeAtmCarrier, ADeletedCarrierLeavesItsSessionsWithoutOne)
{
	const struct {
		const char *what;
		int product;
		uint8_t mode;
		uint16_t id_after;
	} rows[] = {
		{"a client session", 0, 0, 0x0b00},
		{"a server session elsewhere", 0, 1, 0x0b00},
		{"a server session on product type 20", 20, 1, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		world w;
		atm_carrier a;
		ifl *carrier = a.unit(0, 61);
		ASSERT_NE(carrier, nullptr);
		ifl *s = nullptr, *other = nullptr;
		ASSERT_EQ(w.add(20, 0x0b00, P2P, &s, "at-0/0/7.0"), 0);
		ASSERT_EQ(w.add(21, 0x0b01, P2P, &other), 0);
		pppoe_session_of(s)->ps_mode = r.mode;
		ASSERT_TRUE(pppoe_session_of(s)->ps_up);
		const int saved = vlx_product_type;
		vlx_product_type = r.product;
		ASSERT_EQ(a.at->ifd_m.iflconfig(a.at, carrier, 3, nullptr, nullptr), 0);
		vlx_product_type = saved;
		EXPECT_FALSE(pppoe_session_of(s)->ps_up);
		EXPECT_EQ(pppoe_uintf_find_unit(s), nullptr);
		EXPECT_EQ(wan_unit_of(s)->wu_session, r.id_after);
		ASSERT_NE(a.unit(1, 61), nullptr);
		EXPECT_EQ(pppoe_uintf_find_unit(s), nullptr) << "the new unit carries no session";
		EXPECT_TRUE(pppoe_session_of(other)->ps_up);
		EXPECT_EQ(pppoe_uintf_find_unit(other), &w.eunit);
	}
}

} // namespace
