// The AH ICV: which IPv4 and IPv6 fields, options and extension-header
// options are mutable (hashed as zeros) and which are covered, the first
// AH's own ICV field excluded, the same value over any buffer layout, the
// refusals of malformed headers, and the final destination of a source
// route.

#include <gtest/gtest.h>

#include <functional>

#include "ah_fixture.h"
#include "chain_fixture.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "netipsec/paths/ah_icv.h"
#include "sys/errno.h"

namespace kernel {
namespace {

using namespace testvec;

using Mutation = std::function<void(std::vector<uint8_t> &)>;

// Shared set-up for the ICV tests. The SA defaults to hmac-sha1 with a 20-byte key; a test may
// assign another to sa, and icv reads it afresh at every call.
struct AhIcv : ChainTest {
	AhSa sa{3, fill(20, 0x33)};

	// The ICV's hex, or "error N".
	std::string icv(const std::vector<uint8_t> &pkt, int v, std::vector<int> lens = {},
	    size_t room = AH_MAXSUMSIZE)
	{
		// The chain is built anew for each call and freed before either return, so a test can vary
		// bytes and buffer lengths without one computation affecting another.
		mbuf *m = chain_of(pkt, std::move(lens));
		const xform_sa x = ipsec_sa_xform(&sa.e);
		const ah_algorithm *row = nullptr;
		int alg = 0;
		EXPECT_EQ(ah_sa_row(&x, &row, &alg), AH_ROW_OK);
		// Four bytes beyond the largest ICV let the fill check see writes past the buffer's
		// nominal end as well as past the twelfth byte.
		uint8_t out[AH_MAXSUMSIZE + 4];
		memset(out, 0xee, sizeof out);
		int e = v == 4 ? ah4_calccksum(m, out, room, row, &x) : ah6_calccksum(m, out, room, row,
		    &x);
		m_freem(m);
		if (e != 0)
			return "error " + std::to_string(e);
		// Only the 12 ICV bytes are written.
		for (size_t i = 12; i < sizeof out; i++)
			EXPECT_EQ(out[i], 0xee) << i;
		return tohex(std::vector<uint8_t>(out, out + 12));
	}
};

// IPv4 with options | AH | UDP.
std::vector<uint8_t>
ip4_ah_packet()
{
	// The AH carries SPI 0x1234 and sequence number 1, with 17 (UDP) as its next header.
	auto payload = ah_header(17, 0x1234, 1);
	auto u = ah_udp(30);
	payload.insert(payload.end(), u.begin(), u.end());
	return ah_ip4(IP4_OPTIONS, 51, payload);
}

// The AH starts at 36 because the options take 16 bytes after the 20-byte header. Within them the
// router alert begins at OPT + 1 and the record route at OPT + 5. In the AH the SPI ends at byte
// 7, the sequence number at byte 11, and the ICV fills bytes 12 to 23.
constexpr size_t OPT = 20, AH4 = 36;	// options, AH in ip4_ah_packet

TEST_F(AhIcv, Ip4MutableFieldsAndOptionsAreHashedAsZeros)
{
	// With same set, the changed field must not influence the ICV; without it, the change must
	// show. Both kinds are needed, as hashing nothing at all would satisfy the first.
	struct Case {
		const char *what;
		Mutation change;
		bool same;
	} const cases[] = {
		{"TTL", [](auto &p) { p[8] = 1; }, true},
		{"header checksum", [](auto &p) { p[10] ^= 0x5a; }, true},
		{"TOS", [](auto &p) { p[1] = 0xb8; }, true},
		{"DF flag", [](auto &p) { p[6] |= 0x40; }, true},
		{"record route data", [](auto &p) { p[OPT + 5 + 2] = 8, p[OPT + 5 + 3] = 10; }, true},
		{"the AH's ICV field", [](auto &p) { p[AH4 + 12] = 0xff, p[AH4 + 23] = 1; }, true},
		{"router alert data", [](auto &p) { p[OPT + 1 + 3] = 1; }, false},
		{"source address", [](auto &p) { p[15] ^= 1; }, false},
		{"identification", [](auto &p) { p[5] ^= 1; }, false},
		{"SPI", [](auto &p) { p[AH4 + 7] ^= 1; }, false},
		{"sequence number", [](auto &p) { p[AH4 + 11] ^= 1; }, false},
		{"payload", [](auto &p) { p.back() ^= 1; }, false},
	};
	const auto base = ip4_ah_packet();
	const std::string want = icv(base, 4);
	// icv reports failures as text, so two failing calls would compare equal. Requiring 24 digits
	// first makes sure that want is a real ICV.
	ASSERT_EQ(want.size(), 24u) << want;
	for (const auto &c : cases) {
		// Every case starts from an unchanged copy, so that mutations do not add up.
		auto p = base;
		c.change(p);
		if (c.same)
			EXPECT_EQ(icv(p, 4), want) << c.what;
		else
			EXPECT_NE(icv(p, 4), want) << c.what;
	}
	// With the TOS byte kept, TOS is covered.
	ip4_ah_cleartos = 0;
	auto p = base;
	p[1] = 0xb8;
	// Both values are computed under the changed setting; comparing with want would mix two ways
	// of hashing.
	EXPECT_NE(icv(p, 4), icv(base, 4));
	// The setting is global, so it has to be put back for the tests that run afterwards.
	ip4_ah_cleartos = 1;
}

TEST_F(AhIcv, Ip6MutableFieldsAndChangeBitOptionsAreHashedAsZeros)
{
	// IPv6 | hop-by-hop (0x3e) | destination options (0x1e) | AH | UDP,
	// from a link-local source.
	auto src = hex("fe800000000000000000000000000001");
	// The next-header numbers chain the parts: 0 in the fixed header announces hop-by-hop options,
	// 60 the destination options, 51 the AH and 17 UDP.
	auto rest = ah_ip6_opts(60, 0x3e);
	auto d = ah_ip6_opts(51, 0x1e);
	auto a = ah_header(17, 0x1234, 1);
	auto u = ah_udp(20);
	for (auto *part : {&d, &a, &u})
		rest.insert(rest.end(), part->begin(), part->end());
	auto base = ah_ip6_header(0, rest.size(), src);
	base.insert(base.end(), rest.begin(), rest.end());
	// Both option headers are 8 bytes, giving 40, 48 and 56. Inside one, the option's type is at
	// +2, its length at +3 and its data from +4.
	constexpr size_t HBH = 40, DST = 48, AH6 = 56;
	// The change bit is 0x20 in the option type: set in 0x3e, clear in 0x1e. Turning 0x3e into
	// 0x3f leaves it set, so the data is still zeroed, but the type byte itself is covered and the
	// ICV changes.
	struct Case {
		const char *what;
		Mutation change;
		bool same;
	} const cases[] = {
		{"hop limit", [](auto &p) { p[7] = 1; }, true},
		{"traffic class", [](auto &p) { p[0] = 0x6b, p[1] = 0x80; }, true},
		{"flow label", [](auto &p) { p[1] |= 0x0f, p[3] = 0x77; }, true},
		{"embedded scope of a link-local source", [](auto &p) { p[10] = 0, p[11] = 3; }, true},
		{"option data with the change bit", [](auto &p) { p[HBH + 4] = 0; }, true},
		{"the AH's ICV field", [](auto &p) { p[AH6 + 12] = 9; }, true},
		{"option data without the change bit", [](auto &p) { p[DST + 4] = 0; }, false},
		{"option type", [](auto &p) { p[HBH + 2] = 0x3f; }, false},
		{"destination", [](auto &p) { p[39] ^= 1; }, false},
		{"payload", [](auto &p) { p.back() ^= 1; }, false},
	};
	const std::string want = icv(base, 6);
	ASSERT_EQ(want.size(), 24u) << want;
	for (const auto &c : cases) {
		auto p = base;
		c.change(p);
		if (c.same)
			EXPECT_EQ(icv(p, 6), want) << c.what;
		else
			EXPECT_NE(icv(p, 6), want) << c.what;
	}
}

TEST_F(AhIcv, OnlyTheFirstAhsIcvFieldIsExcluded)
{
	// IPv4 | AH | AH | UDP and IPv6 | AH | AH | UDP.
	auto second = ah_header(17, 0x99, 1);
	auto u = ah_udp(8);
	// The first AH names 51 as its next header, which makes the second one part of its payload.
	auto inner = ah_header(51, 0x1234, 1);
	inner.insert(inner.end(), second.begin(), second.end());
	inner.insert(inner.end(), u.begin(), u.end());
	auto p4 = ah_ip4({}, 51, inner);
	auto p6 = ah_ip6_header(51, inner.size());
	p6.insert(p6.end(), inner.begin(), inner.end());
	for (auto [v, pkt, at] : {std::tuple{4, p4, size_t(20)}, std::tuple{6, p6, size_t(40)}}) {
		const std::string want = icv(pkt, v);
		// Each AH is 24 bytes long, so the second ICV field starts 24 bytes after the first: at 32
		// and 56 in the IPv4 packet, 52 and 76 in the IPv6 one.
		auto first = pkt, later = pkt;
		first[at + 12] ^= 0xff;
		later[at + 24 + 12] ^= 0xff;
		EXPECT_EQ(icv(first, v), want) << v;
		EXPECT_NE(icv(later, v), want) << v;
	}
}

TEST_F(AhIcv, AnyBufferLayoutGivesOneValue)
{
	const auto p4 = ip4_ah_packet();
	const auto p6 = ah_ip6_packet(30);
	for (auto [v, pkt] : {std::pair{4, p4}, std::pair{6, p6}}) {
		const std::string want = icv(pkt, v);
		// One byte per buffer is the extreme case, where no header field wider than a byte is
		// contiguous. Among the others, {7, 40, 2} splits the IP header and {0, 64} begins with an
		// empty buffer.
		std::vector<int> ones(pkt.size(), 1);
		for (const auto &lens : std::vector<std::vector<int>>{ones, {20, 3, 9, 1}, {7, 40, 2},
			 {0, 64}})
			EXPECT_EQ(icv(pkt, v, lens), want) << v << " " << lens.size();
	}
}

TEST_F(AhIcv, TwelveBytesForEveryRow)
{
	// HMAC-SHA-512 included: the rows keep 12 bytes, never more.
	for (const auto &a : AH_AUTHS) {
		// Replacing the fixture's SA is enough to change the algorithm, since icv looks up the row
		// from it.
		sa = AhSa(a.alg, a.key);
		EXPECT_EQ(icv(ip4_ah_packet(), 4).size(), 24u) << a.alg;
		EXPECT_EQ(icv(ah_ip6_packet(4), 6).size(), 24u) << a.alg;
	}
}

TEST_F(AhIcv, MalformedHeadersAreRefused)
{
	struct Case {
		const char *what;
		int v;
		std::function<std::vector<uint8_t>()> make;
		int error;
		size_t room = AH_MAXSUMSIZE;
	} const cases[] = {
		{"option of length 1", 4, [] {
			// A length counts the type and length bytes themselves, so 1 is impossible; with 0, in
			// the next case, a walk would never advance.
			return ah_ip4({7, 1, 0, 0}, 51, ah_header(17, 1, 1));
		}, EINVAL},
		{"option of length 0", 4, [] {
			return ah_ip4({0x44, 0, 0, 0}, 51, ah_header(17, 1, 1));
		}, EINVAL},
		{"option past the header", 4, [] {
			// The option starts at byte 2 and claims 9 bytes, so it would end at 11 in an 8-byte
			// option area.
			return ah_ip4({1, 1, 7, 9, 4, 0, 0, 0}, 51, ah_header(17, 1, 1));
		}, EINVAL},
		{"length byte past the header", 4, [] {
			// The type is the last option byte; its length would have to be read from the AH
			// behind it.
			return ah_ip4({1, 1, 1, 7}, 51, ah_header(17, 1, 1));
		}, EINVAL},
		{"header length past the packet", 4, [] {
			auto p = ah_ip4({}, 51, {});
			// The low four bits count 32-bit words: 0xf claims a 60-byte header in a 20-byte
			// packet, and the 0x44 below claims 16, less than the fixed header.
			p[0] = 0x4f;
			return p;
		}, EINVAL},
		{"header length under 20", 4, [] {
			auto p = ah_ip4({}, 51, ah_header(17, 1, 1));
			p[0] = 0x44;
			return p;
		}, EINVAL},
		{"AH length past the packet", 4, [] {
			auto a = ah_header(17, 1, 1);
			// The AH length field counts words less two: (9 + 2) * 4 = 44 bytes, where 24 are
			// present.
			a[1] = 9;
			return ah_ip4({}, 51, a);
		}, EMSGSIZE},
		{"AH cut inside its fixed part", 4, [] {
			auto a = ah_header(17, 1, 1);
			a.resize(8);
			return ah_ip4({}, 51, a);
		}, EMSGSIZE},
		{"AH shorter than the ICV", 4, [] {
			auto a = ah_header(17, 1, 1, 4);
			return ah_ip4({}, 51, a);
		}, EINVAL},
		{"no room for the ICV", 4, [] { return ah_ip4({}, 51, ah_header(17, 1, 1)); },
		    EINVAL, 11},
		{"IPv6 option past its header", 6, [] {
			auto h = ah_ip6_opts(51, 0x3e);
			// The option data would run from byte 4 to 13 of an 8-byte header.
			h[3] = 9;
			auto a = ah_header(17, 1, 1);
			h.insert(h.end(), a.begin(), a.end());
			auto p = ah_ip6_header(0, h.size());
			p.insert(p.end(), h.begin(), h.end());
			return p;
		}, EINVAL},
		{"IPv6 options header past the packet", 6, [] {
			auto h = ah_ip6_opts(51, 0x3e);
			// Extension headers count 8-byte units beyond the first: (3 + 1) * 8 = 32 bytes
			// claimed, 8 present.
			h[1] = 3;
			auto p = ah_ip6_header(0, h.size());
			p.insert(p.end(), h.begin(), h.end());
			return p;
		}, EINVAL},
		{"IPv6 AH past the packet", 6, [] {
			auto a = ah_header(17, 1, 1);
			a[1] = 20;
			auto p = ah_ip6_header(51, a.size());
			p.insert(p.end(), a.begin(), a.end());
			return p;
		}, EMSGSIZE},
		{"IPv6 AH shorter than the ICV", 6, [] {
			auto a = ah_header(17, 1, 1, 4);
			auto p = ah_ip6_header(51, a.size());
			p.insert(p.end(), a.begin(), a.end());
			return p;
		}, EINVAL},
		{"IPv6 header cut", 6, [] {
			auto p = ah_ip6_header(51, 0);
			p.resize(39);
			return p;
		}, EINVAL},
	};
	for (const auto &c : cases) {
		console_clear();
		EXPECT_EQ(icv(c.make(), c.v, {}, c.room), "error " + std::to_string(c.error)) << c.what;
	}
	// The option refusals say which option.
	console_clear();
	// The result is ignored; this call is made for its console line.
	icv(ah_ip4({7, 1, 0, 0}, 51, ah_header(17, 1, 1)), 4);
	EXPECT_TRUE(console_has("ah4_calccksum: invalid IP option (type=07 len=01)"))
	    << host_console_text();
	// A chain without a packet header.
	mbuf *m = chain_of(ip4_ah_packet(), {});
	m->flags &= ~M_PKTHDR;
	const xform_sa x = ipsec_sa_xform(&sa.e);
	uint8_t out[16];
	EXPECT_EQ(ah4_calccksum(m, out, 16, ah_algorithm_lookup(3), &x), EINVAL);
	EXPECT_EQ(ah6_calccksum(m, out, 16, ah_algorithm_lookup(3), &x), EINVAL);
	// The flag goes back before m_freem, so that the chain is released in the form in which it was
	// built.
	m->flags |= M_PKTHDR;
	m_freem(m);
}

TEST_F(AhIcv, FinalDestinationOfASourceRoute)
{
	struct Case {
		const char *what;
		std::vector<uint8_t> opts;
		int at;		// offset of the result in the header, -1 none
	} const cases[] = {
		{"loose source route", {1, 0x83, 11, 4, 1, 1, 1, 1, 9, 9, 9, 9}, 20 + 1 + 11 - 4},
		{"strict source route", {0x89, 7, 4, 5, 5, 5, 5}, 20 + 7 - 4},
		{"after router alert", {0x94, 4, 0, 0, 0x83, 7, 4, 8, 8, 8, 8}, 20 + 4 + 7 - 4},
		{"no options", {}, -1},
		{"no route", {0x94, 4, 0, 0}, -1},
		{"end of options first", {0, 0x83, 7, 4, 5, 5, 5, 5}, -1},
		{"route too short", {0x83, 5, 4, 1, 1}, -1},
		{"route past the options", {0x83, 11, 4, 1, 1, 1, 1}, -1},
	};
	for (const auto &c : cases) {
		auto p = ah_ip4(c.opts, 51, ah_header(17, 1, 1));
		mbuf *m = chain_of(p, {});
		// The result points into the chain's own data, so it is compared as an offset and must not
		// be used after m_freem.
		const uint8_t *got = ah4_finaldst(m);
		if (c.at < 0)
			EXPECT_EQ(got, nullptr) << c.what;
		else
			EXPECT_EQ(got - reinterpret_cast<uint8_t *>(m->data), c.at) << c.what;
		m_freem(m);
	}
}

} // namespace
} // namespace kernel
