// ICMP input: the length, address and checksum checks, the answers sent
// through icmp_reflect (as the link's output receives them), broadcast
// requests under the token bucket, errors handed to the transports,
// redirects, and the statistics record with its settings.

#include "icmp_fixture.h"

#include <string>

#include "net/if_pseudo.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/sysctl.h"

namespace icmp_input_t {

using namespace icmptest;

// An ICMP message from the neighbour to us.
ip_pkt
icmp_to_us(std::vector<uint8_t> icmp)
{
	// A bare from_peer packet is not addressed to us, so the destination is overwritten with our
	// address before the ICMP bytes become its payload.
	ip_pkt p = from_peer(1);
	std::memcpy(p.dst, our_ip.data(), 4);
	p.payload = std::move(icmp);
	return p;
}

// The bytes handed to icmp_payload start at ICMP byte 4: identifier 0x1234, sequence 1, then four
// data bytes. The message is 12 bytes long, 32 with a plain IP header.
std::vector<uint8_t>
echo(uint8_t type = 8)
{
	return icmp_payload(type, 0, {0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'});
}

struct length_case {
	const char *what;
	ip_pkt pkt;
	// Passed on to L.rx. The chained case uses 23, which puts the break 3 bytes into the ICMP
	// message, so the checksum has to carry on over a buffer boundary at an odd offset.
	int split;
	int word;		// the counter raised
};

TEST(IcmpInput, RefusedMessagesAreCountedAndNeverReadPast)
{
	ip_pkt trunc = icmp_to_us(echo());
	// The datagram really is 32 bytes long, 28 fewer than it claims.
	trunc.total = 60;		// says more than it holds
	// Written by hand: four bytes are half of the 8-byte ICMP header.
	ip_pkt tiny = icmp_to_us({8, 0, 0, 0});
	ip_pkt zero_src = icmp_to_us(echo());
	std::memset(zero_src.src, 0, 4);
	ip_pkt ones_src = icmp_to_us(echo());
	std::memset(ones_src.src, 0xff, 4);
	ip_pkt bad_sum = icmp_to_us(icmp_payload(8, 0, {0, 0, 0, 0}, true));
	// The 24 bytes are ICMP bytes 4 to 7 and a 20-byte quoted IP header, without the 8 bytes that
	// must follow that header.
	ip_pkt short_quote = icmp_to_us(icmp_payload(3, 1, std::vector<uint8_t>(24, 0)));
	// Here the quote is long enough, and 16 is one past the highest unreachable code. The quoted
	// header is all zero, so its length field is bad too; expecting word 44 and not 47 means the
	// code has to be checked first.
	ip_pkt bad_code = icmp_to_us(icmp_payload(3, 16, std::vector<uint8_t>(32, 0)));
	// A timestamp message takes 20 bytes, the 8-byte header and three 4-byte times. This one has 4
	// + 8 = 12.
	ip_pkt short_tstamp = icmp_to_us(icmp_payload(13, 0, std::vector<uint8_t>(8, 0)));
	std::vector<uint8_t> quoted_bcast(32, 0);
	// Index 4 skips ICMP bytes 4 to 7 and lands on the quoted IP header, whose destination is 16
	// bytes further on, at index 20.
	quoted_bcast[4] = 0x45;
	std::memset(&quoted_bcast[4 + 16], 0xff, 4);
	ip_pkt bcast_quote = icmp_to_us(icmp_payload(3, 1, quoted_bcast));
	std::vector<uint8_t> quoted_short_hl(32, 0);
	// Header length 4 words, 16 bytes, which is less than the fixed part of an IP header.
	quoted_short_hl[4] = 0x44;
	ip_pkt short_hl = icmp_to_us(icmp_payload(11, 0, quoted_short_hl));
	const length_case cases[] = {
	    {"total length past the bytes held", trunc, 0, 45},
	    {"shorter than an ICMP header", tiny, 0, 45},
	    {"source 0.0.0.0", zero_src, 0, 94},
	    {"source 255.255.255.255", ones_src, 0, 94},
	    {"bad checksum", bad_sum, 0, 46},
	    {"bad checksum, chained", bad_sum, 23, 46},
	    {"unreachable quoting too little", short_quote, 0, 47},
	    {"unreachable with a bad code", bad_code, 0, 44},
	    {"timestamp request too short", short_tstamp, 0, 47},
	    {"error about a broadcast", bcast_quote, 0, 44},
	    {"quoted header length below 20", short_hl, 0, 47},
	};
	icmp_link L;
	for (const auto &c : cases) {
		auto before = icmp_words();
		// Taken before L.rx allocates, so an equal count afterwards means icmp_input gave back the
		// whole packet, chained or not.
		int64_t live0 = mbufs_live();
		icmp_input(L.rx(c.pkt, c.split), 20);
		auto after = icmp_words();
		EXPECT_EQ(after[size_t(c.word)] - before[size_t(c.word)], 1u) << c.what;
		EXPECT_EQ(after[48], before[48]) << c.what << ": nothing answered";
		EXPECT_TRUE(L.packets.empty()) << c.what;
		EXPECT_EQ(mbufs_live(), live0) << c.what << ": the packet is released";
	}
}

// RFC 1122 3.2.1.3: requests from a source that names no single host are
// discarded silently, whatever they ask.
TEST(IcmpInput, RequestsFromNoSingleHostAreDiscarded)
{
	icmp_link L;
	subnet_bcast B(L);
	// An echo and a full-length 20-byte timestamp request; both would be answered if the source
	// were a single host, so the source alone decides.
	const std::vector<uint8_t> requests[] = {
	    echo(), icmp_payload(13, 0, std::vector<uint8_t>(16, 0))};
	for (const bad_source &s : bad_sources)
		for (const auto &rq : requests) {
			SCOPED_TRACE(std::string(s.what) + (rq[0] == 8 ? ", echo" : ", timestamp"));
			L.packets.clear();
			ip_pkt p = icmp_to_us(rq);
			std::memcpy(p.src, s.src.data(), 4);
			auto before = icmp_words();
			int64_t live0 = mbufs_live();
			icmp_input(L.rx(p), 20);
			auto after = icmp_words();
			EXPECT_EQ(after[94] - before[94], 1u);
			EXPECT_EQ(after[48], before[48]) << "nothing answered";
			EXPECT_TRUE(L.packets.empty());
			EXPECT_EQ(mbufs_live(), live0) << "the packet is released";
		}
}

// The system's own packets to 127.0.0.1 come back on the loopback device
// and are answered.
TEST(IcmpInput, LoopbackSourceFromInsideIsAnswered)
{
	icmp_link L;
	ifd *saved = lodev;
	// lodev is a global, pointed at the fixture's loopback device for this test and put back at
	// the end. The checks between are EXPECTs, which do not return early, so the restore is
	// reached even when one fails.
	lodev = &L.lo.dev;
	// Gives the loopback device the same routing table index as the link's unit.
	L.lo.fam.iff_rtbindex = L.unit.fam.iff_rtbindex;
	ip_pkt p = icmp_to_us(echo());
	const uint8_t lo[4] = {127, 0, 0, 1};
	std::memcpy(p.src, lo, 4);
	std::memcpy(p.dst, lo, 4);
	auto before = icmp_words();
	icmp_input(make_mbuf(p.bytes(), L.lo.unit.ifl_index), 20);
	auto after = icmp_words();
	EXPECT_EQ(after[94], before[94]);
	EXPECT_EQ(after[48] - before[48], 1u) << "turned into a reply";
	lodev = saved;
}

struct reply_case {
	const char *what;
	std::vector<uint8_t> request;
	uint8_t reply_type;
	size_t out_word;	// 3 + reply type
};

TEST(IcmpInput, RequestsAreAnsweredFromOurAddress)
{
	const reply_case cases[] = {
	    {"echo", echo(), 0, 3},
	    {"echo, odd length", icmp_payload(8, 0, {0, 7, 0, 1, 'x'}), 0, 3},
	    {"timestamp", icmp_payload(13, 0, std::vector<uint8_t>(16, 0)), 14, 17},
	};
	icmp_link L;
	for (const auto &c : cases) {
		L.packets.clear();
		ip_pkt p = icmp_to_us(c.request);
		auto before = icmp_words();
		// The break at 22 falls inside the ICMP header, between its type and code and its
		// checksum.
		icmp_input(L.rx(p, 22), 20);
		auto after = icmp_words();
		ASSERT_EQ(L.packets.size(), 1u) << c.what;
		const auto &r = L.packets[0];
		ASSERT_EQ(r.size(), p.bytes().size()) << c.what;
		EXPECT_TRUE(ip_sum_ok(r.data())) << c.what;
		EXPECT_EQ(std::memcmp(&r[12], our_ip.data(), 4), 0) << c.what;
		EXPECT_EQ(std::memcmp(&r[16], peer_ip.data(), 4), 0) << c.what;
		// The reply starts with a fresh time to live.
		EXPECT_EQ(r[8], ip_defttl) << c.what;
		EXPECT_EQ(r[20], c.reply_type) << c.what;
		EXPECT_TRUE(sum_ok(&r[20], r.size() - 20)) << c.what;
		// The identifier and the data come back unchanged.
		EXPECT_EQ(std::vector<uint8_t>(r.begin() + 24, r.begin() + 28),
		    std::vector<uint8_t>(c.request.begin() + 4, c.request.begin() + 8)) << c.what;
		EXPECT_EQ(after[48] - before[48], 1u) << c.what;
		EXPECT_EQ(after[c.out_word] - before[c.out_word], 1u) << c.what;
		// Received messages are counted at 49 + type: word 57 for an echo request, 62 for a
		// timestamp request.
		EXPECT_EQ(after[49 + c.request[0]] - before[49 + c.request[0]], 1u) << c.what;
	}
}

TEST(IcmpInput, TimestampRepliesCarryOurTime)
{
	icmp_link L;
	icmp_input(L.rx(icmp_to_us(icmp_payload(13, 0, std::vector<uint8_t>(16, 0)))), 20);
	ASSERT_EQ(L.packets.size(), 1u);
	const auto &r = L.packets[0];
	// The ICMP header starts at 20 and the three times at 28, so the receive time is at 32 and the
	// transmit time at 36.
	uint32_t rx = be32_get(&r[32]), tx = be32_get(&r[36]);
	// 24 * 3600 * 1000 = 86400000, so a value in range is strictly below it.
	EXPECT_LT(rx, 86400000u) << "milliseconds since midnight";
	EXPECT_EQ(rx, tx) << "received and sent at once";
}

TEST(IcmpInput, BroadcastEchoFollowsBmcastecho)
{
	icmp_link L;
	for (int setting : {1, 0}) {
		L.packets.clear();
		ASSERT_EQ(icmpbmcastecho, 1) << "the default answers";
		ASSERT_EQ(sysctl_set("net.inet.icmp.bmcastecho", setting), 0);
		ip_pkt p = icmp_to_us(echo());
		std::memset(p.dst, 0xff, 4);
		mbuf *m = L.rx(p);
		// The link-level mark is set by hand, as the packet is handed straight to icmp_input.
		m->flags |= M_LINK_BMCAST;
		auto before = icmp_words();
		// Raw delivery is seen through ips_noproto, which the test expects to rise by one when the
		// packet is passed on.
		uint32_t raw = ipstat.ips_noproto;
		icmp_input(m, 20);
		auto after = icmp_words();
		if (setting) {
			ASSERT_EQ(L.packets.size(), 1u);
			EXPECT_EQ(std::memcmp(&L.packets[0][12], our_ip.data(), 4), 0)
			    << "answered from our own address, not the broadcast";
		} else {
			EXPECT_TRUE(L.packets.empty());
			EXPECT_EQ(after[90] - before[90], 1u);
			EXPECT_EQ(ipstat.ips_noproto - raw, 1u) << "on to the raw sockets";
		}
		// Needed before the next round, which first asserts that the default is 1.
		icmpbmcastecho = 1;
	}
}

TEST(IcmpInput, BroadcastEchoRepliesStayUnderTheBucket)
{
	icmp_link L;
	// Ten tokens a second and a depth of one second make a bucket of 10. The loop does not advance
	// the fake clock, so of 50 requests 10 are answered and 40 are counted in word 95.
	icmptokenrate = 10;
	icmpbucketsize = 1;
	icmp_tokens = 10;
	auto before = icmp_words();
	for (int i = 0; i < 50; i++) {
		ip_pkt p = icmp_to_us(echo());
		const uint8_t bcast[4] = {10, 1, 0, 255};
		std::memcpy(p.dst, bcast, 4);
		mbuf *m = L.rx(p);
		m->flags |= M_LINK_BMCAST;
		icmp_input(m, 20);
	}
	EXPECT_EQ(L.packets.size(), 10u);
	EXPECT_EQ(icmp_words()[95] - before[95], 40u);
	icmptokenrate = ICMP_TOKENRATE_DEFAULT;
	icmpbucketsize = ICMP_BUCKETSIZE_DEFAULT;
}

TEST(IcmpInput, MaskRepliesOnlyWhenAskedFor)
{
	icmp_link L;
	for (int maskrepl : {0, 1}) {
		L.packets.clear();
		icmpmaskrepl = maskrepl;
		// The subnet route is the way back; record what it is given.
		rnh_output_t saved = L.resolve->rnh_output;
		L.resolve->rnh_output = arp_link::out;
		auto before = icmp_words();
		uint32_t raw = ipstat.ips_noproto;
		icmp_input(L.rx(icmp_to_us(icmp_payload(17, 0, {0, 1, 0, 1, 0, 0, 0, 0}))), 20);
		// Put back before the checks, because a failing ASSERT leaves the test at once and would
		// keep the recording hook in place.
		L.resolve->rnh_output = saved;
		if (!maskrepl) {
			EXPECT_TRUE(L.packets.empty());
			EXPECT_EQ(ipstat.ips_noproto - raw, 1u);
			continue;
		}
		ASSERT_EQ(L.packets.size(), 1u);
		const auto &r = L.packets[0];
		EXPECT_EQ(r[20], 18);
		// The mask follows the 8-byte ICMP header, at 20 + 8 = 28.
		EXPECT_EQ(be32_get(&r[28]), 0xffffff00u);
		// The mask reply is broadcast, although the request came from the neighbour's own address;
		// the time to live of 1 checked below keeps it on the link.
		EXPECT_EQ(be32_get(&r[16]), 0xffffffffu);
		EXPECT_EQ(std::memcmp(&r[12], our_ip.data(), 4), 0);
		EXPECT_EQ(r[8], 1);
		EXPECT_TRUE(sum_ok(&r[20], r.size() - 20));
		EXPECT_EQ(icmp_words()[21] - before[21], 1u);
		icmpmaskrepl = 0;
	}
}

TEST(IcmpInput, RepliesCarryTheRequestsOptionsWithTheRouteReversed)
{
	icmp_link L;
	{
		ip_pkt p = icmp_to_us(echo());
		p.vhl = 0x46;
		// Three no-ops and an end of list, with no route to reverse, so they are expected back
		// byte for byte. The header is 24 bytes, which is also the offset given to icmp_input.
		p.options = {1, 1, 1, 0};
		int64_t live0 = mbufs_live();
		icmp_input(L.rx(p), 24);
		ASSERT_EQ(L.packets.size(), 1u);
		const auto &r = L.packets[0];
		EXPECT_EQ(r[0], 0x46);
		EXPECT_EQ(std::vector<uint8_t>(r.begin() + 20, r.begin() + 24), p.options);
		EXPECT_EQ(r[24], 0);		// an echo reply
		EXPECT_TRUE(sum_ok(r.data(), 24));
		EXPECT_EQ(mbufs_live(), live0);
	}
	{
		// From 192.0.2.1 through the neighbour, the route used up: the
		// reply goes back to the neighbour with the sender in its route.
		L.packets.clear();
		ip_pkt p = icmp_to_us(echo());
		const uint8_t far[4] = {192, 0, 2, 1};
		std::memcpy(p.src, far, 4);
		p.vhl = 0x47;
		// A no-op, then a loose source route of length 7 holding 10.1.0.5. Pointer 8 is past that
		// length, so no hop is left to visit.
		p.options = {1, 131, 7, 8, 10, 1, 0, 5};
		icmp_input(L.rx(p), 28);
		ASSERT_EQ(L.packets.size(), 1u);
		const auto &r = L.packets[0];
		EXPECT_EQ(std::memcmp(&r[16], peer_ip.data(), 4), 0);
		// The no-op is at 20, the route's type at 21, its length at 22 and its pointer at 23. The
		// pointer is back at 4, the first address slot, which now holds the original sender.
		EXPECT_EQ(r[23], 4);		// the route's pointer
		EXPECT_EQ(std::memcmp(&r[24], far, 4), 0);
		EXPECT_TRUE(sum_ok(r.data(), 28));
	}
}

// A transport's control input, recording what it was told.
struct ctl_seen {
	// One global record, cleared before each case, so calls must come out as exactly 1 and a cmd
	// of -1 means that nothing arrived.
	int calls = 0, cmd = -1;
	uint8_t dst[4] = {};
	uint32_t mtu = 0;
	rtb *table = nullptr;
} ctl;

void
ctl_sink(int cmd, sockaddr *sa, void *arg)
{
	ctl.calls++;
	ctl.cmd = cmd;
	// Length, family, two bytes of port and a four-byte address make 8, which is why the address
	// is read at sa_data + 2.
	EXPECT_EQ(sa->sa_len, 8);
	EXPECT_EQ(sa->sa_family, AF_INET_RT);
	std::memcpy(ctl.dst, sa->sa_data + 2, 4);
	auto *p = static_cast<icmp_ctlparam *>(arg);
	ctl.mtu = p->mtu;
	ctl.table = p->table;
}

TEST(IcmpInput, ErrorsReachTheQuotedProtocolsControlInput)
{
	const struct {
		uint8_t type, code;
		int cmd;
	} cases[] = {{3, 0, 8}, {3, 3, 11}, {3, 4, 5}, {3, 13, 21}, {4, 0, 4}, {11, 0, 18},
	    {11, 1, 19}, {12, 1, 20}};
	// ip_protox maps protocol number 17, UDP, to its slot in inetsw. This is a reference into the
	// live table, so the handler is swapped for the whole system until it is restored below.
	protosw &udp = inetsw[ip_protox[17]];
	auto saved = udp.pr_ctlinput;
	udp.pr_ctlinput = ctl_sink;
	icmp_link L;
	for (const auto &c : cases) {
		ctl = {};
		ip_pkt quoted = from_peer(17);
		// Makes the quoted destination differ from the packet's own, so the address in ctl.dst can
		// be traced to the quoted header.
		quoted.dst[0] = 172;
		std::vector<uint8_t> q = quoted.bytes();
		// Keeps the quoted IP header and the 8 bytes after it, the least an error has to quote.
		q.resize(28);
		// ICMP bytes 4 to 7: the last two, 0x05dc, are 1500. The sink is expected to see that MTU
		// in every case, not just for type 3 code 4.
		std::vector<uint8_t> rest = {0, 0, 0x05, 0xdc};
		rest.insert(rest.end(), q.begin(), q.end());
		icmp_input(L.rx(icmp_to_us(icmp_payload(c.type, c.code, rest))), 20);
		EXPECT_EQ(ctl.calls, 1) << int(c.type) << "/" << int(c.code);
		EXPECT_EQ(ctl.cmd, c.cmd) << int(c.type) << "/" << int(c.code);
		EXPECT_EQ(std::memcmp(ctl.dst, quoted.dst, 4), 0);
		EXPECT_EQ(ctl.mtu, 1500u);
		EXPECT_EQ(ctl.table, L.t);
	}
	udp.pr_ctlinput = saved;
}

TEST(IcmpInput, RedirectsFollowTheirSettings)
{
	const struct {
		const char *what;
		int drop, forwarding;
		uint8_t code;
		bool reaches_table;
		// Redirect codes run from 0 to 3, so code 4 raises the bad-code word. The two cases
		// refused by a setting name no word to check.
		int word;	// raised, or -1
	} cases[] = {
	    {"taken", 0, 0, 1, true, -1},
	    {"dropped by setting", 1, 0, 1, false, -1},
	    {"ignored while forwarding", 0, 1, 1, false, -1},
	    {"bad code", 0, 0, 4, false, 44},
	};
	icmp_link L;
	for (const auto &c : cases) {
		drop_redirect = c.drop;
		int saved_fwd = ipforwarding;
		ipforwarding = c.forwarding;
		ip_pkt quoted = from_peer();
		std::vector<uint8_t> q = quoted.bytes();
		q.resize(28);
		// ICMP bytes 4 to 7 of a redirect name the new gateway, here 10.1.0.9.
		std::vector<uint8_t> rest = {10, 1, 0, 9};
		rest.insert(rest.end(), q.begin(), q.end());
		auto before = icmp_words();
		uint32_t received = redirect_stats.received;
		icmp_input(L.rx(icmp_to_us(icmp_payload(5, c.code, rest))), 20);
		EXPECT_EQ(redirect_stats.received - received, c.reaches_table ? 1u : 0u) << c.what;
		if (c.word >= 0)
			EXPECT_EQ(icmp_words()[size_t(c.word)] - before[size_t(c.word)], 1u) << c.what;
		// The type is counted at word 54 even when the redirect is then refused.
		EXPECT_EQ(icmp_words()[49 + 5] - before[49 + 5], 1u) << c.what;
		drop_redirect = 0;
		ipforwarding = saved_fwd;
	}
}

TEST(IcmpStats, TheRecordAndTheSettingsAreSysctlNodes)
{
	icmp_link L;
	icmp_input(L.rx(icmp_to_us(echo())), 20);
	uint32_t words[96];
	size_t len = sizeof words;
	ASSERT_EQ(sysctl_get("net.inet.icmp.stats", words, &len), 0);
	ASSERT_EQ(len, 96u * 4);
	EXPECT_EQ(std::vector<uint32_t>(words, words + 96), icmp_words());
	// At least one, not exactly one: the counters are global and earlier tests may have raised
	// them.
	EXPECT_GE(words[49 + 8], 1u);
	// Written whole, as read.
	std::vector<uint32_t> zero(96, 0);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.icmp.stats", nullptr, nullptr,
	    zero.data(), zero.size() * 4, nullptr, 0), 0);
	// The counters stay cleared after this; the other tests compare differences and do not depend
	// on their starting values.
	EXPECT_EQ(icmp_words(), zero);
	// These are the defaults, so tests that change a setting have to put it back.
	const struct {
		const char *name;
		int want;
	} nodes[] = {{"net.inet.icmp.maskrepl", 0}, {"net.inet.icmp.drop_redirect", 0},
	    {"net.inet.icmp.log_redirect", 0}, {"net.inet.icmp.bmcastecho", 1},
	    {"net.inet.icmp.tokenrate", 1000}, {"net.inet.icmp.bucketsize", 5}};
	for (const auto &n : nodes) {
		// No expected value is -1, so a read that stores nothing is noticed.
		int v = -1;
		size_t l = sizeof v;
		ASSERT_EQ(sysctl_get(n.name, &v, &l), 0) << n.name;
		EXPECT_EQ(v, n.want) << n.name;
	}
}

TEST(IcmpInput, OtherTypesGoToTheRawSockets)
{
	icmp_link L;
	for (uint8_t type : {uint8_t(0), uint8_t(9), uint8_t(41), uint8_t(200)}) {
		uint32_t raw = ipstat.ips_noproto;
		auto before = icmp_words();
		icmp_input(L.rx(icmp_to_us(icmp_payload(type, 0))), 20);
		EXPECT_EQ(ipstat.ips_noproto - raw, 1u) << int(type);
		EXPECT_TRUE(L.packets.empty());
		// The per-type counters end at 49 + 40 = 89. Type 41 would land on word 90, which counts
		// refused broadcast echoes, so larger types must leave the whole record unchanged.
		if (type <= 40)
			EXPECT_EQ(icmp_words()[49 + type] - before[49 + type], 1u) << int(type);
		else
			EXPECT_EQ(icmp_words(), before) << int(type) << ": not counted by type";
	}
}

} // namespace icmp_input_t
