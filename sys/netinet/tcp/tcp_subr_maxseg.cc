// The connection's segment size: from the path (the clone's metrics and
// the smallest MTU behind it), the local cap, the peer's offer and the
// space the options take.

#include "netinet/tcp/tcp_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rmx.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_lookup.h"
#include "net/route/route_families.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_lookup.h"
#include "netkey/key.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The path MTU the clone knows, brought in line with the interface of its
// smallest next hop; 0 when the block has no clone with metrics.
uint32_t
route_mtu(inpcb *inp)
{
	in_rmx_metrics *m = in_rt_metrics(inp->inp_rt);
	if (m == nullptr)
		return 0;
	rnh *nh = rt_get_minmtu_nexthop(inp->inp_rt, nullptr);
	uint32_t ifmtu = nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_mtu : 0;
	if (ifmtu != 0 && (m->rmx_mtu == 0 || m->rmx_mtu > ifmtu))
		m->rmx_mtu = ifmtu;
	return m->rmx_mtu;
}

// Length of the block's IPv4 options record {u16 length, u16 offset, bytes}.
uint32_t
ip_options_len(const inpcb *inp)
{
	const mbuf *o = inp->inp_options;
	if (o == nullptr || o->len < 2)
		return 0;
	uint16_t l;
	memcpy(&l, o->data, 2);
	return l;
}

} // namespace

bool
tcp_peer_on_link(const tcpcb *tp)
{
	const inpcb *inp = tp->t_inpcb;
	const bool v6 = (inp->inp_vflag & INP_IPV6) != 0;
	in_pcb_rtb pr = in_pcb_rtb_of(inp);
	rtb *t = in_rtb_lookup(v6 ? AF_INET6_RT : AF_INET_RT, &pr, null_ifl_idx, 0,
	    tcp_conn_ifl(tp));
	if (t == nullptr)
		return false;
	if (v6)
		return ip6_rtmatch(IP_MATCH_IFROUTE, in6p_faddr(inp), null_ifl_idx, t) != nullptr;
	return ip_rtmatch(IP_MATCH_IFROUTE, reinterpret_cast<const uint8_t *>(&inp->inp_faddr.ia4),
	    null_ifl_idx, t) != nullptr;
}

void
tcp_set_maxseg(tcpcb *tp, int offer)
{
	inpcb *inp = tp->t_inpcb;
	bool v6 = inp->inp_vflag & INP_IPV6;
	uint32_t dflt = uint32_t(v6 ? tcp_v6mssdflt : tcp_mssdflt);
	uint32_t mtu = route_mtu(inp);
	uint32_t mss;
	if (mtu == 0) {
		mss = tp->send_mss != 0 ? tp->send_mss : dflt;
	} else {
		uint32_t optlen = ip_options_len(inp);
		if (optlen < mtu)
			mtu -= optlen;
		uint32_t hdrs = v6 ? 60 : 40;
		mss = mtu > hdrs ? mtu - hdrs : 0;
		if (tp->send_mss != 0) {
			mss = min(mss, tp->send_mss);
		} else if (!(tp->t_flags & TF_PMTUD) && mss > dflt && !tcp_peer_on_link(tp)) {
			mss = dflt;
		}
	}
	if (tp->peer_mss != 0 && tp->peer_mss < mss)
		mss = tp->peer_mss;
	if (mss < uint32_t(TCP_MSS_FLOOR))
		mss = uint32_t(TCP_MSS_FLOOR);
	tp->t_maxopd = mss;

	if (!(tp->t_flags & TF_NOOPT)) {
		if ((tp->t_flags & TF_REQ_TSTMP) && (offer != 0 || (tp->t_flags & TF_RCVD_TSTMP)))
			mss -= TCPOLEN_TSTAMP_APPA;
		if (tp->t_flags & TF_SIGNATURE)
			mss -= TCPOLEN_SIGNATURE + 2;	// padded to a word
		if ((tp->t_flags & TF_AUTH_OPTION) && tp->sav != nullptr)
			mss -= uint32_t(key_digestlen(key_sa_alg(tp->sav)) + 4);
	}
	if (mss > 2048)
		mss &= ~2047u;
	tp->t_maxseg = mss;
}

void
tcp_msseval(tcpcb *tp)
{
	socket *so = tp->t_inpcb->inp_socket;
	if (so == nullptr || !(so->so_state & SS_ISCONNECTED))
		return;
	tcp_set_maxseg(tp, 0);
	if (tp->t_maxseg > so->so_snd.sb_hiwat)
		tp->t_maxseg = so->so_snd.sb_hiwat;
}

} // namespace kernel
