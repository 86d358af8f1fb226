// The user requests of IPv6 TCP sockets. A socket that is not IPv6 only
// binds, listens, connects and accepts over IPv4 through TCP's own
// requests, its addresses v4-mapped; an IPv6 peer is connected through
// TCP's IPv6 active open. The rest are TCP's own requests.

#include "netinet6/tcp6_var.h"

#include "netinet/tcp/tcp_usrreq.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

bool
v6only(const inpcb *inp)
{
	return (inp->inp_flags & IN6P_IPV6_V6ONLY) != 0;
}

// The request's IPv6 address: 0, or EINVAL / EAFNOSUPPORT.
int
check_sin6(const sockaddr *nam, sockaddr_in6 *out)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in6))
		return EINVAL;
	if (nam->sa_family != AF_INET6)
		return EAFNOSUPPORT;
	memcpy(out, nam, sizeof *out);
	return 0;
}

// The checked name of a bind or connect, not a multicast address, and
// the socket's block: 0, or EINVAL / EAFNOSUPPORT.
int
request_target(socket *so, const sockaddr *nam, sockaddr_in6 *sin6, inpcb **inp)
{
	if (int error = check_sin6(nam, sin6))
		return error;
	if (in6_is_multicast(sin6->sin6_addr))
		return EAFNOSUPPORT;
	*inp = sotoinpcb(so);
	return *inp != nullptr ? 0 : EINVAL;
}

int
t6_attach(socket *so, int proto, thread *td)
{
	int error = tcp_usrreqs.pru_attach(so, proto, td);
	if (error == 0) {
		inpcb *inp = sotoinpcb(so);
		mtx_guard g(&inp->inp_mtx);
		if (!v6only(inp))
			inp->inp_vflag |= INP_IPV4;
	}
	return error;
}

int
tcp6_usr_bind(socket *so, sockaddr *nam, thread *td)
{
	sockaddr_in6 sin6;
	inpcb *inp;
	if (int error = request_target(so, nam, &sin6, &inp))
		return error;
	if (in6_is_v4mapped(sin6.sin6_addr)) {
		if (v6only(inp))
			return EADDRNOTAVAIL;
		uint8_t sin[16];
		in6_sin6_2_sin(sin, reinterpret_cast<const uint8_t *>(&sin6));
		int error = tcp_usrreqs.pru_bind(so, reinterpret_cast<sockaddr *>(sin), td);
		if (error == 0) {
			mtx_guard g(&inp->inp_mtx);
			inp->inp_vflag = uint8_t((inp->inp_vflag & ~INP_IPV6) | INP_IPV4);
		}
		return error;
	}
	mtx_guard info(&tcbinfo.ipi_mtx);
	mtx_guard g(&inp->inp_mtx);
	uint8_t was = inp->inp_vflag;
	inp->inp_vflag &= uint8_t(~INP_IPV4);
	if (in6_is_unspecified(sin6.sin6_addr) && !v6only(inp))
		inp->inp_vflag |= INP_IPV4;
	int error = in6_pcbbind(inp, nam, tcp_cred(so, td));
	if (error != 0)
		inp->inp_vflag = was;
	return error;
}

// An IPv4-mapped destination goes to IPv4's request as its IPv4 address
// (the block then carries IPv4); EINVAL on an IPv6-only block.
int
mapped_to_v4(inpcb *inp, const sockaddr_in6 &sin6, uint8_t *sin)
{
	if (v6only(inp))
		return EINVAL;
	in6_sin6_2_sin(sin, reinterpret_cast<const uint8_t *>(&sin6));
	mtx_guard g(&inp->inp_mtx);
	inp->inp_vflag = uint8_t((inp->inp_vflag & ~INP_IPV6) | INP_IPV4);
	return 0;
}

// The IPv6 active open under both locks: the block becomes IPv6 only.
int
connect6_locked(tcpcb *tp, sockaddr *nam, thread *td)
{
	inpcb *inp = tp->t_inpcb;
	inp->inp_vflag = uint8_t((inp->inp_vflag & ~INP_IPV4) | INP_IPV6);
	inp->inp_ep_flags |= INC_ISIPV6;
	return tcp6_connect(tp, nam, td);
}

int
tcp6_usr_connect(socket *so, sockaddr *nam, thread *td)
{
	sockaddr_in6 sin6;
	inpcb *inp;
	if (int error = request_target(so, nam, &sin6, &inp))
		return error;
	if (in6_is_v4mapped(sin6.sin6_addr)) {
		uint8_t sin[16];
		if (int error = mapped_to_v4(inp, sin6, sin))
			return error;
		return tcp_usrreqs.pru_connect(so, reinterpret_cast<sockaddr *>(sin), td);
	}
	tcp_locks l(so);
	if (l.tp == nullptr)
		return EINVAL;
	if (int error = connect6_locked(l.tp, nam, td))
		return error;
	return tcp_output(l.tp);
}

int
tcp6_usr_accept(socket *so, sockaddr **nam)
{
	if (so->so_state & SS_ISDISCONNECTED)
		return ECONNABORTED;
	uint16_t port;
	in_addr_pcb addr;
	bool v6;
	{
		tcp_locks l(so, true);
		if (l.tp == nullptr)
			return EINVAL;
		port = l.inp->inp_fport;
		addr = l.inp->inp_faddr;
		v6 = (l.inp->inp_vflag & INP_IPV6) != 0;
	}
	// Allocated with no lock held; IPv4 peers read mapped.
	*nam = v6 ? in6_sockaddr(port, addr.pad) : in6_v4mapsin6_sockaddr(port, &addr.ia4);
	return *nam != nullptr ? 0 : ENOBUFS;
}

int
t6_send(socket *so, int flags, mbuf *m, sockaddr *nam, mbuf *control, thread *td)
{
	auto refuse = [&](int error) {
		m_freem(m);
		m_freem(control);
		return error;
	};
	if (nam == nullptr)
		return tcp_usrreqs.pru_send(so, flags, m, nam, control, td);
	sockaddr_in6 sin6;
	if (int error = check_sin6(nam, &sin6))
		return refuse(error);
	if (in6_is_multicast(sin6.sin6_addr))
		return refuse(EAFNOSUPPORT);
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return refuse(ECONNRESET);
	if (in6_is_v4mapped(sin6.sin6_addr)) {
		uint8_t sin[16];
		if (int error = mapped_to_v4(inp, sin6, sin))
			return refuse(error);
		return tcp_usrreqs.pru_send(so, flags, m, reinterpret_cast<sockaddr *>(sin), control,
		    td);
	}
	{
		// An implied connect opens before the data is queued.
		tcp_locks l(so);
		if (l.tp == nullptr)
			return refuse(ECONNRESET);
		if (l.tp->t_state == TCPS_CLOSED || l.tp->t_state == TCPS_LISTEN) {
			if (int error = connect6_locked(l.tp, nam, td))
				return refuse(error);
			l.tp->snd_wnd = TTCP_CLIENT_SND_WND;
			tcp_mss(l.tp, -1);
		}
	}
	return tcp_usrreqs.pru_send(so, flags, m, nullptr, control, td);
}

int t6_abort(socket *so) { return tcp_usrreqs.pru_abort(so); }
int t6_detach(socket *so) { return tcp_usrreqs.pru_detach(so); }
int t6_disconnect(socket *so) { return tcp_usrreqs.pru_disconnect(so); }
int
tcp6_usr_listen(socket *so, thread *td)
{
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	{
		// A listener without a port binds to any address of both
		// families, unless IPv6 only.
		tcp_locks l(so);
		if (l.tp == nullptr)
			return EINVAL;
		if (inp->inp_lport == 0) {
			SOCK_LOCK(so);
			int error = solisten_proto_check(so);
			SOCK_UNLOCK(so);
			if (error != 0)
				return error;
			inp->inp_vflag &= uint8_t(~INP_IPV4);
			if (!v6only(inp))
				inp->inp_vflag |= INP_IPV4;
			if ((error = in6_pcbbind(inp, nullptr, tcp_cred(so, td))) != 0)
				return error;
		}
	}
	return tcp_usrreqs.pru_listen(so, td);
}
int t6_rcvd(socket *so, int flags) { return tcp_usrreqs.pru_rcvd(so, flags); }
int t6_rcvoob(socket *so, mbuf *m, int flags) { return tcp_usrreqs.pru_rcvoob(so, m, flags); }
int t6_shutdown(socket *so) { return tcp_usrreqs.pru_shutdown(so); }

} // namespace

int
tcp6_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level == IPV6_OPT_LEVEL)
		return ip6_ctloutput(so, sopt);
	return tcp_ctloutput(so, sopt);
}

pr_usrreqs tcp6_usrreqs = {
	.__Break = {nullptr, nullptr},
	.pru_abort = t6_abort,
	.pru_accept = tcp6_usr_accept,
	.pru_attach = t6_attach,
	.pru_bind = tcp6_usr_bind,
	.pru_connect = tcp6_usr_connect,
	.pru_connect2 = pru_connect2_notsupp,
	.pru_control = nullptr,
	.pru_detach = t6_detach,
	.pru_disconnect = t6_disconnect,
	.pru_listen = tcp6_usr_listen,
	.pru_peeraddr = in6_mapped_peeraddr,
	.pru_rcvd = t6_rcvd,
	.pru_rcvoob = t6_rcvoob,
	.pru_send = t6_send,
	.pru_sense = pru_sense_null,
	.pru_shutdown = t6_shutdown,
	.pru_sockaddr = in6_mapped_sockaddr,
	.pru_sosend = sosend,
	.pru_soreceive = soreceive,
	.pru_sopoll = sopoll,
	.pru_sosetlabel = in_pcbsosetlabel,
};

} // namespace kernel
