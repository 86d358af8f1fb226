// IPv6 over PPP and Cisco HDLC: the MTU rule, hard-down until the
// negotiation opens IPv6, the headers by negotiated compression, the
// shared next hop and the destination next hops of addresses.

#include "media6_fixture.h"
#include "mpls6_fixture.h"
#include "ppp6_headers.h"

#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_sppp.h"
#include "netinet6/media/in6_wan_hdr.h"
#include "nettag/tag_inet6.h"

namespace in6_sppp_test {

using namespace media6test;

in6_wan_unit
ppp_unit(bool open = true)
{
	in6_wan_unit u = {};
	u.ifd_mtu = 4474;
	u.ifd_encaps = 4;
	u.ppp = true;
	u.ppp_ctl_open = open;
	return u;
}

in6_wan_unit
cisco_unit()
{
	in6_wan_unit u = {};
	u.ifd_mtu = 4474;
	u.ifd_encaps = 6;
	return u;
}

struct sppp_link : wan_link {
	iff *f = nullptr;
	sppp_link(const char *name, uint16_t table, const in6_wan_unit &u, uint16_t devencaps)
	    : wan_link(name, table, P2P, u)
	{
		dev.ifd_encaps = devencaps;
		iff_config_req rq = req();
		EXPECT_EQ(in6_sppp_iffconfig(&unit, nullptr, 1, &rq, &f, nullptr), 0);
	}
	~sppp_link() { EXPECT_EQ(in6_sppp_iffconfig(&unit, f, 3, nullptr, nullptr, nullptr), 0); }
};

TEST(In6Sppp, FamilyMtuTable)
{
	struct {
		uint32_t mtu;
		int error;
		uint32_t want;
	} cases[] = {{0, 0, 4470}, {1500, 0, 1500}, {4470, 0, 4470}, {9000, 0, 4470},
	    {1, EINVAL, 0}, {63, EINVAL, 0}};
	wan_link link("so-6/3/0", 140, P2P, cisco_unit());
	link.dev.ifd_encaps = 6;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mtu);
		iff_config_req rq = link.req(c.mtu);
		iff *f = nullptr;
		ASSERT_EQ(in6_sppp_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), c.error);
		if (c.error != 0)
			continue;
		EXPECT_EQ(f->iff_mtu, c.want);
		EXPECT_FALSE(f->iff_flags & 0x4);	// Cisco HDLC has no negotiation
		// A change may take the request's MTU up to the ceiling.
		rq.mtu = 2000;
		ASSERT_EQ(in6_sppp_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 2000u);
		EXPECT_EQ(in6_sppp_iffconfig(&link.unit, f, 3, &rq, nullptr, nullptr), 0);
	}
}

TEST(In6Sppp, PppIsHardDownUntilItsNegotiationOpensIpv6)
{
	sppp_link closed("so-6/3/1", 141, ppp_unit(false), 4);
	EXPECT_TRUE(closed.f->iff_flags & 0x4);
	rnh *nh = nullptr;
	ASSERT_EQ(in6_sppp_unnum_nexthop(closed.f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(in6_sppp_rnhoutput(nh, packet(a6({0x2001, 0xdb8, 8})), 2), ENETDOWN);
	EXPECT_TRUE(closed.fl.frames.empty());
	// The negotiated MTU stands in for an absent request on a change.
	closed.facts().ppp_mtu = 1400;
	iff_config_req rq = closed.req();
	ASSERT_EQ(in6_sppp_iffconfig(&closed.unit, closed.f, 2, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(closed.f->iff_mtu, 1400u);
	EXPECT_EQ(closed.fl.ppp_changes, 1);
}

TEST(In6Sppp, HeadersByNegotiatedCompression)
{
	for (const auto &c : media6test::ppp6_headers) {
		SCOPED_TRACE(testing::Message() << c.acfc << c.pfc);
		in6_wan_unit u = ppp_unit();
		u.ppp_acfc = c.acfc;
		u.ppp_pfc = c.pfc;
		sppp_link link("so-6/3/2", 142, u, 4);
		rnh *nh = nullptr;
		ASSERT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
		EXPECT_EQ(nh->rnh_output, in6_sppp_rnhoutput);
		mbuf *m = packet(a6({0x2001, 0xdb8, 8, 0, 0, 0, 0, 2}));
		bytes want = c.hdr, pkt = packet_bytes(m);
		want.insert(want.end(), pkt.begin(), pkt.end());
		ASSERT_EQ(in6_sppp_rnhoutput(nh, m, 2), 0);
		ASSERT_EQ(link.fl.frames.size(), 1u);
		EXPECT_EQ(link.fl.frames[0], want);
		ASSERT_EQ(in6_sppp_moutput(link.f, packet(a6({0xff02, 0, 0, 0, 0, 0, 0, 1})), nullptr), 0);
		EXPECT_EQ(bytes(link.fl.frames[1].begin(), link.fl.frames[1].begin() + c.hdr.size()),
		    c.hdr);
		// Reports give the whole header whatever was negotiated.
		const uint8_t *rw = nullptr;
		ASSERT_EQ(in6_sppp_getrewrite(nh, 0, &rw), 4);
		EXPECT_EQ(bytes(rw, rw + 4), (bytes{0xff, 0x03, 0x00, 0x57}));
		EXPECT_EQ(in6_sppp_getrewrite(nh, 2, &rw), 0);
	}
}

TEST(In6Sppp, CiscoHdlcUnicastAndMulticastHeaders)
{
	sppp_link link("so-6/3/3", 143, cisco_unit(), 6);
	rnh *nh = nullptr;
	ASSERT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	EXPECT_EQ(nh->rnh_output, in6_ciscohdlc_rnhoutput);
	ASSERT_EQ(nh->rnh_output(nh, packet(a6({0x2001, 0xdb8, 8, 0, 0, 0, 0, 2})), 2), 0);
	ASSERT_EQ(in6_sppp_moutput(link.f, packet(a6({0xff02, 0, 0, 0, 0, 0, 0, 1})), nullptr), 0);
	ASSERT_EQ(link.fl.frames.size(), 2u);
	EXPECT_EQ(bytes(link.fl.frames[0].begin(), link.fl.frames[0].begin() + 4),
	    (bytes{0x0f, 0x00, 0x86, 0xdd}));
	EXPECT_EQ(bytes(link.fl.frames[1].begin(), link.fl.frames[1].begin() + 4),
	    (bytes{0x8f, 0x00, 0x86, 0xdd}));
	EXPECT_EQ(link.fl.frames[0][4] >> 4, 6);
	// Non-unicast requests succeed with no next hop.
	rnh *none = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_REJECT, 0, nullptr, nullptr, &none), 0);
	EXPECT_EQ(none, nullptr);
	// A busy transmitter counts a drop; a down device does not.
	link.dev.ifd_devflags |= IFD_XMIT_BLOCKED;
	EXPECT_EQ(nh->rnh_output(nh, packet(a6({0x2001, 0xdb8, 8})), 2), ENOBUFS);
	link.dev.ifd_devflags &= uint16_t(~IFD_XMIT_BLOCKED);
	// A lower device MTU lowers the family's, flags kept.
	const uint64_t flags = link.f->iff_flags;
	link.facts().ifd_mtu = 1504;
	EXPECT_EQ(in6_sppp_ifchange(link.f, 0x4, 0), 0);
	EXPECT_EQ(link.f->iff_mtu, 1500u);
	EXPECT_EQ(link.f->iff_flags, flags);
}

TEST(In6Sppp, AddressesAndTheirDestinationNextHops)
{
	sppp_link link("so-6/3/4", 144, cisco_unit(), 6);
	const addr6 local = a6({0x2001, 0xdb8, 8, 0, 0, 0, 0, 1});
	const addr6 peer = a6({0x2001, 0xdb8, 8, 0, 0, 0, 0, 2});
	const addr6 other = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 1});
	// Only a local address: no route, no destination next hop.
	const uint32_t routes = link.t->rtb_routes;
	ifa_req only = addr_req(&other, nullptr, 0);
	ifa *a = nullptr;
	ASSERT_EQ(in6_sppp_ifarequest(link.f, 1, &only, &a), 0);
	EXPECT_EQ(a->ifa_remote_nh, nullptr);
	const uint32_t with_local = link.t->rtb_routes;
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 1, &only, nullptr), EEXIST);
	// With the peer's address: its own next hop and an interface route.
	ifa_req ar = addr_req(&local, &peer, 128);
	ASSERT_EQ(in6_sppp_ifarequest(link.f, 1, &ar, &a), 0);
	ASSERT_NE(a->ifa_remote_nh, nullptr);
	rnh *d = a->ifa_remote_nh;
	EXPECT_EQ(d->rnh_type, RNH_UNICAST);
	EXPECT_EQ(d->rnh_output, in6_ciscohdlc_rnhoutput);
	rt *r = ip6_rtfind(peer.data(), 0xa7, link.unit.ifl_index, 0, 0, link.t);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, d);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 1, &ar, nullptr), EEXIST);
	// Another address with a destination already routed.
	const addr6 local2 = a6({0x2001, 0xdb8, 8, 0, 0, 0, 0, 3});
	ifa_req ar2 = addr_req(&local2, &peer, 128);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 1, &ar2, nullptr), EADDRINUSE);
	ifa *got = nullptr;
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 4, &ar, &got), 0);
	EXPECT_EQ(got, a);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 3, &ar, nullptr), 0);
	EXPECT_EQ(ip6_rtfind(peer.data(), 0xa7, link.unit.ifl_index, 0, 0, link.t), nullptr);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 3, &ar, nullptr), ENOENT);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 4, &ar, &got), ENOENT);
	EXPECT_EQ(link.t->rtb_routes, with_local);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 3, &only, nullptr), 0);
	EXPECT_EQ(link.t->rtb_routes, routes);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 7, &only, nullptr), EOPNOTSUPP);
}

// A request carries a prefix's words only: what lies past them is not
// the prefix's and is not read.
TEST(In6Sppp, PrefixesAreReadOnlyAsFarAsTheirWords)
{
	sppp_link link("so-6/3/5", 145, cisco_unit(), 6);
	const addr6 local = a6({0xfd11, 0, 0, 0, 0, 0, 0, 1});
	// The /64's two words, then bytes of something else.
	uint8_t dst[16] = {0xfd, 0x11, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
	    0xff};
	ifa_req ar = {};
	ar.a[0] = {128, local.data()};
	ar.a[1] = {64, dst};
	ar.word = 64;
	ifa *a = nullptr;
	ASSERT_EQ(in6_sppp_ifarequest(link.f, 1, &ar, &a), 0);
	EXPECT_EQ(a->ifa_plen, 64);
	EXPECT_EQ(a->ifa_dest[8], 0);
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 3, &ar, nullptr), 0);
	// Bits set past the length inside its words are the requester's
	// fault: such a prefix is refused.
	dst[7] = 0x01;
	EXPECT_EQ(in6_sppp_ifarequest(link.f, 1, &ar, nullptr), EADDRNOTAVAIL);
}

TEST(In6Sppp, LabelledTwinsOfTheSharedNextHop)
{
	sppp_link link("so-6/3/4", 144, ppp_unit(), 4);
	rnh *shared = nullptr, *nh = nullptr, *again = nullptr;
	ASSERT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, nullptr, &shared), 0);
	ASSERT_NE(shared, nullptr);
	const tagt pop = lbl(TAGOP_POP), push = lbl(TAGOP_PUSH, 5000), inner = lbl(TAGOP_POP_INNER);
	{
		with_mpls m(&link.unit);
		// Without an MPLS family on the unit there is none to pop into.
		EXPECT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, &pop, &nh),
		    ENOENT);
		EXPECT_EQ(nh, nullptr);
		m.family();
		// A push is refused; a pop makes a twin of the shared next hop,
		// which the engines alone send through.
		EXPECT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, &push, &nh),
		    EOPNOTSUPP);
		EXPECT_EQ(nh, nullptr);
		ASSERT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, &pop, &nh), 0);
		ASSERT_NE(nh, nullptr);
		EXPECT_NE(nh, shared);
		EXPECT_TRUE(rnh_has_valid_tag(nh));
		EXPECT_EQ(tag_ipnhfind(nh), shared);
		EXPECT_EQ(nh->rnh_iff, &m.mpls);
		EXPECT_EQ(nh->rnh_output, &discard_output);
		EXPECT_EQ(nh->rnh_addr, nullptr);
		ASSERT_EQ(in6_sppp_unnum_nexthop(link.f, 1, RNH_UNICAST, 0, nullptr, &pop, &again),
		    0);
		EXPECT_EQ(again, nh) << "one twin per descriptor";
		// A gateway resolves into the twin's IPv6 gateway record.
		const addr6 gw = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 2});
		struct {
			const tagt *d;
			uint16_t plen;
			int error;
		} cases[] = {{&inner, 128, 0}, {&inner, 64, EINVAL}, {&push, 128, EOPNOTSUPP},
		    {&pop, 0, 0}};
		for (const auto &c : cases) {
			SCOPED_TRACE(testing::Message() << int(c.d->tagt_op) << "/" << c.plen);
			rnh *r = nullptr;
			ASSERT_EQ(in6_sppp_procs.nh_resolve(link.t, shared, c.plen, gw.data(), &r, c.d),
			    c.error);
			if (c.error != 0) {
				EXPECT_EQ(r, nullptr);
				continue;
			}
			ASSERT_NE(r, nullptr);
			if (c.plen == 0) {
				EXPECT_EQ(r, nh) << "no gateway: the request's twin";
				continue;
			}
			EXPECT_NE(r, nh);
			const auto *rec = static_cast<const uint8_t *>(r->rnh_addr);
			ASSERT_NE(rec, nullptr);
			EXPECT_EQ(rec[0], 28);
			EXPECT_EQ(rec[1], AF_INET6);
			EXPECT_EQ(0, std::memcmp(rec + 8, gw.data(), 16));
		}
		// A parent that is not unicast is refused.
		rnh *r = nullptr;
		shared->rnh_type = RNH_HOLD;
		EXPECT_EQ(tag_if_nhrequest_v6(link.f, shared, &r, &pop), EINVAL);
		EXPECT_EQ(in6_sppp_procs.nh_resolve(link.t, shared, 128, gw.data(), &r, &pop), EINVAL);
		shared->rnh_type = RNH_UNICAST;
		EXPECT_EQ(r, nullptr);
	}
}

} // namespace in6_sppp_test
