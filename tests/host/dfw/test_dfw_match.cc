// The executor over validated images: tests, jump trees with backtracking,
// continue loops, accounting, policers and the log ring.

#include "dfw_fixture.h"
#include "netpfe/peer/pfe_peer.h"
#include "net/if_var.h"

using namespace kernel;
using namespace dfwt;

namespace {

// A key block with the given leading bytes and a log buffer whose bytes
// 4-5 carry the packet length.
struct packet {
	std::vector<uint8_t> key, log;
	packet(std::initializer_list<uint8_t> lead, uint16_t len = 100, uint32_t keylen = KEY35)
	    : key(keylen, 0), log(35, 0)
	{
		std::copy(lead.begin(), lead.end(), key.begin());
		log[4] = uint8_t(len >> 8);
		log[5] = uint8_t(len);
		log[8] = 0xab;
	}
};

struct run_result {
	int action;
	uint8_t cls;
	int sample;
	dfw_ri_out ri;
};

run_result
run(held &h, const packet &p, ifl *intf = nullptr, dfw_police_hook police = nullptr,
    int noif = 0)
{
	run_result r{-1, 0xee, -1, {0, nullptr}};
	r.action = dfw_match(42, h.bytes.data(), uint32_t(p.key.size()), p.key.data(),
	    uint32_t(p.log.size()), p.log.data(), police, nullptr, nullptr, &r.cls, intf, &r.ri,
	    noif, &r.sample);
	return r;
}

uint32_t
counter(held &h, uint32_t c, uint32_t off)
{
	dfw_layout L;
	dfw_layout_of(h.hdr(), &L);
	return host32_get(&h.bytes[L.counters + c * DFW_COUNTER_LEN + off]);
}

TEST(DfwMatch, TestsAndCounters)
{
	held h(simple_image());
	ASSERT_EQ(h.sanitize(KEY35), 0);
	packet tcp({0, 0, 0, 0, 0, 0, 0, 0, 0, 6}, 1500), udp({0, 0, 0, 0, 0, 0, 0, 0, 0, 17});
	auto r = run(h, tcp);
	EXPECT_EQ(r.action, DFW_ACCEPT);
	EXPECT_EQ(r.cls, 7);
	EXPECT_EQ(run(h, udp).action, DFW_DISCARD);
	run(h, tcp);
	EXPECT_EQ(counter(h, 0, DFW_C_PACKETS), 2u);
	EXPECT_EQ(counter(h, 0, DFW_C_BYTES), 3000u);
}

TEST(DfwMatch, EveryTestForm)
{
	// Each program: one test over key bytes 4..7 = 0x0a 0x01 0x02 0x03 that
	// branches on success to term 0 (accept), else falls to no match.
	const struct {
		const char *what;
		std::vector<uint32_t> test;	// branch distance 1 past the no-match word
		int want;
	} cases[] = {
		{"byte equal", {t1(0, 1, 4, 1, 0x0a)}, 0},
		{"byte equal fails", {t1(0, 1, 4, 1, 0x0b)}, 1},
		{"byte greater", {t1(1, 1, 5, 1, 0x00)}, 0},
		{"byte greater is unsigned", {t1(1, 1, 5, 1, 0xff)}, 1},
		{"byte any bit", {t1(2, 1, 6, 1, 0x06)}, 0},
		{"byte all bits", {t1(3, 1, 7, 1, 0x03)}, 0},
		{"byte all bits fails", {t1(3, 1, 7, 1, 0x07)}, 1},
		{"branch on failure", {t1(0, 0, 4, 1, 0x0b)}, 0},
		{"16-bit at the data pointer", {base(4), t2(0, 1, 1, 0x0a01)}, 0},
		{"32-bit equal", {t3(0, 1, 4, 1), 0x0a010203}, 0},
		{"32-bit greater", {t3(1, 1, 4, 1), 0x0a010204}, 1},
		{"masked byte", {base(5), t5(0, 1, 1, 0xf0, 0x01)}, 0},
		{"masked 16-bit", {t6(0, 1, 4, 1), 0x0a000000 | 0x00ff}, 0},
		{"masked 16-bit xor any", {t6(2, 1, 4, 1), 0x00010a00}, 0},
		{"masked 32-bit prefix", {t7(0, 1, 4, 1), 0x0a000000, 0x00ffffff}, 0},
		{"masked 32-bit all after xor", {t7(3, 1, 4, 1), 0x0a010203, 0xffffffff}, 1},
	};
	for (const auto &c : cases) {
		image im;
		im.terms = {term{0, 0, 0, 0, 0, 0, 0, 0}};
		im.text = c.test;
		im.text.push_back(nomatch);
		im.text.push_back(term_end(0));
		im.terms[0].termword = uint32_t(im.text.size() - 1);
		held h(im);
		ASSERT_EQ(h.sanitize(KEY35), 0) << c.what;
		packet p({0, 0, 0, 0, 0x0a, 0x01, 0x02, 0x03});
		EXPECT_EQ(run(h, p).action, c.want) << c.what;
	}
}

TEST(DfwMatch, JumpTreeLongestPrefix)
{
	held h(tree_image(4));
	ASSERT_EQ(h.sanitize(KEY35), 0);
	const struct {
		uint8_t a, b;
		int action;
		uint8_t cls;
	} cases[] = {
		{10, 1, DFW_REJECT, 255},	// the /16 leaf
		{10, 0, DFW_ACCEPT, 1},		// leaf misses at bit 15: back to /8
		{10, 129, DFW_ACCEPT, 1},	// walk ends at 511: the remembered /8
		{11, 1, DFW_DISCARD, 0xee},	// nothing: the no-match word after the tree
	};
	for (const auto &c : cases) {
		packet p({0, 0, 0, 0, c.a, c.b, 2, 3});
		auto r = run(h, p);
		EXPECT_EQ(r.action, c.action) << int(c.a) << "." << int(c.b);
		EXPECT_EQ(r.cls, c.cls) << int(c.a) << "." << int(c.b);
	}
}

TEST(DfwMatch, ContinueLoopStopsAndAccepts)
{
	image im;
	im.terms = {term{DFW_CONTINUE, 0, DFW_TF_COUNT, 0, 0, 0, 0, 0}};
	im.counters = {"loops"};
	im.text = {term_end(0)};
	held h(im);
	ASSERT_EQ(h.sanitize(KEY35), 0);
	const uint32_t before = dfw_stats.vtree_section_loop;
	EXPECT_EQ(run(h, packet({})).action, DFW_ACCEPT);
	EXPECT_EQ(dfw_stats.vtree_section_loop, before + 1);
	EXPECT_EQ(counter(h, 0, DFW_C_PACKETS), 257u);

	// A continue that goes on elsewhere ends there.
	im.terms = {term{DFW_CONTINUE, 0, 0, 1, 0, 0, 0, 0}, term{DFW_REJECT, 3, 0, 0, 0, 0, 0, 1}};
	im.text = {term_end(0), term_end(1)};
	held h2(im);
	ASSERT_EQ(h2.sanitize(KEY35), 0);
	EXPECT_EQ(run(h2, packet({})).action, DFW_REJECT);
}

TEST(DfwMatch, RoutingInstanceAndSample)
{
	image im;
	im.terms = {term{DFW_ROUTE, 9, DFW_TF_SAMPLE, 0, 0, 0, 1, 0}};
	im.ris = {"default", "blue"};
	im.text = {term_end(0)};
	held h(im);
	ASSERT_EQ(h.sanitize(KEY35), 0);
	auto r = run(h, packet({}));
	EXPECT_EQ(r.action, DFW_ROUTE);
	EXPECT_EQ(std::string(r.ri.name, r.ri.len), "blue");
	EXPECT_EQ(r.sample, 1);
}

TEST(DfwMatch, AccountingOnForwardingHardware)
{
	image im;
	im.terms = {term{DFW_ACCEPT, 0, DFW_TF_COUNT, 0, 0, 0, 0, 1},
	    term{DFW_DISCARD, 0, DFW_TF_COUNT, 0, 1, 0, 0, 3},
	    term{DFW_ACCEPT, 0, DFW_TF_COUNT | DFW_TF_RE_ACCOUNT, 0, 2, 0, 0, 4}};
	im.counters = {"a", "d", "re"};
	// key byte 0: 1 -> term 0, 2 -> term 1, else term 2.
	im.text = {t1(0, 0, 0, 1, 1), term_end(0), t1(0, 0, 0, 1, 2), term_end(1), term_end(2)};
	held h(im);
	ASSERT_EQ(h.sanitize(KEY35), 0);
	ifd dev{};
	ifl lif{};
	lif.ifl_ifd = &dev;
	dev.ifd_fpc = 0;
	pfe_peer_has_hw_firewall = 1;
	for (uint8_t k : {1, 2, 3})
		run(h, packet({k}), &lif);
	EXPECT_EQ(counter(h, 0, DFW_C_PACKETS), 0u);	// the hardware counts it
	EXPECT_EQ(counter(h, 1, DFW_C_PACKETS), 1u);	// discards always count here
	EXPECT_EQ(counter(h, 2, DFW_C_PACKETS), 1u);	// flag 0x4000
	run(h, packet({1}), &lif, nullptr, 1);		// no-interface flag
	EXPECT_EQ(counter(h, 0, DFW_C_PACKETS), 1u);
	dev.ifd_fpc = 255;				// the routing engine's own port
	run(h, packet({1}), &lif);
	EXPECT_EQ(counter(h, 0, DFW_C_PACKETS), 2u);
	pfe_peer_has_hw_firewall = 0;
	run(h, packet({1}), &lif);
	EXPECT_EQ(counter(h, 0, DFW_C_PACKETS), 3u);
}

const uint8_t *
policer_rec(held &h, uint32_t p)
{
	dfw_layout L;
	dfw_layout_of(h.hdr(), &L);
	return &h.bytes[L.policers + p * DFW_POLICER_LEN];
}

TEST(DfwPolice, CreditArithmetic)
{
	image im;
	im.text = {nomatch};
	im.policers = {policer{1000, 10000, 0, 0},		// 1000 bytes a second
	    policer{10, 1000000, 0, DFW_PF_PERCENT},		// 10 % of the bandwidth
	    policer{1ull << 40, 1ull << 33, 0, 0}};		// credit beyond 32 bits
	held h(im);
	ASSERT_EQ(h.sanitize(KEY35), 0);
	dfw_police_state &s = h.state[0];
	// The first packet only starts the clock.
	EXPECT_FALSE(dfw_police_at(policer_rec(h, 0), &s, 5000, 0, {100, 0}));
	EXPECT_EQ(s.ps_credit, 0u);
	// One second later: 1000 bytes of credit; a packet of exactly 1000
	// leaves 0 and is out of profile, charging nothing.
	EXPECT_TRUE(dfw_police_at(policer_rec(h, 0), &s, 1000, 0, {101, 0}));
	EXPECT_EQ(s.ps_credit, 1000u);
	EXPECT_EQ(s.ps_oop, 1u);
	EXPECT_FALSE(dfw_police_at(policer_rec(h, 0), &s, 999, 0, {101, 0}));
	EXPECT_EQ(s.ps_credit, 1u);
	// Half a second (500000 units of 2^-20 s) adds 476; the burst caps it.
	EXPECT_FALSE(dfw_police_at(policer_rec(h, 0), &s, 1, 0, {101, 500000}));
	EXPECT_EQ(s.ps_credit, 476u);	// 1 + (500000 * 1000 >> 20) - 1
	dfw_police_at(policer_rec(h, 0), &s, 1, 0, {200, 0});
	EXPECT_EQ(s.ps_credit, 10000u - 1);
	// Percentage: 10 % of 1 000 000 = 100 000 bytes a second.
	dfw_police_state &p = h.state[1];
	dfw_police_at(policer_rec(h, 1), &p, 1, 1000000, {10, 0});
	EXPECT_FALSE(dfw_police_at(policer_rec(h, 1), &p, 50000, 1000000, {11, 0}));
	EXPECT_EQ(p.ps_credit, 50000u);
	// A credit of 2^33 leaves a large remainder, not a negative one.
	dfw_police_state &b = h.state[2];
	dfw_police_at(policer_rec(h, 2), &b, 1, 0, {1, 0});
	EXPECT_FALSE(dfw_police_at(policer_rec(h, 2), &b, 100, 0, {20, 0}));
	EXPECT_EQ(b.ps_oop, 0u);
}

int
always_out(const uint8_t *pol, dfw_police_state *st, const uint8_t *, uint32_t, uint32_t)
{
	st->ps_oop++;
	return 1;
}

TEST(DfwPolice, OutOfProfileActions)
{
	const struct {
		uint8_t action, flags;
		int want;
	} cases[] = {
		{0, 0, DFW_DISCARD},
		{1, 0, DFW_ACCEPT},			// another out-of-profile action
		{0, DFW_PF_NEVER_DISCARD, DFW_ACCEPT},
	};
	for (const auto &c : cases) {
		image im;
		im.terms = {term{DFW_ACCEPT, 0, DFW_TF_POLICE, 0, 0, 0, 0, 0}};
		im.policers = {policer{1, 1, c.action, c.flags}};
		im.text = {term_end(0)};
		held h(im);
		ASSERT_EQ(h.sanitize(KEY35), 0);
		EXPECT_EQ(run(h, packet({}), nullptr, always_out).action, c.want);
		EXPECT_EQ(h.state[0].ps_oop, 1u);
	}
}

TEST(DfwLog, RingWrapsAt400)
{
	image im;
	im.terms = {term{DFW_DISCARD, 0x33, DFW_TF_LOG, 0, 0, 0, 0, 0}};
	im.text = {term_end(0)};
	held h(im);
	ASSERT_EQ(h.sanitize(KEY35), 0);
	dfw_log_last_entry = 0;
	dfw_log_n_entries = 0;
	for (int i = 0; i < 401; i++)
		run(h, packet({}));
	EXPECT_EQ(dfw_log_n_entries, 400);
	EXPECT_EQ(dfw_log_last_entry, 399);	// wrote 399 .. 0, then 399 again
	const dfw_log_entry &e = dfw_log_entries[399];
	EXPECT_EQ(e.proto, 2);
	EXPECT_EQ(e.action, DFW_DISCARD);
	EXPECT_EQ(e.index_be[0], 0);
	EXPECT_EQ(e.index_be[1], 42);
	EXPECT_EQ(e.record[0], 0x33);		// the class value over byte 0
	EXPECT_EQ(e.record[5], 100);		// the length field
	EXPECT_EQ(e.record[8], 0xab);

	// An IPv6 record drops bytes 6, 7 and 49.
	uint8_t log6[52];
	for (int i = 0; i < 52; i++)
		log6[i] = uint8_t(i + 1);
	image v6;
	v6.keykind = 3;
	v6.text = {nomatch};
	auto b = v6.bytes();
	uint8_t t[52] = {};
	dfw_log_at(7, b.data(), 52, log6, t, {2, 5000});
	const dfw_log_entry &x = dfw_log_entries[dfw_log_last_entry];
	EXPECT_EQ(x.proto, 6);
	EXPECT_EQ(x.record[6], 0);
	EXPECT_EQ(x.record[7], 0);
	EXPECT_EQ(x.record[49], 0);
	EXPECT_EQ(x.record[48], 49);
	EXPECT_EQ(x.record[51], 52);
	EXPECT_EQ(host64_get(x.uptime_ms), 2005u);
}

} // namespace
