// TCP start-up, the birth and death of control blocks, the drain routine
// and the settings every TCP file shares.

#include "netinet/tcp/tcp_var.h"

#include "netinet6/in6_pcb.h"
#include "netinet6/nd6.h"

#include "net/netisr.h"
#include "netinet/in_caps.h"
#include "netinet/in_rmx.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/in_pending.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "vm/uma.h"

namespace kernel {

struct tcpstat tcpstat;
inpcb_list tcb;
int tcp_mssdflt = TCP_MSS;
int tcp_v6mssdflt = TCP6_MSS;
int tcp_minmss = TCP_MINMSS;
int tcp_minmssoverload;
int tcp_do_rfc1323 = 1;
int tcp_send_mssdflt;
uma_zone_t tcpcb_zone, tcptw_zone, sack_hole_zone;
void (*tcp_platform_dependent)(tcpcb *tp, mbuf *m);

int tcp_rttdflt = 3;
int tcp_tcbhashsize;
int do_tcpdrain = 1;
int icmp_may_rst = 1;
int tcp_isn_reseed_interval;
int tcp_inflight_enable = 1;
int tcp_inflight_debug;
int tcp_inflight_rttthresh;
int tcp_inflight_min = 6144;
int tcp_inflight_max = TCP_MAXWIN << TCP_MAX_WINSHIFT;
int tcp_inflight_stab = 20;
int tcp_do_source_quench = 1;

namespace {

constexpr int TCBHASHSIZE = 512;
constexpr int TCP_HDRS_MAX = 60;	// IPv6 header and TCP header

// Product types whose forwarding engine wants output's tag.
bool
platform_tags_output(int type)
{
	return (type >= 24 && type <= 28) || type == 31 || type == 32;
}

} // namespace

uint32_t
tcp_conn_ifl(const tcpcb *tp)
{
	return tp->use_rcv_ifl && tp->rcv_ifl != 0 ? tp->rcv_ifl : null_ifl_idx;
}

void
tcp_nud_hint(const tcpcb *tp)
{
	const inpcb *inp = tp->t_inpcb;
	if ((inp->inp_vflag & INP_IPV6) && inp->inp_rt != nullptr)
		nd6_nud_hint(inp->inp_rt, nullptr, 0);
}

void
tcp_pcbdetach(inpcb *inp)
{
	if (inp->inp_vflag & INP_IPV6PROTO)
		in6_pcbdetach(inp);
	else
		in_pcbdetach(inp);
}

void
tcp_init()
{
	tcp_delacktime = hz / 10;
	tcp_keepinit = 75 * hz;
	tcp_keepidle = 7200 * hz;
	tcp_keepintvl = 75 * hz;
	tcp_maxpersistidle = 7200 * hz;
	tcp_msl = 30 * hz;
	tcp_rexmit_min = hz;
	tcp_rexmit_slop = hz / 5;
	tcp_inflight_rttthresh = hz / 100;
	tcp_maxidle = tcp_keepcnt * tcp_keepintvl;

	tcp_tcbhashsize = TCBHASHSIZE;
	TUNABLE_INT_FETCH("net.inet.tcp.tcbhashsize", &tcp_tcbhashsize);
	if (tcp_tcbhashsize <= 0 || (tcp_tcbhashsize & (tcp_tcbhashsize - 1)) != 0) {
		printf("WARNING: TCB hash size not a power of 2\n");
		tcp_tcbhashsize = TCBHASHSIZE;
	}
	uma_zone_t pcbs = uma_zcreate("inpcb", sizeof(inpcb), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	uma_zone_set_max(pcbs, maxsockets);
	if (in_pcbinfo_init(&tcbinfo, &tcb, tcp_tcbhashsize, tcp_tcbhashsize, pcbs, "tcp",
	    MTX_RECURSE) != 0)
		panic("tcp_init");

	if (max_protohdr < TCP_HDRS_MAX)
		max_protohdr = TCP_HDRS_MAX;
	if (max_linkhdr + TCP_HDRS_MAX > MHLEN)
		panic("tcp_init");

	tcpcb_zone = uma_zcreate("tcpcb", sizeof(tcpcb_mem), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	uma_zone_set_max(tcpcb_zone, maxsockets);
	tcptw_zone = uma_zcreate("tcptw", sizeof(tcptw), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	uma_zone_set_max(tcptw_zone, maxsockets / 5);
	tcp_timer_init();
	tcp_tw_hooks_init();
	syncache_init();
	tcp_reass_init();
	tcp_isn_init();
	// The event exists only on kernels that shut down through it. The
	// list comes back locked; registering takes that lock itself.
	if (eventhandler_list *l = eventhandler_find_list("shutdown_pre_sync")) {
		mtx_unlock(&l->el_lock);
		eventhandler_register(l, "shutdown_pre_sync",
		    reinterpret_cast<eventhandler_fn>(tcp_fini), nullptr, 10000);
	}
	sack_hole_zone = uma_zcreate("sackhole", sizeof(sackhole), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, 0);
	if (platform_tags_output(vlx_product_type))
		tcp_platform_dependent = tcp_parse_mtag;
}

void
tcp_fini(void *, int)
{
	tcp_isn_fini();
}

tcpcb *
tcp_newtcpcb(inpcb *inp)
{
	auto *tm = static_cast<tcpcb_mem *>(uma_zalloc(tcpcb_zone, M_NOWAIT | M_ZERO));
	if (tm == nullptr)
		return nullptr;
	tcpcb *tp = &tm->tcb;
	bool v6 = inp->inp_vflag & INP_IPV6;
	uint32_t mss = uint32_t(v6 ? tcp_v6mssdflt : tcp_mssdflt);
	tp->t_maxseg = tp->t_maxopd = mss;
	if (tcp_send_mssdflt)
		tp->send_mss = mss;
	int mpsafe = debug_mpsafenet ? 1 : 0;
	callout *timers[5] = {&tm->tcpcb_mem_rexmt, &tm->tcpcb_mem_persist, &tm->tcpcb_mem_keep,
	    &tm->tcpcb_mem_2msl, &tm->tcpcb_mem_delack};
	for (callout *c : timers)
		callout_init(c, mpsafe);
	tp->rexmt_timer = timers[0];
	tp->persist_timer = timers[1];
	tp->keep_timer = timers[2];
	tp->msl2_timer = timers[3];
	tp->delack_timer = timers[4];
	if (tcp_do_rfc1323)
		tp->t_flags = TF_REQ_SCALE | TF_REQ_TSTMP;
	if (path_mtu_discovery)
		tp->t_flags |= TF_PMTUD;
	tp->sack_enable = tcp_do_sack;
	tp->snd_holes_first = nullptr;
	tp->snd_holes_last = &tp->snd_holes_first;
	tp->t_inpcb = inp;
	tp->t_srtt = TCPTV_SRTTBASE;
	tp->t_rttvar = 12 * hz;		// three quarters of a second, x 16
	tp->t_rttmin = uint32_t(tcp_rexmit_min);
	tp->t_rxtcur = TCPTV_RTOBASE_S * hz;
	tp->snd_cwnd = tp->snd_bwnd = tp->snd_ssthresh = uint32_t(TCP_MAXWIN) << TCP_MAX_WINSHIFT;
	tp->t_rcvtime = uint32_t(ticks);
	tp->t_bw_rtttime = ticks;
	inp->inp_ppcb = tp;
	return tp;
}

tcpcb *
tcp_drop(tcpcb *tp, int error)
{
	socket *so = tp->t_inpcb->inp_socket;
	if (TCPS_HAVERCVDSYN(tp->t_state)) {
		tp->t_state = TCPS_CLOSED;
		(void)tcp_output(tp);
		tcpstat.tcps_drops++;
	} else {
		tcpstat.tcps_conndrops++;
	}
	if (error == ETIMEDOUT && tp->t_softerror != 0)
		error = tp->t_softerror;
	if (so != nullptr)
		so->so_error = u_short(error);
	return tcp_close(tp);
}

tcpcb *
tcp_close(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	tcp_discardcb(tp);
	tcp_pcbdetach(inp);
	tcpstat.tcps_closed++;
	return nullptr;
}

void
tcp_discardcb(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	bool v6 = inp->inp_vflag & INP_IPV6;
	callout *timers[5] = {tp->rexmt_timer, tp->persist_timer, tp->keep_timer, tp->msl2_timer,
	    tp->delack_timer};
	for (callout *c : timers)
		callout_stop(c);

	in_rmx_metrics *m = in_rt_metrics(inp->inp_rt);
	if (tp->t_rttupdated >= 16 && m != nullptr) {
		if (!(m->rmx_locks & RTV_RTT)) {
			uint32_t i = uint32_t(tp->t_srtt) * uint32_t(1000000 / (hz * 32));
			m->rmx_rtt = m->rmx_rtt != 0 && i != 0 ? (m->rmx_rtt + i) / 2 : i;
			tcpstat.tcps_cachedrtt++;
		}
		if (!(m->rmx_locks & RTV_RTTVAR)) {
			uint32_t i = uint32_t(tp->t_rttvar) * uint32_t(1000000 / (hz * 16));
			m->rmx_rttvar = m->rmx_rttvar != 0 && i != 0 ? (m->rmx_rttvar + i) / 2 : i;
			tcpstat.tcps_cachedrttvar++;
		}
		uint32_t half = m->rmx_sendpipe / 2;
		if (half == 0 && so != nullptr)
			half = so->so_snd.sb_hiwat / 2;
		if ((!(m->rmx_locks & RTV_SSTHRESH) && tp->snd_ssthresh != 0 &&
		    m->rmx_ssthresh != 0) || half > tp->snd_ssthresh) {
			uint32_t seg = tp->t_maxseg != 0 ? tp->t_maxseg : 1;
			uint32_t i = (tp->snd_ssthresh + seg / 2) / seg;
			if (i < 2)
				i = 2;
			i *= seg + (v6 ? 60 : 40);
			m->rmx_ssthresh = m->rmx_ssthresh != 0 ? (m->rmx_ssthresh + i) / 2 : i;
			tcpstat.tcps_cachedssthresh++;
		}
	}
	if (tp->t_flags & TF_ROUTE_HELD)
		in_rtfree(inp, 1);

	tcp_reass_flush(tp);
	tcp_freekey(tp);
	tcp_free_sackholes(tp);
	inp->inp_ppcb = nullptr;
	tp->t_inpcb = nullptr;
	uma_zfree(tcpcb_zone, tp);
	if (so != nullptr)
		soisdisconnected(so);
}

void
tcp_reass_flush(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	socket *so = inp != nullptr ? inp->inp_socket : nullptr;
	// The held-data count of a secondary's replication record is the
	// replication service's; it has no such count yet.
	(void)so;
	while (tseg_qent *q = tp->reass_queue) {
		tp->reass_queue = q->tqe_next;
		if (q->tqe_next != nullptr)
			q->tqe_next->tqe_prev = &tp->reass_queue;
		m_freem(q->tqe_m);
		uma_zfree(tcp_reass_zone, q);
		tp->reass_count--;
		tcp_reass_qsize--;
	}
}

void
tcp_drain()
{
	if (!do_tcpdrain)
		return;
	INP_INFO_LOCK(&tcbinfo);
	for (inpcb *inp = tcb.first(); inp != nullptr; inp = inpcb_list::next(inp)) {
		if (inp->inp_vflag & INP_TIMEWAIT)
			continue;
		INP_LOCK(inp);
		if (tcpcb *tp = intotcpcb(inp)) {
			tcp_reass_flush(tp);
			tcp_clean_sackreport(tp);
		}
		INP_UNLOCK(inp);
	}
	INP_INFO_UNLOCK(&tcbinfo);
}

void
tcp_pcbinherit(const inpcb *listener, inpcb *inp)
{
	const tcpcb *lt = intotcpcb(const_cast<inpcb *>(listener));
	tcpcb *tp = intotcpcb(inp);
	if (lt != nullptr && tp != nullptr) {
		tp->send_mss = lt->send_mss;
		tp->t_flags = (tp->t_flags & ~TF_PMTUD) | (lt->t_flags & TF_PMTUD);
	}
	in_pcbinherit(listener, inp);
}

// What the SA the connection's bindings choose adds to each segment,
// asked with a throw-away copy of its header template.
int
ipsec_hdrsiz_tcp(tcpcb *tp)
{
	if (tp == nullptr || tp->t_inpcb == nullptr)
		return 0;
	inpcb *inp = tp->t_inpcb;
	const auto hdrsiz = (inp->inp_vflag & INP_IPV6) ? ipsec6_hdrsiz_hook : ipsec4_hdrsiz_hook;
	if (hdrsiz == nullptr)
		return 0;
	mbuf *m = tcpip_maketemplate(inp);
	if (m == nullptr)
		return 0;
	const int n = hdrsiz(m, 2, inp);
	m_freem(m);
	return n;
}

} // namespace kernel
