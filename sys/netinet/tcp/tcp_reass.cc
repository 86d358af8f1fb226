// The received byte stream before it reaches the socket: the reassembly
// queue of out-of-order segments, and the urgent byte taken out of it.
// Each connection keeps its entries in ascending sequence order without
// overlaps; a global limit and a per-connection one bound them, and the
// segment that fills the gap at rcv_nxt is never refused by either, so
// every connection can progress.

#include "netinet/tcp/tcp_var.h"

#include "sys/kenv.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

int tcp_reass_maxseg;
int tcp_reass_qsize;
int tcp_reass_maxqlen = 48;
int tcp_reass_overflows;
uma_zone_t tcp_reass_zone;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_NODE(_net_inet_tcp, OID_AUTO, reass, CTLFLAG_RW, nullptr, "TCP Segment Reassembly Queue");
SYSCTL_INT(_net_inet_tcp_reass, OID_AUTO, maxsegments, CTLFLAG_RD, &tcp_reass_maxseg, 0,
    "Global maximum number of TCP Segments in Reassembly Queue");
SYSCTL_INT(_net_inet_tcp_reass, OID_AUTO, cursegments, CTLFLAG_RD, &tcp_reass_qsize, 0,
    "Global number of TCP Segments currently in Reassembly Queue");
SYSCTL_INT(_net_inet_tcp_reass, OID_AUTO, maxqlen, CTLFLAG_RW, &tcp_reass_maxqlen, 0,
    "Maximum number of TCP Segments per individual Reassembly Queue");
SYSCTL_INT(_net_inet_tcp_reass, OID_AUTO, overflows, CTLFLAG_RD, &tcp_reass_overflows, 0,
    "Global number of TCP Segment Reassembly Queue Overflows");

void
tcp_reass_init()
{
	tcp_reass_maxseg = nmbclusters / 16;
	TUNABLE_INT_FETCH("net.inet.tcp.reass.maxsegments", &tcp_reass_maxseg);
	tcp_reass_zone = uma_zcreate("tcpreass", sizeof(tseg_qent), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	uma_zone_set_max(tcp_reass_zone, tcp_reass_maxseg);
}

namespace {

void
unlink_entry(tcpcb *tp, tseg_qent *q)
{
	if (q->tqe_next != nullptr)
		q->tqe_next->tqe_prev = q->tqe_prev;
	*q->tqe_prev = q->tqe_next;
	uma_zfree(tcp_reass_zone, q);
	tp->reass_count--;
	tcp_reass_qsize--;
}

void
insert_after(tcpcb *tp, tseg_qent *p, tseg_qent *te)
{
	tseg_qent **link = p != nullptr ? &p->tqe_next : &tp->reass_queue;
	te->tqe_next = *link;
	te->tqe_prev = link;
	if (*link != nullptr)
		(*link)->tqe_prev = &te->tqe_next;
	*link = te;
}

// Hands the in-order run at the head of the queue to the receive buffer;
// the FIN flag of the last segment handed over, 0 when none was.
int
present(tcpcb *tp)
{
	if (!TCPS_HAVEESTABLISHED(tp->t_state))
		return 0;
	tseg_qent *q = tp->reass_queue;
	if (q == nullptr || q->tqe_th->th_seq != tp->rcv_nxt)
		return 0;
	socket *so = tp->t_inpcb->inp_socket;
	SOCKBUF_LOCK(&so->so_rcv);
	int flags = 0;
	do {
		tp->rcv_nxt += uint32_t(q->tqe_len);
		flags = q->tqe_th->th_flags & TH_FIN;
		tseg_qent *nq = q->tqe_next;
		mbuf *m = q->tqe_m;
		unlink_entry(tp, q);
		if (so->so_rcv.sb_state & SBS_CANTRCVMORE)
			m_freem(m);
		else
			sbappendstream_locked(&so->so_rcv, m);
		q = nq;
	} while (q != nullptr && q->tqe_th->th_seq == tp->rcv_nxt);
	tcp_nud_hint(tp);
	sorwakeup_locked(so);
	return flags;
}

} // namespace

int
tcp_reass(tcpcb *tp, tcphdr *th, int *tlenp, mbuf *m)
{
	if (th == nullptr)
		return present(tp);

	if (th->th_seq != tp->rcv_nxt &&
	    (tcp_reass_qsize + 1 >= tcp_reass_maxseg || tp->reass_count >= tcp_reass_maxqlen)) {
		tcp_reass_overflows++;
		tcpstat.tcps_rcvmemdrop++;
		m_freem(m);
		*tlenp = 0;
		return 0;
	}
	auto *te = static_cast<tseg_qent *>(uma_zalloc(tcp_reass_zone, M_NOWAIT));
	if (te == nullptr) {
		tcpstat.tcps_rcvmemdrop++;
		m_freem(m);
		*tlenp = 0;
		return 0;
	}
	tp->reass_count++;
	tcp_reass_qsize++;

	tseg_qent *p = nullptr;
	tseg_qent *q = tp->reass_queue;
	while (q != nullptr && !SEQ_GT(q->tqe_th->th_seq, th->th_seq)) {
		p = q;
		q = q->tqe_next;
	}
	// The predecessor may already hold the front of the segment, or all
	// of it.
	if (p != nullptr) {
		const int i = int(p->tqe_th->th_seq + uint32_t(p->tqe_len) - th->th_seq);
		if (i > 0) {
			if (i >= *tlenp) {
				tcpstat.tcps_rcvduppack++;
				tcpstat.tcps_rcvdupbyte += uint32_t(*tlenp);
				m_freem(m);
				uma_zfree(tcp_reass_zone, te);
				tp->reass_count--;
				tcp_reass_qsize--;
				*tlenp = 0;
				return present(tp);
			}
			m_adj(m, i);
			*tlenp -= i;
			th->th_seq += uint32_t(i);
		}
	}
	tcpstat.tcps_rcvoopack++;
	tcpstat.tcps_rcvoobyte += uint32_t(*tlenp);

	// Successors the segment's end reaches are cut at their front, or go
	// when it covers them whole.
	while (q != nullptr) {
		const int i = int(th->th_seq + uint32_t(*tlenp) - q->tqe_th->th_seq);
		if (i <= 0)
			break;
		if (i < q->tqe_len) {
			q->tqe_th->th_seq += uint32_t(i);
			q->tqe_len -= i;
			m_adj(q->tqe_m, i);
			break;
		}
		tseg_qent *nq = q->tqe_next;
		m_freem(q->tqe_m);
		unlink_entry(tp, q);
		q = nq;
	}
	te->tqe_m = m;
	te->tqe_th = th;
	te->tqe_len = *tlenp;
	insert_after(tp, p, te);
	return present(tp);
}

// The caller has checked that the urgent byte lies in the packet; off is
// the header length still in front of the data. The packet's length is
// kept whole wherever in the chain the byte was.
void
tcp_pulloutofband(socket *so, tcphdr *th, mbuf *m, int off)
{
	mbuf *head = m;
	int cnt = off + th->th_urp - 1;
	while (cnt >= 0 && m != nullptr) {
		if (m->len > cnt) {
			uint8_t *cp = mtod<uint8_t *>(m) + cnt;
			tcpcb *tp = sototcpcb(so);
			tp->t_iobc = *cp;
			tp->t_oobflags |= TCPOOB_HAVEDATA;
			memmove(cp, cp + 1, size_t(m->len - cnt - 1));
			m->len--;
			if (head->flags & M_PKTHDR)
				m_pkthdr(head).len--;
			return;
		}
		cnt -= m->len;
		m = m->next;
	}
	panic("tcp_pulloutofband");
}

} // namespace kernel
