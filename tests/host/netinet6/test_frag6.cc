// Reassembly: fragment trains in and out of order, hostile trains
// (overlaps, repeated first fragments, first fragments short of their
// header chain, atomic fragments), the size limit, the packet limit and
// the bounds on fragments and bytes, ECN, expiry and drain.

#include "inet6_fixture.h"

#include "netinet6/frag6.h"
#include "netinet6/icmp6_hook.h"
#include "sys/sysctl.h"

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
	uint8_t nxt = 17;	// in the fragment header
};

// The fragment as received: in a plain buffer, in a receive cluster when
// asked or when it is long.
mbuf *
fragment(const std::vector<uint8_t> &data, const frag &f, bool cluster = false)
{
	ip6_pkt p;
	p.nxt = 44;
	p.tclass = f.ecn;
	std::vector<uint8_t> h = {f.nxt, 0, uint8_t((f.off >> 8) & 0xff),
	    uint8_t((f.off & 0xf8) | (f.more ? 1 : 0)), uint8_t(f.ident >> 24),
	    uint8_t(f.ident >> 16), uint8_t(f.ident >> 8), uint8_t(f.ident)};
	for (int i = 0; i < f.len; i++)
		h.push_back(size_t(f.off + i) < data.size() ? data[size_t(f.off + i)] : 0xee);
	p.payload = h;
	if (!cluster)
		return make_mbuf(p.bytes(), 0);
	auto b = p.bytes();
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	m->len = 0;
	EXPECT_EQ(m_append(m, int(b.size()), b.data()), 1);
	m_pkthdr(m).len = int32_t(b.size());
	return m;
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
	ASSERT_EQ(ip6_frag_bounds.held.frags, 0u);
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
		EXPECT_EQ(ip6_frag_bounds.held.frags, 0u);
	}
}

// Trains a hostile sender makes: each result, what was dropped and what
// the queue holds after.
TEST(Frag6, HostileTrains)
{
	// A first fragment whose destination options (16 bytes, then UDP)
	// fill it, so that the UDP header only comes in the next one.
	auto opts = upper(40);
	opts[0] = 17;
	opts[1] = 1;
	for (int i = 2; i < 16; i++)
		opts[size_t(i)] = i == 2 ? 1 : 0;	// a PadN over the rest
	opts[3] = 12;
	struct {
		const char *what;
		std::vector<uint8_t> data;
		std::vector<frag> train;
		std::vector<int> results;
		uint64_t dropped;
		int packets_left, frags_left;
	} cases[] = {
	    {"a refused duplicate first fragment does not change the next header",
		upper(40),
		{{0, 24, true, 0, 5, 17}, {0, 24, true, 0, 5, 6}, {24, 16, false, 0, 5, 17}},
		{259, 258, 259}, 2, 1, 1},
	    {"an exact duplicate drops the whole datagram",
		upper(40), {{0, 16, true}, {0, 16, true}, {16, 24, false}}, {259, 258, 259}, 2,
		1, 1},
	    {"an overlap drops the whole datagram",
		upper(40), {{0, 16, true}, {8, 16, true}, {16, 24, false}}, {259, 258, 259}, 2,
		1, 1},
	    {"an overlap of later fragments drops them all",
		upper(48), {{16, 16, true}, {32, 16, false}, {24, 16, true}, {0, 16, true}},
		{259, 259, 258, 259}, 3, 1, 1},
	    {"a first fragment short of the upper-layer header",
		opts, {{16, 24, false, 0, 77, 17}, {0, 16, true, 0, 77, 60}}, {259, 258}, 1, 1, 1},
	    {"a first fragment with no bytes at all",
		upper(40), {{16, 24, false}, {0, 0, true}}, {259, 258}, 1, 1, 1},
	    {"an atomic fragment beside a pending one of its identification",
		upper(40), {{0, 16, true, 0, 9}, {0, 40, false, 0, 9}, {16, 24, false, 0, 9}},
		{259, 17, 17}, 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_queues();
		uint64_t dropped = ip6stat.ip6s_fragdropped;
		std::vector<int> results;
		for (const frag &f : c.train) {
			mbuf *m = fragment(c.data, f);
			int off = 40;
			int r = frag6_input(&m, &off, 44);
			results.push_back(r);
			if (r < 256) {
				ASSERT_NE(m, nullptr);
				auto b = packet_bytes(m);
				EXPECT_EQ(b[6], r);
				EXPECT_EQ(size_t(b[4] << 8 | b[5]) + 40, b.size());
				m_freem(m);
			} else {
				EXPECT_EQ(m, nullptr);
			}
		}
		EXPECT_EQ(results, c.results);
		EXPECT_EQ(ip6stat.ip6s_fragdropped - dropped, c.dropped);
		EXPECT_EQ(frag6_nfragpackets, c.packets_left);
		EXPECT_EQ(int(ip6_frag_bounds.held.frags), c.frags_left);
	}
	clear_queues();
}

// Tiny fragments of one datagram, as many as the queue may hold: the good
// datagrams that follow are still reassembled.
TEST(Frag6, OneDatagramCannotHoldEverySlot)
{
	auto data = upper(24);
	clear_queues();
	int n = nmbclusters / 4;
	for (int i = 0; i < n; i++) {
		mbuf *m = fragment(data, {8 * (i + 1), 8, true, 0, 1000}, true);
		int off = 40;
		frag6_input(&m, &off, 44);
	}
	uint64_t done = ip6stat.ip6s_reassembled;
	for (uint32_t id = 0; id < 11; id++) {
		std::vector<int> results;
		mbuf *whole = nullptr;
		feed(data, {{0, 16, true, 0, 2000 + id}, {16, 8, false, 0, 2000 + id}}, &whole,
		    &results);
		EXPECT_EQ(results, (std::vector<int>{259, 17})) << "datagram " << id;
		m_freem(whole);
	}
	EXPECT_EQ(ip6stat.ip6s_reassembled, done + 11);
	clear_queues();
}

// Small fragments give their receive clusters back while they wait.
TEST(Frag6, SmallFragmentsAreCopiedOutOfClusters)
{
	auto data = upper(2400);
	clear_queues();
	u_int clusters = mbstat.m_mclusts;
	for (int off = 0; off < 320; off += 16) {
		mbuf *m = fragment(data, {off, 16, true}, true);
		int off6 = 40;
		ASSERT_EQ(frag6_input(&m, &off6, 44), 259);
	}
	EXPECT_EQ(mbstat.m_mclusts, clusters);
	mbuf *m = fragment(data, {320, 1600, true}, true);
	int off6 = 40;
	ASSERT_EQ(frag6_input(&m, &off6, 44), 259);
	EXPECT_EQ(mbstat.m_mclusts, clusters + 1);
	m = fragment(data, {1920, 480, false}, true);
	off6 = 40;
	ASSERT_EQ(frag6_input(&m, &off6, 44), 17);
	auto b = packet_bytes(m);
	ASSERT_EQ(b.size(), 40 + data.size());
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 40, b.end()), data);
	m_freem(m);
	EXPECT_EQ(mbstat.m_mclusts, clusters);
}

// Each bound of what fragments may hold, set low: passing a datagram's
// own drops that datagram; passing the queues' evicts the oldest.
TEST(Frag6, BoundsOnFragmentsAndBytes)
{
	// A fragment of 1200 bytes in a cluster holds it and its mbuf.
	constexpr int BIG = MSIZE + MCLBYTES;
	struct {
		const char *what;
		int *setting;
		int value;
		std::vector<frag> train;	// kept, each
		int packets_left;
		uint64_t dropped, evicted;
	} cases[] = {
	    {"fragments of one datagram", &ip6_frag_bounds.datagram_frags, 3,
		{{8, 8, true, 0, 1}, {16, 8, true, 0, 1}, {24, 8, true, 0, 1}, {32, 8, true, 0, 1}},
		0, 4, 0},
	    {"bytes of one datagram", &ip6_frag_bounds.datagram_bytes, 2 * BIG,
		{{1200, 1200, true, 0, 1}, {2400, 1200, true, 0, 1}, {3600, 1200, true, 0, 1}}, 0,
		3, 0},
	    {"fragments in all", &ip6_frag_bounds.frags, 3,
		{{8, 8, true, 0, 1}, {8, 8, true, 0, 2}, {8, 8, true, 0, 3}, {8, 8, true, 0, 4}},
		3, 0, 1},
	    {"bytes in all", &ip6_frag_bounds.bytes, 2 * BIG,
		{{1200, 1200, true, 0, 1}, {1200, 1200, true, 0, 2}, {1200, 1200, true, 0, 3}}, 2,
		0, 1},
	    {"one datagram passing the bytes in all", &ip6_frag_bounds.bytes, 2 * BIG,
		{{1200, 1200, true, 0, 1}, {2400, 1200, true, 0, 1}, {3600, 1200, true, 0, 1}}, 0,
		0, 1},
	    {"no bound", &ip6_frag_bounds.datagram_frags, -1,
		{{8, 8, true, 0, 1}, {16, 8, true, 0, 1}, {24, 8, true, 0, 1}}, 1, 0, 0},
	};
	auto data = upper(4800);
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_queues();
		uint64_t dropped = ip6stat.ip6s_fragdropped, evicted = ip6stat.ip6s_fragoverflow;
		int saved = *c.setting;
		*c.setting = c.value;
		for (const frag &f : c.train) {
			mbuf *m = fragment(data, f, true);
			int off = 40;
			int r = frag6_input(&m, &off, 44);
			EXPECT_TRUE(r == 259 || r == 258) << r;
		}
		EXPECT_EQ(frag6_nfragpackets, c.packets_left);
		EXPECT_EQ(ip6stat.ip6s_fragdropped - dropped, c.dropped);
		EXPECT_EQ(ip6stat.ip6s_fragoverflow - evicted, c.evicted);
		uint32_t frags = 0, bytes = 0;
		for (struct ip6q *q = ip6q.ip6q_next; q != &ip6q; q = q->ip6q_next) {
			for (ip6asfrag *af = q->ip6q_down; af != nullptr; af = af->ip6af_up)
				for (mbuf *m = af->ip6af_m; m != nullptr; m = m->next)
					bytes += MSIZE + ((m->flags & M_EXT) ? m_capacity(m) : 0);
			frags += q->ip6q_held.frags;
		}
		EXPECT_EQ(ip6_frag_bounds.held.frags, frags);
		EXPECT_EQ(ip6_frag_bounds.held.bytes, bytes);
		*c.setting = saved;
	}
	clear_queues();
	// The bounds are settable by name.
	int saved = ip6_frag_bounds.frags, v = 77;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet6.ip6.maxfrags", nullptr, nullptr, &v,
	    sizeof v, nullptr, 0), 0);
	EXPECT_EQ(ip6_frag_bounds.frags, 77);
	ip6_frag_bounds.frags = saved;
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
	EXPECT_EQ(ip6_frag_bounds.held.frags, 0u);
	EXPECT_EQ(ip6stat.ip6s_fragtimeout, timeouts + 2);
	// One error: for the queue whose first fragment came.
	EXPECT_EQ(icmp6_errors_unsent[ICMP6_TIME_EXCEEDED], sent + 1);
	EXPECT_EQ(icmp6_last_error.code, ICMP6_TIME_EXCEED_REASSEMBLY);
}

TEST(Frag6, PacketLimitEvictsTheOldest)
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
	// A new packet at the limit makes room at once: the oldest goes (the
	// first two went on the timer), the newest stays and completes.
	std::vector<int> results;
	mbuf *whole = nullptr;
	feed(data, {{0, 16, true, 0, 9}, {16, 24, false, 0, 9}}, &whole, &results);
	EXPECT_EQ(results, (std::vector<int>{259, 17}));
	m_freem(whole);
	EXPECT_EQ(ip6stat.ip6s_fragoverflow, over + 3);
	EXPECT_EQ(frag6_nfragpackets, 2);
	for (struct ip6q *q = ip6q.ip6q_next; q != &ip6q; q = q->ip6q_next)
		EXPECT_NE(be32_get(&q->ip6q_ident), 2u);
	ip6_maxfragpackets = saved;
	clear_queues();
}

} // namespace
