// The header walk on packets to this router: the nest limit, the place of
// the hop-by-hop header, destination options, routing headers of type 0
// and others, hop-by-hop options; each counted and answered as given.

#include "inet6_fixture.h"

#include "net/route/route.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_view.h"

namespace {

using namespace kernel;
using namespace inet6test;

const addr6 LOCAL = a6({0x2001, 0xdb8, 5, 0, 0, 0, 0, 1});
const addr6 MCAST = a6({0xff05, 0, 0, 0, 0, 0, 0, 0x101});

// Both addresses get /128 routes to the table's local next hop, so packets to either are taken as
// the router's own. The destructor runs in order: queues drained, routes deleted, then the table
// dropped.
struct walk_world {
	rtb *t = nullptr;
	ipv6_unit unit{"walk6test0", 71};
	std::vector<rt *> routes;
	walk_world()
	{
		t = make_ipv6_table(71, "walk6-main", IN6_RTB_MCAST);
		// The route loop below reads t->rtb_nh_local, so going on without a table would
		// dereference null.
		if (t == nullptr)
			std::abort();
		for (const addr6 &a : {LOCAL, MCAST}) {
			rt *r = rt_add(t, 128, a.data(), 0, RT_DAEMON, 0, 0, t->rtb_nh_local, nullptr);
			EXPECT_NE(r, nullptr);
			routes.push_back(r);
		}
	}
	~walk_world()
	{
		drain_all();
		for (rt *r : routes)
			rt_delete(t, r);
		(void)nettest::drop_table(t);
	}
};

// An extension header of the type: its next header, then the body padded
// to a multiple of 8 bytes (PadN), its length byte set.
std::vector<uint8_t>
ext(uint8_t next, std::vector<uint8_t> body = {})
{
	// The length byte stays 0 here because the size is known only after padding.
	std::vector<uint8_t> h{next, 0};
	h.insert(h.end(), body.begin(), body.end());
	// An empty body leaves 2 bytes, so pad is 6: type 1, length 4 and four zeros. A 5-byte body
	// leaves 7, so pad is 1. PadN needs two bytes itself, so that gap takes the single zero byte
	// of Pad1.
	size_t pad = (8 - h.size() % 8) % 8;
	if (pad == 1)
		h.push_back(0);
	else if (pad > 1) {
		h.push_back(1);
		h.push_back(uint8_t(pad - 2));
		h.insert(h.end(), pad - 2, 0);
	}
	// Counted in 8-byte units without the first: 8 bytes give 0, 24 give 2.
	h[1] = uint8_t(h.size() / 8 - 1);
	return h;
}

// A chain of n destination-options headers, ending in no next header.
ip6_pkt
dstopts_chain(int n)
{
	ip6_pkt p;
	p.dst = LOCAL;
	// 60 announces destination options and 59 no next header, so n = 0 is a bare IPv6 header.
	p.nxt = n > 0 ? 60 : 59;
	p.payload.clear();
	for (int i = 0; i < n; i++) {
		// Each header names its follower and the last names 59: n = 3 gives 60, 60, 59 at packet
		// offsets 40, 48 and 56.
		auto h = ext(i + 1 < n ? 60 : 59);
		p.payload.insert(p.payload.end(), h.begin(), h.end());
	}
	return p;
}

// The tables below fill this by position, so the order of the fields must stay: four counter
// increases, then the error as type, code and the offset it points at.
struct outcome {
	uint64_t toomany, badopt, toosmall, noproto;
	icmp6_error_note err;
};

// Receives the packet and runs the workers to the end.
outcome
run(walk_world &w, const ip6_pkt &p)
{
	// The statistics are global and keep growing over the cases, so run returns differences.
	outcome before{ip6stat.ip6s_toomanyhdr, ip6stat.ip6s_badoptions, ip6stat.ip6s_toosmall,
	    ip6stat.ip6s_noproto, {}};
	// Cleared so that an error from an earlier case cannot be read as this one's.
	icmp6_last_error = {};
	// Ration state left by an earlier run must not carry over to this packet.
	ip6opt_ration.last_ration_time = {};
	// The stages are stepped by hand: receive, then the option worker, then ip6intr until its
	// queue is empty. The counters are final only after that, so they are read last.
	ip6_recv_input(make_mbuf(p.bytes(), w.unit.unit.ifl_index));
	swi_ip6opt(nullptr);
	while (mbuf *m = ifq_dequeue(&ip6intr_Q))
		ip6intr(m);
	return {ip6stat.ip6s_toomanyhdr - before.toomany, ip6stat.ip6s_badoptions - before.badopt,
	    ip6stat.ip6s_toosmall - before.toosmall, ip6stat.ip6s_noproto - before.noproto,
	    icmp6_last_error};
}

TEST(Ip6HdrWalk, NestLimit)
{
	walk_world w;
	struct {
		int headers, limit;
		// The limit is inclusive: 50 headers pass a limit of 50 and 51 do not. A limit of 0 means
		// no limit, so 51 pass.
		uint64_t toomany;
	} cases[] = {{50, 50, 0}, {51, 50, 1}, {51, 0, 0}, {3, 2, 1}, {1, 1, 0}};
	// The limit is a global shared with the other tests. The checks in the loop are EXPECTs, which
	// do not return early, so the restore is reached.
	int saved = ip6_hdrnestlimit;
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.headers << " headers, limit " << c.limit);
		ip6_hdrnestlimit = c.limit;
		outcome o = run(w, dstopts_chain(c.headers));
		EXPECT_EQ(o.toomany, c.toomany);
		// A chain within the limit reaches delivery, where no next
		// header is no protocol's.
		EXPECT_EQ(o.noproto, 1 - c.toomany);
	}
	ip6_hdrnestlimit = saved;
	// A refused chain must not stay behind on either queue.
	EXPECT_EQ(ip6_optionsQ.ifq_count, 0);
	EXPECT_EQ(ip6intr_Q.ifq_count, 0);
}

TEST(Ip6HdrWalk, ErrorsOfTheWalk)
{
	walk_world w;
	// The headers lie end to end after the 40-byte IPv6 header, so byte n of the first one is at
	// packet offset 40 + n. An expected 40 is its next-header byte, and 42 is a routing header's
	// type or the first option's type.
	auto chain = [](std::initializer_list<std::vector<uint8_t>> hs, uint8_t first,
			 const addr6 &dst = LOCAL) {
		ip6_pkt p;
		p.dst = dst;
		p.nxt = first;
		p.payload.clear();
		for (auto &h : hs)
			p.payload.insert(p.payload.end(), h.begin(), h.end());
		return p;
	};
	// Routing headers: next header, length 0 or 2, type, segments left.
	std::vector<uint8_t> rh0_seg1 = {59, 2, 0, 1, 0, 0, 0, 0};
	// One 16-byte address follows the fixed 8 bytes, which matches the length byte of 2 (two more
	// units of 8).
	rh0_seg1.resize(8 + 16, 0);
	rh0_seg1[8] = 0x20;
	rh0_seg1[9] = 0x01;
	// An unknown option's top two bits choose the answer: 00 is skipped and the packet is
	// delivered, 10 drops it with an error at the option, 11 to a multicast destination drops it
	// without one. A refused type-0 routing header raises none of the compared counters; noproto
	// staying 0 shows it was not delivered.
	struct {
		const char *what;
		ip6_pkt pkt;
		int rthdr0_allowed;
		outcome want;
	} cases[] = {
	    {"hop-by-hop after destination options",
		chain({ext(0), ext(59)}, 60), 0, {0, 1, 0, 0, {ICMP6_PARAM_PROB, 1, 40}}},
	    {"type-0 routing header, not allowed", chain({{59, 0, 0, 0, 0, 0, 0, 0}}, 43), 0,
		{0, 0, 0, 0, {0, 0, 0}}},
	    {"type-0 routing header with segments, not allowed", chain({rh0_seg1}, 43), 0,
		{0, 0, 0, 0, {0, 0, 0}}},
	    {"type-0 routing header, allowed, nothing left", chain({{59, 0, 0, 0, 0, 0, 0, 0}}, 43),
		1, {0, 0, 0, 1, {0, 0, 0}}},
	    {"type-2 routing header, nothing left", chain({{59, 0, 2, 0, 0, 0, 0, 0}}, 43), 0,
		{0, 0, 0, 1, {0, 0, 0}}},
	    {"type-2 routing header, one left", chain({{59, 0, 2, 1, 0, 0, 0, 0}}, 43), 0,
		{0, 1, 0, 0, {ICMP6_PARAM_PROB, 0, 42}}},
	    {"destination options of padding", chain({ext(59, {0, 0, 1, 2, 0, 0})}, 60), 0,
		{0, 0, 0, 1, {0, 0, 0}}},
	    {"unknown option, high bits 10", chain({ext(59, {0x80 | 7, 0})}, 60), 0,
		{0, 1, 0, 0, {ICMP6_PARAM_PROB, 2, 42}}},
	    {"unknown option, high bits 00", chain({ext(59, {7, 0})}, 60), 0,
		{0, 0, 0, 1, {0, 0, 0}}},
	    {"unknown option, high bits 11, multicast", chain({ext(59, {0xc0 | 7, 0})}, 60, MCAST),
		0, {0, 1, 0, 0, {0, 0, 0}}},
	    {"option running past its header", chain({{59, 0, 1, 9, 0, 0, 0, 0}}, 60), 0,
		{0, 0, 1, 0, {0, 0, 0}}},
	    {"IPv6 in IPv6 has no input here", chain({ext(41)}, 60), 0,
		{0, 1, 0, 0, {ICMP6_PARAM_PROB, 1, 40}}},
	};
	int saved = ip6_rthdr0_allowed;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ip6_rthdr0_allowed = c.rthdr0_allowed;
		outcome o = run(w, c.pkt);
		EXPECT_EQ(o.badopt, c.want.badopt);
		EXPECT_EQ(o.toosmall, c.want.toosmall);
		EXPECT_EQ(o.noproto, c.want.noproto);
		EXPECT_EQ(o.err.type, c.want.err.type);
		// With type 0 no error was recorded, so code and offset mean nothing.
		if (c.want.err.type != 0) {
			EXPECT_EQ(o.err.code, c.want.err.code);
			EXPECT_EQ(o.err.param, c.want.err.param);
		}
	}
	ip6_rthdr0_allowed = saved;
}

// Hop-by-hop options, handed to the option routine directly (payload
// lengths the receive path would trim away).
TEST(Ip6HdrWalk, HopByHopOptions)
{
	walk_world w;
	// Options start at packet offset 42, so an error at 43 is the alert's length byte and 44 the
	// jumbo value; 4 is the IPv6 payload length field. The value 0xffff is refused because a jumbo
	// length must exceed 65535. In the truncated alert, type 5 lands on header byte 5 and ext's
	// padding supplies only two bytes after it, one short of the four an alert needs.
	struct {
		const char *what;
		int plen;
		std::vector<uint8_t> opts;
		outcome want;
	} cases[] = {
	    {"payload length 0 without a jumbo option", 0, {}, {0, 1, 0, 0, {ICMP6_PARAM_PROB, 0, 4}}},
	    {"jumbo option with a payload length", 8, {194, 4, 0, 1, 0, 0},
		{0, 1, 0, 0, {ICMP6_PARAM_PROB, 0, 42}}},
	    {"jumbo option of a small value", 0, {194, 4, 0, 0, 0xff, 0xff},
		{0, 1, 0, 0, {ICMP6_PARAM_PROB, 0, 44}}},
	    {"router alert of a bad length", 8, {5, 3, 0, 0, 0}, {0, 1, 0, 0,
		{ICMP6_PARAM_PROB, 0, 43}}},
	    {"router alert truncated", 8, {0, 0, 0, 5}, {0, 0, 1, 0, {0, 0, 0}}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ip6_pkt p;
		p.dst = LOCAL;
		p.nxt = 0;
		p.payload = ext(59, c.opts);
		// Set apart from the real payload size, so the header can claim 0 while options follow.
		p.plen = c.plen;
		auto b = p.bytes();
		outcome before{0, ip6stat.ip6s_badoptions, ip6stat.ip6s_toosmall, 0, {}};
		icmp6_last_error = {};
		mbuf *m = make_mbuf(b, w.unit.unit.ifl_index);
		// No queue is involved, so the counters can be read right after the call.
		ip6_dooptions(w.t->rtb_nh_local, m, 1);
		EXPECT_EQ(ip6stat.ip6s_badoptions - before.badopt, c.want.badopt);
		EXPECT_EQ(ip6stat.ip6s_toosmall - before.toosmall, c.want.toosmall);
		EXPECT_EQ(icmp6_last_error.type, c.want.err.type);
		EXPECT_EQ(icmp6_last_error.param, c.want.err.param);
	}
}

// Payload length 0 before a hop-by-hop header reaches the options whole
// from the wire: the jumbo option is judged there, not trimmed away.
TEST(Ip6HdrWalk, JumboFromTheReceivePath)
{
	walk_world w;
	struct {
		const char *what;
		std::vector<uint8_t> opts;
		// Kept beside the outcome, which has no field for this counter.
		uint64_t tooshort;
		outcome want;
	} cases[] = {
	    {"no jumbo option", {1, 4, 0, 0, 0, 0}, 0, {0, 1, 0, 0, {ICMP6_PARAM_PROB, 0, 4}}},
	    {"jumbo option of value 0", {194, 4, 0, 0, 0, 0}, 0,
		{0, 1, 0, 0, {ICMP6_PARAM_PROB, 0, 44}}},
	    {"jumbo option longer than the packet", {194, 4, 0, 1, 0, 0}, 1,
		{0, 0, 0, 0, {0, 0, 0}}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ip6_pkt p;
		p.dst = LOCAL;
		p.nxt = 0;
		p.payload = ext(59, c.opts);
		// The third case claims 65536 bytes, a valid jumbo value, but the packet holds 48; it is
		// counted as too short and gets no error.
		p.plen = 0;
		uint64_t tooshort = ip6stat.ip6s_tooshort;
		outcome o = run(w, p);
		EXPECT_EQ(ip6stat.ip6s_tooshort - tooshort, c.tooshort);
		EXPECT_EQ(o.badopt, c.want.badopt);
		EXPECT_EQ(o.err.type, c.want.err.type);
		EXPECT_EQ(o.err.param, c.want.err.param);
	}
}

TEST(Ip6HdrWalk, SkipAndFollowHeaders)
{
	ip6_pkt p = dstopts_chain(3);
	// The first buffer ends at byte 44, inside the first option header (40 to 47), so the walk
	// must read across buffers.
	mbuf *m = make_mbuf(p.bytes(), 0, 44);
	int off = 40, last = -1, proto = 60, lasttype = -1;
	// Three headers of 8 bytes move off from 40 to 64, just past the chain. last is the offset of
	// the final header (56), lasttype its type and proto what it names.
	EXPECT_EQ(adjust_pkt_for_hdrs(m, &off, &last, &proto, &lasttype), 3);
	EXPECT_EQ(off, 64);
	EXPECT_EQ(last, 56);
	EXPECT_EQ(proto, 59);
	EXPECT_EQ(lasttype, 60);
	int nxt = -1;
	// ip6_nexthdr takes one step, over the IPv6 header only, while ip6_lasthdr goes on to the end
	// of the chain.
	EXPECT_EQ(ip6_nexthdr(m, 0, IPPROTO6_IPV6, &nxt), 40);
	EXPECT_EQ(nxt, 60);
	EXPECT_EQ(ip6_lasthdr(m, 0, IPPROTO6_IPV6, &nxt), 64);
	EXPECT_EQ(nxt, 59);
	m_freem(m);
	// A chain that runs past the packet.
	p.cut = 60;
	m = make_mbuf(p.bytes(), 0);
	// The first walk advanced both off and proto, so they must start afresh.
	off = 40;
	proto = 60;
	EXPECT_EQ(adjust_pkt_for_hdrs(m, &off, nullptr, &proto, nullptr), -1);
	m_freem(m);
}

} // namespace
