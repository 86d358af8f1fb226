// ICMPv6: the input table (codes and lengths checked, echo answered,
// neighbour messages dispatched), the errors never sent (about errors and
// redirects, to groups, from unspecified or group sources), the size of an
// error, answers that leave by the arrival unit, the two token buckets,
// and packet-too-big reports that quote no connection of ours.

#include "nd6_fixture.h"

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_rmx.h"
#include "netinet/pcb/in_pcb.h"

namespace {

using namespace kernel;
using namespace nd6test;

std::vector<std::vector<uint8_t>> leaving;
std::vector<uint32_t> leaving_unit;	// the unit each looks its route up in
uint64_t fake_usec;
uint64_t usec_clock() { return fake_usec; }

int
capture(mbuf *m, rtb *)
{
	leaving.push_back(packet_bytes(m));
	leaving_unit.push_back(m_pkthdr(m).lookup_ifl_index);
	m_freem(m);
	return 0;
}

struct icmp6_world {
	nd_link l;
	icmp6_world()
	{
		leaving.clear();
		leaving_unit.clear();
		icmp6_output_fn = capture;
		icmp6_usec_clock = usec_clock;
		fake_usec += 100'000'000;	// a long idle time: the bucket is full
	}
	~icmp6_world()
	{
		icmp6_output_fn = icmp6_output_default;
		icmp6_usec_clock = nullptr;
	}
};

// An ICMPv6 message to us from peer 2 with its checksum.
mbuf *
icmp_packet(nd_link &l, uint8_t type, uint8_t code, std::vector<uint8_t> body, int hlim = 64,
    addr6 dst = our_addr)
{
	nd_msg m;
	m.type = type;
	m.code = code;
	m.hlim = uint8_t(hlim);
	m.dst = dst;
	m.body = 0;
	std::vector<uint8_t> b = {type, code, 0, 0};
	b.insert(b.end(), body.begin(), body.end());
	m.opts = b;
	return m.packet(l.iflidx());
}

TEST(Icmp6Input, Table)
{
	icmp6_world w;
	std::vector<uint8_t> echo_body = {0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
	std::vector<uint8_t> ns_body(20, 0);
	memcpy(ns_body.data() + 4, our_addr.data(), 16);
	struct {
		const char *what;
		uint8_t type, code;
		std::vector<uint8_t> body;
		uint64_t *counter;
		size_t replies;
	} cases[] = {
	    {"echo request answered", 128, 0, echo_body, &icmp6stat.icp6s_reflect, 1},
	    {"echo request with code 1", 128, 1, echo_body, &icmp6stat.icp6s_badcode, 0},
	    {"echo reply taken", 129, 0, echo_body, nullptr, 0},
	    {"unreachable with code 9", 1, 9, std::vector<uint8_t>(44, 0),
		&icmp6stat.icp6s_badcode, 0},
	    {"time exceeded code 2", 3, 2, std::vector<uint8_t>(44, 0), &icmp6stat.icp6s_badcode,
		0},
	    {"unreachable too short to notify", 1, 0, {0, 0, 0, 0}, &icmp6stat.icp6s_tooshort, 0},
	    {"NS with code 1", 135, 1, ns_body, &icmp6stat.icp6s_badcode, 0},
	    {"NS too short", 135, 0, {0, 0, 0, 0}, &icmp6stat.icp6s_badlen, 0},
	    {"RA too short", 134, 0, {0, 0, 0, 0}, &icmp6stat.icp6s_badlen, 0},
	    {"redirect dropped", 137, 0, std::vector<uint8_t>(36, 0), nullptr, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		leaving.clear();
		uint64_t before = c.counter != nullptr ? *c.counter : 0;
		uint64_t in = icmp6stat.icp6s_inhist[c.type];
		mbuf *m = icmp_packet(w.l, c.type, c.code, c.body);
		int off = 40;
		EXPECT_EQ(icmp6_input(&m, &off, 58), IP6_INPUT_TAKEN);
		if (m != nullptr)
			m_freem(m);
		EXPECT_EQ(icmp6stat.icp6s_inhist[c.type] - in, 1u);
		if (c.counter != nullptr)
			EXPECT_EQ(*c.counter - before, 1u);
		EXPECT_EQ(leaving.size(), c.replies);
	}
	// The reply: type 129, addressed back, from the address asked, the
	// identifier and data kept, a correct checksum.
	leaving.clear();
	mbuf *m = icmp_packet(w.l, 128, 0, echo_body);
	int off = 40;
	(void)icmp6_input(&m, &off, 58);
	ASSERT_EQ(leaving.size(), 1u);
	const std::vector<uint8_t> &r = leaving[0];
	ASSERT_EQ(r.size(), 40u + 12u);
	EXPECT_EQ(r[40], 129);
	EXPECT_EQ(0, memcmp(&r[8], our_addr.data(), 16));
	EXPECT_EQ(0, memcmp(&r[24], peer(2).data(), 16));
	EXPECT_EQ(0, memcmp(&r[44], echo_body.data(), echo_body.size()));
	mbuf *back = make_mbuf(r, 0);
	EXPECT_EQ(in6_cksum(back, 58, 40, 12), 0);
	m_freem(back);
}

// An echo request from a group or the unspecified address is not
// answered. Every answer leaves looking its route up in the unit it
// arrived on, which a link-local destination needs: an echo from a
// link-local source, to our link-local address or to all nodes, and an
// error about a datagram from one.
TEST(Icmp6Input, AnswersLeaveByTheArrivalUnit)
{
	icmp6_world w;
	const addr6 ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
	const addr6 peer_ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2});
	const addr6 all_nodes = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
	ASSERT_NE(w.l.add_address(ll, 64), nullptr);
	const std::vector<uint8_t> echo_body = {0, 9, 0, 1, 'x', 'y', 'z', 0};
	struct {
		const char *what;
		addr6 src, dst;
		bool answered;
		addr6 reply_src;
	} cases[] = {
	    {"global to global", peer(2), our_addr, true, our_addr},
	    {"link-local to link-local", peer_ll, ll, true, ll},
	    {"link-local to all nodes", peer_ll, all_nodes, true, ll},
	    {"from a group", a6({0xff02, 0, 0, 0, 0, 0, 0, 2}), our_addr, false, {}},
	    {"from the unspecified address", addr6{}, our_addr, false, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		leaving.clear();
		leaving_unit.clear();
		nd_msg q;
		q.type = 128;
		q.hlim = 64;
		q.src = c.src;
		q.dst = c.dst;
		q.body = 0;
		std::vector<uint8_t> b = {128, 0, 0, 0};
		b.insert(b.end(), echo_body.begin(), echo_body.end());
		q.opts = b;
		mbuf *m = q.packet(w.l.iflidx());
		int off = 40;
		(void)icmp6_input(&m, &off, 58);
		ASSERT_EQ(leaving.size(), c.answered ? 1u : 0u);
		if (!c.answered)
			continue;
		EXPECT_EQ(leaving[0][40], ICMP6_ECHO_REPLY);
		EXPECT_EQ(0, memcmp(&leaving[0][8], c.reply_src.data(), 16));
		EXPECT_EQ(0, memcmp(&leaving[0][24], c.src.data(), 16));
		EXPECT_EQ(leaving_unit[0], w.l.iflidx());
	}
	// An unreachable about a datagram from a link-local source.
	leaving.clear();
	leaving_unit.clear();
	ip6_pkt p;
	p.nxt = 17;
	p.src = peer_ll;
	p.dst = ll;
	p.payload.assign(16, 1);
	icmp6_error_send(make_mbuf(p.bytes(), w.l.iflidx()), ICMP6_DST_UNREACH,
	    ICMP6_DST_UNREACH_NOPORT, 0);
	ASSERT_EQ(leaving.size(), 1u);
	EXPECT_EQ(0, memcmp(&leaving[0][24], peer_ll.data(), 16));
	EXPECT_EQ(leaving_unit[0], w.l.iflidx());
}

TEST(Icmp6Input, BadChecksumAndShortHeader)
{
	icmp6_world w;
	mbuf *m = icmp_packet(w.l, 128, 0, {0, 1, 0, 1});
	mtod<uint8_t *>(m)[44] ^= 0xff;
	uint64_t bad = icmp6stat.icp6s_checksum;
	int off = 40;
	EXPECT_EQ(icmp6_input(&m, &off, 58), IP6_INPUT_TAKEN);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(icmp6stat.icp6s_checksum - bad, 1u);
	EXPECT_TRUE(leaving.empty());
	ip6_pkt p;
	p.nxt = 58;
	p.payload = {128, 0, 0};
	m = make_mbuf(p.bytes(), w.l.iflidx());
	EXPECT_EQ(icmp6_input(&m, &off, 58), IP6_INPUT_DROPPED);
	EXPECT_EQ(m, nullptr);
}

TEST(Icmp6Error, NeverAboutErrorsOrToGroups)
{
	icmp6_world w;
	const addr6 group = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
	auto offending = [&](uint8_t nxt, std::vector<uint8_t> payload, addr6 src, addr6 dst) {
		ip6_pkt p;
		p.nxt = nxt;
		p.src = src;
		p.dst = dst;
		p.payload = payload;
		return make_mbuf(p.bytes(), w.l.iflidx());
	};
	const std::vector<uint8_t> udp(16, 1);
	struct {
		const char *what;
		uint8_t nxt;
		std::vector<uint8_t> payload;
		addr6 src, dst;
		int type, code;
		bool sent;
	} cases[] = {
	    {"about a UDP packet", 17, udp, peer(2), our_addr, 1, 4, true},
	    {"about an echo request", 58, {128, 0, 0, 0, 0, 0, 0, 0}, peer(2), our_addr, 3, 0,
		true},
	    {"about an error", 58, {1, 0, 0, 0, 0, 0, 0, 0}, peer(2), our_addr, 3, 0, false},
	    {"about a redirect", 58, {137, 0, 0, 0, 0, 0, 0, 0}, peer(2), our_addr, 3, 0, false},
	    {"to a group", 17, udp, peer(2), group, 1, 4, false},
	    {"to a group, too big", 17, udp, peer(2), group, 2, 0, true},
	    {"to a group, unknown option", 17, udp, peer(2), group, 4, 2, true},
	    {"from the unspecified address", 17, udp, addr6{}, our_addr, 1, 4, false},
	    {"from a group", 17, udp, group, our_addr, 1, 4, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		leaving.clear();
		uint64_t cant = icmp6stat.icp6s_canterror;
		icmp6_error_send(offending(c.nxt, c.payload, c.src, c.dst), c.type, c.code, 0);
		ASSERT_EQ(leaving.size(), c.sent ? 1u : 0u);
		if (c.sent) {
			EXPECT_EQ(leaving[0][40], c.type);
			EXPECT_EQ(leaving[0][41], c.code);
			EXPECT_EQ(0, memcmp(&leaving[0][24], c.src.data(), 16));
		}
		if (c.nxt == 58 && !c.sent)
			EXPECT_EQ(icmp6stat.icp6s_canterror - cant, 1u);
	}
	// A 1500-byte offending packet yields a 1280-byte error.
	leaving.clear();
	icmp6_error_send(offending(17, std::vector<uint8_t>(1460, 7), peer(2), our_addr), 1, 4, 0);
	ASSERT_EQ(leaving.size(), 1u);
	EXPECT_EQ(leaving[0].size(), 1280u);
	EXPECT_EQ((leaving[0][4] << 8 | leaving[0][5]) + 40, 1280);
}

TEST(Icmp6RateLimit, BucketTiming)
{
	icmp6_world w;
	int rate = icmp6tokenrate, bucket = icmp6bucketsize;
	icmp6tokenrate = 100;
	icmp6bucketsize = 5;
	fake_usec += 60'000'000;
	int passed = 0;
	for (int i = 0; i < 1000; i++)
		passed += icmp6_overrate() == 0;
	EXPECT_EQ(passed, 500) << "after an idle time the whole bucket passes";
	EXPECT_EQ(icmp6_overrate(), 1);
	// Half a second later nothing more; a second later one second's worth.
	fake_usec += 500'000;
	EXPECT_EQ(icmp6_overrate(), 1);
	fake_usec += 500'000;
	passed = 0;
	for (int i = 0; i < 1000; i++)
		passed += icmp6_overrate() == 0;
	EXPECT_EQ(passed, 100);
	// A zero setting is put back to its default.
	icmp6tokenrate = 0;
	(void)icmp6_overrate();
	EXPECT_EQ(icmp6tokenrate, ICMP6_TOKENRATE_DEFAULT);
	icmp6tokenrate = rate;
	icmp6bucketsize = bucket;
}

// The bucket both families share: zero settings take their defaults, a
// pause fills it to rate times depth, a refill comes in whole seconds,
// and the largest settings after the longest pause do not wrap.
TEST(IcmpBucket, RefillsInWholeSecondsWithoutWrapping)
{
	int rate = 0, depth = 0;
	int64_t tokens = 0;
	kernel::timeval stamp = {};
	icmp_bucket b = {&rate, &depth, 7, 10, "test.rate", "test.depth", &tokens, &stamp};
	kernel::timeval t = {1000, 0};
	EXPECT_EQ(icmp_bucket_overrate(&b, t), 0);
	EXPECT_EQ(rate, 7);
	EXPECT_EQ(depth, 10);
	EXPECT_EQ(tokens, 69);
	tokens = 0;
	t.tv_usec = 999999;
	EXPECT_EQ(icmp_bucket_overrate(&b, t), 1) << "no refill within the second";
	t = {1001, 0};
	EXPECT_EQ(icmp_bucket_overrate(&b, t), 0);
	EXPECT_EQ(tokens, 6);
	rate = depth = 0x7fffffff;
	stamp = {0, 0};
	t = {0x7fffffff, 0};
	EXPECT_EQ(icmp_bucket_overrate(&b, t), 0);
	EXPECT_EQ(tokens, int64_t(0x7fffffff) * 0x7fffffff - 1);
}

// With the defaults a burst of errors is cut to a few (RFC 4443 2.4(f)):
// 200 closed-port errors in one second send ten. Echo replies draw from
// their own bucket, so a flood of requests leaves the errors' tokens.
TEST(Icmp6RateLimit, ErrorsLimitedEchoRepliesApart)
{
	icmp6_world w;
	ASSERT_EQ(icmp6tokenrate, ICMP6_TOKENRATE_DEFAULT);
	ASSERT_EQ(icmp6bucketsize, ICMP6_BUCKETSIZE_DEFAULT);
	auto unreachable = [&] {
		ip6_pkt p;
		p.nxt = 17;
		p.src = peer(2);
		p.dst = our_addr;
		p.payload.assign(16, 1);
		icmp6_error_send(make_mbuf(p.bytes(), w.l.iflidx()), 1, 4, 0);
	};
	const std::vector<uint8_t> echo_body = {0, 7, 0, 1};
	auto ping = [&] {
		mbuf *m = icmp_packet(w.l, 128, 0, echo_body);
		int off = 40;
		(void)icmp6_input(&m, &off, 58);
	};
	uint64_t limited = icmp6stat.icp6s_toofreq;
	for (int i = 0; i < 200; i++)
		unreachable();
	EXPECT_EQ(leaving.size(), 10u) << "one token an error";
	EXPECT_EQ(icmp6stat.icp6s_toofreq - limited, 190u);

	// A second later: a flood of echo requests is answered and the errors
	// still have their second's worth.
	fake_usec += 1'000'000;
	leaving.clear();
	for (int i = 0; i < 300; i++)
		ping();
	EXPECT_EQ(leaving.size(), 300u);
	leaving.clear();
	for (int i = 0; i < 20; i++)
		unreachable();
	EXPECT_EQ(leaving.size(), 10u);

	// The echo bucket limits replies at its own rate.
	fake_usec += 100'000'000;
	leaving.clear();
	const size_t depth = size_t(ICMP6_ECHO_RATE) * ICMP6_ECHO_DEPTH;
	for (size_t i = 0; i < depth + 5; i++)
		ping();
	EXPECT_EQ(leaving.size(), depth);
}

} // namespace

namespace {

using namespace kernel;
using namespace nd6test;

TEST(Icmp6Redirect, OnlyToNeighboursWithTheDestinationOnLink)
{
	icmp6_world w;
	// Our link-local address is the redirect's source.
	const addr6 ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
	ASSERT_NE(w.l.add_address(ll, 64), nullptr);
	const addr6 dst = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x77});
	auto copy_from = [&](const addr6 &src, size_t payload) {
		ip6_pkt p;
		p.src = src;
		p.dst = dst;
		p.payload.assign(payload, 0x5a);
		return make_mbuf(p.bytes(), w.l.iflidx());
	};
	rt *route = ip6_rtmatch(3, dst.data(), w.l.iflidx(), w.l.t);
	ASSERT_NE(route, nullptr);
	// A source that is no neighbour of the link gets nothing.
	icmp6_redirect_send(copy_from(a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 1}), 16), route, w.l.f());
	EXPECT_TRUE(leaving.empty());
	// A neighbour does: target and destination are the packet's
	// destination, with the packet in a redirected-header option.
	const addr6 src = peer(2);
	nd6_nh *n = w.l.resolve(src);
	ASSERT_NE(n, nullptr);
	icmp6_redirect_send(copy_from(src, 16), route, w.l.f());
	ASSERT_EQ(leaving.size(), 1u);
	const std::vector<uint8_t> &r = leaving[0];
	EXPECT_EQ(r[7], 255);
	EXPECT_EQ(0, memcmp(&r[8], ll.data(), 16));
	EXPECT_EQ(0, memcmp(&r[24], src.data(), 16));
	EXPECT_EQ(r[40], ND_REDIRECT);
	EXPECT_EQ(0, memcmp(&r[48], dst.data(), 16));
	EXPECT_EQ(0, memcmp(&r[64], dst.data(), 16));
	EXPECT_EQ(r[80], ND_OPT_REDIRECTED_HEADER);
	EXPECT_EQ(r.size(), 80u + 8u + 56u);
	EXPECT_EQ(leaving_unit[0], w.l.iflidx()) << "looked up in the unit it leaves by";
	// A long packet: the message stays within 1280 bytes.
	leaving.clear();
	icmp6_redirect_send(copy_from(src, 1400), route, w.l.f());
	ASSERT_EQ(leaving.size(), 1u);
	EXPECT_LE(leaving[0].size(), 1280u);
	EXPECT_EQ(leaving[0].size() % 8, 0u);
}

} // namespace

namespace {

// A packet-too-big about our packet from our address to dst, reporting mtu.
mbuf *
too_big(nd_link &l, const addr6 &dst, uint32_t mtu)
{
	std::vector<uint8_t> body = {uint8_t(mtu >> 24), uint8_t(mtu >> 16), uint8_t(mtu >> 8),
	    uint8_t(mtu)};
	ip6_pkt inner;
	inner.src = our_addr;
	inner.dst = dst;
	inner.payload.assign(8, 0);
	auto b = inner.bytes();
	body.insert(body.end(), b.begin(), b.end());
	return icmp_packet(l, 2, 0, body);
}

} // namespace

// ICMPv6 itself never acts on a packet too big: a blind report, of any
// size, leaves the destination's clone as it was (TCP takes one only for
// a segment it has in flight).
TEST(Icmp6MtuDiscovery, BlindTooBigChangesNoPath)
{
	icmp6_world w;
	inpcb pcb = {};
	const addr6 dst = peer(5);
	rt *clone = in_rtlookup(&pcb, dst.data(), w.l.t);
	ASSERT_NE(clone, nullptr);
	pcb.inp_rt = clone;
	in_rmx_metrics *mx = in_rt_metrics(clone);
	ASSERT_NE(mx, nullptr);
	mx->rmx_mtu = 1500;
	const uint32_t routes = w.l.t->rtb_routes;
	for (uint32_t mtu : {1400u, 1280u, 1000u, 40u}) {
		SCOPED_TRACE(mtu);
		mbuf *m = too_big(w.l, dst, mtu);
		int off = 40;
		EXPECT_EQ(icmp6_input(&m, &off, 58), IP6_INPUT_TAKEN);
		if (m != nullptr)
			m_freem(m);
		EXPECT_EQ(mx->rmx_mtu, 1500u);
		EXPECT_EQ(mx->rmx_locks & RTV_MTU, 0u);
		EXPECT_EQ(w.l.t->rtb_routes, routes) << "no route is made";
	}
	in_rtfree(&pcb, 1);
}
