// The IPv4 receive queues and their consumers: the IP netisr handler and
// the option, mismatch and forwarding threads, the first two held to a
// per-second ration so that floods of them cannot starve forwarding.
// Consumers run under Giant; a queue's mutex only guards its links.

#include "netinet/in_pending.h"
#include "net/net_report.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/interrupt.h"
#include "sys/itable.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/time.h"

namespace kernel {

ip_inqueue option_Q, mismatch_Q, splnet_Q, splfwd_Q, icmp_Q;
int option_rate = 10000;
int mismatch_rate = 10;
void *ipopt_ih, *ipfwd_ih, *ipmismatch_ih;
intr_event *ipopt_ie, *ipmismatch_ie;

SYSCTL_DECL(_net_inet_ip);
SYSCTL_IFQ(_net_inet_ip, 8, 9, net, splnet_Q);
SYSCTL_INT(_net_inet_ip, 27, net_Q_rate, CTLFLAG_RW, &splnet_Q.ifq_quota, 0, "");
SYSCTL_IFQ(_net_inet_ip, 10, 11, option, option_Q);
SYSCTL_IFQ(_net_inet_ip, 12, 13, icmp, icmp_Q);
SYSCTL_IFQ(_net_inet_ip, 20, 21, mismatch, mismatch_Q);
SYSCTL_IFQ(_net_inet_ip, 25, 26, splfwd, splfwd_Q);
SYSCTL_INT(_net_inet_ip, OID_AUTO, option_rate, CTLFLAG_RW, &option_rate, 0,
    "Maximum number of option packets processed per second");
SYSCTL_INT(_net_inet_ip, OID_AUTO, mismatch_rate, CTLFLAG_RW, &mismatch_rate, 0,
    "Maximum number of mismatched packets processed per second");

void
ip_queues_init()
{
	ifq_init(&option_Q, "option_inq", 200000, 200, 0);
	ifq_init(&mismatch_Q, "mismatch_inq", 200000, 200, 0);
	ifq_init(&splnet_Q, "ip_inq", 1000000, 1000, 500);
	ifq_init(&splfwd_Q, "splfwd_inq", 1000000, 1000, 0);
	ifq_init(&icmp_Q, "icmp_inq", 50000, 50, 0);
}

void
ip_nh_ref(rnh *nh)
{
	if (nh->rnh_refcnt == 0 && (nh->rnh_flags & RNHF_REFCOUNTED))
		rnh_firstref(nh);
	nh->rnh_refcnt++;
}

void
ip_nh_unref(rnh *nh)
{
	if (nh->rnh_refcnt != 0)
		nh->rnh_refcnt--;
	if (nh->rnh_refcnt == 0 && (nh->rnh_flags & RNHF_REFCOUNTED))
		rnh_noref(nh);
}

namespace {

void
wake(ip_inqueue *q)
{
	struct consumer {
		ip_inqueue *q;
		void (*body)(void *);
		void **cookie;
	};
	const consumer consumers[] = {
		{&splfwd_Q, swi_ipfwd, &ipfwd_ih},
		{&option_Q, swi_ipopt, &ipopt_ih},
		{&mismatch_Q, swi_ipmismatch, &ipmismatch_ih},
	};
	if (q == &splnet_Q) {
		schednetisr(NETISR_IP);
		return;
	}
	for (const consumer &c : consumers) {
		if (c.q != q)
			continue;
		if (netisr_direct)
			c.body(nullptr);
		else if (*c.cookie != nullptr)
			swi_sched(*c.cookie, 0);
	}
}

void
refill(ip_ration *st, int rate)
{
	timeval now;
	getmicrouptime(&now);
	timeval d = now;
	timevalsub(&d, &st->last_ration_time);
	if (d.tv_sec > 0) {
		st->last_ration_time = now;
		st->ration = rate;
	}
}

// The next hop a dequeued packet named, or null when its index is gone.
rnh *
queued_nh(mbuf *m)
{
	return nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
}

bool
nh_deleted(const rnh *nh)
{
	return (nh->rnh_kflags & RNHKF_DETACHED) != 0;
}

// Sends a received packet on through its next hop's output.
void
nh_send(rnh *nh, mbuf *m)
{
	nh->rnh_packets++;
	nh->rnh_bytes += uint32_t(m_pkthdr(m).len);
	(void)nh->rnh_output(nh, m, 1);
}

} // namespace

ip_ration ipopt_ration, ipmismatch_ration;

void
ip_inqueue_put(ip_inqueue *q, mbuf *m, rnh *nh)
{
	if (netisr_direct && q == &splnet_Q) {
		// Run at once in the caller's context: the reference cannot be
		// left behind by a queue that refuses the packet.
		ip_nh_ref(nh);
		ipintr(m);
		return;
	}
	if (!ifq_enqueue(q, m)) {
		m_freem(m);
		return;
	}
	if (q != &mismatch_Q)
		ip_nh_ref(nh);
	wake(q);
}

iff *
ip_recv_family(const mbuf *m)
{
	return static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT],
	    m->M_dat.mh.hdr.rcv_ifl_index));
}

rtb *
ip_recv_table(const iff *f)
{
	return f != nullptr ? rt_table_find(f->iff_af, f->iff_rtbindex) : nullptr;
}

void
ipintr(mbuf *m)
{
	rtb *t = ip_recv_table(ip_recv_family(m));
	rnh *nh = queued_nh(m);
	if (nh == nullptr) {
		m_freem(m);
		return;
	}
	if (nh_deleted(nh)) {
		m_freem(m);
	} else {
		const uint8_t *ip = mtod<const uint8_t *>(m);
		if (ipv4_view(ip).ttl() <= 1 && ip_recv_all[ipv4_view(ip).protocol()] != 0) {
			// A raw socket wants every packet of the protocol: the
			// receive next hop delivers it instead of forwarding.
			if (t != nullptr && t->rtb_nh_receive != nullptr)
				(void)ip_input(t->rtb_nh_receive, m, 1);
			else
				m_freem(m);
		} else {
			nh_send(nh, m);
		}
	}
	ip_nh_unref(nh);
}

void
swi_ipopt(void *)
{
	refill(&ipopt_ration, option_rate);
	while (mbuf *m = ifq_dequeue(&option_Q)) {
		rnh *nh = queued_nh(m);
		if (ipopt_ration.ration-- <= 0) {
			ipstat.ips_optdropped++;
			m_freem(m);
		} else if (nh != nullptr && nh_deleted(nh)) {
			ipstat.ips_nhdeleted++;
			ip_nh_unref(nh);
			rtb *t = ip_recv_table(ip_recv_family(m));
			nh = t != nullptr ? t->rtb_nh_discard : nullptr;
			if (nh == nullptr) {
				m_freem(m);
				continue;
			}
			m_pkthdr(m).rcv_nh_index = nh->rnh_index;
			ip_nh_ref(nh);
			ip_dooptions(nh, m, 1);
		} else if (nh != nullptr) {
			ip_dooptions(nh, m, 1);
		} else {
			m_freem(m);
		}
		if (nh != nullptr)
			ip_nh_unref(nh);
	}
}

void
swi_ipmismatch(void *)
{
	refill(&ipmismatch_ration, mismatch_rate);
	while (mbuf *m = ifq_dequeue(&mismatch_Q)) {
		if (ipmismatch_ration.ration-- > 0)
			if_mismatch_notify(AF_INET_RT, m);
		m_freem(m);
	}
}

void
swi_ipfwd(void *)
{
	while (mbuf *m = ifq_dequeue(&splfwd_Q)) {
		rnh *nh = queued_nh(m);
		if (nh == nullptr) {
			m_freem(m);
			continue;
		}
		if (nh_deleted(nh)) {
			ipstat.ips_nhdeleted++;
			m_freem(m);
		} else {
			nh_send(nh, m);
		}
		ip_nh_unref(nh);
	}
}

} // namespace kernel
