// The user requests of IPv6 TCP sockets. A socket that is not IPv6 only
// binds, listens, connects and accepts over IPv4 through TCP's own
// requests, its addresses v4-mapped; TCP segments over IPv6 itself are
// not carried yet, so a native IPv6 connect is refused.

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
t6_bind(socket *so, sockaddr *nam, thread *td)
{
	sockaddr_in6 sin6;
	if (int error = check_sin6(nam, &sin6))
		return error;
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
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

int
t6_connect(socket *so, sockaddr *nam, thread *td)
{
	sockaddr_in6 sin6;
	if (int error = check_sin6(nam, &sin6))
		return error;
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return EINVAL;
	if (!in6_is_v4mapped(sin6.sin6_addr) || v6only(inp))
		return EOPNOTSUPP;
	uint8_t sin[16];
	in6_sin6_2_sin(sin, reinterpret_cast<const uint8_t *>(&sin6));
	{
		mtx_guard g(&inp->inp_mtx);
		inp->inp_vflag = uint8_t((inp->inp_vflag & ~INP_IPV6) | INP_IPV4);
	}
	return tcp_usrreqs.pru_connect(so, reinterpret_cast<sockaddr *>(sin), td);
}

int
t6_accept(socket *so, sockaddr **nam)
{
	int error = tcp_usrreqs.pru_accept(so, nam);
	// The connections carried here are IPv4's: their peers read mapped.
	if (error == 0 && *nam != nullptr && (*nam)->sa_family == AF_INET)
		in6_sin_2_v4mapsin6_in_sock(reinterpret_cast<uint8_t **>(nam));
	return error;
}

int
t6_send(socket *so, int flags, mbuf *m, sockaddr *nam, mbuf *control, thread *td)
{
	if (nam != nullptr) {
		// No implied connect over IPv6 sockets.
		m_freem(m);
		m_freem(control);
		return EOPNOTSUPP;
	}
	return tcp_usrreqs.pru_send(so, flags, m, nam, control, td);
}

int t6_abort(socket *so) { return tcp_usrreqs.pru_abort(so); }
int t6_detach(socket *so) { return tcp_usrreqs.pru_detach(so); }
int t6_disconnect(socket *so) { return tcp_usrreqs.pru_disconnect(so); }
int t6_listen(socket *so, thread *td) { return tcp_usrreqs.pru_listen(so, td); }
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
	.pru_accept = t6_accept,
	.pru_attach = t6_attach,
	.pru_bind = t6_bind,
	.pru_connect = t6_connect,
	.pru_connect2 = pru_connect2_notsupp,
	.pru_control = nullptr,
	.pru_detach = t6_detach,
	.pru_disconnect = t6_disconnect,
	.pru_listen = t6_listen,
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
