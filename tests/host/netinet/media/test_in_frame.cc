// IPv4 on frame-relay units: the DLCI headers of each address size and
// encapsulation, the MTU rules with their E2BIG cases, the point-to-point
// family next hop and its packets, the rewrites the engines and the
// backup are told (two families in turn through the one record buffer),
// static DLCI maps on a multipoint unit with their refusals, and the
// member-link family of multilink bundles.

#include "media_fixture.h"

#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/in_procs.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/media/in_frame.h"
#include "netinet/media/in_media.h"

namespace mediatest {
namespace {

constexpr uint8_t FR = 5;
// Q.922 addresses (first byte in the low bits of the word) of DLCI 100
// in 2, 3 and 4 bytes, and DLCI 200 in 2.
const std::vector<uint8_t> DLCI2 = {0x18, 0x41}, DLCI3 = {0x00, 0x10, 0x91},
			   DLCI4 = {0x00, 0x00, 0x02, 0x91}, DLCI200 = {0x30, 0x81};

std::vector<uint8_t>
cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class Frame : public ::testing::Test, public WanDevices {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(iff_binding_register(IFF_LINK_FRAME, AF_INET_RT, in_fr_iffconfig), 0);
		ASSERT_EQ(iff_binding_register(IFF_LINK_FRAME, 44, ml_fr_iffconfig), 0);
	}
	ifd *dev = nullptr;
	void SetUp() override { dev = make_dev("so-0/0/0", 13, FR, 1500); }
	void TearDown() override
	{
		clear();
		EXPECT_EQ(inframe_nh_count(), 0u);
	}

	ifl *p2p(uint32_t n, const std::vector<uint8_t> &dlci, uint8_t encaps = 0)
	{
		return make_fr_unit(dev, n, encaps, sdl(32, dlci), IFF_POINTOPOINT);
	}
	// A family of a multipoint unit with the subnet: the family's table.
	rtb *subnet_table(ifl *l, addr_req &sub)
	{
		iff *f = fam(l);
		ifa *a = nullptr;
		return inframe_ifarequest(f, 1, &sub.rq, &a) == 0 ? in_iff_rtb(f) : nullptr;
	}
	iff *fam(ifl *l, uint32_t mtu = 0, int *error = nullptr) { return wan_family(l, mtu, error); }
};

TEST_F(Frame, HeaderOfEachAddressSizeAndEncapsulation)
{
	struct {
		const char *what;
		std::vector<uint8_t> dlci;
		uint8_t encaps;
		std::vector<uint8_t> hdr;
		uint32_t mtu;
	} rows[] = {
	    {"2-byte", DLCI2, 0, cat(DLCI2, {0x03, 0xcc}), 1496},
	    {"3-byte, pad", DLCI3, 0, cat(DLCI3, {0x03, 0x00, 0xcc}), 1494},
	    {"4-byte", DLCI4, 0, cat(DLCI4, {0x03, 0xcc}), 1494},
	    {"PPP over FR", DLCI2, 12, cat(DLCI2, {0x03, 0xcf, 0x00, 0x21}), 1494},
	    {"ethertype", DLCI2, 70, cat(DLCI2, {0x08, 0x00}), 1496},
	};
	uint32_t n = 1;
	for (auto &r : rows) {
		ifl *l = p2p(n++, r.dlci, r.encaps);
		ASSERT_NE(l, nullptr) << r.what;
		iff *f = fam(l);
		ASSERT_NE(f, nullptr) << r.what;
		const fr_rewrite &rw = in_frame_of(f)->fi_rw;
		EXPECT_EQ(std::vector<uint8_t>(rw.hdr, rw.hdr + rw.len), r.hdr) << r.what;
		EXPECT_EQ(rw.set, 1) << r.what;
		EXPECT_EQ(f->iff_mtu, r.mtu) << r.what;
		EXPECT_EQ(in_frame_of(f)->fi_six, rw.len == 6 ? 1u : 0u) << r.what;
		EXPECT_EQ(bool(f->iff_flags & IFFF_HARDDOWN), r.encaps == 12) << r.what;
	}
}

TEST_F(Frame, CongestionAndCommandBitsAreCleared)
{
	struct {
		uint32_t in, out;
	} rows[] = {{0x4e1a, 0x4018}, {0x911e02, 0x911000}, {0x91020e02, 0x91020000}};
	for (auto &r : rows)
		EXPECT_EQ(inframe_normalize(r.in), r.out) << std::hex << r.in;
}

TEST_F(Frame, RequestedMtuMustFitTheDeviceWithTheHeader)
{
	ifl *l = p2p(1, DLCI2);
	int e = 0;
	EXPECT_EQ(fam(l, 1497, &e), nullptr);
	EXPECT_EQ(e, E2BIG);
	iff *f = fam(l, 1496);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_mtu, 1496u);
	EXPECT_EQ(family(l, f, 2, 1497, 0, nullptr), E2BIG);
	EXPECT_EQ(f->iff_mtu, 1496u);
	EXPECT_EQ(family(l, f, 2, 1000, 0, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 1000u);
	ifl *wide = p2p(2, DLCI4);
	EXPECT_EQ(fam(wide, 1495, &e), nullptr);
	EXPECT_EQ(e, E2BIG);
	// A smaller device MTU lowers the family's.
	uint32_t mtu = 900;
	memcpy(static_cast<uint8_t *>(dev->ifd_media_rec) + 8, &mtu, 4);
	EXPECT_EQ(in_fr_ifchange(f, 0x4, 0), 0);
	EXPECT_EQ(f->iff_mtu, 896u);
}

TEST_F(Frame, OnlyTheListedKindsOfNextHopAreMade)
{
	ifl *l = p2p(1, DLCI2);
	iff *f = fam(l);
	const uint8_t dst[4] = {10, 0, 0, 1};
	const uint32_t before = inframe_nh_count();
	EXPECT_EQ(inframe_nhalloc(3, f, dst, 0), nullptr);
	EXPECT_EQ(inframe_nh_count(), before);
	rnh *nh = inframe_nhalloc(RNH_UNICAST, f, dst, 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(nh->rnh_output, discard_output);
	EXPECT_EQ(inframe_nh_count(), before + 1);
	inframe_nhdrop(nh);
	EXPECT_EQ(inframe_nh_count(), before);
}

TEST_F(Frame, PointToPointPacketsLeaveBehindTheDlciHeader)
{
	ifl *l = p2p(1, DLCI3);
	iff *f = fam(l, 576);
	rnh *nh = nullptr;
	EXPECT_EQ(inframe_nhrequest(f, 2, RNH_UNICAST, 0, nullptr, nullptr, &nh), EINVAL);
	EXPECT_EQ(inframe_nhrequest(f, 0, RNH_REJECT, 0, nullptr, nullptr, &nh), EOPNOTSUPP);
	ASSERT_EQ(inframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(in_frame_of(f)->fi_six, 2u);	// the family's and its next hop's
	const auto hdr = cat(DLCI3, {0x03, 0x00, 0xcc});
	ip_pkt small;
	ASSERT_EQ(nh->rnh_output(nh, out_packet(small.bytes()), 0), 0);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0].bytes, cat(hdr, small.bytes()));
	ip_pkt big;
	big.payload.assign(1000, 0x77);
	ASSERT_EQ(nh->rnh_output(nh, out_packet(big.bytes()), 0), 0);
	ASSERT_GE(frames.size(), 3u);
	for (size_t i = 1; i < frames.size(); i++) {
		EXPECT_EQ(std::vector<uint8_t>(frames[i].bytes.begin(), frames[i].bytes.begin() + 6), hdr);
		EXPECT_LE(frames[i].bytes.size() - 6, 576u);
	}
	// Multicast leaves behind the family's own header.
	ASSERT_EQ(inframe_moutput(f, out_packet(small.bytes()), nullptr), 0);
	EXPECT_EQ(frames.back().bytes, cat(hdr, small.bytes()));
	rnh_unref(nh);
}

// The family holds a reference of its own on its next hop: requesters
// letting go leave it with the family (same next hop, same index), and
// the family's delete leaves a late holder a discard, off the binding's
// list, that goes when the holder lets go.
TEST_F(Frame, FamilyKeepsItsNextHopAndALateHolderADiscard)
{
	ifl *l = p2p(1, DLCI3);
	iff *f = fam(l);
	const uint32_t before = inframe_nh_count();
	rnh *a = nullptr, *b = nullptr;
	ASSERT_EQ(inframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &a), 0);
	ASSERT_EQ(inframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &b), 0);
	ASSERT_EQ(a, b);
	EXPECT_EQ(a->rnh_refcnt, 3u);
	const uint32_t index = a->rnh_index;
	rnh_unref(a);
	rnh_unref(b);
	ASSERT_EQ(in_frame_of(f)->in.ii_nh, a);
	EXPECT_EQ(a->rnh_refcnt, 1u);
	EXPECT_EQ(inframe_nh_count(), before + 1);
	EXPECT_EQ(in_frame_of(f)->fi_six, 2u);	// the family's and its next hop's
	rnh *again = nullptr;
	ASSERT_EQ(inframe_nhrequest(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	ASSERT_EQ(again, a);
	EXPECT_EQ(again->rnh_index, index);
	ASSERT_EQ(family(l, f, 3, 0, 0, nullptr), 0);
	EXPECT_EQ(again->rnh_refcnt, 1u);
	EXPECT_TRUE(again->rnh_kflags & RNHKF_DETACHED);
	EXPECT_EQ(again->rnh_type, RNH_DISCARD);
	EXPECT_EQ(again->rnh_iff, nullptr);
	EXPECT_EQ(inframe_nh_count(), before);
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	frames.clear();
	(void)again->rnh_output(again, m, 0);
	EXPECT_TRUE(frames.empty());
	rnh_unref(again);
}

TEST_F(Frame, RewritesForTheEnginesAndTheBackupTwoFamiliesInTurn)
{
	ifl *a = p2p(1, DLCI2), *b = p2p(2, DLCI4);
	iff *fa = fam(a), *fb = fam(b);
	rnh *na = nullptr, *nb = nullptr;
	ASSERT_EQ(inframe_nhrequest(fa, 0, RNH_UNICAST, 0, nullptr, nullptr, &na), 0);
	ASSERT_EQ(inframe_nhrequest(fb, 0, RNH_UNICAST, 0, nullptr, nullptr, &nb), 0);
	const uint8_t *p = nullptr;
	ASSERT_EQ(inframe_getrewrite(na, 0, &p), 4);
	EXPECT_EQ(std::vector<uint8_t>(p, p + 4), cat(DLCI2, {0x03, 0xcc}));
	ASSERT_EQ(inframe_getrewrite(nb, 2, &p), 4);
	EXPECT_EQ(std::vector<uint8_t>(p, p + 4), DLCI4);
	EXPECT_EQ(inframe_getrewrite(nb, 2, nullptr), 0);
	// Each caller copies the record at once; the next call reuses it.
	std::vector<std::vector<uint8_t>> copies;
	for (rnh *nh : {na, nb, na}) {
		int n = inframe_getrewrite(nh, IFFP_GETREPLICATION, &p);
		ASSERT_GT(n, 12);
		copies.emplace_back(p, p + n);
	}
	// Each DLCI is in its device's tree: the record carries its channel
	// (0 on a device without a channel context).
	EXPECT_EQ(copies[0], (std::vector<uint8_t>{16, 18, 0, 0, 0, 0, 0, 0, 32, 0, 2, 2, 0x18, 0x41,
	    0, 0}));
	EXPECT_EQ(copies[1], cat(cat({18, 18, 0, 0, 0, 0, 0, 0, 32, 0, 4, 2}, DLCI4), {0, 0}));
	EXPECT_EQ(copies[2], copies[0]);
	rnh *reject = inframe_nhalloc(RNH_REJECT, fa, nullptr, 0);
	EXPECT_EQ(inframe_getrewrite(reject, 0, &p), 0);
	inframe_nhdrop(reject);
	rnh_unref(na);
	rnh_unref(nb);
}

// A DLCI map's link-level address with the DLCI's Q.922 bytes.
std::vector<uint8_t>
map_ll(const std::vector<uint8_t> &dlci)
{
	return sdl(32, dlci);
}

TEST_F(Frame, StaticDlciMapsOnAMultipointUnit)
{
	ifl *l = make_unit(dev, 1, 0, {}, IFF_NOMULTICAST);	// DLCIs by map only
	iff *f = fam(l);
	rtb *t = in_iff_rtb(f);
	ASSERT_NE(t, nullptr);
	addr_req sub({10, 50, 0, 1}, {10, 50, 0, 0}, 24);
	ifa *a = nullptr;
	ASSERT_EQ(inframe_ifarequest(f, 1, &sub.rq, &a), 0);
	ASSERT_NE(a->ifa_remote_nh, nullptr);
	EXPECT_EQ(a->ifa_remote_nh->rnh_type, RNH_REJECT);
	const uint8_t peer[4] = {10, 50, 0, 2}, other[4] = {10, 51, 0, 2};
	const uint32_t idx = l->ifl_index;
	// FECN, BECN, DE and C/R set on the map: stored clear.
	auto noisy = map_ll({0x1a, 0x4f});
	rt *r = nullptr;
	struct {
		const char *what;
		uint16_t plen;
		const uint8_t *dst;
		uint8_t type, nhtype;
		std::vector<uint8_t> ll;
		bool no_ll;
		int error;
	} bad[] = {
	    {"not a host", 24, peer, 9, 2, noisy, false, EINVAL},
	    {"not unicast", 32, peer, 9, 1, noisy, false, EINVAL},
	    {"route type", 32, peer, 7, 2, noisy, false, EINVAL},
	    {"no link address", 32, peer, 9, 2, {}, true, EDESTADDRREQ},
	    {"short record", 32, peer, 9, 2, {12, 18, 0, 0, 0, 0, 0, 0, 32, 0, 2, 0}, false,
		EDESTADDRREQ},
	    {"address of 5", 32, peer, 9, 2, map_ll({0x18, 0x40, 0, 0, 1}), false, EINVAL},
	    {"EA says 3 bytes", 32, peer, 9, 2, map_ll({0x18, 0x40, 0x01, 0x00}), false, EINVAL},
	    {"outside the subnets", 32, other, 9, 2, noisy, false, ENOENT},
	    {"our own address", 32, sub.local, 9, 2, noisy, false, EEXIST},
	};
	for (auto &c : bad) {
		EXPECT_EQ(inframe_rtrequest(t, 1, c.plen, c.dst, c.type, idx, c.nhtype, 0,
		    c.no_ll ? nullptr : c.ll.data(), &r), c.error) << c.what;
		EXPECT_EQ(inframe_nh_count(), 1u) << c.what;	// the subnet's only
	}
	ASSERT_EQ(inframe_rtrequest(t, 1, 32, peer, 9, idx, 2, 0, noisy.data(), &r), 0);
	ASSERT_NE(r, nullptr);
	rnh *nh = r->rt_nh;
	const fr_rewrite &rw = inframe_of(nh)->fn_rw;
	EXPECT_EQ(std::vector<uint8_t>(rw.hdr, rw.hdr + rw.len), cat(DLCI2, {0x03, 0xcc}));
	ip_pkt p;
	ASSERT_EQ(nh->rnh_output(nh, out_packet(p.bytes()), 0), 0);
	EXPECT_EQ(frames.back().bytes, cat(cat(DLCI2, {0x03, 0xcc}), p.bytes()));
	// Multicast has no single DLCI on a multipoint unit.
	EXPECT_EQ(inframe_moutput(f, out_packet(p.bytes()), nullptr), EPROTONOSUPPORT);
	// A new DLCI rewrites the next hop in place.
	auto moved = map_ll(DLCI200);
	ASSERT_EQ(inframe_rtrequest(t, 2, 32, peer, 9, idx, 2, 0, moved.data(), &r), 0);
	EXPECT_EQ(r->rt_nh, nh);
	EXPECT_EQ(std::vector<uint8_t>(rw.hdr, rw.hdr + 2), DLCI200);
	// The subnet's last address takes its mapped hosts with it.
	ASSERT_EQ(inframe_ifarequest(f, 3, &sub.rq, &a), 0);
	EXPECT_EQ(ip_rtfind(peer, 0xc9, idx, 0, 0, t), nullptr);
	EXPECT_EQ(inframe_nh_count(), 0u);
	// Maps need a multipoint unit.
	ifl *pp = p2p(2, DLCI2);
	iff *fp = fam(pp);
	EXPECT_EQ(inframe_rtrequest(in_iff_rtb(fp), 1, 32, peer, 9, pp->ifl_index, 2, 0, noisy.data(),
	    &r), EOPNOTSUPP);
}

// When a subnet's owner moves, its DLCI-mapped hosts follow it, while the
// local address's next hop stays with its own address.
TEST_F(Frame, MappedHostsFollowTheSubnetsNewOwner)
{
	ifl *l = make_unit(dev, 1, 0, {}, IFF_NOMULTICAST);
	iff *f = fam(l);
	rtb *t = in_iff_rtb(f);
	ASSERT_NE(t, nullptr);
	addr_req sub({10, 50, 0, 1}, {10, 50, 0, 0}, 24), other({10, 60, 0, 1}, {10, 60, 0, 0}, 24);
	ifa *a = nullptr, *b = nullptr;
	ASSERT_EQ(inframe_ifarequest(f, 1, &sub.rq, &a), 0);
	ASSERT_EQ(inframe_ifarequest(f, 1, &other.rq, &b), 0);
	const uint8_t peer[4] = {10, 50, 0, 2}, peer2[4] = {10, 50, 0, 3};
	rt *r1 = nullptr, *r2 = nullptr;
	auto ll = map_ll(DLCI2), ll2 = map_ll(DLCI200);
	ASSERT_EQ(inframe_rtrequest(t, 1, 32, peer, 9, l->ifl_index, 2, 0, ll.data(), &r1), 0);
	ASSERT_EQ(inframe_rtrequest(t, 1, 32, peer2, 9, l->ifl_index, 2, 0, ll2.data(), &r2), 0);
	ASSERT_EQ(r1->rt_nh->rnh_ifa, a);
	ifa *const local_owner = a->ifa_local_nh->rnh_ifa;
	in_media_owner_moved(inframe_rtchange, f, t, a, b);
	EXPECT_EQ(r1->rt_nh->rnh_ifa, b);
	EXPECT_EQ(r2->rt_nh->rnh_ifa, b);
	EXPECT_EQ(a->ifa_remote_nh->rnh_ifa, b);
	EXPECT_EQ(a->ifa_local_nh->rnh_ifa, local_owner) << "a local next hop stays";
	EXPECT_EQ(b->ifa_remote_nh->rnh_ifa, b) << "another subnet is not walked";
	// Without a walk step only the subnet's next hop moves.
	in_media_owner_moved(nullptr, f, t, a, a);
	EXPECT_EQ(a->ifa_remote_nh->rnh_ifa, a);
	EXPECT_EQ(r1->rt_nh->rnh_ifa, b);
	in_media_owner_moved(inframe_rtchange, f, t, a, b);
	in_media_owner_moved(inframe_rtchange, f, t, a, a);
	EXPECT_EQ(r1->rt_nh->rnh_ifa, a);
	EXPECT_EQ(r2->rt_nh->rnh_ifa, a);
	ASSERT_EQ(inframe_ifarequest(f, 3, &sub.rq, &a), 0);
	ASSERT_EQ(inframe_ifarequest(f, 3, &other.rq, &b), 0);
}

TEST_F(Frame, DlciMapsAreRemovedOneByOne)
{
	ifl *l = make_unit(dev, 1, 0, {}, IFF_NOMULTICAST);	// DLCIs by map only
	iff *f = fam(l);
	rtb *t = in_iff_rtb(f);
	addr_req sub({10, 60, 0, 1}, {10, 60, 0, 0}, 24);
	ifa *a = nullptr;
	ASSERT_EQ(inframe_ifarequest(f, 1, &sub.rq, &a), 0);
	const uint8_t peer[4] = {10, 60, 0, 9};
	auto ll = map_ll(DLCI3);
	rt *r = nullptr;
	// A 6-byte header does not fit the device with the family's 1496.
	EXPECT_EQ(inframe_rtrequest(t, 1, 32, peer, 9, l->ifl_index, 2, 0, ll.data(), &r), E2BIG);
	EXPECT_EQ(inframe_nh_count(), 1u);
	ASSERT_EQ(family(l, f, 2, 1494, 0, nullptr), 0);
	ASSERT_EQ(inframe_rtrequest(t, 1, 32, peer, 9, l->ifl_index, 2, 0, ll.data(), &r), 0);
	EXPECT_EQ(in_frame_of(f)->fi_six, 1u);
	ASSERT_EQ(inframe_rtrequest(t, 3, 32, peer, 9, l->ifl_index, 2, 0, nullptr, &r), 0);
	EXPECT_EQ(in_frame_of(f)->fi_six, 0u);
	EXPECT_EQ(inframe_rtrequest(t, 3, 32, peer, 9, l->ifl_index, 2, 0, nullptr, &r), ENOENT);
	EXPECT_EQ(inframe_rtrequest(t, 4, 32, peer, 9, l->ifl_index, 2, 0, ll.data(), &r),
	    EOPNOTSUPP);
	// Flags change through the address request; a change needs the /32.
	addr_req flags({10, 60, 0, 1}, {10, 60, 0, 0}, 24, 0x1);
	EXPECT_EQ(inframe_ifarequest(f, 2, &flags.rq, &a), 0);
	EXPECT_EQ(a->ifa_flags & IFAF_REQUESTED, 0x1);
	flags.rq.a[0].len = 24;
	EXPECT_EQ(inframe_ifarequest(f, 2, &flags.rq, &a), EDESTADDRREQ);
}

// The device's circuit notification is told of each mapped DLCI coming
// and going; a refusal leaves neither the map nor its DLCI.
TEST_F(Frame, DlciMapsAreToldToTheDevicesCircuitNotification)
{
	static std::vector<std::pair<uint32_t, int>> told;
	static int refusal;
	static wan_media_ops with_notify;
	const wan_media_ops *saved = wan_media;
	with_notify = *wan_media;
	with_notify.dlci_notify = [](ifl *, uint32_t addr, int action) {
		told.emplace_back(addr, action);
		return action == 1 ? refusal : 0;
	};
	wan_media = &with_notify;
	ifl *l = make_unit(dev, 1, 0, {}, IFF_NOMULTICAST);	// DLCIs by map only
	addr_req sub({10, 70, 0, 1}, {10, 70, 0, 0}, 24);
	rtb *t = subnet_table(l, sub);
	ASSERT_NE(t, nullptr);
	const uint8_t peer[4] = {10, 70, 0, 2};
	const auto ll = map_ll(DLCI2);
	rt *r = nullptr;
	struct {
		const char *what;
		int refusal;
		std::vector<std::pair<uint32_t, int>> told;
	} cases[] = {
	    {"refused", ENOSPC, {{0x4118, 1}}},
	    {"taken, then deleted", 0, {{0x4118, 1}, {0x4118, 2}}},
	};
	for (auto &c : cases) {
		told.clear();
		refusal = c.refusal;
		EXPECT_EQ(inframe_rtrequest(t, 1, 32, peer, 9, l->ifl_index, 2, 0, ll.data(), &r),
		    c.refusal) << c.what;
		if (c.refusal == 0)
			EXPECT_EQ(inframe_rtrequest(t, 3, 32, peer, 9, l->ifl_index, 2, 0, nullptr, &r), 0)
			    << c.what;
		EXPECT_EQ(told, c.told) << c.what;
		EXPECT_EQ(ip_rtfind(peer, 0xc9, l->ifl_index, 0, 0, t), nullptr) << c.what;
		EXPECT_EQ(inframe_nh_count(), 1u) << c.what;	// the subnet's only
	}
	wan_media = saved;
}

TEST_F(Frame, MemberLinkFamilyNeedsItsBundleAddress)
{
	ifl *l = p2p(1, DLCI2);
	std::vector<uint8_t> key(17, 0x42);
	auto good = sdl(108, key);
	auto wrong_type = sdl(32, key);
	auto short_rec = sdl(108, {1, 2, 3, 4});
	iff *f = nullptr;
	EXPECT_EQ(family(l, nullptr, 1, 0, 0, &f, 44), EINVAL);
	EXPECT_EQ(family(l, nullptr, 1, 0, 0, &f, 44, wrong_type), EINVAL);
	EXPECT_EQ(family(l, nullptr, 1, 0, 0, &f, 44, short_rec), EINVAL);
	auto cut = good;
	cut.resize(20);
	EXPECT_EQ(family(l, nullptr, 1, 0, 0, &f, 44, cut), EINVAL);
	ASSERT_EQ(family(l, nullptr, 1, 0, 0, &f, 44, good), 0);
	EXPECT_EQ(f->iff_af, 44);
	EXPECT_EQ(f->iff_proc, &ml_fr_procs);
	EXPECT_EQ(memcmp(reinterpret_cast<in_iff *>(f)->ii_media, good.data(), good.size()), 0);
}

} // namespace
} // namespace mediatest
