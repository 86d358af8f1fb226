// The option processor of received packets: each kind to us and in
// transit, malformed lengths and pointers, the source-route switches, a
// full record route, timestamp overflow and router alerts, judged by what
// the next hop is given and by the ICMP errors asked for.

#include "options_fixture.h"

namespace ip_options_t {

using namespace optstest;

constexpr uint8_t RR = 7, TS = 68, LSRR = 131, SSRR = 137, RA = 148;

// ipstat words of the option processor and of bad options.
uint32_t word(int n) { return ipstat_words()[size_t(n)]; }

struct error_case {
	const char *what;
	std::vector<uint8_t> opts;
	bool to_us;
	int type, code;
	uint32_t pointer;
};

TEST(IpDoOptions, MalformedOptionsDrawTheErrorAtTheBadByte)
{
	const error_case cases[] = {
	    {"length byte missing", {1, 1, 1, RR}, false, 12, 0, 24},
	    {"length 1", {RR, 1, 4, 0}, false, 12, 0, 21},
	    {"length past the header", {RR, 9, 4, 0}, false, 12, 0, 21},
	    {"record route pointer 3", {RR, 7, 3, 0, 0, 0, 0}, false, 12, 0, 22},
	    {"record route, entry does not fit", {RR, 6, 4, 0, 0, 0}, false, 12, 0, 22},
	    {"two record routes", {RR, 3, 4, 1, RR, 3, 4, 0}, false, 12, 0, 24},
	    {"timestamp pointer 4", {TS, 8, 4, 0, 0, 0, 0, 0}, false, 12, 0, 22},
	    {"timestamp flag 2", {TS, 8, 5, 2, 0, 0, 0, 0}, false, 12, 0, 23},
	    {"timestamp with address, half an entry", {TS, 8, 5, 1, 0, 0, 0, 0}, false, 12, 0,
		22},
	    {"two timestamps", {TS, 4, 5, 0, TS, 4, 5, 0}, false, 12, 0, 24},
	    {"router alert of length 3", {RA, 3, 0, 0}, false, 12, 0, 21},
	    {"loose route to us, no source routing", {LSRR, 7, 4, 10, 1, 0, 5}, true, 3, 5, 0},
	    {"strict route in transit, no source routing", {SSRR, 7, 4, 10, 1, 0, 5}, false, 3, 5,
		0},
	};
	for (const auto &c : cases) {
		opts_link L;
		uint32_t bad = word(20);
		mbuf *m = L.pkt(c.opts, c.to_us ? our_ip : ip4_t{192, 0, 2, 99});
		int64_t live0 = mbufs_live();
		ip_dooptions(c.to_us ? L.local : L.transit, m, 1);
		ASSERT_EQ(errors.size(), 1u) << c.what;
		EXPECT_EQ(errors[0].type, c.type) << c.what;
		EXPECT_EQ(errors[0].code, c.code) << c.what;
		EXPECT_EQ(errors[0].pointer, c.pointer) << c.what;
		EXPECT_EQ(word(20), bad + 1) << c.what;
		EXPECT_TRUE(given.empty()) << c.what;
		EXPECT_EQ(mbufs_live(), live0 - 1) << c.what << ": the packet is consumed";
	}
}

TEST(IpDoOptions, AParameterProblemReachesTheSender)
{
	opts_link L;
	L.packets.clear();
	ip_dooptions(L.transit, L.pkt({RA, 3, 0, 0}), 1);
	ASSERT_EQ(L.packets.size(), 1u);
	const auto &e = L.packets[0];
	EXPECT_EQ(e[9], 1);			// ICMP
	EXPECT_EQ(std::memcmp(&e[16], peer_ip.data(), 4), 0);
	EXPECT_EQ(e[20], 12);			// parameter problem
	EXPECT_EQ(e[24], 21);			// pointing at the length byte
}

TEST(IpDoOptions, RecordRouteWritesOurAddressAndAFullOneIsLeftAlone)
{
	struct {
		const char *what;
		std::vector<uint8_t> opts;
		std::vector<uint8_t> want;
		uint32_t written;
	} cases[] = {
	    {"room for two", {RR, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		{RR, 11, 8, 10, 1, 0, 1, 0, 0, 0, 0, 0}, 1},
	    {"second slot", {RR, 11, 8, 9, 9, 9, 9, 0, 0, 0, 0, 0},
		{RR, 11, 12, 9, 9, 9, 9, 10, 1, 0, 1, 0}, 1},
	    {"full", {RR, 7, 8, 9, 9, 9, 9, 0}, {RR, 7, 8, 9, 9, 9, 9, 0}, 0},
	    {"pointer far past the end", {RR, 7, 200, 9, 9, 9, 9, 0}, {RR, 7, 200, 9, 9, 9, 9, 0}, 0},
	};
	for (const auto &c : cases) {
		opts_link L;
		uint32_t rr = word(30), done = word(35);
		ip_dooptions(L.transit, L.pkt(c.opts), 1);
		ASSERT_EQ(given.size(), 1u) << c.what;
		EXPECT_EQ(given[0].nh, L.transit) << c.what;
		const auto &b = given[0].bytes;
		std::vector<uint8_t> got(b.begin() + 20, b.begin() + 20 + long(c.want.size()));
		EXPECT_EQ(got, c.want) << c.what;
		EXPECT_TRUE(sum_ok(b.data(), 20 + c.opts.size())) << c.what;
		EXPECT_EQ(word(30) - rr, c.written) << c.what;
		EXPECT_EQ(word(35), done + 1) << c.what;
		EXPECT_TRUE(given[0].flags & M_IPOPT_RR) << c.what;
		EXPECT_TRUE(errors.empty()) << c.what;
		EXPECT_EQ(L.transit->rnh_packets, 1u) << c.what;
	}
}

TEST(IpDoOptions, TimestampsAndTheirOverflow)
{
	struct {
		const char *what;
		std::vector<uint8_t> opts;
		int stamp_at;		// where a stamp must appear (-1 none)
		uint8_t ptr_after, flags_after;
		int err_pointer;	// -1: sent on
	} cases[] = {
	    {"time only", {TS, 8, 5, 0, 0, 0, 0, 0}, 4, 9, 0x00, -1},
	    {"time only, full: overflow 14 to 15", {TS, 4, 5, 0xe0}, -1, 5, 0xf0, -1},
	    {"time only, full at overflow 15", {TS, 4, 5, 0xf0}, -1, 0, 0, 23},
	    {"address and time", {TS, 12, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 13, 0x01, -1},
	    {"address and time, full", {TS, 4, 5, 0x31}, -1, 5, 0x41, -1},
	    {"prespecified, ours", {TS, 12, 5, 3, 10, 1, 0, 1, 0, 0, 0, 0}, 8, 13, 0x03, -1},
	    {"prespecified, not ours", {TS, 12, 5, 3, 10, 9, 9, 9, 0, 0, 0, 0}, -1, 5, 0x03, -1},
	};
	for (const auto &c : cases) {
		opts_link L;
		ip_dooptions(L.transit, L.pkt(c.opts), 1);
		if (c.err_pointer >= 0) {
			ASSERT_EQ(errors.size(), 1u) << c.what;
			EXPECT_EQ(errors[0].type, 12) << c.what;
			EXPECT_EQ(errors[0].pointer, uint32_t(c.err_pointer)) << c.what;
			EXPECT_TRUE(given.empty()) << c.what;
			continue;
		}
		ASSERT_EQ(given.size(), 1u) << c.what;
		const uint8_t *o = given[0].bytes.data() + 20;
		EXPECT_EQ(o[2], c.ptr_after) << c.what;
		EXPECT_EQ(o[3], c.flags_after) << c.what;
		if (c.stamp_at >= 0) {
			uint32_t v;
			std::memcpy(&v, o + c.stamp_at, 4);
			EXPECT_NE(v, 0u) << c.what << ": a time was written";
		}
		if ((c.opts[3] & 0xf) == 1 && c.stamp_at >= 0)
			EXPECT_EQ(std::memcmp(o + 4, our_ip.data(), 4), 0) << c.what;
		EXPECT_TRUE(sum_ok(given[0].bytes.data(), 20 + c.opts.size())) << c.what;
	}
}

TEST(IpDoOptions, SourceRoutesFollowTheSwitches)
{
	ip4_t peer = peer_ip;
	struct {
		const char *what;
		uint8_t kind;
		bool to_us;
		int dosr, accept;
		std::vector<uint8_t> route;	// addresses after the pointer
		uint8_t pointer;
		bool refused;
		uint32_t counter;		// 28 strict, 29 loose
	} cases[] = {
	    {"loose in transit: only marked", LSRR, false, 0, 0, {10, 1, 0, 5}, 4, false, 0},
	    {"loose to us, routing on: the next hop is the neighbour", LSRR, true, 1, 0,
		{10, 1, 0, 5}, 4, false, 29},
	    {"strict to us, routing on", SSRR, true, 1, 0, {10, 1, 0, 5}, 4, false, 28},
	    {"loose to us, used up, accepting off", LSRR, true, 1, 0, {10, 1, 0, 5}, 8, true, 0},
	    {"loose to us, used up, accepting on", LSRR, true, 1, 1, {10, 1, 0, 5}, 8, false, 29},
	    {"loose to us, multicast hop", LSRR, true, 1, 0, {224, 0, 0, 9}, 4, true, 0},
	    {"strict to us, hop not connected", SSRR, true, 1, 0, {192, 0, 2, 77}, 4, true, 0},
	    {"strict in transit, routing on: not our next hop", SSRR, false, 1, 0, {10, 1, 0, 5},
		4, true, 0},
	};
	for (const auto &c : cases) {
		opts_link L;
		L.packets.clear();
		ip_dosourceroute = c.dosr;
		ip_acceptsourceroute = c.accept;
		std::vector<uint8_t> o = {c.kind, uint8_t(3 + c.route.size()), c.pointer};
		o.insert(o.end(), c.route.begin(), c.route.end());
		uint32_t before = word(c.kind == SSRR ? 28 : 29);
		ip_dooptions(c.to_us ? L.local : L.transit, L.pkt(o, c.to_us ? our_ip : ip4_t{192,
		    0, 2, 99}), 1);
		if (c.refused) {
			ASSERT_EQ(errors.size(), 1u) << c.what;
			EXPECT_EQ(errors[0].type, 3) << c.what;
			EXPECT_EQ(errors[0].code, 5) << c.what;
			EXPECT_TRUE(given.empty()) << c.what;
			continue;
		}
		EXPECT_TRUE(errors.empty()) << c.what;
		EXPECT_EQ(word(c.kind == SSRR ? 28 : 29) - before, c.counter ? 1u : 0u) << c.what;
		if (c.to_us && c.pointer == 4) {
			// The hop became the destination, the packet went to the
			// neighbour, and our address took the hop's slot.
			EXPECT_TRUE(given.empty()) << c.what;
			ASSERT_EQ(L.packets.size(), 1u) << c.what;
			const auto &b = L.packets[0];
			EXPECT_EQ(std::memcmp(&b[16], peer.data(), 4), 0) << c.what;
			EXPECT_EQ(std::memcmp(&b[23], our_ip.data(), 4), 0) << c.what;
			EXPECT_EQ(b[22], 8) << c.what;
			EXPECT_TRUE(sum_ok(b.data(), 28)) << c.what;
			continue;
		}
		ASSERT_EQ(given.size(), 1u) << c.what;
		const auto &b = given[0].bytes;
		EXPECT_TRUE(given[0].flags & (c.kind == SSRR ? M_IPOPT_SSRR : M_IPOPT_LSRR)) << c.what;
		if (!c.to_us) {
			EXPECT_EQ(given[0].nh, L.transit) << c.what;
			EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 20 + long(o.size())), o)
			    << c.what << ": unchanged";
		} else {
			EXPECT_EQ(given[0].nh, L.local) << c.what;
		}
	}
}

TEST(IpDoOptions, SettingsDropOrRefuseEveryPacketWithOptions)
{
	{
		opts_link L;
		ip_doopts = 0;
		int64_t live0 = mbufs_live();
		ip_dooptions(L.transit, L.pkt({1, 1, 1, 1}), 1);
		EXPECT_TRUE(given.empty());
		EXPECT_TRUE(errors.empty());
		EXPECT_EQ(mbufs_live(), live0);
	}
	{
		opts_link L;
		ip_doopts = 2;
		ip_dooptions(L.transit, L.pkt({1, 1, 1, 1}), 1);
		ASSERT_EQ(errors.size(), 1u);
		EXPECT_EQ(errors[0].type, 3);
		EXPECT_EQ(errors[0].code, 13);
	}
	// The settings are the system's sysctl nodes.
	for (const char *name : {"net.inet.ip.process_options", "net.inet.ip.sourceroute",
		 "net.inet.ip.accept_sourceroute"}) {
		int v = -1;
		size_t len = sizeof v;
		EXPECT_EQ(sysctl_get(name, &v, &len), 0) << name;
	}
	int v = 0;
	size_t len = sizeof v;
	ASSERT_EQ(sysctl_get("net.inet.ip.process_options", &v, &len), 0);
	EXPECT_EQ(v, 1);
}

int ra_calls;
int ra_verdict;
bool ra_take;
int
ra_handler(mbuf **m, int hlen)
{
	ra_calls++;
	EXPECT_EQ(hlen, 24);
	if (ra_take) {
		m_freem(*m);
		*m = nullptr;
	}
	return ra_verdict;
}

TEST(IpDoOptions, RouterAlertsAreDeliveredHereWhenAskedFor)
{
	struct {
		const char *what;
		uint16_t recv_all;
		bool handler;
		int verdict;
		bool take;
		bool delivered, forwarded;
	} cases[] = {
	    {"nobody asked", 0, false, 0, false, false, true},
	    {"receive-all socket", 1, false, 0, false, true, false},
	    {"handler wants it", 0, true, 1, false, true, false},
	    {"handler declines", 0, true, 0, false, false, true},
	    {"handler takes it", 0, true, 0, true, false, false},
	};
	for (const auto &c : cases) {
		opts_link L;
		ip_recv_all[17] = c.recv_all;
		ip_recv_ra_pkt[17] = c.handler ? ra_handler : nullptr;
		ra_calls = 0;
		ra_verdict = c.verdict;
		ra_take = c.take;
		uint32_t delivered = ipstat.ips_delivered, ra = word(34);
		int64_t live0 = mbufs_live();
		ip_dooptions(L.transit, L.pkt({RA, 4, 0, 0}), 1);
		ip_recv_all[17] = 0;
		ip_recv_ra_pkt[17] = nullptr;
		EXPECT_EQ(ra_calls, c.handler ? 1 : 0) << c.what;
		EXPECT_EQ(ipstat.ips_delivered - delivered, c.delivered ? 1u : 0u) << c.what;
		EXPECT_EQ(given.size(), c.forwarded ? 1u : 0u) << c.what;
		EXPECT_EQ(word(34) - ra, c.take ? 0u : 1u) << c.what;
		EXPECT_TRUE(errors.empty()) << c.what;
		EXPECT_EQ(mbufs_live(), live0) << c.what << ": nothing is left behind";
		if (c.forwarded)
			EXPECT_FALSE(given[0].flags & M_IPOPT_RA) << c.what;
	}
}

} // namespace ip_options_t
