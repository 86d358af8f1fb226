// Reassembly run tables: fragments of one datagram in various orders and
// overlaps, the statistics words they raise and the bytes delivered; the
// run limit, the 65535 bound, the slow timer on a fake clock and the
// entry limit; the bounds on fragments and buffer bytes, and a flood of
// touching fragments that the cluster pool survives.

#include "inet_fixture.h"

#include <string>

#include "netinet/ip/ip_reass.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "vm/uma_int.h"

namespace ip_reass_t {

using namespace kernel;
using namespace inettest;

// Feeds made-up fragments to ip_reass and checks the packet it returns, the entry count nipq and
// the change in the statistics words. make_frag turns an offset, a length and the more-fragments
// bit into a packet that ip_reass takes over; the call returns null until a datagram is whole, and
// then the test frees the result. The Reass fixture empties the queue, sets the limits and takes a
// snapshot of the statistics before each test. Expiry is driven by setting time_uptime and calling
// ip_slowtimo.
struct frag {
	uint32_t off;	// bytes into the payload
	uint32_t len;
	bool mf;
};

// i * 7 alone would repeat every 256 bytes; adding i / 251 makes bytes 256 apart differ, as with
// byte 0 (0) and byte 256 (1793, stored as 1). A fragment put at a wrong offset then shows up in
// the comparison.
std::vector<uint8_t>
payload_of(size_t n)
{
	std::vector<uint8_t> p(n);
	for (size_t i = 0; i < n; i++)
		p[i] = uint8_t(i * 7 + i / 251);
	return p;
}

// One fragment of datagram id as a packet; in a cluster when asked.
mbuf *
make_frag(const std::vector<uint8_t> &pl, const frag &f, uint16_t id, bool ext,
    std::vector<uint8_t> opts = {})
{
	ip_pkt p;
	p.options = opts;
	p.vhl = uint8_t(0x40 | ((20 + opts.size()) / 4));
	// The offset is stored in units of 8 bytes below the more-fragments bit 0x2000: {8, 8, true}
	// gives 0x2001. Other offsets would be rounded down.
	p.off = uint16_t((f.off / 8) | (f.mf ? 0x2000 : 0));
	p.payload.assign(pl.begin() + f.off, pl.begin() + f.off + f.len);
	std::vector<uint8_t> b = p.bytes();
	b[4] = uint8_t(id >> 8);
	b[5] = uint8_t(id);
	mbuf *m = ext ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR) : m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->len = 0;
	EXPECT_EQ(m_append(m, int(b.size()), b.data()), 1);
	m_pkthdr(m).len = int32_t(b.size());
	return m;
}

// What the queue holds, counted afresh from its entries' chains.
struct held_t {
	uint32_t bytes = 0, clusters = 0, frags = 0;
};
// Bytes are the storage used, not the payload: MSIZE for each mbuf plus the capacity of its
// cluster. Bytes and clusters are recounted from the chains, but the fragment number is only
// summed from the entries, so that check compares two kept counters.
held_t
held()
{
	held_t h;
	for (ipq *q = ip_frag_timeout.first; q != nullptr; q = q->ipq_age_next) {
		uint32_t bytes = 0;
		for (mbuf *r = q->ipq_runs; r != nullptr; r = ipq_run_next(r))
			for (mbuf *m = r; m != nullptr; m = m->next) {
				bytes += MSIZE + ((m->flags & M_EXT) ? m_capacity(m) : 0);
				h.clusters += (m->flags & M_EXT) ? 1 : 0;
			}
		EXPECT_EQ(q->ipq_held.bytes, bytes) << "an entry's own count";
		h.bytes += bytes;
		h.frags += q->ipq_held.frags;
	}
	EXPECT_EQ(ip_frag_bounds.held.bytes, h.bytes) << "the queue's byte count";
	EXPECT_EQ(ip_frag_bounds.held.frags, h.frags) << "the queue's fragment count";
	return h;
}

class Reass : public ::testing::Test {
protected:
	std::vector<uint32_t> before;
	int32_t saved_uptime = 0;
	// In the order datagram_frags, datagram_bytes, frags, bytes. SetUp fills it before a test
	// changes anything, so BoundsAreSettableByName can read the defaults from it.
	int saved[4] = {};
	void SetUp() override
	{
		// Draining counts what it releases in word 7, so it has to come before the snapshot.
		// maxnipq and the run limit are set each time because TearDown does not restore them.
		ip_drain();
		maxnipq = 1000;
		maxnipq_update();
		maxfragsperpacket = 16;
		saved[0] = ip_frag_bounds.datagram_frags, saved[1] = ip_frag_bounds.datagram_bytes;
		saved[2] = ip_frag_bounds.frags, saved[3] = ip_frag_bounds.bytes;
		saved_uptime = time_uptime;
		before = ipstat_words();
	}
	void TearDown() override
	{
		ip_drain();
		EXPECT_EQ(ip_frag_bounds.held.frags, 0u);
		EXPECT_EQ(ip_frag_bounds.held.bytes, 0u);
		time_uptime = saved_uptime;
		ip_frag_bounds.datagram_frags = saved[0], ip_frag_bounds.datagram_bytes = saved[1];
		ip_frag_bounds.frags = saved[2], ip_frag_bounds.bytes = saved[3];
	}
	// Change in one statistics word since the snapshot. As the tests use them, word 5 counts
	// datagrams refused for their length, 6 fragments received, 7 fragments dropped, 8 entries
	// timed out, 16 datagrams completed and 37 entries evicted.
	uint32_t delta(int w) { return ipstat_words()[size_t(w)] - before[size_t(w)]; }
};

struct run_case {
	const char *name;
	uint32_t size;
	std::vector<frag> frags;
	int completes_at;	// index of the fragment that completes, -1 none
	uint32_t dropped;	// word 7
	int entries_left;
};

// A partial overlap is not a drop: in overlap_tail_of_previous the second fragment still adds
// bytes 16 to 23, so word 7 stays 0. A fragment that adds nothing, as in duplicate, counts 1. In
// covered_run_released the bytes 8 to 23 already held give way to the fragment of 0 to 39, also
// without a drop. In short_mf_fragment 12 bytes with more to follow is not a multiple of 8, so it
// is refused and the last fragment waits alone.
const run_case run_cases[] = {
	{"in_order", 24, {{0, 8, true}, {8, 8, true}, {16, 8, false}}, 2, 0, 0},
	{"reversed", 24, {{16, 8, false}, {8, 8, true}, {0, 8, true}}, 2, 0, 0},
	{"overlap_tail_of_previous", 32, {{0, 16, true}, {8, 16, true}, {24, 8, false}}, 2, 0, 0},
	{"overlap_head_of_next", 40, {{16, 24, false}, {0, 24, true}}, 1, 0, 0},
	{"bridges_two_runs", 48, {{0, 8, true}, {32, 16, false}, {8, 32, true}}, 2, 0, 0},
	{"duplicate", 16, {{0, 8, true}, {0, 8, true}, {8, 8, false}}, 2, 1, 0},
	{"inside_run_before_end", 32, {{0, 24, true}, {8, 8, true}, {24, 8, false}}, 2, 1, 0},
	{"gap_never_completes", 24, {{0, 8, true}, {16, 8, false}}, -1, 0, 1},
	{"last_only", 24, {{16, 8, false}}, -1, 0, 1},
	{"covered_run_released", 40, {{8, 8, true}, {16, 8, true}, {0, 40, false}}, 2, 0, 0},
	{"short_mf_fragment", 24, {{0, 12, true}, {8, 16, false}}, -1, 1, 1},
};

class ReassRuns : public Reass, public ::testing::WithParamInterface<std::tuple<run_case, bool>> {};

TEST_P(ReassRuns, DeliversTheDatagramOnce)
{
	const run_case &c = std::get<0>(GetParam());
	bool ext = std::get<1>(GetParam());
	std::vector<uint8_t> pl = payload_of(c.size);
	mbuf *done = nullptr;
	for (size_t i = 0; i < c.frags.size(); i++) {
		mbuf *r = ip_reass(make_frag(pl, c.frags[i], 0x1234, ext), 20);
		if (int(i) == c.completes_at) {
			ASSERT_NE(r, nullptr) << "fragment " << i;
			done = r;
		} else {
			ASSERT_EQ(r, nullptr) << "fragment " << i;
		}
	}
	EXPECT_EQ(delta(6), c.frags.size());
	EXPECT_EQ(delta(7), c.dropped);
	EXPECT_EQ(delta(16), done ? 1u : 0u);
	EXPECT_EQ(nipq, c.entries_left);
	if (done != nullptr) {
		std::vector<uint8_t> b = packet_bytes(done);
		ASSERT_EQ(b.size(), 20 + pl.size());
		EXPECT_EQ(b[0], 0x45);
		EXPECT_EQ(size_t(b[2] << 8 | b[3]), b.size());
		EXPECT_EQ(b[6] | b[7], 0);
		EXPECT_EQ(b[4] << 8 | b[5], 0x1234);
		EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), pl);
		m_freem(done);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, ReassRuns,
    ::testing::Combine(::testing::ValuesIn(run_cases), ::testing::Bool()),
    [](const auto &info) {
	    return std::string(std::get<0>(info.param).name) +
		(std::get<1>(info.param) ? "_cluster" : "_plain");
    });

TEST_F(Reass, FirstFragmentOptionsStayAndDatagramsAreKeptApart)
{
	std::vector<uint8_t> pl = payload_of(16);
	std::vector<uint8_t> opt = {0x94, 4, 0, 0};	// router alert
	EXPECT_EQ(ip_reass(make_frag(pl, {8, 8, false}, 1, false), 20), nullptr);
	EXPECT_EQ(ip_reass(make_frag(pl, {8, 8, false}, 2, false), 20), nullptr);
	EXPECT_EQ(nipq, 2);
	// The first fragment comes last and has a 24-byte header; the result takes that header, so its
	// total is 24 + 16 = 40. Datagram 2 stays queued, since its identification differs.
	mbuf *m = ip_reass(make_frag(pl, {0, 8, true}, 1, false, opt), 24);
	ASSERT_NE(m, nullptr);
	std::vector<uint8_t> b = packet_bytes(m);
	ASSERT_EQ(b.size(), 24u + 16);
	EXPECT_EQ(b[0], 0x46);
	EXPECT_EQ(b[2] << 8 | b[3], 40);
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 24), opt);
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.end()), pl);
	m_freem(m);
	EXPECT_EQ(nipq, 1);
}

TEST_F(Reass, SeventeenthRunReleasesTheEntry)
{
	std::vector<uint8_t> pl = payload_of(17 * 16);
	// 8 bytes at every 16th leave gaps, so no two fragments join and each is a run of its own. The
	// 17th run passes the limit of 16 and word 7 rises by 17, the 16 held and the new one.
	for (uint32_t i = 0; i < 16; i++)
		ASSERT_EQ(ip_reass(make_frag(pl, {i * 16, 8, true}, 7, false), 20), nullptr);
	EXPECT_EQ(nipq, 1);
	EXPECT_EQ(delta(7), 0u);
	ASSERT_EQ(ip_reass(make_frag(pl, {16 * 16, 8, true}, 7, false), 20), nullptr);
	EXPECT_EQ(nipq, 0);
	EXPECT_EQ(delta(7), 17u);
}

// A datagram of exactly 65535 bytes is delivered; one byte more is refused.
TEST_F(Reass, TotalLengthBound)
{
	for (uint32_t total : {65535u, 65536u}) {
		// The 20 header bytes count: 65515 bytes of payload pass and 65516 do not. Both are cut
		// into 44 fragments of 1480 bytes and a last one of 395 or 396, so the refusal comes with
		// that last one.
		uint32_t size = total - 20;
		std::vector<uint8_t> pl = payload_of(size);
		mbuf *r = nullptr;
		uint16_t id = uint16_t(total);
		for (uint32_t off = 0; off < size; off += 1480) {
			uint32_t len = size - off > 1480 ? 1480 : size - off;
			ASSERT_EQ(r, nullptr);
			r = ip_reass(make_frag(pl, {off, len, off + len < size}, id, true), 20);
		}
		if (total == 65535) {
			ASSERT_NE(r, nullptr);
			EXPECT_EQ(m_pkthdr(r).len, 65535);
			std::vector<uint8_t> b = packet_bytes(r);
			EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), pl);
			m_freem(r);
			EXPECT_EQ(delta(5), 0u);
		} else {
			EXPECT_EQ(r, nullptr);
			EXPECT_EQ(delta(5), 1u);
			EXPECT_EQ(delta(16), 1u);
		}
	}
	EXPECT_EQ(nipq, 0);
}

TEST_F(Reass, BadFragmentsAreDropped)
{
	std::vector<uint8_t> pl = payload_of(16);
	// The packets' own headers say 20 bytes; in the last two cases it is the hlen argument that is
	// wrong, 60 against a 28-byte packet and 16 below the minimum.
	struct {
		const char *what;
		frag f;
		int hlen;
	} cases[] = {
		{"empty payload", {0, 0, true}, 20},
		{"header length past the packet", {0, 8, true}, 60},
		{"header length below 20", {0, 8, true}, 16},
	};
	for (auto &c : cases) {
		uint32_t d = delta(7);
		EXPECT_EQ(ip_reass(make_frag(pl, c.f, 9, false), c.hlen), nullptr) << c.what;
		EXPECT_EQ(delta(7), d + 1) << c.what;
	}
	EXPECT_EQ(nipq, 0);
}

TEST_F(Reass, SlowTimerExpiresAfterSixtySeconds)
{
	std::vector<uint8_t> pl = payload_of(24);
	// Both datagrams lack bytes 8 to 15, so they can only leave by time: datagram 3 at 5000 + 60
	// and datagram 4 at 5030 + 60. Expiry counts in word 8 and not in word 7.
	time_uptime = 5000;
	ASSERT_EQ(ip_reass(make_frag(pl, {0, 8, true}, 3, false), 20), nullptr);
	ASSERT_EQ(ip_reass(make_frag(pl, {16, 8, false}, 3, false), 20), nullptr);
	time_uptime = 5030;
	ASSERT_EQ(ip_reass(make_frag(pl, {0, 8, true}, 4, false), 20), nullptr);
	time_uptime = 5059;
	ip_slowtimo();
	EXPECT_EQ(nipq, 2);
	// A later fragment does not extend the life of its entry.
	ASSERT_EQ(ip_reass(make_frag(pl, {16, 8, false}, 4, false), 20), nullptr);
	time_uptime = 5060;
	ip_slowtimo();
	EXPECT_EQ(nipq, 1);
	EXPECT_EQ(delta(8), 1u);
	time_uptime = 5090;
	ip_slowtimo();
	EXPECT_EQ(nipq, 0);
	EXPECT_EQ(delta(8), 2u);
	EXPECT_EQ(delta(7), 0u);
}

TEST_F(Reass, EntryLimitEvictsTheOldest)
{
	std::vector<uint8_t> pl = payload_of(24);
	int v = 2;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.maxfragpackets", nullptr, nullptr, &v,
	    sizeof v, nullptr, 0), 0);
	EXPECT_EQ(maxnipq, 2);
	for (uint16_t id = 1; id <= 4; id++)
		ASSERT_EQ(ip_reass(make_frag(pl, {8, 8, true}, id, false), 20), nullptr);
	EXPECT_EQ(delta(37), 2u);
	EXPECT_EQ(nipq, 2);
	// The first entry was evicted: its next fragment makes a new entry,
	// which evicts the third.
	ASSERT_EQ(ip_reass(make_frag(pl, {0, 8, true}, 1, false), 20), nullptr);
	EXPECT_EQ(delta(37), 3u);
	EXPECT_EQ(nipq, 2);
	// A lowered limit: the timer brings nipq down to it.
	maxnipq = 1;
	// Entries released by the timer for the limit, or by ip_drain, count in word 7; eviction by a
	// new datagram counts in word 37.
	ip_slowtimo();
	EXPECT_EQ(nipq, 1);
	EXPECT_EQ(delta(7), 1u);
	ip_drain();
	EXPECT_EQ(nipq, 0);
	EXPECT_EQ(delta(7), 2u);
}

// The zone holds exactly the entry limit: a new datagram still gets an
// entry, the oldest making room for it.
TEST_F(Reass, FullZoneStillTakesNewDatagrams)
{
	uma_keg_t keg = ipq_zone->uz_keg;
	// A multiple of the items per slab, one slab more than the keg has, so that the zone has no
	// spare item above the limit. With a spare one the test could pass even if the new entry were
	// allocated before the oldest is evicted.
	int limit = int(keg->uk_ipers) * int(keg->uk_pages + 1);
	maxnipq = limit;
	maxnipq_update();
	std::vector<uint8_t> pl = payload_of(16);
	for (int id = 1; id <= limit; id++)
		ASSERT_EQ(ip_reass(make_frag(pl, {8, 8, false}, uint16_t(id), false), 20), nullptr);
	ASSERT_EQ(nipq, limit);
	ASSERT_EQ(delta(37), 0u);
	uint16_t id = uint16_t(limit + 1);
	EXPECT_EQ(ip_reass(make_frag(pl, {8, 8, false}, id, false), 20), nullptr);
	EXPECT_EQ(delta(7), 0u) << "the new datagram's fragment was refused";
	EXPECT_EQ(delta(37), 1u);
	mbuf *m = ip_reass(make_frag(pl, {0, 8, true}, id, false), 20);
	ASSERT_NE(m, nullptr);
	m_freem(m);
	EXPECT_EQ(nipq, limit - 1);
}

// No fragment may reach past 65535 bytes: it is refused on arrival and
// takes what its datagram held with it.
TEST_F(Reass, FragmentPast65535IsRefusedOnArrival)
{
	// The bound includes the 20-byte header: 65512 + 8 + 20 is 65540 and refused, 65512 + 3 + 20
	// is 65535 and kept. 65528 is the highest offset the header can express. What datagram 22 held
	// is released too, but word 7 does not count it.
	std::vector<uint8_t> pl = payload_of(65536);
	EXPECT_EQ(ip_reass(make_frag(pl, {65528, 8, false}, 21, false), 20), nullptr);
	EXPECT_EQ(nipq, 0);
	EXPECT_EQ(delta(5), 1u);
	ASSERT_EQ(ip_reass(make_frag(pl, {0, 8, true}, 22, false), 20), nullptr);
	EXPECT_EQ(ip_reass(make_frag(pl, {65512, 8, true}, 22, false), 20), nullptr);
	EXPECT_EQ(nipq, 0);
	EXPECT_EQ(delta(5), 2u);
	// Ending at exactly 65535 bytes is kept.
	EXPECT_EQ(ip_reass(make_frag(pl, {65512, 3, false}, 23, false), 20), nullptr);
	EXPECT_EQ(nipq, 1);
	EXPECT_EQ(delta(5), 2u);
	EXPECT_EQ(delta(7), 0u);
}

// Small fragments give their receive clusters back; large ones keep them.
TEST_F(Reass, SmallFragmentsAreCopiedOutOfClusters)
{
	std::vector<uint8_t> pl = payload_of(4000);
	u_int clusters = mbstat.m_mclusts;
	// These 39 touching fragments make a single run from 8 to 320, so the limit of 16 runs does
	// not stop them.
	for (uint32_t off = 8; off < 8 * 40; off += 8)
		ASSERT_EQ(ip_reass(make_frag(pl, {off, 8, true}, 31, true), 20), nullptr);
	ASSERT_EQ(ip_reass(make_frag(pl, {2000, 1000, true}, 31, true), 20), nullptr);
	ASSERT_EQ(ip_reass(make_frag(pl, {3000, 1000, false}, 31, true), 20), nullptr);
	EXPECT_EQ(held().clusters, 0u);
	EXPECT_EQ(mbstat.m_mclusts, clusters);
	// Fills the hole from 320 to 2000. At 1680 bytes it is large enough to keep its cluster, while
	// the 1000-byte ones were copied.
	ASSERT_EQ(ip_reass(make_frag(pl, {320, 1680, true}, 31, true), 20), nullptr);
	EXPECT_EQ(held().clusters, 1u);
	mbuf *m = ip_reass(make_frag(pl, {0, 8, true}, 31, true), 20);
	ASSERT_NE(m, nullptr);
	std::vector<uint8_t> b = packet_bytes(m);
	ASSERT_EQ(b.size(), 20 + pl.size());
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.end()), pl);
	m_freem(m);
	EXPECT_EQ(mbstat.m_mclusts, clusters);
}

struct bound_case {
	const char *name;
	int *setting;
	int value;
	std::vector<std::pair<uint16_t, frag>> frags;	// datagram, fragment
	int entries_left;
	uint32_t dropped;	// word 7
	uint32_t evicted;	// word 37
};

// A run's first fragment of 1480 bytes in a cluster holds the cluster and
// two mbufs (its cluster's and the pulled-up header's or the descriptor's);
// each such fragment joining the run adds a cluster and its mbuf.
constexpr int BIG = 2 * MSIZE + MCLBYTES;

TEST_F(Reass, BoundsOnFragmentsAndBytes)
{
	// Passing a bound of one datagram releases it and counts its fragments in word 7: with 4
	// allowed, the fifth drops 5. Passing a bound on the whole queue evicts the oldest entry and
	// counts 1 in word 37, even when the new fragment belongs to that entry. For bytes of one run,
	// the first big fragment costs BIG and the next MCLBYTES + MSIZE, so two fit in 2 * BIG and a
	// third does not.
	const bound_case cases[] = {
	    {"fragments of one datagram", &ip_frag_bounds.datagram_frags, 4,
		{{1, {0, 8, true}}, {1, {8, 8, true}}, {1, {16, 8, true}}, {1, {24, 8, true}},
		    {1, {32, 8, true}}},
		0, 5, 0},
	    {"bytes of one datagram", &ip_frag_bounds.datagram_bytes, 2 * BIG,
		{{1, {0, 1480, true}}, {1, {1480, 1480, true}}, {1, {2960, 1480, true}}},
		0, 3, 0},
	    {"fragments in all", &ip_frag_bounds.frags, 3,
		{{1, {8, 8, true}}, {2, {8, 8, true}}, {3, {8, 8, true}}, {4, {8, 8, true}}},
		3, 0, 1},
	    {"bytes in all", &ip_frag_bounds.bytes, 2 * BIG,
		{{1, {1480, 1480, true}}, {2, {1480, 1480, true}}, {3, {1480, 1480, true}}},
		2, 0, 1},
	    {"one datagram passing the bytes in all", &ip_frag_bounds.bytes, 2 * BIG,
		{{1, {1480, 1480, true}}, {1, {2960, 1480, true}}, {1, {4440, 1480, true}}},
		0, 0, 1},
	    {"no bound", &ip_frag_bounds.datagram_frags, -1,
		{{1, {0, 8, true}}, {1, {8, 8, true}}, {1, {16, 8, true}}}, 1, 0, 0},
	};
	std::vector<uint8_t> pl = payload_of(8000);
	for (const bound_case &c : cases) {
		SCOPED_TRACE(c.name);
		ip_drain();
		// Taken after the drain, which counts the previous case's leftovers in word 7.
		before = ipstat_words();
		int saved_value = *c.setting;
		*c.setting = c.value;
		for (auto &[id, f] : c.frags)
			ASSERT_EQ(ip_reass(make_frag(pl, f, id, true), 20), nullptr);
		EXPECT_EQ(nipq, c.entries_left);
		EXPECT_EQ(delta(7), c.dropped);
		EXPECT_EQ(delta(37), c.evicted);
		held_t h = held();
		EXPECT_TRUE(ip_frag_bounds.frags < 0 || h.frags <= uint32_t(ip_frag_bounds.frags));
		EXPECT_TRUE(ip_frag_bounds.bytes < 0 || h.bytes <= uint32_t(ip_frag_bounds.bytes));
		*c.setting = saved_value;
	}
}

TEST_F(Reass, BoundsAreSettableByName)
{
	const char *names[] = {"net.inet.ip.maxfragsperdatagram",
	    "net.inet.ip.maxfragbytesperdatagram", "net.inet.ip.maxfrags",
	    "net.inet.ip.maxfragbytes"};
	int *vars[] = {&ip_frag_bounds.datagram_frags, &ip_frag_bounds.datagram_bytes,
	    &ip_frag_bounds.frags, &ip_frag_bounds.bytes};
	for (size_t i = 0; i < 4; i++) {
		int got = 0;
		size_t len = sizeof got;
		ASSERT_EQ(kernel_sysctlbyname(nullptr, names[i], &got, &len, nullptr, 0, nullptr, 0),
		    0) << names[i];
		EXPECT_EQ(got, *vars[i]) << names[i];
		EXPECT_GT(got, 0) << names[i];
		int v = 77;
		ASSERT_EQ(kernel_sysctlbyname(nullptr, names[i], nullptr, nullptr, &v, sizeof v,
		    nullptr, 0), 0) << names[i];
		EXPECT_EQ(*vars[i], 77) << names[i];
	}
	// The queue's bounds default to a quarter of the cluster pool.
	EXPECT_EQ(saved[2], nmbclusters / 4);
	EXPECT_EQ(saved[3], nmbclusters / 4 * MCLBYTES);
}

// Fragments at 8, 16, 24 ... each touching the run before, each in its
// own receive cluster, more of them than the pool has clusters: the
// queue never holds more than its bound and clusters can still be had.
TEST_F(Reass, TouchingFragmentFloodLeavesTheClusterPool)
{
	constexpr uint32_t PER = 8000;	// fragments per datagram (offsets 8 .. 64000)
	std::vector<uint8_t> pl = payload_of(8 * (PER + 2));
	u_int clusters = mbstat.m_mclusts;
	uint32_t n = uint32_t(nmbclusters) + 64;
	uint32_t bound = uint32_t(ip_frag_bounds.bytes) / MCLBYTES;
	for (uint32_t i = 0; i < n; i++) {
		// Offset 0 is never sent and the more-fragments bit is always set, so no datagram
		// completes and only the bounds can shrink the queue. After 8000 fragments the offsets
		// start again under the next identification: fragment 8000 is datagram 101 at offset 8.
		mbuf *m = make_frag(pl, {8 * (1 + i % PER), 8, true}, uint16_t(100 + i / PER), true);
		ASSERT_NE(m, nullptr) << "no cluster for fragment " << i << " of " << n;
		ASSERT_EQ(ip_reass(m, 20), nullptr);
		ASSERT_LE(mbstat.m_mclusts - clusters, bound) << "fragment " << i;
	}
	held();
	mbuf *c = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	EXPECT_NE(c, nullptr);
	m_freem(c);
	EXPECT_EQ(delta(6), n);
}

TEST_F(Reass, MaxfragpacketsRefusesBelowMinusOne)
{
	int v = -2;
	// -2 must fail without touching the 1000 set by SetUp; -1 is still accepted and stored.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.maxfragpackets", nullptr, nullptr, &v,
	    sizeof v, nullptr, 0), 22);
	EXPECT_EQ(maxnipq, 1000);
	v = -1;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.maxfragpackets", nullptr, nullptr, &v,
	    sizeof v, nullptr, 0), 0);
	EXPECT_EQ(maxnipq, -1);
	int got = 0;
	size_t len = sizeof got;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.fragpackets", &got, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(got, 0);
}

} // namespace ip_reass_t
