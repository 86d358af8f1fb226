// Receive classification: crafted headers on a unit of an IPv4 table, the
// queue each lands on, the statistics word it raises and the next-hop
// reference it holds.

#include "inet_fixture.h"
#include "dfw_programs.h"

#include <array>
#include <string>

#include "net/rnh/nhid.h"
#include "net/route/route.h"
#include "netinet/icmp/icmp_var.h"
#include "sys/itable.h"

namespace {

using namespace kernel;
using namespace inettest;

int sent_count;
int
count_output(rnh *, mbuf *m, int flags)
{
	EXPECT_EQ(flags, 1);
	sent_count++;
	m_freem(static_cast<mbuf *>(m));
	return 0;
}

// A filter program giving the verdict; filter 7 sends to a table that
// exists, any other instance verdict names one that does not. Every
// program counts the packets it judges.
void
install_filter(uint16_t filter, int verdict)
{
	std::string ri;
	if (verdict == IN_DFW_INSTANCE)
		ri = filter == 7 ? "recv-other" : "no-such-instance";
	ASSERT_EQ(dfw_install(filter, dfw_verdict(uint8_t(verdict), 1, DFW_TF_COUNT, ri)), 0);
}

uint32_t
filter_runs(uint16_t filter)
{
	auto *e = static_cast<dfw_t *>(ift_lookup(&dfw_tables, filter));
	if (e == nullptr)
		return 0;
	dfw_layout L;
	dfw_layout_of(e->dfw_dph, &L);
	return host32_get(reinterpret_cast<uint8_t *>(e->dfw_dph) + L.counters + DFW_C_PACKETS);
}

enum queue_id { Q_NONE, Q_NET, Q_FWD, Q_OPT, Q_MISMATCH };

struct world {
	rtb *t = nullptr, *other = nullptr;
	nettest::ipv4_unit unit{"recvtest0", &ipnull_procs};
	rnh *fwd = nullptr, *host = nullptr;
	std::vector<std::pair<rtb *, rt *>> routes;
	world()
	{
		int e1 = -1, e2 = -1;
		t = make_ipv4_table(40, "recv-main", IN_RTB_BMCAST, 0, RNH_REJECT, &e1);
		other = make_ipv4_table(41, "recv-other", IN_RTB_BMCAST, 0, RNH_REJECT, &e2);
		EXPECT_EQ(e1, 0);
		EXPECT_EQ(e2, 0);
		if (t == nullptr || other == nullptr)
			std::abort();
		unit.fam.iff_rtbindex = 40;
		// Errors are sent only from a table with a primary address.
		static_cast<in_rtb_aux *>(t->rtb_afdata)->sin_addr[0] = 10;
		fwd = make_nh(true);
		host = make_nh(false);
		add(t, 16, {10, 9, 0, 0}, fwd, 0, 0);
		add(t, 16, {10, 7, 0, 0}, host, 0, 0);
		// Bound to another arrival unit: a mismatch.
		add(t, 16, {10, 8, 0, 0}, host, RTF_IFCHECK, 9999);
		add(other, 16, {10, 7, 0, 0}, fwd, 0, 0);
	}
	~world()
	{
		drain_all();
		for (auto &[table, r] : routes)
			rt_delete(table, r);
		(void)nettest::drop_table(t);
		(void)nettest::drop_table(other);
		for (uint16_t f : {5, 7, 8, 9, 0xfe10})
			dfw_remove(f);
	}
	static rnh *make_nh(bool forward)
	{
		rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES | (forward ? RNHF_FORWARD : 0);
		nh->rnh_output = count_output;
		rnh_attach(nh);
		return nh;
	}
	void add(rtb *table, uint16_t plen, std::array<uint8_t, 4> key, rnh *nh, uint16_t flags,
	    uint32_t ifindex)
	{
		rt *r = rt_add(table, plen, key.data(), 0, RT_DAEMON, ifindex, flags, nh, nullptr);
		ASSERT_NE(r, nullptr);
		routes.push_back({table, r});
	}
	uint32_t ifl() const { return unit.unit.ifl_index; }
};

ip_inqueue *
queue_of(queue_id q)
{
	switch (q) {
	case Q_NET: return &splnet_Q;
	case Q_FWD: return &splfwd_Q;
	case Q_OPT: return &option_Q;
	case Q_MISMATCH: return &mismatch_Q;
	default: return nullptr;
	}
}

struct recv_case {
	const char *name;
	ip_pkt pkt;
	queue_id queue;
	int word;		// ipstat word raised besides word 0; -1 none
	int nh;			// 0 none, 1 fwd, 2 host, 3 table's reject, 4 discard, 5 bcast,
				// 6 local, 7 the other table's fwd
	int split = 0;
	uint16_t family_filter = 0;
	int verdict = 0;
	uint16_t table_filter = 0;
	bool local_hint = false;
	int16_t recv_all_proto = -1;
	bool time_exceeded = false;
};

ip_pkt
pkt(std::array<uint8_t, 4> dst)
{
	ip_pkt p;
	std::memcpy(p.dst, dst.data(), 4);
	return p;
}

template <typename F>
ip_pkt
with(std::array<uint8_t, 4> dst, F f)
{
	ip_pkt p = pkt(dst);
	f(p);
	return p;
}

const std::array<uint8_t, 4> LOCAL = {10, 7, 1, 1}, TRANSIT = {10, 9, 1, 1},
    MISMATCH = {10, 8, 1, 1}, UNKNOWN = {198, 51, 100, 1};

std::vector<recv_case>
cases()
{
	return {
	    {"plain local", pkt(LOCAL), Q_NET, -1, 2},
	    {"transit", pkt(TRANSIT), Q_FWD, -1, 1},
	    {"unknown destination takes the default", pkt(UNKNOWN), Q_NET, -1, 3},
	    {"mismatch holds no reference", pkt(MISMATCH), Q_MISMATCH, -1, 0},
	    {"limited broadcast", pkt({255, 255, 255, 255}), Q_NET, -1, 5},
	    {"0.0.0.0 is discarded through the forwarding queue", pkt({0, 0, 0, 0}), Q_FWD, -1, 4},
	    {"broadcast source is classified by destination",
		with(LOCAL, [](ip_pkt &p) { std::memset(p.src, 0xff, 4); }), Q_NET, -1, 2},
	    {"multicast source is classified by destination",
		with(TRANSIT, [](ip_pkt &p) { p.src[0] = 224; }), Q_FWD, -1, 1},
	    {"header only passes", with(LOCAL, [](ip_pkt &p) { p.payload.clear(); }), Q_NET, -1, 2},
	    {"19 bytes", with(LOCAL, [](ip_pkt &p) { p.payload.clear(); p.cut = 19; }), Q_NONE, 2, 0},
	    {"one byte", with(LOCAL, [](ip_pkt &p) { p.cut = 1; }), Q_NONE, 2, 0},
	    {"bad checksum", with(LOCAL, [](ip_pkt &p) { p.bad_sum = true; }), Q_NONE, 1, 0},
	    {"version 6", with(LOCAL, [](ip_pkt &p) { p.vhl = 0x65; }), Q_NONE, 22, 0},
	    {"header length 16", with(LOCAL, [](ip_pkt &p) { p.vhl = 0x44; }), Q_NONE, 4, 0},
	    {"0x46 in 23 bytes", with(LOCAL, [](ip_pkt &p) {
		    p.vhl = 0x46; p.options = {1, 1, 1, 0}; p.payload.clear(); p.cut = 23; }),
		Q_NONE, 2, 0},
	    {"0x46 in 26 bytes", with(LOCAL, [](ip_pkt &p) {
		    p.vhl = 0x46; p.options = {1, 1, 1, 0}; p.payload = {1, 2}; }), Q_OPT, -1, 2},
	    {"total length past the packet", with(LOCAL, [](ip_pkt &p) { p.total = 200; }),
		Q_NONE, 2, 0},
	    {"total length below the header", with(LOCAL, [](ip_pkt &p) { p.total = 12; }),
		Q_NONE, 5, 0},
	    {"trailing bytes are trimmed", with(LOCAL, [](ip_pkt &p) { p.trailing = 30; }),
		Q_NET, -1, 2},
	    {"trailing bytes in a chain", with(LOCAL, [](ip_pkt &p) { p.trailing = 100; }),
		Q_NET, -1, 2, 24},
	    {"header split across buffers", pkt(TRANSIT), Q_FWD, -1, 1, 10},
	    {"TTL 0 to us is received", with(LOCAL, [](ip_pkt &p) { p.ttl = 0; }), Q_NET, -1, 2},
	    {"TTL 0 broadcast is received", with({255, 255, 255, 255}, [](ip_pkt &p) { p.ttl = 0; }),
		Q_NET, -1, 5},
	    {"TTL 0 to the local hint is received", with(TRANSIT, [](ip_pkt &p) { p.ttl = 0; }),
		Q_NET, -1, 6, 0, 0, 0, 0, true},
	    {"TTL 0 transit draws time exceeded", with(TRANSIT, [](ip_pkt &p) { p.ttl = 0; }),
		Q_NONE, -1, 0, 0, 0, 0, 0, false, -1, true},
	    {"TTL 0 transit is filtered first", with(TRANSIT, [](ip_pkt &p) { p.ttl = 0; }),
		Q_NONE, -1, 0, 0, 5, IN_DFW_DISCARD},
	    {"TTL 1 transit forwards", with(TRANSIT, [](ip_pkt &p) { p.ttl = 1; }), Q_FWD, -1, 1},
	    {"TTL 1 transit with a receive-all socket", with(TRANSIT, [](ip_pkt &p) { p.ttl = 1; }),
		Q_NET, -1, 1, 0, 0, 0, 0, false, 17},
	    {"record route option", with(TRANSIT, [](ip_pkt &p) {
		    p.vhl = 0x46; p.options = {7, 4, 4, 0}; }), Q_OPT, -1, 1},
	    {"malformed option still queues as options", with(TRANSIT, [](ip_pkt &p) {
		    p.vhl = 0x46; p.options = {7, 1, 0, 0}; }), Q_OPT, -1, 1},
	    {"no route to a table without a default", pkt(LOCAL), Q_NONE, 21, 0},
	    {"filter accepts", pkt(LOCAL), Q_NET, -1, 2, 0, 5, IN_DFW_ACCEPT},
	    {"filter discards", pkt(LOCAL), Q_NONE, -1, 0, 0, 5, IN_DFW_DISCARD},
	    {"filter rejects and consumes", pkt(LOCAL), Q_NONE, -1, 0, 0, 5, IN_DFW_REJECTED},
	    {"filter moves to another instance", pkt(LOCAL), Q_FWD, -1, 7, 0, 7,
		IN_DFW_INSTANCE},
	    {"filter names an unknown instance", pkt(LOCAL), Q_NONE, -1, 0, 0, 8,
		IN_DFW_INSTANCE},
	    {"table filter discards", pkt(LOCAL), Q_NONE, -1, 0, 0, 0, IN_DFW_DISCARD, 9},
	    {"table filter of the reserved range does not run", pkt(LOCAL), Q_NET, -1, 2, 0, 0,
		IN_DFW_DISCARD, 0xfe10},
	    {"local hint takes the local next hop", pkt(TRANSIT), Q_NET, -1, 6, 0, 0, 0, 0, true},
	};
}

TEST(IpRecv, ClassificationTable)
{
	world w;
	for (const recv_case &c : cases()) {
		SCOPED_TRACE(c.name);
		w.unit.fam.iff_rtbindex = 40;
		std::memset(w.unit.fam.iff_filters + 6, 0, 2);
		w.t->rtb_filters[0] = 0;
		if (std::string(c.name) == "no route to a table without a default")
			w.unit.fam.iff_rtbindex = 4000;
		rnh *want = nullptr;
		switch (c.nh) {
		case 1: want = w.fwd; break;
		case 2: want = w.host; break;
		case 3: want = w.t->rtb_nh_reject; break;
		case 4: want = w.t->rtb_nh_discard; break;
		case 5: want = w.t->rtb_nh_bcast; break;
		case 6: want = w.t->rtb_nh_local; break;
		case 7: want = w.fwd; break;
		}
		if (c.family_filter) {
			std::memcpy(w.unit.fam.iff_filters + 6, &c.family_filter, 2);
			install_filter(c.family_filter, c.verdict);
		}
		if (c.table_filter) {
			w.t->rtb_filters[0] = c.table_filter;
			install_filter(c.table_filter, c.verdict);
		}
		if (c.recv_all_proto >= 0)
			ip_recv_all[c.recv_all_proto] = 1;
		uint32_t refs = want ? want->rnh_refcnt : 0;
		uint32_t icmp = icmpstat.icps_error;
		int64_t mbufs = mbstat.m_mbufs;
		auto before = ipstat_words();
		std::vector<uint8_t> b = c.pkt.bytes();
		mbuf *m = make_mbuf(b, w.ifl(), c.split);
		if (c.local_hint)
			m_tag_prepend(m, m_tag_alloc(0, MTAG_LOCAL_HINT, 0, M_DONTWAIT));
		int counts[5] = {};
		for (int q = 1; q < 5; q++)
			counts[q] = queue_of(queue_id(q))->ifq_count;
		ip_recv_input(m);
		if (c.recv_all_proto >= 0)
			ip_recv_all[c.recv_all_proto] = 0;

		auto after = ipstat_words();
		EXPECT_EQ(after[0], before[0] + 1);
		for (int i = 1; i < 43; i++)
			EXPECT_EQ(after[i] - before[i], i == c.word ? 1u : 0u) << "ipstat word " << i;
		for (int q = 1; q < 5; q++)
			EXPECT_EQ(queue_of(queue_id(q))->ifq_count - counts[q], q == c.queue ? 1 : 0)
			    << "queue " << q;
		if (c.pkt.ttl == 0)
			EXPECT_EQ(icmpstat.icps_error - icmp, c.time_exceeded ? 1u : 0u)
			    << "time exceeded drawn";
		if (c.family_filter)
			EXPECT_EQ(filter_runs(c.family_filter), 1u);
		if (c.table_filter)
			EXPECT_EQ(filter_runs(c.table_filter), c.table_filter >= 0xfe00 ? 0u : 1u);
		if (c.queue == Q_NONE) {
			EXPECT_EQ(mbstat.m_mbufs, mbufs) << "a refused packet is released";
			continue;
		}
		ip_inqueue *q = queue_of(c.queue);
		mbuf *queued = q->ifq_tail;
		ASSERT_NE(queued, nullptr);
		if (want != nullptr) {
			EXPECT_EQ(m_pkthdr(queued).rcv_nh_index, want->rnh_index);
			EXPECT_EQ(want->rnh_refcnt, refs + 1) << "the queued packet holds one reference";
		}
		if (c.pkt.trailing)
			EXPECT_EQ(m_pkthdr(queued).len, int(b.size()) - c.pkt.trailing);
		if (c.pkt.options.size() >= 2 && c.pkt.options[0] == 7 && c.pkt.options[1] == 4)
			EXPECT_EQ(queued->flags & M_IPOPT_MARKS, M_IPOPT_RR);
		if (c.pkt.options.size() >= 2 && (c.pkt.options[0] == 1 || c.pkt.options[1] < 2))
			EXPECT_EQ(queued->flags & M_IPOPT_MARKS, 0);
		drain_all();
		if (want != nullptr)
			EXPECT_EQ(want->rnh_refcnt, refs) << "the consumer's release restores the count";
	}
}

TEST(IpRecv, NoFamilyCountsNoRoute)
{
	auto before = ipstat_words();
	ip_recv_input(make_mbuf(pkt(LOCAL).bytes(), 65000));
	auto after = ipstat_words();
	EXPECT_EQ(after[21], before[21] + 1);
}

TEST(IpRecv, DeletedNextHop)
{
	world w;
	// The transit next hop is detached while its route still holds it.
	rnh *nh = w.fwd;
	rt *r = nullptr;
	uint8_t hdr[32] = {};
	std::memcpy(hdr + 12, TRANSIT.data(), 4);
	ASSERT_EQ(rtb_rt_lookup(w.t, hdr, &r), nh);
	rnh_detach(nh);
	ASSERT_TRUE(nh->rnh_kflags & RNHKF_DETACHED);
	auto before = ipstat_words();
	ip_recv_input(make_mbuf(pkt(TRANSIT).bytes(), w.ifl()));
	EXPECT_EQ(ipstat_words()[38], before[38] + 1);
	EXPECT_EQ(splfwd_Q.ifq_count, 0);
	// With options it goes on to the option processor with the discard.
	ip_pkt p = pkt(TRANSIT);
	p.vhl = 0x46;
	p.options = {7, 4, 4, 0};
	ip_recv_input(make_mbuf(p.bytes(), w.ifl()));
	ASSERT_EQ(option_Q.ifq_count, 1);
	EXPECT_EQ(m_pkthdr(option_Q.ifq_head).rcv_nh_index, w.t->rtb_nh_discard->rnh_index);
}

TEST(IpRecv, ProbeWritesOutputsAndReleases)
{
	world w;
	ip_pkt p = pkt(TRANSIT);
	p.vhl = 0x46;
	p.options = {148, 4, 0, 0};	// router alert
	int64_t mbufs = mbstat.m_mbufs;
	in_lookup_key key = {};
	rnh *nh = nullptr;
	uint32_t opts = 0;
	ip_recv_input_work(make_mbuf(p.bytes(), w.ifl()), 1, &key, &nh, &opts);
	EXPECT_EQ(nh, w.fwd);
	EXPECT_EQ(opts, uint32_t(M_IPOPT_RA) >> M_IPOPT_SHIFT);
	EXPECT_EQ(0, std::memcmp(key.ilk_dst, TRANSIT.data(), 4));
	EXPECT_EQ(key.ilk_proto, 17);
	uint32_t ifl = w.ifl();
	EXPECT_EQ(key.ilk_ifl[3], uint8_t(ifl));
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	EXPECT_EQ(option_Q.ifq_count, 0);
	// A mismatch writes nothing.
	nh = nullptr;
	opts = 77;
	ip_recv_input_work(make_mbuf(pkt(MISMATCH).bytes(), w.ifl()), 1, &key, &nh, &opts);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(opts, 77u);
	EXPECT_EQ(mismatch_Q.ifq_count, 0);
}

TEST(IpRecv, KeyCarriesTransportBytes)
{
	world w;
	ip_pkt p = pkt(TRANSIT);
	p.proto = 6;
	p.payload = std::vector<uint8_t>(20, 0);
	p.payload[0] = 0x12, p.payload[3] = 0x34, p.payload[13] = 0x02;	// SYN
	in_lookup_key key;
	rnh *nh;
	ip_recv_input_work(make_mbuf(p.bytes(), w.ifl()), 1, &key, &nh, nullptr);
	EXPECT_EQ(key.ilk_transport[0], 0x12);
	EXPECT_EQ(key.ilk_transport[3], 0x34);
	EXPECT_EQ(key.ilk_tcpflags, 0x02);
	// 0x46 in 26 bytes: no transport bytes, no TCP flags.
	ip_pkt q = pkt(TRANSIT);
	q.vhl = 0x46;
	q.options = {1, 1, 1, 0};
	q.payload = {9, 9};
	ip_recv_input_work(make_mbuf(q.bytes(), w.ifl()), 1, &key, &nh, nullptr);
	EXPECT_EQ(key.ilk_transport[0], 0);
	EXPECT_EQ(key.ilk_tcpflags, 0);
}

TEST(IpRecv, FullQueueCountsDropsAndTakesNoReference)
{
	world w;
	int saved = splfwd_Q.ifq_maxcount;
	splfwd_Q.ifq_maxcount = 1;
	splfwd_Q.ifq_drops = 0;
	uint32_t refs = w.fwd->rnh_refcnt;
	for (int i = 0; i < 3; i++)
		ip_recv_input(make_mbuf(pkt(TRANSIT).bytes(), w.ifl()));
	EXPECT_EQ(splfwd_Q.ifq_count, 1);
	EXPECT_EQ(splfwd_Q.ifq_drops, 2);
	EXPECT_EQ(w.fwd->rnh_refcnt, refs + 1);
	splfwd_Q.ifq_maxcount = saved;
}

} // namespace
