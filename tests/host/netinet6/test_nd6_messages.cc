// ND messages: the option walk, the refusals of RFC 4861 7.1.1, 7.1.2,
// 6.1.1 and 6.1.2 (each counted), the answers to solicitations, router
// messages, and duplicate address detection of our own addresses.

#include "console_lines.h"
#include "nd6_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "vlx/vlx_ratelimit.h"

namespace {

using namespace kernel;
using namespace nd6test;

// Runs the option parser on raw byte vectors, with no packet around them. A row gives the expected
// return value, which of the three option slots must be filled, and how far the two error counters
// must move.
TEST(Nd6Options, WalkTable)
{
	const std::vector<uint8_t> sll = lladdr_opt(1, peer_mac), tll = lladdr_opt(2, other_mac);
	auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> v;
		for (auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	// Option lengths count units of eight bytes, so the 1 here covers the whole vector. The walk
	// needs that to find the option that follows.
	const std::vector<uint8_t> unknown = {9, 1, 0, 0, 0, 0, 0, 0};
	const std::vector<uint8_t> prefix(32, 0);
	std::vector<uint8_t> pi = prefix;
	pi[0] = 3;
	// Four units of eight bytes match the 32-byte vector. With a smaller value the walk would go
	// on inside the prefix and misread the source option placed after it.
	pi[1] = 4;
	std::vector<uint8_t> twelve;
	for (int i = 0; i < 12; i++)
		twelve.insert(twelve.end(), unknown.begin(), unknown.end());
	// The source option comes thirteenth, behind twelve unknown ones. The row expects success with
	// no source slot filled, which shows that the walk stopped before it and that unknown options
	// count towards the limit.
	twelve.insert(twelve.end(), sll.begin(), sll.end());
	struct {
		const char *what;
		std::vector<uint8_t> opts;
		int result;
		bool sll, tll, pi;
		uint64_t badopt, toomany;
	} cases[] = {
	    {"none", {}, 0, false, false, false, 0, 0},
	    {"source and target", cat({sll, tll}), 0, true, true, false, 0, 0},
	    {"duplicate keeps the first", cat({sll, lladdr_opt(1, other_mac)}), 0, true, false,
		false, 0, 0},
	    {"unknown skipped", cat({unknown, tll}), 0, false, true, false, 0, 0},
	    {"prefix information", cat({pi, sll}), 0, true, false, true, 0, 0},
	    {"length 0", {1, 0, 0, 0, 0, 0, 0, 0}, -1, false, false, false, 1, 0},
	    {"past the end", {1, 2, 0, 0, 0, 0, 0, 0}, -1, false, false, false, 1, 0},
	    {"one byte left", cat({sll, {1}}), -1, false, false, false, 1, 0},
	    {"more than ten: the eleventh is the last read", twelve, 0, false, false, false, 0,
		1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The counters are global and keep what earlier rows and tests added, so only the
		// difference is compared.
		uint64_t bad = icmp6stat.icp6s_nd_badopt, many = icmp6stat.icp6s_nd_toomanyopt;
		nd_opts nd;
		// data() of an empty vector may be null. The static byte gives the "none" row a real
		// pointer with length 0, which keeps it apart from the null cases tested at the end.
		static const uint8_t empty[1] = {};
		nd6_option_init(c.opts.empty() ? empty : c.opts.data(), int(c.opts.size()), &nd);
		EXPECT_EQ(nd6_options(&nd), c.result);
		// After a failed walk the slots are not looked at; only the result and the counters matter
		// then.
		if (c.result == 0) {
			EXPECT_EQ(nd.opt[ND_OPT_SOURCE_LINKADDR] != nullptr, c.sll);
			EXPECT_EQ(nd.opt[ND_OPT_TARGET_LINKADDR] != nullptr, c.tll);
			EXPECT_EQ(nd.opt[ND_OPT_PREFIX_INFORMATION] != nullptr, c.pi);
			// Slot 1 is the source link-address option, and the address starts after its type and
			// length bytes. In the duplicate row the second option carries other_mac, so a match
			// with peer_mac proves that the first one was kept.
			if (c.sll)
				EXPECT_EQ(0, memcmp(nd.opt[1] + 2, peer_mac.data(), 6));
		}
		EXPECT_EQ(icmp6stat.icp6s_nd_badopt - bad, c.badopt);
		EXPECT_EQ(icmp6stat.icp6s_nd_toomanyopt - many, c.toomany);
	}
	EXPECT_EQ(nd6_option(nullptr), nullptr);
	EXPECT_EQ(nd6_options(nullptr), -1);
}

// Takes a well-formed advertisement or solicitation, spoils it in one respect per row, and checks
// that exactly one counter step is the only trace it leaves.
TEST(Nd6Messages, RefusalsAreCountedAndChangeNothing)
{
	nd_link l;
	const addr6 p = peer(2);
	// This neighbour is still unresolved and has no link header. An advertisement that slipped
	// through would resolve it, so it serves as the witness for the whole table.
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	// The solicited-node group carries the low 24 bits of the address. Ours ends in ::1, which
	// gives ff02::1:ff00:1.
	const addr6 solicited = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
	const addr6 all_nodes = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
	auto na = [&](auto edit) {
		nd_msg m;
		// Solicited (0x40) and override (0x20). With the target link address below, an unedited
		// message would be accepted, so a refusal comes from the edit alone.
		m.flags = 0x60;
		m.opts = lladdr_opt(ND_OPT_TARGET_LINKADDR, peer_mac);
		edit(m);
		return m;
	};
	auto ns = [&](auto edit) {
		nd_msg m;
		m.type = ND_NEIGHBOR_SOLICIT;
		m.target = our_addr;
		m.dst = solicited;
		m.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, peer_mac);
		edit(m);
		return m;
	};
	uint64_t *badna = &icmp6stat.icp6s_badna, *badns = &icmp6stat.icp6s_badns;
	// Malformed options have a counter of their own, so those rows expect it to move rather than
	// the one for the message type.
	uint64_t *badopt = &icmp6stat.icp6s_nd_badopt;
	struct {
		const char *what;
		nd_msg m;
		uint64_t *counter;
	} cases[] = {
	    {"NA hop limit 254", na([](nd_msg &m) { m.hlim = 254; }), badna},
	    {"NA hop limit 1", na([](nd_msg &m) { m.hlim = 1; }), badna},
	    {"NA multicast target", na([&](nd_msg &m) { m.target = all_nodes; }), badna},
	    {"NA solicited to a group", na([&](nd_msg &m) { m.dst = all_nodes; }), badna},
	    {"NA group link address", na([](nd_msg &m) {
		 // The lowest bit of the first byte, 0x33, marks a group address, which cannot be the link
		 // address of a single neighbour.
		 m.opts = lladdr_opt(2, mac_t{0x33, 0x33, 0, 0, 0, 1}); }), badna},
	    {"NA option length 0", na([](nd_msg &m) { m.opts = {2, 0, 0, 0, 0, 0, 0, 0}; }),
		badopt},
	    {"NA option past the end", na([](nd_msg &m) { m.opts = {2, 3, 0, 0, 0, 0, 0, 0}; }),
		badopt},
	    {"NS hop limit 64", ns([](nd_msg &m) { m.hlim = 64; }), badns},
	    {"NS multicast target", ns([&](nd_msg &m) { m.target = all_nodes; }), badns},
	    {"DAD NS not to the solicited-node group", ns([](nd_msg &m) {
		 // An unspecified source is what makes this a DAD solicitation. The options are cleared as
		 // well, because a source link address would be a reason for refusal by itself and would
		 // hide the check on the destination.
		 m.src = addr6{};
		 m.dst = our_addr;
		 m.opts.clear(); }), badns},
	    {"DAD NS with a source link address", ns([](nd_msg &m) { m.src = addr6{}; }), badns},
	    {"NS option length 0", ns([](nd_msg &m) { m.opts = {1, 0, 0, 0, 0, 0, 0, 0}; }),
		badopt},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint64_t before = *c.counter;
		// Resolving the neighbour may already have sent a solicitation, so the count is compared
		// with this value and not with zero.
		size_t sent = l.nd.size();
		mbuf *m = c.m.packet(l.iflidx());
		// The handlers take the offset of the ICMPv6 header, 40, and the length from there on. A
		// neighbour message with one link-address option gives 72 - 40 = 32.
		int len = m_pkthdr(m).len - 40;
		if (c.m.type == ND_NEIGHBOR_ADVERT)
			nd6_na_input(l.f(), m, 40, len);
		else
			nd6_ns_input(m, 40, len);
		EXPECT_EQ(*c.counter - before, 1u);
		EXPECT_EQ(l.nd.size(), sent) << "nothing answered";
		EXPECT_EQ(n->nd_state, ND6_LLINFO_INCOMPLETE);
		EXPECT_EQ(n->nd_rwlen, 0);
	}
}

// Sends four solicitations in turn and checks the answer to each through the packets the fixture
// records. The indexes into that list depend on the order of the steps.
TEST(Nd6Messages, SolicitationsForOurAddressAreAnswered)
{
	nd_link l;
	const addr6 solicited = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
	// To the solicited-node group with a source link address: a solicited,
	// overriding answer with our link address, and the source learnt.
	nd_msg ns;
	ns.type = ND_NEIGHBOR_SOLICIT;
	ns.target = our_addr;
	ns.dst = solicited;
	ns.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, peer_mac);
	mbuf *m = ns.packet(l.iflidx());
	// 24 bytes of solicitation and 8 of option.
	nd6_ns_input(m, 40, 32);
	ASSERT_EQ(l.nd.size(), 1u);
	const sent_nd &na = l.nd[0];
	EXPECT_EQ(na.type(), ND_NEIGHBOR_ADVERT);
	EXPECT_EQ(na.dst, peer(2));
	EXPECT_EQ(na.target(), our_addr);
	// Byte 44 is the flags byte: 40 bytes of IPv6 header, then type, code and checksum. 0xe0 is
	// 0x80 for router, 0x40 for solicited and 0x20 for override.
	EXPECT_EQ(na.pkt[44], 0xe0) << "router, solicited, override";
	// Byte 7 of the IPv6 header is the hop limit. Receivers refuse discovery messages with another
	// value, as the table of refusals above shows for our own side.
	EXPECT_EQ(na.pkt[7], 255);
	nd6_nh *n = l.entry(peer(2));
	ASSERT_NE(n, nullptr);
	// A solicitation tells us the sender's link address but does not prove that our packets reach
	// it, so the entry starts as STALE and not REACHABLE.
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	EXPECT_EQ(na.rw.size(), 14u) << "sent with the learnt neighbour's header";
	// Unicast: no override and no target option.
	ns.dst = our_addr;
	nd6_ns_input(ns.packet(l.iflidx()), 40, 32);
	ASSERT_EQ(l.nd.size(), 2u);
	// 0x80 and 0x40 without 0x20: router and solicited, no override.
	EXPECT_EQ(l.nd[1].pkt[44], 0xc0);
	// 40 bytes of IPv6 header and 24 of advertisement leave no room for an option.
	EXPECT_EQ(l.nd[1].pkt.size(), 64u);
	// DAD probe for our address: an advertisement to all nodes, not solicited.
	ns.src = addr6{};
	ns.dst = solicited;
	ns.opts.clear();
	nd6_ns_input(ns.packet(l.iflidx()), 40, 24);
	ASSERT_EQ(l.nd.size(), 3u);
	EXPECT_EQ(l.nd[2].dst, a6({0xff02, 0, 0, 0, 0, 0, 0, 1}));
	// The probe came from the unspecified address, so there is no solicitor to confirm anything to
	// and the solicited flag must stay clear.
	EXPECT_EQ(l.nd[2].pkt[44] & 0x40, 0);
	// A foreign target gets nothing.
	ns.src = peer(2);
	ns.target = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 1});
	nd6_ns_input(ns.packet(l.iflidx()), 40, 24);
	// Still the three answers from before.
	EXPECT_EQ(l.nd.size(), 3u);
}

TEST(Nd6Messages, RouterMessages)
{
	nd_link l;
	const addr6 ll_peer = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2});
	nd_msg ra;
	ra.type = ND_ROUTER_ADVERT;
	// The fixed part of an advertisement is 16 bytes: type, code and checksum, then the 12 bytes
	// set below.
	ra.body = 16;
	ra.src = ll_peer;
	ra.dst = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
	// Hop limit 32, reachable 40000 ms, retransmission 2000 ms.
	ra.ra = {32, 0, 0, 0, 0, 0, 0x9c, 0x40, 0, 0, 0x07, 0xd0};
	uint64_t bad = icmp6stat.icp6s_badra;
	nd_msg global = ra;
	// A router advertisement must come from a link-local address. This copy is wrong only in that,
	// and the next one only in its hop limit.
	global.src = peer(2);
	nd6_ra_input(global.packet(l.iflidx()), 40, 16);
	nd_msg low = ra;
	low.hlim = 64;
	nd6_ra_input(low.packet(l.iflidx()), 40, 16);
	EXPECT_EQ(icmp6stat.icp6s_badra - bad, 2u);
	// If a message had been taken, the hop limit would now be 32 and the reachable time 40000.
	EXPECT_EQ(l.fam.nd_chlim, 64) << "refused advertisements change nothing";
	EXPECT_EQ(l.fam.nd_basereachable, 30000u);
	// A router does not take another router's parameters (what a host
	// takes is in test_nd6_ra.cc).
	ASSERT_TRUE(ip6_forwarding);
	// This one is well formed, so the unchanged values below come from ip6_forwarding and not from
	// a refusal.
	nd6_ra_input(ra.packet(l.iflidx()), 40, 16);
	EXPECT_EQ(l.fam.nd_chlim, 64);
	EXPECT_EQ(l.fam.nd_basereachable, 30000u);
	EXPECT_EQ(l.fam.nd_retrans, 1000u);
	// RS with hop limit other than 255: counted.
	nd_msg rs;
	rs.type = ND_ROUTER_SOLICIT;
	rs.body = 8;
	rs.hlim = 1;
	rs.src = peer(2);
	uint64_t badrs = icmp6stat.icp6s_badrs;
	nd6_rs_input(rs.packet(l.iflidx()), 40, 8);
	EXPECT_EQ(icmp6stat.icp6s_badrs - badrs, 1u);
	// A refused solicitation must not create a neighbour either. This is checked before the valid
	// one, which does create it.
	EXPECT_EQ(l.entry(peer(2)), nullptr);
	rs.hlim = 255;
	rs.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, peer_mac);
	// 8 bytes of solicitation and 8 of source link-address option.
	nd6_rs_input(rs.packet(l.iflidx()), 40, 16);
	ASSERT_NE(l.entry(peer(2)), nullptr) << "the soliciting host is learnt";
	// Router solicitations are sent by hosts, so the entry must not be marked as a router.
	EXPECT_EQ(l.entry(peer(2))->nd_isrouter, 0);
}

// Drives the trial by calling its timer by hand. With a count of 3 the first three calls send a
// probe each and the fourth decides, so no real time passes.
TEST(Nd6Dad, CleanAddressIsConfirmedAfterThreeSolicitations)
{
	nd_link l;
	ip6_dad_count = 3;
	const addr6 a = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 1});
	ifa *rec = l.add_address(a, 64);
	ASSERT_NE(rec, nullptr);
	EXPECT_TRUE(in6_ifa_ndflags(rec) & IN6_IFF_TENTATIVE);
	EXPECT_TRUE(nd6_dad_find(rec));
	for (int i = 0; i < 3; i++) {
		nd6_dad_timer(rec);
		ASSERT_EQ(l.nd.size(), size_t(i + 1));
		const sent_nd &ns = l.nd.back();
		EXPECT_EQ(ns.type(), ND_NEIGHBOR_SOLICIT);
		EXPECT_EQ(ns.src(), addr6{}) << "from the unspecified address";
		EXPECT_EQ(ns.target(), a);
		// The address ends in ::1 like our first one, so its probes go to the same group.
		EXPECT_EQ(ns.dst, a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1}));
		// 40 + 24 bytes. The unspecified source has no link address to offer, and receivers refuse
		// such a probe if it carries one.
		EXPECT_EQ(ns.pkt.size(), 64u) << "no source link-address option";
	}
	// The fourth call finds the three probes sent and no conflict: it clears the tentative flag,
	// drops the trial record and sends the announcement checked below.
	nd6_dad_timer(rec);
	EXPECT_FALSE(in6_ifa_ndflags(rec) & IN6_IFF_TENTATIVE);
	EXPECT_FALSE(nd6_dad_find(rec));
	ASSERT_EQ(l.nd.size(), 4u);
	EXPECT_EQ(l.nd[3].type(), ND_NEIGHBOR_ADVERT) << "announced once confirmed";
	EXPECT_EQ(l.nd[3].target(), a);
}

TEST(Nd6Dad, DuplicateDetected)
{
	nd_link l;
	ip6_dad_count = 3;
	struct {
		const char *what;
		bool advert;	// an NA for the address, else a DAD NS
		// Number of timer calls, and so of our own probes, before the other node is heard.
		int sent_before;
	} cases[] = {
	    {"advertisement while trying", true, 1},
	    {"another node's DAD solicitation", false, 1},
	    {"solicitation before we sent any", false, 0},
	};
	// A new subnet for each row, so that an address left duplicated by one row cannot affect the
	// next.
	uint16_t net = 3;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		const addr6 a = a6({0x2001, 0xdb8, net++, 0, 0, 0, 0, 1});
		ifa *rec = l.add_address(a, 64);
		ASSERT_NE(rec, nullptr);
		for (int i = 0; i < c.sent_before; i++)
			nd6_dad_timer(rec);
		nd_msg m;
		m.target = a;
		if (c.advert) {
			m.dst = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
			m.opts = lladdr_opt(ND_OPT_TARGET_LINKADDR, peer_mac);
			// Override only: an advertisement to all nodes must not carry the solicited flag or it
			// would be refused.
			m.flags = 0x20;
			nd6_na_input(l.f(), m.packet(l.iflidx()), 40, 32);
		} else {
			m.type = ND_NEIGHBOR_SOLICIT;
			// The unspecified source marks a probe from a node trying the same address. Its group
			// is derived from the address, since a probe sent elsewhere is refused.
			m.src = addr6{};
			nd6_solicited_node(a.data(), m.dst.data());
			nd6_ns_input(m.packet(l.iflidx()), 40, 24);
		}
		// With one probe sent the loop runs three times: two calls send the second and third
		// probes, the last one decides. A probe heard before we sent any settles it at once, as an
		// advertisement does, so those rows need no further timer calls.
		if (!c.advert && c.sent_before > 0) {
			// Counted, decided when the solicitations are done.
			for (int i = c.sent_before; i <= 3; i++)
				nd6_dad_timer(rec);
		}
		EXPECT_TRUE(in6_ifa_ndflags(rec) & IN6_IFF_DUPLICATED);
		// Duplicated replaces tentative; the two are not left set together.
		EXPECT_FALSE(in6_ifa_ndflags(rec) & IN6_IFF_TENTATIVE);
		// The mark is kept in the address's general flags too, and both places must agree.
		EXPECT_TRUE(rec->ifa_flags & in6::IFAF_DUPLICATED);
		EXPECT_FALSE(nd6_dad_find(rec));
		// No source at all is acceptable here, and so is another address of ours; only the
		// duplicated address itself is ruled out.
		EXPECT_EQ(in6_getsrc(l.f(), a.data()) == nullptr ||
		    memcmp(in6_getsrc(l.f(), a.data()), a.data(), 16) != 0, true)
		    << "a duplicated address is never a source";
	}
}

// Packets to the solicited-node group of a tentative address, as the
// receive workers hand them to its next hop: discovery still hears another
// node's probe and an advertisement for the address, which make it a
// duplicate; anything else is refused and counted.
TEST(Nd6Dad, TentativeAddressHearsOnlyDiscovery)
{
	// Here the packets enter through ip6_input on the address's own next hop, and not through the
	// discovery handlers, so the filter in front of them is tested too.
	nd_link l;
	ip6_dad_count = 3;
	struct {
		const char *what;
		uint8_t type;
		bool duplicated;
	} cases[] = {
	    {"another node's probe", ND_NEIGHBOR_SOLICIT, true},
	    {"an advertisement for the address", ND_NEIGHBOR_ADVERT, true},
	    {"an echo request", ICMP6_ECHO_REQUEST, false},
	};
	uint16_t net = 0x10;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		const addr6 a = a6({0x2001, 0xdb8, net++, 0, 0, 0, 0, 1});
		ifa *rec = l.add_address(a, 64);
		ASSERT_NE(rec, nullptr);
		nd6_dad_timer(rec);	// our first probe is out
		ASSERT_TRUE(in6_ifa_ndflags(rec) & IN6_IFF_TENTATIVE);
		nd_msg m;
		m.type = c.type;
		m.target = a;
		// All three kinds go to the group of the tentative address. They differ in type, so the
		// type decides whether they are let through.
		nd6_solicited_node(a.data(), m.dst.data());
		if (c.type == ND_NEIGHBOR_SOLICIT)
			m.src = addr6{};
		if (c.type == ND_NEIGHBOR_ADVERT) {
			m.opts = lladdr_opt(ND_OPT_TARGET_LINKADDR, peer_mac);
			m.flags = 0x20;
		}
		ASSERT_NE(rec->ifa_nd_nh, nullptr);
		// Read after the set-up, so that only this one packet can account for a change.
		uint32_t refused = ip6stat.ip6s_notready;
		int r = ip6_input(rec->ifa_nd_nh, m.packet(l.iflidx()), 1);
		// One probe is already out: two of these calls send the rest and the third decides. An
		// advertisement needs no such wait.
		if (c.type == ND_NEIGHBOR_SOLICIT)
			for (int i = 1; i <= 3; i++)
				nd6_dad_timer(rec);	// decided when our probes are done
		EXPECT_EQ(bool(in6_ifa_ndflags(rec) & IN6_IFF_DUPLICATED), c.duplicated);
		if (c.duplicated) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(ip6stat.ip6s_notready, refused);
		} else {
			EXPECT_EQ(r, EADDRNOTAVAIL);
			EXPECT_EQ(ip6stat.ip6s_notready, refused + 1);
			// Refusing the packet must not end the trial: the address is neither confirmed nor
			// given up.
			EXPECT_TRUE(in6_ifa_ndflags(rec) & IN6_IFF_TENTATIVE);
		}
		// Removal has to work for an address still on trial as well as for a duplicated one.
		EXPECT_EQ(l.remove_address(a.data()), 0);
	}
}

// With no probes to send there is nothing to wait for: the address is never left tentative and no
// trial record remains.
TEST(Nd6Dad, CountZeroMakesTheAddressUsableAtOnce)
{
	nd_link l;
	ip6_dad_count = 0;
	ifa *rec = l.add_address(a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 1}), 64);
	ASSERT_NE(rec, nullptr);
	EXPECT_FALSE(in6_ifa_ndflags(rec) & IN6_IFF_TENTATIVE);
	EXPECT_FALSE(nd6_dad_find(rec));
}

} // namespace

namespace {

using namespace kernel;
using namespace nd6test;

// Link-local sources lie in no subnet of ours, so learning them is limited by nd6_max_unresolved.
// Otherwise a node could fill the table by changing its source address.
TEST(Nd6Messages, SourcesOutsideEverySubnetAreLearntWithinTheBound)
{
	nd_link l;
	// The limit is global. It is put back at the end so that later tests run with the usual one.
	int saved = nd6_max_unresolved;
	nd6_max_unresolved = 4;
	uint32_t refused = nd6_learnt_refused;
	// A neighbour's link-local NS to our address: learnt through our
	// address and answered with its own link header.
	for (uint16_t i = 1; i <= 6; i++) {
		// Six different sources against a limit of 4: four are learnt and answered, two are
		// counted as refused.
		solicit(l, our_addr, our_addr, a6({0xfe80, 0, 0, 0, 0, 0, 0, i}));
	}
	EXPECT_EQ(l.nd.size(), 4u) << "only as many as the bound are answered";
	EXPECT_EQ(nd6_learnt, 4u);
	EXPECT_EQ(nd6_learnt_refused - refused, 2u);
	nd6_nh *n = l.entry(a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}));
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->nd_state, ND6_LLINFO_STALE);
	// With no subnet of their own to belong to, these entries hang on the address that was
	// solicited.
	EXPECT_EQ(n->base.rnh_ifa, l.addr);
	EXPECT_EQ(l.nd[0].dst, a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}));
	EXPECT_EQ(l.nd[0].rw.size(), 14u);
	// A learnt entry going gives its place back.
	nd6_free(n, 1);
	EXPECT_EQ(nd6_learnt, 3u);
	nd6_max_unresolved = saved;
}

// Checks that the two messages about unreachable sources draw on one throttle, so that many
// packets cannot flood the console.
TEST(Nd6Messages, LinesAboutSourcesNoRouteReachesAreThrottled)
{
	nd_link l;
	int saved = nd6_max_unresolved;
	nd6_max_unresolved = 1;
	// A throttle that never refills: its first line, then only what the
	// test grants.
	nd6_nosrc_log_throttle = {0, 0, 0, 10000, 0, 0, 0, 1};
	// The console must be set up before its text can be captured, and cleared so that earlier
	// output is not counted.
	cninit();
	host_console_clear();
	// Link-local sources past the bound of learnt neighbours, to our
	// address and to the solicited-node group: a line each, unthrottled.
	const addr6 solicited = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
	const int sent = 40;
	// Odd numbers go to our address and even ones to the group, which reach different messages.
	// The first source takes the only place; the other 39 are refused, and each would ask for a
	// line.
	for (uint16_t i = 1; i <= sent; i++) {
		solicit(l, our_addr, i % 2 != 0 ? our_addr : solicited,
		    a6({0xfe80, 0, 0, 0, 0, 0, 1, i}));
	}
	const size_t ns_lines = console_lines("NS with no route to source");
	const size_t mcast_lines = console_lines("no route to src ");
	EXPECT_EQ(nd6_learnt, 1u);
	// The sum is compared because both messages share the throttle: one line in all, not one of
	// each kind.
	EXPECT_EQ(ns_lines + mcast_lines, 1u) << host_console_text();
	// Credit for three more lines: three more, no more.
	nd6_nosrc_log_throttle.credit = 3000;
	// These sources differ from those above, so none is the one already learnt. The place is still
	// taken, so all ten are refused and ask for a line, against credit for three.
	for (uint16_t i = 1; i <= 10; i++) {
		solicit(l, our_addr, our_addr, a6({0xfe80, 0, 0, 0, 0, 0, 2, i}));
	}
	EXPECT_EQ(console_lines("NS with no route to source") - ns_lines, 3u);
	// The throttle is global as well; left without refill it would silence these lines in later
	// tests.
	nd6_nosrc_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
	nd6_max_unresolved = saved;
}

} // namespace

namespace {

using namespace kernel;
using namespace nd6test;

// Goes through adding and deleting addresses on one link. The steps build on each other, so an
// address added early is still there for the later ones.
TEST(Nd6Addresses, RequestsAndTheirRefusals)
{
	nd_link l;
	int error = 0;
	uint32_t routes = l.t->rtb_routes;
	// Our address again, and a shorter prefix covering our /64: refused,
	// nothing changed.
	EXPECT_EQ(l.add_address(our_addr, 64, &error), nullptr);
	EXPECT_EQ(error, EADDRINUSE);
	EXPECT_EQ(l.add_address(a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 32, &error), nullptr);
	EXPECT_EQ(error, EADDRNOTAVAIL);
	// Neither refusal may leave a half-made route behind.
	EXPECT_EQ(l.t->rtb_routes, routes);
	// A longer prefix inside the /64 shares its resolve route.
	ifa *inner = l.add_address(a6({0x2001, 0xdb8, 1, 0, 1, 0, 0, 1}), 80, &error);
	ASSERT_NE(inner, nullptr) << error;
	// The /80 lies within 2001:db8:1::/64, whose next hop already resolves neighbours for the
	// whole range, so both addresses must point to the same one.
	EXPECT_EQ(inner->ifa_remote_nh, l.addr->ifa_remote_nh);
	// A /127 gets no subnet-router anycast route; a /126 does.
	const addr6 a127 = a6({0x2001, 0xdb8, 5, 0, 0, 0, 0, 1});
	const addr6 a126 = a6({0x2001, 0xdb8, 6, 0, 0, 0, 0, 1});
	ASSERT_NE(l.add_address(a127, 127), nullptr);
	ASSERT_NE(l.add_address(a126, 126), nullptr);
	addr6 any127 = a127, any126 = a126;
	// The subnet-router anycast address is the prefix with its host bits zero. Both addresses end
	// in 1, so clearing the last byte gives it for /127 and /126 alike. On a /127 it is the other
	// end's own address, which we must not receive.
	any127[15] = 0;
	any126[15] = 0;
	rt *r = ip6_rtfind(any127.data(), 7, l.iflidx(), 0, 0, l.t);
	// The lookup may still find a route, such as the subnet's; it just must not be one that
	// delivers to us.
	EXPECT_TRUE(r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_RECEIVE);
	r = ip6_rtfind(any126.data(), 7, l.iflidx(), 0, 0, l.t);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh->rnh_type, RNH_RECEIVE);
	// A learnt neighbour at an address we then take makes way.
	nd6_nh *n = l.resolve(peer(0x44));
	ASSERT_NE(n, nullptr);
	// The neighbour entry and our own address would need the same host route, so the entry has to
	// go first or the address could not be added.
	ASSERT_NE(l.add_address(peer(0x44), 64), nullptr);
	EXPECT_EQ(l.entry(peer(0x44)), nullptr);
	// Deletes: an address we do not have is refused; ours go with their
	// routes.
	EXPECT_EQ(l.remove_address(a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x99}).data()), EINVAL);
	EXPECT_EQ(l.remove_address(a126.data()), 0);
	// The anycast route belongs to the /126 and must not outlive it.
	EXPECT_EQ(ip6_rtfind(any126.data(), 7, l.iflidx(), 0, 0, l.t), nullptr);
	// A change is a master's replication only; other operations refused.
	ifa_req rq = {};
	EXPECT_EQ(nd6_ifarequest(l.f(), 2, &rq, nullptr), EOPNOTSUPP);
	EXPECT_EQ(nd6_ifarequest(l.f(), 9, &rq, nullptr), EOPNOTSUPP);
	uint8_t fourth[16] = {1};
	// The first three slots stay empty; an address in the fourth is enough to have an add refused.
	rq.a[3] = {128, fourth};
	EXPECT_EQ(nd6_ifarequest(l.f(), 1, &rq, nullptr), EINVAL);
}

// A prefix for groups must lie within ff00::/8 and within the address: 7 is too short, 129 too
// long, and a unicast address is refused whatever its length.
TEST(Nd6Addresses, GroupFilterPrefixes)
{
	nd_link l;
	const addr6 group = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 0x1234});
	const addr6 unicast = our_addr;
	struct {
		uint16_t plen;
		const addr6 *g;
		int error;
	} cases[] = {{128, &group, 0}, {104, &group, 0}, {16, &group, 0}, {7, &group, EINVAL},
	    {129, &group, EINVAL}, {128, &unicast, EINVAL}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.plen);
		EXPECT_EQ(nd6_mfilter(l.f(), 1, c.plen, c.g->data()), c.error);
		// Operation 3 deletes what operation 1 added, so the next row starts without it.
		if (c.error == 0)
			EXPECT_EQ(nd6_mfilter(l.f(), 3, c.plen, c.g->data()), 0);
	}
	// There is no change operation for filters: only add and delete are taken.
	EXPECT_EQ(nd6_mfilter(l.f(), 2, 128, group.data()), EINVAL);
}

} // namespace

namespace {

using namespace kernel;
using namespace nd6test;

// Two addresses with the same low 24 bits share one receive route for their group. Deleting the
// first must hand the route over and not remove it.
TEST(Nd6Addresses, SharedSolicitedNodeGroupOutlivesItsFirstAddress)
{
	nd_link l;
	// Both end in ::1: one solicited-node group.
	const addr6 second = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 1});
	ASSERT_NE(l.add_address(second, 64), nullptr);
	const addr6 group = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
	ASSERT_EQ(l.remove_address(our_addr.data()), 0);
	// Solicitations for the second address arrive on this group, so losing the route would make
	// that address unreachable to its neighbours.
	rt *r = ip6_rtfind(group.data(), 7, l.iflidx(), 0, 0, l.t);
	ASSERT_NE(r, nullptr) << "the group is still received";
	EXPECT_EQ(r->rt_nh->rnh_type, RNH_RECEIVE);
	// The next hop was made for the deleted address. It must now point to the one left on the
	// family, or it would refer to a record that is gone.
	EXPECT_EQ(r->rt_nh->rnh_ifa, l.f()->iff_addrs);
}

} // namespace
