// Labelled output's label work: each row a descriptor and a packet, the
// label stack written (label, EXP, S, TTL of each entry, top first) and
// the inner header after, or the one counter a refusal moved. Then the
// MTU rules and the Ethernet framing.

#include "tag_fixture.h"

#include "net/ether/if_ether.h"
#include "netinet/icmp/icmp_var.h"
#include "nettag/tag_input.h"
#include "nettag/tag_output.h"
#include "sys/mbuf.h"

namespace tagtest {
namespace {

struct lse {
	uint32_t label;
	uint8_t exp;
	bool bottom;
	uint8_t ttl;
	bool operator==(const lse &o) const
	{
		return label == o.label && exp == o.exp && bottom == o.bottom && ttl == o.ttl;
	}
};

std::ostream &
operator<<(std::ostream &os, const lse &e)
{
	return os << "{" << e.label << " exp " << int(e.exp) << (e.bottom ? " S" : "") << " ttl "
	          << int(e.ttl) << "}";
}

std::vector<uint8_t>
encode(const std::vector<lse> &stack)
{
	std::vector<uint8_t> b;
	for (const lse &e : stack) {
		uint32_t w = e.label << 12 | uint32_t(e.exp) << 9 | (e.bottom ? 0x100 : 0) | e.ttl;
		for (int s = 24; s >= 0; s -= 8)
			b.push_back(uint8_t(w >> s));
	}
	return b;
}

// The stack at the front of b, down to its bottom entry.
std::vector<lse>
decode(const std::vector<uint8_t> &b, size_t *inner)
{
	std::vector<lse> v;
	size_t i = 0;
	while (i + 4 <= b.size()) {
		uint32_t w = uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 |
		    b[i + 3];
		v.push_back({w >> 12, uint8_t(w >> 9 & 7), (w & 0x100) != 0, uint8_t(w)});
		i += 4;
		if (w & 0x100)
			break;
	}
	*inner = i;
	return v;
}

tagt
with(tagt d, uint8_t flags, uint8_t exp = 0)
{
	d.tagt_flags = flags;
	d.tagt_exp = exp;
	return d;
}

TEST(TagOutput, LabelWork)
{
	tag_unit u("ge-9/2/0", 1500);
	rnh *p = make_parent(u);
	inettest::ip_pkt v4;
	v4.tos = 0xa0;
	v4.ttl = 64;
	struct row {
		const char *what;
		tagt d;
		std::vector<lse> in_stack;
		int flags;
		int b2;
		std::vector<lse> out_stack;
		int inner_ttl;	// -1: not IPv4 on top after the stack
		std::vector<std::string> counted;
		uint8_t in_ttl = 64;
		uint8_t spoil = 0;
	};
	const int R = TAG_OUT_RECEIVED, L = TAG_OUT_LOCAL;
	const std::vector<row> rows = {
		{"push, copy exp", desc(TAGOP_PUSH, {5000}), {}, R, 0, {{5000, 5, true, 63}}, 64,
		    {"sent+1"}},
		{"push local keeps ttl", desc(TAGOP_PUSH, {5000}), {}, L, 0, {{5000, 5, true, 64}},
		    64, {"sent+1"}},
		{"push pipe", with(desc(TAGOP_PUSH, {5000}), 0x12, 3), {}, R, 0,
		    {{5000, 3, true, 255}}, 64, {"sent+1"}},
		{"push3 copy", with(desc(TAGOP_PUSH3, {1, 2, 3}), 0x10, 6), {}, R, 0,
		    {{3, 5, false, 63}, {2, 5, false, 63}, {1, 5, true, 63}}, 64, {"sent+1"}},
		{"push3 b2", desc(TAGOP_PUSH3, {1, 2, 3}), {}, R, 1,
		    {{3, 0, false, 255}, {2, 0, false, 255}, {1, 5, true, 63}}, 64, {"sent+1"}},
		{"push ttl 1", desc(TAGOP_PUSH, {5000}), {}, R, 0, {}, -1, {}, 1},
		{"swap", desc(TAGOP_SWAP, {7000}), {{6000, 2, true, 40}}, R, 0,
		    {{7000, 2, true, 39}}, 64, {"sent+1"}},
		{"swap, two pushed, pipe", with(desc(TAGOP_SWAP_PUSH2, {7000, 8, 9}), 0x02),
		    {{6000, 4, true, 40}}, R, 0,
		    {{9, 4, false, 255}, {8, 4, false, 255}, {7000, 4, true, 39}}, 64, {"sent+1"}},
		{"swap, exp from descriptor", with(desc(TAGOP_SWAP_PUSH, {7000, 8}), 0x10, 1),
		    {{6000, 4, true, 40}}, R, 0, {{8, 1, false, 39}, {7000, 1, true, 39}}, 64,
		    {"sent+1"}},
		{"pop to ip", desc(TAGOP_POP), {{6000, 0, true, 30}}, R, 0, {}, 29, {"sent+1"}},
		{"pop to ip, pipe", with(desc(TAGOP_POP), 0x02), {{6000, 0, true, 30}}, R, 0, {},
		    63, {"sent+1"}},
		{"pop meets no bottom", desc(TAGOP_POP), {{6000, 0, false, 30}, {6001, 3, true, 99}},
		    R, 0, {{6001, 3, true, 29}}, 64, {"sent+1"}},
		{"inner pop at bottom", desc(TAGOP_POP_INNER), {{6000, 0, true, 30}}, R, 0, {}, -1,
		    {"dropped+1", "badlabel+1"}},
		// A descriptor spoilt after the next hop was made.
		{"bad op", desc(TAGOP_SWAP, {1}), {{6000, 0, true, 30}}, R, 0, {}, -1,
		    {"dropped+1", "badlabel+1"}, 64, 12},
	};
	int saved = tag_b2_mode;
	for (const row &r : rows) {
		tag_b2_mode = r.b2;
		rnh *nh = labelled(p, r.d);
		ASSERT_NE(nh, nullptr) << r.what;
		if (r.spoil)
			tag_nh_desc(nh)->tagt_op = r.spoil;
		inettest::ip_pkt v = v4;
		v.ttl = r.in_ttl;
		const std::vector<uint8_t> inner = v.bytes();
		std::vector<uint8_t> b = encode(r.in_stack);
		b.insert(b.end(), inner.begin(), inner.end());
		tagstat_t before = tagstat;
		uint32_t icmp_before = icmpstat.icps_error;
		uint8_t op = 0;
		mbuf *m = tag_generic_output(nh, inettest::make_mbuf(b, 0, 6), r.flags, &op);
		if (r.counted.empty()) {
			// Answered with an ICMP error, nothing sent.
			EXPECT_EQ(m, nullptr) << r.what;
			EXPECT_EQ(tagstat.tags_sent, before.tags_sent) << r.what;
			(void)icmp_before;
		} else if (r.inner_ttl < 0) {
			EXPECT_EQ(m, nullptr) << r.what;
			EXPECT_EQ(tagstat.tags_dropped, before.tags_dropped + 1) << r.what;
			EXPECT_EQ(tagstat.tags_badlabel, before.tags_badlabel + 1) << r.what;
			EXPECT_EQ(tagstat.tags_sent, before.tags_sent) << r.what;
		} else {
			ASSERT_NE(m, nullptr) << r.what;
			EXPECT_EQ(tagstat.tags_sent, before.tags_sent + 1) << r.what;
			std::vector<uint8_t> out = inettest::packet_bytes(m);
			size_t at = 0;
			std::vector<lse> got = r.out_stack.empty() ? std::vector<lse>{} : decode(out, &at);
			EXPECT_EQ(got, r.out_stack) << r.what;
			ASSERT_GE(out.size(), at + 20) << r.what;
			EXPECT_EQ(out[at + 8], r.inner_ttl) << r.what;
			EXPECT_TRUE(inettest::ip_sum_ok(out.data() + at)) << r.what;
			m_freem(m);
		}
		tag_nh_desc(nh)->tagt_op = r.d.tagt_op;
		tag_nhfree1(nh);
	}
	tag_b2_mode = saved;
	rnh_free(p);
}

TEST(TagOutput, MtuRules)
{
	tag_unit u("ge-9/2/1", 1500);
	u.mpls.iff_flags |= IFFF_MTU_SET;
	rnh *p = make_parent(u);
	rnh *nh = labelled(p, desc(TAGOP_PUSH, {5000}));
	struct row {
		int len;
		bool df;
		bool sent;
		int fragments;
		int needfrag;
	};
	// An explicit MPLS MTU of 1500 leaves 1496 for the packet under one label.
	const row rows[] = {
		{1496, true, true, 0, 0},
		{1500, true, false, 0, 1},
		{1500, false, false, 2, 0},
	};
	for (const row &r : rows) {
		inettest::ip_pkt v4;
		v4.off = r.df ? 0x4000 : 0;
		v4.payload = std::vector<uint8_t>(size_t(r.len - 20), 0x5a);
		uint32_t frag = icmpstat.icps_outhist[ICMP_UNREACH];
		int queued = tagfragQ.ifq_count;
		uint8_t op;
		std::vector<uint8_t> b = v4.bytes();
		// In one cluster: the packets are larger than a buffer.
		mbuf *in = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		ASSERT_NE(in, nullptr);
		std::memcpy(in->data, b.data(), b.size());
		in->len = m_pkthdr(in).len = int32_t(b.size());
		m_pkthdr(in).rcv_ifl_index = u.unit.ifl_index;
		mbuf *m = tag_generic_output(nh, in, TAG_OUT_RECEIVED, &op);
		EXPECT_EQ(m != nullptr, r.sent) << r.len;
		if (m != nullptr)
			m_freem(m);
		EXPECT_EQ(tagfragQ.ifq_count - queued, r.fragments) << r.len;
		EXPECT_LE(icmpstat.icps_outhist[ICMP_UNREACH] - frag, uint32_t(r.needfrag)) << r.len;
		while (mbuf *f = ifq_dequeue(&tagfragQ)) {
			EXPECT_LE(m_pkthdr(f).len, 1496) << r.len;
			EXPECT_EQ(m_pkthdr(f).rcv_nh_index, nh->rnh_index);
			m_freem(f);
		}
		inettest::drain_all();
	}
	tag_nhfree1(nh);
	rnh_free(p);
}

TEST(TagOutput, RawSendsPushTheirOwnEntries)
{
	tag_unit u("ge-9/2/2", 1500);
	rnh *p = make_parent(u);
	// The next hop's own operation (a swap) gives way to the raw one.
	rnh *nh = labelled(p, desc(TAGOP_SWAP, {5000}));
	inettest::ip_pkt v4;
	const std::vector<uint8_t> inner = v4.bytes();
	const std::vector<lse> given = {{100, 1, true, 9}, {200, 2, false, 8}, {300, 3, false, 7},
	    {400, 4, false, 6}};
	struct row {
		const char *what;
		uint8_t op, count;
		std::vector<lse> out;	// top first; empty: refused
	};
	const row rows[] = {
		{"one entry", TAGOP_PUSH, 1, {{100, 1, true, 9}}},
		{"two, the last on top", TAGOP_PUSH2, 2, {{200, 2, false, 8}, {100, 1, true, 9}}},
		{"a count of 5 pushes three", TAGOP_PUSH3, 5,
		    {{300, 3, false, 7}, {200, 2, false, 8}, {100, 1, true, 9}}},
		{"no entries", TAGOP_PUSH, 0, {}},
		{"a pop", TAGOP_POP, 1, {}},
		{"an inner pop", TAGOP_POP_INNER, 2, {}},
		{"no operation", TAGOP_NONE, 1, {}},
	};
	for (const row &r : rows) {
		tag_raw_desc raw = {};
		raw.op = r.op;
		raw.count = r.count;
		std::vector<uint8_t> e = encode(given);
		std::memcpy(raw.entries, e.data(), sizeof raw.entries);
		tagstat_t before = tagstat;
		uint8_t op = 0;
		mbuf *m = tag_generic_output(nh, inettest::make_mbuf(inner, 0, 0), TAG_OUT_LOCAL, &op,
		    &raw);
		if (r.out.empty()) {
			EXPECT_EQ(m, nullptr) << r.what;
			EXPECT_EQ(tagstat.tags_badlabel, before.tags_badlabel + 1) << r.what;
			EXPECT_EQ(tagstat.tags_sent, before.tags_sent) << r.what;
			continue;
		}
		ASSERT_NE(m, nullptr) << r.what;
		EXPECT_EQ(op, r.op) << r.what;
		std::vector<uint8_t> out = inettest::packet_bytes(m);
		size_t at = 0;
		EXPECT_EQ(decode(out, &at), r.out) << r.what;
		EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(at), out.end()), inner) << r.what;
		m_freem(m);
	}
	// Past the MTU with its entries: too big.
	tag_raw_desc raw = {TAGOP_PUSH, 1, {}, {}};
	inettest::ip_pkt big;
	big.payload.assign(1480, 0x11);
	tagstat_t before = tagstat;
	uint8_t op = 0;
	mbuf *in = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	ASSERT_NE(in, nullptr);
	std::vector<uint8_t> b = big.bytes();
	u.mpls.iff_mtu = 1400;
	std::memcpy(in->data, b.data(), b.size());
	in->len = m_pkthdr(in).len = int32_t(b.size());
	EXPECT_EQ(tag_generic_output(nh, in, TAG_OUT_LOCAL, &op, &raw), nullptr);
	EXPECT_EQ(tagstat.tags_toobig, before.tags_toobig + 1);
	tag_nhfree1(nh);
	rnh_free(p);
}

// A socket's send under its own labels (the bytes of its control
// message) through the plain unicast next hop of its route on Ethernet:
// the next hop's own rewrite frames it, as MPLS, with the entries given.
TEST(TagOutput, ASocketsLabelsLeaveThroughAPlainNextHop)
{
	static std::vector<std::vector<uint8_t>> frames;
	static const uint8_t rewrite[14] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01,
	    0x08, 0x00};
	static const iff_procs inet_procs = {.getrewrite = [](rnh *, int, void *out) {
		*static_cast<const uint8_t **>(out) = rewrite;
		return int(sizeof rewrite);
	}};
	tag_unit u("ge-9/2/3", 1500);
	ether_ifd e = {};
	u.dev.ifd_ether = &e;
	u.dev.ifd_media[0] = IFM_ETHER;
	u.dev.ifd_m.output = [](ifd *, mbuf *m) {
		frames.push_back(inettest::packet_bytes(m));
		m_freem(m);
		return 0;
	};
	u.inet.iff_proc = &inet_procs;
	const std::vector<uint8_t> stack = encode({{100, 1, true, 9}, {200, 2, false, 8}});
	std::vector<uint8_t> cmsg = {TAGOP_PUSH2, 2, 0, 0};
	cmsg.insert(cmsg.end(), stack.begin(), stack.end());
	inettest::ip_pkt v4;
	const std::vector<uint8_t> inner = v4.bytes();
	// ARP's next hops have room for a descriptor and hold none.
	for (bool tag_room : {false, true}) {
		SCOPED_TRACE(tag_room ? "room for a descriptor" : "no room for one");
		frames.clear();
		rnh *nh = make_parent(u);
		if (tag_room) {
			rnh_free(nh);
			nh = rnh_alloc2_with_tag(sizeof(rnh) + RNH_TAG_BYTES, 0, 0);
			ASSERT_NE(nh, nullptr);
			nh->rnh_type = RNH_UNICAST;
			nh->rnh_iff = &u.inet;
			nh->rnh_af = AF_INET_RT;
		}
		ASSERT_EQ(tag_socket_output(nh, cmsg.data(), inettest::make_mbuf(inner, 0, 0),
		    TAG_OUT_LOCAL), 0);
		rnh_free(nh);
		ASSERT_EQ(frames.size(), 1u);
		const std::vector<uint8_t> &f = frames[0];
		ASSERT_GT(f.size(), 14u);
		EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 12),
		    std::vector<uint8_t>(rewrite, rewrite + 12));
		EXPECT_EQ(be16_get(f.data() + 12), 0x8847);
		std::vector<uint8_t> rest(f.begin() + 14, f.end());
		size_t at = 0;
		const std::vector<lse> want = {{200, 2, false, 8}, {100, 1, true, 9}};
		EXPECT_EQ(decode(rest, &at), want);
		EXPECT_EQ(std::vector<uint8_t>(rest.begin() + long(at), rest.end()), inner);
	}
}

} // namespace
} // namespace tagtest
