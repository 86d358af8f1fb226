// The consumers of the receive queues: the forwarding thread, the IP
// netisr handler, the option thread's ration and the mismatch reports.

#include "inet_fixture.h"

#include "net/rnh/nhid.h"
#include "net/net_report.h"

namespace {

using namespace kernel;
using namespace inettest;

// Fills the receive queues by hand, runs each consumer directly and counts what reaches a next
// hop's output. consumer_world sets up a table and a reference-counted next hop whose output is
// counting_output, and put() queues packets for it. A consumer must send, deliver or drop a packet
// and give back its reference, so the count returns to 1, the test's own hold.
int outputs;
int
counting_output(rnh *, mbuf *m, int flags)
{
	EXPECT_EQ(flags, 1);
	outputs++;
	m_freem(static_cast<mbuf *>(m));
	return 0;
}

struct consumer_world {
	nettest::ipv4_unit unit{"qtest0", &ipnull_procs};
	rtb *t = make_ipv4_table(70, "queues");
	rnh *nh = nullptr;
	consumer_world()
	{
		unit.fam.iff_rtbindex = 70;
		nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES | RNHF_FORWARD;
		nh->rnh_output = counting_output;
		rnh_attach(nh);
		rnh_ref(nh);	// the test's own hold, as a route's
		outputs = 0;
	}
	// The queues are drained first: a queued packet can still hold a reference, and the test's own
	// is meant to be the last.
	~consumer_world()
	{
		drain_all();
		rnh_unref(nh);
		(void)nettest::drop_table(t);
	}
	// A packet as the classifier leaves it on a queue.
	void put(ip_inqueue *q, ip_pkt p = {})
	{
		mbuf *m = make_mbuf(p.bytes(), unit.unit.ifl_index);
		m_pkthdr(m).rcv_nh_index = nh->rnh_index;
		// The mismatch queue gets no next hop, so its packets take no reference and their consumer
		// has none to release.
		ip_inqueue_put(q, m, q == &mismatch_Q ? nullptr : nh);
	}
};

TEST(IpQueues, ForwardingThreadSendsAndReleases)
{
	consumer_world w;
	w.put(&splfwd_Q);
	w.put(&splfwd_Q);
	// One hold by the test and one for each of the two queued packets.
	EXPECT_EQ(w.nh->rnh_refcnt, 3u);
	swi_ipfwd(nullptr);
	EXPECT_EQ(outputs, 2);
	EXPECT_EQ(w.nh->rnh_refcnt, 1u);
	EXPECT_EQ(w.nh->rnh_packets, 2u);
	EXPECT_EQ(w.nh->rnh_bytes, 2u * 28);
	EXPECT_EQ(splfwd_Q.ifq_count, 0);
	EXPECT_EQ(splfwd_Q.ifq_len, 0);
}

TEST(IpQueues, ForwardingThreadDropsForADeletedNextHop)
{
	consumer_world w;
	w.put(&splfwd_Q);
	rnh_detach(w.nh);	// still referenced: a discard in place
	uint32_t deleted = ipstat.ips_nhdeleted;
	swi_ipfwd(nullptr);
	EXPECT_EQ(outputs, 0);
	EXPECT_EQ(ipstat.ips_nhdeleted, deleted + 1);
	EXPECT_EQ(w.nh->rnh_refcnt, 1u);
}

TEST(IpQueues, NetisrHandlerDeliversThroughTheNextHop)
{
	consumer_world w;
	w.put(&splnet_Q);
	mbuf *m = ifq_dequeue(&splnet_Q);
	ASSERT_NE(m, nullptr);
	ipintr(m);
	EXPECT_EQ(outputs, 1);
	EXPECT_EQ(w.nh->rnh_refcnt, 1u);
}

TEST(IpQueues, NetisrHandlerGivesReceiveAllToTheReceiveNextHop)
{
	consumer_world w;
	// ESP: a protocol whose row still counts what reaches it.
	ip_pkt p;
	p.ttl = 1;
	p.proto = 50;
	w.put(&splnet_Q, p);
	// Overrides an ordinary forwarding next hop: the packet is delivered here and never reaches
	// its output. The switch is a global, so it is cleared before the checks.
	ip_recv_all[50] = 1;
	uint32_t delivered = ipstat.ips_delivered;
	uint32_t pending = ip_pending_stats.proto_input;
	ipintr(ifq_dequeue(&splnet_Q));
	ip_recv_all[50] = 0;
	EXPECT_EQ(outputs, 0);
	EXPECT_EQ(ipstat.ips_delivered, delivered + 1);
	EXPECT_EQ(ip_pending_stats.proto_input, pending + 1);
	EXPECT_EQ(w.nh->rnh_refcnt, 1u);
}

TEST(IpQueues, DirectModeRunsAtOnce)
{
	consumer_world w;
	netisr_direct = 1;
	// With netisr_direct set the put itself runs the consumer, so no handler is called here.
	w.put(&splnet_Q);
	w.put(&splfwd_Q);
	netisr_direct = 0;
	EXPECT_EQ(outputs, 2);
	EXPECT_EQ(splnet_Q.ifq_count + splfwd_Q.ifq_count, 0);
	EXPECT_EQ(w.nh->rnh_refcnt, 1u);
}

TEST(IpQueues, OptionRation)
{
	// Three packets are queued each time: at rate 2, two go out and one counts as dropped. Dropped
	// packets must release their reference too.
	struct {
		int rate;
		int sent;
		int dropped;
	} cases[] = {{0, 0, 3}, {2, 2, 1}, {10, 3, 0}};
	for (auto c : cases) {
		SCOPED_TRACE(c.rate);
		consumer_world w;
		int saved = option_rate;
		option_rate = c.rate;
		// A second has passed: the ration is refilled on this activation.
		ipopt_ration.last_ration_time = {-10, 0};
		for (int i = 0; i < 3; i++)
			w.put(&option_Q);
		uint32_t dropped = ipstat.ips_optdropped;
		swi_ipopt(nullptr);
		option_rate = saved;
		// What the ration lets through is processed and sent on.
		EXPECT_EQ(outputs, c.sent);
		EXPECT_EQ(ipstat.ips_optdropped - dropped, uint32_t(c.dropped));
		EXPECT_EQ(w.nh->rnh_refcnt, 1u);
	}
}

std::vector<uint32_t> reported;
void
record_mismatch(int af, mbuf *m)
{
	EXPECT_EQ(af, 2);
	reported.push_back(m_pkthdr(m).rcv_ifl_index);
}

TEST(IpQueues, MismatchReportsWithinTheRation)
{
	consumer_world w;
	static const in_report_hooks hooks = {.if_mismatch_notify = record_mismatch};
	in_reports = &hooks;
	reported.clear();
	int saved = mismatch_rate;
	mismatch_rate = 2;
	ipmismatch_ration.last_ration_time = {-10, 0};
	// Taken before the four packets are made. With a ration of 2 only two are reported, yet all
	// four must be freed.
	int64_t mbufs = mbstat.m_mbufs;
	for (int i = 0; i < 4; i++)
		w.put(&mismatch_Q);
	uint32_t refs = w.nh->rnh_refcnt;
	swi_ipmismatch(nullptr);
	mismatch_rate = saved;
	in_reports = nullptr;
	EXPECT_EQ(reported.size(), 2u);
	EXPECT_EQ(mbstat.m_mbufs, mbufs) << "every mismatch packet is released";
	EXPECT_EQ(w.nh->rnh_refcnt, refs) << "mismatch packets hold no reference";
}

} // namespace
