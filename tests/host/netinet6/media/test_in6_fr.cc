// IPv6 over frame relay: the family's MTU rule, the frames a point-to-
// point DLCI sends (Q.922 address, control, NLPID 0x8E; ethertype and PPP
// forms), static neighbours with their DLCIs, and the reports of their
// headers, each next hop's record its own.

#include "media6_fixture.h"

#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_fr.h"

namespace in6_fr_test {

using namespace media6test;

constexpr uint32_t DLCI100 = 0x4118;	// 18 41: DLCI 100, two octets

in6_wan_unit
fr_unit(uint32_t addr = DLCI100, uint8_t encaps = 0)
{
	in6_wan_unit u = {};
	u.ifd_mtu = 4474;
	u.encaps = encaps;
	u.fr_addr = addr;
	return u;
}

TEST(In6Fr, FamilyMtuTable)
{
	struct {
		uint32_t addr;
		uint8_t encaps;
		uint32_t mtu;
		int error;
		uint32_t want;
	} cases[] = {
	    {DLCI100, 0, 0, 0, 4470},
	    {DLCI100, 0, 4470, 0, 4470},
	    {DLCI100, 0, 4471, E2BIG, 0},
	    {DLCI100, 0, 63, EINVAL, 0},
	    {0x010018, 0, 0, 0, 4468},		// three octets: six bytes counted
	    {DLCI100, FR_ENC_PPP, 0, 0, 4468},
	    {DLCI100, FR_ENC_PPP, 4469, E2BIG, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.addr << " " << int(c.encaps) << " " << c.mtu);
		wan_link link("so-6/0/0", 130, P2P, fr_unit(c.addr, c.encaps));
		iff_config_req rq = link.req(c.mtu);
		iff *f = nullptr;
		ASSERT_EQ(in6_fr_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), c.error);
		if (c.error != 0)
			continue;
		EXPECT_EQ(f->iff_mtu, c.want);
		// PPP over frame relay is down until its negotiation opens IPv6.
		EXPECT_EQ(bool(f->iff_flags & 0x4), c.encaps == FR_ENC_PPP);
		EXPECT_EQ(in6_fr_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
	}
}

TEST(In6Fr, ChangeComparesTheStoredWordsWhole)
{
	wan_link link("so-6/0/1", 131, P2P, fr_unit());
	iff_config_req rq = link.req();
	iff *f = nullptr;
	ASSERT_EQ(in6_fr_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
	f->iff_flags &= ~uint64_t(IFFF_PRIMARY);
	iff_changes = 0;
	ASSERT_EQ(in6_fr_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(iff_changes, 0);
	// A bit of the family's own set: the same request publishes.
	f->iff_flags |= 0x4;
	ASSERT_EQ(in6_fr_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(iff_changes, 1);
	EXPECT_TRUE(f->iff_flags & 0x4);
	rq.mtu = 4471;
	EXPECT_EQ(in6_fr_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), E2BIG);
	EXPECT_EQ(f->iff_mtu, 4470u);
	link.facts().ifd_mtu = 1504;
	EXPECT_EQ(in6_fr_ifchange(f, 0x4, 0), 0);
	EXPECT_EQ(f->iff_mtu, 1500u);
	EXPECT_EQ(in6_fr_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
}

TEST(In6Fr, PointToPointFramesPerEncapsulation)
{
	struct {
		uint32_t addr;
		uint8_t encaps;
		bytes hdr;
	} cases[] = {
	    {DLCI100, 0, {0x18, 0x41, 0x03, 0x8e}},
	    {DLCI100, FR_ENC_ETHERTYPE, {0x18, 0x41, 0x86, 0xdd}},
	    {0x010018, 0, {0x18, 0x00, 0x01, 0x03, 0x00, 0x8e}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.encaps));
		wan_link link("so-6/0/2", 132, P2P, fr_unit(c.addr, c.encaps));
		iff_config_req rq = link.req();
		iff *f = nullptr;
		ASSERT_EQ(in6_fr_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
		rnh *nh = nullptr;
		ASSERT_EQ(in6frame_nhrequest(f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		mbuf *m = packet(a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 2}));
		bytes want = c.hdr, pkt = packet_bytes(m);
		want.insert(want.end(), pkt.begin(), pkt.end());
		ASSERT_EQ(in6frame_output(nh, m, 2), 0);
		ASSERT_EQ(link.fl.frames.size(), 1u);
		EXPECT_EQ(link.fl.frames[0], want);
		EXPECT_EQ(link.fl.out_packets, 1u);
		const uint8_t *rw = nullptr;
		EXPECT_EQ(in6frame_getrewrite(nh, 0, &rw), int(c.hdr.size()));
		EXPECT_EQ(in6frame_getrewrite(nh, 2, &rw), q922_addr_len(c.addr));
		EXPECT_EQ(in6_fr_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
	}
}

const addr6 local7 = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 1});
const addr6 net7 = a6({0x2001, 0xdb8, 7});
addr6 nbr7(uint16_t n) { return a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, n}); }

struct In6FrMultipoint : ::testing::Test {
	wan_link link{"so-6/1/0", 133, MULTI, fr_unit(0)};
	iff *f = nullptr;
	void SetUp() override
	{
		iff_config_req rq = link.req(1500);
		ASSERT_EQ(in6_fr_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), 0);
		ifa_req ar = addr_req(&local7, &net7, 64, 64);
		ifa *a = nullptr;
		ASSERT_EQ(in6frame_ifarequest(f, 1, &ar, &a), 0);
		EXPECT_EQ(a->ifa_remote_nh->rnh_type, RNH_REJECT);
	}
	void TearDown() override
	{
		ifa_req ar = addr_req(&local7, &net7, 64, 64);
		EXPECT_EQ(in6frame_ifarequest(f, 3, &ar, nullptr), 0);
		EXPECT_TRUE(link.fl.dlcis.empty()) << "DLCIs left";
		EXPECT_EQ(in6_fr_iffconfig(&link.unit, f, 3, nullptr, nullptr, nullptr), 0);
	}
	int nbr(int op, const addr6 &dst, const bytes *gw, rt **out = nullptr, uint8_t nhtype = 2)
	{
		return in6frame_rtrequest(link.t, op, 128, dst.data(), 9, link.unit.ifl_index, nhtype, 0,
		    gw != nullptr ? gw->data() : nullptr, out);
	}
	rt *host(const addr6 &d) { return ip6_rtfind(d.data(), 0xc9, link.unit.ifl_index, 0, 0, link.t); }
};

TEST_F(In6FrMultipoint, NeighboursTheirDlcisAndHeaders)
{
	bytes gw = sdl(32, {0x18, 0x41});
	rt *r = nullptr;
	ASSERT_EQ(nbr(1, nbr7(2), &gw, &r), 0);
	EXPECT_EQ(link.fl.dlcis, std::set<uint32_t>{DLCI100});
	EXPECT_EQ(nbr(1, nbr7(2), &gw), EEXIST);
	mbuf *m = packet(nbr7(2));
	ASSERT_EQ(r->rt_nh->rnh_output(r->rt_nh, m, 2), 0);
	ASSERT_EQ(link.fl.frames.size(), 1u);
	EXPECT_EQ(bytes(link.fl.frames[0].begin(), link.fl.frames[0].begin() + 4),
	    (bytes{0x18, 0x41, 0x03, 0x8e}));
	// The same DLCI with its congestion and discard bits set changes
	// nothing; another DLCI replaces it.
	bytes de = sdl(32, {0x18, 0x43});
	ASSERT_EQ(nbr(2, nbr7(2), &de), 0);
	EXPECT_EQ(link.fl.dlcis, std::set<uint32_t>{DLCI100});
	bytes other = sdl(32, {0x18, 0x51});	// DLCI 101
	ASSERT_EQ(nbr(2, nbr7(2), &other), 0);
	EXPECT_EQ(link.fl.dlcis, std::set<uint32_t>{0x5118});
	const uint8_t *rw = nullptr;
	ASSERT_EQ(in6frame_getrewrite(host(nbr7(2))->rt_nh, 0, &rw), 4);
	EXPECT_EQ(bytes(rw, rw + 4), (bytes{0x18, 0x51, 0x03, 0x8e}));
	// A four-octet neighbour: its header is two bytes longer, which the
	// device must still carry; the engines are told its four bytes.
	link.facts().ifd_mtu = 1505;
	bytes four_big = sdl(32, {0x18, 0x00, 0x00, 0x01});
	EXPECT_EQ(nbr(1, nbr7(4), &four_big), E2BIG);
	link.facts().ifd_mtu = 4474;
	bytes four = sdl(32, {0x18, 0x00, 0x00, 0x01});
	ASSERT_EQ(nbr(1, nbr7(4), &four, &r), 0);
	EXPECT_EQ(in6frame_getrewrite(r->rt_nh, 2, &rw), 4);
	EXPECT_EQ(nbr(3, nbr7(4), nullptr), 0);
	EXPECT_EQ(nbr(3, nbr7(2), nullptr), 0);
	EXPECT_EQ(host(nbr7(2)), nullptr);
	EXPECT_TRUE(link.fl.dlcis.empty());
}

TEST_F(In6FrMultipoint, MalformedNeighbourRequestsAreRefused)
{
	bytes good = sdl(32, {0x18, 0x41});
	bytes one = sdl(32, {0x19}, {'a', 'b'});
	bytes tiny = sdl(32, {0x19});		// 13 bytes: not a link address
	bytes wrongform = sdl(32, {0x18, 0x40, 0x01});
	bytes five = sdl(32, {0x18, 0, 0, 0, 1});
	bytes notlink = good;
	notlink[1] = 0;
	EXPECT_EQ(nbr(1, nbr7(3), nullptr), EDESTADDRREQ);
	EXPECT_EQ(nbr(1, nbr7(3), &notlink), EDESTADDRREQ);
	EXPECT_EQ(nbr(1, nbr7(3), &one), EINVAL);
	EXPECT_EQ(nbr(1, nbr7(3), &tiny), EDESTADDRREQ);
	EXPECT_EQ(nbr(1, nbr7(3), &five), EINVAL);
	wrongform[12] = 0x18;
	wrongform[13] = 0x41;	// the two-octet form in a three-byte address
	EXPECT_EQ(nbr(1, nbr7(3), &wrongform), EINVAL);
	EXPECT_EQ(nbr(1, nbr7(3), &good, nullptr, 0), EINVAL);
	EXPECT_EQ(nbr(1, net7, &good), EEXIST);
	link.fl.dlci_refuse = ENOSPC;
	EXPECT_EQ(nbr(1, nbr7(3), &good), ENOSPC);
	link.fl.dlci_refuse = 0;
	link.facts().ifd_mtu = 1000;
	EXPECT_EQ(nbr(1, nbr7(3), &good), E2BIG);
	EXPECT_TRUE(link.fl.dlcis.empty());
	EXPECT_EQ(nbr(3, nbr7(3), nullptr), ENOENT);
}

// The replication records of two families' neighbours, asked in turn:
// each next hop keeps its own, so the first is still whole after the
// second was built.
TEST(In6Fr, ReplicationRecordsOfTwoFamiliesInTurn)
{
	wan_link one("so-6/2/0", 134, MULTI, fr_unit(0));
	iff_config_req rq = one.req(1500);
	iff *f1 = nullptr;
	ASSERT_EQ(in6_fr_iffconfig(&one.unit, nullptr, 1, &rq, &f1, nullptr), 0);
	ifa_req ar = addr_req(&local7, &net7, 64, 64);
	ASSERT_EQ(in6frame_ifarequest(f1, 1, &ar, nullptr), 0);
	bytes g1 = sdl(32, {0x18, 0x41}), g2 = sdl(32, {0x18, 0x00, 0x00, 0x01});
	rt *r1 = nullptr, *r2 = nullptr;
	ASSERT_EQ(in6frame_rtrequest(one.t, 1, 128, nbr7(2).data(), 9, one.unit.ifl_index, 2, 0,
	    g1.data(), &r1), 0);
	ASSERT_EQ(in6frame_rtrequest(one.t, 1, 128, nbr7(3).data(), 9, one.unit.ifl_index, 2, 0,
	    g2.data(), &r2), 0);
	const uint8_t *rec1 = nullptr, *rec2 = nullptr;
	ASSERT_EQ(in6frame_getrewrite(r1->rt_nh, 3, &rec1), 12 + 2 + 2);
	const bytes first(rec1, rec1 + 16);
	ASSERT_EQ(in6frame_getrewrite(r2->rt_nh, 3, &rec2), 12 + 4 + 2);
	EXPECT_EQ(bytes(rec1, rec1 + 16), first);
	EXPECT_EQ(first[8], 32);
	EXPECT_EQ(first[10], 2);
	EXPECT_EQ(first[11], 2);
	EXPECT_EQ(bytes(first.begin() + 12, first.begin() + 14), (bytes{0x18, 0x41}));
	EXPECT_EQ(rec2[10], 4);
	ASSERT_EQ(in6frame_ifarequest(f1, 3, &ar, nullptr), 0);
	EXPECT_TRUE(one.fl.dlcis.empty());
	EXPECT_EQ(in6_fr_iffconfig(&one.unit, f1, 3, &rq, nullptr, nullptr), 0);
}

} // namespace in6_fr_test
