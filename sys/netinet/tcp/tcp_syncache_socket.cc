// The connection a completed handshake makes: a new socket on the
// listener's queue whose control block takes over the entry's state.

#include "netinet/tcp/tcp_syncache.h"

#include "netinet/in_rmx.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_pktopts.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The IPv6 half of attach_ends: the listener's IPv6 options and flags,
// its cached route, and the connection to the peer.
int
attach_ends6(syncache *sc, inpcb *inp, inpcb *linp)
{
	inp->inp_rtbl_idx = sc->sc_inc.inc_rtbl_idx;
	inp->inp_ep_flags |= INC_ISIPV6;
	uint8_t laddr[16];
	memcpy(laddr, in6p_laddr(inp), 16);
	memcpy(in6p_laddr(inp), sc->sc_inc.inc_laddr.pad, 16);
	inp->inp_lport = sc->sc_inc.inc_lport;
	if (int error = in_pcbinshash(inp)) {
		memset(in6p_laddr(inp), 0, 16);
		inp->inp_lport = 0;
		return error;
	}
	inp->inp_flags |= linp->inp_flags & INP_CONTROLOPTS;
	if (linp->in6p_outputopts != nullptr)
		inp->in6p_outputopts = ip6_copypktopts(
		    static_cast<ip6_pktopts *>(linp->in6p_outputopts), M_NOWAIT);
	// The listener's clone leads to the last peer it answered; the
	// connection finds its own.
	if (linp->inp_rt != nullptr)
		in_rtfree(linp, 0);
	sockaddr_in6 sin6 = {};
	sin6.sin6_len = sizeof sin6;
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = sc->sc_inc.inc_fport;
	memcpy(sin6.sin6_addr, sc->sc_inc.inc_faddr.pad, 16);
	if (int error = in6_pcbconnect(inp, reinterpret_cast<sockaddr *>(&sin6),
	    thread0.td_ucred)) {
		memcpy(in6p_laddr(inp), laddr, 16);
		return error;
	}
	inp->inp_flow = (inp->inp_flow & ~be32(IPV6_FLOWLABEL_MASK_H)) |
	    (sc->sc_flowlabel & be32(IPV6_FLOWLABEL_MASK_H));
	return 0;
}

// Gives the new PCB its local and foreign ends; 0 or the error.
int
attach_ends(syncache *sc, inpcb *inp, inpcb *linp)
{
	if (sc->sc_inc.inc_flags & INC_ISIPV6) {
		inp->inp_vflag = uint8_t((inp->inp_vflag & ~INP_IPV4) | INP_IPV6);
		return attach_ends6(sc, inp, linp);
	}
	inp->inp_rtbl_idx = sc->sc_inc.inc_rtbl_idx;
	inp->inp_vflag = uint8_t((inp->inp_vflag & ~INP_IPV6) | INP_IPV4);
	const in_addr_pcb laddr = inp->inp_laddr;
	inp->inp_laddr = sc->sc_inc.inc_laddr;
	inp->inp_lport = sc->sc_inc.inc_lport;
	if (int error = in_pcbinshash(inp)) {
		inp->inp_laddr = {};
		inp->inp_lport = 0;
		return error;
	}
	inp->inp_options = sc->sc_ipopts;
	sc->sc_ipopts = nullptr;
	// The listener's clone leads to the last peer it answered; the new
	// connection finds its own when it first sends.
	if (linp->inp_rt != nullptr)
		in_rtfree(linp, 0);
	sockaddr_in sin = {};
	sin.sin_len = sizeof sin;
	sin.sin_family = AF_INET;
	sin.sin_port = sc->sc_inc.inc_fport;
	sin.sin_addr = sc->sc_inc.inc_faddr.ia4;
	if (int error = in_pcbconnect(inp, reinterpret_cast<sockaddr *>(&sin),
	    thread0.td_ucred)) {
		inp->inp_laddr = laddr;
		return error;
	}
	return 0;
}

void
take_state(syncache *sc, tcpcb *tp, const tcpcb *ltp)
{
	tp->t_state = TCPS_SYN_RECEIVED;
	tp->iss = sc->sc_iss;
	tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover = sc->sc_iss;
	tp->irs = tp->snd_wl1 = sc->sc_irs;
	tp->rcv_nxt = tp->rcv_up = sc->sc_irs + 1;
	tp->rcv_wnd = sc->sc_wnd;
	tp->rcv_adv = tp->rcv_nxt + tp->rcv_wnd;

	tp->t_flags = ltp->t_flags & (TF_NODELAY | TF_NOPUSH | TF_PMTUD);
	if (sc->sc_flags & SCF_NOOPT)
		tp->t_flags |= TF_NOOPT;
	if (sc->sc_flags & SCF_WINSCALE) {
		tp->t_flags |= TF_REQ_SCALE | TF_RCVD_SCALE;
		tp->snd_scale = sc->sc_requested_s_scale;
		tp->request_r_scale = sc->sc_request_r_scale;
	}
	if (sc->sc_flags & SCF_TIMESTAMP) {
		tp->t_flags |= TF_REQ_TSTMP | TF_RCVD_TSTMP;
		tp->ts_recent = sc->sc_tsrecent;
		tp->ts_recent_age = uint32_t(ticks);
	}
	if (sc->sc_sav != nullptr) {
		tp->t_flags |= key_sa_kind(sc->sc_sav) == SADB_SAKIND_KEYCHAIN ? TF_AUTH_OPTION :
		    TF_SIGNATURE;
		tp->sav = sc->sc_sav;
		sc->sc_sav = nullptr;
	}
	tp->mss_config = sc->sc_mss_config;
	if (sc->sc_flags & SCF_SACK) {
		tp->sack_enable = 1;
		tp->t_flags |= TF_SACK_PERMIT;
	}
	tcp_mss(tp, sc->sc_peer_mss);
	// A lost SYN-ACK hints at congestion: start from one segment.
	if (sc->sc_rxtslot != 0)
		tp->snd_cwnd = tp->t_maxseg;
	tcp_timer_activate(tp->keep_timer, tcp_keepinit, tcp_timer_keep, tp);
}

} // namespace

socket *
syncache_socket(syncache *sc, socket *lso, mbuf *)
{
	socket *so = sonewconn(lso, SS_ISCONNECTED);
	if (so == nullptr) {
		tcpstat.tcps_listendrop++;
		return nullptr;
	}
	inpcb *inp = sotoinpcb(so);
	inpcb *linp = sotoinpcb(lso);
	tcpcb *tp = inp != nullptr ? intotcpcb(inp) : nullptr;
	if (tp == nullptr) {
		soabort(so);
		return nullptr;
	}
	mtx_lock(&inp->inp_mtx);
	tp->use_rcv_ifl = sc->sc_use_rcv_ifl;
	tp->rcv_ifl = sc->sc_rcv_ifl;
	tcp_pcbinherit(linp, inp);
	if (attach_ends(sc, inp, linp) != 0) {
		mtx_unlock(&inp->inp_mtx);
		soabort(so);
		return nullptr;
	}
	take_state(sc, tp, intotcpcb(linp));
	mtx_unlock(&inp->inp_mtx);
	tcpstat.tcps_accepts++;
	return so;
}

} // namespace kernel
