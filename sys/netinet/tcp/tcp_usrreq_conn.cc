// A TCP socket's connection from attach to the orderly close: the control
// block made at attach, the active open and the user's close.

#include "netinet/tcp/tcp_usrreq.h"

#include "netinet/tcp/tcp_timer.h"
#include "netinet6/in6_pcb.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The replication record says the primary routing engine keeps the real
// connection and this one only follows it.
bool
kvr_secondary(const socket *so)
{
	return so != nullptr && so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_SECONDARY);
}

const uint8_t *
addr_bytes(const in_addr_pcb &a, bool v6)
{
	return v6 ? a.pad : reinterpret_cast<const uint8_t *>(&a.ia4);
}

// What an active open does once the block has both its ends: the key,
// the receive scale, the state and the initial sequence number.
void
start_open(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	socket *so = inp->inp_socket;
	const bool v6 = (inp->inp_vflag & INP_IPV6) != 0;
	(void)tcp_getkey(tp, addr_bytes(inp->inp_laddr, v6), addr_bytes(inp->inp_faddr, v6),
	    inp->inp_lport, inp->inp_fport, 1);
	tp->t_flags |= TF_ACTIVE_OPEN;

	// The smallest scale that lets the window cover the receive buffer.
	while (tp->request_r_scale < TCP_MAX_WINSHIFT &&
	    (uint32_t(TCP_MAXWIN) << tp->request_r_scale) < so->so_rcv.sb_hiwat)
		tp->request_r_scale++;

	soisconnecting(so);
	tcpstat.tcps_connattempt++;
	tp->t_state = TCPS_SYN_SENT;
	tcp_timer_activate(tp->keep_timer, tcp_keepinit, tcp_timer_keep, tp);
	tp->iss = tcp_new_isn(tp);
	tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->snd_recover = tp->iss;
	tp->t_bw_rtseq = tp->iss;
}

} // namespace

int
tcp_attach(socket *so)
{
	if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0)
		if (int error = soreserve(so, tcp_sendspace, tcp_recvspace))
			return error;
	if (int error = in_pcballoc(so, &tcbinfo, "tcpinp"))
		return error;
	inpcb *inp = sotoinpcb(so);
	if (so->so_proto != nullptr && so->so_proto->pr_domain != nullptr &&
	    so->so_proto->pr_domain->dom_family == AF_INET6) {
		inp->inp_vflag |= INP_IPV6;
		inp->in6p_hops = -1;
	} else {
		inp->inp_vflag |= INP_IPV4;
	}
	tcpcb *tp = tcp_newtcpcb(inp);
	if (tp == nullptr) {
		// The socket stays the caller's: detaching must not free it.
		short nofd = short(so->so_state & SS_NOFDREF);
		so->so_state &= short(~SS_NOFDREF);
		tcp_pcbdetach(inp);
		so->so_state |= nofd;
		return ENOBUFS;
	}
	tp->t_state = TCPS_CLOSED;
	return 0;
}

int
tcp_connect(tcpcb *tp, sockaddr *nam, thread *td)
{
	inpcb *inp = tp->t_inpcb;
	ucred *cred = tcp_cred(inp->inp_socket, td);
	if (inp->inp_lport == 0)
		if (int error = in_pcbbind(inp, nullptr, cred))
			return error;
	uint32_t laddr = inp->inp_laddr.ia4, faddr = 0;
	uint16_t lport = inp->inp_lport, fport = 0;
	inpcb *conflict = nullptr;
	int error = in_pcbconnect_setup(inp, nam, &laddr, &lport, &faddr, &fport, &conflict, cred);
	if (conflict != nullptr)
		return EADDRINUSE;
	if (error != 0)
		return error;
	inp->inp_laddr.ia4 = laddr;
	inp->inp_faddr.ia4 = faddr;
	inp->inp_fport = fport;
	in_pcbrehash(inp);
	start_open(tp);
	return 0;
}

int
tcp6_connect(tcpcb *tp, sockaddr *nam, thread *td)
{
	inpcb *inp = tp->t_inpcb;
	ucred *cred = tcp_cred(inp->inp_socket, td);
	if (inp->inp_lport == 0)
		if (int error = in6_pcbbind(inp, nullptr, cred))
			return error;
	// The local address, the four-tuple's uniqueness, the foreign end,
	// the flow label and the rehash.
	if (int error = in6_pcbconnect(inp, nam, cred))
		return error;
	start_open(tp);
	return 0;
}

tcpcb *
tcp_disconnect(tcpcb *tp)
{
	socket *so = tp->t_inpcb->inp_socket;
	if (tp->t_state < TCPS_ESTABLISHED)
		return tcp_close(tp);
	if ((so->so_options & SO_LINGER) && so->so_linger == 0)
		return tcp_drop(tp, 0);
	soisdisconnecting(so);
	sbflush(&so->so_rcv);
	tp = tcp_usrclosed(tp);
	if (tp != nullptr)
		(void)tcp_output(tp);
	return tp;
}

tcpcb *
tcp_usrclosed(tcpcb *tp)
{
	socket *so = tp->t_inpcb->inp_socket;
	if (kvr_secondary(so) && tp->t_state >= TCPS_ESTABLISHED) {
		// The primary routing engine closes the real connection.
		tp->t_state = TCPS_CLOSED;
		return tcp_close(tp);
	}
	switch (tp->t_state) {
	case TCPS_CLOSED:
	case TCPS_LISTEN:
		tp->t_state = TCPS_CLOSED;
		return tcp_close(tp);
	case TCPS_SYN_SENT:
	case TCPS_SYN_RECEIVED:
		tp->t_flags |= TF_NEEDFIN;
		break;
	case TCPS_ESTABLISHED:
		tp->t_state = TCPS_FIN_WAIT_1;
		break;
	case TCPS_CLOSE_WAIT:
		tp->t_state = TCPS_LAST_ACK;
		break;
	default:
		break;
	}
	if (tp->t_state == TCPS_FIN_WAIT_2 || tp->t_state == TCPS_TIME_WAIT) {
		soisdisconnected(so);
		if (tp->t_state == TCPS_FIN_WAIT_2)
			tcp_timer_activate(tp->msl2_timer, tcp_maxidle, tcp_timer_2msl, tp);
	}
	return tp;
}

} // namespace kernel
