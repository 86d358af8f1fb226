// The MSS a connection sends with, taken from the peer's offer, and the
// MSS it advertises, taken from the interface its route leads through;
// with them the buffer sizes, the initial congestion window, and the
// estimates an earlier connection to the peer left in the clone's
// metrics.

#include "netinet/tcp/tcp_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rmx.h"
#include "netinet/in_special.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_options.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"

namespace kernel {

int tcp_do_rfc3390 = 1;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_INT(_net_inet_tcp, OID_AUTO, rfc3390, CTLFLAG_RW, &tcp_do_rfc3390, 0,
    "Enable RFC 3390 (Increasing TCP's Initial Congestion Window)");

namespace {

bool
is_v6(const inpcb *inp)
{
	return (inp->inp_vflag & INP_IPV6) != 0;
}

int
default_mss(const inpcb *inp)
{
	return is_v6(inp) ? tcp_v6mssdflt : tcp_mssdflt;
}


// Rounds a buffer up to whole segments (at most sb_max) and grows it to
// that; the buffer is locked.
void
fit_buffer(sockbuf *sb, socket *so, u_long size, u_long seg)
{
	size = (size + seg - 1) / seg * seg;
	if (size > sb_max)
		size = sb_max;
	if (size > sb->sb_hiwat)
		(void)sbreserve_locked(sb, size, so, nullptr);
}

} // namespace

void
tcp_mss(tcpcb *tp, int offer)
{
	inpcb *inp = tp->t_inpcb;
	if (inp->inp_rt == nullptr) {
		tp->t_maxseg = tp->t_maxopd = uint32_t(default_mss(inp));
		return;
	}
	in_rmx_metrics *rm = in_rt_metrics(inp->inp_rt);
	if (rm == nullptr)
		return;
	const int origoffer = offer;
	if (offer == -1)
		offer = rm->rmx_mss;
	if (tp->mss_config != 0 && tp->mss_config != 0xffff) {
		tp->send_mss = tp->mss_config;
		if (offer == 0)
			offer = tp->mss_config;
	}
	if (offer == 0) {
		offer = default_mss(inp);
	} else {
		if (offer < tcp_minmss)
			offer = tcp_minmss;
		if (offer < TCP_MSS_FLOOR)
			offer = TCP_MSS_FLOOR;
	}
	rm->rmx_mss = uint16_t(offer);
	tp->peer_mss = uint32_t(offer);
	tcp_set_maxseg(tp, origoffer == -1);

	// A first estimate from what the last connection measured.
	if (tp->t_srtt == 0 && rm->rmx_rtt != 0) {
		if (rm->rmx_locks & RTV_RTT)
			tp->t_rttmin = rm->rmx_rtt / uint32_t(1000000 / hz);
		tp->t_srtt = int32_t(rm->rmx_rtt / uint32_t(1000000 / (32 * hz)));
		tp->t_rttbest = uint32_t(tp->t_srtt + 32);
		tcpstat.tcps_usedrtt++;
		if (rm->rmx_rttvar != 0) {
			tp->t_rttvar = int32_t(rm->rmx_rttvar / uint32_t(1000000 / (16 * hz)));
			tcpstat.tcps_usedrttvar++;
		} else {
			tp->t_rttvar = tp->t_srtt / 2;
		}
		tp->t_rxtcur = TCPT_RANGESET((((tp->t_srtt >> 2) + tp->t_rttvar) >> 1) +
		    tcp_rexmit_slop, int(tp->t_rttmin), TCPTV_REXMTMAX_S * hz);
	}

	socket *so = inp->inp_socket;
	if (so != nullptr) {
		SOCKBUF_LOCK(&so->so_snd);
		u_long snd = so->so_snd.sb_hiwat;
		if (snd == tcp_sendspace && rm->rmx_sendpipe != 0)
			snd = rm->rmx_sendpipe;
		if (snd < tp->t_maxseg)
			tp->t_maxseg = uint32_t(snd);
		else if (tp->t_maxseg != 0)
			fit_buffer(&so->so_snd, so, snd, tp->t_maxseg);
		SOCKBUF_UNLOCK(&so->so_snd);

		SOCKBUF_LOCK(&so->so_rcv);
		u_long rcv = so->so_rcv.sb_hiwat;
		if (rcv == tcp_recvspace && rm->rmx_recvpipe != 0)
			rcv = rm->rmx_recvpipe;
		if (rcv > tp->t_maxseg && tp->t_maxseg != 0)
			fit_buffer(&so->so_rcv, so, rcv, tp->t_maxseg);
		SOCKBUF_UNLOCK(&so->so_rcv);
	}

	// The initial window counts our segments (RFC 5681 3.1), not the
	// peer's offer, which may be far larger than any path we have.
	if (tcp_do_rfc3390) {
		const uint32_t two = 2 * tp->t_maxseg;
		const uint32_t four = 4 * tp->t_maxseg;
		const uint32_t floor = two > 4380 ? two : 4380;
		tp->snd_cwnd = four < floor ? four : floor;
	} else {
		tp->snd_cwnd = tp->t_maxseg * uint32_t(tcp_peer_on_link(tp) ?
		    tcp_local_slowstart_flightsize : tcp_slowstart_flightsize);
	}
	if (rm->rmx_ssthresh != 0) {
		const uint32_t floor = 2 * tp->t_maxseg;
		tp->snd_ssthresh = rm->rmx_ssthresh > floor ? rm->rmx_ssthresh : floor;
		tcpstat.tcps_usedssthresh++;
	}
}

int
tcp_mssopt(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	rt *r = inp->inp_rt;
	if (r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_iff != nullptr) {
		rnh *nh = rt_get_minmtu_nexthop(r, r->rt_nh);
		if (nh != nullptr && nh->rnh_iff != nullptr) {
			int optlen = 0;
			if (!is_v6(inp) && inp->inp_options != nullptr)
				optlen = mtod<ip_optrec *>(inp->inp_options)->ior_len;
			return int(nh->rnh_iff->iff_mtu) - (is_v6(inp) ? 60 : 40) - optlen;
		}
	}
	return default_mss(inp);
}

} // namespace kernel
