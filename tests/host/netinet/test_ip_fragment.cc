// Fragmentation tables: fragment lengths, offsets and more-fragments bits
// as RFC 791 gives them, checked header sums, the link header in front of
// every fragment, option copying, refusals with their counters, and the
// payload put back together by our own reassembly; then chain sending.

#include "inet_fixture.h"

#include <string>

#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_reass.h"

namespace ip_fragment_t {

using namespace kernel;
using namespace inettest;

enum class store { plain, clusters };

// A packet of the header and payload in plain mbufs or 2048-byte
// clusters, with lead bytes of room before the data.
mbuf *
build(const std::vector<uint8_t> &b, store s, int lead = 0)
{
	mbuf *m = s == store::clusters ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR)
				       : m_gethdr(M_DONTWAIT, MT_DATA);
	m->data += lead;
	m->len = 0;
	mbuf *last = m;
	size_t done = 0;
	while (done < b.size()) {
		int room = m_trailingspace(last);
		if (room == 0) {
			mbuf *n = s == store::clusters ? m_getcl(M_DONTWAIT, MT_DATA, 0)
						       : m_get(M_DONTWAIT, MT_DATA);
			n->len = 0;
			last->next = n;
			last = n;
			continue;
		}
		size_t k = std::min(size_t(room), b.size() - done);
		memcpy(last->data + last->len, b.data() + done, k);
		last->len += int(k);
		done += k;
	}
	m_pkthdr(m).len = int32_t(b.size());
	m_pkthdr(m).rcv_ifl_index = 77;
	return m;
}

ip_pkt
datagram(int payload, uint16_t off = 0, std::vector<uint8_t> opts = {})
{
	ip_pkt p;
	p.options = opts;
	p.vhl = uint8_t(0x40 | ((20 + opts.size()) / 4));
	p.off = off;
	p.payload.resize(size_t(payload));
	for (int i = 0; i < payload; i++)
		p.payload[size_t(i)] = uint8_t(i * 13 + i / 256);
	return p;
}

const uint8_t link14[14] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x08, 0x00};

struct frag_case {
	const char *name;
	int payload;
	int mtu;
	uint16_t off;		// the input's offset field
	int link;
	std::vector<int> iplens;	// IP total length of each fragment
	std::vector<int> offsets;	// in units of 8
	std::vector<bool> mf;
};

const frag_case frag_cases[] = {
	{"rfc_4000_over_1500", 3980, 1500, 0, 14, {1500, 1500, 1040}, {0, 185, 370},
	    {true, true, false}},
	{"no_link_header", 3980, 1500, 0, 0, {1500, 1500, 1040}, {0, 185, 370},
	    {true, true, false}},
	{"mtu_28_eight_bytes_each", 24, 28, 0, 14, {28, 28, 28}, {0, 1, 2}, {true, true, false}},
	{"mtu_not_multiple_of_8", 100, 63, 0, 0, {60, 60, 40}, {0, 5, 10}, {true, true, false}},
	{"exactly_the_mtu", 1480, 1500, 0, 14, {1500}, {0}, {false}},
	{"one_byte_over", 1481, 1500, 0, 14, {1500, 21}, {0, 185}, {true, false}},
	{"later_fragment_keeps_mf", 2000, 1500, 0x2000 | 100, 14, {1500, 540}, {100, 285},
	    {true, true}},
	{"last_fragment_in", 2000, 1500, 100, 14, {1500, 540}, {100, 285}, {true, false}},
};

class Fragments : public ::testing::TestWithParam<std::tuple<frag_case, store, int>> {};

TEST_P(Fragments, FollowRfc791AndReassemble)
{
	const frag_case &c = std::get<0>(GetParam());
	store s = std::get<1>(GetParam());
	int lead = std::get<2>(GetParam());
	ip_pkt p = datagram(c.payload, c.off);
	std::vector<uint8_t> in = p.bytes();
	auto before = ipstat_words();
	mbuf *list = nullptr;
	ASSERT_EQ(ip_fragment(build(in, s, lead), IP_NH_LOCAL, c.mtu, c.link, link14, &list), 0);
	auto after = ipstat_words();
	EXPECT_EQ(after[17] - before[17], c.iplens.size() > 1 ? 1u : 0u);
	EXPECT_EQ(after[19], before[19]);

	std::vector<uint8_t> payload;
	size_t i = 0;
	for (mbuf *m = list; m != nullptr; m = m->nextpkt, i++) {
		ASSERT_LT(i, c.iplens.size());
		std::vector<uint8_t> b = packet_bytes(m);
		ASSERT_GE(int(b.size()), c.link + 20);
		EXPECT_EQ(0, memcmp(b.data(), link14, size_t(c.link))) << i;
		const uint8_t *h = b.data() + c.link;
		EXPECT_EQ(int(b.size()) - c.link, c.iplens[i]) << i;
		EXPECT_LE(int(b.size()) - c.link, c.mtu);
		EXPECT_EQ(h[2] << 8 | h[3], c.iplens[i]) << i;
		EXPECT_EQ((h[6] << 8 | h[7]) & 0x1fff, c.offsets[i]) << i;
		EXPECT_EQ(bool(h[6] & 0x20), c.mf[i]) << i;
		EXPECT_EQ(h[6] & 0x40, 0);
		EXPECT_TRUE(ip_sum_ok(h)) << i;
		EXPECT_EQ(0, memcmp(h + 4, in.data() + 4, 2));	// identifier
		EXPECT_EQ(0, memcmp(h + 12, in.data() + 12, 8));
		int hl = (h[0] & 0xf) * 4;
		if (i + 1 < c.iplens.size())
			EXPECT_EQ((c.iplens[i] - hl) % 8, 0);
		payload.insert(payload.end(), h + hl, static_cast<const uint8_t *>(b.data() + b.size()));
		EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, 77u);
	}
	EXPECT_EQ(i, c.iplens.size());
	EXPECT_EQ(payload, p.payload);

	// Our reassembly puts whole datagrams back together.
	if (c.off == 0) {
		mbuf *whole = nullptr;
		for (mbuf *m = list; m != nullptr;) {
			mbuf *next = m->nextpkt;
			m->nextpkt = nullptr;
			m_adj(m, c.link);
			mbuf *r = ip_reass(m, 20);
			if (r != nullptr)
				whole = r;
			m = next;
		}
		if (c.iplens.size() > 1) {
			ASSERT_NE(whole, nullptr);
			std::vector<uint8_t> b = packet_bytes(whole);
			EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), p.payload);
			m_freem(whole);
		}
	} else {
		while (list != nullptr) {
			mbuf *next = list->nextpkt;
			m_freem(list);
			list = next;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Fragments,
    ::testing::Combine(::testing::ValuesIn(frag_cases),
	::testing::Values(store::plain, store::clusters), ::testing::Values(0, 16)),
    [](const auto &info) {
	    return std::string(std::get<0>(info.param).name) +
		(std::get<1>(info.param) == store::plain ? "_plain" : "_clusters") + "_lead" +
		std::to_string(std::get<2>(info.param));
    });

TEST(Fragment, RefusalsCountWord19)
{
	struct {
		const char *what;
		int mtu;
		uint16_t off;
		int flags;
		int32_t mflags;
		uint32_t icmp;	// ICMP errors asked for
	} cases[] = {
		{"mtu leaves no 8 bytes", 27, 0, IP_NH_LOCAL, 0, 0},
		{"mtu below the header", 16, 0, IP_NH_LOCAL, 0, 0},
		{"DF sent by this system", 1500, 0x4000, IP_NH_LOCAL, 0, 0},
		{"DF forwarded unicast", 1500, 0x4000, IP_NH_FORWARDED, 0, 1},
		{"DF forwarded, link broadcast", 1500, 0x4000, IP_NH_FORWARDED, M_LINK_BMCAST, 0},
	};
	// Received on a unit whose table may send errors, so the ones asked
	// for pass the checks and draw a token.
	nettest::ipv4_unit unit("fragicmp0", nullptr);
	rtb *t = make_ipv4_table(95, "frag-icmp");
	ASSERT_NE(t, nullptr);
	unit.fam.iff_rtbindex = 95;
	static_cast<in_rtb_aux *>(t->rtb_afdata)->sin_addr[0] = 10;
	for (auto &c : cases) {
		auto before = ipstat_words();
		uint32_t icmp = icmpstat.icps_error;
		mbuf *m = build(datagram(2000, c.off).bytes(), store::plain);
		m_pkthdr(m).rcv_ifl_index = unit.unit.ifl_index;
		m->flags |= c.mflags;
		mbuf *list = reinterpret_cast<mbuf *>(1);
		EXPECT_EQ(ip_fragment(m, c.flags, c.mtu, 14, link14, &list), 40) << c.what;
		EXPECT_EQ(list, nullptr) << c.what;
		EXPECT_EQ(ipstat_words()[19] - before[19], 1u) << c.what;
		EXPECT_EQ(ipstat_words()[17], before[17]) << c.what;
		EXPECT_EQ(icmpstat.icps_error - icmp, c.icmp) << c.what;
	}
	(void)nettest::drop_table(t);
}

// Record route (copy bit clear) and security (copy bit set): later
// fragments carry only the security option, padded to a multiple of 4,
// or to the input's options length with fragment_option_length set.
TEST(Fragment, OnlyCopiedOptionsReachLaterFragments)
{
	std::vector<uint8_t> sec = {130, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	std::vector<uint8_t> rr = {7, 7, 4, 0, 0, 0, 0};
	std::vector<uint8_t> opts = sec;
	opts.insert(opts.end(), rr.begin(), rr.end());
	opts.insert(opts.end(), {0, 0});	// 20 bytes: a 40-byte header
	for (int fol : {0, 1}) {
		fragoptlen = fol;
		ip_pkt p = datagram(1600, 0, opts);
		mbuf *list = nullptr;
		ASSERT_EQ(ip_fragment(build(p.bytes(), store::plain), IP_NH_LOCAL, 1000, 0, nullptr,
		    &list), 0);
		std::vector<uint8_t> first = packet_bytes(list);
		EXPECT_EQ(first[0], 0x4a);
		EXPECT_EQ(std::vector<uint8_t>(first.begin() + 20, first.begin() + 40), opts);
		int n = 0;
		for (mbuf *m = list->nextpkt; m != nullptr; m = m->nextpkt, n++) {
			std::vector<uint8_t> b = packet_bytes(m);
			int hl = (b[0] & 0xf) * 4;
			EXPECT_EQ(hl, fol ? 40 : 32);
			EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 31), sec);
			for (int k = 31; k < hl; k++)
				EXPECT_EQ(b[size_t(k)], 0) << k;
			EXPECT_TRUE(ip_sum_ok(b.data()));
			EXPECT_LE(b[2] << 8 | b[3], 1000);
		}
		EXPECT_GE(n, 1);
		while (list != nullptr) {
			mbuf *next = list->nextpkt;
			m_freem(list);
			list = next;
		}
	}
	fragoptlen = 0;
}

TEST(Fragment, OptcopyStopsAtEndAndCutsOverlongOptions)
{
	struct {
		std::vector<uint8_t> opts;
		std::vector<uint8_t> want;	// bytes written after the 20
	} cases[] = {
		{{1, 1, 0, 0}, {1, 1, 0, 0}},
		{{0, 130, 4, 0}, {}},
		{{130, 4, 9, 9, 7, 0, 0, 0}, {130, 4, 9, 9}},
		{{1, 130, 9, 5}, {1, 130, 9, 5}},	// length past the header: cut
		{{1, 7}, {1}},	// a zero length ends the walk
	};
	for (auto &c : cases) {
		std::vector<uint8_t> src(20);
		src.insert(src.end(), c.opts.begin(), c.opts.end());
		while (src.size() % 4)
			src.push_back(0);
		src[0] = uint8_t(0x40 | src.size() / 4);
		std::vector<uint8_t> dst(80, 0xee);
		int n = ip_optcopy(src.data(), dst.data());
		std::vector<uint8_t> want = c.want;
		while (want.size() % 4)
			want.push_back(0);
		EXPECT_EQ(n, int(want.size()));
		EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 20, dst.begin() + 20 + n), want);
	}
}

int sends, fail_on;
std::vector<int> sent_lengths;
int
send_counting(void *ctx, mbuf *m)
{
	EXPECT_EQ(ctx, &sends);
	sends++;
	sent_lengths.push_back(m_pkthdr(m).len);
	m_freem(m);
	return sends == fail_on ? 55 : 0;
}

TEST(Fragment, FlushTrimsAndStopsAtTheFirstError)
{
	for (int trim : {0, 4, -3, 300}) {
		mbuf *list = nullptr, **tail = &list;
		for (int i = 0; i < 3; i++) {
			*tail = build(datagram(400 + i).bytes(), store::plain);
			tail = &(*tail)->nextpkt;
		}
		sends = 0;
		fail_on = 2;
		sent_lengths.clear();
		EXPECT_EQ(ip_flush(list, trim, send_counting, &sends), 55);
		EXPECT_EQ(sends, 2);
		int t = trim < 0 ? -trim : trim;
		EXPECT_EQ(sent_lengths[0], 420 - t);
		EXPECT_EQ(sent_lengths[1], 421 - t);
	}
	mbuf *one = build(datagram(8).bytes(), store::plain);
	sends = 0;
	fail_on = 0;
	EXPECT_EQ(ip_flush(one, 0, send_counting, &sends), 0);
	EXPECT_EQ(sends, 1);
}

} // namespace ip_fragment_t
