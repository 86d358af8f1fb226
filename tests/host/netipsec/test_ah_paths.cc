// AH output and input over IPv4 and IPv6: every authentication row's
// packets come back whole through our input, transport and tunnel mode,
// with IPv4 options and IPv6 extension headers present; the AH's fields on
// the wire; altered, truncated, replayed and malformed packets refused
// with their counters; the sequence counter's end; no module; and the
// header size TCP is told.

#include <gtest/gtest.h>

#include <functional>

#include "ah_paths_fixture.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netinet/ip/ip_output.h"
#include "sys/endian.h"
#include "sys/errno.h"

namespace kernel {
namespace {

using namespace testvec;

using AhPaths = AhPathTest;

struct Shape {
	const char *what;
	int v;
	uint16_t mode;
};
// Tests pick entries by index: 0 and 2 are the transport shapes, 1 and 3 the tunnel ones.
// Reordering the table would silently change what those tests cover.
const Shape SHAPES[] = {
	{"IPv4 transport", 4, SADB_MODE_TRANSPORT},
	{"IPv4 tunnel", 4, SADB_MODE_TUNNEL},
	{"IPv6 transport", 6, SADB_MODE_TRANSPORT},
	{"IPv6 tunnel", 6, SADB_MODE_TUNNEL},
};

AhSa
sa_for(const Shape &s, const AhAuth &a)
{
	return ah_sa_for(s.v, s.mode, a);
}

std::vector<uint8_t>
plain(int v)
{
	return ah_plain(v);
}

TEST_F(AhPaths, OurOutputComesBackForEveryRowFamilyAndMode)
{
	for (const auto &s : SHAPES) {
		for (const auto &a : AH_AUTHS) {
			const std::string what = std::string(s.what) + " alg " + std::to_string(a.alg);
			AhSa out = sa_for(s, a);
			// 2 and 28 are the address families of IPv4 and IPv6, matching the shape's packets.
			ipsec_sadb_entry *in = add_inbound(out, s.v == 4 ? 2 : 28);
			const auto pkt = plain(s.v);
			// The counters are global and keep growing, so a copy is taken and only differences
			// are checked; after, further down, is a reference and shows the current values.
			const ipsecstat before = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
			auto p = protect(s.v, s.mode, out, pkt);
			ASSERT_FALSE(p.wire.empty()) << what;
			delivered.clear();
			// The IPv4 packet arrives in pieces that cut through its options, so input has to make
			// the headers contiguous itself.
			input(s.v, p.wire, p.off, s.v == 4 ? std::vector<int>{20, 7, 1, 30} :
			    std::vector<int>{});
			// Stops the test here, because the next line takes the first element.
			ASSERT_EQ(delivered.size(), 1u) << what;
			const auto &d = delivered[0];
			EXPECT_EQ(tohex(no_sum(d.bytes)), tohex(no_sum(pkt))) << what;
			// A tunnel's inner packet is queued as a new packet for its family, with no offset. In
			// transport mode processing goes on behind the IPv4 header with its 16 option bytes
			// (36), or behind the IPv6 header and its 8-byte hop-by-hop header (48), where 60
			// announces the destination options.
			if (s.mode == SADB_MODE_TUNNEL) {
				EXPECT_EQ(d.off, -1) << what;
				EXPECT_EQ(d.isr, s.v == 4 ? NETISR_IP : NETISR_IPV6) << what;
			} else {
				// Transport: the next protocol, with the SA recorded.
				EXPECT_EQ(d.off, s.v == 4 ? 36 : 48) << what;
				EXPECT_EQ(d.sa, in) << what;
				if (s.v == 6)
					EXPECT_EQ(d.isr, 60) << what;
			}
			const ipsecstat &after = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
			EXPECT_EQ(after.in_ok - before.in_ok, 1u) << what;
			EXPECT_EQ(after.in_ah_auth_ok - before.in_ah_auth_ok, 1u) << what;
			EXPECT_EQ(after.out_ok - before.out_ok, 1u) << what;
			EXPECT_EQ(after.out_ah_by_alg[a.alg] - before.out_ah_by_alg[a.alg], 1u) << what;
			EXPECT_EQ(after.in_ah_by_alg[a.alg] - before.in_ah_by_alg[a.alg], 1u) << what;
			// The SAs of one round are removed so that the next round's inbound SA is the only one
			// its packet can match.
			ipsec_sadb_flush();
		}
	}
}

TEST_F(AhPaths, TheAhOnTheWire)
{
	for (const auto &s : SHAPES) {
		AhSa out = sa_for(s, AH_AUTHS[1]);
		const auto pkt = plain(s.v);
		// The same SA sends twice, so the sequence number must start at 1 and advance by one per
		// packet.
		for (uint32_t seq = 1; seq <= 2; seq++) {
			auto p = protect(s.v, s.mode, out, pkt);
			const auto &w = p.wire;
			// The AH adds 12 fixed bytes and a 12-byte ICV; a tunnel adds an outer header of 20 or
			// 40 bytes as well.
			ASSERT_EQ(w.size(), pkt.size() + 24 + (s.mode == SADB_MODE_TUNNEL ?
			    (s.v == 4 ? 20 : 40) : 0)) << s.what;
			const uint8_t *ah = &w[size_t(p.off)];
			// Next header, payload length 4, reserved 0, SPI, sequence.
			const uint8_t want_nxt = s.mode == SADB_MODE_TUNNEL ? (s.v == 4 ? 4 : 41) :
			    (s.v == 4 ? 17 : 60);
			EXPECT_EQ(ah[0], want_nxt) << s.what;
			// The length is in 32-bit words less two: 24 / 4 - 2 = 4.
			EXPECT_EQ(ah[1], 4) << s.what;
			EXPECT_EQ(ah[2] | ah[3], 0) << s.what;
			EXPECT_EQ(be32_get(ah + 4), OUT_SPI) << s.what;
			EXPECT_EQ(be32_get(ah + 8), seq) << s.what;
			if (s.v == 4) {
				EXPECT_EQ(w[9], 51) << s.what;
				EXPECT_EQ(out_be16(w, 2), w.size()) << s.what;
				EXPECT_TRUE(out_sum_ok(w)) << s.what;
				if (s.mode == SADB_MODE_TUNNEL)
					EXPECT_EQ(w[0], 0x45) << "the outer header carries no options";
			} else {
				// In tunnel mode the AH follows the outer fixed header, whose next-header field is
				// byte 6. In transport mode it follows the hop-by-hop header, whose own
				// next-header field is its first byte, at 40.
				EXPECT_EQ(w[s.mode == SADB_MODE_TUNNEL ? 6 : 40], 51) << s.what;
				// IPv6's payload length leaves out the 40-byte fixed header, whereas IPv4's total
				// length includes its header.
				EXPECT_EQ(out_be16(w, 4), w.size() - 40) << s.what;
			}
		}
	}
}

TEST_F(AhPaths, MutableFieldsMayChangeOnTheWay)
{
	// Transport mode only, where the options and extension headers being altered lie in front of
	// the AH and are part of what it covers.
	for (const auto &s : {SHAPES[0], SHAPES[2]}) {
		AhSa out = sa_for(s, AH_AUTHS[2]);
		add_inbound(out, s.v == 4 ? 2 : 28);
		auto p = protect(s.v, s.mode, out, plain(s.v));
		auto &w = p.wire;
		if (s.v == 4) {
			w[8] -= 3;		// TTL
			w[1] = 0x20;		// TOS
			w[6] |= 0x40;		// DF
			w[20 + 5 + 3] = 0x55;	// record-route data
			ip_header_cksum(w.data());
		} else {
			w[7] = 1;		// hop limit
			w[1] = 0x0c;		// flow label
			// The hop-by-hop header starts at 40 and its option's data 4 bytes later.
			w[44] = 0;		// data of the change-bit option
		}
		delivered.clear();
		input(s.v, w, p.off);
		EXPECT_EQ(delivered.size(), 1u) << s.what;
		ipsec_sadb_flush();
	}
}

TEST_F(AhPaths, BadPacketsAreRefusedAndCounted)
{
	// The first five values index the counts array below and must keep its order; NONE is 5, which
	// matches no entry, so all five differences must then be zero.
	enum Counter : int { INVALID, AUTH_FAIL, REPLAY, NO_SA, BAD_SPI, NONE };
	using Change = std::function<void(std::vector<uint8_t> &, int off)>;
	// What the IPv6 layer refuses itself (the AH cannot be made
	// contiguous) it counts in its own statistics.
	struct Case {
		// "sequence altered" turns 1 into 5, a number the window has not seen, so it must fail on
		// the ICV and not as a replay. The bad lengths 5, 1 and 200 stand for AHs of 28, 12 and
		// 808 bytes, where 24 is the one that fits.
		const char *what;
		Change change;
		Counter counter;
		int alg = 3;
		Counter counter6 = Counter(-1);	// -1: as IPv4
	} const cases[] = {
		{"ICV byte altered", [](auto &w, int o) { w[size_t(o) + 23] ^= 1; }, AUTH_FAIL},
		{"payload byte altered", [](auto &w, int) { w.back() ^= 0x80; }, AUTH_FAIL},
		{"immutable option altered", [](auto &w, int o) {
			// The AH offset tells the families apart: 36 is the IPv4 packet. In the IPv6 one the
			// AH covers 48 to 71, so the destination options start at 72 and their data at 76.
			if (o == 36)
				w[20 + 1 + 2] = 9;	// router alert value
			else
				w[72 + 4] ^= 1;	// data of the option after the AH
		}, AUTH_FAIL},
		{"sequence altered", [](auto &w, int o) { w[size_t(o) + 11] ^= 4; }, AUTH_FAIL},
		{"truncated inside the ICV", [](auto &w, int o) { w.resize(size_t(o) + 20); }, INVALID,
		    3, NONE},
		{"truncated inside the AH header", [](auto &w, int o) { w.resize(size_t(o) + 7); },
		    INVALID, 3, NONE},
		{"length for a 16-byte ICV", [](auto &w, int o) { w[size_t(o) + 1] = 5; }, INVALID},
		{"length shorter than the ICV", [](auto &w, int o) { w[size_t(o) + 1] = 1; }, INVALID},
		{"length past the packet", [](auto &w, int o) { w[size_t(o) + 1] = 200; }, INVALID},
		{"replayed", [](auto &, int) {}, REPLAY},
		{"unknown SPI", [](auto &w, int o) { w[size_t(o) + 7] ^= 1; }, NO_SA},
		{"SA of the null algorithm", [](auto &, int) {}, NO_SA, 251},
		{"SA of TCP's algorithm", [](auto &, int) {}, NO_SA, 252},
		{"SA without a key", [](auto &, int) {}, BAD_SPI, 0},
	};
	for (const auto &s : {SHAPES[0], SHAPES[2]}) {
		for (const auto &k : cases) {
			const std::string w = std::string(s.what) + ": " + k.what;
			const Counter counter = s.v == 6 && k.counter6 >= 0 ? k.counter6 : k.counter;
			const auto tooshort = ip6stat.ip6s_tooshort;
			AhSa out = sa_for(s, AH_AUTHS[1]);
			auto good = protect(s.v, s.mode, out, plain(s.v));
			// The packet is sealed first with a sound SA. Damage to the inbound entry therefore
			// affects only the receiving side.
			ipsec_sadb_entry *in = add_inbound(out, s.v == 4 ? 2 : 28);
			// The database refuses such SAs; input must not trust that.
			if (k.alg == 0)
				in->sadbe_key_auth.len = 0;
			else if (k.alg != 3)
				memcpy(in->sadbe_key_auth.data, &k.alg, 2);
			if (std::string(k.what) == "replayed")
				input(s.v, good.wire, good.off);
			// The change is made to a copy, as the intact packet is needed again for the check of
			// the window.
			auto bad = good.wire;
			k.change(bad, good.off);
			// The IP length is set to the altered size, so a shortened packet still agrees with
			// its own header and the error lies in the AH.
			if (s.v == 4) {
				bad[2] = uint8_t(bad.size() >> 8);
				bad[3] = uint8_t(bad.size());
			} else if (bad.size() >= 40) {
				bad[4] = uint8_t((bad.size() - 40) >> 8);
				bad[5] = uint8_t(bad.size() - 40);
			}
			// Taken after the first delivery of the replay case, so that only the second packet is
			// counted.
			const ipsecstat before = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
			delivered.clear();
			input(s.v, bad, good.off, s.v == 4 ? std::vector<int>{21, 3} : std::vector<int>{});
			EXPECT_TRUE(delivered.empty()) << w;
			const ipsecstat &after = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
			const uint64_t counts[] = {after.in_invalid - before.in_invalid,
			    after.in_ah_auth_fail - before.in_ah_auth_fail,
			    after.in_ah_replay - before.in_ah_replay, after.in_no_sa - before.in_no_sa,
			    after.in_bad_spi - before.in_bad_spi};
			// Exactly one counter may move, by one; a packet counted under two headings fails as
			// well.
			for (int i = 0; i < 5; i++)
				EXPECT_EQ(counts[i], i == counter ? 1u : 0u) << w << " counter " << i;
			if (counter == NONE)
				EXPECT_EQ(ip6stat.ip6s_tooshort - tooshort, 1u) << w;
			EXPECT_EQ(after.in_ok, before.in_ok) << w;
			if (counter == AUTH_FAIL) {
				// A forged packet did not move the window.
				input(s.v, good.wire, good.off);
				// The intact packet has sequence number 1. After "sequence altered" the forged one
				// claimed 5, yet 1 is still accepted as new.
				EXPECT_EQ(delivered.size(), 1u) << w;
			}
			ipsec_sadb_flush();
		}
	}
}

TEST_F(AhPaths, VrrpGoesToRawIpAndWithoutAModuleIpv4DropsUncounted)
{
	// VRRP keeps its AH for the daemon: raw IP input has it, whole (no
	// raw socket here, so it counts it as without a protocol); without a
	// module IPv4 AH input drops silently.
	AhSa out = sa_for(SHAPES[0], AH_AUTHS[1]);
	add_inbound(out, 2);
	// 112 in the AH's next-header field is VRRP.
	auto vrrp = ah_ip4({}, 51, ah_header(112, OUT_SPI, 1));
	auto good = protect(4, SADB_MODE_TRANSPORT, out, plain(4)).wire;
	for (int c = 0; c < 2; c++) {
		const ipsecstat before = ipsecstat_v4;
		const uint32_t noproto = ipstat.ips_noproto;
		if (c == 1)
			ipsec_module_vector = nullptr;
		delivered.clear();
		input(4, c == 0 ? vrrp : good);
		// The module is put back right after the call, before any check, for whatever runs next.
		ipsec_module_vector = &test_module;
		EXPECT_TRUE(delivered.empty()) << c;
		EXPECT_EQ(ipstat.ips_noproto - noproto, c == 0 ? 1u : 0u) << c;
		// The whole structure is compared, so a change in any counter shows, not just in the ones
		// named elsewhere.
		EXPECT_EQ(memcmp(&before, &ipsecstat_v4, sizeof before), 0) << c << ": no counter";
	}
}

TEST_F(AhPaths, ATunnelSaCarriesOnlyItsTunnel)
{
	// A tunnel SA's packet that is no tunnel to its endpoint is not
	// delivered as transport.
	for (const auto &s : {SHAPES[0], SHAPES[2]}) {
		AhSa out = sa_for(s, AH_AUTHS[1]);
		auto pkt = plain(s.v);
		if (s.v == 4)
			memcpy(&pkt[16], TUN4_DST.data(), 4);	// to the SA's own endpoint
		// Sent in transport mode, while the SA installed below for the receiver is a tunnel one.
		// The mismatch is found after the SA lookup, so it counts as in_invalid and not as
		// in_no_sa.
		auto p = protect(s.v, s.mode, out, pkt);
		AhSa tun = sa_for({s.what, s.v, SADB_MODE_TUNNEL}, AH_AUTHS[1]);
		add_inbound(tun, s.v == 4 ? 2 : 28);
		const ipsecstat before = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
		delivered.clear();
		input(s.v, p.wire, p.off);
		EXPECT_TRUE(delivered.empty()) << s.what;
		const ipsecstat &after = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
		EXPECT_EQ(after.in_invalid - before.in_invalid, 1u) << s.what;
		ipsec_sadb_flush();
	}
}

TEST_F(AhPaths, Ip6SasAreFoundBySpiAloneIp4OnesByDestinationToo)
{
	// The inbound SAs name a destination the packets do not have.
	for (const auto &s : {SHAPES[0], SHAPES[2]}) {
		AhSa out = sa_for(s, AH_AUTHS[0]);
		ipsec_sadb_entry *in = add_inbound(out, s.v == 4 ? 2 : 28);
		// The address is a BSD socket address: length first, then family. With lengths 8 and 24
		// the last byte stored is the last byte of the IPv4 or IPv6 address, so 0x77 makes it a
		// different host.
		in->dst_len = s.v == 4 ? 8 : 24;
		in->sadbe_dst[0] = in->dst_len;
		in->sadbe_dst[1] = s.v == 4 ? 2 : 28;
		in->sadbe_dst[in->dst_len - 1] = 0x77;
		auto p = protect(s.v, s.mode, out, plain(s.v));
		const uint64_t no_sa = (s.v == 4 ? ipsecstat_v4 : ipsec6stat).in_no_sa;
		delivered.clear();
		input(s.v, p.wire, p.off);
		// The IPv6 packet is delivered in spite of the foreign address; the IPv4 one finds no SA
		// and is counted.
		EXPECT_EQ(delivered.size(), s.v == 6 ? 1u : 0u) << s.what;
		EXPECT_EQ((s.v == 4 ? ipsecstat_v4 : ipsec6stat).in_no_sa - no_sa, s.v == 4 ? 1u : 0u)
		    << s.what;
		ipsec_sadb_flush();
	}
}

TEST_F(AhPaths, SourceRoutedPacketsAreSealedForTheirFinalDestination)
{
	// A loose source route via 10.0.0.7 to 10.9.9.9: the receiver sees
	// the final destination in the header, and the option hashed as zeros.
	auto pkt = ah_ip4({0x83, 7, 4, 10, 9, 9, 9}, 17, ah_udp(10));
	AhSa out = sa_for(SHAPES[0], AH_AUTHS[1]);
	add_inbound(out, 2);
	auto p = protect(SHAPES[0].v, SHAPES[0].mode, out, pkt);
	ASSERT_FALSE(p.wire.empty());
	EXPECT_EQ(tohex({p.wire.begin() + 16, p.wire.begin() + 20}), "0a000002")
	    << "the first hop stays in the header sent";
	EXPECT_TRUE(out_sum_ok(p.wire));
	// Plays the part of the routing hop: the final address moves into the destination field and
	// the route's pointer goes from 4 to 8, past the 7-byte option, which marks the route as used
	// up. The ICV matches only if output had already hashed that final address.
	auto arrived = p.wire;
	memcpy(&arrived[16], "\x0a\x09\x09\x09", 4);
	arrived[20 + 2] = 8;
	delivered.clear();
	input(4, arrived);
	EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(AhPaths, OutputRefusals)
{
	struct Case {
		const char *what;
		std::function<void(AhSa &)> prepare;
		int error;
		// The families count differently: an unknown algorithm is counted for IPv6 but not for
		// IPv4, so each has its own expectation.
		bool counted4, counted6;	// in out_invalid
	} const cases[] = {
		{"sequence counter at its end", [](AhSa &sa) {
			// With a replay window in use the counter must not pass 0xffffffff, as the next number
			// would wrap and repeat earlier ones.
			sa.e.sadbe_replay.wsize = 4;
			sa.e.sadbe_replay.count = 0xffffffffu;
		}, EINVAL, true, true},
		{"no module", [](AhSa &) { ipsec_module_vector = nullptr; }, EINVAL, false, false},
		{"unknown algorithm", [](AhSa &sa) { sa = AhSa(4, fill(16, 1)); }, EINVAL, false, true},
		{"no key", [](AhSa &sa) {
			// The key's storage and the entry's description of it are cleared together, so that
			// the entry does not refer to bytes that are gone.
			sa.auth.clear();
			sa.e.sadbe_key_auth = {};
		}, EINVAL, false, false},
	};
	for (const auto &s : {SHAPES[0], SHAPES[2]}) {
		for (const auto &c : cases) {
			const std::string w = std::string(s.what) + ": " + c.what;
			// A new SA for each case, because prepare alters it.
			AhSa sa = sa_for(s, AH_AUTHS[1]);
			c.prepare(sa);
			const ipsecstat before = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
			int e = 0;
			auto p = protect(s.v, s.mode, sa, plain(s.v), &e);
			// Undoes the "no module" case before the next one runs.
			ipsec_module_vector = &test_module;
			EXPECT_EQ(e, c.error) << w;
			EXPECT_TRUE(p.wire.empty()) << w;
			const ipsecstat &after = s.v == 4 ? ipsecstat_v4 : ipsec6stat;
			EXPECT_EQ(after.out_invalid - before.out_invalid,
			    (s.v == 4 ? c.counted4 : c.counted6) ? 1u : 0u) << w;
		}
	}
	// An IPv4 packet the AH would take past 65535 bytes.
	AhSa sa = sa_for(SHAPES[0], AH_AUTHS[1]);
	int e = 0;
	// The packet itself is legal at 20 + 65505 = 65525 bytes; the 24 bytes of AH would make it
	// 65549, past what the 16-bit total length can hold.
	auto big = ah_ip4({}, 17, std::vector<uint8_t>(65535 - 20 - 10, 1));
	EXPECT_TRUE(protect4(big, sa, &e).empty());
	EXPECT_EQ(e, EMSGSIZE);
}

TEST_F(AhPaths, HeaderSizes)
{
	AhSa tr4 = sa_for(SHAPES[0], AH_AUTHS[1]), tu4 = sa_for(SHAPES[1], AH_AUTHS[1]);
	AhSa tu6 = sa_for(SHAPES[3], AH_AUTHS[4]);
	// 24 bytes of AH alone, then with the outer IPv4 header (24 + 20) and the outer IPv6 header
	// (24 + 40).
	EXPECT_EQ(ipsec_hdrsiz(&tr4.e), 24);
	EXPECT_EQ(ipsec_hdrsiz(&tu4.e), 44);
	EXPECT_EQ(ipsec_hdrsiz(&tu6.e), 64);
	EXPECT_EQ(ah_hdrlen(&tr4.e), 24);
	ipsec_module_vector = nullptr;
	// When the real size cannot be worked out, ipsec_hdrsiz answers with 28, which is 4 more than
	// the 24 of these rows, while ah_hdrlen answers 0. A caller must not take the two as
	// interchangeable.
	EXPECT_EQ(ipsec_hdrsiz(&tr4.e), 28) << "without a module";
	EXPECT_EQ(ah_hdrlen(&tr4.e), 0);
	// Installed again first, so that the results below come from the unknown algorithm and not
	// from the absent module.
	ipsec_module_vector = &test_module;
	AhSa unknown(4, fill(16, 1));
	EXPECT_EQ(ah_hdrsiz(&unknown.e), 28);
	EXPECT_EQ(ah_hdrlen(&unknown.e), 0);
}

} // namespace
} // namespace kernel
