// ICMP errors about segments we sent: path-MTU changes, connections that
// a destination refuses while they are being opened, and soft errors
// recorded for the user. An error counts only when it quotes data still
// in flight of a connection we have; the route's MTU is touched on no
// other word (RFC 5927), and never raised.

#include "netinet/tcp/tcp_var.h"

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_rmx.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_view.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int RT_CLONE_TYPE = 13;	// the host routes connections clone
constexpr uint32_t MIN_PATH_MTU = 296;

// The control block of a PCB that still has one (not in TIME_WAIT).
tcpcb *
live_tcpcb(inpcb *inp)
{
	if (inp->inp_vflag & INP_TIMEWAIT)
		return nullptr;
	return intotcpcb(inp);
}

// A message-too-big notice lowers the MTU kept on the host route to the
// peer, or locks it when the size offered is too small to use. false: the
// route knows a path MTU and the notice offers no smaller one, so the
// connection has nothing to learn from it.
// faddr is 4 bytes (IPv4) or 16 (IPv6). IPv6 has no plateau table to
// guess from, and a report below its minimum MTU is taken as the minimum
// (RFC 8201 4): the path never drops under it, nor locks.
bool
update_path_mtu(const uint8_t *faddr, bool v6, uint32_t mtu, rtb *table)
{
	rt *r = (v6 ? ip6_rtfind : ip_rtfind)(faddr, RT_CLONE_TYPE, null_ifl_idx, 1, 0, table);
	in_rmx_metrics *mx = in_rt_metrics(r);
	if (mx == nullptr || mx->rmx_locks != 0 || r->rt_nh == nullptr ||
	    r->rt_nh->rnh_type == RNH_LOCAL)
		return true;
	if (mtu == 0 && !v6)
		mtu = uint32_t(ip_next_mtu(int(mx->rmx_mtu), 1));
	if (v6 && mtu < IPV6_MMTU)
		mtu = IPV6_MMTU;
	if (mx->rmx_mtu != 0 && mtu >= mx->rmx_mtu)
		return false;
	if (!v6 && mtu < MIN_PATH_MTU) {
		mx->rmx_locks |= RTV_MTU;
	} else {
		mx->rmx_mtu = mtu;
		char buf[48];
		if (v6)
			snprintf(buf, sizeof buf, "%s", ip6_sprintf(faddr));
		else
			snprintf(buf, sizeof buf, "%u.%u.%u.%u", faddr[0], faddr[1], faddr[2], faddr[3]);
		kern_log(LOG_NOTICE, "MTU for %s reduced to %d\n", buf, int(mtu));
	}
	return true;
}

} // namespace

inpcb *
tcp_notify(inpcb *inp, int error)
{
	tcpcb *tp = live_tcpcb(inp);
	if (tp == nullptr)
		return inp;
	if (tp->t_state == TCPS_ESTABLISHED &&
	    (error == ENETDOWN || error == ENETUNREACH || error == EHOSTDOWN ||
		error == EHOSTUNREACH))
		return inp;
	if (tp->t_state < TCPS_ESTABLISHED && tp->t_rxtshift > 3 && tp->t_softerror != 0) {
		(void)tcp_drop(tp, error);
		return nullptr;
	}
	tp->t_softerror = error;
	return inp;
}

inpcb *
tcp_drop_syn_sent(inpcb *inp, int error)
{
	tcpcb *tp = live_tcpcb(inp);
	if (tp != nullptr && tp->t_state == TCPS_SYN_SENT) {
		(void)tcp_drop(tp, error);
		return nullptr;
	}
	return inp;
}

inpcb *
tcp_mtudisc(inpcb *inp, int)
{
	tcpcb *tp = live_tcpcb(inp);
	if (tp == nullptr || inp->inp_socket == nullptr)
		return inp;
	uint32_t old = tp->t_maxseg;
	tcp_set_maxseg(tp, 0);
	// A tiny send buffer would make segments no path sends.
	u_int hiwat = inp->inp_socket->so_snd.sb_hiwat;
	if (hiwat < tp->t_maxseg)
		tp->t_maxseg = hiwat > u_int(TCP_MSS_FLOOR) ? hiwat : TCP_MSS_FLOOR;
	if (tp->t_maxseg != old) {
		tcpstat.tcps_mturesent++;
		tp->t_rtttime = 0;
		tp->snd_nxt = tp->snd_una;
		(void)tcp_output(tp);
	}
	return inp;
}

void
tcp_ctlinput(int cmd, sockaddr *sa, void *arg)
{
	if (sa == nullptr || sa->sa_family != AF_INET || sa->sa_len < 8)
		return;
	uint32_t faddr;
	memcpy(&faddr, sa->sa_data + 2, 4);
	if (faddr == 0 || cmd < 0)
		return;
	const auto *p = static_cast<const icmp_ctlparam *>(arg);
	const uint8_t *ip = p != nullptr ? p->ip : nullptr;
	inpcb *(*notify)(inpcb *, int) = tcp_notify;
	if (cmd == PRC_MSGSIZE) {
		notify = tcp_mtudisc;
	} else if (icmp_may_rst && ip != nullptr &&
	    (cmd == PRC_UNREACH_ADMIN_PROHIB || cmd == PRC_UNREACH_PORT ||
		cmd == PRC_TIMXCEED_INTRANS)) {
		notify = tcp_drop_syn_sent;
	} else if ((cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) || cmd == PRC_QUENCH) {
		return;
	} else if (cmd == PRC_HOSTDEAD) {
		ip = nullptr;
	}
	if (cmd >= PRC_NCMDS || inetctlerrmap[cmd] == 0)
		return;
	const int error = inetctlerrmap[cmd];
	if (ip == nullptr) {
		in_pcbnotifyall(&tcbinfo, faddr, error, notify);
		return;
	}
	// ICMP quotes the header and at least 8 bytes behind it.
	const int hlen = ipv4_view(ip).hlen();
	tcphdr th = {};
	memcpy(&th, ip + hlen, 8);
	uint32_t laddr;
	memcpy(&laddr, ipv4_view(ip).src(), 4);
	const uint16_t key = p->table != nullptr ? p->table->rtb_index : 0;
	INP_INFO_LOCK(&tcbinfo);
	inpcb *inp = in_pcblookup_hash(&tcbinfo, faddr, th.th_dport, laddr, th.th_sport, key, 0);
	if (inp != nullptr) {
		INP_LOCK(inp);
		tcpcb *tp = inp->inp_socket != nullptr ? live_tcpcb(inp) : nullptr;
		if (tp != nullptr) {
			tcp_seq seq = be32(th.th_seq);
			if (SEQ_GEQ(seq, tp->snd_una) && SEQ_LT(seq, tp->snd_max) &&
			    (cmd != PRC_MSGSIZE ||
				update_path_mtu(reinterpret_cast<const uint8_t *>(&faddr), false, p->mtu,
				    p->table)))
				inp = notify(inp, error);
		}
		if (inp != nullptr)
			INP_UNLOCK(inp);
	} else {
		in_conninfo inc = {};
		inc.inc_fport = th.th_dport;
		inc.inc_lport = th.th_sport;
		inc.inc_rtbl_idx = key;
		inc.inc_faddr.ia4 = faddr;
		inc.inc_laddr.ia4 = laddr;
		syncache_unreach(&inc, &th);
		tcpstat.tcps_icmpignored++;
	}
	INP_INFO_UNLOCK(&tcbinfo);
}

void
tcp6_ctlinput(int cmd, sockaddr *sa, void *arg)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(sockaddr_in6))
		return;
	if (cmd < 0 || cmd >= PRC_NCMDS6)
		return;
	sockaddr_in6 dst;
	memcpy(&dst, sa, sizeof dst);
	const auto *p = static_cast<const ip6ctlparam *>(arg);
	mbuf *m = p != nullptr ? p->ip6c_m : nullptr;
	const int off = p != nullptr ? p->ip6c_off : 0;
	rtb *table = nullptr;
	if (m != nullptr)
		if (iff *f = ip6_recv_family(m))
			table = ip6_recv_table(f);
	inpcb *(*notify)(inpcb *, int) = tcp_notify;
	if (cmd == PRC_MSGSIZE) {
		// Taken only for a quoted segment of ours, below.
		if (p == nullptr || p->ip6c_cmdarg == nullptr || *p->ip6c_cmdarg == 0 ||
		    m == nullptr || p->ip6c_src == nullptr)
			return;
		notify = tcp_mtudisc;
	} else if (cmd == PRC_QUENCH) {
		return;
	} else if (!(cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) &&
	    inet6ctlerrmap[cmd] == 0) {
		return;
	}
	if (m == nullptr || p->ip6c_src == nullptr) {
		INP_INFO_LOCK(&tcbinfo);
		in6_pcbnotify(&tcbinfo, sa, 0, nullptr, 0, cmd, nullptr, notify);
		INP_INFO_UNLOCK(&tcbinfo);
		return;
	}
	// The quoted ports and sequence number.
	if (off < 0 || m_pkthdr(m).len < off + 8)
		return;
	tcphdr th = {};
	m_copydata(m, off, 8, reinterpret_cast<char *>(&th));
	const uint8_t *src = p->ip6c_src->sin6_addr;
	const uint16_t key = table != nullptr ? table->rtb_index : 0;
	INP_INFO_LOCK(&tcbinfo);
	inpcb *inp = in6_pcblookup_hash(&tcbinfo, dst.sin6_addr, th.th_dport, src, th.th_sport,
	    key, 0);
	bool notice = false;
	if (inp != nullptr) {
		INP_LOCK(inp);
		tcpcb *tp = inp->inp_socket != nullptr ? live_tcpcb(inp) : nullptr;
		const tcp_seq seq = be32(th.th_seq);
		notice = tp != nullptr && SEQ_GEQ(seq, tp->snd_una) && SEQ_LT(seq, tp->snd_max) &&
		    (cmd != PRC_MSGSIZE ||
			update_path_mtu(dst.sin6_addr, true, *p->ip6c_cmdarg, table));
		INP_UNLOCK(inp);
	}
	if (!notice) {
		tcpstat.tcps_icmpignored++;
		INP_INFO_UNLOCK(&tcbinfo);
		return;
	}
	in6_pcbnotify(&tcbinfo, sa, th.th_dport, reinterpret_cast<const sockaddr *>(p->ip6c_src),
	    th.th_sport, cmd, nullptr, notify);
	in_conninfo inc = {};
	inc.inc_flags = INC_ISIPV6;
	inc.inc_fport = th.th_dport;
	inc.inc_lport = th.th_sport;
	inc.inc_rtbl_idx = key;
	memcpy(inc.inc_faddr.pad, dst.sin6_addr, 16);
	memcpy(inc.inc_laddr.pad, src, 16);
	syncache_unreach(&inc, &th);
	INP_INFO_UNLOCK(&tcbinfo);
}

} // namespace kernel
