// The filter store: installs, replacements with counter carry-over,
// deletes and lookups, names, the yield check, counter and log queries,
// the statistics and log requests of both sides and the resets, the
// forwarding engines' through a stand-in of the peer layer's table.

#include "dfw_fixture.h"
#include "machine/host_mbuf.h"
#include "net/dfw/dfw_store.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/mbuf.h"

using namespace kernel;
using namespace dfwt;

namespace {

constexpr int K_EOPNOTSUPP = 45;	// the kernel's number (the host's differs)

// The store is set up once and shared by all tests of the suite, so each test has to leave it
// empty. The loop starts again from index 0 after every delete, since the entry it stood on is
// gone.
struct DfwStore : ::testing::Test {
	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		dfw_store_init();
	}
	void TearDown() override
	{
		for (uint32_t i = ift_getnext_index(&dfw_tables, 0); i != 0;
		     i = ift_getnext_index(&dfw_tables, 0))
			EXPECT_EQ(dfw_request(3, 2, uint16_t(i), nullptr, nullptr, nullptr, nullptr), 0);
	}
};

// The id byte sets programs apart; tests give a different one to each program and reuse it to send
// the same program again. Term c counts in counter c.
image
counted(const std::string &name, std::vector<std::string> counters, uint8_t id)
{
	image im;
	im.name = name;
	im.id[0] = id;
	im.counters = std::move(counters);
	for (uint32_t c = 0; c < im.counters.size(); c++) {
		im.terms.push_back(term{0, 0, DFW_TF_COUNT, 0, c, 0, 0, c});
		im.text.push_back(term_end(c));
	}
	// Without counters there are no terms, so a single no-match text keeps the program from being
	// empty.
	if (im.text.empty())
		im.text.push_back(nomatch);
	return im;
}

// Finds the counter through the image's computed layout, at counters + c * DFW_COUNTER_LEN +
// DFW_C_PACKETS. The number c is not checked against the image's counter count, so the caller must
// keep it in range.
uint32_t
packets(dfw_program_header *h, uint32_t c)
{
	dfw_layout L;
	dfw_layout_of(h, &L);
	return host32_get(reinterpret_cast<uint8_t *>(h) + L.counters + c * DFW_COUNTER_LEN +
	    DFW_C_PACKETS);
}

// Stands in for traffic by writing into the image itself. This works on an installed filter
// because the store keeps the very image it was given instead of a copy.
void
set_packets(dfw_program_header *h, uint32_t c, uint32_t v)
{
	dfw_layout L;
	dfw_layout_of(h, &L);
	host32_put(reinterpret_cast<uint8_t *>(h) + L.counters + c * DFW_COUNTER_LEN + DFW_C_PACKETS, v);
}

TEST_F(DfwStore, InstallReplaceDelete)
{
	uint16_t idx;
	uint32_t len;
	dfw_program_header *out;
	image a = counted("fw-in", {"keep", "drop"}, 1);
	dfw_program_header *ha = kimage(a);
	EXPECT_EQ(dfw_request(1, 0, 7, ha, &idx, &len, &out), 0);
	EXPECT_EQ(idx, 7);
	EXPECT_EQ(len, dfw_image_size(ha));
	// The image now belongs to the store, yet ha stays usable for as long as this program is
	// installed.
	EXPECT_EQ(out, ha);
	// The entry is looked up once and used across the replacements below: a new program changes
	// its dfw_dph and dfw_gen, not the entry's address.
	dfw_t *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, 7));
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->dfw_af, 2);	// family 0 is taken as 2
	const uint32_t gen = e->dfw_gen;
	set_packets(ha, 0, 11);
	set_packets(ha, 1, 22);

	// The same program again: nothing changes, the new copy is released.
	EXPECT_EQ(dfw_request(2, 2, 7, kimage(a), &idx, &len, &out), 0);
	// Length 0 reports that no new program went in, so the old image, its generation and its
	// counts must all still be there.
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(e->dfw_dph, ha);
	EXPECT_EQ(e->dfw_gen, gen);
	EXPECT_EQ(packets(ha, 0), 11u);

	// A new program: "keep" survives by name, "fresh" starts at 0.
	dfw_program_header *hb = kimage(counted("fw-in", {"fresh", "keep"}, 2));
	EXPECT_EQ(dfw_request(1, 2, 7, hb, &idx, &len, &out), 0);
	EXPECT_EQ(e->dfw_dph, hb);
	EXPECT_GT(e->dfw_gen, gen);
	EXPECT_EQ(packets(hb, 0), 0u);
	// The 11 packets counted in slot 0 of the old program move to slot 1 of the new one, because
	// "keep" is matched by name and not by position. The 22 of "drop" have no successor.
	EXPECT_EQ(packets(hb, 1), 11u);

	// Indexes 0 and 65535 are refused for an install, and operation 2 needs an image. Deleting or
	// getting the absent filter 9 gives ENOENT, as does asking for the one after 7, the last.
	const struct {
		int op;
		uint16_t index;
		bool image;
		int want;
	} errors[] = {
		{1, 0, true, EINVAL}, {1, 65535, true, EINVAL}, {2, 9, false, EINVAL},
		{3, 9, false, ENOENT}, {4, 9, false, ENOENT}, {5, 7, false, ENOENT},
		{0, 7, false, K_EOPNOTSUPP}, {6, 7, false, K_EOPNOTSUPP},
	};
	for (const auto &c : errors) {
		dfw_program_header *h = c.image ? kimage(a) : nullptr;
		EXPECT_EQ(dfw_request(c.op, 2, c.index, h, nullptr, nullptr, nullptr), c.want)
		    << c.op << " " << c.index;
		// A refused install leaves the image with the caller, whereas a successful one hands it
		// over, so it is freed only here.
		if (h != nullptr)
			free(h, M_IPFW);
	}
	EXPECT_EQ(dfw_request(1, 2, 3, kimage(counted("fw-out", {}, 3)), nullptr, nullptr,
	    nullptr), 0);
	// The next filter is found by index order, not by order of installation: 3 was added after 7,
	// and 7 still follows it.
	EXPECT_EQ(dfw_request(5, 2, 3, nullptr, &idx, nullptr, &out), 0);
	EXPECT_EQ(idx, 7);
	EXPECT_EQ(dfw_request(4, 2, 3, nullptr, &idx, &len, &out), 0);
	EXPECT_EQ(dfw_request(3, 2, 3, nullptr, &idx, &len, &out), 0);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(dfw_request(4, 2, 3, nullptr, nullptr, nullptr, nullptr), ENOENT);
}

// "lo0" is also the start of "lo0-in", which has the lower index. A search by prefix would return
// 4 for it, so getting 9 proves that the whole name is compared.
TEST_F(DfwStore, Names)
{
	ASSERT_EQ(dfw_request(1, 2, 4, kimage(counted("lo0-in", {}, 1)), nullptr, nullptr,
	    nullptr), 0);
	ASSERT_EQ(dfw_request(1, 2, 9, kimage(counted("lo0", {}, 2)), nullptr, nullptr,
	    nullptr), 0);
	// A value that neither filter has shows that the lookup writes the index; after a failed one
	// it must be 0.
	uint16_t idx = 99;
	EXPECT_NE(dfw_get_by_name("lo0", 3, &idx), nullptr);
	EXPECT_EQ(idx, 9);
	EXPECT_EQ(dfw_get_by_name("lo0-in", 6, &idx), static_cast<dfw_t *>(ift_lookup(&dfw_tables, 4)));
	EXPECT_EQ(dfw_get_by_name("lo", 2, &idx), nullptr);
	EXPECT_EQ(idx, 0);
	EXPECT_EQ(dfw_get_by_name("", 0, &idx), nullptr);
	char buf[140];
	dfw_get_filter_name(4, buf, sizeof buf);
	EXPECT_STREQ(buf, "lo0-in");
	dfw_get_filter_name(5, buf, sizeof buf);
	EXPECT_STREQ(buf, "Unknown");
}

TEST(DfwYield, ComparesTheWholeTime)
{
	// The limit is 5000 microseconds, and a check is due only beyond it. In the last row 1.999 to
	// 2.005 seconds is 6 ms, so it is due although the microsecond field went down.
	const struct {
		kernel::timeval last, now;
		bool due;
	} cases[] = {
		{{1, 0}, {1, 5000}, false},
		{{1, 0}, {1, 5001}, true},
		{{1, 999000}, {2, 1000}, false},	// 2 ms across a second
		{{1, 100}, {3, 100}, true},		// 2 s, same microseconds
		{{1, 999000}, {2, 5000}, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dfw_sleep_due(c.last, c.now), c.due)
		    << c.last.tv_sec << "." << c.last.tv_usec << " -> " << c.now.tv_sec << "."
		    << c.now.tv_usec;
}

// Joins the chain before cutting it into records, since a record may lie across two mbufs. The
// first reserve bytes are skipped and an incomplete tail is ignored. Records are appended and the
// result is the vector's whole size, so a reused vector must be cleared first; a null chain adds
// nothing.
int
chain_records(mbuf *m, int reserve, std::vector<dfw_counter_rec> *out)
{
	std::vector<uint8_t> b;
	for (; m != nullptr; m = m->next)
		b.insert(b.end(), m->data, m->data + m->len);
	for (size_t at = size_t(reserve); at + sizeof(dfw_counter_rec) <= b.size();
	     at += sizeof(dfw_counter_rec)) {
		dfw_counter_rec r;
		memcpy(&r, &b[at], sizeof r);
		out->push_back(r);
	}
	return int(out->size());
}

TEST_F(DfwStore, CounterQueriesAndReset)
{
	// Twelve counters c0 to c11 and then tcp12 and tcp13: more than one answer can hold, with two
	// names that share a beginning.
	std::vector<std::string> names;
	for (int i = 0; i < 14; i++)
		names.push_back(i < 12 ? "c" + std::to_string(i) : "tcp" + std::to_string(i));
	image im = counted("f", names, 1);
	dfw_program_header *h = kimage(im);
	ASSERT_EQ(dfw_request(1, 2, 1, h, nullptr, nullptr, nullptr), 0);
	for (uint32_t c = 0; c < 14; c++)
		set_packets(h, c, 100 + c);

	mbuf *m = nullptr;
	// Starts at counter 2 and leaves 24 bytes in front for a header. Twelve counters remain from
	// there, but the answer stops after ten, c2 to c11.
	ASSERT_EQ(dfw_counter_get(h, 24, nullptr, 0, 2, 0, &m), 0);
	std::vector<dfw_counter_rec> recs;
	EXPECT_EQ(chain_records(m, 24, &recs), 10);	// at most ten without a name
	EXPECT_EQ(m_pkthdr(m).len, 24 + 10 * 152);
	EXPECT_STREQ(recs[0].name, "c2");
	EXPECT_EQ(recs[0].packets, 102u);
	m_freem(m);
	recs.clear();
	ASSERT_EQ(dfw_counter_get(h, 0, "tcp12", 5, 0, 0, &m), 0);
	EXPECT_EQ(chain_records(m, 0, &recs), 1);
	EXPECT_EQ(recs[0].packets, 112u);
	m_freem(m);
	EXPECT_EQ(dfw_counter_get(h, 0, nullptr, 0, 0, 1, &m), 0);	// no policers
	// Having nothing to report is a success with a null chain, not an error.
	EXPECT_EQ(m, nullptr);

	// Reset by counter name: the first match only.
	EXPECT_EQ(dfwstats_reset(1, 2, 1, 3, "f", "tcp"), 0);
	EXPECT_EQ(packets(h, 12), 0u);
	// "tcp" matches both tcp12 and tcp13 by their beginning; the second keeps its 113 packets.
	EXPECT_EQ(packets(h, 13), 113u);
	// With no counter name every counter of the filter is cleared, the one spared above included.
	EXPECT_EQ(dfwstats_reset(1, 2, 1, 0, "f", nullptr), 0);
	EXPECT_EQ(packets(h, 13), 0u);
	EXPECT_EQ(dfwstats_reset(1, 2, 2, 0, "no", nullptr), ENOENT);
	// No filter name means all filters, but a counter name that matches nowhere is still ENOENT.
	EXPECT_EQ(dfwstats_reset(1, 2, 0, 4, nullptr, "none"), ENOENT);
	// While another reset sleeps, a second one reports that it did not run.
	busy_clearing = true;
	EXPECT_EQ(dfwstats_reset(1, 2, 0, 0, nullptr, nullptr), EBUSY);
	// The flag is global, so it has to be lowered again or later resets would be refused as well.
	busy_clearing = false;
	EXPECT_EQ(dfwstats_reset(2, 2, 0, 0, nullptr, nullptr), K_EOPNOTSUPP);
}

// The forwarding engines' side, as the peer layer would install it: every
// call is recorded, and a query answers with one mbuf.
struct fake_pfe {
	// The peer layer's table holds plain function pointers, which cannot carry an object, so the
	// recorded calls and the switches are static. The constructor resets them to keep one test
	// from seeing another's.
	static inline std::vector<std::string> calls;
	static inline int fail = 0;
	static inline bool lcc = false;
	static int note(const std::string &c)
	{
		calls.push_back(c);
		return fail;
	}
	// Setting fail makes each later call return that value; a query then gives no mbuf, as a real
	// failure or a postponed answer would.
	static int reply(const std::string &c, mbuf **out)
	{
		*out = fail == 0 ? m_gethdr(M_DONTWAIT, MT_DATA) : nullptr;
		return note(c);
	}
	static constexpr dfw_pfe_ops ops = {
		[](uint16_t i) { return note("reset_all " + std::to_string(i)); },
		[](uint16_t i) { return note("psa_reset_all " + std::to_string(i)); },
		[](uint16_t i, const char *n, int l) {
			// The counter name comes with a length, so just that many characters are recorded; "-"
			// stands for a reset without a counter name.
			return note("reset " + std::to_string(i) + " " + std::string(n ? n : "-", n ? l : 1));
		},
		[](uint16_t i) { return note("psa_reset " + std::to_string(i)); },
		[](int af, uint16_t i, const char *, int, uint32_t start, int kind, mbuf **out) {
			return reply("counters " + std::to_string(af) + " " + std::to_string(i) + " " +
			    std::to_string(start) + " " + std::to_string(kind), out);
		},
		[](int, uint16_t i, const char *, int, uint32_t, int, mbuf **out) {
			return reply("psa " + std::to_string(i), out);
		},
		[](int, uint16_t i, uint32_t ifi, const kernel::timeval *since, int *count, mbuf **out) {
			*count = 1;
			return reply("log " + std::to_string(i) + " " + std::to_string(ifi) +
			    (since ? " since" : ""), out);
		},
		[](int, int) { return note("re_fwstats"); },
	};
	fake_pfe()
	{
		calls.clear();
		fail = 0;
		lcc = false;
		dfw_pfe = &ops;
		pfestat_chassis_is_lcc = [] { return lcc; };
	}
	~fake_pfe()
	{
		dfw_pfe = nullptr;
		pfestat_chassis_is_lcc = nullptr;
	}
};

TEST_F(DfwStore, StatisticsRequests)
{
	image a = counted("lo0-in", {"c0", "c1", "c2"}, 1);
	// Only this filter has a flavor other than the default, which lets the loop see whose flavor
	// was returned.
	a.flavor = 1;
	dfw_program_header *ha = kimage(a);
	ASSERT_EQ(dfw_request(1, 2, 4, ha, nullptr, nullptr, nullptr), 0);
	ASSERT_EQ(dfw_request(1, 2, 9, kimage(counted("lo0-out", {"d0"}, 2)), nullptr, nullptr,
	    nullptr), 0);
	set_packets(ha, 1, 41);

	// By index, by name, and the next one; each answer names its filter.
	const struct {
		int op;
		uint16_t index;
		const char *name;
		int want;
		uint16_t got;
		const char *gotname;
		uint32_t start;
		int records;
	} cases[] = {
		{4, 4, nullptr, 0, 4, "lo0-in", 1, 2},
		{4, 0, "lo0-out", 0, 9, "lo0-out", 0, 1},
		{4, 0, "lo0-in", 0, 4, "lo0-in", 3, 0},		// past the counters: empty
		{5, 0, nullptr, 0, 4, "lo0-in", 0, 3},		// the first filter
		{5, 0, "lo0-in", 0, 9, "lo0-out", 0, 1},	// the name's next one
		{5, 9, nullptr, ENOENT, 9, nullptr, 0, 0},	// none after the last
		{5, 0, "nosuch", EINVAL, 0, nullptr, 0, 0},
		{4, 0, "nosuch", ENOENT, 0, nullptr, 0, 0},
		{4, 5, nullptr, ENOENT, 5, nullptr, 0, 0},
		{4, 0, nullptr, ENOENT, 0, nullptr, 0, 0},
		{6, 4, nullptr, K_EOPNOTSUPP, 4, nullptr, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.index) + " " +
		    (c.name ? c.name : "-"));
		// Index, name and length are both input and output: the request replaces them with those
		// of the filter it found. Fresh copies keep the table unchanged and the rows independent.
		uint16_t idx = c.index;
		char name[128] = {};
		uint8_t namelen = 0, flavor = 99;
		if (c.name != nullptr) {
			namelen = uint8_t(strlen(c.name));
			memcpy(name, c.name, namelen);
		}
		mbuf *m = nullptr;
		EXPECT_EQ(dfwstats_request(c.op, 1, 2, c.start, 0, nullptr, 0, false, &idx, &namelen,
		    name, &m, &flavor), c.want);
		EXPECT_EQ(idx, c.got);
		std::vector<dfw_counter_rec> recs;
		// A failed request leaves the chain null, which counts as no records.
		EXPECT_EQ(chain_records(m, 0, &recs), c.records);
		m_freem(m);
		if (c.want != 0)
			continue;
		EXPECT_EQ(std::string(name, namelen), c.gotname);
		EXPECT_EQ(flavor, c.got == 4 ? 1 : 0);
		if (c.got == 4 && c.start == 1)
			EXPECT_EQ(recs[0].packets, 41u);
	}

	// Where 2 asks the forwarding engines; without them, or for another
	// side, the request is refused.
	uint16_t idx = 4;
	uint8_t namelen = 0;
	mbuf *m = nullptr;
	EXPECT_EQ(dfwstats_request(4, 2, 2, 0, 0, nullptr, 0, false, &idx, &namelen, nullptr, &m,
	    nullptr), K_EOPNOTSUPP);
	EXPECT_EQ(dfwstats_request(4, 3, 2, 0, 0, nullptr, 0, false, &idx, &namelen, nullptr, &m,
	    nullptr), K_EOPNOTSUPP);
	{
		fake_pfe pfe;
		// The family goes to the engines as requested, 28, although filter 4 was installed with
		// family 2; the recorded call shows it together with index 4, start 2 and kind 1.
		EXPECT_EQ(dfwstats_request(4, 2, 28, 2, 1, nullptr, 0, false, &idx, &namelen, nullptr,
		    &m, nullptr), 0);
		EXPECT_NE(m, nullptr);
		m_freem(m);
		EXPECT_EQ(dfwstats_request(4, 2, 2, 0, 1, nullptr, 0, true, &idx, &namelen, nullptr,
		    &m, nullptr), 0);
		m_freem(m);
		fake_pfe::fail = 35;	// the answer comes later
		// The engines' 35 has to reach the caller unchanged, so that it can tell a postponed
		// answer from a refusal.
		EXPECT_EQ(dfwstats_request(4, 2, 2, 0, 0, nullptr, 0, false, &idx, &namelen, nullptr,
		    &m, nullptr), 35);
		EXPECT_EQ(m, nullptr);
		EXPECT_EQ(fake_pfe::calls,
		    (std::vector<std::string>{"counters 28 4 2 1", "psa 4", "counters 2 4 0 0"}));
	}
}

TEST_F(DfwStore, LogRequests)
{
	image im = counted("f", {}, 1);
	ASSERT_EQ(dfw_request(1, 2, 6, kimage(im), nullptr, nullptr, nullptr), 0);
	ASSERT_EQ(dfw_request(1, 2, 7, kimage(counted("g", {}, 2)), nullptr, nullptr, nullptr), 0);
	auto b = im.bytes();
	// The log is global and outlives the filters, so its position and count are reset to make the
	// totals below exact.
	dfw_log_last_entry = 0;
	dfw_log_n_entries = 0;
	uint8_t log[35] = {};
	uint8_t t[52] = {};
	// Two entries for filter 6 and one for filter 7, at uptimes 10, 11 and 12 seconds.
	for (int i = 0; i < 3; i++)
		dfw_log_at(uint16_t(i < 2 ? 6 : 7), b.data(), 35, log, t, {10 + i, 0});

	const struct {
		int op;
		uint16_t index;
		int want;
		uint16_t got;
		int count;
	} cases[] = {
		{4, 6, 0, 6, 2}, {4, 0, 0, 0, 3}, {5, 0, 0, 6, 2}, {5, 6, 0, 7, 1},
		{5, 7, ENOENT, 7, 0},	// past the last filter: nothing, not "any"
		{1, 6, K_EOPNOTSUPP, 6, 0},
	};
	for (const auto &c : cases) {
		uint16_t idx = c.index;
		// Starting from -1 shows that the count is written on the failing rows too, where it must
		// be 0. Index 0 means every filter for operation 4, hence 3 entries, but "before the
		// first" for operation 5, hence filter 6 with 2.
		int count = -1;
		mbuf *m = nullptr;
		EXPECT_EQ(dfwlog_request(c.op, 1, false, nullptr, 2, &idx, 0, &count, &m), c.want)
		    << c.op << " " << c.index;
		EXPECT_EQ(idx, c.got);
		EXPECT_EQ(count, c.count);
		m_freem(m);
	}
	// A time after the first entry's: the later ones only.
	uint16_t idx = 0;
	int count = 0;
	mbuf *m = nullptr;
	// The limit is given as wall-clock time while the entries hold uptimes, hence the boot time is
	// added. Uptime 11 itself is included, so entries 11 and 12 remain.
	kernel::timeval since{boottime.tv_sec + 11, boottime.tv_usec};
	EXPECT_EQ(dfwlog_request(4, 1, true, &since, 2, &idx, 0, &count, &m), 0);
	EXPECT_EQ(count, 2);
	m_freem(m);
	EXPECT_EQ(dfwlog_request(4, 2, false, nullptr, 2, &idx, 0, &count, &m), K_EOPNOTSUPP);
	{
		fake_pfe pfe;
		idx = 6;
		// The next filter is worked out before the engines are asked: index 6 with operation 5
		// reaches them as 7.
		EXPECT_EQ(dfwlog_request(5, 2, true, &since, 2, &idx, 3, &count, &m), 0);
		EXPECT_EQ(count, 1);
		m_freem(m);
		EXPECT_EQ(fake_pfe::calls, std::vector<std::string>{"log 7 3 since"});
	}
}

// Resets on the forwarding engines: everything at once, per filter, or by
// counter name; a line-card chassis asks its routing engines first, and
// the peer layer's errors end the reset.
TEST_F(DfwStore, ForwardingEngineResets)
{
	ASSERT_EQ(dfw_request(1, 2, 5, kimage(counted("lo0-in", {"c0", "tcp"}, 1)), nullptr,
	    nullptr, nullptr), 0);
	ASSERT_EQ(dfw_request(1, 2, 8, kimage(counted("lo0-out", {"tcp"}, 2)), nullptr, nullptr,
	    nullptr), 0);
	fake_pfe pfe;
	using calls = std::vector<std::string>;
	// With no names given, one pair of calls clears everything. It carries the first filter's
	// index, and filter 8 gets no call of its own.
	EXPECT_EQ(dfwstats_reset(2, 2, 0, 0, nullptr, nullptr), 0);
	EXPECT_EQ(fake_pfe::calls, (calls{"reset_all 5", "psa_reset_all 5"}));
	fake_pfe::calls.clear();
	// The filter name is matched by its beginning, and "lo0-ou" fits filter 8 alone.
	EXPECT_EQ(dfwstats_reset(2, 2, 6, 0, "lo0-ou", nullptr), 0);
	EXPECT_EQ(fake_pfe::calls, (calls{"reset 8 -", "psa_reset 8"}));
	fake_pfe::calls.clear();
	// The prefix "lo0" takes in both filters. With a counter name there is no psa_reset call,
	// unlike in the reset above.
	EXPECT_EQ(dfwstats_reset(2, 2, 3, 3, "lo0", "tcp"), 0);
	EXPECT_EQ(fake_pfe::calls, (calls{"reset 5 tcp", "reset 8 tcp"}));
	fake_pfe::calls.clear();
	fake_pfe::lcc = true;
	EXPECT_EQ(dfwstats_reset(2, 2, 0, 0, nullptr, nullptr), 0);
	EXPECT_EQ(fake_pfe::calls, (calls{"re_fwstats", "reset_all 5", "psa_reset_all 5"}));
	fake_pfe::calls.clear();
	// The failure comes from the very first call, so neither of the two resets that would follow
	// may be recorded.
	fake_pfe::fail = 5;
	EXPECT_EQ(dfwstats_reset(2, 2, 0, 0, nullptr, nullptr), 5);
	EXPECT_EQ(fake_pfe::calls, calls{"re_fwstats"});
	fake_pfe::lcc = false;
	fake_pfe::calls.clear();
	// The error on filter 5 ends the walk: its psa_reset is skipped and filter 8 is never tried.
	EXPECT_EQ(dfwstats_reset(2, 2, 3, 0, "lo0", nullptr), 5);
	EXPECT_EQ(fake_pfe::calls, calls{"reset 5 -"});
}

TEST_F(DfwStore, LogQueries)
{
	image im;
	im.text = {nomatch};
	auto b = im.bytes();
	dfw_log_last_entry = 0;
	dfw_log_n_entries = 0;
	uint8_t log[35] = {};
	uint8_t t[52] = {};
	// Entries 0 to 2 belong to filter 6 and the others to 7, at uptimes 10 to 14; odd entries lie
	// on interface 9, even ones on 8. Only entry 1 is both filter 6 and interface 9.
	for (int i = 0; i < 5; i++) {
		log[11] = uint8_t(i % 2 ? 9 : 8);	// interface word (bytes 8-11)
		dfw_log_at(uint16_t(i < 3 ? 6 : 7), b.data(), 35, log, t, {10 + i, 0});
	}
	int count = 0;
	mbuf *m = nullptr;
	kernel::timeval boot{};
	kernel::timeval early{0, 0};
	ASSERT_EQ(dfw_log_get(1, &early, 0, 0, 0, &count, &m, &boot), 0);
	EXPECT_EQ(count, 5);	// a time before the boot gives every entry
	m_freem(m);
	ASSERT_EQ(dfw_log_get(1, nullptr, 6, 9, 0, &count, &m, &boot), 0);
	EXPECT_EQ(count, 1);	// filter 6 on interface 9: entry 1 only
	dfw_log_entry e;
	m_copydata(m, 0, sizeof e, &e);
	uint16_t fi;
	memcpy(&fi, e.index_be, 2);
	EXPECT_EQ(fi, 6);
	EXPECT_EQ(host32_get(e.record + 8), 9u);
	m_freem(m);
	kernel::timeval later{boottime.tv_sec + 13, boottime.tv_usec};
	ASSERT_EQ(dfw_log_get(1, &later, 0, 0, 0, &count, &m, &boot), 0);
	EXPECT_EQ(count, 2);	// uptimes 13 and 14 s
	m_freem(m);
	// Log number 1 is the one queried above; number 2 does not exist.
	EXPECT_EQ(dfw_log_get(2, nullptr, 0, 0, 0, &count, &m, &boot), ENOENT);
}

} // namespace
