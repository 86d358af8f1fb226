// The user requests of TCP sockets over IPv4. Each takes tcbinfo's lock,
// then the block's; requests touching one connection only let go of
// tcbinfo as soon as the block is held.

#include "netinet/tcp/tcp_usrreq.h"

#include "netinet/in_var.h"
#include "netinet/tcp/tcp_timer.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Carries out the socket layer's calls on a TCP connection, reached through the tcp_usrreqs table
// at the end. A request typically builds a tcp_locks, which finds the PCB and control block, and
// fails if there is no block. Connect, shutdown and send first change the connection's state or
// buffers, then have tcp_output put the result on the wire. Calls that may free the block return
// the survivor, which goes to settle() so that the destructor does not unlock a PCB that is gone.
u_long tcp_sendspace = 32768;
u_long tcp_recvspace = 65536;

SYSCTL_DECL(_net_inet_tcp);
SYSCTL_ULONG(_net_inet_tcp, 8, sendspace, CTLFLAG_RW, &tcp_sendspace, 0,
    "Maximum outgoing TCP datagram size");
SYSCTL_ULONG(_net_inet_tcp, 9, recvspace, CTLFLAG_RW, &tcp_recvspace, 0,
    "Maximum incoming TCP datagram size");

tcp_locks::tcp_locks(socket *so, bool info_only_to_lookup)
{
	// tcbinfo's lock is taken before so_pcb is read, so the PCB cannot be detached between finding
	// it and locking it.
	mtx_lock(&tcbinfo.ipi_mtx);
	info_held = true;
	inp = sotoinpcb(so);
	if (inp != nullptr) {
		mtx_lock(&inp->inp_mtx);
		// This is never a tcptw: tcp_twstart clears so_pcb when it puts the record in the block's
		// place.
		tp = intotcpcb(inp);
	}
	if (info_only_to_lookup)
		drop_info();
}

void
tcp_locks::drop_info()
{
	if (info_held)
		mtx_unlock(&tcbinfo.ipi_mtx);
	// Makes a second call harmless, as the destructor calls this even after an early release.
	info_held = false;
}

void
tcp_locks::settle(tcpcb *survivor)
{
	tp = survivor;
	if (survivor == nullptr)
		inp = nullptr;
}

tcp_locks::~tcp_locks()
{
	if (inp != nullptr)
		mtx_unlock(&inp->inp_mtx);
	drop_info();
}

ucred *
tcp_cred(socket *so, thread *td)
{
	return td != nullptr && td->td_ucred != nullptr ? td->td_ucred : so->so_cred;
}

namespace {

bool
in_multicast(uint32_t net_addr)
{
	return (__builtin_bswap32(net_addr) & 0xf0000000u) == 0xe0000000u;
}

// The IPv4 destination of a request: length and family checked, a
// multicast one refused, a jailed caller's rewritten.
int
check_sin(sockaddr *nam, thread *td, socket *so, bool rewrite)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in))
		return EINVAL;
	sockaddr_in sin;
	memcpy(&sin, nam, sizeof sin);
	if (sin.sin_family == AF_INET && in_multicast(sin.sin_addr))
		return EAFNOSUPPORT;
	ucred *cred = tcp_cred(so, td);
	// Written back into the caller's nam because the connect that follows reads the address from
	// there. Bind passes rewrite as false, its address being a local one.
	if (rewrite && cred != nullptr && jailed(cred)) {
		prison_remote_ip(cred, 0, &sin.sin_addr);
		memcpy(nam, &sin, sizeof sin);
	}
	return 0;
}

int
tcp_usr_attach(socket *so, int, thread *)
{
	mtx_lock(&tcbinfo.ipi_mtx);
	int error = sotoinpcb(so) != nullptr ? EISCONN : tcp_attach(so);
	// tcp_disconnect takes SO_LINGER with time 0 as an order to drop the connection, so a socket
	// that arrives with that pair gets the default time instead.
	if (error == 0 && (so->so_options & SO_LINGER) && so->so_linger == 0)
		so->so_linger = TCP_LINGERTIME;
	mtx_unlock(&tcbinfo.ipi_mtx);
	return error;
}

int
tcp_usr_detach(socket *so)
{
	tcp_locks l(so);
	if (l.inp == nullptr)
		return 0;
	if (l.tp == nullptr) {
		// No control block behind the PCB: nothing to wind down.
		tcp_pcbdetach(l.inp);
		l.settle(nullptr);
		return 0;
	}
	// Null comes back when the connection closed at once, as it does before ESTABLISHED; otherwise
	// the block lives on to finish the close.
	l.settle(tcp_disconnect(l.tp));
	return 0;
}

int
tcp_usr_bind(socket *so, sockaddr *nam, thread *td)
{
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	if (int error = check_sin(nam, td, so, false))
		return error;
	return in_pcbbind(l.inp, nam, tcp_cred(so, td));
}

int
tcp_usr_listen(socket *so, thread *td)
{
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	// Held from the check to solisten_proto, so the socket cannot change state in between.
	SOCK_LOCK(so);
	int error = solisten_proto_check(so);
	// A socket never bound gets a port chosen for it, as the null address asks.
	if (error == 0 && l.inp->inp_lport == 0)
		error = in_pcbbind(l.inp, nullptr, tcp_cred(so, td));
	if (error == 0) {
		l.tp->t_state = TCPS_LISTEN;
		solisten_proto(so);
	}
	SOCK_UNLOCK(so);
	return error;
}

int
tcp_usr_connect(socket *so, sockaddr *nam, thread *td)
{
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	if (int error = check_sin(nam, td, so, true))
		return error;
	if (int error = tcp_connect(l.tp, nam, td))
		return error;
	// tcp_connect only moves the block to SYN_SENT and sets its sequence numbers; the SYN leaves
	// here.
	return tcp_output(l.tp);
}

int
tcp_usr_disconnect(socket *so)
{
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	l.settle(tcp_disconnect(l.tp));
	return 0;
}

int
tcp_usr_accept(socket *so, sockaddr **nam)
{
	if (so->so_state & SS_ISDISCONNECTED)
		return ECONNABORTED;
	uint16_t port;
	uint32_t addr;
	{
		// The inner scope ends the locks before in_sockaddr allocates, so the peer's address is
		// copied out first.
		tcp_locks l(so, true);
		if (l.tp == nullptr)
			return EINVAL;
		port = l.inp->inp_fport;
		addr = l.inp->inp_faddr.ia4;
	}
	// Allocated with no lock held.
	*nam = in_sockaddr(port, &addr);
	return *nam != nullptr ? 0 : ENOBUFS;
}

int
tcp_usr_shutdown(socket *so)
{
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	socantsendmore(so);
	l.settle(tcp_usrclosed(l.tp));
	// After tcp_usrclosed has freed a closed or listening block there is nothing left to send a
	// FIN for.
	return l.tp != nullptr ? tcp_output(l.tp) : 0;
}

int
tcp_usr_rcvd(socket *so, int)
{
	tcp_locks l(so, true);
	if (l.tp == nullptr)
		return EINVAL;
	// A replicated secondary reports the read so that the master learns of the new room.
	if (so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_SECONDARY) &&
	    (so->so_kvr->kvr_flags & KVR_REPLICATED) && kvr_psrm_rcvd_hook != nullptr)
		kvr_psrm_rcvd_hook(so);
	return tcp_output(l.tp);
}

int
tcp_usr_send(socket *so, int flags, mbuf *m, sockaddr *nam, mbuf *control, thread *td)
{
	tcp_locks l(so);
	if (l.tp == nullptr) {
		// Until the data is appended to the send buffer this function owns m, so each earlier
		// error return frees it. Later errors must not, as the buffer then holds it.
		m_freem(m);
		m_freem(control);
		return ECONNRESET;
	}
	if (control != nullptr) {
		// Noted before the free, because control is gone afterwards. An empty control mbuf is
		// accepted and ignored.
		bool refused = control->len != 0;
		m_freem(control);
		if (refused) {
			m_freem(m);
			return EINVAL;
		}
	}
	tcpcb *tp = l.tp;
	bool implied = nam != nullptr &&
	    (tp->t_state == TCPS_CLOSED || tp->t_state == TCPS_LISTEN);
	if (implied) {
		if (int error = check_sin(nam, td, so, true)) {
			m_freem(m);
			return error;
		}
	}
	if (!(flags & PRUS_OOB)) {
		sbappendstream(&so->so_snd, m);
		if (implied) {
			if (int error = tcp_connect(tp, nam, td))
				return error;
			// No peer window is known before the handshake, so 4096 bytes are assumed; the -1
			// below likewise stands for no MSS offer.
			tp->snd_wnd = TTCP_CLIENT_SND_WND;
			tcp_mss(tp, -1);
		}
		if (flags & PRUS_EOF) {
			socantsendmore(so);
			l.settle(tcp_usrclosed(tp));
			tp = l.tp;
		}
		if (tp == nullptr)
			return 0;
		if (flags & PRUS_MORETOCOME)
			tp->t_flags |= TF_MORETOCOME;
		int error = tcp_output(tp);
		// The hint that more data follows covers this one tcp_output call; left set, it would
		// affect later output too.
		tp->t_flags &= ~TF_MORETOCOME;
		return error;
	}
	SOCKBUF_LOCK(&so->so_snd);
	sbappendstream_locked(&so->so_snd, m);
	SOCKBUF_UNLOCK(&so->so_snd);
	if (implied) {
		if (int error = tcp_connect(tp, nam, td))
			return error;
		tp->snd_wnd = TTCP_CLIENT_SND_WND;
		tcp_mss(tp, -1);
	}
	// Marks the end of the queued data as urgent: snd_una 1000 with 50 bytes buffered gives 1050.
	// It must follow the implied connect, which resets snd_up to the initial sequence number.
	tp->snd_up = tp->snd_una + so->so_snd.sb_cc;
	tp->t_flags |= TF_FORCEDATA;
	int error = tcp_output(tp);
	tp->t_flags &= ~TF_FORCEDATA;
	return error;
}

int
tcp_usr_abort(socket *so)
{
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	l.settle(tcp_drop(l.tp, ECONNABORTED));
	return 0;
}

int
tcp_usr_rcvoob(socket *so, mbuf *m, int flags)
{
	tcp_locks l(so, true);
	if (l.tp == nullptr)
		return EINVAL;
	tcpcb *tp = l.tp;
	// Refused when no urgent mark exists, when the byte stays in the normal stream, or when it was
	// already read.
	if ((so->so_oobmark == 0 && !(so->so_rcv.sb_state & SBS_RCVATMARK)) ||
	    (so->so_options & SO_OOBINLINE) || (tp->t_oobflags & TCPOOB_HADDATA))
		return EINVAL;
	// The mark is known but its byte has not arrived, so the caller may try again.
	if (!(tp->t_oobflags & TCPOOB_HAVEDATA))
		return EWOULDBLOCK;
	m->len = 1;
	*mtod<uint8_t *>(m) = tp->t_iobc;
	// A real read swaps HAVEDATA for HADDATA, so a second one gets EINVAL; a peek leaves the byte
	// available.
	if (!(flags & MSG_PEEK))
		tp->t_oobflags = uint8_t((tp->t_oobflags & ~TCPOOB_HAVEDATA) | TCPOOB_HADDATA);
	return 0;
}

int
tcp_sockaddr(socket *so, sockaddr **nam)
{
	return in_setsockaddr(so, nam, &tcbinfo);
}

int
tcp_peeraddr(socket *so, sockaddr **nam)
{
	return in_setpeeraddr(so, nam, &tcbinfo);
}

int
tcp_control(socket *so, u_long cmd, caddr_t data, void *ifp, thread *)
{
	return in_control(so, cmd, data, static_cast<ifl *>(ifp));
}

} // namespace

// C++ requires designated initialisers in declaration order, so a new entry must sit where
// pr_usrreqs declares it.
pr_usrreqs tcp_usrreqs = {
	.__Break = {nullptr, nullptr},
	.pru_abort = tcp_usr_abort,
	.pru_accept = tcp_usr_accept,
	.pru_attach = tcp_usr_attach,
	.pru_bind = tcp_usr_bind,
	.pru_connect = tcp_usr_connect,
	.pru_connect2 = pru_connect2_notsupp,
	.pru_control = tcp_control,
	.pru_detach = tcp_usr_detach,
	.pru_disconnect = tcp_usr_disconnect,
	.pru_listen = tcp_usr_listen,
	.pru_peeraddr = tcp_peeraddr,
	.pru_rcvd = tcp_usr_rcvd,
	.pru_rcvoob = tcp_usr_rcvoob,
	.pru_send = tcp_usr_send,
	.pru_sense = pru_sense_null,
	.pru_shutdown = tcp_usr_shutdown,
	.pru_sockaddr = tcp_sockaddr,
	.pru_sosend = sosend,
	.pru_soreceive = soreceive,
	.pru_sopoll = sopoll,
	.pru_sosetlabel = in_pcbsosetlabel,
};

} // namespace kernel
