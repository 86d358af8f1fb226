// Reassembly: fragment trains in and out of order, overlaps, the size
// limit, atomic fragments, the packet limit, ECN, expiry and drain.

#include "inet6_fixture.h"

#include "netinet6/frag6.h"
#include "netinet6/icmp6_hook.h"

namespace {

using namespace kernel;
using namespace inet6test;

// The original datagram's upper-layer bytes.
std::vector<uint8_t>
upper(size_t n)
{
	std::vector<uint8_t> b(n);
	for (size_t i = 0; i < n; i++)
		b[i] = uint8_t(i * 13 + 1);
	return b;
}

struct frag {
	int off;		// bytes
	int len;
	bool more;
	uint8_t ecn = 0;
	uint32_t ident = 77;
};

mbuf *
fragment(const std::vector<uint8_t> &data, const frag &f)
{
	ip6_pkt p;
	p.nxt = 44;
	p.tclass = f.ecn;
	std::vector<uint8_t> h = {17, 0, uint8_t((f.off >> 8) & 0xff),
	    uint8_t((f.off & 0xf8) | (f.more ? 1 : 0)), uint8_t(f.ident >> 24),
	    uint8_t(f.ident >> 16), uint8_t(f.ident >> 8), uint8_t(f.ident)};
	for (int i = 0; i < f.len; i++)
		h.push_back(size_t(f.off + i) < data.size() ? data[size_t(f.off + i)] : 0xee);
	p.payload = h;
	return make_mbuf(p.bytes(), 0);
}

// Feeds the train; the result of the last fragment, and the packet.
int
feed(const std::vector<uint8_t> &data, std::initializer_list<frag> train, mbuf **out,
    std::vector<int> *results = nullptr)
{
	int r = 0;
	*out = nullptr;
	for (const frag &f : train) {
		mbuf *m = fragment(data, f);
		int off = 40;
		r = frag6_input(&m, &off, 44);
		if (results)
			results->push_back(r);
		if (r == 17) {
			EXPECT_EQ(off, 40);
			*out = m;
		}
	}
	return r;
}

void
clear_queues()
{
	frag6_drain();
	ASSERT_EQ(frag6_nfragpackets, 0);
	ASSERT_EQ(frag6_nfrags, 0);
}

TEST(Frag6, TrainsTable)
{
	auto data = upper(40);
	struct {
		const char *what;
		std::vector<frag> train;
		std::vector<int> results;
		uint64_t dropped;
	} cases[] = {
	    {"in order", {{0, 16, true}, {16, 16, true}, {32, 8, false}}, {259, 259, 17}, 0},
	    {"out of order", {{32, 8, false}, {0, 16, true}, {16, 16, true}}, {259, 259, 17}, 0},
	    {"overlap of 8 dropped, then the right one",
		{{0, 16, true}, {8, 16, true}, {32, 8, false}, {16, 16, true}},
		{259, 258, 259, 17}, 1},
	    {"duplicate dropped", {{0, 16, true}, {0, 16, true}, {16, 24, false}},
		{259, 258, 17}, 1},
	    {"atomic fragment", {{0, 40, false}}, {17}, 0},
	    {"CE joining a not-ECT queue",
		{{0, 16, true, 0}, {16, 16, true, 3}, {16, 16, true, 0}, {32, 8, false, 0}},
		{259, 258, 259, 17}, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint64_t dropped = ip6stat.ip6s_fragdropped, done = ip6stat.ip6s_reassembled;
		std::vector<int> results;
		mbuf *whole = nullptr;
		for (const frag &f : c.train) {
			mbuf *m = fragment(data, f);
			int off = 40;
			int r = frag6_input(&m, &off, 44);
			results.push_back(r);
			if (r == 17)
				whole = m;
			else
				EXPECT_EQ(m, nullptr);
		}
		EXPECT_EQ(results, c.results);
		EXPECT_EQ(ip6stat.ip6s_fragdropped - dropped, c.dropped);
		ASSERT_NE(whole, nullptr);
		EXPECT_EQ(ip6stat.ip6s_reassembled, done + 1);
		auto b = packet_bytes(whole);
		ASSERT_EQ(b.size(), 40u + data.size());
		EXPECT_EQ(b[6], 17);	// the fragment header is gone
		EXPECT_EQ(b[4] << 8 | b[5], int(data.size()));
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 40, b.end()), data);
		m_freem(whole);
		EXPECT_EQ(frag6_nfragpackets, 0);
		EXPECT_EQ(frag6_nfrags, 0);
	}
}

TEST(Frag6, Refusals)
{
	auto data = upper(64);
	struct {
		const char *what;
		frag f;
		int param;
	} cases[] = {
	    {"end past 65535", {65528, 16, true}, 42},
	    {"more fragments, length not a multiple of 8", {0, 12, true}, 4},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		icmp6_last_error = {};
		mbuf *m = fragment(data, c.f);
		int off = 40;
		EXPECT_EQ(frag6_input(&m, &off, 44), 258);
		EXPECT_EQ(icmp6_last_error.type, ICMP6_PARAM_PROB);
		EXPECT_EQ(icmp6_last_error.code, 0);
		EXPECT_EQ(icmp6_last_error.param, c.param);
	}
	clear_queues();
	// The packet limit: 0 refuses every fragment, -1 none.
	int saved = ip6_maxfragpackets;
	ip6_maxfragpackets = 0;
	mbuf *m = fragment(data, {0, 16, true});
	int off = 40;
	EXPECT_EQ(frag6_input(&m, &off, 44), 258);
	ip6_maxfragpackets = -1;
	for (uint32_t id = 0; id < 50; id++) {
		m = fragment(data, {0, 16, true, 0, id});
		off = 40;
		EXPECT_EQ(frag6_input(&m, &off, 44), 259);
	}
	EXPECT_EQ(frag6_nfragpackets, 50);
	ip6_maxfragpackets = saved;
	clear_queues();
}

TEST(Frag6, ExpiryAnswersOnlyWithTheFirstFragment)
{
	auto data = upper(40);
	mbuf *m = fragment(data, {0, 16, true, 0, 1});
	int off = 40;
	ASSERT_EQ(frag6_input(&m, &off, 44), 259);
	m = fragment(data, {16, 16, true, 0, 2});
	off = 40;
	ASSERT_EQ(frag6_input(&m, &off, 44), 259);
	uint64_t timeouts = ip6stat.ip6s_fragtimeout;
	uint32_t sent = icmp6_errors_unsent[ICMP6_TIME_EXCEEDED];
	for (int tick = 0; tick < IPV6_FRAGTTL - 1; tick++)
		frag6_slowtimo();
	EXPECT_EQ(frag6_nfragpackets, 2);
	icmp6_last_error = {};
	frag6_slowtimo();
	EXPECT_EQ(frag6_nfragpackets, 0);
	EXPECT_EQ(frag6_nfrags, 0);
	EXPECT_EQ(ip6stat.ip6s_fragtimeout, timeouts + 2);
	// One error: for the queue whose first fragment came.
	EXPECT_EQ(icmp6_errors_unsent[ICMP6_TIME_EXCEEDED], sent + 1);
	EXPECT_EQ(icmp6_last_error.code, ICMP6_TIME_EXCEED_REASSEMBLY);
}

TEST(Frag6, PacketLimitEvictsTheOldestOnTheTimer)
{
	auto data = upper(40);
	int saved = ip6_maxfragpackets;
	ip6_maxfragpackets = 100;
	for (uint32_t id = 0; id < 5; id++) {
		mbuf *m = fragment(data, {16, 16, true, 0, id});
		int off = 40;
		ASSERT_EQ(frag6_input(&m, &off, 44), 259);
	}
	ip6_maxfragpackets = 3;
	uint64_t over = ip6stat.ip6s_fragoverflow;
	frag6_slowtimo();
	EXPECT_EQ(frag6_nfragpackets, 3);
	EXPECT_EQ(ip6stat.ip6s_fragoverflow, over + 2);
	ip6_maxfragpackets = saved;
	clear_queues();
}

} // namespace
