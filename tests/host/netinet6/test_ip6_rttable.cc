// The IPv6 state of route tables: permanent next hops and routes, the
// refusals of the table operation, deletion, the table next hop, the
// outputs of the permanent next hops and the all-multicast count.

#include "inet6_fixture.h"

#include "netinet/udp/udp_var.h"

#include "net/route/route.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_pending.h"
#include "sys/errno.h"
#include "sys/protosw.h"

namespace {

using namespace kernel;
using namespace inet6test;

// One expected permanent next hop. The slot is a pointer to member, so a single loop can read a
// different rtb field for each row through t1->*w.slot.
struct perm_expect {
	rnh *rtb::*slot;
	int slotno;
	uint8_t type;
	rnh_output_t output;
};

TEST(Ip6RtTable, SevenPermanentNextHopsWithTheirSlots)
{
	// Slot 1 has no row here. The reject and type16 rows share in6_reject_output, so only their
	// type and slot tell them apart.
	const perm_expect want[7] = {
	    {&rtb::rtb_nh_mcast, 0, RNH_MCAST, in6_mcast_output},
	    {&rtb::rtb_nh_receive, 2, RNH_RECEIVE, in6_recv_output},
	    {&rtb::rtb_nh_discard, 3, RNH_DISCARD, discard_output},
	    {&rtb::rtb_nh_mdiscard, 4, RNH_MDISCARD, in6_mdiscard_output},
	    {&rtb::rtb_nh_reject, 5, RNH_REJECT, in6_reject_output},
	    {&rtb::rtb_nh_local, 6, RNH_LOCAL, ip6_input},
	    {&rtb::rtb_nh_type16, 7, RNH_PROHIBIT, in6_reject_output},
	};
	rtb *t1 = rt_table_find(AF_INET6_RT, 1);
	ASSERT_NE(t1, nullptr);
	EXPECT_STREQ(t1->rtb_name, "__velorin_private1__");
	for (const perm_expect &w : want) {
		SCOPED_TRACE(w.slotno);
		rnh *nh = t1->*w.slot;
		// ASSERT rather than EXPECT, because the lines below dereference nh.
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_type, w.type);
		EXPECT_EQ(nh->rnh_output, w.output);
		EXPECT_EQ(nh->rnh_table, 1);
		uint32_t idx;
		// The expected index is computed from the table and slot number, so the check ties each
		// next hop to its slot without fixing the index formula here.
		rtb_perm_nh_index_to_use(t1, w.slotno, &idx);
		EXPECT_EQ(nh->rnh_index, idx);
	}
	// No IPv4 broadcast next hop in an IPv6 table.
	EXPECT_EQ(t1->rtb_nh_bcast, nullptr);
	EXPECT_EQ(t1->rtb_nh_discard->rnh_flags & RNHF_DISCARD, RNHF_DISCARD);
	EXPECT_EQ(t1->rtb_rtprocs, &ip6_route_procs);
	// The address starts 8 bytes into an IPv6 socket address, after length, family, port and flow
	// information.
	EXPECT_EQ(ip6_route_procs.addr_offset, 8);
	EXPECT_EQ(ip6_route_procs.max_plen, 128);
	EXPECT_EQ(iff_find(iflocal_find(1), AF_INET6_RT)->iff_proc, &ip6null_procs);
	// A start-up table is a multicast table, as IPv4's are: its groups
	// go to the multicast discard, so our own sends to them leave.
	EXPECT_EQ(t1->rtb_routes, IN6_RTB_PERM_ROUTES_MCAST);
	// The address is ff05::1:3, which is not the all-nodes group ff02::1, so the lookup has to
	// fall back to the route for all of ff00::/8.
	const uint8_t group[16] = {0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3};
	rt *r = ip6_rtmatch(1, group, 0, t1);
	ASSERT_NE(r, nullptr);
	// Length 8 shows that the /8 route matched, and not a host route or the default.
	EXPECT_EQ(r->rt_plen, 8);
	EXPECT_EQ(r->rt_nh, t1->rtb_nh_mdiscard);
}

TEST(Ip6RtTable, PermanentRoutesByTableOptions)
{
	// IN6_RTB_MCAST adds the two routes looked up below, ff02::1/128 and ff00::/8, which takes the
	// count from 2 to 4.
	struct {
		uint16_t options;
		uint32_t routes;
		bool mcast_routes;
	} cases[] = {{0, 2, false}, {IN6_RTB_MCAST, 4, true}};
	uint16_t index = 60;
	for (auto &c : cases) {
		SCOPED_TRACE(c.options);
		rtb *t = make_ipv6_table(index, index == 60 ? "perm6-a" : "perm6-b", c.options);
		index++;
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(t->rtb_routes, c.routes);
		ASSERT_NE(t->rtb_afdata, nullptr);
		const auto *aux = static_cast<const in6_rtb_aux *>(t->rtb_afdata);
		EXPECT_EQ(aux->sin6_addr[0], 0);
		// The braces of ff set just its first byte, giving ff00::, while a6 takes eight 16-bit
		// groups.
		addr6 unspec{}, allnodes = a6({0xff02, 0, 0, 0, 0, 0, 0, 1}), ff{0xff};
		rt *r = t->rtb_ops->rn_find(t, 128, unspec.data(), 0, 0, 0, 0);
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->rt_nh, t->rtb_nh_discard);
		rt *an = t->rtb_ops->rn_find(t, 128, allnodes.data(), 0, 0, 0, 0);
		rt *mc = t->rtb_ops->rn_find(t, 8, ff.data(), 0, 0, 0, 0);
		// The null test comes first, so a missing route yields false. Comparing with mcast_routes
		// thus demands the route in one case and its absence in the other.
		EXPECT_EQ(an != nullptr && an->rt_nh == t->rtb_nh_mcast, c.mcast_routes);
		EXPECT_EQ(mc != nullptr && mc->rt_nh == t->rtb_nh_mdiscard, c.mcast_routes);
		// Only the permanent routes: the delete goes through.
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
}

TEST(Ip6RtTable, DefaultNextHopTypes)
{
	// The refused rows carry a null slot. It is not used, because the loop continues before it
	// reaches t->*c.slot.
	struct {
		int deftype;
		int error;
		rnh *rtb::*slot;
	} cases[] = {
	    {RNH_RECEIVE, 0, &rtb::rtb_nh_receive},
	    {RNH_PROHIBIT, 0, &rtb::rtb_nh_type16},
	    {RNH_DISCARD, 0, &rtb::rtb_nh_discard},
	    {RNH_UNICAST, EINVAL, nullptr},
	    {RNH_MCAST, EINVAL, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.deftype);
		// Starts at -1, which no row expects, so a creation that never writes the error fails the
		// check even where 0 is wanted.
		int e = -1;
		// Both counts are taken before the table is made, so anything a refused creation leaves
		// allocated shows up as a difference.
		int64_t before = live(M_RTNEXTHOP), tables = live(M_RTABLE);
		rtb *t = make_ipv6_table(62, "deftype6", 0, 0, c.deftype, &e);
		EXPECT_EQ(e, c.error);
		if (c.error != 0) {
			EXPECT_EQ(t, nullptr);
			// Nothing of the refused table stays behind.
			EXPECT_EQ(live(M_RTNEXTHOP), before);
			EXPECT_EQ(live(M_RTABLE), tables);
			EXPECT_EQ(rt_table_find(AF_INET6_RT, 62), nullptr);
			continue;
		}
		ASSERT_NE(t, nullptr);
		addr6 any{};
		// Prefix length 0 asks for the default route, whose next hop is what the default type
		// selects.
		rt *def = t->rtb_ops->rn_find(t, 0, any.data(), 0, 0, 0, 0);
		ASSERT_NE(def, nullptr);
		EXPECT_EQ(def->rt_nh, t->*c.slot);
		// All cases use index 62, so the table has to go before the next round.
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
}

TEST(Ip6RtTable, BadTypesAndOptionsRefused)
{
	// Each row has one bad field. Types 4 and 1 come with options 0, while options 0x4 and 0x8
	// come with types 0 and 0x10, which are accepted further down with options 0.
	struct {
		int8_t type;
		uint16_t options;
	} cases[] = {{4, 0}, {1, 0}, {0, 0x4}, {0x10, 0x8}};
	for (auto &c : cases) {
		// The cast makes the trace print a number; an int8_t would be printed as a character.
		SCOPED_TRACE(int(c.type));
		int e = -1;
		EXPECT_EQ(make_ipv6_table(63, "bad6", c.options, c.type, RNH_REJECT, &e), nullptr);
		EXPECT_EQ(e, EINVAL);
	}
	// The types IPv6 takes.
	for (int8_t type : {int8_t(0), int8_t(0x10), int8_t(-2)}) {
		rtb *t = make_ipv6_table(63, "good6", 0, type);
		ASSERT_NE(t, nullptr) << int(type);
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
}

TEST(Ip6RtTable, DeleteRefusedWhileAnotherRouteStands)
{
	rtb *t = make_ipv6_table(64, "busy6", 0);
	ASSERT_NE(t, nullptr);
	addr6 host = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 9});
	// A host route added by hand is not one of the permanent routes, so it is enough to keep the
	// table busy.
	rt *r = rt_add(t, 128, host.data(), 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(ip6_rttable_op(t, 3, 0, 0), EBUSY);
	// The refusal has to come before any teardown: the same route object and the table's address
	// data must still be there.
	EXPECT_EQ(t->rtb_ops->rn_find(t, 128, host.data(), 0, 0, 0, 0), r);
	EXPECT_NE(t->rtb_afdata, nullptr);
	// The added route has to go first, or the final drop would meet the same EBUSY.
	rt_delete(t, r);
	EXPECT_EQ(ip6_rttable_op(t, 7, 0, 0), EOPNOTSUPP);
	EXPECT_EQ(nettest::drop_table(t), 0);
}

TEST(Ip6RtTable, TableNextHopMadeOnceAndPermanentLookups)
{
	rtb *src = make_ipv6_table(65, "tnh6-src", 0);
	rtb *dst = make_ipv6_table(66, "tnh6-dst", 0);
	ASSERT_NE(src, nullptr);
	ASSERT_NE(dst, nullptr);
	rnh *a = nullptr, *b = nullptr;
	// The fourth argument is the index of the table to point at. The next hop made is remembered
	// in dst, not in src.
	ASSERT_EQ(ip6_getnh(src, RNH_TABLE, 0, 66, &a), 0);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(dst->rtb_tablenh, a);
	// Asking without a source table returns the same object, so the next hop depends on the target
	// table alone.
	ASSERT_EQ(ip6_getnh(nullptr, RNH_TABLE, 0, 66, &b), 0);
	EXPECT_EQ(a, b);
	EXPECT_EQ(ip6_getnh(src, RNH_TABLE, 0, 999, &b), ENOENT);
	EXPECT_EQ(ip6_getnh(nullptr, RNH_REJECT, 0, 0, &b), ENOENT);
	// b still held the table next hop from the earlier call, so null here proves that a failed
	// request clears the result.
	EXPECT_EQ(b, nullptr);
	EXPECT_EQ(ip6_getnh(src, RNH_UNICAST, 0, 0, &b), EOPNOTSUPP);
	ASSERT_EQ(ip6_getnh(src, RNH_PROHIBIT, 0, 0, &b), 0);
	EXPECT_EQ(b, src->rtb_nh_type16);
	// The local family's request: permanent ones only, no changes.
	iff *lf = iff_find(iflocal_find(65), AF_INET6_RT);
	ASSERT_NE(lf, nullptr);
	// Request 1 returns the permanent next hop of the table; request 2 for the same type is
	// refused with EINVAL.
	EXPECT_EQ(in6_nhrequest(lf, 1, RNH_RECEIVE, 0, nullptr, nullptr, &b), 0);
	EXPECT_EQ(b, src->rtb_nh_receive);
	EXPECT_EQ(in6_nhrequest(lf, 2, RNH_RECEIVE, 0, nullptr, nullptr, &b), EINVAL);
	(void)nettest::drop_table(src);
	(void)nettest::drop_table(dst);
}

// Received packets through the reject and prohibit next hops: the error
// each draws, or none.
TEST(Ip6RtTable, RejectOutputErrors)
{
	rtb *t = rt_table_find(AF_INET6_RT, 0);
	ASSERT_NE(t, nullptr);
	// Flags 1 marks a received packet and 2 an originated one. With hop limit 1 or 0 the
	// time-exceeded error wins over the next hop's own unreachable code; multicast and originated
	// packets draw no error.
	struct {
		const char *what;
		rnh *nh;
		int flags;
		uint8_t hlim;
		bool mcast;
		int type, code;	// 0: no error
	} cases[] = {
	    {"reject", t->rtb_nh_reject, 1, 64, false, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR},
	    {"prohibit", t->rtb_nh_type16, 1, 64, false, ICMP6_DST_UNREACH,
		ICMP6_DST_UNREACH_ADMIN},
	    {"hop limit 1", t->rtb_nh_reject, 1, 1, false, ICMP6_TIME_EXCEEDED,
		ICMP6_TIME_EXCEED_TRANSIT},
	    {"hop limit 0", t->rtb_nh_type16, 1, 0, false, ICMP6_TIME_EXCEEDED,
		ICMP6_TIME_EXCEED_TRANSIT},
	    {"multicast", t->rtb_nh_reject, 1, 64, true, 0, 0},
	    {"originated", t->rtb_nh_reject, 2, 64, false, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint32_t sent[5];
		std::memcpy(sent, icmp6_errors_unsent, sizeof sent);
		// Cleared for each row, so that a row expecting no error does not read the error of the
		// row before.
		icmp6_last_error = {};
		ip6_pkt p;
		p.hlim = c.hlim;
		mbuf *m = make_mbuf(p.bytes(), 0);
		// The packet bytes are the same as in the reject row, so this mbuf flag alone suppresses
		// the error.
		if (c.mcast)
			m->flags |= 0x100;
		// The return value is the same for every row, whether or not an ICMPv6 error is drawn.
		EXPECT_EQ(c.nh->rnh_output(c.nh, m, c.flags), EHOSTUNREACH);
		EXPECT_EQ(icmp6_last_error.type, c.type);
		EXPECT_EQ(icmp6_last_error.code, c.code);
		if (c.type != 0)
			EXPECT_EQ(icmp6_errors_unsent[c.type], sent[c.type] + 1);
	}
}

TEST(Ip6RtTable, ReceiveOutputTakesOnlyReceivedPackets)
{
	rtb *t = rt_table_find(AF_INET6_RT, 0);
	ASSERT_NE(t, nullptr);
	ip6_pkt p;
	// Delivery is seen in UDP's received count.
	uint32_t before = udpstat.udps_ipackets;
	// Flags 2 and 3 are both refused with EADDRNOTAVAIL before delivery; flags 1 alone raises the
	// UDP count.
	EXPECT_EQ(in6_recv_output(t->rtb_nh_receive, make_mbuf(p.bytes(), 0), 2), EADDRNOTAVAIL);
	EXPECT_EQ(in6_recv_output(t->rtb_nh_receive, make_mbuf(p.bytes(), 0), 3), EADDRNOTAVAIL);
	EXPECT_EQ(udpstat.udps_ipackets, before);
	(void)in6_recv_output(t->rtb_nh_receive, make_mbuf(p.bytes(), 0), 1);
	EXPECT_EQ(udpstat.udps_ipackets, before + 1);
	// A received packet to the multicast discard next hop is dropped and
	// counted as for a group we are not in; a local one without a named
	// unit is dropped too.
	uint64_t notmember = ip6stat.ip6s_notmember;
	EXPECT_EQ(in6_mdiscard_output(t->rtb_nh_mdiscard, make_mbuf(p.bytes(), 0), 1),
	    EHOSTUNREACH);
	EXPECT_EQ(ip6stat.ip6s_notmember, notmember + 1);
	// The return value matches that of the received packet, but the not-member count stays where
	// it was.
	EXPECT_EQ(in6_mdiscard_output(t->rtb_nh_mdiscard, make_mbuf(p.bytes(), 0), 2),
	    EHOSTUNREACH);
	EXPECT_EQ(ip6stat.ip6s_notmember, notmember + 1);
}

// The callback is a plain function pointer and cannot capture, so it reports through these
// globals.
int mfilter_calls;
int mfilter_op;
int
count_mfilter(iff *, int op, uint16_t plen, const uint8_t *group)
{
	mfilter_calls++;
	mfilter_op = op;
	// EXPECT, since ASSERT needs a function that returns void. Prefix length 8 with first byte
	// 0xff is ff00::/8, all of multicast.
	EXPECT_EQ(plen, 8);
	EXPECT_EQ(group[0], 0xff);
	return 0;
}

TEST(Ip6RtTable, AllMulticastFilterOnlyAtTheEdges)
{
	static const iff_procs procs = {.mfilter = count_mfilter};
	ipv6_unit u("mc6test0", 0, &procs);
	// Globals keep their values when the tests are repeated in one process.
	mfilter_calls = 0;
	// Operation 1 adds and 3 deletes. The count goes 1, 2, 1, 0, and the filter is called only on
	// the steps from 0 to 1 and from 1 to 0, so two calls for four operations.
	EXPECT_EQ(ip6_ifmulticast(nullptr, &u.fam, 1), 0);
	EXPECT_EQ(mfilter_calls, 1);
	EXPECT_EQ(ip6_ifmulticast(nullptr, &u.fam, 1), 0);
	EXPECT_EQ(mfilter_calls, 1);
	EXPECT_EQ(u.unit.ifl_allgroups6_refs, 2);
	EXPECT_EQ(ip6_ifmulticast(nullptr, &u.fam, 3), 0);
	EXPECT_EQ(mfilter_calls, 1);
	EXPECT_EQ(ip6_ifmulticast(nullptr, &u.fam, 3), 0);
	EXPECT_EQ(mfilter_calls, 2);
	EXPECT_EQ(mfilter_op, 3);
	EXPECT_EQ(u.unit.ifl_allgroups6_refs, 0);
	// A delete nobody added is refused, not a stop.
	EXPECT_EQ(ip6_ifmulticast(nullptr, &u.fam, 3), ENOENT);
	// IPv4's count is a different one.
	EXPECT_EQ(u.unit.ifl_allgroups_refs, 0);
}

TEST(Ip6Proto, DemultiplexingArray)
{
	// Every protocol without a row goes to the raw row; the rows' own
	// protocols to their rows.
	EXPECT_EQ(ip6_protox[200], 3);
	EXPECT_EQ(ip6_protox[0], 3);
	struct {
		uint8_t proto, row;
	} rows[] = {{17, 1}, {6, 2}, {58, 4}, {46, 5}, {60, 6}, {43, 7}, {44, 8}, {51, 9},
	    {50, 10}};
	for (auto &r : rows)
		EXPECT_EQ(ip6_protox[r.proto], r.row) << int(r.proto);
	EXPECT_EQ(inet6domain.dom_family, 28);
	EXPECT_STREQ(inet6domain.dom_name, "internet6");
	// The end pointer less the start gives 12 rows, so the highest row expected above, 10, lies
	// inside the array.
	EXPECT_EQ(inet6domain.dom_protoswNPROTOSW - inet6domain.dom_protosw, 12);
	// This offset is in bits: 64 is the 8 bytes of addr_offset.
	EXPECT_EQ(inet6domain.dom_rtoffset, 64);
	EXPECT_EQ(inet6domain.dom_maxrtkey, 28);
	EXPECT_EQ(inet6sw[4].pr_flags, PR_ATOMIC | PR_ADDR | PR_LASTHDR);
	// Row 8 is where protocol 44 leads in the rows above, so fragments reach frag6_input.
	EXPECT_EQ(ip6_protoinput[8], frag6_input);
}

} // namespace
