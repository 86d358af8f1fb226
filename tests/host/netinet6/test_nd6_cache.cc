// The neighbour cache on a one-second fake clock: resolution with held
// packets, failure answered with address-unreachable, every reachability
// state of RFC 4861 7.3, the held-packet bound and the bound on
// unresolved entries that a scan from outside runs into.

#include "nd6_fixture.h"
#include "net/route/route.h"
#include "netinet6/ip6_lookup.h"

namespace {

using namespace kernel;
using namespace nd6test;

TEST(Nd6Cache, ResolutionHoldsPacketsAndFailsWithAddressUnreachable)
{
	nd_link l;
	const addr6 p = peer(2);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_INCOMPLETE);
	EXPECT_EQ(n->base.rnh_type, RNH_HOLD);
	EXPECT_EQ(nd6_output(l.f(), &n->base, data_packet(p, 1), 0), 0);
	EXPECT_EQ(n->nd_holdcount, 1);
	ASSERT_EQ(l.nd.size(), 1u);
	const sent_nd &ns = l.nd[0];
	EXPECT_EQ(ns.type(), ND_NEIGHBOR_SOLICIT);
	EXPECT_EQ(ns.target(), p);
	EXPECT_EQ(ns.dst, a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 2}));
	EXPECT_EQ(ns.pkt[7], 255);
	EXPECT_EQ(ns.src(), our_addr) << "the held packet's source";
	EXPECT_TRUE(ns.rw.empty());
	// Two more solicitations a retransmission interval apart, then failure.
	l.tick();
	l.tick();
	EXPECT_EQ(l.nd.size(), 3u);
	EXPECT_TRUE(errors.empty());
	l.tick();
	EXPECT_EQ(l.nd.size(), 3u);
	ASSERT_EQ(errors.size(), 1u);
	EXPECT_EQ(errors[0].type, ICMP6_DST_UNREACH);
	EXPECT_EQ(errors[0].code, ICMP6_DST_UNREACH_ADDR);
	EXPECT_EQ(l.entry(p), nullptr) << "the entry and its route are gone";
	EXPECT_EQ(nd6_unresolved, 0u);
}

TEST(Nd6Cache, EveryReachabilityState)
{
	nd_link l;
	const addr6 p = peer(3);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	for (uint8_t i = 0; i < 3; i++)
		(void)nd6_output(l.f(), &n->base, data_packet(p, i), 0);
	// A solicited advertisement: REACHABLE, the held packets leave in order.
	answer(l, p, 0x60, peer_mac);
	ASSERT_EQ(l.entry(p), n);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(n->base.rnh_type, RNH_UNICAST);
	ASSERT_EQ(l.out.size(), 3u);
	for (uint8_t i = 0; i < 3; i++)
		EXPECT_EQ(l.out[i][40], i);
	EXPECT_EQ(n->nd_holdcount, 0);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, peer_mac.data(), 6));
	EXPECT_EQ(n->nd_rwlen, 14);
	EXPECT_EQ(n->nd_rewrite[12], 0x86);
	EXPECT_EQ(n->nd_rewrite[13], 0xdd);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(nd6_getrewrite(&n->base, 0, &rw), 14);
	EXPECT_EQ(rw, n->nd_rewrite);
	// The reachable time runs out: STALE, left alone for the GC time.
	l.tick(l.fam.nd_reachable + 1);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	size_t before = l.nd.size();
	// First use: DELAY for 5 s, the packet goes at once.
	(void)nd6_output(l.f(), &n->base, data_packet(p, 9), 0);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_DELAY);
	EXPECT_EQ(l.out.size(), 4u);
	l.tick(4);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_DELAY);
	l.tick(1);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_PROBE);
	ASSERT_EQ(l.nd.size(), before + 1);
	EXPECT_EQ(l.nd.back().dst, p) << "PROBE solicits by unicast";
	EXPECT_EQ(l.nd.back().rw.size(), 14u);
	// A solicited answer brings it back.
	answer(l, p, 0x40, peer_mac);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	// Silence after the next STALE: three unicast probes, then the entry goes
	// without an error (nothing was held).
	l.tick(l.fam.nd_reachable + 1);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	l.tick(uint32_t(nd6_gctimer));
	EXPECT_EQ(n->nd_state, ND6_LLINFO_PROBE) << "a STALE entry is probed, not deleted";
	l.tick();
	l.tick();
	EXPECT_NE(l.entry(p), nullptr);
	l.tick();
	EXPECT_EQ(l.entry(p), nullptr);
	EXPECT_TRUE(errors.empty());
}

TEST(Nd6Cache, UnsolicitedAdvertisementAndOverride)
{
	nd_link l;
	const addr6 p = peer(4);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	// Unsolicited with a link address: STALE.
	answer(l, p, 0x20, peer_mac);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	answer(l, p, 0x40, peer_mac);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	// Override clear and another address: only demoted to STALE.
	answer(l, p, 0x40, other_mac);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, peer_mac.data(), 6));
	// With override the new address is taken.
	answer(l, p, 0x60, other_mac);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, other_mac.data(), 6));
}

TEST(Nd6Cache, HeldPacketsAreBoundedOldestFirst)
{
	nd_link l;
	const addr6 p = peer(5);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	int64_t before = 0;
	for (uint8_t i = 1; i <= 6; i++)
		(void)nd6_output(l.f(), &n->base, data_packet(p, i), 0);
	(void)before;
	EXPECT_EQ(n->nd_holdcount, nd6_holdpkts);
	ASSERT_NE(n->nd_hold_head, nullptr);
	EXPECT_EQ(mtod<uint8_t *>(n->nd_hold_head)[40], 2) << "the oldest went";
	answer(l, p, 0x60, peer_mac);
	ASSERT_EQ(l.out.size(), 5u);
	EXPECT_EQ(l.out[0][40], 2);
	EXPECT_EQ(l.out[4][40], 6);
}

// Every held packet that will not be sent counts as an output drop;
// those sent after resolution, and the one that comes back as an error,
// do not.
TEST(Nd6Cache, HeldPacketsDroppedAreCounted)
{
	struct {
		const char *what;
		int holdpkts;
		uint8_t packets;
		bool answered;	// else resolution fails
		uint64_t dropped;
	} cases[] = {
		{"held, then resolved", 5, 3, true, 0},
		{"past the bound", 5, 8, true, 3},
		{"nothing may be held", 0, 4, true, 4},
		{"resolution fails", 5, 3, false, 2},
		{"past the bound, then fails", 2, 5, false, 4},
	};
	const int saved = nd6_holdpkts;
	for (const auto &c : cases) {
		nd_link l;
		errors.clear();
		nd6_holdpkts = c.holdpkts;
		const addr6 p = peer(6);
		nd6_nh *n = l.resolve(p);
		ASSERT_NE(n, nullptr) << c.what;
		const uint64_t before = ip6stat.ip6s_odropped;
		for (uint8_t i = 1; i <= c.packets; i++)
			(void)nd6_output(l.f(), &n->base, data_packet(p, i), 0);
		if (c.answered) {
			answer(l, p, 0x60, peer_mac);
		} else {
			for (int t = 0; t < 3; t++)
				l.tick();
			EXPECT_EQ(l.entry(p), nullptr) << c.what;
		}
		EXPECT_EQ(ip6stat.ip6s_odropped - before, c.dropped) << c.what;
		const size_t held = c.packets - size_t(c.dropped);
		EXPECT_EQ(c.answered ? l.out.size() : errors.size(), c.answered ? held : 1u)
		    << c.what;
	}
	nd6_holdpkts = saved;
}

TEST(Nd6Cache, ScanFromOutsideLeavesTheCacheBounded)
{
	nd_link l;
	int saved = nd6_max_unresolved;
	nd6_max_unresolved = 16;
	uint32_t drops = nd6_unresolved_drops;
	int64_t nhs = live(M_RTNEXTHOP);
	// A scan of the subnet: a packet to each of 200 addresses.
	for (uint16_t i = 400; i < 600; i++) {
		nd6_nh *n = l.resolve(peer(i));
		ASSERT_NE(n, nullptr) << i;
		(void)nd6_output(l.f(), &n->base, data_packet(peer(i), 1), 0);
		ASSERT_LE(nd6_unresolved, 16u);
	}
	EXPECT_EQ(nd6_unresolved, 16u);
	EXPECT_EQ(nd6_unresolved_drops - drops, 200u - 16u);
	EXPECT_EQ(live(M_RTNEXTHOP) - nhs, 16);
	// The oldest went first: the last sixteen are the ones left.
	EXPECT_EQ(l.entry(peer(583)), nullptr);
	EXPECT_NE(l.entry(peer(584)), nullptr);
	EXPECT_NE(l.entry(peer(599)), nullptr);
	// An entry someone else holds is never dropped: with all of them held,
	// a new one is refused.
	std::vector<rnh *> held;
	for (uint16_t i = 584; i < 600; i++) {
		rnh *nh = &l.entry(peer(i))->base;
		rnh_ref(nh);
		held.push_back(nh);
	}
	rt *r = nullptr;
	EXPECT_EQ(nd6_resolve(nullptr, l.resolve_nh(), l.iflidx(), 128, peer(700).data(), &r), ENOMEM);
	for (rnh *nh : held)
		rnh_unref(nh);
	nd6_max_unresolved = saved;
}

TEST(Nd6Cache, RewriteQueriesAndNudHints)
{
	nd_link l;
	const addr6 p = peer(6);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	const uint8_t *rw = reinterpret_cast<const uint8_t *>(1);
	EXPECT_EQ(nd6_getrewrite(&n->base, 0, &rw), 0);
	EXPECT_EQ(rw, nullptr) << "an INCOMPLETE entry has no rewrite";
	rw = reinterpret_cast<const uint8_t *>(1);
	EXPECT_EQ(nd6_getrewrite(&n->base, IFFP_GETREPLICATION, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	answer(l, p, 0x20, peer_mac);
	ASSERT_EQ(n->nd_state, ND6_LLINFO_STALE);
	EXPECT_EQ(nd6_getrewrite(&n->base, 2, &rw), 6);
	// Hints beyond nd6_maxnudhint (0) do not refresh; a forced one does.
	rt *route = static_cast<rt *>(n->base.rnh_link);
	nd6_nud_hint(route, nullptr, 0);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	nd6_nud_hint(route, nullptr, 1);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(n->nd_expire, fake_now + l.fam.nd_reachable);
}

TEST(Nd6Cache, ReachableTimeIsDrawnAroundTheBase)
{
	for (int i = 0; i < 200; i++) {
		uint32_t r = nd6_compute_reachable(30000);
		// Half to one and a half times the base, in 1024-ms steps.
		EXPECT_GE(r, 14u);
		EXPECT_LE(r, 44u);
	}
	EXPECT_EQ(nd6_compute_reachable(0), 0u);
}

} // namespace

namespace {

using namespace kernel;
using namespace nd6test;

// A link-level gateway: length 20, family 18, type 6, no name, six bytes
// of address.
std::array<uint8_t, 20>
link_gw(const std::array<uint8_t, 6> &mac)
{
	std::array<uint8_t, 20> gw = {20, 18, 0, 0, 0, 0, 0, 0, 6, 0, 6, 0};
	memcpy(gw.data() + 12, mac.data(), 6);
	return gw;
}

TEST(Nd6RouteRequests, NeighbourHostRoutes)
{
	nd_link l;
	auto gwa = link_gw(peer_mac);
	uint8_t *gw = gwa.data();
	const addr6 p = peer(0x30);
	rt *r = nullptr;
	struct {
		const char *what;
		int op;
		uint16_t plen;
		uint8_t rttype, nhtype, flags;
		const uint8_t *gw;
		addr6 dst;
		int error;
	} refused[] = {
	    {"not a host route", 1, 64, 9, 2, 0, gw, p, EADDRNOTAVAIL},
	    {"route type", 1, 128, 7, 2, 0, gw, p, EADDRNOTAVAIL},
	    {"next-hop type", 1, 128, 9, 6, 0, gw, p, EADDRNOTAVAIL},
	    {"outside every subnet", 1, 128, 9, 2, 0, gw, a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 1}),
		EADDRNOTAVAIL},
	    {"no link address", 1, 128, 9, 2, 0, nullptr, p, EDESTADDRREQ},
	    {"static, no link address, no entry", 1, 128, 9, 2, ND6F_STATIC, nullptr, p,
		EDESTADDRREQ},
	    {"publish alone", 1, 128, 9, 2, ND6F_PUBLISH, gw, p, EINVAL},
	    {"proxy without static and publish", 1, 128, 9, 0, ND6F_STATIC, gw, p, EINVAL},
	    {"proxy delete without them", 3, 128, 9, 0, 0, nullptr, p, EINVAL},
	    {"delete of nothing", 3, 128, 9, 2, 0, nullptr, p, EADDRNOTAVAIL},
	    {"unknown operation", 7, 128, 9, 2, 0, gw, p, EOPNOTSUPP},
	};
	for (auto &c : refused) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(nd6_rtrequest(l.t, c.op, c.plen, c.dst.data(), c.rttype, l.iflidx(),
		    c.nhtype, c.flags, c.gw, &r), c.error);
		EXPECT_EQ(l.entry(c.dst), nullptr);
	}
	EXPECT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, 9999, 2, 0, gw, &r), EINVAL);
	uint8_t bad[20];
	memcpy(bad, gw, 20);
	bad[10] = 8;
	EXPECT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), 2, 0, bad, &r), EINVAL);
	// Added, then changed to another link address, then deleted.
	ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), 2, 0, gw, &r), 0);
	nd6_nh *n = l.entry(p);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(r, n->base.rnh_link);
	EXPECT_EQ(n->base.rnh_type, RNH_UNICAST);
	EXPECT_EQ(n->nd_list, ND6_LIST_DYNAMIC);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, peer_mac.data(), 6));
	ASSERT_EQ(l.nd.size(), 1u);
	EXPECT_EQ(l.nd[0].type(), ND_NEIGHBOR_SOLICIT);
	EXPECT_EQ(l.nd[0].target(), p);
	EXPECT_EQ(l.nd[0].dst, a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 0x30})) << "by multicast";
	memcpy(gw + 12, other_mac.data(), 6);
	ASSERT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), 2, 0, gw, &r), 0);
	EXPECT_EQ(0, memcmp(n->nd_rewrite, other_mac.data(), 6));
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), 2, 0, nullptr, &r), 0);
	EXPECT_EQ(l.entry(p), nullptr);
}

// A static neighbour keeps its link address however long it stays
// silent; taken back without a link address it is learnt again; a delete
// while someone else holds it only takes its flags.
TEST(Nd6RouteRequests, StaticNeighbours)
{
	nd_link l;
	auto gw = link_gw(peer_mac);
	const addr6 p = peer(0x31);
	rt *r = nullptr;
	const uint8_t SP = ND6F_STATIC | ND6F_PUBLISH;
	ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), 2, SP, gw.data(), &r), 0);
	nd6_nh *n = l.entry(p);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->base.rnh_flags & SP, SP);
	EXPECT_EQ(n->nd_list, ND6_LIST_STATIC);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	const size_t solicited = l.nd.size();
	l.tick(10 * l.fam.nd_reachable);
	ASSERT_EQ(l.entry(p), n);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	EXPECT_EQ(l.nd.size(), solicited) << "a static entry is never probed";
	// Publish dropped alone: only the flag changes.
	ASSERT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), 2, ND6F_STATIC, nullptr, &r),
	    0);
	EXPECT_EQ(n->base.rnh_flags & SP, ND6F_STATIC);
	EXPECT_EQ(n->nd_list, ND6_LIST_STATIC);
	// Static dropped without a link address: solicited by multicast again.
	ASSERT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), 2, 0, nullptr, &r), 0);
	EXPECT_EQ(n->base.rnh_flags & SP, 0);
	EXPECT_EQ(n->nd_list, ND6_LIST_DYNAMIC);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_INCOMPLETE);
	ASSERT_EQ(l.nd.size(), solicited + 1);
	EXPECT_EQ(l.nd.back().type(), ND_NEIGHBOR_SOLICIT);
	EXPECT_EQ(l.nd.back().target(), p);
	EXPECT_TRUE(l.nd.back().rw.empty()) << "a multicast solicitation";
	// Static again from the existing entry, then deleted while held.
	ASSERT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), 2, ND6F_STATIC, gw.data(),
	    &r), 0);
	EXPECT_EQ(n->nd_list, ND6_LIST_STATIC);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_REACHABLE);
	rnh_ref(&n->base);
	ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), 2, 0, nullptr, &r), 0);
	ASSERT_EQ(l.entry(p), n);
	EXPECT_EQ(n->base.rnh_flags & SP, 0);
	EXPECT_EQ(n->nd_list, ND6_LIST_DYNAMIC);
	rnh_unref(&n->base);
	ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), 2, 0, nullptr, &r), 0);
	EXPECT_EQ(l.entry(p), nullptr);
}

// A proxy entry: its address's solicited-node group reaches us, a
// solicitation for it is answered with the configured link address (and
// the configuration itself is announced); the delete takes the group
// along.
TEST(Nd6RouteRequests, ProxyEntriesAnswerForTheirAddress)
{
	nd_link l;
	const mac_t proxied_mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
	auto gw = link_gw(proxied_mac);
	const addr6 p = peer(0x99);
	const addr6 group = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 0x99});
	const uint8_t SP = ND6F_STATIC | ND6F_PUBLISH;
	const uint32_t routes = l.t->rtb_routes;
	const int64_t data_before = live(M_RTDATA);
	rt *r = nullptr;
	ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), RNH_DISCARD, SP, gw.data(),
	    &r), 0);
	nd6_nh *n = l.entry(p);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->base.rnh_type, RNH_DISCARD);
	EXPECT_EQ(n->nd_list, ND6_LIST_STATIC);
	ASSERT_EQ(r, n->base.rnh_link);
	EXPECT_EQ(r->rt_kflags & (ND6_RTK_MAC | ND6_RTK_PROXY), ND6_RTK_MAC | ND6_RTK_PROXY);
	ASSERT_NE(r->rt_data, nullptr);
	EXPECT_EQ(r->rt_data->rtd_kind, RTD_KIND_NH);
	rt *gr = ip6_rtmatch(3, group.data(), l.iflidx(), l.t);
	ASSERT_NE(gr, nullptr);
	EXPECT_EQ(gr->rt_plen, 128);
	EXPECT_EQ(gr->rt_nh, reinterpret_cast<rtdata_nh *>(r->rt_data)->rtd_nh);
	EXPECT_EQ(gr->rt_nh->rnh_type, RNH_RECEIVE);
	// Announced: override, the target option carrying the configured MAC.
	ASSERT_EQ(l.nd.size(), 1u);
	EXPECT_EQ(l.nd[0].type(), ND_NEIGHBOR_ADVERT);
	EXPECT_EQ(l.nd[0].dst, a6({0xff02, 0, 0, 0, 0, 0, 0, 1}));
	EXPECT_EQ(l.nd[0].pkt[44], ip6_forwarding ? 0xa0 : 0x20) << "override, not solicited";
	EXPECT_EQ(l.nd[0].target(), p);
	ASSERT_EQ(l.nd[0].pkt.size(), 72u);
	EXPECT_EQ(0, memcmp(&l.nd[0].pkt[66], proxied_mac.data(), 6));
	// A peer's solicitation for the address: answered with that MAC.
	solicit(l, p, group);
	ASSERT_EQ(l.nd.size(), 2u);
	const sent_nd &na = l.nd[1];
	EXPECT_EQ(na.type(), ND_NEIGHBOR_ADVERT);
	EXPECT_EQ(na.dst, peer(2));
	EXPECT_EQ(na.target(), p);
	EXPECT_EQ(na.pkt[44] & 0x40, 0x40) << "solicited";
	ASSERT_EQ(na.pkt.size(), 72u);
	EXPECT_EQ(0, memcmp(&na.pkt[66], proxied_mac.data(), 6));
	// A second proxy for the address, or an ordinary request over it, is
	// refused; the delete leaves the table as it was.
	EXPECT_EQ(nd6_rtrequest(l.t, 2, 128, p.data(), 9, l.iflidx(), RNH_UNICAST, 0, gw.data(),
	    &r), EADDRNOTAVAIL);
	ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), RNH_DISCARD, SP, nullptr, &r),
	    0);
	EXPECT_EQ(l.entry(p), nullptr);
	ASSERT_NE(l.entry(peer(2)), nullptr) << "the soliciting peer, learnt";
	EXPECT_EQ(l.t->rtb_routes, routes + 1);
	EXPECT_EQ(live(M_RTDATA), data_before);
	rt *after = ip6_rtmatch(3, group.data(), l.iflidx(), l.t);
	EXPECT_TRUE(after == nullptr || after->rt_plen != 128) << "the group's route went";
	// A proxy still standing goes with the subnet's last address.
	ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), RNH_DISCARD, SP, gw.data(),
	    &r), 0);
	ASSERT_EQ(l.remove_address(our_addr.data()), 0);
	EXPECT_EQ(l.entry(p), nullptr);
	EXPECT_EQ(live(M_RTDATA), data_before);
	after = ip6_rtmatch(3, group.data(), l.iflidx(), l.t);
	EXPECT_TRUE(after == nullptr || after->rt_plen != 128) << "the group's route went";
}

// A proxied address whose last 24 bits are those of one of ours shares
// our solicited-node group: when our address goes, the proxy's own route
// of the group stays, and its solicitations still come in.
TEST(Nd6RouteRequests, ProxyKeepsTheGroupItSharesWithAnAddress)
{
	nd_link l;
	ASSERT_NE(l.add_address(peer(7), 64), nullptr);	// keeps the subnet
	const mac_t proxied_mac = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
	auto gw = link_gw(proxied_mac);
	const addr6 p = a6({0x2001, 0xdb8, 1, 0, 0, 1, 0, 1});
	const addr6 group = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
	const uint8_t SP = ND6F_STATIC | ND6F_PUBLISH;
	rt *r = nullptr;
	ASSERT_EQ(nd6_rtrequest(l.t, 1, 128, p.data(), 9, l.iflidx(), RNH_DISCARD, SP, gw.data(),
	    &r), 0);
	rnh *sol = reinterpret_cast<rtdata_nh *>(r->rt_data)->rtd_nh;
	ASSERT_EQ(l.remove_address(our_addr.data()), 0);
	ASSERT_NE(l.entry(p), nullptr);
	rt *gr = ip6_rtmatch(3, group.data(), l.iflidx(), l.t);
	ASSERT_NE(gr, nullptr);
	EXPECT_EQ(gr->rt_plen, 128);
	EXPECT_EQ(gr->rt_nh, sol);
	l.nd.clear();
	solicit(l, p, group);
	ASSERT_EQ(l.nd.size(), 1u);
	EXPECT_EQ(l.nd[0].target(), p);
	ASSERT_EQ(nd6_rtrequest(l.t, 3, 128, p.data(), 9, l.iflidx(), RNH_DISCARD, SP, nullptr, &r),
	    0);
	gr = ip6_rtmatch(3, group.data(), l.iflidx(), l.t);
	EXPECT_TRUE(gr == nullptr || gr->rt_plen != 128);
}

} // namespace
