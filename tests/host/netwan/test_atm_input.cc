// The ATM input: circuit and unit checks, counting, the demultiplexing of
// every encapsulation, the queues and their limits; inverse ATMARP
// answered only where it is enabled, every bad request counted.

#include "atm_fixture.h"
#include "../netccc/ccc_fixture.h"

#include <algorithm>
#include <string>

#include "machine/host_console.h"

#include "netccc/ccc_media.h"
#include "netwan/atm/atm_input.h"
#include "netwan/atm/atm_oamcell.h"
#include "netwan/if_spppsubr.h"
#include "netwan/wan_rx_log.h"
#include "netiso/esis.h"
#include "netinet/in_arp.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_var.h"
#include "nettag/tag_input.h"
#include "sys/errno.h"
#include "vlx/vlx_prodinfo.h"

namespace atmtest {
namespace {

// A unit with a counter block and the families it is given.
struct rx_unit : atm_unit {
	// Counter block hooked into the unit, zero at construction, so a test can compare its totals
	// with exact figures.
	if_traffic traffic = {};
	// Storage for the unit's family list: the nodes live inside this object and are linked by
	// pointer, so at most four families fit.
	iff fams[4] = {};
	ifa addr = {};
	// Each family is pushed at the head of the list, so the list runs in the reverse of the order
	// given.
	rx_unit(atm_dev &d, uint32_t unitno, uint8_t encaps, std::initializer_list<int> afs = {})
	    : atm_unit(d, unitno, encaps)
	{
		unit.ifl_counters = &traffic;
		int i = 0;
		for (int af : afs) {
			fams[i].iff_af = uint8_t(af);
			fams[i].iff_ifl = &unit;
			fams[i].iff_next = unit.ifl_families;
			unit.ifl_families = &fams[i++];
		}
	}
	// The list and the counters are members of this object and die before the base part does, so
	// the unit must stop pointing at them here.
	~rx_unit()
	{
		unit.ifl_families = nullptr;
		unit.ifl_counters = nullptr;
	}
};

// ARP frames wait on arpintrq, not on a queue taken from the netisrs table, so that number needs
// its own branch.
ifqueue *
queue_of(int n)
{
	return n == NETISR_ARP ? &arpintrq : netisrs[n].queue;
}

// Gives -1 for a netisr without a queue, which keeps a queue that was never registered apart from
// one that is merely empty.
int
qcount(int n)
{
	ifqueue *q = queue_of(n);
	return q != nullptr ? q->ifq_count : -1;
}

void
drain(int n)
{
	if (ifqueue *q = queue_of(n))
		while (mbuf *m = ifq_dequeue(q))
			m_freem(m);
}

// The card header of a second-generation frame for key k (not a cell),
// padded to the link-header length H = 16 where the encapsulation wants.
bytes
gen2(uint16_t k, const bytes &rest, size_t pad = 0)
{
	// The key goes in bytes 4 and 5, high byte first: key 7 becomes 00 07. Byte 2 stays zero, and
	// a test that wants a cell sets 0x08 there afterwards.
	bytes f = {0, 0, 0, 0, uint8_t(k >> 8), uint8_t(k), 0, 0};
	// The padding sits between the card header and the encapsulation header. With SNAP, 8 + 0 + 8
	// makes 16 bytes ahead of the packet; with a 4-byte NLPID LLC header, 8 + 4 + 4; with VC-mux,
	// 8 + 8 + 0.
	f.insert(f.end(), pad, 0);
	f.insert(f.end(), rest.begin(), rest.end());
	return f;
}

bytes
ip4()
{
	// A bare 40-byte IPv4 packet: version 4 with a five-word header, total length 40, time to live
	// 64, and the rest zero, the checksum included.
	bytes b(40, 0);
	b[0] = 0x45;
	b[3] = 40;
	b[8] = 64;
	return b;
}

bytes
cat(std::initializer_list<bytes> parts)
{
	bytes r;
	for (const auto &p : parts)
		r.insert(r.end(), p.begin(), p.end());
	return r;
}

// What reached the network layers: the protocol and the bytes.
std::vector<std::pair<int, bytes>> delivered;
void to_ip(mbuf *m) { delivered.push_back({2, contents(m)}); m_freem(m); }
void to_ip6(mbuf *m) { delivered.push_back({28, contents(m)}); m_freem(m); }
void to_mpls(mbuf *m) { delivered.push_back({37, contents(m)}); m_freem(m); }

// The input hooks, the fake card, the sent list and the netisr queues are shared by all tests in
// the process, so the fixture resets them around each test.
struct AtmInput : ::testing::Test {
	void SetUp() override
	{
		delivered.clear();
		// With these hooks in place a frame ends in the delivered list instead of running the real
		// network layers.
		atm_inputs.ip = to_ip;
		atm_inputs.ip6 = to_ip6;
		atm_inputs.mpls = to_mpls;
		card = {};
		sent.clear();
		use_fake_clock();
		sppp_init();
		// The ISO queue outlives a test, so its presence shows that the protocol is already set up
		// and must not be set up again.
		if (netisrs[NETISR_ISO].queue == nullptr)
			esis_init();
		arpinit();
	}
	// Puts the real handlers back and empties the queues, so that frames left by one test neither
	// hold mbufs nor fill a queue for the next.
	void TearDown() override
	{
		atm_inputs.ip = ip_recv_input;
		atm_inputs.ip6 = ip6_recv_input;
		atm_inputs.mpls = tag_recv_input;
		for (int q : {NETISR_ISO, NETISR_ARP, NETISR_PPP, NETISR_OAM, NETISR_ATM})
			drain(q);
	}
};

TEST_F(AtmInput, EveryEncapsulationGoesWhereItBelongs)
{
	// The last two bytes of the SNAP header are the Ethernet type: 0x0800 selects IPv4, while
	// 0x1234 below belongs to no protocol the table expects to be accepted.
	const bytes snap_ip = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00};
	const bytes snap_bad = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x12, 0x34};
	// The LLC/SNAP header of a bridged Ethernet frame, with two padding bytes that put the
	// Ethernet header 10 bytes in.
	const bytes eoa = {0xaa, 0xaa, 0x03, 0, 0x80, 0xc2, 0, 0x07, 0, 0};
	bytes eth(14, 0);
	// Type 0x0806, ARP, in the last two bytes of the 14-byte Ethernet header.
	eth[12] = 0x08;
	eth[13] = 0x06;
	// One row for each path through the demultiplexer. A dropped frame usually still returns 0, so
	// the drop shows in ierrors and in counted; the two short PPP rows and the invalid PPP header
	// are dropped without a device error.
	struct {
		const char *what;
		uint8_t encaps;
		std::vector<int> afs;
		bytes frame;		// after the 8-byte card header
		size_t pad;		// bytes up to the encapsulation header
		int result;
		uint64_t ierrors;	// device input errors added
		bool counted;		// left counted on the unit
		int queue;		// netisr it lands on, -1 none
		int to = 0;		// network layer it reaches
	} cases[] = {
	    {"snap ipv4", ATMU_SNAP, {2}, cat({snap_ip, ip4()}), 0, 0, 0, true, -1, 2},
	    {"snap ipv4 without the family", ATMU_SNAP, {28}, cat({snap_ip, ip4()}), 0, 0, 1, false,
		-1},
	    {"snap unknown type", ATMU_SNAP, {2}, cat({snap_bad, ip4()}), 0, 0, 1, false, -1},
	    {"snap iso", ATMU_SNAP, {7}, cat({{0xfe, 0xfe, 0x03, 0x81}, bytes(20, 1)}), 0, 0, 0,
		true, NETISR_ISO},
	    {"nlpid llc ipv4", ATMU_NLPID_LLC, {2}, cat({{0xfe, 0xfe, 0x03, 0xcc}, ip4()}), 4, 0, 0,
		true, -1, 2},
	    {"snap ipv6", ATMU_SNAP, {28}, cat({{0xaa, 0xaa, 0x03, 0, 0, 0, 0x86, 0xdd}, ip4()}), 0,
		0, 0, true, -1, 28},
	    {"snap mpls", ATMU_SNAP, {37}, cat({{0xaa, 0xaa, 0x03, 0, 0, 0, 0x88, 0x47}, ip4()}), 0,
		0, 0, true, -1, 37},
	    {"snap mpls without the family", ATMU_SNAP, {2},
		cat({{0xaa, 0xaa, 0x03, 0, 0, 0, 0x88, 0x47}, ip4()}), 0, 0, 1, false, -1},
	    {"snap multicast mpls without the family", ATMU_SNAP, {2, 28},
		cat({{0xaa, 0xaa, 0x03, 0, 0, 0, 0x88, 0x48}, ip4()}), 0, 0, 1, false, -1},
	    {"nlpid ipv6", ATMU_NLPID, {28}, cat({{0x03, 0x8e}, ip4()}), 4, 0, 0, true, -1, 28},
	    {"vc-mux ipv4 first", ATMU_VCMUX, {28, 2}, ip4(), 8, 0, 0, true, -1, 2},
	    {"nlpid llc bad header", ATMU_NLPID_LLC, {2}, cat({{0xfe, 0xfd, 0x03, 0xcc}, ip4()}), 4,
		0, 1, false, -1},
	    {"nlpid iso", ATMU_NLPID, {7}, cat({{0x03, 0x83}, bytes(20, 1)}), 4, 0, 0, true,
		NETISR_ISO},
	    {"nlpid unknown", ATMU_NLPID, {2}, cat({{0x03, 0x99}, ip4()}), 4, 0, 1, false, -1},
	    {"vc-mux without a family", ATMU_VCMUX, {}, ip4(), 8, 0, 1, false, -1},
	    {"vc-mux iso", ATMU_VCMUX, {7}, bytes(30, 1), 8, 0, 0, true, NETISR_ISO},
	    {"ppp llc lcp", ATMU_PPP_LLC, {}, cat({{0xfe, 0xfe, 0x03, 0xcf, 0xc0, 0x21}, bytes(10, 1)}),
		0, 0, 0, true, NETISR_PPP},
	    {"ppp llc lcp, short llc", ATMU_PPP_LLC, {}, cat({{0x03, 0xcf, 0xc0, 0x21}, bytes(4, 1)}),
		0, 0, 0, true, NETISR_PPP},
	    {"ppp vc-mux ipcp", ATMU_PPP_VCMUX, {}, cat({{0x80, 0x21}, bytes(10, 1)}), 0, 0, 0, true,
		NETISR_PPP},
	    {"ppp ip before lcp", ATMU_PPP_LLC, {2}, cat({{0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x21},
		ip4()}), 0, 0, 1, false, -1},
	    {"ppp unknown protocol", ATMU_PPP_VCMUX, {}, cat({{0x12, 0x34}, bytes(10, 1)}), 0, 0, 1,
		false, -1},
	    {"ppp llc too short", ATMU_PPP_LLC, {}, {0xfe, 0xfe, 0x03, 0xcf, 0xc0, 0x21}, 0, 0, 0,
		false, -1},
	    {"ppp llc 03cf too short", ATMU_PPP_LLC, {}, {0x03, 0xcf, 0xc0, 0x21}, 0, 0, 0, false, -1},
	    {"ppp llc invalid header", ATMU_PPP_MLLLC, {}, cat({{0x12, 0x34}, bytes(10, 1)}), 0, 0, 0,
		false, -1},
	    {"eoa arp", ATMU_ETHER, {2}, cat({eoa, eth, bytes(28, 0)}), 0, 0, 0, true, NETISR_ARP},
	    {"eoa arp without ipv4", ATMU_ETHER, {}, cat({eoa, eth, bytes(28, 0)}), 0, 0, 1, false, -1},
	    {"cell relay", ATMU_CELL_RELAY, {}, bytes(52, 0), 0, EPROTONOSUPPORT, 0, true, -1},
	    {"unknown encapsulation", 99, {}, bytes(52, 0), 0, EPROTONOSUPPORT, 1, false, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A new device and unit for each row, so the counters below can be checked as absolute
		// values.
		atm_dev d("at-5/0/0", 1);
		rx_unit u(d, 0, c.encaps);
		// Linked at the head, as in the constructor: {28, 2} leaves IPv4 first in the list and
		// IPv6 behind it, which is what the row "vc-mux ipv4 first" relies on.
		for (size_t i = 0; i < c.afs.size(); i++) {
			u.fams[i].iff_af = uint8_t(c.afs[i]);
			u.fams[i].iff_next = u.unit.ifl_families;
			u.unit.ifl_families = &u.fams[i];
		}
		// The key in a frame's card header is the upper half of the circuit's cookie: 0x00070000
		// >> 16 is 7, the key passed to gen2 below.
		card.next_cookie = 0x00070000;
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 32), &cookie, nullptr), 0);
		// The queues are global, so only the growth caused by this frame is checked. The assertion
		// after it catches a queue that does not exist, for which qcount gives -1.
		const int before = c.queue >= 0 ? qcount(c.queue) : 0;
		ASSERT_GE(before, 0);
		const bytes f = gen2(7, c.frame, c.pad);
		EXPECT_EQ(atm_input(&d.dev, packet(f)), c.result);
		EXPECT_EQ(d.a->aifd_ierrors, c.ierrors);
		EXPECT_EQ(u.traffic.iftr_ipackets, c.counted ? 1u : 0u);
		// The byte count covers the frame as received, card header included: 8 + 8 + 40 = 56 for
		// "snap ipv4".
		EXPECT_EQ(u.traffic.iftr_ibytes, c.counted ? f.size() : 0u);
		// The circuit has a counter block of its own, and it must agree with the unit's: a packet
		// taken back from one must be taken back from the other.
		const auto *vs = static_cast<const if_traffic *>(n->vn_vc.ifvc_stats[2]);
		EXPECT_EQ(vs->iftr_ipackets, c.counted ? 1u : 0u);
		if (c.queue >= 0)
			EXPECT_EQ(qcount(c.queue), before + 1);
		if (c.to != 0) {
			ASSERT_EQ(delivered.size(), 1u);
			EXPECT_EQ(delivered[0].first, c.to);
			// The link header is gone: the packet starts where it did.
			EXPECT_EQ(delivered[0].second, ip4());
		} else {
			EXPECT_TRUE(delivered.empty());
		}
		delivered.clear();
		for (int q : {NETISR_ISO, NETISR_ARP, NETISR_PPP})
			drain(q);
		// The circuit refers to the unit, so it goes before u and d are destroyed at the end of
		// the iteration.
		atm_vpci_delete(&u.unit, cookie);
	}
}

// A peer's burst writes a bounded log: the circuit lookups and bridged
// frames share the WAN throttle, the PPP and PPPoE header lines need PPP
// debugging, and no line holds a kernel address.
TEST_F(AtmInput, ABurstOfFramesWritesABoundedLog)
{
	cninit();
	// The product type is a global that other tests read too, so it is put back at the end.
	const int saved_type = vlx_product_type;
	vlx_product_type = 7;	// a platform whose cards hand up PPPoE sessions
	atm_dev d("at-5/0/2", 1);
	rx_unit ppp(d, 0, ATMU_PPP_LLC), pppoe(d, 1, ATMU_PPPOE), eoa(d, 2, ATMU_ETHER, {2});
	rx_unit *units[] = {&ppp, &pppoe, &eoa};
	uint32_t cookies[3] = {};
	for (int i = 0; i < 3; i++) {
		// Cookies 7, 8 and 9 in the upper half give the three circuits the keys used in the frames
		// below.
		card.next_cookie = uint32_t(7 + i) << 16;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&units[i]->unit, &n, vpci_net(1, uint32_t(32 + i)), &cookies[i],
		    nullptr), 0);
	}
	bytes session(40, 0);
	session[22] = 0x88;	// byte 30 of the frame, behind the card header
	session[23] = 0x64;
	// A well-formed bridged frame whose Ethernet type, 0x1234 behind twelve address bytes, has no
	// taker.
	const bytes eoa_other = cat({{0xaa, 0xaa, 0x03, 0, 0x80, 0xc2, 0, 0x07, 0, 0}, bytes(12, 0),
	    {0x12, 0x34}, bytes(20, 0)});
	// One frame for each circuit, each of them dropped at a different point: an invalid PPP
	// header, a PPPoE session with no session unit to take it, and an unknown bridged type.
	const bytes frames[] = {gen2(7, cat({{0x12, 0x34}, bytes(10, 1)})), gen2(8, session),
	    gen2(9, eoa_other)};
	// The throttle is global state; starting from its default keeps lines logged by earlier tests
	// from using up this test's allowance.
	wan_rx_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
	host_console_clear();
	constexpr int burst = 200;
	for (int i = 0; i < burst; i++)
		for (const bytes &f : frames)
			(void)atm_input(&d.dev, packet(f));
	const std::string text = host_console_text();
	// 200 rounds of three frames are 600 drops, which may leave no more than 12 lines on the
	// console.
	EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 12) << text;
	// A pointer format that adds its own prefix after a literal 0x would print this doubled
	// prefix.
	EXPECT_EQ(strstr(host_console_text(), "0x0x"), nullptr);
	// Two of the three frames count as device input errors, 400 in all; the invalid PPP header is
	// dropped without one.
	EXPECT_EQ(d.a->aifd_ierrors, uint64_t(2 * burst)) << "the drops are all counted";
	vlx_product_type = saved_type;
	for (int i = 0; i < 3; i++)
		atm_vpci_delete(&units[i]->unit, cookies[i]);
}

// A cross-connect unit's frame crosses whole, as received, to the next
// hop of the unit's circuit route; without a route it goes nowhere.
TEST_F(AtmInput, CrossConnectFramesCrossToTheCircuitsNextHop)
{
	// The tag routing table lasts for the whole process, so it is set up only when no earlier test
	// has done it.
	if (lr_get_default_rtb(0, AF_TAG_RT) == nullptr)
		tag_init();
	atm_dev d("at-5/0/3", 1);
	rx_unit a(d, 0, ATMU_CCC), b(d, 1, ATMU_CCC);
	uint32_t cookies[2] = {};
	rx_unit *units[2] = {&a, &b};
	for (int i = 0; i < 2; i++) {
		card.next_cookie = uint32_t(7 + i) << 16;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&units[i]->unit, &n, vpci_net(1, uint32_t(40 + i)), &cookies[i],
		    nullptr), 0);
	}
	iff_config_req rq = {};
	rq.af = AF_CCC_RT;
	iff *fa = nullptr, *fb = nullptr;
	// Operation 1 adds the cross-connect family to the unit and hands it back in fa; operation 3
	// at the end of the test removes it again.
	ASSERT_EQ(ccc_atm_iffconfig(&a.unit, nullptr, 1, &rq, &fa, nullptr), 0);
	ASSERT_EQ(ccc_atm_iffconfig(&b.unit, nullptr, 1, &rq, &fb, nullptr), 0);
	rnh *to_b = nullptr;
	// The next hop is requested from b's family, so a frame sent through it leaves on b's side.
	ASSERT_EQ(ccc_atm_nhrequest(fb, 0, RNH_UNICAST, 0, nullptr, nullptr, &to_b), 0);
	// A filler that is no valid header of any encapsulation: the frame must cross without being
	// parsed.
	const bytes f = gen2(7, bytes(40, 0x5a));
	sent.clear();
	// A missing route is not an error to the caller: the result is 0 and nothing is sent, yet the
	// packet is counted on the unit, as the total of 2 below shows.
	EXPECT_EQ(atm_input(&d.dev, packet(f)), 0);
	EXPECT_TRUE(sent.empty()) << "no circuit route";
	{
		// Keyed by the receiving unit's index. The object is destroyed at the closing brace,
		// before the families and circuits it depends on are removed.
		ccctest::xc_route route(a.unit.ifl_index, CCC_ROUTE_PLEN, to_b);
		EXPECT_EQ(atm_input(&d.dev, packet(f)), 0);
		ASSERT_EQ(sent.size(), 1u);
		// The whole frame is compared, so the card header, with key 7 of the receiving circuit,
		// must come through unchanged although b's circuit has key 8.
		EXPECT_EQ(sent[0], f);
		EXPECT_EQ(a.traffic.iftr_ipackets, 2u);
		EXPECT_EQ(d.a->aifd_ierrors, 0u);
	}
	EXPECT_EQ(ccc_atm_iffconfig(&a.unit, fa, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(ccc_atm_iffconfig(&b.unit, fb, 3, nullptr, nullptr, nullptr), 0);
	for (int i = 0; i < 2; i++)
		atm_vpci_delete(&units[i]->unit, cookies[i]);
}

TEST_F(AtmInput, CircuitAndUnitStateDecideBeforeAnythingIsCounted)
{
	atm_dev d("at-5/0/1", 1);
	rx_unit ip(d, 0, ATMU_SNAP, {2}), ppp(d, 1, ATMU_PPP_VCMUX);
	uint32_t c1 = 0, c2 = 0;
	vpci_node *n1 = nullptr, *n2 = nullptr;
	ASSERT_EQ(atm_vpci_add(&ip.unit, &n1, vpci_net(1, 40), &c1, nullptr), 0);
	ASSERT_EQ(atm_vpci_add(&ppp.unit, &n2, vpci_net(1, 41), &c2, nullptr), 0);
	// Here the card picks the cookies, so the keys are taken from what it returned.
	const uint16_t k1 = uint16_t(c1 >> 16), k2 = uint16_t(c2 >> 16);
	const bytes data = gen2(k1, cat({{0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x00}, ip4()}));
	bytes cell = gen2(k1, bytes(52, 0));
	// Bit 0x08 in byte 2 of the card header marks a second-generation frame as a cell.
	cell[2] = 0x08;
	const bytes lcp = gen2(k2, cat({{0xc0, 0x21}, bytes(10, 1)}));
	// An unknown cookie, and a circuit the card has not confirmed.
	EXPECT_EQ(atm_input(&d.dev, packet(gen2(0x55, ip4()))), ENETDOWN);
	// Clearing the flag by hand puts the circuit back in the state before the card's confirmation;
	// it is set again for the checks that follow.
	n1->vn_flags &= uint16_t(~VN_COOKIE_OK);
	EXPECT_EQ(atm_input(&d.dev, packet(data)), ENETDOWN);
	n1->vn_flags |= VN_COOKIE_OK;
	// Administratively down: nothing passes.
	ip.unit.ifl_flags = 0x2;
	EXPECT_EQ(atm_input(&d.dev, packet(cell)), ENETDOWN);
	// Link down: cells and PPP pass, data does not.
	ip.unit.ifl_flags = 0x1;
	ppp.unit.ifl_flags = 0x1;
	EXPECT_EQ(atm_input(&d.dev, packet(data)), ENETDOWN);
	// Four frames have been refused by now. The state checks come before the counting, so neither
	// the unit's packets nor the device's errors have moved.
	EXPECT_EQ(ip.traffic.iftr_ipackets, 0u);
	EXPECT_EQ(d.a->aifd_ierrors, 0u);
	// Both starting counts are taken before any frame is accepted, and the PPP one serves the flag
	// 0x8 check as well, hence the + 2 there.
	const int oam = qcount(NETISR_OAM), pppq = qcount(NETISR_PPP);
	EXPECT_EQ(atm_input(&d.dev, packet(cell)), 0);
	EXPECT_EQ(qcount(NETISR_OAM), oam + 1);
	EXPECT_EQ(atm_input(&d.dev, packet(lcp)), 0);
	EXPECT_EQ(qcount(NETISR_PPP), pppq + 1);
	// Flag 0x8: only PPP.
	ip.unit.ifl_flags = 0x8;
	ppp.unit.ifl_flags = 0x8;
	EXPECT_EQ(atm_input(&d.dev, packet(cell)), ENETDOWN);
	EXPECT_EQ(atm_input(&d.dev, packet(lcp)), 0);
	EXPECT_EQ(qcount(NETISR_PPP), pppq + 2);
	ip.unit.ifl_flags = ppp.unit.ifl_flags = 0;
	atm_vpci_delete(&ip.unit, c1);
	atm_vpci_delete(&ppp.unit, c2);
}

TEST_F(AtmInput, IlmiCellsGoToTheirQueueAndAFullQueueUndoesTheCount)
{
	// The second argument 0 makes this a first-generation device, whose card header differs from
	// the one gen2 builds.
	atm_dev d("at-5/0/2", 0);
	rx_unit ilmi(d, ATM_ILMI_UNIT, ATMU_SNAP);
	uint32_t c = 0;
	vpci_node *n = nullptr;
	ASSERT_EQ(atm_vpci_add(&ilmi.unit, &n, vpci_net(0, 16), &c, nullptr), 0);
	// First generation: the cookie is read in host order, the cell
	// mark in its first byte.
	bytes cell(56, 0);
	// Copied in the host's byte order, unlike the key of a second-generation frame, which is
	// written high byte first.
	std::memcpy(cell.data(), &c, 4);
	// Must follow the copy, which would otherwise overwrite the mark.
	cell[0] = 0x80;
	const int before = qcount(NETISR_ATM);
	EXPECT_EQ(atm_input(&d.dev, packet(cell)), 0);
	EXPECT_EQ(qcount(NETISR_ATM), before + 1);
	drain(NETISR_ATM);
	// The queue was drained just above, so exactly this many cells fit and the next one must be
	// refused.
	const int limit = atm_ilmi_q.ifq_maxcount;
	for (int i = 0; i < limit; i++)
		ASSERT_EQ(atm_input(&d.dev, packet(cell)), 0);
	const int drops = atm_ilmi_q.ifq_drops;
	// Taken with the queue full: the refused cell may raise the queue's drops by one but must
	// leave the unit's packet count at this value.
	const uint64_t counted = ilmi.traffic.iftr_ipackets;
	EXPECT_EQ(atm_input(&d.dev, packet(cell)), ENOBUFS);
	EXPECT_EQ(atm_ilmi_q.ifq_drops, drops + 1);
	EXPECT_EQ(ilmi.traffic.iftr_ipackets, counted);
	drain(NETISR_ATM);
	atm_vpci_delete(&ilmi.unit, c);
}

// InATMARP requests: the LLC/SNAP header, the fixed part and the
// variable fields.
bytes
inarp(uint16_t hw, uint16_t op, uint8_t shtl, uint8_t spln, uint8_t thtl, uint8_t tpln,
    size_t cut = 0)
{
	// An 8-byte LLC/SNAP header and the 12-byte fixed part. The lengths are written as given,
	// valid or not, so a caller can describe a malformed request.
	bytes b = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x06, uint8_t(hw >> 8), uint8_t(hw), 0x08, 0x00,
	    shtl, 0, uint8_t(op >> 8), uint8_t(op), spln, thtl, 0, tpln};
	// Only the low six bits of the length octet are a byte count. The rising pattern from 0x40
	// lets a test recognise the number when it comes back in the reply.
	for (uint8_t i = 0; i < (shtl & 0x3f); i++)
		b.push_back(uint8_t(0x40 + i));
	for (uint8_t i = 0; i < spln; i++)
		b.push_back(i == 0 ? 10 : i == 3 ? 2 : 0);
	b.insert(b.end(), size_t(thtl & 0x3f) + tpln, 0x77);
	// Cuts bytes off the end while the length fields keep their values, which yields a request
	// that claims more than it holds.
	b.resize(b.size() - cut);
	return b;
}

struct AtmInarp : AtmInput {
	// Declared before the unit, which is built on it; destruction runs the other way, unit first.
	atm_dev d{"at-5/0/3", 1};
	rx_unit u{d, 0, ATMU_SNAP, {2}};
	uint32_t cookie = 0;
	vpci_node *n = nullptr;
	void SetUp() override
	{
		// The base set-up clears the fake card and the sent list, so it has to run before the
		// circuit is added.
		AtmInput::SetUp();
		u.addr.ifa_addr[0] = 10;
		u.addr.ifa_addr[3] = 1;
		u.fams[0].iff_addrs = &u.addr;
		const vinfo p = vinfo().flags(VI_INARP);
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 50), &cookie, p.b), 0);
	}
	void TearDown() override
	{
		// The circuit is removed while its unit and device still exist; they are destroyed only
		// after this returns.
		atm_vpci_delete(&u.unit, cookie);
		AtmInput::TearDown();
	}
	int send(const bytes &req) { return atm_input(&d.dev, packet(gen2(uint16_t(cookie >> 16), req))); }
};

TEST_F(AtmInarp, ARequestIsAnsweredWithTheUnitsAddress)
{
	// Hardware type 19 and operation 8, an inverse ARP request, with a 20-byte source number, a
	// 4-byte source address and no target fields.
	EXPECT_EQ(send(inarp(19, 8, 20, 4, 0, 0)), 0);
	ASSERT_EQ(sent.size(), 1u);
	const bytes &r = sent[0];
	// Two cookie words and LLC/SNAP make 16 bytes; then the fixed part, the unit's address, the
	// requester's number and the requester's address, 56 in all.
	ASSERT_EQ(r.size(), 16u + 12 + 4 + 20 + 4);
	// The circuit's cookie words, then LLC/SNAP.
	EXPECT_EQ(r[0], uint8_t(cookie >> 24));
	EXPECT_EQ(r[1], uint8_t(cookie >> 16));
	const bytes snap = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x06};
	EXPECT_EQ(bytes(r.begin() + 8, r.begin() + 16), snap);
	// From here offsets count within the ARP packet. With no source ATM number, the source address
	// follows the fixed part at 12, the target number is at 16 and the target address at 36.
	const uint8_t *a = r.data() + 16;
	EXPECT_EQ(a[6] << 8 | a[7], 9);	// reply
	EXPECT_EQ(a[4], 0);		// no source ATM number
	EXPECT_EQ(a[8], 4);
	EXPECT_EQ(a[9], 20);		// the request's source number is the target
	EXPECT_EQ(a[11], 4);
	EXPECT_EQ(bytes(a + 12, a + 16), bytes({10, 0, 0, 1}));
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(a[16 + i], 0x40 + i);
	EXPECT_EQ(bytes(a + 36, a + 40), bytes({10, 0, 0, 2}));
	EXPECT_EQ(n->vn_inarp[INARP_ANSWERED], 1u);
	EXPECT_EQ(n->vn_inarp[INARP_SENT], 1u);
	// This slot holds the time of the last request, not a count.
	EXPECT_EQ(n->vn_inarp[INARP_LASTREQ], uint32_t(time_second));
}

TEST_F(AtmInarp, AUnitWithoutAddressAnswersWithoutOne)
{
	u.fams[0].iff_addrs = nullptr;
	EXPECT_EQ(send(inarp(19, 8, 20, 4, 0, 0)), 0);
	ASSERT_EQ(sent.size(), 1u);
	const uint8_t *a = sent[0].data() + 16;
	// Without a source address the reply is 4 bytes shorter, 52, and the target number starts
	// right behind the fixed part.
	EXPECT_EQ(sent[0].size(), 16u + 12 + 20 + 4);
	EXPECT_EQ(a[8], 0);
	EXPECT_EQ(a[11], 4);
}

TEST_F(AtmInarp, EveryBadRequestIsCountedOnceAndNothingIsAnswered)
{
	struct {
		const char *what;
		bytes req;
		int counter;
	} cases[] = {
	    {"a reply from the far end", inarp(19, 9, 20, 4, 0, 0), INARP_OP},
	    {"a target ATM number", inarp(19, 8, 20, 4, 20, 0), INARP_OP},
	    {"another hardware type", inarp(1, 8, 20, 4, 0, 0), INARP_TYPE},
	    {"an address length of 5", inarp(19, 8, 20, 5, 0, 0), INARP_ADDRLEN},
	    {"lengths past the frame", inarp(19, 8, 63, 4, 0, 4, 60), INARP_SHORT},
	    {"shorter than the fixed part", inarp(19, 8, 0, 0, 0, 0, 2), INARP_SHORT},
	};
	// Two rows end short in different ways: "lengths past the frame" describes 20 + 63 + 4 + 4 =
	// 91 bytes but holds 31, and the last row holds 10 of the 12 bytes of the fixed part.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The rows share one circuit and its counters add up, so each row is compared with a copy
		// taken just before it.
		uint32_t before[INARP_NCOUNTERS];
		std::memcpy(before, n->vn_inarp, sizeof before);
		EXPECT_EQ(send(c.req), 0);
		// The expected counter rises by one and the others stay, the answered and sent ones
		// included. The time slot is left out because it is not a count.
		for (int i = 0; i < INARP_NCOUNTERS; i++)
			if (i != INARP_LASTREQ)
				EXPECT_EQ(n->vn_inarp[i], before[i] + (i == c.counter)) << i;
	}
	EXPECT_TRUE(sent.empty());
	// A bad request is accounted for on the circuit and is not a device input error.
	EXPECT_EQ(d.a->aifd_ierrors, 0u);
}

TEST_F(AtmInarp, DisabledCircuitsAndUnitsWithoutIpv4OnlyCount)
{
	n->vn_flags &= uint16_t(~VN_INARP);
	// Cleared so that the check below proves that a request stamps the time even when the circuit
	// does not answer.
	n->vn_inarp[INARP_LASTREQ] = 0;
	EXPECT_EQ(send(inarp(19, 8, 20, 4, 0, 0)), 0);
	EXPECT_EQ(n->vn_inarp[INARP_DISABLED], 1u);
	EXPECT_EQ(n->vn_inarp[INARP_LASTREQ], uint32_t(time_second));
	n->vn_flags |= VN_INARP;
	// Turning the unit's one family into IPv6 leaves it without IPv4 while the circuit has inverse
	// ARP enabled again.
	u.fams[0].iff_af = 28;
	EXPECT_EQ(send(inarp(19, 8, 20, 4, 0, 0)), 0);
	EXPECT_EQ(n->vn_inarp[INARP_NOFAMILY], 1u);
	u.fams[0].iff_af = 2;
	EXPECT_TRUE(sent.empty());
}

} // namespace
} // namespace atmtest

namespace atmtest {
namespace {

// What bound_session answers with; null stands for an id that has no session unit.
ifl *session_unit;
std::vector<std::pair<ifd *, uint32_t>> sessions;	// device and receiving unit index

std::vector<uint16_t> asked;	// the session ids looked up

ifl *
bound_session(ifl *, uint16_t session)
{
	asked.push_back(session);
	return session_unit;
}

// Owns the mbuf it is given, so the receiving unit index is read before the free.
int
session_input(ifd *d, mbuf *m)
{
	sessions.push_back({d, m_pkthdr(m).rcv_ifl_index});
	m_freem(m);
	return 0;
}

// On the platforms whose cards punt PPPoE sessions, a PPPoE-over-ATM
// session frame goes whole to the session unit of its session id bound
// to the ATM unit; without one, or cut before its session id, it is a
// counted drop; on other platforms, and for other frames, the discovery
// path decides.
TEST_F(AtmInput, PppoeSessionFramesGoToTheBoundSessionUnit)
{
	// The fixture does not touch these two hooks, so the test installs them itself and clears them
	// at its end.
	atm_inputs.pppoe_session_unit = bound_session;
	atm_inputs.pppoe_input = session_input;
	// A device and an index of their own, so the checks can tell whether the frame was handed over
	// under the session unit rather than the ATM unit it arrived on.
	ifd pp_dev = {};
	ifl pp = {};
	pp.ifl_ifd = &pp_dev;
	pp.ifl_index = 4242;
	const bytes eoa = {0xaa, 0xaa, 0x03, 0, 0x80, 0xc2, 0, 0x07, 0, 0};
	struct row {
		const char *what;
		int product;
		uint16_t ethertype;
		bool bound;
		size_t tail;	// bytes after the Ethernet header
		bool to_session;
		uint64_t ierrors;
	} rows[] = {
	    {"session frame", 7, 0x8864, true, 20, true, 0},
	    {"session frame, another such platform", 12, 0x8864, true, 20, true, 0},
	    {"session frame without a session unit", 8, 0x8864, false, 20, false, 1},
	    {"session frame cut in its session id", 7, 0x8864, true, 3, false, 1},
	    {"session frame holding just its session id", 7, 0x8864, true, 4, true, 0},
	    {"discovery frame", 10, 0x8863, true, 20, false, 1},
	    {"session frame on another platform", 3, 0x8864, true, 20, false, 1},
	};
	const int saved = vlx_product_type;
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		vlx_product_type = r.product;
		session_unit = r.bound ? &pp : nullptr;
		sessions.clear();
		asked.clear();
		atm_dev d("at-5/1/0", 1);
		rx_unit u(d, 0, ATMU_PPPOE);
		card.next_cookie = 0x00070000;
		uint32_t cookie = 0;
		vpci_node *n = nullptr;
		ASSERT_EQ(atm_vpci_add(&u.unit, &n, vpci_net(1, 32), &cookie, nullptr), 0);
		// Card header, bridged LLC, Ethernet header: its type at byte 30.
		bytes eth(14, 0);
		eth[12] = uint8_t(r.ethertype >> 8);
		eth[13] = uint8_t(r.ethertype);
		// Version and type, code, session 0x2a07.
		const bytes sess = {0x11, 0x00, 0x2a, 0x07};
		// The tail takes up to four bytes from sess and then filler: 3 ends halfway through the
		// session id, 4 holds just the whole id, and 20 adds 16 bytes of payload.
		const bytes f = gen2(7, cat({eoa, eth, bytes(sess.begin(), sess.begin() +
		    long(std::min(r.tail, sess.size()))), bytes(r.tail > 4 ? r.tail - 4 : 0, 0x11)}));
		// Guards the layout the rows depend on: 8 bytes of card header, 10 of bridged LLC and 12
		// of addresses put the type at byte 30.
		ASSERT_EQ(f[30], uint8_t(r.ethertype >> 8));
		// The result is 0 for drops as well, so the rows are told apart by the session list and
		// the error count.
		EXPECT_EQ(atm_input(&d.dev, packet(f)), 0);
		ASSERT_EQ(sessions.size(), r.to_session ? 1u : 0u);
		if (r.to_session) {
			EXPECT_EQ(sessions[0].first, &pp_dev);
			EXPECT_EQ(sessions[0].second, 4242u);
			// One lookup, with the id read high byte first from 2a 07.
			EXPECT_EQ(asked, std::vector<uint16_t>{0x2a07});
		}
		EXPECT_EQ(d.a->aifd_ierrors, r.ierrors);
		atm_vpci_delete(&u.unit, cookie);
	}
	vlx_product_type = saved;
	atm_inputs.pppoe_session_unit = nullptr;
	atm_inputs.pppoe_input = nullptr;
}

} // namespace
} // namespace atmtest
