// ISO over PPP and Cisco HDLC units: the family MTU, the link headers by
// negotiated compression, segments each behind the header, the shared
// family next hop and its down checks, and PDUs arriving in HDLC frames
// that go through ISO input and are answered over the same link.

#include "iso_fixture.h"
#include "../netinet6/media/mpls6_fixture.h"
#include "net/if_wan_media.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "net/if_fambind.h"
#include "net/netisr.h"
#include "netiso/esis.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_sppp.h"
#include "netwan/if_spppsubr.h"
#include "sys/endian.h"

#include <map>

using namespace isotest;

namespace {

std::vector<bytes> frames;
uint32_t marks;
bool aggregate;

// The WAN media's records of the test units: their PPP state.
std::map<const ifl *, wan_unit> units;
const wan_media_ops fake_wan = {
    [](const ifd *) { return WAN_PPP; },
    [](const ifl *l) {
	    auto i = units.find(l);
	    return i != units.end() ? &i->second : nullptr;
    },
    nullptr, nullptr, nullptr,
};

int
capture(ifd *, mbuf *m)
{
	frames.push_back(bytes_of(m));
	m_freem(m);
	return 0;
}

uint32_t dev_mtu(const ifd *) { return 4474; }

bool
unit_marks(const ifl *, in_uppp_unit *out)
{
	*out = {};
	out->negotiated = marks;
	out->aggregate = aggregate;
	return true;
}
const in_uppp_module_ops marks_module = {unit_marks, nullptr, nullptr, nullptr, nullptr};

constexpr uint16_t ENCAP_PPP = 4, ENCAP_CISCO = 6;

struct serial_unit {
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	serial_unit(const char *name, uint16_t encaps)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_encaps = encaps;
		dev.ifd_m.output = capture;
		in_wan_dev_mtu_fn = dev_mtu;
		in_uppp_module = &marks_module;
		marks = 0;
		aggregate = false;
		wan_media = &fake_wan;
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		units[&unit] = {};
		frames.clear();
	}
	~serial_unit()
	{
		if (fam != nullptr)
			EXPECT_EQ(iso_sppp_iffconfig(&unit, fam, 3, nullptr, nullptr, nullptr), 0);
		ifl_detach(&unit);
		ifd_detach(&dev);
		units.erase(&unit);
		wan_media = nullptr;
		in_uppp_module = nullptr;
		in_wan_dev_mtu_fn = nullptr;
	}
	int add(uint32_t mtu = 0)
	{
		iff_config_req rq = {};
		rq.mtu = mtu;
		rq.af = AF_ISO_RT;
		return iso_sppp_iffconfig(&unit, nullptr, 1, &rq, &fam, nullptr);
	}
	// The PPP layer's state update once OSINLCP opened (or closed).
	void ncp(bool open, uint32_t mtu = 0)
	{
		uint8_t &cp = units[&unit].wu_ppp_cp;
		cp = open ? uint8_t(cp | WAN_PPP_OSINLCP_OPEN) : uint8_t(cp & ~WAN_PPP_OSINLCP_OPEN);
		iff_config_req rq = {};
		rq.flags = fam->iff_flags;
		rq.mtu = mtu;
		rq.change = 0x1;
		ASSERT_EQ(iso_sppp_iffconfig(&unit, fam, 2, &rq, nullptr, nullptr), 0);
	}
	void ncp_open() { ncp(true); }
	serial_unit(const serial_unit &) = delete;
	serial_unit &operator=(const serial_unit &) = delete;
};

const bytes our_net = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const bytes their_area = {0x49, 0x00, 0x01, 0x22};

} // namespace

// The family MTU leaves room for the longest link header the unit's PDUs
// take: PPP's 4 bytes, Cisco HDLC's 5, and 5 on a unit of an aggregated
// device (device MTU 4474).
TEST(IsoSppp, FamilyMtuAndItsRequests)
{
	struct row {
		uint16_t encaps;
		bool aggregate;
		uint32_t mtu;
		uint32_t want;
	} rows[] = {
	    {ENCAP_PPP, false, 0, 4470}, {ENCAP_PPP, false, 9000, 4470},
	    {ENCAP_PPP, false, 4470, 4470}, {ENCAP_PPP, true, 0, 4469},
	    {ENCAP_CISCO, false, 0, 4469}, {ENCAP_CISCO, false, 1500, 1500},
	    {ENCAP_CISCO, false, 4470, 4469}, {ENCAP_CISCO, false, 9000, 4469},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(testing::Message() << w.encaps << " " << w.aggregate << " " << w.mtu);
		serial_unit s("so-0/0/0", w.encaps);
		aggregate = w.aggregate;
		ASSERT_EQ(s.add(w.mtu), 0);
		EXPECT_EQ(s.fam->iff_mtu, w.want);
		// The largest PDU leaves in one frame within the device MTU.
		if (w.mtu == 0 && !w.aggregate) {
			pdu p;
			p.data = bytes(w.want - uint32_t(p.header_len()), 0x11);
			const bytes b = p.build();
			ASSERT_EQ(b.size(), w.want);
			ASSERT_EQ(iso_sppp_output(&s.unit, chain_of(b, 0), nullptr), 0);
			ASSERT_EQ(frames.size(), 1u);
			EXPECT_EQ(frames[0].size(), 4474u);
		}
	}
	serial_unit s("so-0/0/1", ENCAP_CISCO);
	ASSERT_EQ(s.add(), 0);
	iff *second = nullptr;
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	EXPECT_EQ(iso_sppp_iffconfig(&s.unit, nullptr, 1, &rq, &second, nullptr), EISCONN);
	for (uint32_t bad : {1u, 2u, 3u}) {
		rq.mtu = bad;
		EXPECT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 2, &rq, nullptr, nullptr), EINVAL);
	}
	EXPECT_EQ(s.fam->iff_mtu, 4469u);
	// A device MTU that shrinks lowers the family's, one that grows not.
	s.fam->iff_mtu = 9000;
	EXPECT_EQ(iso_sppp_ifchange(s.fam, 0x4, 0), 0);
	EXPECT_EQ(s.fam->iff_mtu, 4469u);
	s.fam->iff_mtu = 1000;
	EXPECT_EQ(iso_sppp_ifchange(s.fam, 0x4, 0), 0);
	EXPECT_EQ(s.fam->iff_mtu, 1000u);
	// Addresses keep the family.
	ASSERT_EQ(ifa_op(s.fam, 1, our_net), 0);
	EXPECT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 3, nullptr, nullptr, nullptr), EISCONN);
	ASSERT_EQ(ifa_op(s.fam, 3, our_net), 0);
}

// The family of a PPP unit follows OSINLCP: down until it opens, down
// again when it closes. A PPP-state update moves nothing else, a plain
// change takes the negotiated MTU when none is configured, and the
// family's delete leaves the control protocol closed.
TEST(IsoSppp, FamilyFollowsOsinlcp)
{
	serial_unit s("so-0/5/0", ENCAP_PPP);
	ASSERT_EQ(s.add(1500), 0);
	EXPECT_TRUE(s.fam->iff_flags & ISO_IFF_CTL_DOWN);
	s.ncp(false, 1000);
	EXPECT_TRUE(s.fam->iff_flags & ISO_IFF_CTL_DOWN);
	EXPECT_EQ(s.fam->iff_mtu, 1500u);
	s.ncp(true, 1000);
	EXPECT_FALSE(s.fam->iff_flags & ISO_IFF_CTL_DOWN);
	EXPECT_EQ(s.fam->iff_mtu, 1500u);
	// A configuration change keeps the protocol's state.
	units[&s.unit].wu_ppp_mtu = 1400;
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	rq.flags = ISO_IFF_CTL_DOWN;
	ASSERT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 2, &rq, nullptr, nullptr), 0);
	EXPECT_FALSE(s.fam->iff_flags & ISO_IFF_CTL_DOWN);
	EXPECT_EQ(s.fam->iff_mtu, 1400u);
	rq.mtu = 1200;
	ASSERT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(s.fam->iff_mtu, 1200u);
	s.ncp(false);
	EXPECT_TRUE(s.fam->iff_flags & ISO_IFF_CTL_DOWN);
	s.ncp(true);
	ASSERT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 3, nullptr, nullptr, nullptr), 0);
	s.fam = nullptr;
	EXPECT_FALSE(units[&s.unit].wu_ppp_cp & WAN_PPP_OSINLCP_OPEN);
	// A unit without PPP state refuses the update.
	ASSERT_EQ(s.add(), 0);
	units.erase(&s.unit);
	rq = {};
	rq.change = 0x1;
	EXPECT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 2, &rq, nullptr, nullptr), EINVAL);
	units[&s.unit] = {};
}

TEST(IsoSppp, HeadersByCompressionAndOnCiscoHdlc)
{
	struct row {
		uint16_t encaps;
		uint32_t marks;
		bytes hdr;
	} rows[] = {
	    {ENCAP_PPP, 0, {0xff, 0x03, 0x00, 0x23}},
	    {ENCAP_PPP, UPPP_ACFC, {0x00, 0x23}},
	    {ENCAP_PPP, UPPP_PFC, {0xff, 0x03, 0x23}},
	    {ENCAP_PPP, UPPP_ACFC | UPPP_PFC, {0x23}},
	    {ENCAP_CISCO, UPPP_ACFC | UPPP_PFC, {0x0f, 0x00, 0xfe, 0xfe, 0x00}},
	};
	const bytes isis(40, 0x83);
	for (const row &w : rows) {
		SCOPED_TRACE(w.hdr.size());
		serial_unit s("so-0/1/0", w.encaps);
		ASSERT_EQ(s.add(), 0);
		marks = w.marks;
		ASSERT_EQ(iso_sppp_output(&s.unit, chain_of(isis, 0), nullptr), 0);
		ASSERT_EQ(frames.size(), 1u);
		bytes want = w.hdr;
		want.insert(want.end(), isis.begin(), isis.end());
		EXPECT_EQ(frames[0], want);
		// The rewrite is the whole header, whatever was negotiated.
		rnh nh = {};
		nh.rnh_type = RNH_UNICAST;
		nh.rnh_iff = s.fam;
		const uint8_t *rw = nullptr;
		const int n = iso_sppp_getrewrite(&nh, 0, &rw);
		ASSERT_NE(rw, nullptr);
		EXPECT_EQ(bytes(rw, rw + n), w.encaps == ENCAP_PPP ? (bytes{0xff, 0x03, 0x00, 0x23})
								   : w.hdr);
	}
}

TEST(IsoSppp, LongPdusLeaveInSegmentsEachBehindTheHeader)
{
	serial_unit s("so-0/2/0", ENCAP_PPP);
	ASSERT_EQ(s.add(1500), 0);
	pdu p;
	p.data = bytes(4000, 0x5a);
	ASSERT_EQ(iso_sppp_output(&s.unit, chain_of(p.build(), 0, 300), nullptr), 0);
	ASSERT_EQ(frames.size(), 3u);
	size_t carried = 0;
	for (const bytes &f : frames) {
		ASSERT_GT(f.size(), 5u);
		EXPECT_LE(f.size(), 1504u);
		EXPECT_EQ(bytes(f.begin(), f.begin() + 4), (bytes{0xff, 0x03, 0x00, 0x23}));
		EXPECT_EQ(f[4], 0x81);
		EXPECT_EQ(be16_get(&f[4 + 5]), f.size() - 4);
		EXPECT_TRUE(fletcher_ok(&f[4], f[5]));
		carried += f.size() - 4 - f[5];
	}
	EXPECT_EQ(carried, 4000u);
	// A PDU that may not be segmented is refused.
	frames.clear();
	p.seg_ok = false;
	EXPECT_EQ(iso_sppp_output(&s.unit, chain_of(p.build(), 0), nullptr), EMSGSIZE);
	EXPECT_TRUE(frames.empty());
}

TEST(IsoSppp, OneFamilyNextHopAndItsDownChecks)
{
	serial_unit s("so-0/3/0", ENCAP_PPP);
	ASSERT_EQ(s.add(), 0);
	rnh *a = nullptr, *b = nullptr, *c = nullptr;
	ASSERT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &a), 0);
	ASSERT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &b), 0);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a->rnh_af, AF_ISO_RT);
	EXPECT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_LOCAL, 0, nullptr, nullptr, &c), EINVAL);
	EXPECT_EQ(iso_sppp_unnum_nexthop(s.fam, 0x2, RNH_UNICAST, 0, nullptr, nullptr, &c), EINVAL);
	EXPECT_EQ(c, nullptr);
	// Bit 0 marks the route layer's own requests (a route through the
	// unit): the same next hop.
	ASSERT_EQ(iso_sppp_unnum_nexthop(s.fam, 0x1, RNH_UNICAST, 0, nullptr, nullptr, &c), 0);
	EXPECT_EQ(c, a);
	rnh_unref(c);
	c = nullptr;
	const bytes isis(30, 0x83);
	struct row {
		const char *what;
		void (*set)(serial_unit &);
		int error;
		size_t frames;
	} rows[] = {
	    {"control protocol not open", [](serial_unit &) {}, ENETDOWN, 0},
	    {"open", [](serial_unit &u) { u.ncp_open(); }, 0, 1},
	    {"device down", [](serial_unit &u) { u.dev.ifd_ifflags |= 0x1; }, ENETDOWN, 0},
	    {"unit down", [](serial_unit &u) { u.unit.ifl_flags |= 0x2; }, ENETDOWN, 0},
	    {"transmitter blocked", [](serial_unit &u) { u.dev.ifd_devflags |= IFD_XMIT_BLOCKED; },
		ENOBUFS, 0},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		w.set(s);
		frames.clear();
		EXPECT_EQ(a->rnh_output(a, chain_of(isis, 0), CLNP_LOCAL), w.error);
		EXPECT_EQ(frames.size(), w.frames);
		s.dev.ifd_ifflags = 0;
		s.unit.ifl_flags = 0;
		s.dev.ifd_devflags = 0;
	}
	// The family keeps its own reference when the requesters let go; a
	// holder past the family's deletion keeps a discard.
	EXPECT_EQ(a->rnh_refcnt, 3u);
	rnh_unref(b);
	EXPECT_EQ(a->rnh_refcnt, 2u);
	ASSERT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 3, nullptr, nullptr, nullptr), 0);
	s.fam = nullptr;
	EXPECT_EQ(a->rnh_refcnt, 1u);
	EXPECT_TRUE(a->rnh_kflags & RNHKF_DETACHED);
	EXPECT_EQ(a->rnh_iff, nullptr);
	rnh_unref(a);
}

// Label data makes the family next hop's labelled next hop; the request's
// own reference on the family next hop is not kept, the labelled one
// holds it.
TEST(IsoSppp, LabelledNextHopsOfTheFamilyNextHop)
{
	serial_unit s("so-0/3/1", ENCAP_PPP);
	ASSERT_EQ(s.add(), 0);
	const tagt pop = media6test::lbl(TAGOP_POP_INNER), push = media6test::lbl(TAGOP_PUSH, 77);
	rnh *nh = nullptr, *shared = nullptr;
	{
		const rnh_derived_hooks *saved = rnh_derived;
		rnh_derived = nullptr;
		EXPECT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, &pop, &nh),
		    EOPNOTSUPP) << "no MPLS layer";
		rnh_derived = saved;
	}
	media6test::with_mpls m(&s.unit);
	EXPECT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, &pop, &nh), ENOENT)
	    << "no MPLS family to pop into";
	m.family();
	EXPECT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, &push, &nh),
	    EOPNOTSUPP);
	EXPECT_EQ(nh, nullptr);
	ASSERT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, &pop, &nh), 0);
	ASSERT_NE(nh, nullptr);
	shared = tag_ipnhfind(nh);
	ASSERT_NE(shared, nullptr);
	EXPECT_NE(nh, shared);
	EXPECT_EQ(shared->rnh_af, AF_ISO_RT);
	EXPECT_EQ(nh->rnh_addr, nullptr);
	EXPECT_EQ(shared->rnh_refcnt, 2u) << "the family's and the labelled next hop's";
	const uint32_t parent = shared->rnh_index;
	ASSERT_EQ(iso_sppp_iffconfig(&s.unit, s.fam, 3, nullptr, nullptr, nullptr), 0);
	s.fam = nullptr;
	EXPECT_EQ(rnh_lookup(parent), nullptr);
}

TEST(IsoSppp, EchoRequestInAnHdlcFrameIsAnsweredOverTheLink)
{
	serial_unit s("so-0/4/0", ENCAP_CISCO);
	ASSERT_EQ(s.add(), 0);
	ASSERT_EQ(ifa_op(s.fam, 1, our_net), 0);
	rnh *nh = nullptr;
	ASSERT_EQ(iso_sppp_unnum_nexthop(s.fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	uint8_t key[20] = {};
	memcpy(key, their_area.data(), their_area.size());
	rt *back = rt_add(default_table(), uint16_t(their_area.size() * 8), key, 0, RT_DAEMON, 0, 0,
	    nh, nullptr);
	ASSERT_NE(back, nullptr);
	pdu req;
	req.dst = our_net;
	req.dst.push_back(0);
	const bytes pdu_bytes = req.build();
	bytes frame = {0x0f, 0x00, 0xfe, 0xfe, 0x00};
	frame.insert(frame.end(), pdu_bytes.begin(), pdu_bytes.end());
	ASSERT_EQ(ciscohdlc_input(&s.dev, chain_of(frame, 0)), 0);
	mbuf *q = ifq_dequeue(&esisintrq);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(m_pkthdr(q).rcv_ifl_index, s.unit.ifl_index);
	EXPECT_EQ(bytes_of(q), pdu_bytes);
	esisintr(q);
	ASSERT_EQ(frames.size(), 1u);
	const bytes &out = frames[0];
	ASSERT_GT(out.size(), 5u + 9u);
	EXPECT_EQ(bytes(out.begin(), out.begin() + 5), (bytes{0x0f, 0x00, 0xfe, 0xfe, 0x00}));
	EXPECT_EQ(out[5], 0x81);
	EXPECT_EQ(out[5 + 4] & 0x1f, CLNP_ECR);
	EXPECT_TRUE(fletcher_ok(&out[5], out[6]));
	rt_delete(default_table(), back);
	rnh_unref(nh);
	ASSERT_EQ(ifa_op(s.fam, 3, our_net), 0);
}

TEST(IsoP2p, OnlyIsoPdusOfAUnitWithTheFamilyAreQueued)
{
	iso_unit with("isop0", &test_link_procs);
	ifd bare_dev = {};
	ifl bare = {};
	std::strcpy(bare_dev.ifd_name, "isop1");
	ASSERT_EQ(ifd_attach(&bare_dev), 0);
	ASSERT_EQ(ifl_attach(&bare_dev, &bare, 0), 0);
	struct row {
		uint8_t first;
		bool family;
		int error;
	} rows[] = {
	    {0x81, true, 0}, {0x82, true, 0}, {0x83, true, 0}, {0x84, true, EPROTONOSUPPORT},
	    {0x45, true, EPROTONOSUPPORT}, {0x81, false, EAFNOSUPPORT},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(int(w.first));
		bytes b(30, 0);
		b[0] = w.first;
		const int before = esisintrq.ifq_count;
		EXPECT_EQ(iso_p2p_input(chain_of(b, w.family ? with.index() : bare.ifl_index)),
		    w.error);
		EXPECT_EQ(esisintrq.ifq_count - before, w.error == 0 ? 1 : 0);
		while (mbuf *m = ifq_dequeue(&esisintrq))
			m_freem(m);
	}
	// An empty packet is no PDU.
	mbuf *m = chain_of({}, with.index());
	EXPECT_EQ(iso_p2p_input(m), EPROTONOSUPPORT);
	ifl_detach(&bare);
	ifd_detach(&bare_dev);
}
