// The user requests of UDP sockets and their option of level
// IPPROTO_UDP. Each takes the table lock, then the block's.

#include "netinet/udp/udp_var.h"

#include "netinet/in_pending.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_control.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

// The table lock and then the block's, released in reverse order.
struct udp_locks {
	// Null when the socket has no block, or after forget; the destructor then releases the table
	// lock alone.
	inpcb *inp;
	explicit udp_locks(socket *so)
	{
		// The table lock comes before the block is read from the socket: detach also runs under
		// it, so the block cannot vanish between the read and its lock.
		mtx_lock(&udbinfo.ipi_mtx);
		inp = sotoinpcb(so);
		if (inp != nullptr)
			mtx_lock(&inp->inp_mtx);
	}
	// The block is gone (detached) and its lock with it.
	void forget() { inp = nullptr; }
	~udp_locks()
	{
		if (inp != nullptr)
			mtx_unlock(&inp->inp_mtx);
		mtx_unlock(&udbinfo.ipi_mtx);
	}
	// A copy would release both locks a second time.
	udp_locks(const udp_locks &) = delete;
	udp_locks &operator=(const udp_locks &) = delete;
};

ucred *
cred_of(socket *so, thread *td)
{
	// Without a calling thread, the credential stored in the socket stands in.
	return td != nullptr ? td->td_ucred : so->so_cred;
}

int
udp_abort(socket *so)
{
	udp_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	soisdisconnected(so);
	in_pcbdetach(l.inp);
	// Without this the destructor would unlock a mutex in a block that is already detached;
	// udp_detach needs it for the same reason.
	l.forget();
	return 0;
}

int
udp_attach(socket *so, int, thread *)
{
	mtx_lock(&udbinfo.ipi_mtx);
	// A second attach is refused. Buffer space is reserved before the block is allocated, so a
	// failed reservation leaves no block to undo.
	int error = sotoinpcb(so) != nullptr ? EINVAL : soreserve(so, udp_sendspace, udp_recvspace);
	if (error == 0)
		error = in_pcballoc(so, &udbinfo, "udpinp");
	if (error == 0) {
		inpcb *inp = sotoinpcb(so);
		// The nonzero flag also marks the block as live for udp_pcblist, which skips blocks where
		// it is zero.
		inp->inp_vflag |= INP_IPV4;
		inp->inp_ip_ttl = uint8_t(ip_defttl);
	}
	mtx_unlock(&udbinfo.ipi_mtx);
	return error;
}

int
udp_bind(socket *so, sockaddr *nam, thread *td)
{
	udp_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	return in_pcbbind(l.inp, nam, cred_of(so, td));
}

int
udp_connect(socket *so, sockaddr *nam, thread *td)
{
	udp_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	if (l.inp->inp_faddr.ia4 != 0)
		return EISCONN;
	ucred *cred = cred_of(so, td);
	// The jail's version of the address is written back into the caller's nam, so in_pcbconnect
	// sees the rewritten one. Length 8 is the least that covers port and address.
	if (nam != nullptr && nam->sa_len >= 8 && cred != nullptr && jailed(cred)) {
		uint32_t a;
		memcpy(&a, nam->sa_data + 2, 4);
		prison_remote_ip(cred, 0, &a);
		memcpy(nam->sa_data + 2, &a, 4);
	}
	int error = in_pcbconnect(l.inp, nam, cred);
	if (error == 0)
		soisconnected(so);
	return error;
}

int
udp_control(socket *so, u_long cmd, caddr_t data, void *ifp, thread *)
{
	return in_control(so, cmd, data, static_cast<ifl *>(ifp));
}

int
udp_detach(socket *so)
{
	udp_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	in_pcbdetach(l.inp);
	l.forget();
	return 0;
}

int
udp_disconnect(socket *so)
{
	udp_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	if (l.inp->inp_faddr.ia4 == 0)
		return ENOTCONN;
	in_pcbdisconnect(l.inp);
	// A block whose socket lost its descriptor was detached with it.
	if (sotoinpcb(so) == nullptr) {
		l.forget();
	} else {
		// With the local address cleared, the next send chooses its source afresh. The rehash must
		// follow, as the block's addresses have changed.
		l.inp->inp_laddr.ia4 = 0;
		in_pcbrehash(l.inp);
	}
	so->so_state &= short(~SS_ISCONNECTED);
	return 0;
}

int
udp_peeraddr(socket *so, sockaddr **nam)
{
	return in_setpeeraddr(so, nam, &udbinfo);
}

int
udp_send(socket *so, int, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr) {
		// udp_output consumes both chains, so this early return has to free them as well. No lock
		// is taken here; udp_output takes its own.
		m_freem(m);
		m_freem(control);
		return EINVAL;
	}
	return udp_output(inp, m, addr, control, td);
}

int
udp_shutdown(socket *so)
{
	udp_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	// Only the sending side is closed; the block stays attached and can still receive.
	socantsendmore(so);
	return 0;
}

int
udp_sockaddr(socket *so, sockaddr **nam)
{
	return in_setsockaddr(so, nam, &udbinfo);
}

} // namespace

// The requests that need a stream or a listener go to the notsupp stubs. Designated initializers
// must keep the order in which pr_usrreqs declares its fields.
pr_usrreqs udp_usrreqs = {
	.__Break = {nullptr, nullptr},
	.pru_abort = udp_abort,
	.pru_accept = pru_accept_notsupp,
	.pru_attach = udp_attach,
	.pru_bind = udp_bind,
	.pru_connect = udp_connect,
	.pru_connect2 = pru_connect2_notsupp,
	.pru_control = udp_control,
	.pru_detach = udp_detach,
	.pru_disconnect = udp_disconnect,
	.pru_listen = pru_listen_notsupp,
	.pru_peeraddr = udp_peeraddr,
	.pru_rcvd = pru_rcvd_notsupp,
	.pru_rcvoob = pru_rcvoob_notsupp,
	.pru_send = udp_send,
	.pru_sense = pru_sense_null,
	.pru_shutdown = udp_shutdown,
	.pru_sockaddr = udp_sockaddr,
	.pru_sosend = sosend,
	.pru_soreceive = soreceive,
	.pru_sopoll = sopoll,
	.pru_sosetlabel = in_pcbsosetlabel,
};

int
udp_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level != IPPROTO_UDP)
		return ip_ctloutput(so, sopt);
	// User memory is copied with no lock held.
	int v = 0;
	if (sopt->sopt_dir == SOPT_SET && sopt->sopt_name == UDP_KEEPHDRS) {
		// The minimum equals the full size, so a value shorter than an int is refused before any
		// lock is taken.
		int error = sooptcopyin(sopt, &v, sizeof v, sizeof v);
		if (error != 0)
			return error;
	}
	{
		// The inner scope drops both locks before the copy out below, which may sleep; v carries
		// the flag across.
		udp_locks l(so);
		if (l.inp == nullptr)
			return ECONNRESET;
		if (sopt->sopt_name != UDP_KEEPHDRS)
			return ENOPROTOOPT;
		// A read yields the flag's own bit, not 1, so callers should test for nonzero; a set
		// accepts any nonzero value as on.
		if (sopt->sopt_dir == SOPT_GET)
			v = int(l.inp->inp_flags & INP_UDP_KEEPHDRS);
		else if (v != 0)
			l.inp->inp_flags |= INP_UDP_KEEPHDRS;
		else
			l.inp->inp_flags &= ~uint32_t(INP_UDP_KEEPHDRS);
	}
	return sopt->sopt_dir == SOPT_GET ? sooptcopyout(sopt, &v, sizeof v) : 0;
}

} // namespace kernel
