// Output: the header checksum, identifiers, local-traffic marking, the
// bound of 16 table lookups, interface-bound routes, source-route options
// and the output features of a family.

#include "inet_fixture.h"
#include "dfw_programs.h"

#include <array>

#include "net/route/route.h"
#include "netinet/ip/ip_id.h"
#include "netinet/ip/ip_output.h"
#include "sys/timetc.h"

namespace ip_output_t {

using namespace kernel;
using namespace inettest;

std::vector<std::vector<uint8_t>> sent;
int
capture_output(rnh *, mbuf *m, int flags)
{
	EXPECT_EQ(flags, IP_NH_LOCAL);
	auto *mb = static_cast<mbuf *>(m);
	std::vector<uint8_t> b(size_t(m_pkthdr(mb).len));
	m_copydata(mb, 0, int(b.size()), b.data());
	sent.push_back(b);
	m_freem(mb);
	return 0;
}

rnh *
make_nh(uint8_t type = RNH_UNICAST)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	nh->rnh_type = type;
	nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
	nh->rnh_output = capture_output;
	rnh_attach(nh);
	return nh;
}

TEST(IpCheck, ChecksumOverOptionsWhateverTheFieldHeld)
{
	ip_pkt p;
	p.vhl = 0x46;
	p.options = {0x94, 4, 0, 0};
	std::vector<uint8_t> want = p.bytes();
	for (uint16_t junk : {0x0000, 0xffff, 0x1234}) {
		std::vector<uint8_t> b = want;
		b[10] = uint8_t(junk >> 8);
		b[11] = uint8_t(junk);
		ip_header_cksum(b.data());
		EXPECT_EQ(b, want) << junk;
	}
	// A plain header ignores what follows it.
	ip_pkt q;
	std::vector<uint8_t> b = q.bytes();
	b[10] = b[11] = 0x55;
	ip_header_cksum(b.data());
	EXPECT_TRUE(ip_sum_ok(b.data()));
}

TEST(IpCheck, IdentifiersAreSequentialUnlessTheSenderSetsThem)
{
	ip_pkt p;
	std::vector<uint8_t> a = p.bytes(), b = p.bytes();
	ip_id = 0xfffe;
	ip_check(0, a.data());
	ip_check(0, b.data());
	EXPECT_EQ(a[4] << 8 | a[5], 0xfffe);
	EXPECT_EQ(b[4] << 8 | b[5], 0xffff);
	EXPECT_TRUE(ip_sum_ok(b.data()));
	b[4] = 0x12;
	b[5] = 0x34;
	ip_check(IP_RAWOUTPUT, b.data());
	EXPECT_EQ(b[4] << 8 | b[5], 0x1234);
	EXPECT_EQ(ip_id, 0);	// wrapped
	EXPECT_TRUE(ip_sum_ok(b.data()));
}

TEST(IpCheck, LocalTrafficMarking)
{
	lt_feature_status = 1;
	lt_dscp = 46;
	mbuf *m = make_mbuf(ip_pkt{}.bytes(), 0);
	uint8_t h[20] = {0x45, 0x03};
	set_local_traffic_ip4_dscp_bits(m, h);
	EXPECT_EQ(h[1], 0xbb);
	// Transit traffic keeps its byte.
	m_tag *t = m_tag_alloc(0, 28, 0, M_DONTWAIT);
	ASSERT_NE(t, nullptr);
	m_tag_prepend(m, t);
	h[1] = 0x03;
	set_local_traffic_ip4_dscp_bits(m, h);
	EXPECT_EQ(h[1], 0x03);
	lt_feature_status = 0;
	m_tag_delete_chain(m, nullptr);
	set_local_traffic_ip4_dscp_bits(m, h);
	EXPECT_EQ(h[1], 0x03);
	m_freem(m);
	lt_dscp = 0;
}

// A chain of tables: table k sends 10.50/16 to table k+1's table next
// hop. The last table's route decides what the 16th lookup finds.
struct chain {
	std::vector<rtb *> tables;
	std::vector<std::pair<rtb *, rt *>> routes;
	rnh *out = make_nh();
	explicit chain(int n, bool ends_in_table)
	{
		for (int i = 0; i <= n + 1; i++) {
			std::string name = "out-chain-" + std::to_string(i);
			int error = -1;
			rtb *t = make_ipv4_table(uint16_t(80 + i), name.c_str(), IN_RTB_BMCAST, 0,
			    RNH_REJECT, &error);
			EXPECT_EQ(error, 0) << name;
			tables.push_back(t);
		}
		for (int i = 0; i < n; i++)
			add(tables[size_t(i)], table_nh(tables[size_t(i) + 1]));
		add(tables[size_t(n)], ends_in_table ? table_nh(tables[size_t(n) + 1]) : out);
	}
	static rnh *table_nh(rtb *t)
	{
		rnh *nh = nullptr;
		EXPECT_EQ(ip_getnh(t, RNH_TABLE, 0, &nh), 0);
		return nh;
	}
	void add(rtb *t, rnh *nh, uint16_t flags = 0, uint32_t ifindex = 0)
	{
		const uint8_t key[4] = {10, 50, 0, 0};
		rt *r = rt_add(t, 16, key, 0, RT_DAEMON, ifindex, flags, nh, nullptr);
		EXPECT_NE(r, nullptr);
		routes.push_back({t, r});
	}
	~chain()
	{
		for (auto &[t, r] : routes)
			rt_delete(t, r);
		for (rtb *t : tables)
			(void)nettest::drop_table(t);
	}
};

mbuf *
packet_to(std::array<uint8_t, 4> dst, std::vector<uint8_t> opts = {})
{
	ip_pkt p;
	std::copy(dst.begin(), dst.end(), p.dst);
	p.options = opts;
	p.vhl = uint8_t(0x40 | ((20 + opts.size()) / 4));
	return make_mbuf(p.bytes(), 0);
}

TEST(IpOutput, SixteenTableLookupsAtMost)
{
	for (bool ends_in_table : {false, true}) {
		chain c(16, ends_in_table);
		sent.clear();
		auto before = ipstat_words();
		ip_do_randomid = 0;
		ip_id = 500;
		EXPECT_EQ(ip_output(packet_to({10, 50, 1, 1}), c.tables[0], nullptr, 0, nullptr), 0);
		EXPECT_EQ(ipstat_words()[14] - before[14], 1u);
		EXPECT_EQ(ipstat_words()[21], before[21]);
		if (ends_in_table) {
			EXPECT_TRUE(sent.empty());	// the 17th table next hop discards
		} else {
			ASSERT_EQ(sent.size(), 1u);
			EXPECT_EQ(sent[0][4] << 8 | sent[0][5], 500);
			EXPECT_TRUE(ip_sum_ok(sent[0].data()));
			EXPECT_EQ(c.out->rnh_packets, 0u);	// reached through table next hops
		}
	}
}

// Two tables whose routes lead into each other: the walk stops at the
// bound and the packet is discarded.
TEST(IpOutput, TableLoopStopsAtTheBound)
{
	chain c(1, false);
	rtb *t1 = c.tables[1];
	rt_delete(t1, c.routes[1].second);
	c.routes.pop_back();
	c.add(t1, chain::table_nh(c.tables[0]));
	sent.clear();
	auto before = ipstat_words();
	EXPECT_EQ(ip_output(packet_to({10, 50, 1, 1}), c.tables[0], nullptr, 0, nullptr), 0);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(ipstat_words()[21], before[21]);
	EXPECT_EQ(ipstat_words()[14] - before[14], 1u);
}

TEST(IpOutput, ConsecutiveIdentifiersAndRawHeaders)
{
	chain c(0, false);
	ip_do_randomid = 0;
	ip_id = 0x4000;
	sent.clear();
	EXPECT_EQ(ip_output(packet_to({10, 50, 0, 9}), c.tables[0], nullptr, 0, nullptr), 0);
	EXPECT_EQ(ip_output(packet_to({10, 50, 0, 9}), c.tables[0], nullptr, 0, nullptr), 0);
	mbuf *raw = packet_to({10, 50, 0, 9});
	mtod<uint8_t *>(raw)[4] = 0xab;
	mtod<uint8_t *>(raw)[5] = 0xcd;
	EXPECT_EQ(ip_output(raw, c.tables[0], nullptr, IP_RAWOUTPUT, nullptr), 0);
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[0][4] << 8 | sent[0][5], 0x4000);
	EXPECT_EQ(sent[1][4] << 8 | sent[1][5], 0x4001);
	EXPECT_EQ(sent[2][4] << 8 | sent[2][5], 0xabcd);
	EXPECT_EQ(ip_id, 0x4002);
	EXPECT_EQ(c.out->rnh_packets, 3u);
	// Random identifiers leave the counter alone.
	ip_do_randomid = 1;
	idg_reseed = 0;
	EXPECT_EQ(ip_output(packet_to({10, 50, 0, 9}), c.tables[0], nullptr, 0, nullptr), 0);
	EXPECT_EQ(ip_id, 0x4002);
	ASSERT_EQ(sent.size(), 4u);
	uint16_t id;
	memcpy(&id, sent[3].data() + 4, 2);	// placed as drawn
	EXPECT_TRUE(id & 0x8000);	// first period: top bit set
	ip_do_randomid = 0;
}

TEST(IpOutput, InterfaceBoundRouteOnAnotherArrivalUnit)
{
	chain c(0, false);
	rtb *t = c.tables[0];
	// The route's next hop outlives its first route: the core frees an
	// unreferenced one.
	rnh_ref(c.out);
	rt_delete(t, c.routes[0].second);
	c.routes.clear();
	c.add(t, c.out, RTF_IFCHECK, 4242);
	rnh_unref(c.out);
	sent.clear();
	auto before = ipstat_words();
	EXPECT_EQ(ip_output(packet_to({10, 50, 3, 3}), t, nullptr, 0, nullptr), 65);
	EXPECT_EQ(ipstat_words()[21] - before[21], 1u);
	EXPECT_EQ(ipstat_words()[14], before[14]);
	mbuf *m = packet_to({10, 50, 3, 3});
	m_pkthdr(m).rcv_ifl_index = 4242;
	EXPECT_EQ(ip_output(m, t, nullptr, 0, nullptr), 0);
	EXPECT_EQ(sent.size(), 1u);
}

// Routes to two addresses of this system, 192.0.2.10 and 192.0.2.11, in
// table t while the scope lasts.
struct local_hosts {
	rtb *t;
	rt *r1 = nullptr, *r2 = nullptr;
	explicit local_hosts(rtb *table) : t(table)
	{
		rnh *local = make_nh(RNH_LOCAL);
		const uint8_t k1[4] = {192, 0, 2, 10}, k2[4] = {192, 0, 2, 11};
		r1 = rt_add(t, 32, k1, 0, RT_DAEMON, 0, 0, local, nullptr);
		r2 = rt_add(t, 32, k2, 0, RT_DAEMON, 0, 0, local, nullptr);
	}
	~local_hosts()
	{
		for (rt *r : {r1, r2})
			if (r != nullptr)
				rt_delete(t, r);
	}
	local_hosts(const local_hosts &) = delete;
	local_hosts &operator=(const local_hosts &) = delete;
};

// A loose source route whose first hop is this system: the destination
// moves to the first hop that is not local, and the pointer by 4 per hop.
TEST(IpOutput, LooseSourceRouteSkipsLocalHops)
{
	chain c(0, false);
	rtb *t = c.tables[0];
	local_hosts own(t);
	ASSERT_NE(own.r1, nullptr);
	ASSERT_NE(own.r2, nullptr);
	std::vector<uint8_t> lsrr = {131, 15, 4, 192, 0, 2, 11, 10, 50, 7, 7, 10, 50, 8, 8, 1};
	sent.clear();
	EXPECT_EQ(ip_output(packet_to({192, 0, 2, 10}, lsrr), t, nullptr, 0, nullptr), 0);
	ASSERT_EQ(sent.size(), 1u);
	const std::vector<uint8_t> &h = sent[0];
	EXPECT_EQ(std::vector<uint8_t>(h.begin() + 16, h.begin() + 20),
	    (std::vector<uint8_t>{10, 50, 7, 7}));
	EXPECT_EQ(h[22], 12);	// two hops consumed
	EXPECT_EQ(std::vector<uint8_t>(h.begin() + 23, h.begin() + 31),
	    (std::vector<uint8_t>{192, 0, 2, 10, 192, 0, 2, 11}));
	EXPECT_TRUE(ip_sum_ok(h.data()));
	// To a multicast destination: refused.
	EXPECT_EQ(ip_output(packet_to({224, 0, 0, 5}, lsrr), t, nullptr, 0, nullptr), 49);
}

// Prespecified timestamps with room for two entries, both local: both
// are stamped, the last ending exactly at the option's end. A pointer
// inside the option's own bytes changes nothing.
TEST(IpOutput, PrespecifiedTimestampsAndBadPointers)
{
	kernel::timespec ts = {1000000, 0};
	tc_setclock(&ts);
	chain c(0, false);
	rtb *t = c.tables[0];
	local_hosts own(t);
	ASSERT_NE(own.r1, nullptr);
	ASSERT_NE(own.r2, nullptr);
	std::vector<uint8_t> tsopt = {68, 20, 5, 3, 192, 0, 2, 10, 0, 0, 0, 0,
	    192, 0, 2, 11, 0, 0, 0, 0};
	sent.clear();
	EXPECT_EQ(ip_output(packet_to({10, 50, 1, 1}, tsopt), t, nullptr, 0, nullptr), 0);
	ASSERT_EQ(sent.size(), 1u);
	const std::vector<uint8_t> &h = sent[0];
	EXPECT_EQ(h[22], 21);
	uint32_t want = __builtin_bswap32((1000000 % 86400) * 1000);
	uint32_t got1, got2;
	memcpy(&got1, h.data() + 28, 4);
	memcpy(&got2, h.data() + 36, 4);
	EXPECT_EQ(got1, want);
	EXPECT_EQ(got2, want);
	EXPECT_TRUE(ip_sum_ok(h.data()));
	for (uint8_t ptr : {0, 1, 3}) {
		std::vector<uint8_t> lsrr = {131, 7, ptr, 10, 50, 7, 7, 1};
		sent.clear();
		EXPECT_EQ(ip_output(packet_to({192, 0, 2, 10}, lsrr), t, nullptr, 0, nullptr), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0][16], 192) << int(ptr);
		EXPECT_EQ(sent[0][22], ptr);
	}
}

TEST(IpOutput, OutputFeaturesRunTheFamilysFilters)
{
	nettest::ipv4_unit u("outfeat0", &ipnull_procs);
	uint16_t idx = 5;
	memcpy(u.fam.iff_filters + 8, &idx, 2);
	struct {
		int verdict, result;
	} cases[] = {{IN_DFW_ACCEPT, 0}, {IN_DFW_DISCARD, 1}, {IN_DFW_REJECTED, 1},
	    // No instance to go to on output: the packet is dropped.
	    {IN_DFW_INSTANCE, 1}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.verdict);
		ASSERT_EQ(dfw_install(idx, dfw_verdict(uint8_t(c.verdict), 1, 0, "out-ri")), 0);
		int64_t mbufs = mbstat.m_mbufs;
		mbuf *m = make_mbuf(ip_pkt{}.bytes(), 0);
		int consumed = -1;
		EXPECT_EQ(ip_output_features(&u.fam, m, IP_NH_LOCAL, &consumed), c.result);
		EXPECT_EQ(consumed, 0);
		if (c.result == 0)
			m_freem(m);
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	// Without an output filter nothing runs.
	idx = 0;
	memcpy(u.fam.iff_filters + 8, &idx, 2);
	mbuf *m = make_mbuf(ip_pkt{}.bytes(), 0);
	int consumed = -1;
	EXPECT_EQ(ip_output_features(&u.fam, m, IP_NH_FORWARDED, &consumed), 0);
	m_freem(m);
	dfw_remove(5);
}

} // namespace ip_output_t
