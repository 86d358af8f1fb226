// Reassembly run tables: fragments of one datagram in various orders and
// overlaps, the statistics words they raise and the bytes delivered; the
// run limit, the 65535 bound, the slow timer on a fake clock and the
// entry limit.

#include "inet_fixture.h"

#include <string>

#include "netinet/ip_reass.h"
#include "sys/sysctl.h"
#include "sys/time.h"

namespace ip_reass_t {

using namespace kernel;
using namespace inettest;

struct frag {
	uint32_t off;	// bytes into the payload
	uint32_t len;
	bool mf;
};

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
	p.off = uint16_t((f.off / 8) | (f.mf ? 0x2000 : 0));
	p.payload.assign(pl.begin() + f.off, pl.begin() + f.off + f.len);
	std::vector<uint8_t> b = p.bytes();
	b[4] = uint8_t(id >> 8);
	b[5] = uint8_t(id);
	mbuf *m = ext ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR) : m_gethdr(M_DONTWAIT, MT_DATA);
	m->len = 0;
	EXPECT_EQ(m_append(m, int(b.size()), b.data()), 1);
	m_pkthdr(m).len = int32_t(b.size());
	return m;
}

class Reass : public ::testing::Test {
protected:
	std::vector<uint32_t> before;
	int32_t saved_uptime = 0;
	void SetUp() override
	{
		ip_drain();
		maxnipq = 1000;
		maxnipq_update();
		maxfragsperpacket = 16;
		saved_uptime = time_uptime;
		before = ipstat_words();
	}
	void TearDown() override
	{
		ip_drain();
		time_uptime = saved_uptime;
	}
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
	EXPECT_EQ(delta(37), 1u);
	EXPECT_EQ(nipq, 3);
	// The first entry was evicted: its next fragment makes a new entry,
	// which evicts the second; the timer then brings nipq back to the limit.
	ASSERT_EQ(ip_reass(make_frag(pl, {0, 8, true}, 1, false), 20), nullptr);
	EXPECT_EQ(delta(37), 2u);
	EXPECT_EQ(nipq, 3);
	ip_slowtimo();
	EXPECT_EQ(nipq, 2);
	EXPECT_EQ(delta(7), 1u);
	ip_drain();
	EXPECT_EQ(nipq, 0);
	EXPECT_EQ(delta(7), 3u);
}

TEST_F(Reass, MaxfragpacketsRefusesBelowMinusOne)
{
	int v = -2;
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
