// MPLS input and label lookup: each row a labelled packet on a unit with
// an MPLS family, what it became (a next hop's output after the netisr,
// the TTL queue, IPv4, IPv6 or UDP input, or a drop) and the one counter
// it moved. Then the queues' budget and limits, and the receive next hop.

#include "tag_fixture.h"

#include "net/if_stats.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet6/ip6_var.h"
#include "netwan/if_spppsubr.h"
#include "nettag/tag_input.h"
#include "nettag/tag_lookup.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace tagtest {
namespace {

// One MPLS stack entry as the tests write it; the traffic class bits have no field and stay zero
// on the wire.
struct entry {
	uint32_t label;
	bool bottom;
	uint8_t ttl;
};

std::vector<uint8_t>
stack_bytes(const std::vector<entry> &stack)
{
	std::vector<uint8_t> b;
	for (const entry &e : stack) {
		// The label takes the top 20 bits, the bottom-of-stack flag is bit 8 and the TTL the low
		// byte. Label 30000 at the bottom with TTL 64 is 0x07530140, sent as 07 53 01 40 by the
		// loop, which takes the high byte first.
		uint32_t w = e.label << 12 | (e.bottom ? 0x100 : 0) | e.ttl;
		for (int s = 24; s >= 0; s -= 8)
			b.push_back(uint8_t(w >> s));
	}
	return b;
}

// Builds the frame as stack, then inner packet, and cuts last, so a cut can fall inside the stack:
// two entries cut to 6 bytes leave one whole entry and half of the next. The default of -1 keeps
// everything. ifl is the unit the mbuf is marked as received on.
mbuf *
packet(const std::vector<entry> &stack, const std::vector<uint8_t> &inner, uint32_t ifl,
    int cut = -1)
{
	std::vector<uint8_t> b = stack_bytes(stack);
	b.insert(b.end(), inner.begin(), inner.end());
	if (cut >= 0)
		b.resize(size_t(cut));
	return inettest::make_mbuf(b, ifl, b.size() > 24 ? 6 : 0);
}

// Next hops that record what reaches them.
struct seen_t {
	rnh *nh;
	int flags;
	std::vector<uint8_t> bytes;
};
// Shared by the recording next hops and the tests. label_routes clears it when built, and a test
// that counts per row must clear it again before the row.
std::vector<seen_t> seen;

// Stands in for a real output routine, so it owns the mbuf: the bytes are copied out first, then
// the chain is freed, which lets the callers' live-mbuf checks balance.
int
record_output(rnh *nh, mbuf *m, int flags)
{
	seen.push_back({nh, flags, inettest::packet_bytes(m)});
	m_freem(m);
	return 0;
}

// All of these share one output function, so a test tells them apart by the nh pointer kept in
// seen. The refcounted flag lets label_routes hold them past the deletion of their routes.
rnh *
recording_nh()
{
	rnh *nh = rnh_alloc(sizeof(rnh));
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_output = record_output;
	nh->rnh_flags = RNHF_REFCOUNTED;
	return nh;
}

// An IPv4 packet holding a bare UDP header: source port 0x1234, the wanted destination port,
// length 8 and checksum 0, which in IPv4 means none was computed. Port 3503 goes out as 0d af.
std::vector<uint8_t>
udp_to(uint16_t port, uint8_t ttl = 64)
{
	inettest::ip_pkt p;
	p.ttl = ttl;
	p.proto = 17;
	p.payload = {0x12, 0x34, uint8_t(port >> 8), uint8_t(port), 0, 8, 0, 0};
	return p.bytes();
}

// Time-exceeded errors asked for, sent or not (the host has no route back).
uint32_t timxceed_asked;
void
watch_icmp(mbuf *, int type, int, uint32_t, int)
{
	if (type == ICMP_TIMXCEED)
		timxceed_asked++;
}

// The member initializers read the live globals, so declaring a variable of this type takes the
// snapshot. Where the declaration stands is therefore part of the test: one before the input, one
// after the last netisr pass that should count.
struct counters {
	tagstat_t tag = tagstat;
	uint32_t ips = ipstat.ips_total;
	uint64_t ip6s = ip6stat.ip6s_total;
	uint32_t udps = udpstat.udps_ipackets;
	int ttlq = tagttlQ.ifq_count;
	uint32_t timxceed = timxceed_asked;
	int intr_drops = tagintrQ.ifq_drops;
};

// The tagstat words that changed, by name.
std::vector<std::string>
changed(const tagstat_t &a, const tagstat_t &b)
{
	// The names must follow the order of the 32-bit words in tagstat_t, because the loop pairs
	// them by index alone. Results come out in this order too, so a row has to list dropped before
	// badlabel, or the vectors differ.
	static const char *const names[14] = {"rcvd", "sent", "dropped", "toosmall", "toobig",
	    "ipv4null", "ipv4null_badsum", "ralert", "ipv6null", "lspping", "ttlexpired",
	    "badlabel", "noroute", "firstnh"};
	const auto *x = reinterpret_cast<const uint32_t *>(&a);
	const auto *y = reinterpret_cast<const uint32_t *>(&b);
	std::vector<std::string> v;
	for (int i = 0; i < 14; i++)
		if (x[i] != y[i])
			v.push_back(std::string(names[i]) + "+" + std::to_string(y[i] - x[i]));
	return v;
}

void
drain_ttl()
{
	while (mbuf *m = ifq_dequeue(&tagttlQ))
		m_freem(m);
}

// The routes most tests here look up, on a unit of their own. Tests add more through add(), which
// remembers them for the destructor.
struct label_routes {
	tag_unit u{"ge-9/1/0"};
	rtb *t = rt_table_find(AF_TAG_RT, 0);
	rnh *exact = recording_nh(), *covering = recording_nh(), *platform = recording_nh();
	std::vector<rt *> routes;
	rt *add(uint32_t ifl, uint32_t label, uint16_t plen, rnh *nh, uint8_t type = RT_DAEMON,
	    uint16_t flags = 0)
	{
		// The key is the unit's index followed by the label, so a prefix of 52 bits is 32 for the
		// unit plus the 20 of the label, and one of 32 bits covers every label on the unit. Index
		// 0 holds the platform-wide labels.
		uint8_t key[8];
		tag_encodekey(key, ifl, label);
		rt *r = rt_add(t, plen, key, 0, type, 0, flags, nh, nullptr);
		EXPECT_NE(r, nullptr);
		routes.push_back(r);
		return r;
	}
	label_routes()
	{
		// Ours until the end: the last route's release must not free them.
		for (rnh *nh : {exact, covering, platform})
			rnh_ref(nh);
		uint32_t me = u.unit.ifl_index;
		// Label 30000 exists for the unit and for the platform, to show that the unit's route
		// wins. Label 30001 is only platform-wide, yet must beat the unit's covering route, which
		// is left for labels such as 30002 that have no 52-bit route.
		add(me, 30000, 52, exact);
		add(0, 30000, 52, platform);
		// This must stay the third route added: RouteCountersFollowTheKey finds it as routes[2]
		// and reads its statistics.
		add(me, 0, 32, covering, RT_DAEMON, RTF_STATS);
		add(0, 30001, 52, platform);
		add(0, 100, 52, platform);
		add(0, 5000, 52, platform);
		// A route that matches but may not forward. The lookup must end in noroute and not fall
		// back to the covering route.
		add(0, 7000, 52, platform, RT_NOFORWARD);
		seen.clear();
		icmp_error_watch = watch_icmp;
	}
	~label_routes()
	{
		// The hook goes first, then the routes, including those a test added, and last the
		// references taken in the constructor. Freeing the next hops before the routes would leave
		// routes pointing at them.
		icmp_error_watch = nullptr;
		for (rt *r : routes)
			rt_delete(t, r);
		for (rnh *nh : {exact, covering, platform})
			rnh_free(nh);
	}
};

TEST(TagInput, Dispositions)
{
	label_routes lr;
	uint32_t me = lr.u.unit.ifl_index;
	inettest::ip_pkt good, bad;
	bad.bad_sum = true;
	std::vector<entry> deep;
	// Fifteen entries without the bottom flag and one with it make a stack of 16, which must still
	// be accepted. Only the top label is looked up, so deep_top puts the known label 30001 there.
	for (int i = 0; i < 15; i++)
		deep.push_back({uint32_t(3000 + i), false, 64});
	deep.push_back({30001, true, 64});
	std::vector<entry> deep_top = deep;
	deep_top[0].label = 30001;
	enum where { NH_EXACT, NH_COVERING, NH_PLATFORM, TTLQ, IPV4, IPV6, UDP, NOWHERE };
	struct row {
		const char *what;
		std::vector<entry> stack;
		std::vector<uint8_t> inner;
		where to;
		std::vector<std::string> counted;
		int cut = -1;
	};
	// Rows differ from an accepted packet in as little as possible. A cut of 6 ends inside the
	// second entry, a cut of 3 inside the first, and the three-byte inner packet leaves 7 bytes in
	// all, a whole entry but too little behind it.
	const std::vector<row> rows = {
		{"unit route", {{30000, true, 64}}, good.bytes(), NH_EXACT, {"rcvd+1"}},
		{"platform label", {{30001, true, 64}}, good.bytes(), NH_PLATFORM, {"rcvd+1"}},
		{"covering only", {{30002, true, 64}}, good.bytes(), NH_COVERING, {"rcvd+1"}},
		{"16 entries", deep_top, good.bytes(), NH_PLATFORM, {"rcvd+1"}},
		{"unusable route", {{7000, true, 64}}, good.bytes(), NOWHERE,
		    {"rcvd+1", "noroute+1"}},
		{"ttl 1", {{5000, true, 1}}, good.bytes(), TTLQ, {"rcvd+1", "ttlexpired+1"}},
		{"ttl 0 of 2", {{5000, false, 0}, {6, true, 9}}, good.bytes(), TTLQ,
		    {"rcvd+1", "ttlexpired+1"}},
		{"no bottom", {{5000, false, 64}, {5001, false, 64}}, {}, NOWHERE,
		    {"rcvd+1", "dropped+1", "badlabel+1"}},
		{"stack past the packet", {{5000, false, 64}, {5001, true, 64}}, good.bytes(),
		    NOWHERE, {"rcvd+1", "dropped+1", "badlabel+1"}, 6},
		{"under 4 bytes", {{5000, true, 64}}, {}, NOWHERE, {"rcvd+1", "toosmall+1"}, 3},
		{"stack without 20 more", {{5000, true, 64}}, {1, 2, 3}, NOWHERE,
		    {"rcvd+1", "dropped+1", "toosmall+1"}},
		{"router alert", {{1, false, 64}, {30000, true, 64}}, good.bytes(), NOWHERE,
		    {"rcvd+1", "dropped+1", "ralert+1"}},
		{"ipv4 null", {{0, true, 9}}, good.bytes(), IPV4, {"rcvd+1", "ipv4null+1"}},
		{"ipv4 null not bottom", {{0, false, 9}, {5, true, 9}}, good.bytes(), NOWHERE,
		    {"rcvd+1", "badlabel+1"}},
		{"ipv4 null bad sum", {{0, true, 9}}, bad.bytes(), NOWHERE,
		    {"rcvd+1", "ipv4null_badsum+1"}},
		{"ipv6 null", {{2, true, 9}}, std::vector<uint8_t>(40, 0x60), IPV6,
		    {"rcvd+1", "ipv6null+1"}},
		{"ipv6 null not bottom", {{2, false, 9}, {5, true, 9}}, good.bytes(), NOWHERE,
		    {"rcvd+1", "badlabel+1"}},
		{"lsp ping ttl 1", {{5000, true, 1}}, udp_to(3503), UDP, {"rcvd+1", "lspping+1"}},
		{"bfd ttl 1 under two", {{5000, false, 1}, {9, true, 5}}, udp_to(3784), UDP,
		    {"rcvd+1", "lspping+1"}},
		{"other udp ttl 1", {{5000, true, 1}}, udp_to(4000), TTLQ,
		    {"rcvd+1", "ttlexpired+1"}},
		// An lsi label without its unit: the lsi device counts the drop.
		{"lsi range", {{100, true, 64}}, good.bytes(), NOWHERE, {"rcvd+1"}},
		{"lsi range bfd", {{100, true, 64}}, udp_to(3784), NH_PLATFORM, {"rcvd+1"}},
	};
	for (const row &r : rows) {
		seen.clear();
		counters before;
		// Taken before the packet is built, so that the comparison at the end of the row covers
		// the packet itself and whatever the input path allocated for it.
		int64_t mbufs = inettest::mbufs_live();
		tag_recv_input(packet(r.stack, r.inner, me, r.cut));
		// Input only queues a packet bound for a next hop; this pass takes it off the queue and
		// sends it. Without it seen would stay empty.
		tagintr(nullptr);
		counters after;
		EXPECT_EQ(changed(before.tag, after.tag), r.counted) << r.what;
		rnh *want = r.to == NH_EXACT ? lr.exact : r.to == NH_COVERING ? lr.covering :
		    r.to == NH_PLATFORM ? lr.platform : nullptr;
		if (want != nullptr) {
			ASSERT_EQ(seen.size(), 1u) << r.what;
			EXPECT_EQ(seen[0].nh, want) << r.what;
			EXPECT_EQ(seen[0].flags, TAG_OUT_RECEIVED) << r.what;
			// The expected bytes are rebuilt from the row, untouched: the stack reaches the next
			// hop with its labels and its TTL as they came in.
			std::vector<uint8_t> sent = stack_bytes(r.stack);
			sent.insert(sent.end(), r.inner.begin(), r.inner.end());
			EXPECT_EQ(seen[0].bytes, sent) << r.what << ": the packet as received";
		} else {
			EXPECT_TRUE(seen.empty()) << r.what;
		}
		// The TTL queue's packets are answered by the same netisr pass.
		EXPECT_EQ(after.timxceed - before.timxceed, r.to == TTLQ ? 1u : 0u) << r.what;
		EXPECT_EQ(after.ips - before.ips, r.to == IPV4 ? 1u : 0u) << r.what;
		EXPECT_EQ(after.ip6s - before.ip6s, r.to == IPV6 ? 1u : 0u) << r.what;
		EXPECT_EQ(after.udps - before.udps, r.to == UDP ? 1u : 0u) << r.what;
		// Packets still sitting in a queue count as live, so the queues are emptied before the
		// leak check.
		drain_ttl();
		inettest::drain_all();
		EXPECT_EQ(inettest::mbufs_live(), mbufs) << r.what;
	}
}

uint32_t
odrops(const ifd &d)
{
	uint32_t v;
	// Copies the four bytes at the field's offset in the device's counter area, so the read does
	// not depend on how that area is aligned.
	std::memcpy(&v, d.ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	return v;
}

TEST(TagInput, PppAndCiscoHdlcFramesReachItWithTheirHeaderStripped)
{
	label_routes lr;
	inettest::ip_pkt good;
	const std::vector<entry> stack = {{30000, true, 64}};
	struct row {
		const char *what;
		std::vector<uint8_t> header;	// the link header the layer strips
		bool family;	// the unit carries its MPLS family
	} rows[] = {
	    {"PPP", {0xff, 0x03, 0x02, 0x81}, true},
	    {"PPP, address and control compressed", {0x02, 0x81}, true},
	    {"Cisco HDLC", {0x0f, 0x00, 0x88, 0x47}, true},
	    {"Cisco HDLC, no MPLS family", {0x0f, 0x00, 0x88, 0x47}, false},
	};
	for (const row &r : rows) {
		seen.clear();
		// Switches the MPLS family on or off for the row; a unit without one must refuse the frame
		// before label input counts it.
		lr.u.unit.ifl_families = r.family ? &lr.u.mpls : nullptr;
		std::vector<uint8_t> labelled = stack_bytes(stack);
		const std::vector<uint8_t> inner = good.bytes();
		labelled.insert(labelled.end(), inner.begin(), inner.end());
		std::vector<uint8_t> frame = r.header;
		frame.insert(frame.end(), labelled.begin(), labelled.end());
		counters before;
		uint32_t drops = odrops(lr.u.dev);
		int64_t mbufs = inettest::mbufs_live();
		// The last argument is the length of the link header to strip, 4 bytes or 2 in the
		// compressed row. A wrong length would shift the stack, and the comparison with labelled
		// below would show it.
		sppp_deliver(SPPP_TO_MPLS, inettest::make_mbuf(frame, lr.u.unit.ifl_index),
		    uint32_t(r.header.size()));
		tagintr(nullptr);
		counters after;
		if (r.family) {
			EXPECT_EQ(changed(before.tag, after.tag), std::vector<std::string>{"rcvd+1"})
			    << r.what;
			ASSERT_EQ(seen.size(), 1u) << r.what;
			EXPECT_EQ(seen[0].nh, lr.exact) << r.what << ": looked up on its unit";
			EXPECT_EQ(seen[0].bytes, labelled) << r.what << ": the stack first";
			EXPECT_EQ(odrops(lr.u.dev), drops) << r.what;
		} else {
			EXPECT_TRUE(changed(before.tag, after.tag).empty()) << r.what;
			EXPECT_TRUE(seen.empty()) << r.what;
			EXPECT_EQ(odrops(lr.u.dev), drops + 1) << r.what << ": counted on the device";
		}
		inettest::drain_all();
		EXPECT_EQ(inettest::mbufs_live(), mbufs) << r.what;
	}
	lr.u.unit.ifl_families = nullptr;
}

TEST(TagInput, TtlSettings)
{
	label_routes lr;
	uint32_t me = lr.u.unit.ifl_index;
	inettest::ip_pkt good;
	// Both settings are globals that outlive the test, so they are saved here and put back at the
	// end for the tests that follow.
	int saved[2] = {tag_decrement_ttl, tag_icmpreply};
	// Without decrementing, TTL 0 is looked up as any other.
	tag_decrement_ttl = 0;
	tag_recv_input(packet({{30001, true, 0}}, good.bytes(), me));
	tagintr(nullptr);
	EXPECT_EQ(seen.size(), 1u);
	tag_decrement_ttl = 1;
	// Without ICMP replies an expired TTL is dropped.
	tag_icmpreply = 0;
	counters before;
	tag_recv_input(packet({{30001, true, 1}}, good.bytes(), me));
	counters after;
	EXPECT_EQ(changed(before.tag, after.tag),
	    (std::vector<std::string>{"rcvd+1", "dropped+1", "ttlexpired+1"}));
	// The netisr has not run since the first snapshot, so a packet put on the TTL queue would
	// still be there and raise this count.
	EXPECT_EQ(after.ttlq, before.ttlq);
	tag_decrement_ttl = saved[0];
	tag_icmpreply = saved[1];
}

TEST(TagInput, RouteCountersFollowTheKey)
{
	label_routes lr;
	uint32_t me = lr.u.unit.ifl_index;
	inettest::ip_pkt good;
	rt *r52 = lr.add(0, 4444, 52, lr.platform, RT_DAEMON, RTF_STATS);
	mbuf *m = packet({{4444, true, 64}}, good.bytes(), me);
	// Read before the input call, which takes the mbuf over; m must not be used after that.
	uint64_t len = uint64_t(m_pkthdr(m).len);
	tag_recv_input(m);
	tagintr(nullptr);
	// The counters lie behind the key, rounded up to whole 32-bit words: 52 bits need two words,
	// so they start at byte 8. The first value is bytes, the second packets.
	const auto *after2 = reinterpret_cast<const uint64_t *>(r52->rt_key + 8);
	EXPECT_EQ(after2[0], len);
	EXPECT_EQ(after2[1], 1u);
	// The unit's covering route (32 bits) counts after one word.
	rt *r32 = lr.routes[2];
	ASSERT_EQ(r32->rt_plen, 32);
	tag_recv_input(packet({{30002, true, 64}}, good.bytes(), me));
	tagintr(nullptr);
	const auto *after1 = reinterpret_cast<const uint64_t *>(r32->rt_key + 4);
	// The same len applies, since this packet also has one label entry and the same inner packet.
	EXPECT_EQ(after1[0], len);
	EXPECT_EQ(after1[1], 1u);
	EXPECT_EQ(seen.size(), 2u);
}

TEST(TagInput, VrfDelivery)
{
	label_routes lr;
	uint32_t me = lr.u.unit.ifl_index;
	rtb *inet = rt_table_find(AF_INET_RT, 0);
	ASSERT_NE(inet, nullptr);
	rnh *recv = nullptr;
	ASSERT_EQ(rt_table_getnh(inet, RNH_RECEIVE, &recv), 0);
	// A label whose next hop is the IPv4 table's receive next hop, so the stack is removed and the
	// payload handed on by its first four bits: 4 goes to IPv4 input, 2 is dropped, and 8 counts
	// as having no route.
	lr.add(0, 8000, 52, recv, RT_DAEMON, RTF_TABLE_GW);
	inettest::ip_pkt good;
	struct row {
		const char *what;
		std::vector<entry> stack;
		std::vector<uint8_t> inner;
		std::vector<std::string> counted;
		uint32_t ips;
	};
	const row rows[] = {
		{"ipv4", {{8000, true, 64}}, good.bytes(), {"rcvd+1"}, 1},
		{"not bottom", {{8000, false, 64}, {5, true, 64}}, good.bytes(),
		    {"rcvd+1", "badlabel+1"}, 0},
		{"not ip", {{8000, true, 64}}, std::vector<uint8_t>(30, 0x20),
		    {"rcvd+1", "dropped+1"}, 0},
		{"iso", {{8000, true, 64}}, std::vector<uint8_t>(30, 0x81),
		    {"rcvd+1", "noroute+1"}, 0},
	};
	for (const row &r : rows) {
		counters before;
		tag_recv_input(packet(r.stack, r.inner, me));
		tagintr(nullptr);
		counters after;
		EXPECT_EQ(changed(before.tag, after.tag), r.counted) << r.what;
		EXPECT_EQ(after.ips - before.ips, r.ips) << r.what;
		inettest::drain_all();
	}
}

TEST(TagInput, QueueBudgetAndLimits)
{
	label_routes lr;
	uint32_t me = lr.u.unit.ifl_index;
	inettest::ip_pkt good;
	for (int i = 0; i < 60; i++)
		tag_recv_input(packet({{30001, true, 64}}, good.bytes(), me));
	EXPECT_EQ(tagintrQ.ifq_count, 60);
	tagintr(nullptr);
	// One pass handles 51 packets and leaves 9 queued for the second, which brings the total to
	// 60.
	EXPECT_EQ(seen.size(), 51u) << "the budget and one more";
	tagintr(nullptr);
	EXPECT_EQ(seen.size(), 60u);
	// 200 packets fill the queue; the next is refused and counted there.
	for (int i = 0; i < 201; i++) {
		mbuf *m = packet({{30001, true, 64}}, good.bytes(), me);
		// tag_NQ is called directly, past the input that does the lookup, so the next hop has to
		// be set by hand for the netisr to find it.
		m_pkthdr(m).rcv_nh_index = lr.platform->rnh_index;
		uint32_t dropped = tagstat.tags_dropped;
		int drops = tagintrQ.ifq_drops;
		int e = tag_NQ(&tagintrQ, m);
		EXPECT_EQ(e, i < 200 ? 0 : ENOBUFS) << i;
		EXPECT_EQ(tagintrQ.ifq_drops - drops, i < 200 ? 0 : 1) << i;
		// A refusal shows in the queue's own drop count only; the tag statistics must not move as
		// well, or the packet would be counted twice.
		EXPECT_EQ(tagstat.tags_dropped, dropped) << i;
	}
	while (tagintrQ.ifq_count > 0)
		tagintr(nullptr);
	// The 60 packets from the first half are still in seen, and the 200 accepted ones add to them;
	// the refused one does not appear.
	EXPECT_EQ(seen.size(), 260u);
}

TEST(TagInput, ReceiveNextHop)
{
	label_routes lr;
	uint32_t me = lr.u.unit.ifl_index;
	rnh *recv = nullptr;
	ASSERT_EQ(tag_getnh(lr.t, RNH_RECEIVE, 0, &recv), 0);
	inettest::ip_pkt good;
	struct row {
		const char *what;
		std::vector<entry> stack;
		int flags;
		int result;
		std::vector<std::string> counted;
		size_t looked_up;
	};
	// Two alert labels in a row move ralert once and lead to one lookup, of the label beneath
	// them. A packet made on this host is refused with an error and moves no counter.
	const row rows[] = {
		{"made here", {{1, false, 9}, {30001, true, 9}}, TAG_OUT_LOCAL, EADDRNOTAVAIL, {}, 0},
		{"alert then label", {{1, false, 9}, {1, false, 9}, {30001, true, 9}},
		    TAG_OUT_RECEIVED, 0, {"ralert+1"}, 1},
		{"alerts to the bottom", {{1, false, 9}, {1, true, 9}}, TAG_OUT_RECEIVED, 0,
		    {"badlabel+1"}, 0},
		{"alert then null", {{1, false, 9}, {0, true, 9}}, TAG_OUT_RECEIVED, 0,
		    {"badlabel+1"}, 0},
		{"other top", {{30001, true, 9}}, TAG_OUT_RECEIVED, 0, {"dropped+1"}, 0},
		{"null", {{0, true, 9}}, TAG_OUT_RECEIVED, 0, {"ipv4null+1"}, 0},
	};
	for (const row &r : rows) {
		seen.clear();
		counters before;
		// The output is called directly, without tag_recv_input, which is why no row expects rcvd.
		// The netisr pass after it delivers the packet that was looked up again.
		EXPECT_EQ(recv->rnh_output(recv, packet(r.stack, good.bytes(), me), r.flags), r.result)
		    << r.what;
		tagintr(nullptr);
		counters after;
		EXPECT_EQ(changed(before.tag, after.tag), r.counted) << r.what;
		EXPECT_EQ(seen.size(), r.looked_up) << r.what;
		inettest::drain_all();
	}
}

} // namespace
} // namespace tagtest
