// IPv4 on the pseudo-interfaces: loopback and discard addresses with
// their local next hops and subnet discard routes, failed adds that leave
// nothing, the discard family's one shared next hop, and the LSI family
// whose table is all empty.

#include <algorithm>

#include "addr_request.h"
#include "inet_fixture.h"
#include "../nettag/tag_fixture.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/in_arp.h"
#include "netinet/in_ether.h"
#include "net/tunnel/if_pimd.h"
#include "netinet/in_loop.h"
#include "nettag/tag_tunnel.h"
#include "nettag/tag_var.h"
#include "net/if_fambind.h"
#include "netinet/in_lt.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"

namespace in_loop_t {

using namespace kernel;
using namespace inettest;

using ip4 = std::array<uint8_t, 4>;

// A private table, test unit and IPv4 family for one pseudo-interface binding. The destructor
// removes no addresses, so a test must delete its own before leaving.
struct pseudo_family {
	rtb *t;
	nettest::ipv4_unit unit;
	in_iff *fam;

	pseudo_family(uint16_t table, const char *tname, const char *dev, const iff_procs *procs)
	    : t(make_ipv4_table(table, tname)), unit(dev, procs)
	{
		// The binding's own record with its tail, on the test unit.
		fam = static_cast<in_iff *>(calloc(1, sizeof(in_iff)));
		// This is a copy, so later changes to the unit's own family do not show here. The table
		// index is set after copying, which sends this family's addresses to the private table.
		// Tests must pass f(), not unit.fam.
		fam->base = unit.fam;
		fam->base.iff_rtbindex = table;
	}
	~pseudo_family()
	{
		free(fam);
		(void)nettest::drop_table(t);
	}
	iff *f() { return &fam->base; }
	// Finds the route with this prefix length and key, or null. The tests use it to tell the
	// subnet's route from the host route inside it.
	rt *route(uint16_t plen, const ip4 &key)
	{
		return t->rtb_ops->rn_find(t, plen, key.data(), 0, 0, 0, 0);
	}
};

using ifa_fn = int (*)(iff *f, int op, const ifa_req *rq, ifa **out);

// Get finds the address out, and a change takes the requested flags
// under 0x503 only.
void
get_and_change(ifa_fn fn, iff *f, areq &a, ifa *out)
{
	ifa *got = nullptr;
	EXPECT_EQ(fn(f, 4, a.get(), &got), 0);
	// The get must hand out the record itself, not a copy.
	EXPECT_EQ(got, out);
	// 0x801 has one bit inside the accepted mask and one outside: 0x001 must arrive and 0x800 must
	// be dropped. The request keeps these flags when the caller goes on to delete with it.
	a.flags = 0x801;
	EXPECT_EQ(fn(f, 2, a.get(), &got), 0);
	EXPECT_EQ(out->ifa_flags & 0x503, 0x1);
	EXPECT_EQ(out->ifa_flags & 0x800, 0);
}

TEST(InLoop, AddressesAreLocalNextHopsAndSubnetsDiscardRoutes)
{
	pseudo_family p(60, "loop-a", "lo9", &in_loop_procs);
	// Counted once the family stands and before the add, so the comparison after the delete covers
	// just what the address allocated.
	int64_t nhs = live(M_RTNEXTHOP), addrs = live(M_IFADDR);
	uint32_t routes = p.t->rtb_routes;
	areq a{{127, 0, 0, 1}, 8, {127, 0, 0, 0}};
	ifa *out = nullptr;
	ASSERT_EQ(in_loop_ifarequest(p.f(), 1, a.get(), &out), 0);
	ASSERT_NE(out, nullptr);
	ASSERT_NE(out->ifa_local_nh, nullptr);
	EXPECT_EQ(out->ifa_local_nh->rnh_type, RNH_LOCAL);
	rt *sub = p.route(8, {127, 0, 0, 0});
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->rt_type, 7);
	ASSERT_NE(sub->rt_nh, nullptr);
	EXPECT_EQ(sub->rt_nh->rnh_type, RNH_DISCARD);
	EXPECT_EQ(sub->rt_nh->rnh_output, ifoutput_discard);
	// The discard next hop carries a socket address: length 16 in byte 0, the family in byte 1 and
	// the IPv4 address from byte 4, here starting with 127.
	const auto *sin = static_cast<const uint8_t *>(sub->rt_nh->rnh_addr);
	ASSERT_NE(sin, nullptr);
	EXPECT_EQ(sin[0], 16);
	EXPECT_EQ(sin[1], AF_INET_RT);
	EXPECT_EQ(sin[4], 127);
	EXPECT_EQ(p.t->rtb_routes, routes + 2) << "the local host route and the subnet";
	// 127.0.0.1 itself is the local next hop.
	rt *host = ip_rtmatch(1, a.local.data(), 0, p.t);
	// The lookup must prefer the /32 to the /8 around it, which shows that the two routes do not
	// hide each other.
	ASSERT_NE(host, nullptr);
	EXPECT_EQ(host->rt_nh, out->ifa_local_nh);

	get_and_change(in_loop_ifarequest, p.f(), a, out);

	// A delete needs nowhere to return a record, so out may be null.
	EXPECT_EQ(in_loop_ifarequest(p.f(), 3, a.get(), nullptr), 0);
	EXPECT_EQ(p.route(8, {127, 0, 0, 0}), nullptr);
	EXPECT_EQ(p.t->rtb_routes, routes);
	EXPECT_EQ(p.f()->iff_addrs, nullptr);
	// Both next hops, the local one and the subnet's discard one, must be released along with the
	// address record.
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(live(M_IFADDR), addrs);
	EXPECT_EQ(in_loop_ifarequest(p.f(), 3, a.get(), nullptr), ENOENT);
}

// A /32 names no subnet beyond the host itself, so the add must leave the remote next hop null and
// install one route instead of two. A subnet route here would have the same prefix as the host
// route.
TEST(InLoop, HostAddressAddsOnlyTheLocalNextHop)
{
	pseudo_family p(61, "loop-b", "lo8", &in_loop_procs);
	uint32_t routes = p.t->rtb_routes;
	// The routing socket sends a /32 address with itself as the subnet.
	areq a{{10, 255, 0, 1}, 32, {10, 255, 0, 1}};
	ifa *out = nullptr;
	ASSERT_EQ(in_loop_ifarequest(p.f(), 1, a.get(), &out), 0);
	EXPECT_EQ(out->ifa_remote_nh, nullptr);
	EXPECT_EQ(p.t->rtb_routes, routes + 1);
	EXPECT_EQ(in_loop_ifarequest(p.f(), 3, a.get(), nullptr), 0);
	EXPECT_EQ(p.t->rtb_routes, routes);
}

// Each add must fail with its own error and undo whatever it had begun: no listed address, extra
// route, next hop or record may remain. Running the loopback and discard bindings side by side
// shows that both clean up.
TEST(InLoop, RefusedAddsLeaveNothing)
{
	pseudo_family lo(62, "loop-c", "lo7", &in_loop_procs);
	pseudo_family dsc(63, "dsc-c", "dsc7", &in_dsc_procs);
	const ip4 taken_net = {192, 0, 2, 0};
	rnh *blocker = rnh_alloc2(sizeof(rnh), 0, 0);
	blocker->rnh_type = RNH_REJECT;
	rt *r1 = rt_add(lo.t, 24, taken_net.data(), 0, 1, 0, 0, blocker, nullptr);
	rt *r2 = rt_add(dsc.t, 24, taken_net.data(), 0, 1, 0, 0, blocker, nullptr);
	ASSERT_NE(r1, nullptr);
	ASSERT_NE(r2, nullptr);
	struct refused {
		const char *what;
		pseudo_family *p;
		areq a;
		// Nonzero asks the loop to fill one more address slot than the binding accepts.
		int fifth;
		int error;
	};
	refused cases[] = {
	    {"a subnet already routed (loopback)", &lo, {{192, 0, 2, 1}, 24, taken_net}, 0,
		EADDRINUSE},
	    {"a subnet already routed (discard)", &dsc, {{192, 0, 2, 1}, 24, taken_net}, 0,
		EADDRINUSE},
	    {"a broadcast address on discard", &dsc,
		{{198, 51, 100, 1}, 24, {198, 51, 100, 0}, 32, {198, 51, 100, 255}}, 0, EINVAL},
	    {"a fifth pair", &lo, {{198, 51, 100, 1}, 24, {198, 51, 100, 0}}, 1, EINVAL},
	    {"a multicast local address", &lo, {{224, 0, 0, 1}, 0, {}}, 0, EADDRNOTAVAIL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Taken again for each case, after the blocking routes exist, so those do not count as
		// leftovers.
		int64_t nhs = live(M_RTNEXTHOP), addrs = live(M_IFADDR);
		uint32_t routes = c.p->t->rtb_routes;
		const ifa_req *rq = c.a.get();
		// The request stores a pointer to these bytes, so they are static and stay valid for as
		// long as it may be read.
		static const uint8_t five[4] = {1, 2, 3, 4};
		if (c.fifth)
			c.a.rq.a[3] = {32, five};
		// Starts as a non-null dummy, so the check for null below proves that a failed add clears
		// the caller's pointer.
		ifa *out = reinterpret_cast<ifa *>(1);
		// Called through the family's procedure table, so each case reaches the binding its family
		// was built with.
		int e = c.p->f()->iff_proc->ifa_proc(c.p->f(), 1, rq, &out);
		EXPECT_EQ(e, c.error);
		EXPECT_EQ(out, nullptr);
		EXPECT_EQ(c.p->f()->iff_addrs, nullptr);
		EXPECT_EQ(c.p->t->rtb_routes, routes);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(live(M_IFADDR), addrs);
	}
	// These routes belong to no address, so nothing else removes them; they go before the
	// destructors drop the tables.
	rt_delete(lo.t, r1);
	rt_delete(dsc.t, r2);
}

// Every unicast request on a discard family is answered with the same next hop, counted once per
// caller. Other types and operations are refused without touching it.
TEST(InDsc, OneDiscardNextHopPerFamily)
{
	pseudo_family p(64, "dsc-d", "dsc8", &in_dsc_procs);
	rnh *a = nullptr, *b = nullptr;
	ASSERT_EQ(in_dsc_nhrequest(p.f(), 0, RNH_UNICAST, 0, nullptr, nullptr, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->rnh_type, RNH_DISCARD);
	EXPECT_EQ(a->rnh_output, ifoutput_discard);
	// The first caller's reference is the whole count; the family's own pointer adds none. That is
	// why two releases are enough to free it at the end.
	EXPECT_EQ(a->rnh_refcnt, 1u);
	ASSERT_EQ(in_dsc_nhrequest(p.f(), 0, RNH_UNICAST, 0, nullptr, nullptr, &b), 0);
	EXPECT_EQ(b, a) << "made once, handed out again";
	EXPECT_EQ(a->rnh_refcnt, 2u);
	// A dummy value again, to show that a refusal writes null.
	rnh *none = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(in_dsc_nhrequest(p.f(), 0, RNH_LOCAL, 0, nullptr, nullptr, &none), EPFNOSUPPORT);
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(in_dsc_nhrequest(p.f(), 2, RNH_UNICAST, 0, nullptr, nullptr, &none), EINVAL);
	// A packet through it is dropped.
	int64_t mbufs = mbufs_live();
	// The output function takes over the packet, reports success and frees it, so the live count
	// returns to the value read before the packet was made.
	mbuf *m = make_mbuf(ip_pkt{}.bytes(), 0);
	EXPECT_EQ(a->rnh_output(a, m, 2), 0);
	EXPECT_EQ(mbufs_live(), mbufs);
	// One release for each of the two successful requests. The last must also clear the family's
	// pointer, or a later request would hand out freed memory.
	rnh_unref(a);
	rnh_unref(a);
	EXPECT_EQ(p.fam->ii_nh, nullptr) << "the last reference frees it";
}

// A PIM decapsulation unit's IPv4 addresses are local addresses alone: a
// destination or broadcast is refused (49) and leaves nothing, a second
// one at the address 17; each is a local next hop and no subnet route.
TEST(InPimd, AddressesAreLocalOnly)
{
	// Table 62 also served the refused-adds test; the number is free again because that test's
	// family dropped its table in its destructor.
	pseudo_family p(62, "pimd-a", "pd9", &pimd_iffprocs_v4);
	const int64_t nhs = live(M_RTNEXTHOP), addrs = live(M_IFADDR);
	const uint32_t routes = p.t->rtb_routes;
	const struct {
		const char *name;
		areq a;
	} refused[] = {
		{"a subnet", {{192, 0, 2, 9}, 24, {192, 0, 2, 0}}},
		{"a peer", {{192, 0, 2, 9}, 32, {192, 0, 2, 10}}},
		{"a broadcast", {{192, 0, 2, 9}, 0, {}, 32, {192, 0, 2, 255}, 24}},
	};
	for (auto w : refused) {
		SCOPED_TRACE(w.name);
		// The dummy pointer must come back null on a refusal, as with the loopback binding.
		ifa *out = reinterpret_cast<ifa *>(1);
		EXPECT_EQ(pimd_ifarequest(p.f(), 1, w.a.get(), &out), EADDRNOTAVAIL);
		EXPECT_EQ(out, nullptr);
		EXPECT_EQ(p.f()->iff_addrs, nullptr);
		EXPECT_EQ(live(M_IFADDR), addrs);
	}
	areq a{{192, 0, 2, 9}, 0, {}, 0, {}, 32};
	ifa *out = nullptr;
	ASSERT_EQ(pimd_ifarequest(p.f(), 1, a.get(), &out), 0);
	ASSERT_NE(out, nullptr);
	ASSERT_NE(out->ifa_local_nh, nullptr);
	EXPECT_EQ(out->ifa_local_nh->rnh_type, RNH_LOCAL);
	EXPECT_EQ(out->ifa_remote_nh, nullptr);
	// The count rises by one where a loopback address with a subnet adds two.
	EXPECT_EQ(p.t->rtb_routes, routes + 1) << "the local host route alone";
	ifa *again = nullptr;
	// The duplicate is refused by the address already listed; the checks that follow find the
	// first record still in place.
	EXPECT_EQ(pimd_ifarequest(p.f(), 1, a.get(), &again), EADDRINUSE);
	get_and_change(pimd_ifarequest, p.f(), a, out);
	ifa *got = nullptr;
	// The address exists at this point, so the error comes from the unknown operation and not from
	// a failed lookup.
	EXPECT_EQ(pimd_ifarequest(p.f(), 9, a.get(), &got), EOPNOTSUPP);
	EXPECT_EQ(pimd_ifarequest(p.f(), 3, a.get(), nullptr), 0);
	EXPECT_EQ(p.f()->iff_addrs, nullptr);
	EXPECT_EQ(p.t->rtb_routes, routes);
	EXPECT_EQ(live(M_RTNEXTHOP), nhs);
	EXPECT_EQ(live(M_IFADDR), addrs);
	// Once the address is gone, delete and change both report it missing; neither recreates it.
	EXPECT_EQ(pimd_ifarequest(p.f(), 3, a.get(), nullptr), ENOENT);
	EXPECT_EQ(pimd_ifarequest(p.f(), 2, a.get(), &got), ENOENT);
}

TEST(InLsi, FamilyWithAnEmptyTable)
{
	nettest::ipv4_unit unit{"lsi9", nullptr};
	// The fixture registered its own IPv4 family under this index. It steps aside so that the
	// family made by in_lsi_iffconfig can take the place, and it is put back at the end.
	itable32_remove(iftable[2], unit.unit.ifl_index);
	unit.unit.ifl_families = nullptr;
	iff_config_req rq = {};
	rq.af = AF_INET_RT;
	// 40 falls within the refused range of 1 to 63; 1400 below is accepted and stored unchanged.
	rq.mtu = 40;
	iff *f = nullptr;
	EXPECT_EQ(in_lsi_iffconfig(&unit.unit, nullptr, 1, &rq, &f, nullptr), EINVAL)
	    << "an MTU of 1-63";
	rq.mtu = 1400;
	ASSERT_EQ(in_lsi_iffconfig(&unit.unit, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_mtu, 1400u);
	EXPECT_EQ(f->iff_proc, &in_lsi_procs);
	// Compared byte by byte with a zeroed table, so filling in any procedure makes the test fail.
	const iff_procs empty = {};
	EXPECT_EQ(std::memcmp(f->iff_proc, &empty, sizeof empty), 0);
	iff *same = nullptr;
	// A change must return the family it was given, not a newly made one.
	EXPECT_EQ(in_lsi_iffconfig(&unit.unit, f, 2, &rq, &same, nullptr), 0);
	EXPECT_EQ(same, f);
	// The MTU has to be checked before it is stored: after this refusal the family still has 1400.
	rq.mtu = 10;
	EXPECT_EQ(in_lsi_iffconfig(&unit.unit, f, 2, &rq, &same, nullptr), EINVAL);
	EXPECT_EQ(f->iff_mtu, 1400u);
	EXPECT_EQ(in_lsi_iffconfig(&unit.unit, f, 3, &rq, nullptr, nullptr), 0);
	EXPECT_EQ(in_lsi_iffconfig(&unit.unit, nullptr, 9, &rq, nullptr, nullptr), EOPNOTSUPP);
	// Restores what the test took out at its start, so the unit is torn down in the state the
	// fixture gave it.
	EXPECT_EQ(itable32_insert(iftable[2], &unit.fam, unit.unit.ifl_index), 0);
}

// The unit's family requests go to the binding of the family they name
// (43 without one). An MPLS family takes units up to 32767 only (45), a
// requested MTU capped at the device's (1 to 63 refused), none the
// device's capped at 4458; a change without an MTU, or above the
// device's, goes back to that (the device's request carries the
// family's own MTU when it names none).
TEST(InLsi, MplsFamilyThroughTheUnitsDispatch)
{
	tagtest::labels_on labels;
	nettest::ipv4_unit unit{"lsi8", nullptr};
	itable32_remove(iftable[2], unit.unit.ifl_index);
	unit.unit.ifl_families = nullptr;
	// Stands for the device's media record, with a 32-bit MTU at byte 8. It lives on the stack, so
	// the device's pointer to it is cleared before the test ends.
	uint8_t media[16] = {};
	unit.dev.ifd_media_rec = media;
	const uint32_t dev_mtu = 9192;
	std::memcpy(media + 8, &dev_mtu, 4);
	iff_req rq = {};
	rq.af = AF_TAG_RT;
	// Before a binding is registered for the family, the dispatch must fail and also overwrite
	// this dummy with null.
	iff *f = reinterpret_cast<iff *>(1);
	EXPECT_EQ(lsi_iffconfig(&unit.unit, nullptr, 1, &rq, &f, nullptr), EPROTONOSUPPORT);
	EXPECT_EQ(f, nullptr);
	ASSERT_EQ(iff_binding_register(IFF_LINK_LSI, AF_TAG_RT, tag_lsi_iffconfig), 0);
	struct row {
		const char *name;
		// Unit number, requested MTU (0 for none) and the MTU expected after the add. On the
		// 9192-byte device a request for 9500 becomes 9192, while no request gives the smaller of
		// 9192 and 4458. A refused row has 0 here, which is not compared.
		uint32_t unit_no, mtu, family_mtu;
		int result;
	} rows[] = {
		{"no MTU on a 9192-byte device", 1, 0, 4458, 0},
		{"an MTU below the device's", 1, 9000, 9000, 0},
		{"an MTU above the device's", 1, 9500, 9192, 0},
		{"MTU 63", 1, 63, 0, EINVAL},
		{"MTU 64", 1, 64, 64, 0},
		{"unit 32767", 32767, 0, 4458, 0},
		{"unit 40000", 40000, 0, 0, EOPNOTSUPP},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		unit.unit.ifl_unit = w.unit_no;
		rq.mtu = w.mtu;
		ASSERT_EQ(lsi_iffconfig(&unit.unit, nullptr, 1, &rq, &f, nullptr), w.result);
		// A refused add must leave no family on the unit, or the next row would start with a
		// leftover.
		if (w.result != 0) {
			EXPECT_EQ(unit.unit.ifl_families, nullptr);
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_af, AF_TAG_RT);
		EXPECT_EQ(f->iff_proc, &tag_lsi_procs);
		EXPECT_EQ(f->iff_mtu, w.family_mtu);
		// Set to 9000 first, so that the request without an MTU visibly keeps a value other than
		// the default 4458.
		rq.mtu = 9000;
		ASSERT_EQ(lsi_iffconfig(&unit.unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 9000u);
		rq.mtu = 0;
		ASSERT_EQ(lsi_iffconfig(&unit.unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 9000u) << "the device's request keeps the family's MTU";
		// A change treats too large a value differently from an add: 9500 is not capped to 9192
		// but puts the family back to 4458.
		rq.mtu = 9500;
		ASSERT_EQ(lsi_iffconfig(&unit.unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 4458u);
		// Moves the MTU away from 4458 again; otherwise the fallback tested next could not be told
		// from no change at all.
		rq.mtu = 9000;
		ASSERT_EQ(lsi_iffconfig(&unit.unit, f, 2, &rq, nullptr, nullptr), 0);
		// Calls the binding directly with no MTU. Through the dispatch the family's own MTU would
		// be filled in, and the fallback to 4458 would not be reached.
		const iff_config_req none = {};
		ASSERT_EQ(tag_lsi_iffconfig(&unit.unit, f, 2, &none, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 4458u);
		rq.mtu = 10;
		EXPECT_EQ(lsi_iffconfig(&unit.unit, f, 2, &rq, nullptr, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, 4458u);
		// A delete reads no request, so null is passed. It also empties the unit for the next row.
		ASSERT_EQ(lsi_iffconfig(&unit.unit, f, 3, nullptr, nullptr, nullptr), 0);
		EXPECT_EQ(unit.unit.ifl_families, nullptr);
	}
	// The label-switched member's labelled next hops: of a unicast parent
	// only, shared per descriptor, sent through by the engines alone.
	unit.unit.ifl_unit = 1;
	rq.mtu = 0;
	ASSERT_EQ(lsi_iffconfig(&unit.unit, nullptr, 1, &rq, &f, nullptr), 0);
	unit.fam.iff_ifl = &unit.unit;
	rnh *parent = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(parent, nullptr);
	parent->rnh_type = RNH_UNICAST;
	parent->rnh_iff = &unit.fam;
	// Set before attaching, so the parent is already marked as counted when children begin to hold
	// it.
	parent->rnh_flags = RNHF_REFCOUNTED;
	rnh_attach(parent);
	// The descriptor is part of what identifies a child: the same parent and the same descriptor
	// lead to one shared next hop.
	const tagt pop = tagtest::desc(TAGOP_POP);
	rnh *a = nullptr, *b = nullptr;
	ASSERT_EQ(tag_lsi_nhrequest(f, parent, &a, &pop), 0);
	ASSERT_NE(a, nullptr);
	// The ordinary output path drops packets sent to this next hop, while tag_ipnhfind still leads
	// from it to the real parent.
	EXPECT_EQ(a->rnh_output, discard_output);
	EXPECT_EQ(tag_ipnhfind(a), parent);
	ASSERT_EQ(tag_lsi_nhrequest(f, parent, &b, &pop), 0);
	EXPECT_EQ(b, a);
	// Without a descriptor the request fails and clears b. The reference b stood for still exists,
	// and is given back through a below.
	EXPECT_EQ(tag_lsi_nhrequest(f, parent, &b, nullptr), EINVAL);
	EXPECT_EQ(b, nullptr);
	// Only the parent's type changes here, so the refusal can come from nothing else. It is set
	// back before the references are released.
	parent->rnh_type = RNH_DISCARD;
	EXPECT_EQ(tag_lsi_nhrequest(f, parent, &b, &pop), EINVAL);
	parent->rnh_type = RNH_UNICAST;
	// One release for each successful request; the children go before their parent is detached.
	rnh_unref(a);
	rnh_unref(a);
	rnh_detach(parent);
	ASSERT_EQ(lsi_iffconfig(&unit.unit, f, 3, nullptr, nullptr, nullptr), 0);
	// Registering null removes the binding. The registry is global, and a later test may expect to
	// find this family unbound.
	ASSERT_EQ(iff_binding_register(IFF_LINK_LSI, AF_TAG_RT, nullptr), 0);
	unit.unit.ifl_unit = 0;
	unit.dev.ifd_media_rec = nullptr;
	EXPECT_EQ(itable32_insert(iftable[2], &unit.fam, unit.unit.ifl_index), 0);
}

// A tunnel prefix of four bytes, as the lt module builds it.
int
fake_prefix(ifl *, const uint8_t *, int, uint8_t *buf)
{
	static const uint8_t p[4] = {0x12, 0x34, 0x80, 0x07};
	std::memcpy(buf, p, 4);
	return 4;
}
// The source address expected in the headers built below; the tests later replace it with one that
// ends in 9.
const uint8_t lt_mac[6] = {0x02, 0x4c, 0x54, 0, 0, 1};
const uint8_t *fake_enaddr(ifl *) { return lt_mac; }

// No header builder is set, so the rewrite gets the plain 14-byte Ethernet header behind the
// 4-byte prefix. A repeated address must report no work, and a changed destination or source must
// be patched in place.
TEST(InLt, EthernetRewriteBehindTheTunnelPrefix)
{
	in_lt_module_ops ops = {};
	ops.lt_ifl_l2hdr_compute = fake_prefix;
	ops.enaddr = fake_enaddr;
	// The module pointer is global and is aimed at a local table here, so it has to be restored
	// before that table goes out of scope.
	const in_lt_module_ops *saved = in_lt_module;
	in_lt_module = &ops;
	// Raw zeroed memory in the shape of an ARP next hop: the node itself, then the rewrite area at
	// its full bound. The zeros mean that no rewrite has been made yet.
	std::vector<uint8_t> node(ARP_NODE_BASE + IN_ETHER_LINKHDR_BOUND, 0);
	rnh *nh = reinterpret_cast<rnh *>(node.data());
	iff f = {};
	nh->rnh_iff = &f;
	const uint8_t peer[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
	EXPECT_EQ(in_lt_ether_setrewrite(&f, nh, peer, nullptr), 1);
	const uint8_t *rw = arp_rewrite_of(nh);
	// The total length comes first, 18 = 4 + 14, then the prefix length 4, the prefix,
	// destination, source and the IPv4 type 0x0800. The two length bytes are not counted in the
	// 18.
	const uint8_t want[] = {18, 4, 0x12, 0x34, 0x80, 0x07, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee,
	    0x02, 0x4c, 0x54, 0, 0, 1, 0x08, 0x00};
	EXPECT_EQ(std::vector<uint8_t>(rw, rw + sizeof want),
	    std::vector<uint8_t>(want, want + sizeof want));
	EXPECT_EQ(in_lt_ether_setrewrite(&f, nh, peer, nullptr), 0) << "the same MAC: nothing";
	const uint8_t moved[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
	EXPECT_EQ(in_lt_ether_setrewrite(&f, nh, moved, nullptr), 1);
	// The destination follows the two length bytes and the 4-byte prefix; the source lies another
	// 6 bytes on, at 2 + 10.
	EXPECT_EQ(std::memcmp(rw + 2 + 4, moved, 6), 0);
	const uint8_t ours[6] = {0x02, 0x4c, 0x54, 0, 0, 9};
	in_lt_ether_setlocal(nh, ours);
	EXPECT_EQ(std::memcmp(rw + 2 + 10, ours, 6), 0) << "the source after the prefix";
	EXPECT_EQ(std::memcmp(in_lt_ether_getenaddr(&f), lt_mac, 6), 0);
	EXPECT_EQ(in_lt_ether_linkprocs.base.ifchange, lt_iff_ifchange);
	// 22 leaves room for a 4-byte prefix with an 18-byte VLAN header, or an 8-byte prefix with an
	// untagged one.
	EXPECT_EQ(in_lt_ether_linkprocs.linkhdr_bound, 22u);
	in_lt_module = saved;
}

// A prefix and a header of the lengths a case names, the header a VLAN one
// when 18 bytes long; the builder records the room it was given.
int prefix_len;
// Globals, because the module calls the fakes through plain function pointers that can carry no
// state of a test.
int header_len;
int builder_calls;
int builder_room;
// Writes prefix_len bytes without knowing how large the buffer is, so the caller must provide room
// for the longest prefix it can be given. The bytes count up from 0x40 and wrap past 0xff.
int fake_prefix_n(ifl *, const uint8_t *, int, uint8_t *buf)
{
	for (int i = 0; i < prefix_len; i++)
		buf[i] = uint8_t(0x40 + i);
	return prefix_len;
}
int fake_header(uint8_t *buf, int room, ifl *, const uint8_t *dst)
{
	// Counted before the room check, so a call that ends in a refusal is still seen.
	builder_calls++;
	builder_room = room;
	if (header_len > room)
		return 0;
	std::memcpy(buf, dst, 6);
	std::memcpy(buf + 6, lt_mac, 6);
	const uint8_t vlan[4] = {0x81, 0x00, 0x00, 0x64};
	// An 18-byte header has a VLAN tag, 0x8100 with VLAN 100, after the two addresses.
	if (header_len == 18)
		std::memcpy(buf + 12, vlan, 4);
	// The type is left zero on purpose: the test expects 0x0800 there, which shows that the caller
	// fills it in.
	buf[header_len - 2] = buf[header_len - 1] = 0;
	return header_len;
}

TEST(InLt, EthernetRewriteThatWouldNotFitIsRefused)
{
	in_lt_module_ops ops = {};
	ops.lt_ifl_l2hdr_compute = fake_prefix_n;
	ops.lt_ether_hdr_build = fake_header;
	ops.enaddr = fake_enaddr;
	const in_lt_module_ops *saved = in_lt_module;
	in_lt_module = &ops;
	const uint8_t peer[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
	struct {
		int prefix, header;
		// Whether the rewrite is made, and whether the builder is called at all. Prefix 6 leaves
		// 22 - 6 = 16 bytes: enough to try, since an untagged header takes 14, but too few for 18.
		// Prefix 9 leaves 13, so the builder is not asked.
		bool fits, built;
	} cases[] = {
		{4, 18, true, true},	// exactly the bound
		{4, 14, true, true},
		{8, 14, true, true},	// exactly the bound
		{6, 18, false, true},	// two bytes over: the builder is told there is no room
		{8, 18, false, true},
		{9, 14, false, false},	// not even an untagged header fits
		{22, 14, false, false},
		// Prefixes longer than the largest rewrite are computed aside
		// without overrunning anything, then refused.
		{64, 14, false, false},
		{65, 14, false, false},
		{200, 14, false, false},
		{255, 14, false, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "prefix " << c.prefix << ", header " << c.header);
		prefix_len = c.prefix;
		header_len = c.header;
		builder_calls = 0;
		// The node, then bytes past its rewrite area that nothing may touch.
		std::vector<uint8_t> node(ARP_NODE_BASE + IN_ETHER_LINKHDR_BOUND + 16, 0x5a);
		// Zeroes the node and its rewrite area but leaves 16 guard bytes at 0x5a behind them,
		// where an overrun would show.
		std::fill(node.begin(), node.begin() + ARP_NODE_BASE + IN_ETHER_LINKHDR_BOUND, 0);
		rnh *nh = reinterpret_cast<rnh *>(node.data());
		iff f = {};
		nh->rnh_iff = &f;
		// Taken after the family pointer is set, so a refused case can be compared over the whole
		// buffer, guard bytes included.
		const std::vector<uint8_t> before = node;
		int got = in_lt_ether_setrewrite(&f, nh, peer, nullptr);
		EXPECT_EQ(builder_calls, c.built ? 1 : 0);
		if (c.built)
			EXPECT_EQ(builder_room, int(IN_ETHER_LINKHDR_BOUND) - c.prefix);
		const uint8_t *rw = arp_rewrite_of(nh);
		if (!c.fits) {
			EXPECT_EQ(got, 0);
			EXPECT_EQ(node, before) << "a refused header leaves the next hop as it was";
			continue;
		}
		EXPECT_EQ(got, 1);
		// For prefix 4 and header 18 the total is 22, and the type sits in the last two bytes, at
		// offsets 22 and 23 counting the two length bytes.
		EXPECT_EQ(rw[0], c.prefix + c.header);
		EXPECT_EQ(rw[1], c.prefix);
		EXPECT_EQ(rw[2], 0x40);
		EXPECT_EQ(std::memcmp(rw + 2 + c.prefix, peer, 6), 0);
		EXPECT_EQ(rw[2 + c.prefix + c.header - 2], 0x08);
		EXPECT_EQ(rw[2 + c.prefix + c.header - 1], 0x00);
		EXPECT_TRUE(std::all_of(node.end() - 16, node.end(), [](uint8_t b) { return b == 0x5a; }));
	}
	in_lt_module = saved;
}

// A new source address goes in behind a prefix of the length the rewrite
// was made with; a prefix that changed its length is not written over the
// rewrite, nor past it.
TEST(InLt, NewSourceAddressBehindAPrefixThatChangedItsLength)
{
	// No device address function is given: the first source address comes from the fake header and
	// the new one is passed in directly.
	in_lt_module_ops ops = {};
	ops.lt_ifl_l2hdr_compute = fake_prefix_n;
	ops.lt_ether_hdr_build = fake_header;
	const in_lt_module_ops *saved = in_lt_module;
	in_lt_module = &ops;
	const uint8_t peer[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
	const uint8_t ours[6] = {0x02, 0x4c, 0x54, 0, 0, 9};
	// The same length first, then a shorter prefix, one that fills the whole area, and several
	// that exceed it. Just the first may be written.
	for (int now : {4, 2, 22, 40, 65, 200, 255}) {
		SCOPED_TRACE(testing::Message() << "prefix 4, then " << now);
		std::vector<uint8_t> node(ARP_NODE_BASE + IN_ETHER_LINKHDR_BOUND + 32, 0x5a);
		std::fill(node.begin(), node.begin() + ARP_NODE_BASE + IN_ETHER_LINKHDR_BOUND, 0);
		rnh *nh = reinterpret_cast<rnh *>(node.data());
		iff f = {};
		nh->rnh_iff = &f;
		// The rewrite is always made with prefix 4 and header 14, which puts the source at offset
		// 2 + 4 + 6 = 12.
		prefix_len = 4;
		header_len = 14;
		ASSERT_EQ(in_lt_ether_setrewrite(&f, nh, peer, nullptr), 1);
		const std::vector<uint8_t> before = node;
		// Changed between the two calls, so that setlocal computes a prefix whose length may
		// differ from the one recorded in the rewrite.
		prefix_len = now;
		in_lt_ether_setlocal(nh, ours);
		const uint8_t *rw = arp_rewrite_of(nh);
		if (now != 4) {
			// With another length the source's position would no longer match, so the rewrite must
			// stay byte for byte as it was, old source address included.
			EXPECT_EQ(node, before);
			continue;
		}
		EXPECT_EQ(std::memcmp(rw + 2 + 4 + 6, ours, 6), 0);
		// The destination must survive: the new source goes in right behind it and nothing else
		// moves.
		EXPECT_EQ(std::memcmp(rw + 2 + 4, peer, 6), 0);
		EXPECT_TRUE(std::all_of(node.end() - 32, node.end(), [](uint8_t b) { return b == 0x5a; }));
	}
	in_lt_module = saved;
}

} // namespace in_loop_t
