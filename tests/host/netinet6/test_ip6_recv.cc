// Receive classification: crafted headers on a unit of an IPv6 table, the
// queue each lands on, the statistics word it raises and the next-hop
// reference it holds; then the workers.

#include "inet6_fixture.h"

#include <string>

#include "net/route/route.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_pending.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace inet6test;

int sent_count;
int
count_output(rnh *, mbuf *m, int flags)
{
	EXPECT_EQ(flags, 1);
	sent_count++;
	m_freem(m);
	return 0;
}

enum queue_id { Q_NONE, Q_INTR, Q_OPT, Q_MISMATCH };

ifqueue *
queue_of(queue_id q)
{
	switch (q) {
	case Q_INTR: return &ip6intr_Q;
	case Q_OPT: return &ip6_optionsQ;
	case Q_MISMATCH: return &ip6mismatch_Q;
	default: return nullptr;
	}
}

struct world {
	rtb *t = nullptr;
	ipv6_unit unit{"recv6test0", 70};
	rnh *nh = nullptr;
	std::vector<rt *> routes;
	world()
	{
		int e = -1;
		t = make_ipv6_table(70, "recv6-main", IN6_RTB_MCAST, 0, RNH_REJECT, &e);
		EXPECT_EQ(e, 0);
		if (t == nullptr)
			std::abort();
		nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
		nh->rnh_output = count_output;
		rnh_attach(nh);
		add(a6({0x2001, 0xdb8, 1}), 48, 0, 0);
		// Bound to another arrival unit: a mismatch.
		add(a6({0x2001, 0xdb8, 2}), 48, RTF_IFCHECK, 9999);
	}
	~world()
	{
		drain_all();
		for (rt *r : routes)
			rt_delete(t, r);
		(void)nettest::drop_table(t);
	}
	void add(addr6 key, uint16_t plen, uint16_t flags, uint32_t ifindex)
	{
		rt *r = rt_add(t, plen, key.data(), 0, RT_DAEMON, ifindex, flags, nh, nullptr);
		ASSERT_NE(r, nullptr);
		routes.push_back(r);
	}
	uint32_t ifl() const { return unit.unit.ifl_index; }
};


constexpr size_t S_TOTAL = 0x000, S_TOOSHORT = 0x008, S_NOROUTE = 0x090, S_BADVERS = 0x098,
    S_BADSCOPE = 0x0a8, S_NONE = 1;

size_t
hist(uint8_t nxt)
{
	return 0x0b8 + size_t(nxt) * 8;
}

ip6_pkt
with(void (*f)(ip6_pkt &))
{
	ip6_pkt p;
	f(p);
	return p;
}

// One row per kind of received packet: the queue it lands on (or none)
// and the statistics word it raises besides the received count.
TEST(Ip6Recv, ClassificationTable)
{
	world w;
	struct row {
		const char *what;
		ip6_pkt pkt;
		queue_id q;
		size_t stat;
		int split = 0;
		bool local_hint = false;
		bool no_family = false;
	} rows[] = {
	    {"UDP", ip6_pkt{}, Q_INTR, hist(17)},
	    {"ICMPv6", with([](ip6_pkt &p) { p.nxt = 58; }), Q_INTR, hist(58)},
	    {"TCP", with([](ip6_pkt &p) { p.nxt = 6; }), Q_INTR, hist(6)},
	    {"no next header", with([](ip6_pkt &p) { p.nxt = 59; }), Q_INTR, hist(59)},
	    {"hop-by-hop", with([](ip6_pkt &p) { p.nxt = 0; }), Q_OPT, hist(0)},
	    {"routing", with([](ip6_pkt &p) { p.nxt = 43; }), Q_OPT, hist(43)},
	    {"fragment", with([](ip6_pkt &p) { p.nxt = 44; }), Q_OPT, hist(44)},
	    {"ESP", with([](ip6_pkt &p) { p.nxt = 50; }), Q_OPT, hist(50)},
	    {"AH", with([](ip6_pkt &p) { p.nxt = 51; }), Q_OPT, hist(51)},
	    {"destination options", with([](ip6_pkt &p) { p.nxt = 60; }), Q_OPT, hist(60)},
	    {"header split over two buffers", ip6_pkt{}, Q_INTR, hist(17), 20},
	    {"39 bytes", with([](ip6_pkt &p) { p.cut = 39; }), Q_NONE, S_TOOSHORT},
	    {"payload longer than held", with([](ip6_pkt &p) { p.plen = 17; }), Q_NONE,
		S_TOOSHORT},
	    {"version 4", with([](ip6_pkt &p) { p.version = 4; }), Q_NONE, S_BADVERS},
	    {"multicast source, UDP",
		with([](ip6_pkt &p) { p.src = a6({0xff02, 0, 0, 0, 0, 0, 0, 1}); }), Q_NONE,
		S_BADSCOPE},
	    {"multicast source, ICMPv6", with([](ip6_pkt &p) {
		    p.src = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
		    p.nxt = 58;
	    }), Q_INTR, hist(58)},
	    {"unspecified destination", with([](ip6_pkt &p) { p.dst = addr6{}; }), Q_NONE,
		S_BADSCOPE},
	    {"loopback source", with([](ip6_pkt &p) { p.src = a6({0, 0, 0, 0, 0, 0, 0, 1}); }),
		Q_NONE, S_BADSCOPE},
	    {"loopback destination",
		with([](ip6_pkt &p) { p.dst = a6({0, 0, 0, 0, 0, 0, 0, 1}); }), Q_NONE,
		S_BADSCOPE},
	    {"mapped source",
		with([](ip6_pkt &p) { p.src = a6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x201}); }),
		Q_NONE, S_BADSCOPE},
	    {"mapped destination",
		with([](ip6_pkt &p) { p.dst = a6({0, 0, 0, 0, 0, 0xffff, 0x0a07, 0x101}); }),
		Q_NONE, S_BADSCOPE},
	    {"link-local destination not ours",
		with([](ip6_pkt &p) { p.dst = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}); }), Q_NONE,
		S_NOROUTE},
	    {"route bound to another unit",
		with([](ip6_pkt &p) { p.dst = a6({0x2001, 0xdb8, 2, 0, 0, 0, 0, 1}); }),
		Q_MISMATCH, hist(17)},
	    {"local-delivery tag", ip6_pkt{}, Q_INTR, hist(17), 0, true},
	    {"no IPv6 family on the unit", ip6_pkt{}, Q_NONE, S_NOROUTE, 0, false, true},
	};
	for (row &r : rows) {
		SCOPED_TRACE(r.what);
		std::vector<uint8_t> b = r.pkt.bytes();
		mbuf *m = make_mbuf(b, r.no_family ? 0x7fff0000 : w.ifl(), r.split);
		if (r.local_hint)
			m_tag_prepend(m, m_tag_alloc(0, MTAG_LOCAL_HINT, 0, M_DONTWAIT));
		int counts[4] = {};
		for (int q = 1; q < 4; q++)
			counts[q] = queue_of(queue_id(q))->ifq_count;
		uint64_t total = ip6stat_at(S_TOTAL);
		uint64_t stat = r.stat != S_NONE ? ip6stat_at(r.stat) : 0;
		uint32_t refs = w.nh->rnh_refcnt;
		ip6_recv_input(m);
		EXPECT_EQ(ip6stat_at(S_TOTAL), total + 1);
		if (r.stat != S_NONE)
			EXPECT_EQ(ip6stat_at(r.stat), stat + 1);
		for (int q = 1; q < 4; q++)
			EXPECT_EQ(queue_of(queue_id(q))->ifq_count, counts[q] + (q == r.q)) << q;
		ifqueue *q = queue_of(r.q);
		if (q == nullptr)
			continue;
		mbuf *got = q->ifq_tail;
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(packet_bytes(got), b);
		rnh *want = r.local_hint ? w.t->rtb_nh_local : w.nh;
		if (r.q != Q_MISMATCH) {
			EXPECT_EQ(m_pkthdr(got).rcv_nh_index, want->rnh_index);
			if (want == w.nh)
				EXPECT_EQ(w.nh->rnh_refcnt, refs + 1);
		} else {
			EXPECT_EQ(w.nh->rnh_refcnt, refs);
		}
		drain(q, r.q != Q_MISMATCH);
	}
}

TEST(Ip6Recv, TrailingBytesTrimmed)
{
	world w;
	for (int split : {0, 30}) {
		SCOPED_TRACE(split);
		ip6_pkt p;
		p.trailing = 9;
		std::vector<uint8_t> b = p.bytes();
		ip6_recv_input(make_mbuf(b, w.ifl(), split));
		mbuf *got = ip6intr_Q.ifq_tail;
		ASSERT_NE(got, nullptr);
		b.resize(b.size() - 9);
		EXPECT_EQ(m_pkthdr(got).len, int32_t(b.size()));
		EXPECT_EQ(packet_bytes(got), b);
		drain(&ip6intr_Q);
	}
}

// A hop limit is judged only when a packet is forwarded: one of 0 is
// received, resolved and queued like any other, and no error goes back.
TEST(Ip6Recv, HopLimitZeroIsReceived)
{
	world w;
	ip6_pkt p;
	p.hlim = 0;
	icmp6_last_error = {};
	ip6_recv_input(make_mbuf(p.bytes(), w.ifl()));
	EXPECT_EQ(icmp6_last_error.type, 0);
	EXPECT_EQ(ip6intr_Q.ifq_count, 1);
	drain(&ip6intr_Q);
}

TEST(Ip6Recv, FlowKeyLayout)
{
	world w;
	ip6_pkt p;
	p.nxt = 6;
	p.payload = {0x12, 0x34, 0x00, 0x50, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x12, 0xff};
	mbuf *m = make_mbuf(p.bytes(), w.ifl());
	ip6_flow_key k;
	ip6_build_flow_key(&k, &w.unit.fam, m);
	uint32_t ifl = w.ifl();
	uint8_t want_ifl[4] = {uint8_t(ifl >> 24), uint8_t(ifl >> 16), uint8_t(ifl >> 8),
	    uint8_t(ifl)};
	EXPECT_EQ(0, std::memcmp(k.ifk_ifl, want_ifl, 4));
	EXPECT_EQ(k.ifk_len[0], 0);
	EXPECT_EQ(k.ifk_len[1], 40 + 15);
	EXPECT_EQ(0, std::memcmp(k.ifk_dst, p.dst.data(), 16));
	EXPECT_EQ(0, std::memcmp(k.ifk_src, p.src.data(), 16));
	EXPECT_EQ(k.ifk_nxt, 6);
	EXPECT_EQ(0, std::memcmp(k.ifk_transport, p.payload.data(), 4));
	EXPECT_EQ(k.ifk_tcpflags, 0x12);
	EXPECT_EQ(k.ifk_flow[0], 0x23);
	EXPECT_EQ(k.ifk_flow[1], 0x45);
	m_freem(m);
	// ICMPv6: type and code, then zeros; a short payload is zero-filled.
	p.nxt = 58;
	p.payload = {128, 0};
	m = make_mbuf(p.bytes(), w.ifl());
	ip6_build_flow_key(&k, nullptr, m);
	EXPECT_EQ(k.ifk_transport[0], 128);
	EXPECT_EQ(k.ifk_transport[2], 0);
	EXPECT_EQ(k.ifk_tcpflags, 0);
	EXPECT_EQ(k.ifk_ifl[0], 0xff);
	m_freem(m);
}

// Each packet the next hop takes costs a tick of the net daemon's clock.
int opt_ticks;
int
opt_clock()
{
	return opt_ticks;
}
int
slow_output(rnh *nh, mbuf *m, int flags)
{
	opt_ticks++;
	return count_output(nh, m, flags);
}
int opt_yields;
void
count_yield()
{
	opt_yields++;
}

// The option queue's runs are bounded in time, the rest left to the net
// daemon, which gives way between its runs; with the daemon off the rest
// waits for the next run of the software interrupt.
TEST(Ip6Recv, OptionRunEndsAfterItsTicks)
{
	struct saved_daemon {
		int (*ticks)() = netdaemon_ticks;
		void (*yield)() = netdaemon_yield;
		int prio = netdaemon_prio, maxrun = netdaemon_maxrun;
		~saved_daemon()
		{
			netdaemon_ticks = ticks;
			netdaemon_yield = yield;
			netdaemon_prio = prio;
			netdaemon_maxrun = maxrun;
		}
	} saved;
	netdaemon_ticks = opt_clock;
	netdaemon_yield = count_yield;
	netdaemon_maxrun = 0;
	ip6opt_ration.last_ration_time = {};
	ip6_pkt opt;
	opt.nxt = 60;
	opt.payload = {59, 0, 1, 4, 0, 0, 0, 0};
	const int run = NETISR_RUN_TICKS + 1;	// packets a run takes at a tick each
	for (bool daemon : {true, false}) {
		SCOPED_TRACE(daemon ? "daemon on" : "daemon off");
		world w;
		w.nh->rnh_output = slow_output;
		netdaemon_prio = daemon ? NETISR_IP : NETISR_NNAMES;
		sent_count = opt_yields = 0;
		uint32_t refs = w.nh->rnh_refcnt;
		for (int i = 0; i < 10; i++)
			ip6_recv_input(make_mbuf(opt.bytes(), w.ifl()));
		swi_ip6opt(nullptr);
		EXPECT_EQ(sent_count, run);
		EXPECT_EQ(ip6_optionsQ.ifq_count, 10 - run);
		EXPECT_EQ(ip6opt_swi.daemons, daemon);
		// One more comes: it waits behind the rest.
		ip6_recv_input(make_mbuf(opt.bytes(), w.ifl()));
		EXPECT_EQ(ip6_optionsQ.ifq_count, 11 - run);
		EXPECT_FALSE(netdaemon_pass());
		if (daemon) {
			EXPECT_EQ(sent_count, 11);
			EXPECT_EQ(opt_yields, (11 - run + run - 1) / run);
		} else {
			EXPECT_EQ(sent_count, run);
			EXPECT_EQ(opt_yields, 0);
			for (int i = 0; i < 3; i++)
				swi_ip6opt(nullptr);
			EXPECT_EQ(sent_count, 11);
		}
		EXPECT_EQ(ip6_optionsQ.ifq_count, 0);
		EXPECT_FALSE(ip6opt_swi.daemons);
		EXPECT_EQ(w.nh->rnh_refcnt, refs);
	}
}

TEST(Ip6Recv, WorkersSendAndRation)
{
	world w;
	sent_count = 0;
	uint32_t refs = w.nh->rnh_refcnt;
	ip6_recv_input(make_mbuf(ip6_pkt{}.bytes(), w.ifl()));
	ASSERT_EQ(ip6intr_Q.ifq_count, 1);
	ip6intr(ifq_dequeue(&ip6intr_Q));
	EXPECT_EQ(sent_count, 1);
	EXPECT_EQ(w.nh->rnh_refcnt, refs);
	EXPECT_EQ(w.nh->rnh_packets, 1u);
	// The option ration: beyond it packets are dropped and counted.
	// Destination options (PadN) then no next header: the walk leaves it
	// to the forwarding next hop.
	ip6_pkt opt;
	opt.nxt = 60;
	opt.payload = {59, 0, 1, 4, 0, 0, 0, 0};
	int before = sent_count;
	uint64_t dropped = ip6stat_at(0xbf0);
	ip6opt_ration.last_ration_time = {};
	int saved = ipv6_option_rate;
	ipv6_option_rate = 2;
	for (int i = 0; i < 3; i++)
		ip6_recv_input(make_mbuf(opt.bytes(), w.ifl()));
	swi_ip6opt(nullptr);
	ipv6_option_rate = saved;
	EXPECT_EQ(sent_count, before + 2);
	EXPECT_EQ(ip6stat_at(0xbf0), dropped + 1);
	EXPECT_EQ(w.nh->rnh_refcnt, refs);
	EXPECT_EQ(ip6_optionsQ.ifq_count, 0);
	// A next hop gone since queueing: counted at 0xbec.
	ip6_recv_input(make_mbuf(ip6_pkt{}.bytes(), w.ifl()));
	mbuf *m = ifq_dequeue(&ip6intr_Q);
	ASSERT_NE(m, nullptr);
	w.nh->rnh_refcnt--;
	uint64_t gone = ip6stat_at(0xbec);
	m_pkthdr(m).rcv_nh_index = 0x7ffffff0;
	ip6intr(m);
	EXPECT_EQ(ip6stat_at(0xbec), gone + 1);
	EXPECT_EQ(sent_count, before + 2);
}

} // namespace
