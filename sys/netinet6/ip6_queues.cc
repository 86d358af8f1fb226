// The IPv6 receive queues and their consumers: the netisr 3 handler and
// the option and mismatch threads, the last two held to a per-second
// ration so that floods of them cannot starve the rest. Consumers run
// under Giant; a queue's mutex only guards its links.

#include "netinet/ip/ip_var.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"

#include "net/route/route_families.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/interrupt.h"
#include "sys/itable.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/time.h"

namespace kernel {

ifqueue ip6intr_Q, ip6_optionsQ, ip6mismatch_Q;
int ip6_max_intr_pkts = 500;
int ipv6_option_rate = 10000;
int ipv6_mismatch_rate = 10;
ip6_ration ip6opt_ration, ip6mismatch_ration;
void *ip6opt_ih, *ip6mismatch_ih;

SYSCTL_DECL(_net_inet6_ip6);
// ESP and AH wait on the option queue: what its limits refuse is counted
// as IPv4's input queue counts its own.
SYSCTL_INT(_net_inet6_ip6, OID_AUTO, options_Q_drops, CTLFLAG_RD, &ip6_optionsQ.ifq_drops, 0, "");

void
ip6_queues_init()
{
	ifq_init(&ip6intr_Q, "ip6intr_Q", 1000000, 1000, ip6_max_intr_pkts);
	ifq_init(&ip6_optionsQ, "ip6_optionsQ", 200000, 200, 0);
	ifq_init(&ip6mismatch_Q, "ip6mismatch_Q", 200000, 200, 0);
}

ifqueue *
ip6_classify_queue(uint8_t nxt)
{
	switch (nxt) {
	case IPPROTO6_HOPOPTS: case IPPROTO6_ROUTING: case IPPROTO6_FRAGMENT:
	case IPPROTO6_ESP: case IPPROTO6_AH: case IPPROTO6_DSTOPTS:
		return &ip6_optionsQ;
	default:
		return &ip6intr_Q;
	}
}

namespace {

void
wake(ifqueue *q)
{
	if (q == &ip6intr_Q) {
		schednetisr(NETISR_IPV6);
		return;
	}
	if (q == &ip6_optionsQ)
		netisr_swi_sched(&ip6opt_swi);
	else if (netisr_direct)
		swi_ip6mismatch(nullptr);
	else if (ip6mismatch_ih != nullptr)
		swi_sched(ip6mismatch_ih, 0);
}

void
refill(ip6_ration *st, int rate)
{
	timeval now;
	getmicrouptime(&now);
	timeval d = now;
	timevalsub(&d, &st->last_ration_time);
	if (d.tv_sec > 0 || (st->last_ration_time.tv_sec == 0 &&
	    st->last_ration_time.tv_usec == 0)) {
		st->last_ration_time = now;
		st->ration = rate;
	}
}

// The next hop of a dequeued packet, or null when it is gone (counted).
rnh *
queued_nh(mbuf *m)
{
	rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	if (nh == nullptr || (nh->rnh_kflags & RNHKF_DETACHED)) {
		ip6stat.ip6s_nhdeleted++;
		return nullptr;
	}
	return nh;
}

} // namespace

int
ip6_inqueue_try(ifqueue *q, mbuf *m, rnh *nh)
{
	if (netisr_direct && q == &ip6intr_Q) {
		// Run at once in the caller's context: the reference cannot be
		// left behind by a queue that refuses the packet.
		ip_nh_ref(nh);
		ip6intr(m);
		return 0;
	}
	if (!ifq_enqueue(q, m)) {
		m_freem(m);
		return ENOBUFS;
	}
	if (q != &ip6mismatch_Q)
		ip_nh_ref(nh);
	wake(q);
	return 0;
}

void
ip6_inqueue_put(ifqueue *q, mbuf *m, rnh *nh)
{
	(void)ip6_inqueue_try(q, m, nh);
}

iff *
ip6_recv_family(const mbuf *m)
{
	return static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT],
	    m->M_dat.mh.hdr.rcv_ifl_index));
}

rtb *
ip6_recv_table(const iff *f)
{
	return f != nullptr ? rt_table_find(f->iff_af, f->iff_rtbindex) : nullptr;
}

void
ip6intr(mbuf *m)
{
	// The reference was taken on queueing, under the index the packet
	// names; a next hop gone since holds nothing any more.
	rnh *held = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	rnh *nh = queued_nh(m);
	if (nh == nullptr) {
		m_freem(m);
	} else {
		nh->rnh_packets++;
		nh->rnh_bytes += uint32_t(m_pkthdr(m).len);
		(void)nh->rnh_output(nh, m, 1);
	}
	if (held != nullptr)
		ip_nh_unref(held);
}

namespace {

void
ip6opt_refill()
{
	refill(&ip6opt_ration, ipv6_option_rate);
}

void
ip6opt_take(mbuf *m)
{
	rnh *held = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	if (ip6opt_ration.ration-- <= 0) {
		ip6stat.ip6s_optdropped++;
		m_freem(m);
	} else if (rnh *nh = queued_nh(m); nh != nullptr) {
		ip6_dooptions(nh, m, 1);
	} else {
		m_freem(m);
	}
	if (held != nullptr)
		ip_nh_unref(held);
}

} // namespace

// ESP and AH come here: a run ends after a few ticks, and the net daemon
// takes the rest, giving way to the programs the packets are for.
netisr_swi ip6opt_swi = {&ip6_optionsQ, ip6opt_take, ip6opt_refill, &ip6opt_ih, false, false,
    nullptr};

void
swi_ip6opt(void *)
{
	netisr_swi_run(&ip6opt_swi);
}

void
swi_ip6mismatch(void *)
{
	refill(&ip6mismatch_ration, ipv6_mismatch_rate);
	while (mbuf *m = ifq_dequeue(&ip6mismatch_Q)) {
		if (ip6mismatch_ration.ration-- > 0)
			if_mismatch_notify(AF_INET6_RT, m);
		m_freem(m);
	}
}

} // namespace kernel
