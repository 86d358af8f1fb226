// The user requests and socket options of RDP sockets.

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Turns socket calls on RDP sockets into work on the control block and its connection. Attach
// creates the control block, bind, listen and connect settle the ports and open the connection,
// and send queues a record that rdp_output transmits as the window allows. Disconnect, shutdown,
// abort and detach all end the connection through rdp_close. replication_sock holds the one socket
// registered through rdp_ctloutput, and detaching that socket clears it.
socket *replication_sock;
void rdp_fastlist_update(rdp_conn *rc);

namespace {

int
rdp_usr_attach(socket *so, int, thread *)
{
	if (sototcb(so) != nullptr)
		return EINVAL;
	// Only a socket whose credential has uid 0 may use RDP.
	if (so->so_cred == nullptr || so->so_cred->cr_uid != 0)
		return EACCES;
	return tcb_attach(so, TNP_PROTO_RDP);
}

int
rdp_usr_bind(socket *so, sockaddr *nam, thread *)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	if (nam == nullptr || nam->sa_len < sizeof(sockaddr_tnp) || nam->sa_family != AF_TNP)
		return EINVAL;
	int error = tcb_bind(cb, reinterpret_cast<sockaddr_tnp *>(nam));
	// The connection keeps its own copy of the port, which has to follow each bind.
	if (error == 0)
		cb->tcb_conn->rc_lport = cb->tcb_laddr.stnp_port;
	return error;
}

int
rdp_usr_listen(socket *so, thread *)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	// A socket without a port is bound first, so that the listening connection has one.
	if (cb->tcb_laddr.stnp_port == 0) {
		if (int error = tcb_bind(cb, nullptr))
			return error;
		cb->tcb_conn->rc_lport = cb->tcb_laddr.stnp_port;
	}
	// The check, the move to LISTEN and the socket's own change share one hold of the lock; a
	// failed check leaves the connection unopened.
	SOCK_LOCK(so);
	int error = solisten_proto_check(so);
	if (error == 0) {
		rdp_open(cb->tcb_conn, RDP_MAX_OUTSTANDING, RDP_SEGSIZE, true);
		solisten_proto(so);
	}
	SOCK_UNLOCK(so);
	return error;
}

// Returning 0 means only that the handshake has begun. A first SYN that could not be sent is not
// reported, since rdp_open has armed the timer that repeats it.
int
rdp_usr_connect(socket *so, sockaddr *nam, thread *)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	if (so->so_state & SS_ISCONNECTED)
		return EISCONN;
	if (nam == nullptr || nam->sa_len < sizeof(sockaddr_tnp) || nam->sa_family != AF_TNP)
		return EINVAL;
	auto *sa = reinterpret_cast<sockaddr_tnp *>(nam);
	if (sa->stnp_addr == 0 || sa->stnp_port == 0)
		return EADDRNOTAVAIL;
	if (int error = tcb_connect(cb, sa))
		return error;
	// tcb_connect marks every socket connected; RDP is connecting until
	// the handshake completes.
	so->so_state &= ~SS_ISCONNECTED;
	rdp_conn *rc = cb->tcb_conn;
	rc->rc_rport = cb->tcb_raddr.stnp_port;
	rc->rc_lport = cb->tcb_laddr.stnp_port;
	rdp_open(rc, RDP_MAX_OUTSTANDING, RDP_SEGSIZE, false);
	return 0;
}

// Takes over both chains: control is freed unused, and m is either freed or handed to the send
// buffer.
int
rdp_usr_send(socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	if (control != nullptr)
		m_freem(control);
	tcb *cb = sototcb(so);
	if (cb == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	// An empty record must not be queued: rdp_send advances snd_nxt only for len > 0, so the loop
	// in rdp_output would keep finding the same record.
	if (m == nullptr || m_pkthdr(m).len == 0) {
		if (m != nullptr)
			m_freem(m);
		return 0;
	}
	if (!(so->so_state & SS_ISCONNECTED)) {
		printf("rdp_usr_send(): can't send on disconnected socket\n");
		m_freem(m);
		return ENOTCONN;
	}
	SOCKBUF_LOCK(&so->so_snd);
	sbappendrecord_locked(&so->so_snd, m);
	SOCKBUF_UNLOCK(&so->so_snd);
	// An error here does not take the record back; it stays in the send buffer for a later
	// transmission.
	return rdp_output(cb);
}

int
rdp_usr_disconnect(socket *so)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr) {
		soisdisconnected(so);
		return 0;
	}
	if (!(so->so_state & SS_ISCONNECTED))
		return ENOTCONN;
	// The reset takes its ports and destination from the control block, so it has to go out before
	// the addresses are cleared.
	rdp_close(cb->tcb_conn);
	(void)tcb_disconnect(cb);
	cb->tcb_laddr.stnp_addr = 0;
	cb->tcb_laddr.stnp_port = 0;
	soisdisconnected(so);
	return 0;
}

// Closes both directions: an open connection is reset at once, without waiting for queued records
// to be acknowledged.
int
rdp_usr_shutdown(socket *so)
{
	socantsendmore(so);
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	rdp_close(cb->tcb_conn);
	return 0;
}

int
rdp_usr_abort(socket *so)
{
	soisdisconnected(so);
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	rdp_close(cb->tcb_conn);
	// Detaches now instead of leaving it to the CLOSE_WAIT timer that rdp_close has just set.
	tcb_detach(cb);
	return 0;
}

int
rdp_usr_detach(socket *so)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return EINVAL;
	if (cb->tcb_flags & TCB_REPLICATION) {
		// Cleared before the destructor runs, so the destructor finds no socket registered.
		replication_sock = nullptr;
		if (cb->tcb_destructor != nullptr)
			cb->tcb_destructor(cb->tcb_destructor_arg);
	}
	// Does nothing if the connection is already in CLOSE_WAIT, so a detach after a disconnect
	// sends no second reset.
	rdp_close(cb->tcb_conn);
	tcb_detach(cb);
	return 0;
}

int
rdp_usr_peeraddr(socket *so, sockaddr **nam)
{
	return tcb_sockaddr(so, true, nam);
}

int
rdp_usr_sockaddr(socket *so, sockaddr **nam)
{
	return tcb_sockaddr(so, false, nam);
}

int
rdp_usr_control(socket *, u_long, caddr_t, void *, thread *)
{
	return EOPNOTSUPP;
}

int
rdp_usr_sense(socket *, stat *)
{
	return EOPNOTSUPP;
}

} // namespace

int
rdp_ctloutput(socket *so, sockopt *sopt)
{
	tcb *cb = sototcb(so);
	if (cb == nullptr)
		return ECONNRESET;
	if (sopt->sopt_level != TNP_PROTO_RDP)
		return ENOPROTOOPT;
	rdp_conn *rc = cb->tcb_conn;
	int name = sopt->sopt_name;
	if (name != RDP_REPLICATION_SOCKET && name != RDP_KEEPALIVE_INTERVAL &&
	    name != RDP_KEEPALIVE_TIMEOUT)
		return ENOPROTOOPT;
	// The replication flag lives in the control block and needs no connection; the keepalive times
	// are stored in the connection.
	if (name != RDP_REPLICATION_SOCKET && rc == nullptr)
		return EINVAL;
	int value = 0;
	// Times are passed in milliseconds and kept in units of 100, so the default interval of 10
	// reads as 1000.
	if (sopt->sopt_dir == SOPT_GET) {
		if (name == RDP_REPLICATION_SOCKET)
			value = (cb->tcb_flags & TCB_REPLICATION) ? 1 : 0;
		else if (name == RDP_KEEPALIVE_INTERVAL)
			value = rc->rc_ka_interval * 100;
		else
			value = rc->rc_ka_timeout * 100;
		return sooptcopyout(sopt, &value, sizeof(value));
	}
	if (int error = sooptcopyin(sopt, &value, sizeof(value), sizeof(value)))
		return error;
	if (name == RDP_REPLICATION_SOCKET) {
		if (value != 0) {
			if (replication_sock != nullptr && replication_sock != so) {
				kern_log(LOG_INFO, "%s: replication socket already registered\n",
				    "rdp_ctloutput");
				// The newest caller wins. The old socket loses its flag too, or its detach would
				// clear the new registration.
				if (tcb *old = sototcb(replication_sock))
					old->tcb_flags &= ~TCB_REPLICATION;
			}
			cb->tcb_flags |= TCB_REPLICATION;
			replication_sock = so;
			value = 1;
		} else {
			cb->tcb_flags &= ~TCB_REPLICATION;
			if (replication_sock == so)
				replication_sock = nullptr;
		}
	} else {
		// 1500 is stored as 15, while 150 is refused; the upper limit keeps the quotient within 16
		// bits.
		if (value < 100 || value % 100 != 0 || value / 100 > 0xffff)
			return EINVAL;
		// Keepalive times can be set only before the connection reaches OPEN.
		if (rc->rc_state > RDP_STATE_SYN_RCVD)
			return EOPNOTSUPP;
		if (name == RDP_KEEPALIVE_INTERVAL) {
			rc->rc_ka_interval = uint16_t(value / 100);
			// 500 gives 5, below the default of 10, and joins the 100 ms list; 1000 leaves it. A
			// connection listed before it opens is passed over until keepalive_on holds.
			rdp_fastlist_update(rc);
		} else {
			rc->rc_ka_timeout = uint16_t(value / 100);
		}
	}
	// A set also returns the value in force, so any nonzero replication value comes back as 1.
	return sooptcopyout(sopt, &value, sizeof(value));
}

// The entries are positional and must keep the member order of pr_usrreqs.
pr_usrreqs rdp_usrreqs = {
	{nullptr, nullptr},
	rdp_usr_abort,
	rdp_usr_peeraddr,	// accept: the remote address
	rdp_usr_attach,
	rdp_usr_bind,
	rdp_usr_connect,
	pru_connect2_notsupp,
	rdp_usr_control,
	rdp_usr_detach,
	rdp_usr_disconnect,
	rdp_usr_listen,
	rdp_usr_peeraddr,
	pru_rcvd_notsupp,
	pru_rcvoob_notsupp,
	rdp_usr_send,
	rdp_usr_sense,
	rdp_usr_shutdown,
	rdp_usr_sockaddr,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

} // namespace kernel
