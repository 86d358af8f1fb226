// ICMP errors: which packets get none, the datagram an error is (checked
// as the link's output receives it), the token bucket under a fake clock,
// the reflected source route and the MTU plateaus.

#include "icmp_fixture.h"

#include <string>

#include "sys/sysctl.h"

namespace icmp_error_t {

using namespace icmptest;

struct refusal_case {
	const char *what;
	void (*edit)(ip_pkt &p);
	int flags;
	uint32_t m_flags;
	bool sent;
	uint32_t oldicmp;	// word 2 raised
};

TEST(IcmpError, WhichPacketsGetAnError)
{
	const refusal_case cases[] = {
	    {"plain datagram", [](ip_pkt &) {}, 0, 0, true, 0},
	    {"link broadcast", [](ip_pkt &) {}, 0, M_LINK_BMCAST, false, 0},
	    {"multicast destination", [](ip_pkt &p) { p.dst[0] = 224; }, 0, 0, false, 0},
	    {"multicast source", [](ip_pkt &p) { p.src[0] = 239; }, 0, 0, false, 0},
	    {"all-ones source", [](ip_pkt &p) { std::memset(p.src, 0xff, 4); }, 0, 0, false, 0},
	    {"second fragment", [](ip_pkt &p) { p.off = 0x0001; }, 0, 0, false, 0},
	    {"first fragment, more follow", [](ip_pkt &p) { p.off = 0x2000; }, 0, 0, true, 0},
	    {"about an echo reply",
		[](ip_pkt &p) { p.proto = 1; p.payload = icmp_payload(0, 0); }, 0, 0, true, 0},
	    {"about an unreachable",
		[](ip_pkt &p) { p.proto = 1; p.payload = icmp_payload(3, 1); }, 0, 0, false, 1},
	    {"about an unknown ICMP type",
		[](ip_pkt &p) { p.proto = 1; p.payload = icmp_payload(41, 0); }, 0, 0, false, 1},
	    {"local only, not to us", [](ip_pkt &) {}, ICMP_ERR_LOCALONLY, 0, false, 0},
	    {"local only, to us",
		[](ip_pkt &p) { std::memcpy(p.dst, our_ip.data(), 4); }, ICMP_ERR_LOCALONLY, 0,
		true, 0},
	};
	icmp_link L;
	for (const auto &c : cases) {
		L.packets.clear();
		ip_pkt p = from_peer();
		c.edit(p);
		mbuf *m = L.rx(p);
		m->flags |= int32_t(c.m_flags);
		auto before = icmp_words();
		int64_t live0 = mbufs_live();
		icmp_error(m, 3, 1, 0, c.flags);
		auto after = icmp_words();
		EXPECT_EQ(L.packets.size(), c.sent ? 1u : 0u) << c.what;
		EXPECT_EQ(after[0] - before[0], c.sent ? 1u : 0u) << c.what;
		EXPECT_EQ(after[3 + 3] - before[3 + 3], c.sent ? 1u : 0u) << c.what;
		EXPECT_EQ(after[2] - before[2], c.oldicmp) << c.what;
		EXPECT_EQ(mbufs_live(), live0 - 1) << c.what << ": the packet is released";
		if (c.sent && !L.packets.empty()) {
			const auto &e = L.packets[0];
			// To us: the error comes from the address it was sent to.
			EXPECT_EQ(std::memcmp(&e[12], our_ip.data(), 4), 0) << c.what;
			EXPECT_EQ(std::memcmp(&e[16], p.src, 4), 0) << c.what;
		}
	}
}

// RFC 1122 3.2.2: no error about a datagram whose source names no single
// host, with options or without.
TEST(IcmpError, NoneAboutASourceOfNoSingleHost)
{
	icmp_link L;
	subnet_bcast B(L);
	for (const bad_source &s : bad_sources)
		for (bool options : {false, true}) {
			SCOPED_TRACE(std::string(s.what) + (options ? ", with options" : ""));
			L.packets.clear();
			ip_pkt p = from_peer();
			std::memcpy(p.src, s.src.data(), 4);
			if (options) {
				p.vhl = 0x46;
				p.options = {0x94, 4, 0, 0};	// router alert
			}
			auto before = icmp_words();
			int64_t live0 = mbufs_live();
			icmp_error(L.rx(p), 3, 1, 0, 0);
			auto after = icmp_words();
			EXPECT_TRUE(L.packets.empty());
			EXPECT_EQ(after[0], before[0]);
			EXPECT_EQ(mbufs_live(), live0) << "the packet is released";
		}
	// The neighbour itself still gets its error.
	L.packets.clear();
	icmp_error(L.rx(from_peer()), 3, 1, 0, 0);
	EXPECT_EQ(L.packets.size(), 1u);
}

TEST(IcmpError, NoneWithoutTheTablesPrimaryAddressAndTheCallerMayKeepThePacket)
{
	icmp_link L;
	std::memset(static_cast<in_rtb_aux *>(L.t->rtb_afdata)->sin_addr, 0, 4);
	mbuf *m = L.rx(from_peer());
	icmp_error(m, 3, 1, 0, ICMP_ERR_KEEP);
	EXPECT_TRUE(L.packets.empty());
	// Flag 2: still the caller's, and whole.
	EXPECT_EQ(packet_bytes(m), from_peer().bytes());
	m_freem(m);
}

struct datagram_case {
	const char *what;
	int type, code;
	uint32_t dest;
	int total;		// offending total length
	uint8_t ttl;
	std::vector<uint8_t> word2;	// ICMP bytes 4..7
	size_t quoted;
};

TEST(IcmpError, TheErrorDatagram)
{
	const datagram_case cases[] = {
	    {"unreachable, long datagram", 3, 1, 0, 256, 255, {0, 0, 0, 0}, 28},
	    {"fragmentation needed", 3, 4, 1400, 256, 255, {0, 0, 0x05, 0x78}, 28},
	    {"parameter problem", 12, 0, 21, 40, 255, {21, 0, 0, 0}, 28},
	    {"time exceeded, short datagram", 11, 0, 0, 24, 255, {0, 0, 0, 0}, 24},
	    {"redirect", 5, 1, 0x0a010009, 256, 1, {10, 1, 0, 9}, 28},
	};
	icmp_link L;
	for (const auto &c : cases) {
		L.packets.clear();
		ip_pkt p = from_peer();
		p.tos = 0x28;
		p.payload.assign(size_t(c.total - 20), 0x5a);
		icmp_error(L.rx(p), c.type, c.code, c.dest, 0);
		ASSERT_EQ(L.packets.size(), 1u) << c.what;
		const auto &e = L.packets[0];
		ASSERT_EQ(e.size(), 20 + 8 + c.quoted) << c.what;
		EXPECT_EQ(e[0], 0x45);
		EXPECT_EQ(e[1], 0x28) << c.what << ": type of service copied";
		EXPECT_EQ(size_t(e[2] << 8 | e[3]), e.size());
		EXPECT_EQ(e[6], 0x40) << c.what << ": don't fragment";
		EXPECT_EQ(e[8], c.ttl) << c.what;
		EXPECT_EQ(e[9], 1);
		EXPECT_TRUE(ip_sum_ok(e.data())) << c.what;
		EXPECT_EQ(std::memcmp(&e[16], peer_ip.data(), 4), 0);
		EXPECT_EQ(std::memcmp(&e[12], our_ip.data(), 4), 0) << c.what;
		EXPECT_EQ(e[20], c.type);
		EXPECT_EQ(e[21], c.code);
		EXPECT_EQ(std::vector<uint8_t>(e.begin() + 24, e.begin() + 28), c.word2) << c.what;
		EXPECT_TRUE(sum_ok(&e[20], e.size() - 20)) << c.what;
		std::vector<uint8_t> orig = p.bytes();
		EXPECT_EQ(std::vector<uint8_t>(e.begin() + 28, e.end()),
		    std::vector<uint8_t>(orig.begin(), orig.begin() + long(c.quoted))) << c.what;
	}
}

TEST(IcmpError, AChainedPacketIsQuotedFromEveryBuffer)
{
	icmp_link L;
	ip_pkt p = from_peer();
	p.payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	icmp_error(L.rx(p, 22), 3, 3, 0, 0);
	ASSERT_EQ(L.packets.size(), 1u);
	std::vector<uint8_t> orig = p.bytes();
	EXPECT_EQ(std::vector<uint8_t>(L.packets[0].begin() + 28, L.packets[0].end()),
	    std::vector<uint8_t>(orig.begin(), orig.begin() + 28));
}

TEST(IcmpError, NoRouteBackSendsNothing)
{
	icmp_link L;
	ip_pkt p = from_peer();
	p.src[0] = 198;		// only the default reject route leads there
	auto before = icmp_words();
	icmp_error(L.rx(p), 3, 1, 0, 0);
	EXPECT_TRUE(L.packets.empty());
	EXPECT_EQ(icmp_words()[3 + 3], before[3 + 3]);
}

TEST(IcmpBucket, ABurstGetsTheBucketAndThenTheRate)
{
	icmp_link L;
	auto before = icmp_words();
	for (int i = 0; i < 5100; i++)
		icmp_error(L.rx(from_peer()), 3, 1, 0, 0);
	EXPECT_EQ(L.packets.size(), 5000u);
	EXPECT_EQ(icmp_words()[95] - before[95], 100u);
	// Within the same second nothing comes back.
	fake_now.tv_usec += 999999;
	icmp_error(L.rx(from_peer()), 3, 1, 0, 0);
	EXPECT_EQ(L.packets.size(), 5000u);
	// One second later, one second of rate.
	fake_now.tv_sec += 1;
	for (int i = 0; i < 1100; i++)
		icmp_error(L.rx(from_peer()), 3, 1, 0, 0);
	EXPECT_EQ(L.packets.size(), 6000u);
	EXPECT_EQ(icmp_words()[95] - before[95], 201u);
	fake_now = {1000, 0};
}

TEST(IcmpBucket, RateAndDepthAreNeverZero)
{
	struct {
		const char *name;
		int *var;
		int def;
	} nodes[] = {{"net.inet.icmp.tokenrate", &icmptokenrate, 1000},
	    {"net.inet.icmp.bucketsize", &icmpbucketsize, 5}};
	for (auto &n : nodes) {
		ASSERT_EQ(sysctl_set(n.name, 7), 0);
		EXPECT_EQ(*n.var, 7) << n.name;
		EXPECT_EQ(sysctl_set(n.name, 0), 0);
		EXPECT_EQ(*n.var, n.def) << n.name;
		// A zero stored some other way is put right on the next use.
		*n.var = 0;
		(void)icmp_overrate();
		EXPECT_EQ(*n.var, n.def) << n.name;
	}
}

TEST(IcmpError, ASourceRouteIsReflected)
{
	icmp_link L;
	// Loose source route through 10.1.0.5 (not ours) and us, pointer past
	// both: the reply retraces to 10.1.0.5.
	ip_pkt p;
	const uint8_t far[4] = {192, 0, 2, 7};
	std::memcpy(p.src, far, 4);
	p.vhl = 0x48;
	p.options = {131, 11, 12, 10, 1, 0, 5, 10, 1, 0, 1, 0};
	uint8_t dst[4];
	const uint8_t *opt = nullptr;
	std::vector<uint8_t> h = p.bytes();
	// From the last address back, 10.1.0.1 is ours, 10.1.0.5 is not.
	EXPECT_EQ(icmp_error_optlen(h.data(), dst, &opt, L.t), 8);
	EXPECT_EQ(std::memcmp(dst, peer_ip.data(), 4), 0);
	ASSERT_EQ(opt, h.data() + 20);
	icmp_error(L.rx(p), 3, 1, 0, 0);
	ASSERT_EQ(L.packets.size(), 1u);
	const auto &e = L.packets[0];
	EXPECT_EQ(e[0], 0x47);
	EXPECT_TRUE(ip_sum_ok(e.data()));
	EXPECT_EQ(std::memcmp(&e[16], peer_ip.data(), 4), 0);
	// No-op, the route back: only the old source remains to visit.
	EXPECT_EQ(std::vector<uint8_t>(e.begin() + 20, e.begin() + 28),
	    (std::vector<uint8_t>{1, 131, 7, 4, 192, 0, 2, 7}));
	EXPECT_EQ(e[28], 3);
	EXPECT_TRUE(sum_ok(&e[28], e.size() - 28));
}

TEST(IcmpError, MalformedSourceRoutesAreNotReflected)
{
	icmp_link L;
	const std::vector<std::vector<uint8_t>> opts = {
	    {131, 6, 8, 0},			// too short to hold an address
	    {131, 44, 8, 10, 1, 0, 5},		// longer than the header
	    {131, 7, 6, 10, 1, 0, 5, 0},	// pointer below 8
	    {131, 11, 9, 10, 1, 0, 5, 10, 1, 0, 6},	// pointer not a multiple of 4
	    {7, 0, 0, 0},			// zero length ends the walk
	};
	for (const auto &o : opts) {
		ip_pkt p;
		p.vhl = uint8_t(0x40 | (20 + o.size() + 3) / 4);
		p.options = o;
		p.options.resize(size_t((p.vhl & 0xf) * 4 - 20), 0);
		std::vector<uint8_t> h = p.bytes();
		uint8_t dst[4];
		const uint8_t *opt = nullptr;
		EXPECT_EQ(icmp_error_optlen(h.data(), dst, &opt, L.t), 0) << int(o[1]);
		EXPECT_EQ(std::memcmp(dst, p.src, 4), 0) << "the reply goes to the source";
	}
}

TEST(IcmpNextMtu, Plateaus)
{
	const struct {
		int mtu, dir, want;
	} cases[] = {{1500, 0, 1492}, {1500, -1, 2002}, {68, 0, 0}, {1492, 0, 1280},
	    {1492, -1, 2002}, {65535, -1, 65535}, {65535, 0, 32000}, {100000, 0, 65535},
	    {100000, -1, 0}, {0, 0, 0}, {-5, 0, 0}};
	for (const auto &c : cases)
		EXPECT_EQ(ip_next_mtu(c.mtu, c.dir), c.want) << c.mtu << " " << c.dir;
}

TEST(IcmpError, ThroughTheRejectNextHopOfTheReceivePath)
{
	icmp_link L;
	// The table's reject route answers a received packet with an error.
	ip_pkt p = from_peer();
	const uint8_t far[4] = {172, 16, 0, 1};
	std::memcpy(p.dst, far, 4);
	mbuf *m = L.rx(p);
	EXPECT_EQ(L.t->rtb_nh_reject->rnh_output(L.t->rtb_nh_reject, m, IP_NH_FORWARDED),
	    65);
	ASSERT_EQ(L.packets.size(), 1u);
	EXPECT_EQ(L.packets[0][20], 3);
	EXPECT_EQ(L.packets[0][21], 1);
}

} // namespace icmp_error_t
