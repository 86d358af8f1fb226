// Static and published ARP entries through host-route requests: adds,
// changes and deletes with a link-level gateway, and the refusals, each
// of which must leave the cache, the routes and the queues as they were.

#include "arp_fixture.h"

#include "netinet/in_arp.h"

namespace arp_static_t {

using namespace arptest;

// The two addresses differ in their second and last bytes, so a six-byte compare tells which
// gateway an entry took.
const mac_t mac_a = {0x02, 0xaa, 0, 0, 0, 0x0a};
const mac_t mac_b = {0x02, 0xbb, 0, 0, 0, 0x0b};
const ip4_t host = {10, 1, 0, 7};

// Sends one host-route request with the prefix length fixed at 32; op 1 adds, 2 changes, 3
// deletes. A null gw reaches arp_rtrequest as a null gateway, and an ifindex of 0 stands for the
// link's own unit.
int
request(arp_link &L, int op, uint8_t flags, const std::vector<uint8_t> *gw,
    uint8_t nhtype = RNH_UNICAST, uint8_t rttype = 9, ip4_t dst = host, rt **out = nullptr,
    uint32_t ifindex = 0)
{
	return arp_rtrequest(L.t, op, 32, dst.data(), rttype, ifindex ? ifindex : L.ifl(),
	    nhtype, flags, gw != nullptr ? gw->data() : nullptr, out);
}

// What a refusal must not change.
struct snapshot {
	uint32_t size;
	// Kept per queue because an entry that only moved between queues would leave size as it was.
	std::array<uint32_t, ARPQ_N> qsize;
	uint32_t routes;
	size_t sent;
	bool operator==(const snapshot &) const = default;
};

snapshot
snap(arp_link &L)
{
	snapshot s;
	s.size = arp_cache_size;
	for (int q = 0; q < ARPQ_N; q++)
		s.qsize[size_t(q)] = arp_cache_qsize[q];
	s.routes = L.t->rtb_routes;
	s.sent = L.sent.size();
	return s;
}

TEST(ArpStatic, APermanentEntryIsNeverTimedNorRelearned)
{
	arp_link L;
	auto gw = sdl(mac_a);
	rt *out = nullptr;
	ASSERT_EQ(request(L, 1, ARPF_PERMANENT, &gw, RNH_UNICAST, 9, host, &out), 0);
	arp_node *an = L.entry(host);
	ASSERT_NE(an, nullptr);
	EXPECT_EQ(out, an->base.rnh_link);
	EXPECT_EQ(an->base.rnh_type, RNH_UNICAST);
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
	EXPECT_TRUE(an->base.rnh_flags & ARPF_PERMANENT);
	EXPECT_EQ(std::memcmp(an->arp_rewrite, mac_a.data(), 6), 0);
	// Hours later the timers have not touched it.
	fake_tenths += 36000 * 10;
	// The clock has moved 360000 tenths of a second, which is ten hours. The timers are called by
	// hand, so an entry that could fall due would leave its queue here.
	arp_expire_timer();
	arp_retry_timer();
	ASSERT_EQ(L.entry(host), an);
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
	// A reply with another address does not rewrite it.
	arp_frame f;
	f.op = 2;
	f.sha = mac_b;
	f.spa = host;
	receive(f, L.ifl());
	EXPECT_EQ(std::memcmp(an->arp_rewrite, mac_a.data(), 6), 0);
}

TEST(ArpStatic, AStaticEntryAgesLikeALearnedOne)
{
	arp_link L;
	auto gw = sdl(mac_a);
	ASSERT_EQ(request(L, 1, 0, &gw), 0);
	arp_node *an = L.entry(host);
	ASSERT_NE(an, nullptr);
	EXPECT_EQ(an->arp_queue, ARPQ_TIMEOUT);
	EXPECT_FALSE(an->base.rnh_flags & (ARPF_PERMANENT | ARPF_PUBLISH));
}

struct refusal {
	const char *what;
	int op;
	uint8_t flags;
	int gw;			// 0 none, 1 good, 2.. the bad gateways below
	uint8_t nhtype, rttype;
	uint16_t plen;
	int error;
};

TEST(ArpStatic, RefusalsChangeNothing)
{
	// Row two has an accepted counterpart in APublishedEntryOfOurOwnLinkAddress, which passes
	// next-hop type 0 with both flags. The last two rows fail on the operation: 4 is not a known
	// one, and 3 finds no entry to delete.
	const refusal cases[] = {
	    {"publish alone", 1, ARPF_PUBLISH, 1, RNH_UNICAST, 9, 32, 22},
	    {"type 0 needs publish and permanent", 1, ARPF_PERMANENT, 1, 0, 9, 32, 22},
	    {"gateway of link type 10", 1, 0, 2, RNH_UNICAST, 9, 32, 49},
	    {"gateway of family 2", 1, 0, 3, RNH_UNICAST, 9, 32, 49},
	    {"address length 8", 1, 0, 4, RNH_UNICAST, 9, 32, 22},
	    {"gateway shorter than 18", 1, 0, 5, RNH_UNICAST, 9, 32, 22},
	    {"gateway shorter than its name", 1, 0, 6, RNH_UNICAST, 9, 32, 22},
	    {"permanent add without a gateway", 1, ARPF_PERMANENT, 0, RNH_UNICAST, 9, 32, 39},
	    {"static add without a gateway", 1, 0, 0, RNH_UNICAST, 9, 32, 39},
	    {"not a host route", 1, 0, 1, RNH_UNICAST, 9, 24, 49},
	    {"route type 7", 1, 0, 1, RNH_UNICAST, 7, 32, 49},
	    {"next-hop type 6", 1, 0, 1, RNH_HOLD, 9, 32, 49},
	    {"operation 4", 4, 0, 1, RNH_UNICAST, 9, 32, 45},
	    {"delete of nothing", 3, 0, 0, RNH_UNICAST, 9, 32, 49},
	};
	// Indexed by refusal::gw, so the order matters. Entries 2 to 6 each spoil one thing: link type
	// 10, family 2, address length 8, a length of 17, and a length of 20 where 8 fixed bytes, the
	// 8-byte name and the 6-byte address need 22.
	const std::vector<uint8_t> gws[] = {
	    {}, sdl(mac_a), sdl(mac_a, 18, 10), sdl(mac_a, 2), sdl(mac_a, 18, 6, 8),
	    sdl(mac_a, 18, 6, 6, "", 17), sdl(mac_a, 18, 6, 6, "ge-0/0/0", 20)};
	// One link serves all rows, so an entry left behind by one refusal would fail the rows after
	// it as well.
	arp_link L;
	for (const auto &c : cases) {
		snapshot before = snap(L);
		rt *out = reinterpret_cast<rt *>(1);
		const std::vector<uint8_t> *gw = c.gw ? &gws[c.gw] : nullptr;
		// Called directly because request() fixes the prefix length at 32, and one row needs 24.
		int e = arp_rtrequest(L.t, c.op, c.plen, host.data(), c.rttype, L.ifl(), c.nhtype,
		    c.flags, gw != nullptr ? gw->data() : nullptr, &out);
		EXPECT_EQ(e, c.error) << c.what;
		EXPECT_EQ(snap(L), before) << c.what;
		EXPECT_EQ(L.entry(host), nullptr) << c.what;
	}
}

TEST(ArpStatic, RefusedWithoutASubnetOrAFamily)
{
	arp_link L;
	auto gw = sdl(mac_a);
	snapshot before = snap(L);
	EXPECT_EQ(request(L, 1, 0, &gw, RNH_UNICAST, 9, {10, 2, 0, 7}), 49) << "outside the subnet";
	EXPECT_EQ(request(L, 1, 0, &gw, RNH_UNICAST, 9, host, nullptr, 0xfffff), 22)
	    << "no family on the unit";
	EXPECT_EQ(snap(L), before);
}

TEST(ArpStatic, APublishBitChangeTouchesNothingElse)
{
	arp_link L;
	auto gw = sdl(mac_a);
	ASSERT_EQ(request(L, 1, ARPF_PERMANENT, &gw), 0);
	arp_node *an = L.entry(host);
	ASSERT_NE(an, nullptr);
	uint32_t expiry = an->arp_expiry;
	std::vector<uint8_t> rewrite(an->arp_rewrite, an->arp_rewrite + an->arp_rewrite_len);
	rt *out = nullptr;
	// With no gateway and permanence kept, the publish bit is all that differs from the add; the
	// entry keeps its address, queue and expiry, and nothing is sent.
	ASSERT_EQ(request(L, 2, ARPF_PERMANENT | ARPF_PUBLISH, nullptr, RNH_UNICAST, 9, host, &out),
	    0);
	EXPECT_EQ(L.entry(host), an);
	EXPECT_EQ(out, an->base.rnh_link);
	EXPECT_TRUE(an->base.rnh_flags & ARPF_PUBLISH);
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
	EXPECT_EQ(an->arp_expiry, expiry);
	EXPECT_EQ(std::vector<uint8_t>(an->arp_rewrite, an->arp_rewrite + an->arp_rewrite_len),
	    rewrite);
	EXPECT_TRUE(L.sent.empty());
}

TEST(ArpStatic, AChangeRewritesTheLinkAddress)
{
	arp_link L;
	auto a = sdl(mac_a), b = sdl(mac_b);
	ASSERT_EQ(request(L, 1, 0, &a), 0);
	arp_node *an = L.entry(host);
	ASSERT_NE(an, nullptr);
	ASSERT_EQ(request(L, 2, ARPF_PERMANENT, &b), 0);
	EXPECT_EQ(L.entry(host), an) << "the same next hop, changed in place";
	EXPECT_EQ(std::memcmp(an->arp_rewrite, mac_b.data(), 6), 0);
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
	// Permanence cleared without a gateway: asked for again.
	ASSERT_EQ(request(L, 2, 0, nullptr), 0);
	// The entry has lost its permanence and was given no address to confirm or replace the old
	// one, so it moves to the REARP queue and a request goes out.
	EXPECT_EQ(an->arp_queue, ARPQ_REARP);
	EXPECT_FALSE(an->base.rnh_flags & ARPF_PERMANENT);
	EXPECT_EQ(L.sent.size(), 1u);
}

TEST(ArpStatic, AStaticEntryResolvesALearningOne)
{
	arp_link L;
	// A packet for the host makes a held entry first.
	arp_node *an = arp_rtclone(L.resolve, &L.unit.fam, &L.addr, host.data(), 0, nullptr,
	    nullptr, nullptr, 0, 1, 0, 9);
	ASSERT_NE(an, nullptr);
	arp_expire(an, ARPQ_RETRY);
	// The entry must really be held here, or the unicast type checked below would prove nothing.
	ASSERT_EQ(an->base.rnh_type, RNH_HOLD);
	auto a = sdl(mac_a);
	ASSERT_EQ(request(L, 2, ARPF_PERMANENT, &a), 0);
	EXPECT_EQ(an->base.rnh_type, RNH_UNICAST);
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
}

TEST(ArpStatic, DeleteReleasesAnEntryNoOneElseUses)
{
	arp_link L;
	auto a = sdl(mac_a);
	ASSERT_EQ(request(L, 1, ARPF_PERMANENT, &a), 0);
	uint32_t routes = L.t->rtb_routes;
	ASSERT_EQ(request(L, 3, 0, nullptr), 0);
	EXPECT_EQ(L.entry(host), nullptr);
	EXPECT_EQ(L.t->rtb_routes, routes - 1);
	// The queue is not tied to a link, so this holds only while no other test's permanent entry is
	// left in it.
	EXPECT_EQ(arp_queue_first(ARPQ_PERM), nullptr);
}

TEST(ArpStatic, DeleteOfAnEntryStillUsedMakesItDynamic)
{
	arp_link L;
	const ip4_t hosts[] = {{10, 1, 0, 7}, {10, 1, 0, 8}};
	for (uint8_t flags : {uint8_t(ARPF_PERMANENT), uint8_t(0)}) {
		const ip4_t host = hosts[flags ? 0 : 1];
		L.sent.clear();
		auto a = sdl(mac_a);
		ASSERT_EQ(request(L, 1, flags, &a, RNH_UNICAST, 9, host), 0);
		arp_node *an = L.entry(host);
		ASSERT_NE(an, nullptr);
		// A daemon route through the neighbour.
		const uint8_t net[4] = {192, 168, 0, 0};
		// This route uses the entry's next hop, so the delete below cannot release the entry as it
		// does in the previous test.
		rt *via = rt_add(L.t, 16, net, 0, RT_DAEMON, L.ifl(), 0, &an->base, nullptr);
		ASSERT_NE(via, nullptr);
		ASSERT_EQ(request(L, 3, 0, nullptr, RNH_UNICAST, 9, host), 0);
		EXPECT_EQ(L.entry(host), an) << "kept for the other route";
		EXPECT_FALSE(an->base.rnh_flags & (ARPF_PERMANENT | ARPF_PUBLISH));
		// A permanent entry goes to REARP, a merely static one to RETRY; either way one request is
		// sent.
		EXPECT_EQ(an->arp_queue, flags ? ARPQ_REARP : ARPQ_RETRY);
		EXPECT_EQ(L.sent.size(), 1u) << "asked for again";
		rt_delete(L.t, via);
	}
}

TEST(ArpStatic, APublishedEntryOfOurOwnLinkAddress)
{
	arp_link L;
	auto own = sdl(our_mac);
	rt *out = nullptr;
	// Next-hop type 0 goes with both flags and our own link address; the entry made is a discard
	// next hop.
	ASSERT_EQ(request(L, 1, ARPF_PERMANENT | ARPF_PUBLISH, &own, 0, 9, host, &out), 0);
	arp_node *an = L.entry(host);
	ASSERT_NE(an, nullptr);
	EXPECT_EQ(an->base.rnh_type, RNH_DISCARD);
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
	EXPECT_EQ(out, an->base.rnh_link);
	// Announced with a gratuitous request carrying the published address.
	ASSERT_EQ(L.sent.size(), 1u);
	// In an ARP message the sender's link address follows 8 fixed bytes, and its IPv4 address
	// comes 6 bytes later, at 14.
	EXPECT_EQ(std::memcmp(&L.sent[0].msg[8], our_mac.data(), 6), 0);
	EXPECT_EQ(std::memcmp(&L.sent[0].msg[14], host.data(), 4), 0);
	ASSERT_EQ(request(L, 3, 0, nullptr), 0);
	EXPECT_EQ(L.entry(host), nullptr);
}

TEST(ArpStatic, AnEntryBecomesPublishedOfOurOwnLinkAddress)
{
	arp_link L;
	auto a = sdl(mac_a), own = sdl(our_mac);
	ASSERT_EQ(request(L, 1, 0, &a), 0);
	arp_node *old = L.entry(host);
	ASSERT_NE(old, nullptr);
	// The static entry's route is already counted, so an unchanged number at the end means the
	// change reused it instead of adding a second.
	uint32_t routes = L.t->rtb_routes;
	rt *out = nullptr;
	ASSERT_EQ(request(L, 2, ARPF_PERMANENT | ARPF_PUBLISH, &own, 0, 9, host, &out), 0);
	arp_node *an = L.entry(host);
	ASSERT_NE(an, nullptr);
	EXPECT_EQ(an->base.rnh_type, RNH_DISCARD);
	EXPECT_EQ(out, an->base.rnh_link);
	EXPECT_EQ(out->rt_flags & 0x50, 0x50);
	EXPECT_EQ(L.t->rtb_routes, routes) << "the route is changed, not added";
	EXPECT_EQ(an->arp_queue, ARPQ_PERM);
	EXPECT_EQ(arp_cache_qsize[ARPQ_TIMEOUT], 0u) << "the old entry left its queue";
}

} // namespace arp_static_t

namespace arp_static_t {

TEST(ArpStatic, TheFamilysRouteSlotCarriesTheRequestsFlags)
{
	struct {
		uint8_t flags;
		int queue;
	} cases[] = {{0, ARPQ_TIMEOUT}, {ARPF_PERMANENT, ARPQ_PERM}};
	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.flags));
		arp_link L;
		// The slot takes arp_rtrequest itself, so its signature must match the family's routine
		// type.
		L.procs.base.rt_proc = arp_rtrequest;
		auto gw = sdl(mac_a);
		rt *out = nullptr;
		ASSERT_EQ(L.procs.base.rt_proc(L.t, 1, 32, host.data(), 9, L.ifl(), RNH_UNICAST,
		    c.flags, gw.data(), &out), 0);
		arp_node *an = L.entry(host);
		ASSERT_NE(an, nullptr);
		EXPECT_EQ(out, an->base.rnh_link);
		EXPECT_EQ(an->arp_queue, c.queue);
		EXPECT_EQ(L.procs.base.rt_proc(L.t, 3, 32, host.data(), 9, L.ifl(), RNH_UNICAST, 0,
		    nullptr, nullptr), 0);
		EXPECT_EQ(L.entry(host), nullptr);
	}
}

} // namespace arp_static_t

namespace arp_static_t {

// A backup engine replays the master's requests: a change gives the
// entry the master's next-hop type, where the master's own engine keeps
// the entry's type and only rewrites it.
TEST(ArpStatic, AReplicaTakesTheMastersType)
{
	struct rcase {
		int replica;
		uint8_t type_after_change;	// of a published own-address entry
	} cases[] = {
		{0, RNH_DISCARD},
		{1, RNH_UNICAST},
	};
	for (const rcase &c : cases) {
		SCOPED_TRACE(c.replica);
		arp_link L;
		auto own = sdl(our_mac), a = sdl(mac_a);
		// The published own-address entry starts as RNH_DISCARD, so a change carrying RNH_UNICAST
		// shows whose type wins.
		ASSERT_EQ(request(L, 1, ARPF_PERMANENT | ARPF_PUBLISH, &own, 0), 0);
		arp_node *an = L.entry(host);
		ASSERT_NE(an, nullptr);
		// Only the change runs as a replica. The setting is global, so it is put back at once for
		// the rows and tests that follow.
		vlx_cap_p->is_state_replica = c.replica;
		ASSERT_EQ(request(L, 2, 0, &a), 0);
		vlx_cap_p->is_state_replica = 0;
		ASSERT_EQ(L.entry(host), an);
		// Row 0 stays RNH_DISCARD although its rewrite now holds mac_a; row 1 takes RNH_UNICAST
		// from the request and, with it, the family's output routine.
		EXPECT_EQ(an->base.rnh_type, c.type_after_change);
		if (c.type_after_change == RNH_UNICAST)
			EXPECT_EQ(an->base.rnh_output, L.procs.output);
		EXPECT_EQ(std::memcmp(an->arp_rewrite, mac_a.data(), 6), 0);
		EXPECT_EQ(an->arp_queue, ARPQ_TIMEOUT);
		EXPECT_FALSE(an->base.rnh_flags & (ARPF_PERMANENT | ARPF_PUBLISH));
	}
}

} // namespace arp_static_t
