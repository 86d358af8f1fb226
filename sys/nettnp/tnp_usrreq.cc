// TNP as a socket family: the user requests of raw and datagram sockets,
// the protocol switch and the domain (family 38).

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns calls on TNP sockets into operations on the control block (tcb) behind each socket, and
// registers the family with the socket layer. Attach makes the block; requests that need it fetch
// it with sototcb and return EINVAL when there is none, and detach or abort releases it. The
// block's remote address doubles as connection state: stnp_addr 0 means no peer. Raw and datagram
// sockets share one request table, the local TTP socket swaps in its own attach and detach, and
// RDP has a separate table.
const sockaddr_tnp *
as_tnp(sockaddr *nam)
{
	if (nam == nullptr || nam->sa_len < sizeof(sockaddr_tnp) || nam->sa_family != AF_TNP)
		return nullptr;
	return reinterpret_cast<const sockaddr_tnp *>(nam);
}

int
tnp_usr_attach(socket *so, int proto, thread *td)
{
	if (sototcb(so) != nullptr)
		return EINVAL;
	// Privilege is checked for raw sockets only, and only when a thread is given; a null td skips
	// the check.
	if (so->so_type == SOCK_RAW && td != nullptr) {
		if (int error = suser(td))
			return error;
	}
	return tcb_attach(so, proto);
}

namespace {

// A bind or connect: of a datagram socket's block to a TNP address.
int
with_address(socket *so, sockaddr *nam, int (*act)(tcb *, const sockaddr_tnp *))
{
	tcb *cb = sototcb(so);
	// Raw sockets are refused, so bind and connect serve datagram sockets only. An ordinary raw
	// socket names its destination with each send instead.
	if (cb == nullptr || so->so_type == SOCK_RAW)
		return EINVAL;
	const sockaddr_tnp *sa = as_tnp(nam);
	if (sa == nullptr)
		return EINVAL;
	return act(cb, sa);
}

} // namespace

int
tnp_usr_bind(socket *so, sockaddr *nam, thread *)
{
	return with_address(so, nam, tcb_bind);
}

int
tnp_usr_connect(socket *so, sockaddr *nam, thread *)
{
	return with_address(so, nam, tcb_connect);
}

int
tnp_usr_disconnect(socket *so)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	// The one connected raw socket, the local TTP socket, keeps its fixed
	// connection to the master until it is closed.
	if (so->so_type == SOCK_RAW)
		return (so->so_state & SS_ISCONNECTED) ? 0 : EINVAL;
	int error = tcb_disconnect(cb);
	// On an error the socket state stays as it was, so it never shows a disconnect that the block
	// refused.
	if (error == 0)
		soisdisconnected(so);
	return error;
}

int
tnp_usr_send(socket *so, int, mbuf *m, sockaddr *nam, mbuf *control, thread *)
{
	// Control data is dropped unread, and first, so that no later return has to free it.
	if (control != nullptr)
		m_freem(control);
	tcb *cb = sototcb(so);
	if (cb == nullptr) {
		// Until tcb_output takes the packet it belongs to this function, so each early return
		// frees it.
		m_freem(m);
		return EINVAL;
	}
	bool temporary = false;
	if (nam != nullptr) {
		const sockaddr_tnp *sa = as_tnp(nam);
		if (sa == nullptr) {
			m_freem(m);
			return EINVAL;
		}
		// A destination is accepted only while no peer is set. This also protects a standing
		// connection from the cleanup below, which zeroes the remote address.
		if (cb->tcb_raddr.stnp_addr != 0) {
			m_freem(m);
			return EISCONN;
		}
		if (so->so_type == SOCK_RAW) {
			cb->tcb_raddr = {8, AF_TNP, sa->stnp_port, sa->stnp_addr};
		} else if (int error = tcb_connect(cb, sa)) {
			m_freem(m);
			return error;
		}
		temporary = true;
	} else if (cb->tcb_raddr.stnp_addr == 0) {
		m_freem(m);
		return ENOTCONN;
	}
	int error = tcb_output(cb, m);
	if (temporary) {
		// The peer was set for this one packet and goes even if the output failed, so a following
		// send without an address gets ENOTCONN. The flag is cleared directly because
		// soisdisconnected would also close the socket for further sending and receiving.
		cb->tcb_raddr.stnp_addr = 0;
		cb->tcb_raddr.stnp_port = 0;
		so->so_state &= ~SS_ISCONNECTED;
	}
	return error;
}

int
tnp_usr_shutdown(socket *so)
{
	if (sototcb(so) == nullptr)
		return EINVAL;
	socantsendmore(so);
	return 0;
}

int
tnp_usr_abort(socket *so)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	tcb_detach(cb);
	soisdisconnected(so);
	return 0;
}

int
tnp_usr_accept(socket *so, sockaddr **nam)
{
	return tcb_sockaddr(so, true, nam);
}

int
tnp_usr_peeraddr(socket *so, sockaddr **nam)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	// tnp_usr_accept does not test for a peer, so the unconnected case must be caught before
	// calling it.
	if (cb->tcb_raddr.stnp_addr == 0)
		return ENOTCONN;
	return tnp_usr_accept(so, nam);
}

int
tnp_usr_sockaddr(socket *so, sockaddr **nam)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr || cb->tcb_laddr.stnp_addr == 0)
		return EINVAL;
	return tcb_sockaddr(so, false, nam);
}

int
tnp_usr_sense(socket *so, stat *)
{
	return sototcb(so) == nullptr ? EINVAL : 0;
}

int
tnp_usr_notsupp_control(socket *, u_long, caddr_t, void *, thread *)
{
	return EOPNOTSUPP;
}

int
tnp_usr_notsupp_listen(socket *, thread *)
{
	return EOPNOTSUPP;
}

int
tnp_usr_notsupp_rcvd(socket *, int)
{
	return EOPNOTSUPP;
}

int
tnp_usr_notsupp_rcvoob(socket *, mbuf *, int)
{
	return EOPNOTSUPP;
}

} // namespace

int
tnp_usr_detach(socket *so)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	tcb_detach(cb);
	return 0;
}

namespace {

// The raw socket's requests; the local TTP socket shares all but attach and
// detach.
constexpr pr_usrreqs
tnp_requests(int (*attach)(socket *, int, thread *), int (*detach)(socket *))
{
	return {
		{nullptr, nullptr},
		tnp_usr_abort,
		tnp_usr_accept,
		attach,
		tnp_usr_bind,
		tnp_usr_connect,
		pru_connect2_notsupp,
		tnp_usr_notsupp_control,
		detach,
		tnp_usr_disconnect,
		tnp_usr_notsupp_listen,
		tnp_usr_peeraddr,
		tnp_usr_notsupp_rcvd,
		tnp_usr_notsupp_rcvoob,
		tnp_usr_send,
		tnp_usr_sense,
		tnp_usr_shutdown,
		tnp_usr_sockaddr,
		sosend,
		soreceive,
		sopoll,
		nullptr,
	};
}

} // namespace

constinit pr_usrreqs tnp_usrreqs = tnp_requests(tnp_usr_attach, tnp_usr_detach);

// The local TTP socket.
constinit pr_usrreqs ttp_usrreqs = tnp_requests(ttp_usr_attach, ttp_usr_detach);

// Declared ahead because the rows below point to the domain, while its definition points back to
// the rows.
extern domain tnpdomain;

// The raw row with protocol 0 is the fallback for raw sockets whose protocol has no row of its
// own. The TTP row lacks PR_ADDR, matching ttp_appendrcvbuf, which queues packets without a sender
// address.
protosw tnpsw[] = {
	{SOCK_RAW, &tnpdomain, TNP_PROTO_CONTROL, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &tnp_usrreqs},
	{SOCK_SEQPACKET, &tnpdomain, TNP_PROTO_RDP,
	    PR_ATOMIC | PR_CONNREQUIRED | PR_WANTRCVD | PR_IMPLOPCL, nullptr, nullptr, nullptr,
	    rdp_ctloutput, nullptr, rdp_init, rdp_fasttimo, rdp_slowtimo, nullptr, &rdp_usrreqs},
	{SOCK_DGRAM, &tnpdomain, TNP_PROTO_UDP, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &tnp_usrreqs},
	{SOCK_RAW, &tnpdomain, TNP_PROTO_TTP, PR_ATOMIC, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, &ttp_usrreqs},
	{SOCK_RAW, &tnpdomain, 0, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, &tnp_usrreqs},
};

domain tnpdomain = {AF_TNP, "tnp", tnp_init, nullptr, nullptr, tnpsw,
	&tnpsw[sizeof(tnpsw) / sizeof(tnpsw[0])], nullptr, nullptr, 0, 0};
DOMAIN_SET(tnp);

} // namespace kernel
