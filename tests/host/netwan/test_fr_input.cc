// Frame-relay units and their frames on a device of the WAN media: the
// unit configuration's refusals and its DLCI rules, the input's verdict
// for each kind of frame with the counters it leaves, inverse ARP, the
// LMI queue, the asynchronous PVC status of a network-side device, and
// the LMI keepalive list run on a fake clock.

#include <gtest/gtest.h>

#include "fr_world.h"
#include "stat_tlvs.h"
#include "net/if_gen.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netwan/if_spppsubr.h"
#include "netpfe/if/if_pfe_chan.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

using namespace frworld;

namespace {

// Each test gets a device of its own on a world that is booted once for the whole suite. Units are
// not tracked anywhere: TearDown finds them by walking the devices in devs, so a test that makes a
// device without fresh() has to take that device down itself.
class FrUnits : public ::testing::Test {
protected:
	static void SetUpTestSuite() { boot(); }
	std::vector<ifd *> devs;
	ifd *dev = nullptr;

	void SetUp() override
	{
		// The list of sent frames is shared by the tests and outlives each of them, so it is
		// emptied before a test counts entries from zero.
		sent.clear();
		dev = fresh();
	}
	void TearDown() override
	{
		for (ifd *d : devs) {
			// The lookup starts from the beginning each time because the unit just found is
			// deleted. A failed delete would find the same unit again for ever, but ASSERT_EQ
			// returns from TearDown then.
			while (ifl *l = ifl_findnext(d, nullptr)) {
				// A unit that still has a family refuses deletion with EISCONN. The families are
				// locals of the test bodies, so a pointer left behind by a test that ended early
				// must be dropped and not followed.
				l->ifl_families = nullptr;
				ASSERT_EQ(delete_unit(l), 0);
			}
			// With the last unit gone the DLCI tree has to be empty and the device off the
			// keepalive list, before the device itself is taken down.
			EXPECT_EQ(fr_dev_of(d)->fd_tree, nullptr);
			EXPECT_FALSE(fr_dev_of(d)->fd_listed);
			ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
		}
		// The LMI queue is shared by all devices. Frames left here would count against its limit
		// in a later test.
		while (mbuf *m = ifq_dequeue(&fr_lmi_q))
			m_freem(m);
	}
	// The static counter gives every device a new name across the tests, and devs records it for
	// TearDown. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
	// that returns a value.
	ifd *fresh(uint16_t linkflags = 0)
	{
		static int n;
		const std::string name = "so-1/0/" + std::to_string(n++);
		ifd *d = make_dev(name.c_str(), linkflags);
		EXPECT_NE(d, nullptr);
		devs.push_back(d);
		return d;
	}
	// Works on whatever dev points to at the time, so a test that replaces dev gets its units on
	// the new device. A refusal is only recorded as a failure and does not stop the test, hence
	// the null checks in some callers.
	ifl *unit(uint32_t n, uint32_t dlci, uint32_t flags = FR_IFL_P2P, uint8_t encaps = 0)
	{
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(dev, n, q922(dlci), flags, encaps, &l), 0) << n;
		return l;
	}
	static uint64_t ibytes(const ifl *l)
	{
		return static_cast<const if_traffic *>(l->ifl_counters)->iftr_ibytes;
	}
	static uint64_t ipackets(const ifl *l)
	{
		return static_cast<const if_traffic *>(l->ifl_counters)->iftr_ipackets;
	}
};

TEST_F(FrUnits, ConfigurationRefusals)
{
	// Two of the rows depend on this unit: it holds DLCI 100, and its two-byte address fixes the
	// address length that the three-byte row then breaks.
	ASSERT_NE(unit(1, 100), nullptr);
	struct {
		const char *what;
		bytes addr;
		uint32_t flags;
		int error;
	} rows[] = {
	    {"point-to-point without a DLCI of its own", q922(101), FR_IFL_P2P | FR_IFL_NODLCI,
		EINVAL},
	    {"no address", {}, FR_IFL_P2P, EDESTADDRREQ},
	    {"DLCI 0", q922(0), FR_IFL_P2P, EADDRINUSE},
	    {"another unit's DLCI", q922(100), FR_IFL_P2P, EADDRINUSE},
	    {"another address length", {0x00, 0x10, 0x93}, FR_IFL_P2P, ERANGE},
	};
	// Every row tries a unit number of its own, so a unit wrongly left behind by one row cannot be
	// mistaken for the next row's.
	uint32_t n = 10;
	for (auto &r : rows) {
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(dev, n, r.addr, r.flags, 0, &l), r.error) << r.what;
		EXPECT_EQ(l, nullptr) << r.what;
		EXPECT_EQ(ifl_find(dev, n), nullptr) << r.what;
		n++;
	}
	// Without a DLCI of its own a unit needs no address.
	ifl *maps = nullptr;
	EXPECT_EQ(make_unit(dev, 20, {}, FR_IFL_NODLCI, 0, &maps), 0);
	// The last unit gone, the next may use another address length.
	ASSERT_EQ(delete_unit(ifl_find(dev, 1)), 0);
	// The unit without a DLCI has to go as well, or the device would still have a unit when the
	// longer address is tried.
	ASSERT_EQ(delete_unit(maps), 0);
	ifl *wide = nullptr;
	EXPECT_EQ(make_unit(dev, 2, {0x00, 0x10, 0x91}, FR_IFL_P2P, 0, &wide), 0);
}

// The encapsulations a unit may ask for, kept as asked (none: plain, 10);
// any other is refused and leaves no unit.
TEST_F(FrUnits, OnlyTheFrameRelayEncapsulationsAreAccepted)
{
	struct {
		// A kept value of 0 marks a refusal: {0, 10} means that asking for nothing gives 10, while
		// {5, 0} expects EINVAL and no unit.
		uint8_t asked, kept;
	} rows[] = {{0, 10}, {10, 10}, {11, 11}, {13, 13}, {36, 36}, {48, 48}, {70, 70}, {71, 71},
	    {5, 0}, {37, 0}, {63, 0}, {255, 0}};
	// Both numbers move on only after an accepted row. The eight accepted rows take units 30 to
	// 37, and the four refused rows after them all try unit 38 with DLCI 308.
	uint32_t n = 30, dlci = 300;
	for (const auto &r : rows) {
		SCOPED_TRACE(int(r.asked));
		ifl *l = nullptr;
		EXPECT_EQ(make_unit(dev, n, q922(dlci), FR_IFL_P2P, r.asked, &l), r.kept ? 0 : EINVAL);
		if (r.kept == 0) {
			EXPECT_EQ(ifl_find(dev, n), nullptr);
			continue;
		}
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->ifl_encaps, r.kept);
		n++;
		dlci++;
	}
}

TEST_F(FrUnits, DlcisFollowTheUnitsAndTheirFamilies)
{
	// Flags of 0 leave out FR_IFL_P2P. The DLCI of such a unit carries the multicast flag, and
	// that of a point-to-point unit does not.
	ifl *multi = unit(1, 100, 0);
	fr_dlci *n = nullptr;
	ASSERT_EQ(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(100)), &n), multi);
	EXPECT_TRUE(n->dn_flags & FR_DLCI_MULTICAST);
	ifl *p2p = unit(2, 200);
	ASSERT_EQ(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(200)), &n), p2p);
	EXPECT_FALSE(n->dn_flags & FR_DLCI_MULTICAST);
	// The size of a full status is kept up to date as DLCIs come and go: 14 bytes plus five for
	// each DLCI, so 24 with two of them and 19 once one is given up below.
	EXPECT_EQ(fr_dev_of(dev)->fd_lmi.fullsize, 14 + 5 + 5);
	// Under a family neither the DLCI nor the kind of unit changes.
	iff fam = {};
	fam.iff_af = 2;
	fam.iff_ifl = p2p;
	// The family is a local variable hooked in by hand. It has to be unhooked before the test
	// returns, and while it is there both the change and the delete are refused.
	p2p->ifl_families = &fam;
	EXPECT_EQ(change_unit(p2p, q922(201), FR_IFL_P2P), EINVAL);
	EXPECT_EQ(change_unit(p2p, {}, 0), EINVAL);
	EXPECT_EQ(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(200)), nullptr), p2p);
	EXPECT_EQ(delete_unit(p2p), EISCONN);
	p2p->ifl_families = nullptr;
	// The same change that failed under the family now succeeds. It moves the DLCI: 200 is no
	// longer found and 201 leads to the same unit.
	EXPECT_EQ(change_unit(p2p, q922(201), FR_IFL_P2P), 0);
	EXPECT_EQ(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(200)), nullptr), nullptr);
	EXPECT_EQ(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(201)), nullptr), p2p);
	// A unit made with no DLCI of its own gives its DLCI up.
	EXPECT_EQ(change_unit(multi, {}, FR_IFL_NODLCI), 0);
	EXPECT_EQ(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(100)), nullptr), nullptr);
	EXPECT_EQ(fr_dev_of(dev)->fd_lmi.fullsize, 14 + 5);
}

TEST_F(FrUnits, TheLastInactiveDlciTakesItsUnitHardDown)
{
	ifl *l = unit(1, 100);
	fr_dlci *n = nullptr;
	ASSERT_NE(fr_dlci_find(dev, fr_key_hdlci(fr_dlci_key_of(100)), &n), nullptr);
	EXPECT_FALSE(l->ifl_flags & FR_IFL_HARDDOWN);
	// The unit has just this one DLCI, so marking it inactive leaves the unit with no active DLCI
	// at all.
	fr_set_dlci_flag_status(n, false);
	EXPECT_TRUE(l->ifl_flags & FR_IFL_HARDDOWN);
	EXPECT_TRUE(n->dn_vc.ifvc_flags & IFVC_DOWN);
	fr_set_dlci_flag_status(n, true);
	EXPECT_FALSE(l->ifl_flags & FR_IFL_HARDDOWN);
	// A cross-connect-down unit keeps its state.
	l->ifl_flags |= FR_IFL_CCCDOWN;
	fr_set_dlci_flag_status(n, false);
	EXPECT_FALSE(l->ifl_flags & FR_IFL_HARDDOWN);
	l->ifl_flags &= ~FR_IFL_CCCDOWN;
}

TEST_F(FrUnits, EachFrameItsVerdict)
{
	ifl *l = unit(1, 100);
	ifl *eth = unit(2, 102, FR_IFL_P2P, WAN_IFLE_FR_ETHER);
	// DLCI 100 becomes the bytes 0x18 0x41: its upper six bits, 6, are shifted left by two, and
	// its lower four bits, 4, go into the upper half of the second byte, whose lowest bit marks
	// the end of the address.
	const bytes a = q922(100), e = q922(102), unknown = q922(300);
	// The first argument is taken by value, so appending a payload leaves the shared address bytes
	// a, e and unknown as they are.
	auto cat = [](bytes x, const bytes &y) {
		x.insert(x.end(), y.begin(), y.end());
		return x;
	};
	struct {
		const char *what;
		bytes frame;
		int result;
		// Tells whether the byte and packet counters of unit 1 should rise. The result does not
		// decide this alone: the row for the other unit's DLCI must leave unit 1's counters alone
		// too.
		bool counted;
	} rows[] = {
	    {"IPv6 without the family", cat(a, {0x03, 0x8e, 0x60, 0, 0, 0}), EPROTONOSUPPORT, false},
	    {"IPv4 without the family", cat(a, {0x03, 0xcc, 0x45, 0}), EPROTONOSUPPORT, false},
	    {"padded IPv4 without the family", cat(a, {0x03, 0x00, 0xcc, 0x45}), EPROTONOSUPPORT,
		false},
	    {"SNAP with an OUI", cat(a, {0x03, 0x80, 0x00, 0x00, 0x01, 0x08, 0x00}),
		EPROTONOSUPPORT, false},
	    {"unknown NLPID", cat(a, {0x03, 0x42}), EPROTONOSUPPORT, false},
	    {"SNAP inverse ARP, off on the unit", cat(a, {0x03, 0x80, 0, 0, 0, 0x08, 0x06,
		0, 15, 8, 0, 2, 4, 0, 8, 0, 0, 1, 2, 3, 4, 0, 0, 5, 6, 7, 8}), 0, true},
	    {"an Ethertype unit's unknown type", cat(e, {0x12, 0x34}), EPROTONOSUPPORT, false},
	};
	// Cross-connect units hand their frames whole to the circuit, which
	// drops them while the unit has no circuit route.
	for (uint8_t encaps : {13, 36, 71}) {
		// Unit and DLCI are derived from the encapsulation to keep them apart: 13 gives unit 23
		// with DLCI 213, and 71 gives unit 81 with DLCI 271.
		ifl *xc = unit(10 + encaps, 200 + encaps, FR_IFL_P2P, encaps);
		ASSERT_NE(xc, nullptr);
		bytes f = q922(200 + encaps);
		// The same IPv4 payload is refused on unit 1 for want of a family. Here it is accepted
		// with 0 and counted as a packet, and the unknown count stays at 0, because the protocol
		// is not looked at.
		f.insert(f.end(), {0x03, 0xcc, 0x45, 0});
		EXPECT_EQ(fr_input(dev, packet(f)), 0) << int(encaps);
		EXPECT_EQ(ipackets(xc), 1u) << int(encaps);
		EXPECT_EQ(fr_unit_of(xc)->fu_unknown, 0u) << int(encaps);
	}
	for (auto &r : rows) {
		// The counters keep growing over the rows, so each row is judged by the difference from
		// the values read here.
		const uint64_t b = ibytes(l), p = ipackets(l);
		const uint32_t unk = fr_unit_of(l)->fu_unknown;
		const int got = fr_input(dev, packet(r.frame));
		EXPECT_EQ(got, r.result) << r.what;
		// A counted frame adds its own length and three bytes more. The inverse ARP row has 2 + 7
		// + 20 = 29 bytes and so must add 32.
		EXPECT_EQ(ibytes(l) - b, r.counted ? r.frame.size() + 3 : 0u) << r.what;
		EXPECT_EQ(ipackets(l) - p, r.counted ? 1u : 0u) << r.what;
		// Just the frames with DLCI 100 can move this unit's unknown count. The row sent to DLCI
		// 102 is counted on its own unit, which is checked after the loop.
		if (r.frame[0] == a[0] && r.frame[1] == a[1])
			EXPECT_EQ(fr_unit_of(l)->fu_unknown - unk, r.result != 0 ? 1u : 0u) << r.what;
	}
	EXPECT_EQ(fr_unit_of(eth)->fu_unknown, 1u);
	// The inverse ARP frame was accepted with 0 and counted as traffic, so this counter is where
	// its refusal shows.
	EXPECT_EQ(fr_unit_of(l)->fu_inarp.invalid, 1u) << "inverse ARP off on the unit";
	// No unit: 50 and the device's count; a disabled unit: 50, no count.
	const uint32_t before = fr_dev_of(dev)->fd_unknown;
	EXPECT_EQ(fr_input(dev, packet(cat(unknown, {0x03, 0xcc}))), ENETDOWN);
	EXPECT_EQ(fr_dev_of(dev)->fd_unknown, before + 1);
	l->ifl_flags |= FR_IFL_DOWN;
	EXPECT_EQ(fr_input(dev, packet(cat(a, {0x03, 0xcc}))), ENETDOWN);
	EXPECT_EQ(fr_dev_of(dev)->fd_unknown, before + 1);
	l->ifl_flags &= ~FR_IFL_DOWN;
	EXPECT_TRUE(sent.empty());
}

// PPP over frame relay hands data on as every PPP medium does: only with
// LCP and the family's NCP open; LCP goes to the daemon's queue in any
// state.
TEST_F(FrUnits, PppOverFrameRelayDataWaitsForItsControlProtocols)
{
	ifl *l = unit(3, 103, FR_IFL_P2P, WAN_IFLE_PPP_FR);
	ASSERT_NE(l, nullptr);
	// Cleared so that the PPP states set in the rows are all that decides whether the data gets
	// through.
	l->ifl_flags &= ~(FR_IFL_HARDDOWN | FR_IFL_LINKDOWN);
	sppp *sp = sppp_of(l->ifl_index);
	ASSERT_NE(sp, nullptr);
	// After the address come the control byte 0x03, the PPP protocol identifier 0xcf, the PPP
	// protocol number 0x0021 for IPv4, and a bare 20-byte IPv4 header.
	bytes ip = q922(103);
	ip.insert(ip.end(), {0x03, 0xcf, 0x00, 0x21, 0x45, 0, 0, 20, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0,
	    0, 1, 10, 0, 0, 2});
	const struct {
		const char *what;
		uint8_t lcp, ipcp;
		bool delivered;
	} rows[] = {
	    {"LCP and IPCP closed", UPPP_ST_INITIAL, UPPP_ST_INITIAL, false},
	    {"LCP closed", UPPP_ST_INITIAL, UPPP_ST_OPEN, false},
	    {"IPCP closed", UPPP_ST_OPEN, 3, false},
	    {"both open", UPPP_ST_OPEN, UPPP_ST_OPEN, true},
	};
	for (const auto &r : rows) {
		sp->pp_lcp = r.lcp;
		sp->pp_ipcp = r.ipcp;
		// The IP input count is the evidence of delivery. The return value cannot tell, since
		// fr_input gives 0 for a dropped datagram as well as for a delivered one.
		const auto before = ipstat.ips_total;
		EXPECT_EQ(fr_input(dev, packet(ip)), 0) << r.what;
		EXPECT_EQ(ipstat.ips_total - before, r.delivered ? 1u : 0u) << r.what;
	}
	// The loop ends with LCP open, so it is closed again to show that an LCP frame does not wait
	// for that state.
	sp->pp_lcp = UPPP_ST_INITIAL;
	bytes lcp = q922(103);
	// Protocol 0xc021 is LCP, and what follows is the shortest Configure-Request: code 1,
	// identifier 1 and a length of 4 that covers just its own header.
	lcp.insert(lcp.end(), {0x03, 0xcf, 0xc0, 0x21, 0x01, 0x01, 0x00, 0x04});
	const int q = sppp_intrq.ifq_count;
	EXPECT_EQ(fr_input(dev, packet(lcp)), 0);
	EXPECT_EQ(sppp_intrq.ifq_count, q + 1);
	while (mbuf *m = ifq_dequeue(&sppp_intrq))
		m_freem(m);
}

TEST_F(FrUnits, ClassifyStripsEachHeader)
{
	struct {
		uint8_t encaps;
		bytes frame;
		fr_proto proto;
		// The whole header to strip, counted from the first address byte. The padded IPv6 row adds
		// up as 2 address bytes, control, pad, NLPID, 3 OUI bytes and 2 type bytes, which is 10. A
		// frame of unknown protocol gives 0.
		uint32_t hdrlen;
	} rows[] = {
	    {0, {0x18, 0x41, 0x03, 0xcc}, FR_P_IP, 4},
	    {0, {0x18, 0x41, 0x03, 0x00, 0xcc}, FR_P_IP, 5},
	    {0, {0x18, 0x41, 0x03, 0x80, 0, 0, 0, 0x08, 0x00}, FR_P_IP, 9},
	    {0, {0x18, 0x41, 0x03, 0x00, 0x80, 0, 0, 0, 0x86, 0xdd}, FR_P_IP6, 10},
	    {0, {0x18, 0x41, 0x03, 0x80, 0, 0, 0, 0x88, 0x47}, FR_P_MPLS, 9},
	    {0, {0x18, 0x41, 0x03, 0x80, 0, 0, 0, 0x08, 0x06}, FR_P_ARP, 9},
	    {0, {0x18, 0x41, 0x03, 0x83}, FR_P_ISO, 4},
	    {0, {0x18, 0x41, 0x03, 0x80, 0, 0, 0}, FR_P_UNKNOWN, 0},
	    {0, {0x18, 0x41, 0x08, 0x00}, FR_P_UNKNOWN, 0},
	    {WAN_IFLE_FR_ETHER, {0x18, 0x41, 0x08, 0x00}, FR_P_IP, 4},
	    {WAN_IFLE_FR_ETHER, {0x18, 0x41, 0xfe, 0xfe, 0x03, 0x81}, FR_P_ISO, 4},
	    {WAN_IFLE_FR_ETHER, {0x18, 0x41, 0xfe, 0xfe}, FR_P_UNKNOWN, 0},
	    {0, {0x00, 0x10, 0x91, 0x03, 0xcc}, FR_P_IP, 5},
	};
	for (auto &r : rows) {
		// Starts at a value no row expects, so a path that forgets to write the length is caught,
		// the unknown rows included.
		uint32_t h = 99;
		// The first three bytes are packed with the first one lowest and the key tells how long
		// the address is: two bytes for 0x18 0x41, three for 0x00 0x10 0x91. Every frame in the
		// table has at least four bytes, so the third can be read even when it is no part of the
		// address.
		const uint32_t alen = uint32_t(fr_key_len(fr_dlci_key(r.frame[0] | r.frame[1] << 8 |
		    uint32_t(r.frame[2]) << 16)));
		EXPECT_EQ(fr_classify(r.encaps, r.frame.data(), uint32_t(r.frame.size()), alen, &h),
		    r.proto) << testing::PrintToString(r.frame);
		EXPECT_EQ(h, r.hdrlen) << testing::PrintToString(r.frame);
	}
}

TEST_F(FrUnits, InverseArpAnswersOnlyWhereEnabledAndNeverLearns)
{
	ifl *l = unit(1, 100, FR_IFL_P2P | FR_IFL_INARP);
	ifa addr = {};
	const uint8_t ours[4] = {10, 9, 0, 1};
	memcpy(addr.ifa_addr, ours, 4);
	iff fam = {};
	fam.iff_af = 2;
	fam.iff_ifl = l;
	fam.iff_addrs = &addr;
	const bytes head = {0x18, 0x41, 0x03, 0x80, 0, 0, 0, 0x08, 0x06};
	// Just the fields for the operation and the two lengths vary. The body stays 20 bytes long, so
	// an announced protocol length of 16 is more than the frame holds.
	auto arp = [&](uint16_t op, uint8_t hlen, uint8_t plen) {
		bytes f = head;
		const bytes body = {0, 15, 8, 0, hlen, plen, 0, uint8_t(op), 0xaa, 0xbb, 10, 9, 0, 2,
		    0xcc, 0xdd, 0, 0, 0, 0};
		f.insert(f.end(), body.begin(), body.end());
		return f;
	};
	auto &c = fr_unit_of(l)->fu_inarp;
	// Accepted with 0 but not answered, as the unit has no address to give. The single entry in
	// sent after the next request confirms that this one produced none.
	EXPECT_EQ(fr_input(dev, packet(arp(8, 2, 4))), 0);
	EXPECT_EQ(c.nofamily, 1u) << "no IPv4 family yet";
	l->ifl_families = &fam;
	EXPECT_EQ(fr_input(dev, packet(arp(8, 2, 4))), 0);
	ASSERT_EQ(sent.size(), 1u);
	// The answer has operation 9, the unit's own DLCI bytes 0x18 0x41 and configured address as
	// the sender, and the asker's protocol address as the target. It also has a pad byte after
	// 0x03 that the request did not have.
	const bytes want = {0x18, 0x41, 0x03, 0x00, 0x80, 0, 0, 0, 0x08, 0x06, 0, 15, 8, 0, 2, 4, 0,
	    9, 0x18, 0x41, 10, 9, 0, 1, 0xcc, 0xdd, 10, 9, 0, 2};
	EXPECT_EQ(sent[0], want);
	EXPECT_EQ(c.replies, 1u);
	struct {
		bytes frame;
		// A pointer to member lets each row name the one counter that has to move. A null one
		// checks the received count alone.
		uint32_t fr_inarp_stats::*counter;
	} bad[] = {
	    {arp(9, 2, 4), nullptr},	// a reply: checked, dropped, nothing learned
	    {arp(9, 2, 16), &fr_inarp_stats::malformed},
	    {arp(8, 2, 16), &fr_inarp_stats::plen},
	    {arp(8, 6, 4), &fr_inarp_stats::hlen},
	    {arp(3, 2, 4), &fr_inarp_stats::invalid},
	    {bytes(head.begin(), head.end() - 0), &fr_inarp_stats::malformed},
	};
	for (auto &b : bad) {
		// This has to be a copy: c is a reference to the live counters, which the next call
		// changes.
		const fr_inarp_stats before = c;
		EXPECT_EQ(fr_input(dev, packet(b.frame)), 0);
		if (b.counter != nullptr)
			EXPECT_EQ(c.*b.counter, before.*b.counter + 1);
		EXPECT_EQ(c.received, before.received + 1);
	}
	EXPECT_EQ(sent.size(), 1u) << "no answer but to a request";
	EXPECT_EQ(c.replies, 1u);
	// The family is a local and the unit outlives this function, so the pointer is taken back
	// here.
	l->ifl_families = nullptr;
}

TEST_F(FrUnits, LmiFramesQueueUpToTheLimit)
{
	unit(1, 100);
	const bytes enq = {0x00, 0x01, 0x03, 0x08, 0x00, 0x75, 0x95, 0x01, 0x01, 0x01, 0x03, 0x02,
	    0x01, 0x00};
	// fr_input just queues an LMI frame, so nothing drains between the calls. The queue holds 250
	// frames and the next one is refused with ENOBUFS.
	for (int i = 0; i < 250; i++)
		ASSERT_EQ(fr_input(dev, packet(enq)), 0) << i;
	EXPECT_EQ(fr_input(dev, packet(enq)), ENOBUFS);
	// The handler takes them all: a user-side device counts what it got.
	const uint32_t before = fr_dev_of(dev)->fd_lmi.received;
	// Called directly to stand for the queue's handler. The received count moves here and not when
	// the frames were queued, and the refused frame is not part of it.
	fr_recv_LMI(nullptr);
	EXPECT_EQ(fr_dev_of(dev)->fd_lmi.received, before + 250);
	EXPECT_EQ(fr_dev_of(dev)->fd_lmi.stats.li_recv, 250u);
	EXPECT_EQ(fr_lmi_q.ifq_count, 0);
}

TEST_F(FrUnits, ANetworkSideTellsTheDownFlagOfAPointToPointUnit)
{
	// Takes the place of the device from SetUp. Both are in devs, so both are taken down at the
	// end.
	dev = fresh(FR_LF_DCE);
	ifl *l = unit(1, 100);
	// Whatever the making of the unit sent is thrown away, so the two entries counted below belong
	// to the two changes.
	sent.clear();
	ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P | FR_IFL_DOWN), 0);
	ASSERT_EQ(change_unit(l, {}, FR_IFL_P2P), 0);
	ASSERT_EQ(sent.size(), 2u);
	// The last three bytes are DLCI 100 and its state: 100 >> 4 is 0x06, 0x80 | 4 << 3 is 0xa0,
	// and 0x80 means inactive. The second message ends in 0x82, active.
	const bytes down = {0x00, 0x01, 0x03, 0x08, 0x00, 0x7d, 0x95, 0x01, 0x01, 0x02, 0x07, 0x03,
	    0x06, 0xa0, 0x80};
	EXPECT_EQ(sent[0], down);
	EXPECT_EQ(sent[1].back(), 0x82);
}

TEST_F(FrUnits, TheKeepaliveListPollsOnTheFakeClock)
{
	static uint32_t now = 1000;
	// Clock and random source have to be in place before the unit is made, because that is when
	// the device is listed and its first expiry computed. The variable is static as the lambda
	// captures nothing and stays installed after the test.
	fr_ka_clock = [] { return now; };
	fr_ka_random = [] { return 0u; };
	unit(1, 100);
	fr_dev *fd = fr_dev_of(dev);
	ASSERT_TRUE(fd->fd_listed);
	// The clock counts tenths of a second: 0.75 of 10 s is 7.5 s, or 75 ticks, with the random
	// part held at 0.
	EXPECT_EQ(fd->fd_expiry, now + 75) << "0.75 of T391 = 10 s";
	// One tick before the expiry nothing may be sent. The tick after it must send exactly one poll
	// and set the next expiry from the current time.
	now += 74;
	fr_keepalive_expire_timer(now);
	EXPECT_TRUE(sent.empty());
	now += 1;
	fr_keepalive_expire_timer(now);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0][5], FR_MSG_ENQUIRY);
	EXPECT_EQ(fd->fd_expiry, now + 75);
	EXPECT_EQ(fr_expire_time, now + 75);
	// The random part wraps at 50, so for an interval of 10 s the delay runs from 75 to 124 ticks.
	EXPECT_EQ(fr_ka_delay(10, 49), 75u + 49u);
	EXPECT_EQ(fr_ka_delay(10, 50), 75u) << "up to 1.25 of the interval";
	fr_ka_clock = [] { return now; };
}

} // namespace

namespace {

TEST_F(FrUnits, AnApsStandbyStopsItsKeepalivesAndTheActiveStartsThem)
{
	unit(1, 100);
	fr_dev *fd = fr_dev_of(dev);
	ASSERT_TRUE(fd->fd_listed);
	dev->ifd_ifflags |= FR_IFD_KAOFF;
	// The function acts on the flag as it finds it: set, the device leaves the list; clear, it is
	// listed again. The flag therefore has to be changed before the call.
	EXPECT_EQ(fr_ka_onoff_on_aps(dev), 0);
	EXPECT_FALSE(fd->fd_listed);
	fr_add_ifd_to_list(dev);
	EXPECT_FALSE(fd->fd_listed) << "a unit change does not start them either";
	dev->ifd_ifflags &= ~FR_IFD_KAOFF;
	EXPECT_EQ(fr_ka_onoff_on_aps(dev), 0);
	EXPECT_TRUE(fd->fd_listed);
	// Keepalives disabled: off the list, the LMI state gone with them.
	fd->fd_lmi.sent = 5;
	fd->fd_lmi.stats.full_recv = 3;
	fr_disable_ka_for_ifd(dev);
	EXPECT_FALSE(fd->fd_listed);
	EXPECT_EQ(fd->fd_lmi.sent, 0u);
	EXPECT_EQ(fd->fd_lmi.stats.full_recv, 0u);
	// A null device is accepted and ignored.
	fr_disable_ka_for_ifd(nullptr);
}

TEST_F(FrUnits, EnablingKeepalivesListsOnlyADeviceWithUnitsThatIsNoStandby)
{
	fr_dev *fd = fr_dev_of(dev);
	// The result is 0 although the device is not listed, so a caller cannot learn from it whether
	// polling has started.
	EXPECT_EQ(fr_enable_ka_for_ifd(dev), 0);
	EXPECT_FALSE(fd->fd_listed) << "no unit: nothing to poll for";
	unit(1, 100);
	// Making the unit already listed the device. It is taken off again so that the enable calls
	// below have something to do.
	fr_disable_ka_for_ifd(dev);
	ASSERT_FALSE(fd->fd_listed);
	dev->ifd_ifflags |= FR_IFD_KAOFF;
	EXPECT_EQ(fr_enable_ka_for_ifd(dev), 0);
	EXPECT_FALSE(fd->fd_listed) << "an APS standby sends no keepalives";
	dev->ifd_ifflags &= ~FR_IFD_KAOFF;
	EXPECT_EQ(fr_enable_ka_for_ifd(dev), 0);
	EXPECT_TRUE(fd->fd_listed);
	EXPECT_EQ(fr_dev_of(dev), fd) << "the record, with its DLCI tree, is kept";
	EXPECT_EQ(fr_enable_ka_for_ifd(nullptr), 0);
}

} // namespace

namespace {

TEST_F(FrUnits, StatisticsCarryTheLmiBlockInPlaceAndTheClearZeroesIt)
{
	static uint32_t now = 5000;
	fr_ka_clock = [] { return now; };
	fr_ka_random = [] { return 0u; };
	unit(1, 100);
	// Moves the clock to the first expiry, so that exactly one poll is sent and the sent count and
	// time have values to compare.
	now += 75;
	fr_keepalive_expire_timer(now);
	ASSERT_EQ(sent.size(), 1u);
	fr_ifd_state *s = fr_lmi_state_of(dev);
	ASSERT_NE(s, nullptr);
	ASSERT_EQ(s->sent, 1u);
	s->stats.unconfigured[5] = 0xa5;	// a DLCI the last full status named

	if_stats_desc desc{};
	ASSERT_EQ(dev->ifd_m.stat(dev, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
	// The LMI block is expected as a byte-for-byte copy of the live statistics, so a change to the
	// layout of fr_lmi_stats changes what is reported.
	const bytes lmi = tlv_value(desc.a, desc.a_len, 144);
	ASSERT_EQ(lmi.size(), sizeof(fr_lmi_stats));
	EXPECT_EQ(memcmp(lmi.data(), &s->stats, lmi.size()), 0);
	EXPECT_EQ(lmi[offsetof(fr_lmi_stats, unconfigured) + 5], 0xa5);
	// The encapsulation record is 24 bytes long: the flags in byte 0, then the words for messages
	// sent at 8, messages received at 12 and the time of the last send at 16.
	const bytes enc = tlv_value(desc.a, desc.a_len, 31);
	ASSERT_EQ(enc.size(), 24u);
	EXPECT_EQ(tlv_word(enc, 8), 1u) << "messages sent";
	EXPECT_EQ(tlv_word(enc, 12), 0u) << "none received";
	EXPECT_EQ(tlv_word(enc, 16), s->sent_at);
	EXPECT_EQ(enc[0], s->flags);
	EXPECT_EQ(tlv_value(desc.a, desc.a_len, 6).size(), 336u);
	EXPECT_EQ(tlv_value(desc.b, desc.b_len, 5).size(), 6u);
	EXPECT_TRUE(tlv_value(desc.b, desc.b_len, 144).empty()) << "LMI is a counter, not state";

	ASSERT_EQ(dev->ifd_m.stat(dev, RTM_CLEAR, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
	// The pointer taken before the clear is still used, since the state is zeroed in place and not
	// replaced.
	EXPECT_EQ(s->sent, 0u);
	const fr_lmi_stats zero{};
	EXPECT_EQ(memcmp(&s->stats, &zero, sizeof zero), 0);
	// Fetched once more because the first reply was filled before the clear. The report itself has
	// to show the zeroes, not just the state behind it.
	ASSERT_EQ(dev->ifd_m.stat(dev, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
	const bytes after = tlv_value(desc.a, desc.a_len, 144);
	ASSERT_EQ(after.size(), sizeof(fr_lmi_stats));
	EXPECT_EQ(memcmp(after.data(), &zero, sizeof zero), 0);
	EXPECT_EQ(tlv_word(tlv_value(desc.a, desc.a_len, 31), 8), 0u);
}

TEST_F(FrUnits, EachEncapsulationItsStatisticsTlvs)
{
	struct {
		const char *name;
		uint16_t link;
		bool unit;
		// Which of the two records the device must report, 24 bytes for the encapsulation and 176
		// for LMI. The frame-relay device reports both without having a unit.
		bool encap, lmi;
	} const cases[] = {
	    {"so-2/0/0", WAN_IFE_FR, false, true, true},
	    {"so-2/0/1", WAN_IFE_PPP, true, true, false},
	    {"so-2/0/2", WAN_IFE_CHDLC, true, true, false},
	    {"so-2/0/3", WAN_IFE_PPP, false, false, false},	// no unit, no PPP record
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// These devices do not go into devs, so the loop deletes the unit and then takes the
		// device down itself.
		ifd *d = make_dev(c.name, 0, 1500, c.link);
		ASSERT_NE(d, nullptr);
		ifl *l = nullptr;
		if (c.unit)
			ASSERT_EQ(make_unit(d, 0, {}, 0, 0, &l), 0);
		if_stats_desc desc{};
		ASSERT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
		EXPECT_EQ(tlv_value(desc.a, desc.a_len, 31).size(), c.encap ? 24u : 0u);
		EXPECT_EQ(tlv_value(desc.a, desc.a_len, 144).size(), c.lmi ? 176u : 0u);
		// A kind of statistics the device does not know is refused with -1.
		EXPECT_EQ(d->ifd_m.stat(d, RTM_GET, nullptr, 7, &desc), -1);
		if (l != nullptr)
			ASSERT_EQ(delete_unit(l), 0);
		ASSERT_EQ(d->ifd_m.ifdconfig(d, 3, nullptr), 0);
	}
}

} // namespace

namespace {

// A backup engine's DLCI channel comes from the replicated unit
// information of the request it serves; a request claiming information it
// lacks, or another object's, is refused.
TEST(FrDlciChannel, ChannelFromTheReplicatedRequest)
{
	// The first entry holds the channel that is wanted. The second is there to show that its
	// value, 9, is not picked instead.
	if_obj_entry unit_info[2] = {{6, 3, 0x1234}, {6, 4, 9}};
	struct {
		const char *what;
		bool has_request;
		uint8_t type, flags;
		void *addi;
		int want;
		uint32_t chan;
	} cases[] = {
	    {"no request", false, 6, 0, nullptr, 0, 0},
	    {"no information", true, 6, 0, unit_info, 0, 0},
	    {"a unit's", true, 6, RTCB_REQ_ADDI, unit_info, 0, 0x1234},
	    {"claimed, missing", true, 6, RTCB_REQ_ADDI, nullptr, EINVAL, 0},
	    {"a family's", true, 7, RTCB_REQ_ADDI, unit_info, EINVAL, 0},
	};
	for (auto &c : cases) {
		// The request holds pointers to the type, flags and information, not their values, so the
		// case it points into has to live through the call.
		net_request rq = {};
		rq.type = &c.type;
		rq.flags = &c.flags;
		rq.addi = &c.addi;
		// Starts at a value no case expects: the function has to write the channel every time,
		// with 0 when there is none and also when it refuses.
		uint32_t chan = 77;
		EXPECT_EQ(fr_set_dlci_chan_from_info(&chan, c.has_request ? &rq : nullptr), c.want)
		    << c.what;
		EXPECT_EQ(chan, c.chan) << c.what;
	}
}

} // namespace

namespace {

// On a backup engine a new DLCI takes the channel its master chose before
// the device's channel context maps it; without the master's information a
// mapping context refuses the DLCI and nothing is added.
TEST_F(FrUnits, ABackupTakesTheMastersChannel)
{
	// Static because the callback below captures nothing, and cleared because it would otherwise
	// keep its entries when the test is run again.
	static std::vector<uint32_t> mapped;
	mapped.clear();
	// Made while the engine is not yet a replica and the device has no channel context, so DLCI
	// 100 needs no master's information and never reaches the callback.
	ifl *l = unit(1, 100, 0);
	ASSERT_EQ(if_pfe_ifc_of(dev), nullptr);
	ASSERT_EQ(if_pfe_alloc_ifc(dev, IFC_ALLOC_MAP, [](ifl *, int op, void *, void *rq) {
		if (op == DLCI_IOCTL_ADD)
			mapped.push_back(*static_cast<dlci_request *>(rq)->chan);
		return 0;
	}), 0);
	if_pfe_ifc_of(dev)->ifc_flags |= IFC_F_MAPPED;
	vlx_cap_p->is_state_replica = 1;
	const uint32_t a101 = fr_key_hdlci(fr_dlci_key_of(101)), a102 = fr_key_hdlci(fr_dlci_key_of(102));
	fr_dlci *n = nullptr;
	EXPECT_EQ(fr_dlci_add(l, &n, a101), EINVAL) << "no request served";
	uint8_t type = 6, flags = 0;
	if_obj_entry info[1] = {{6, 3, 0x321}};
	void *addi = info;
	net_request rq = {};
	rq.type = &type;
	rq.flags = &flags;
	rq.addi = &addi;
	{
		// Makes rq the request being served for as long as the scope lasts, which is where
		// fr_dlci_add gets its information from.
		net_serving_scope s(&rq);
		EXPECT_EQ(fr_dlci_add(l, &n, a101), EINVAL) << "a request without the master's";
		// The request points to this variable, so setting it here turns the same request into one
		// that carries the master's information.
		flags = RTCB_REQ_ADDI;
		ASSERT_EQ(fr_dlci_add(l, &n, a102), 0);
	}
	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(fr_dlci_find(dev, a101, nullptr), nullptr);
	ASSERT_EQ(fr_dlci_find(dev, a102, nullptr), l);
	// One entry proves that the two refused attempts stopped before the context was asked to map
	// anything, and that the master's channel was already in the request when it was.
	EXPECT_EQ(mapped, std::vector<uint32_t>{0x321});
	EXPECT_EQ(n->dn.dn_chan, 0x321u);
	// The DLCI is removed while the context that mapped it still exists.
	fr_dlci_delete_node(l, a102);
	(void)if_pfe_free_ifc(dev);
}

} // namespace
