// IPv6 over ATM: the family's MTU rule and flags, the point-to-point
// next hop and the frames it sends (cookie, then the RFC 2684 header),
// and multipoint static neighbours with their VCs, made, changed and
// removed, and refused for each malformed request.

#include "media6_fixture.h"
#include "mpls6_fixture.h"

#include "net/if_stats.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_atm.h"

namespace in6_atm_test {

using namespace media6test;

const uint32_t COOKIE = 0x11223344;
const uint8_t SNAP6[8] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x86, 0xdd};

in6_wan_unit
atm_unit(uint8_t encaps = ATM_ENC_LLCSNAP, bool gen2 = false)
{
	in6_wan_unit u = {};
	u.ifd_mtu = 9192;
	u.encaps = encaps;
	u.atm_gen2 = gen2;
	u.atm_full_cookie = true;
	u.atm_cookie[0] = COOKIE;
	u.atm_cookie[1] = 0x55667788;
	u.atm_vckey = 0x00010020;
	return u;
}

bytes
cookie_bytes(uint32_t w)
{
	bytes b(4);
	std::memcpy(b.data(), &w, 4);
	return b;
}

bytes
snap_rewrite(uint32_t cookie)
{
	bytes b = cookie_bytes(cookie);
	b.insert(b.end(), SNAP6, SNAP6 + 8);
	return b;
}

TEST(In6Atm, FamilyMtuAndFlagTable)
{
	wan_link link("at-6/0/0", 120, P2P, atm_unit());
	struct {
		uint32_t mtu;
		uint64_t flags;
		int error;
		uint32_t want;
	} cases[] = {
	    {1, 0, EINVAL, 0}, {63, 0, EINVAL, 0}, {64, 0, 0, 64}, {0, 0, 0, 9180},
	    {1500, 0, 0, 1500}, {9190, 0, 0, 9180}, {9180, 0x800, 0, 9180},
	    {9181, 0x800, E2BIG, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mtu);
		iff_config_req rq = link.req(c.mtu, c.flags);
		iff *f = nullptr;
		ASSERT_EQ(in6_atm_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), c.error);
		if (c.error != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(link.unit.ifl_families, nullptr);
			continue;
		}
		EXPECT_EQ(f->iff_mtu, c.want);
		EXPECT_EQ(f->iff_proc, &in6_atm_procs);
		EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
	}
	// Requested flags are masked; the kernel's own survive a change.
	iff_config_req rq = link.req(0, ~0ull);
	iff *f = nullptr;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
	// (The primary mark is the interface core's.)
	EXPECT_EQ(f->iff_flags & ~uint64_t(IFFF_PRIMARY), 0x000000fe29fff93bull);
	f->iff_flags |= 0x100000000000ull;	// a bit of the family's own
	link.facts().ifd_mtu = 9192;
	rq = link.req(0, 0x1);
	iff_changes = 0;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_flags & ~uint64_t(IFFF_PRIMARY), 0x100000000001ull);
	EXPECT_EQ(iff_changes, 1);
	// The same request again: only the configuration's bits are compared.
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(iff_changes, 1);
	rq.mtu = 20;
	EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), EINVAL);
	EXPECT_EQ(f->iff_mtu, 9180u);
	EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 9, &rq, nullptr, nullptr), EOPNOTSUPP);
	EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
}

TEST(In6Atm, PppOverAtmStartsHardDown)
{
	wan_link link("at-6/0/1", 121, P2P, atm_unit(ATM_ENC_PPP_LLC));
	iff_config_req rq = link.req();
	iff *f = nullptr;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
	EXPECT_TRUE(f->iff_flags & 0x4);
	// A change keeps the mark: it is the PPP negotiation's to clear.
	rq.flags = 0x1;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_TRUE(f->iff_flags & 0x4);
	EXPECT_EQ(link.fl.ppp_changes, 1);
	// A PPP-only change publishes only what PPP changed.
	rq.change = IFF_CFG_PPP_ONLY;
	iff_changes = 0;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(iff_changes, 0);
	link.fl.ppp_changed = true;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(iff_changes, 1);
	// The negotiated MTU stands in for an absent request.
	link.facts().ppp_mtu = 1492;
	link.fl.ppp_changed = false;
	rq.change = 0;
	ASSERT_EQ(in6_atm_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(f->iff_mtu, 1492u);
	EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(link.fl.ppp_cleanups, 1);
}

struct In6AtmP2p : ::testing::Test {
	wan_link link{"at-6/1/0", 122, P2P, atm_unit()};
	iff *f = nullptr;
	void SetUp() override
	{
		iff_config_req rq = link.req(1280);
		ASSERT_EQ(in6_atm_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 3, nullptr, nullptr, nullptr), 0);
	}
};

TEST_F(In6AtmP2p, OneNextHopWithTheUnitsHeader)
{
	rnh *nh = nullptr, *again = nullptr;
	ASSERT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &again), 0);
	EXPECT_EQ(nh, again);
	EXPECT_EQ(nh->rnh_output, in6_atm_output);
	const uint8_t *rw = nullptr;
	ASSERT_EQ(in6_atm_getrewrite(nh, 0, &rw), 12);
	EXPECT_EQ(bytes(rw, rw + 12), snap_rewrite(COOKIE));
	// The engines are given the cookie alone.
	EXPECT_EQ(in6_atm_getrewrite(nh, 2, &rw), 4);
	rnh *other = nullptr;
	const uint8_t gw[8] = {8, 18};
	EXPECT_EQ(in6_atm_nhrequest(f, 1, RNH_REJECT, 0, nullptr, nullptr, &other), EOPNOTSUPP);
	EXPECT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, gw, nullptr, &other), EOPNOTSUPP);
	EXPECT_EQ(other, nullptr);

	mbuf *m = packet(a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 2}));
	auto want = snap_rewrite(COOKIE);
	auto pkt = packet_bytes(m);
	want.insert(want.end(), pkt.begin(), pkt.end());
	ASSERT_EQ(in6_atm_output(nh, m, 2), 0);
	ASSERT_EQ(link.fl.frames.size(), 1u);
	EXPECT_EQ(link.fl.frames[0], want);
	EXPECT_EQ(link.fl.out_packets, 1u);
	EXPECT_EQ(link.fl.out_bytes, uint32_t(want.size()));
}

// A circuit unit's own next hop has labelled twins as a point-to-point
// unit's has, requested and resolved through the family's slots.
TEST_F(In6AtmP2p, PopsTowardTheCustomerGetALabelledTwin)
{
	with_mpls m(&link.unit);
	m.family();
	rnh *own = nullptr, *twin = nullptr, *r = nullptr;
	const tagt pop = lbl(TAGOP_POP), swap = lbl(TAGOP_SWAP, 3000);
	ASSERT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &own), 0);
	EXPECT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, &swap, &twin), EOPNOTSUPP);
	EXPECT_EQ(twin, nullptr);
	ASSERT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, &pop, &twin), 0);
	ASSERT_NE(twin, nullptr);
	EXPECT_NE(twin, own);
	EXPECT_EQ(tag_ipnhfind(twin), own);
	const addr6 gw = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 7});
	const tagt inner = lbl(TAGOP_POP_INNER);
	ASSERT_EQ(in6_atm_procs.nh_resolve(link.t, own, 128, gw.data(), &r, &inner), 0);
	ASSERT_NE(r, nullptr);
	EXPECT_NE(r, twin);
	EXPECT_EQ(0, std::memcmp(static_cast<const uint8_t *>(r->rnh_addr) + 8, gw.data(), 16));
	// Without a descriptor there is no neighbour for the family to resolve.
	EXPECT_EQ(in6_atm_procs.nh_resolve(link.t, own, 128, gw.data(), &r, nullptr), ENOENT);
}

TEST_F(In6AtmP2p, LongPacketsLeaveInFragmentsEachWithTheHeader)
{
	rnh *nh = nullptr;
	ASSERT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	int64_t mbufs = mbufs_live();
	ASSERT_EQ(in6_atm_output(nh, packet(a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 2}), 3000), 2), 0);
	ASSERT_EQ(link.fl.frames.size(), 3u);
	for (const auto &fr : link.fl.frames) {
		EXPECT_EQ(bytes(fr.begin(), fr.begin() + 12), snap_rewrite(COOKIE));
		EXPECT_LE(fr.size(), 12u + 1280u);
		EXPECT_EQ(fr[12 + 6], 44);	// a fragment header follows
	}
	EXPECT_EQ(link.fl.out_packets, 3u);
	EXPECT_EQ(mbufs_live(), mbufs) << "buffers left";
}

TEST_F(In6AtmP2p, DownUnitsAndBusyTransmittersRefuse)
{
	rnh *nh = nullptr;
	ASSERT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	auto drops = [&] {	// a device's block is bytes, of any alignment
		uint32_t v;
		memcpy(&v, link.dev.ifd_counters + offsetof(if_traffic, iftr_odrops), sizeof v);
		return v;
	};
	link.dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(in6_atm_output(nh, packet(a6({0x2001, 0xdb8, 9})), 2), ENOBUFS);
	EXPECT_EQ(drops(), 1u);
	link.dev.ifd_devflags &= uint16_t(~IFD_XMIT_BLOCKED);
	link.unit.ifl_flags |= 0x1;
	EXPECT_EQ(in6_atm_output(nh, packet(a6({0x2001, 0xdb8, 9})), 2), ENETDOWN);
	link.unit.ifl_flags &= ~0x1u;
	link.dev.ifd_ifflags |= 0x8;
	EXPECT_EQ(in6_atm_moutput(f, packet(a6({0xff02, 0, 0, 0, 0, 0, 0, 1})), nullptr), ENETDOWN);
	EXPECT_EQ(drops(), 1u);
	link.dev.ifd_ifflags &= ~0x8u;
	EXPECT_TRUE(link.fl.frames.empty());
	// Multicast leaves with the family's header.
	ASSERT_EQ(in6_atm_moutput(f, packet(a6({0xff02, 0, 0, 0, 0, 0, 0, 1})), nullptr), 0);
	ASSERT_EQ(link.fl.frames.size(), 1u);
	EXPECT_EQ(bytes(link.fl.frames[0].begin(), link.fl.frames[0].begin() + 12),
	    snap_rewrite(COOKIE));
}

TEST_F(In6AtmP2p, DeviceMtuChangeLowersTheFamily)
{
	link.facts().ifd_mtu = 1000;
	uint64_t flags = f->iff_flags;
	EXPECT_EQ(in6_atm_ifchange(f, 0x4, 0), 0);
	EXPECT_EQ(f->iff_mtu, 992u);
	EXPECT_EQ(f->iff_flags, flags);
}

const addr6 local5 = a6({0x2001, 0xdb8, 5, 0, 0, 0, 0, 1});
const addr6 net5 = a6({0x2001, 0xdb8, 5});
addr6 nbr5(uint16_t n) { return a6({0x2001, 0xdb8, 5, 0, 0, 0, 0, n}); }

bytes
vc_addr(uint16_t vpi, uint16_t vci, size_t shaping = 0)
{
	bytes a = {uint8_t(vpi >> 8), uint8_t(vpi), uint8_t(vci >> 8), uint8_t(vci)};
	a.resize(4 + shaping, 0x33);
	return a;
}

struct In6AtmMultipoint : ::testing::Test {
	wan_link link{"at-6/2/0", 123, MULTI, atm_unit()};
	iff *f = nullptr;
	ifa *a = nullptr;
	void SetUp() override
	{
		iff_config_req rq = link.req(1500);
		ASSERT_EQ(in6_atm_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
		ifa_req ar = addr_req(&local5, &net5, 64, 64);
		ASSERT_EQ(in6_atm_ifarequest(f, 1, &ar, &a), 0);
	}
	void TearDown() override
	{
		ifa_req ar = addr_req(&local5, &net5, 64, 64);
		EXPECT_EQ(in6_atm_ifarequest(f, 3, &ar, nullptr), 0);
		EXPECT_TRUE(link.fl.vcs.empty()) << "VCs left";
		EXPECT_EQ(in6_atm_iffconfig(&link.unit, f, 3, nullptr, nullptr, nullptr), 0);
	}
	int nbr(int op, const addr6 &dst, const bytes *gw, rt **out = nullptr, uint16_t plen = 128,
	    uint8_t type = 9, uint8_t nhtype = 2)
	{
		return in6_atm_rtrequest(link.t, op, plen, dst.data(), type, link.unit.ifl_index, nhtype,
		    0, gw != nullptr ? gw->data() : nullptr, out);
	}
	rt *host(const addr6 &dst) { return ip6_rtfind(dst.data(), 0xc9, link.unit.ifl_index, 0, 0, link.t); }
};

TEST_F(In6AtmMultipoint, SubnetRejectsUnknownNeighbours)
{
	ASSERT_NE(a->ifa_remote_nh, nullptr);
	EXPECT_EQ(a->ifa_remote_nh->rnh_type, RNH_REJECT);
	rnh *nh = nullptr;
	EXPECT_EQ(in6_atm_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), EOPNOTSUPP);
	EXPECT_EQ(in6_atm_moutput(f, packet(a6({0xff02, 0, 0, 0, 0, 0, 0, 1})), nullptr),
	    EPROTONOSUPPORT);
}

TEST_F(In6AtmMultipoint, StaticNeighbourMakesItsVcNextHopAndRoute)
{
	bytes gw = sdl(37, vc_addr(1, 40));
	rt *r = nullptr;
	ASSERT_EQ(nbr(1, nbr5(2), &gw, &r), 0);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_type, 9);
	EXPECT_EQ(host(nbr5(2)), r);
	ASSERT_EQ(link.fl.vcs.size(), 1u);
	const uint32_t cookie = *link.fl.vcs.begin();
	EXPECT_EQ(link.fl.vc_of[cookie], 0x00010028u);
	EXPECT_EQ(link.fl.actions, std::vector<int>{6});
	const uint8_t *rw = nullptr;
	ASSERT_EQ(in6_atm_getrewrite(r->rt_nh, 0, &rw), 12);
	EXPECT_EQ(bytes(rw, rw + 12), snap_rewrite(cookie));
	// The replicated record: the stored address with the cookie in its
	// selector.
	const uint8_t *rec = nullptr;
	int len = in6_atm_getrewrite(r->rt_nh, 3, &rec);
	ASSERT_EQ(len, 12 + 4 + 8);
	EXPECT_EQ(rec[11], 8);
	EXPECT_EQ(rec[16], uint8_t(cookie & 0x1f));
	EXPECT_EQ(rec[17], uint8_t(cookie >> 8));
	// Packets to it leave on its VC.
	mbuf *m = packet(nbr5(2));
	ASSERT_EQ(r->rt_nh->rnh_output(r->rt_nh, m, 2), 0);
	ASSERT_EQ(link.fl.frames.size(), 1u);
	EXPECT_EQ(bytes(link.fl.frames[0].begin(), link.fl.frames[0].begin() + 12),
	    snap_rewrite(cookie));
	EXPECT_EQ(nbr(1, nbr5(2), &gw), EEXIST);
	EXPECT_EQ(nbr(3, nbr5(2), nullptr), 0);
	EXPECT_EQ(host(nbr5(2)), nullptr);
	EXPECT_TRUE(link.fl.vcs.empty());
	EXPECT_EQ(link.fl.actions, (std::vector<int>{6, 7}));
	EXPECT_EQ(nbr(3, nbr5(2), nullptr), ENOENT);
}

std::vector<ifvc *> vcs_reported;
const ifvc_report_hooks count_reports = {
    [](int op, ifvc *vc, int) {
	    if (op == 1)
		    vcs_reported.push_back(vc);
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A static neighbour's circuit record, when the media keep one, is
// reported as it is made, as the IPv4 family's VC maps report theirs.
TEST_F(In6AtmMultipoint, AStaticNeighboursCircuitRecordIsReported)
{
	const ifvc_report_hooks *saved = ifvc_reports;
	ifvc_reports = &count_reports;
	vcs_reported.clear();
	link.fl.give_vc = true;
	bytes gw = sdl(37, vc_addr(1, 41));
	ASSERT_EQ(nbr(1, nbr5(3), &gw), 0);
	EXPECT_EQ(vcs_reported, std::vector<ifvc *>{&link.fl.vc_rec});
	EXPECT_EQ(nbr(3, nbr5(3), nullptr), 0);
	link.fl.give_vc = false;
	ASSERT_EQ(nbr(1, nbr5(3), &gw), 0);
	EXPECT_EQ(vcs_reported.size(), 1u);
	EXPECT_EQ(nbr(3, nbr5(3), nullptr), 0);
	ifvc_reports = saved;
}

TEST_F(In6AtmMultipoint, MalformedNeighbourRequestsAreRefused)
{
	bytes good = sdl(37, vc_addr(1, 40));
	bytes notlink = good;
	notlink[1] = 2;
	bytes shortaddr = sdl(37, {0, 1, 0});
	bytes biggest = sdl(37, vc_addr(1, 40, 148));
	bytes overshaped = sdl(37, vc_addr(1, 40, 149));
	bytes named = sdl(37, vc_addr(1, 40, 148), bytes(4, 'x'));
	bytes liar = good;
	liar[0] = 14;	// shorter than its name and address
	struct {
		const char *what;
		addr6 dst;
		const bytes *gw;
		uint16_t plen;
		uint8_t type, nhtype;
		int error;
	} cases[] = {
	    {"prefix", nbr5(3), &good, 64, 9, 2, EINVAL},
	    {"next-hop type", nbr5(3), &good, 128, 9, 1, EINVAL},
	    {"route type", nbr5(3), &good, 128, 7, 2, EINVAL},
	    {"outside the subnets", a6({0x2001, 0xdb8, 6, 0, 0, 0, 0, 3}), &good, 128, 9, 2, ENOENT},
	    {"the subnet itself", net5, &good, 128, 9, 2, EEXIST},
	    {"no link address", nbr5(3), nullptr, 128, 9, 2, EDESTADDRREQ},
	    {"not link-level", nbr5(3), &notlink, 128, 9, 2, EDESTADDRREQ},
	    {"short VC", nbr5(3), &shortaddr, 128, 9, 2, EINVAL},
	    {"shaping above 148", nbr5(3), &overshaped, 128, 9, 2, EINVAL},
	    {"above 172 with its name", nbr5(3), &named, 128, 9, 2, EINVAL},
	    {"length below its parts", nbr5(3), &liar, 128, 9, 2, EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(nbr(1, c.dst, c.gw, nullptr, c.plen, c.type, c.nhtype), c.error);
		EXPECT_TRUE(link.fl.vcs.empty());
	}
	// The largest that fits: 148 bytes of shaping, no name.
	ASSERT_EQ(nbr(1, nbr5(3), &biggest), 0);
	EXPECT_EQ(link.fl.shaping_len[*link.fl.vcs.begin()], 148u);
	EXPECT_EQ(nbr(3, nbr5(3), nullptr), 0);
	// A header that does not fit the device, and a VC the layer refuses.
	link.facts().ifd_mtu = 1500;
	EXPECT_EQ(nbr(1, nbr5(4), &good), E2BIG);
	link.facts().ifd_mtu = 9192;
	link.fl.vc_refuse = ENOSPC;
	EXPECT_EQ(nbr(1, nbr5(4), &good), ENOSPC);
	link.fl.vc_refuse = 0;
	link.fl.action_refuse = EBUSY;
	EXPECT_EQ(nbr(1, nbr5(4), &good), EBUSY);
	EXPECT_TRUE(link.fl.vcs.empty());
	EXPECT_EQ(host(nbr5(4)), nullptr);
}

TEST_F(In6AtmMultipoint, ChangeKeepsOrRemakesTheVc)
{
	bytes gw = sdl(37, vc_addr(1, 40, 60));
	rt *r = nullptr;
	ASSERT_EQ(nbr(1, nbr5(2), &gw, &r), 0);
	const uint32_t first = *link.fl.vcs.begin();
	// Same VC and shaping kind: only the parameters change.
	bytes reshaped = sdl(37, vc_addr(1, 40, 80));
	ASSERT_EQ(nbr(2, nbr5(2), &reshaped), 0);
	EXPECT_EQ(link.fl.vcs, std::set<uint32_t>{first});
	EXPECT_EQ(link.fl.shaping_len[first], 80u);
	// Another VC: made anew, the old one removed, the header follows.
	bytes moved = sdl(37, vc_addr(2, 50));
	ASSERT_EQ(nbr(2, nbr5(2), &moved), 0);
	ASSERT_EQ(link.fl.vcs.size(), 1u);
	const uint32_t second = *link.fl.vcs.begin();
	EXPECT_NE(second, first);
	EXPECT_EQ(link.fl.vc_of[second], 0x00020032u);
	const uint8_t *rw = nullptr;
	ASSERT_EQ(in6_atm_getrewrite(host(nbr5(2))->rt_nh, 0, &rw), 12);
	EXPECT_EQ(bytes(rw, rw + 12), snap_rewrite(second));
	EXPECT_EQ(nbr(2, nbr5(9), &moved), ENOENT);
	// The last address of the subnet takes its neighbours and VCs along
	// (checked in TearDown).
}

} // namespace in6_atm_test
