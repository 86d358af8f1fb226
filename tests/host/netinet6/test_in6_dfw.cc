// The IPv6 filter adapter: the filter key from crafted packets, the
// layout of each key format, programs of every action run through the
// filter store, the answers a reject sends, policing on the total length
// and the firewall log line.

#include "inet6_fixture.h"
#include "dfw6_programs.h"

#include <string>

#include "machine/host_console.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_dfw.h"
#include "sys/cons.h"
#include "../../kernel/in6_dfw_wire_program.h"

namespace in6_dfw_test {

using namespace kernel;
using namespace inet6test;
using namespace dfwt;

// Every test installs under this one index, so a new program takes the place of the last one and
// TearDown has a single slot to empty.
constexpr uint16_t FILTER = 78;

struct answer {
	int count, type, code;
};
// The hook is a plain function with no context argument, so what it saw has to be kept in a
// global. A test clears it before each packet, and count tells no error from an error with type
// and code 0.
answer icmp_seen;
// Stands in for the ICMPv6 error sender and, like it, owns the packet it is given. Without the
// free here, the mbuf balance checked in TearDown would be off by one for each reject.
void
record_icmp6(mbuf *m, int type, int code, int)
{
	icmp_seen.count++;
	icmp_seen.type = type;
	icmp_seen.code = code;
	m_freem(m);
}

ip6_pkt
with(uint8_t nxt, std::vector<uint8_t> payload)
{
	ip6_pkt p;
	p.nxt = nxt;
	p.payload = std::move(payload);
	return p;
}

// A bare 20-byte header from port 0x1234 (4660) to 80. The header length sits in the high four
// bits of byte 12 as 5 words, and the flags byte 0x12 is what the key tests look for in K[52].
ip6_pkt
tcp()
{
	std::vector<uint8_t> t(20, 0);
	t[0] = 0x12, t[1] = 0x34, t[2] = 0, t[3] = 80;
	t[12] = 5 << 4;
	t[13] = 0x12;	// SYN ACK
	return with(6, t);
}

// p behind extension headers hdrs, the first of type first.
ip6_pkt
behind(ip6_pkt p, uint8_t first, std::vector<uint8_t> hdrs)
{
	// This overwrites p's own next header, so the last header in hdrs must name it again. For
	// tcp() behind hop-by-hop options, nxt becomes 0 and the first byte of hdrs is 6.
	p.nxt = first;
	p.payload.insert(p.payload.begin(), hdrs.begin(), hdrs.end());
	return p;
}

// UDP from port 1000 (0x03e8) to 53 (0x35) with a length of 8, the header alone. The echo request
// below has type 128 and code 0, which the key holds where ports would go.
ip6_pkt udp() { return with(17, {0x03, 0xe8, 0x00, 0x35, 0, 8, 0, 0}); }
ip6_pkt echo6() { return with(58, {128, 0, 0, 0, 0, 1, 0, 1}); }

// Gives each test a fresh interface unit and checks that whatever path a packet took, accepted,
// discarded or rejected, its mbuf was released exactly once.
struct In6Dfw : ::testing::Test {
	ipv6_unit u{"dfw6if0", 0};
	int64_t mbufs = 0;
	void SetUp() override
	{
		icmp_seen = {};
		icmp6_error_hook = record_icmp6;
		u.fam.iff_filters[4] = 0x5a;
		// Taken last, when the unit already exists, so that only mbufs allocated by the test body
		// enter the balance.
		mbufs = mbstat.m_mbufs;
	}
	void TearDown() override
	{
		icmp6_error_hook = nullptr;
		// The filter store outlives the fixture. Removing the program here, which happens even
		// after a failed ASSERT, keeps it from reaching the next test.
		inettest::dfw_remove(FILTER);
		EXPECT_EQ(mbstat.m_mbufs, mbufs) << "every packet is released";
	}
	std::vector<uint8_t> key(const ip6_pkt &p, const iff *f, int output, int split = 0)
	{
		mbuf *m = make_mbuf(p.bytes(), 0, split);
		std::vector<uint8_t> K(IN6_DFW_KEY);
		in6_dfw_key(m, f, output, K.data());
		m_freem(m);
		return K;
	}
	// Runs the installed filter; frees what stays the caller's.
	int run(const ip6_pkt &p, in_dfw_result *res = nullptr, int output = 0)
	{
		mbuf *m = make_mbuf(p.bytes(), u.unit.ifl_index);
		int v = in6_dfw_match(FILTER, m, &u.fam, res, output);
		// On a reject the packet has gone with the answer, to record_icmp6 or into the reset, and
		// a free here would release it twice. With any other verdict it is still ours.
		if (v != IN_DFW_REJECTED)
			m_freem(m);
		return v;
	}
};

TEST_F(In6Dfw, KeyOfEachNextHeader)
{
	// Extension headers in front of the upper layer are walked: the key
	// holds the protocol and ports behind them.
	ip6_pkt hbh_tcp = behind(tcp(), 0, {6, 0, 1, 4, 0, 0, 0, 0});
	ip6_pkt dst_tcp = behind(tcp(), 60, {6, 0, 1, 4, 0, 0, 0, 0});
	ip6_pkt hbh_dst_udp = behind(udp(), 0, {60, 0, 1, 4, 0, 0, 0, 0, 17, 0, 1, 4, 0, 0, 0, 0});
	// Bytes 2 and 3 of a fragment header hold the offset, with the lowest bit saying that more
	// fragments follow. 0x0001 is offset 0, so the TCP header is present; 0x05a1 below is offset
	// 0x5a0, 1440 bytes in, and 0x0201 is 512 bytes in.
	ip6_pkt first_frag_tcp = behind(tcp(), 44, {6, 0, 0, 1, 0, 0, 0, 9});
	// A later fragment holds no upper header: the protocol, no ports (as
	// IPv4's filter keys one).
	ip6_pkt later_frag_tcp = behind(tcp(), 44, {6, 0, 0x05, 0xa1, 0, 0, 0, 9});
	ip6_pkt dst_frag_udp = behind(udp(), 60, {44, 0, 1, 4, 0, 0, 0, 0, 17, 0, 0x02, 0x01, 0, 0,
	    0, 9});
	// Its length byte of 0 stands for 8 bytes, but only 2 are there. The key still takes the
	// protocol 6 named in the first byte and leaves ports and flags zero.
	ip6_pkt cut_dst = with(60, {6, 0});	// the header runs past the packet
	// For PIM the first four payload bytes land in the port positions, so K[47..48] holds 0xabcd.
	// The trailing 9s must not appear.
	ip6_pkt pim = with(103, {0x20, 0, 0xab, 0xcd, 9, 9});
	ip6_pkt other = with(50, {1, 2, 3, 4, 5, 6});
	// Only the source port is present. The key keeps it and reads the missing destination port and
	// flags as zero, not as bytes from past the end.
	ip6_pkt short_tcp = with(6, {0x12, 0x34});
	const struct {
		const char *what;
		ip6_pkt p;
		std::vector<uint8_t> transport;	// K[44..48]
		uint8_t flags;			// K[52]
	} cases[] = {
	    {"tcp", tcp(), {6, 0x12, 0x34, 0, 80}, 0x12},
	    {"udp", udp(), {17, 0x03, 0xe8, 0, 0x35}, 0},
	    {"icmpv6", echo6(), {58, 128, 0, 0, 0}, 0},
	    {"pim", pim, {103, 0x20, 0, 0xab, 0xcd}, 0},
	    {"other", other, {50, 0, 0, 0, 0}, 0},
	    {"hop-by-hop, tcp", hbh_tcp, {6, 0x12, 0x34, 0, 80}, 0x12},
	    {"destination options, tcp", dst_tcp, {6, 0x12, 0x34, 0, 80}, 0x12},
	    {"hop-by-hop and destination options, udp", hbh_dst_udp, {17, 0x03, 0xe8, 0, 0x35},
		0},
	    {"first fragment, tcp", first_frag_tcp, {6, 0x12, 0x34, 0, 80}, 0x12},
	    {"later fragment, tcp", later_frag_tcp, {6, 0, 0, 0, 0}, 0},
	    {"destination options, later fragment, udp", dst_frag_udp, {17, 0, 0, 0, 0}, 0},
	    {"cut destination options", cut_dst, {6, 0, 0, 0, 0}, 0},
	    {"short", short_tcp, {6, 0x12, 0x34, 0, 0}, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// 42 falls two bytes after the fixed 40-byte header, between the ports of a plain TCP or
		// UDP packet. The key has to come out the same for both values.
		for (int split : {0, 42}) {
			auto K = key(c.p, &u.fam, 0, split);
			EXPECT_EQ(std::vector<uint8_t>(K.begin() + 44, K.begin() + 49), c.transport);
			EXPECT_EQ(K[52], c.flags);
			const size_t total = 40 + c.p.payload.size();
			// The key holds the whole datagram's length, not the payload length of the IPv6
			// header: 48 for the plain UDP packet, with extension headers counted where there are
			// any.
			EXPECT_EQ(K[4] << 8 | K[5], int(total));
			EXPECT_EQ(K[1], 0x5a);
			EXPECT_EQ(be32_get(&K[8]), u.unit.ifl_index);
			// The destination comes before the source, the reverse of their order in the IPv6
			// header.
			EXPECT_EQ(std::memcmp(&K[12], c.p.dst.data(), 16), 0);
			EXPECT_EQ(std::memcmp(&K[28], c.p.src.data(), 16), 0);
			EXPECT_EQ(K[50] << 8 | K[51], 0x2345) << "the flow label's low 16 bits";
			EXPECT_EQ(K[0] | K[2] | K[3] | K[6] | K[7], 0);
		}
	}
	// Output filtering has no class byte; no family, the index is all ones.
	auto K = key(udp(), &u.fam, 1);
	EXPECT_EQ(K[1], 0);
	K = key(udp(), nullptr, 0);
	EXPECT_EQ(K[1], 0);
	EXPECT_EQ(be32_get(&K[8]), 0xffffffffu);
}

TEST_F(In6Dfw, LayoutOfEachFormat)
{
	uint8_t K[IN6_DFW_KEY], r[IN6_DFW_KEY];
	// Each key byte holds its own index plus 100, K[8] being 108, so a layout byte copied from the
	// wrong place shows a wrong value.
	for (uint32_t i = 0; i < IN6_DFW_KEY; i++)
		K[i] = uint8_t(i + 100);
	// (format, layout byte, key byte)
	struct at {
		uint32_t r, k;
	};
	// Maps n consecutive bytes: range(8, 12, 32) says that both addresses, K[12..43], land in
	// r[8..39].
	auto range = [](uint32_t r, uint32_t k, uint32_t n) {
		std::vector<at> v;
		for (uint32_t i = 0; i < n; i++)
			v.push_back({r + i, k + i});
		return v;
	};
	auto join = [](std::vector<std::vector<at>> parts) {
		std::vector<at> v;
		for (auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	// Each map is meant to be complete: a layout byte it does not name is expected to be zero.
	const struct {
		uint32_t format, len;
		std::vector<at> map;
	} formats[] = {
	    {0, 48, join({{{0, 0}, {1, 1}, {2, 4}, {3, 5}, {5, 7}, {6, 8}, {7, 9}},
		range(8, 12, 32), range(40, 44, 5), {{45, 50}, {46, 51}, {47, 52}}})},
	    {1, 52, join({{{0, 0}, {1, 1}, {6, 7}, {7, 9}, {8, 8}}, range(12, 12, 32),
		range(44, 44, 5), {{49, 50}, {50, 51}, {51, 52}}})},
	    {2, 52, join({{{0, 1}, {1, 0}, {2, 2}, {3, 3}, {6, 6}, {7, 7}, {8, 4}, {9, 5},
		{10, 8}, {11, 9}}, range(12, 12, 32), range(44, 44, 5),
		{{49, 50}, {50, 51}, {51, 52}}})},
	    {3, 56, join({{{0, 1}, {1, 0}, {2, 2}, {3, 3}, {5, 6}, {7, 7}, {9, 9}, {10, 8},
		{11, 4}}, range(16, 12, 32), range(48, 44, 5), {{53, 50}, {54, 51}, {55, 52}}})},
	};
	for (const auto &f : formats) {
		SCOPED_TRACE(f.format);
		ASSERT_EQ(in6_dfw_layout(f.format, K, r), f.len);
		std::vector<bool> set(IN6_DFW_KEY, false);
		for (const at &a : f.map) {
			EXPECT_EQ(r[a.r], K[a.k]) << "layout byte " << a.r;
			set[a.r] = true;
		}
		// r starts uninitialised and is reused from one format to the next, so these zeros show
		// that in6_dfw_layout clears what it does not fill, even past the length it returns.
		// Format 1's bytes 2 and 3 hold a computed length and are checked separately below.
		for (uint32_t i = 0; i < IN6_DFW_KEY; i++)
			if (!set[i] && !(f.format == 1 && (i == 2 || i == 3)))
				EXPECT_EQ(r[i], 0) << "layout byte " << i;
	}
	EXPECT_EQ(in6_dfw_layout(4, K, r), 0u);
	// Format 1's length: 12 more up to 52 bytes, 14 more above.
	for (auto [len, want] : {std::pair{40, 52}, {52, 64}, {53, 67}, {100, 114}}) {
		K[4] = uint8_t(len >> 8), K[5] = uint8_t(len);
		in6_dfw_layout(1, K, r);
		EXPECT_EQ(r[2] << 8 | r[3], want) << len;
	}
	// Format 3 keeps only the length's high byte.
	K[4] = 300 >> 8, K[5] = 300 & 0xff;
	// 300 is 0x012c, so the byte kept is 1, and a format 3 program cannot tell lengths from 256 to
	// 511 apart.
	in6_dfw_layout(3, K, r);
	EXPECT_EQ(r[11], 1);
}

TEST_F(In6Dfw, VerdictsOfEveryAction)
{
	const struct {
		const char *what;
		image im;
		ip6_pkt pkt;
		int verdict;
		// icmp is how many errors the hook should see, 0 or 1. Reject code 255 asks for a TCP
		// reset, which bypasses the hook; where no TCP header can be found, as with UDP or a later
		// fragment, an unreachable is sent instead and carries 255 as its code.
		int icmp, code;
	} cases[] = {
	    {"accept", dfw6_verdict(DFW_ACCEPT), udp(), IN_DFW_ACCEPT, 0, 0},
	    {"discard", dfw6_verdict(DFW_DISCARD), udp(), IN_DFW_DISCARD, 0, 0},
	    {"reject code 1", dfw6_verdict(DFW_REJECT, 1), udp(), IN_DFW_REJECTED, 1, 1},
	    {"reset on udp", dfw6_verdict(DFW_REJECT, 255), udp(), IN_DFW_REJECTED, 1, 255},
	    {"reset on tcp", dfw6_verdict(DFW_REJECT, 255), tcp(), IN_DFW_REJECTED, 0, 0},
	    {"reject on tcp", dfw6_verdict(DFW_REJECT, 4), tcp(), IN_DFW_REJECTED, 1, 4},
	    {"reset on tcp behind destination options", dfw6_verdict(DFW_REJECT, 255),
		behind(tcp(), 60, {6, 0, 1, 4, 0, 0, 0, 0}), IN_DFW_REJECTED, 0, 0},
	    {"reset on a later tcp fragment", dfw6_verdict(DFW_REJECT, 255),
		behind(tcp(), 44, {6, 0, 0x05, 0xa1, 0, 0, 0, 9}), IN_DFW_REJECTED, 1, 255},
	    {"instance without a record", dfw6_verdict(DFW_ROUTE), udp(), IN_DFW_DISCARD, 0, 0},
	    {"ipv4 program", inettest::dfw_verdict(DFW_ACCEPT), udp(), IN_DFW_DISCARD, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(inettest::dfw_install(FILTER, c.im), 0);
		icmp_seen = {};
		// No result record is passed, which is why the routing-instance row expects a discard:
		// there is nowhere to put the name.
		EXPECT_EQ(run(c.pkt), c.verdict);
		EXPECT_EQ(icmp_seen.count, c.icmp);
		if (c.icmp) {
			EXPECT_EQ(icmp_seen.type, 1);
			EXPECT_EQ(icmp_seen.code, c.code);
		}
	}
	// A routing instance is named to a caller that takes one.
	image ri = inettest::dfw_verdict(DFW_ROUTE, 0, 0, "vrf-6");
	// inettest::dfw_verdict builds an IPv4 program, and the table above expects such a program to
	// discard IPv6 packets. Setting the key kind to 3 makes it one this adapter will run.
	ri.keykind = 3;
	ASSERT_EQ(inettest::dfw_install(FILTER, ri), 0);
	in_dfw_result res = {};
	EXPECT_EQ(run(udp(), &res), IN_DFW_INSTANCE);
	EXPECT_EQ(res.kind, 1);
	EXPECT_EQ(std::string(res.name, res.namelen), "vrf-6");
	// No program under the index, or one beyond the table: accepted.
	inettest::dfw_remove(FILTER);
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	mbuf *m = make_mbuf(udp().bytes(), 0);
	EXPECT_EQ(in6_dfw_match(0xffff, m, nullptr, nullptr, 0), IN_DFW_ACCEPT);
	m_freem(m);
}

// The next header at each format's place: TCP accepted, anything else
// ends in no match.
TEST_F(In6Dfw, ProgramsReadTheirFormatsLayout)
{
	// Where K[44], the protocol, lands in each layout, indexed by the image's chip. The offsets
	// agree with the maps in LayoutOfEachFormat.
	static const uint32_t nxt_at[4] = {40, 44, 44, 48};
	for (uint8_t chip = 0; chip < 4; chip++) {
		SCOPED_TRACE(int(chip));
		image im;
		im.keykind = 3;
		im.chip = chip;
		im.id[0] = uint8_t(chip + 1);
		im.terms = {term{DFW_ACCEPT, 0, 0, 0, 0, 0, 0, 2}};
		im.text = {t1(0, 1, nxt_at[chip], 1, 6), nomatch, term_end(0)};
		ASSERT_EQ(inettest::dfw_install(FILTER, im), 0);
		EXPECT_EQ(run(tcp()), IN_DFW_ACCEPT);
		// UDP's 17 fails the comparison with 6. Ending in no match discards the packet, unlike an
		// empty filter index, which accepts it.
		EXPECT_EQ(run(udp()), IN_DFW_DISCARD);
	}
}

TEST_F(In6Dfw, PolicerSeesTheTotalLength)
{
	// The term's own action is accept, so the discard of the second, identical packet can only
	// come from the policer.
	image im = dfw6_verdict(DFW_ACCEPT, 0, 2, DFW_TF_POLICE);
	im.policers = {policer{0, 0, 0, 0, "p"}};
	ASSERT_EQ(inettest::dfw_install(FILTER, im), 0);
	// The first packet starts the clock; no credit ever comes at rate 0.
	EXPECT_EQ(run(udp()), IN_DFW_ACCEPT);
	EXPECT_EQ(run(udp()), IN_DFW_DISCARD);
}

TEST_F(In6Dfw, LogLine)
{
	cninit();
	auto line = [&](const ip6_pkt &p, const iff *f, int action) {
		mbuf *m = make_mbuf(p.bytes(), 0);
		uint8_t K[IN6_DFW_KEY];
		in6_dfw_key(m, f, 0, K);
		// The packet is gone before the line is written: in6_dfw_alert works from the key alone,
		// so anything the line shows must have been stored there.
		m_freem(m);
		host_console_clear();
		in6_dfw_alert(K, action);
		return std::string(host_console_text());
	};
	// The destination first, every group written out.
	EXPECT_EQ(line(echo6(), &u.fam, 0),
	    "FW: dfw6if0.0    A ICMPv6 2001:db8:1:0:0:0:0:2 2001:db8:0:0:0:0:0:1 128 0\n ");
	// Without a family the key's interface index is all ones, printed as iif 4294967295 in place
	// of a name. Action 2 gives the letter R, as 0 gives A and 1 gives D.
	EXPECT_EQ(line(tcp(), nullptr, 2),
	    "FW: iif 4294967295 R  TCP 2001:db8:1:0:0:0:0:2 2001:db8:0:0:0:0:0:1 4660 80\n ");
	EXPECT_EQ(line(udp(), &u.fam, 1),
	    "FW: dfw6if0.0    D  UDP 2001:db8:1:0:0:0:0:2 2001:db8:0:0:0:0:0:1 1000 53\n ");
	// Protocol 50 has no name and is printed as a number, its ports as zeros because the key holds
	// none for it, and action 4 leaves the letter column blank.
	EXPECT_EQ(line(with(50, {1, 2, 3, 4}), &u.fam, 4),
	    "FW: dfw6if0.0        50 2001:db8:1:0:0:0:0:2 2001:db8:0:0:0:0:0:1 0 0\n ");
	char name[16];
	const std::pair<uint8_t, const char *> names[] = {{1, "ICMP"}, {2, "IGMP"}, {4, "IPIP"},
	    {8, "EGP"}, {41, "IPv6"}, {46, "RSVP"}, {47, "GRE"}, {89, "OSPF"}, {103, "PIM"},
	    {112, "VRRP"}, {0, "0"}, {255, "255"}};
	for (auto [nxt, want] : names) {
		ip6_next_header_to_string(nxt, name);
		EXPECT_STREQ(name, want);
	}
	// Room for the longest form: eight groups of four digits and seven colons make 39 characters,
	// plus the terminating NUL.
	char text[40];
	const uint8_t full[16] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0xfe, 0xdc, 0xba,
	    0x98, 0x76, 0x54, 0x32, 0x10};
	inet6_ntoa(text, full);
	EXPECT_STREQ(text, "fedc:ba98:7654:3210:fedc:ba98:7654:3210");
}

} // namespace in6_dfw_test

namespace in6_dfw_test {

// The wire test's filter, built here as its self-test builds it.
image
wire_program()
{
	image im;
	im.keykind = 3;
	// Selects layout 2, in which the protocol is at byte 44. The offsets in the shared program
	// text hold for that layout only.
	im.chip = 2;
	im.name = "em0-in6";
	for (const auto &t : in6_dfw_wire::terms)
		im.terms.push_back(term{t.action, t.code, t.flags, 0, 0, 0, 0, t.word});
	im.text.assign(std::begin(in6_dfw_wire::text), std::end(in6_dfw_wire::text));
	return im;
}

TEST_F(In6Dfw, WireProgramVerdicts)
{
	ASSERT_EQ(inettest::dfw_install(FILTER, wire_program()), 0);
	// Bytes 2 and 3 are the destination port in TCP and UDP alike, so one patch serves both: 7777
	// becomes 0x1e, 0x61. Any nxt other than 6 yields a UDP packet.
	auto to_port = [](uint8_t nxt, uint16_t port) {
		ip6_pkt p = nxt == 6 ? tcp() : udp();
		p.payload[2] = uint8_t(port >> 8);
		p.payload[3] = uint8_t(port);
		return p;
	};
	const struct {
		const char *what;
		ip6_pkt p;
		int verdict, icmp, code;
		bool logged;	// an entry in the log ring
	} cases[] = {
	    {"udp 7777", to_port(17, 7777), IN_DFW_DISCARD, 0, 0, true},
	    {"udp 7778", to_port(17, 7778), IN_DFW_REJECTED, 1, 4, true},
	    {"udp 7779", to_port(17, 7779), IN_DFW_ACCEPT, 0, 0, false},
	    {"tcp 80", to_port(6, 80), IN_DFW_REJECTED, 0, 0, true},
	    {"tcp 81", to_port(6, 81), IN_DFW_ACCEPT, 0, 0, false},
	    {"echo", echo6(), IN_DFW_ACCEPT, 0, 0, true},
	    {"solicitation", with(58, {135, 0, 0, 0}), IN_DFW_ACCEPT, 0, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		icmp_seen = {};
		// Both are sampled because neither is enough alone: once a ring is full its count no
		// longer grows, while the index of the last entry still moves.
		const int last = dfw_log_last_entry, n = dfw_log_n_entries;
		EXPECT_EQ(run(c.p), c.verdict);
		EXPECT_EQ(icmp_seen.count, c.icmp);
		EXPECT_EQ(icmp_seen.code, c.code);
		const bool logged = dfw_log_last_entry != last || dfw_log_n_entries != n;
		EXPECT_EQ(logged, c.logged);
		// The EXPECT above does not stop the test, so logged is asked again; otherwise a missing
		// entry would have an older one compared in its place.
		if (c.logged && logged) {
			const dfw_log_entry &e = dfw_log_entries[dfw_log_last_entry];
			// The log stores the program's action, not the adapter's verdict, so the expected
			// verdict is mapped back. TCP port 80 is logged as a reject although its answer is a
			// reset and no ICMPv6 error is seen.
			EXPECT_EQ(e.action, c.verdict == IN_DFW_REJECTED ? DFW_REJECT :
			    c.verdict == IN_DFW_DISCARD ? DFW_DISCARD : DFW_ACCEPT);
			EXPECT_EQ(e.proto, dfw_proto_to_proto(3));
		}
	}
}

} // namespace in6_dfw_test
