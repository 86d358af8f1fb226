// Moving calls and replies: sending on the three socket types, receiving
// one message (record marking on streams), handing replies to the tasks
// they answer, and walking a received chain.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "rpc/rpcclnt.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);

int
rpcm_disct(mbuf **mdp, caddr_t *dposp, int siz, int left, caddr_t *cp2)
{
	if (siz > MHLEN)
		panic("rpc S too big");
	void *p = nfsm_disct(mdp, dposp, siz, left, M_WAITOK);
	if (p == nullptr)
		return EBADRPC;
	*cp2 = static_cast<caddr_t>(p);
	return 0;
}

int
rpc_adv(mbuf **mdp, caddr_t *dposp, int offs, int left)
{
	return nfs_adv(mdp, dposp, offs, left);
}

int
rpcclnt_realign(mbuf **pm)
{
	bool copied;
	return nfsm_realign(pm, &copied);
}

int
rpcclnt_send(socket *so, sockaddr *nam, mbuf *top, rpctask *rep)
{
	if (rep != nullptr && (rep->task_flags & TASK_SOFTTERM)) {
		m_freem(top);
		return EINTR;
	}
	int sotype;
	sockaddr *sendnam;
	if (rep != nullptr) {
		rpcclnt *rpc = rep->client;
		so = rpc->socket;
		if (so == nullptr) {
			rep->task_flags |= TASK_MUSTRESEND;
			m_freem(top);
			return 0;
		}
		rep->task_flags &= ~TASK_MUSTRESEND;
		sotype = rpc->sock_type;
	} else {
		sotype = so->so_type;
	}
	sendnam = ((so->so_proto->pr_flags & PR_CONNREQUIRED) ||
	    (so->so_state & SS_ISCONNECTED)) ? nullptr : nam;
	int flags = sotype == SOCK_SEQPACKET ? MSG_EOR : 0;
	int error = so->so_proto->pr_usrreqs->pru_sosend(so, sendnam, nullptr, top, nullptr,
	    flags, curthread);
	if (error != 0) {
		if (rep != nullptr) {
			kern_log(LOG_INFO, "rpc send error %d for service %s\n", error,
			    rep->client->program->prog_name);
			if (rep->task_flags & TASK_SOFTTERM)
				error = EINTR;
			else
				rep->task_flags |= TASK_MUSTRESEND;
		} else {
			kern_log(LOG_INFO, "rpc service send error %d\n", error);
		}
		// The retransmission logic recovers from the rest.
		if (error != EINTR && error != ERESTART && error != EWOULDBLOCK && error != EPIPE)
			error = 0;
	}
	return error;
}

namespace {

// One soreceive into a kernel buffer or a chain.
int
rpc_soreceive(socket *so, sockaddr **nam, void *buf, int len, mbuf **mp, int *flags,
    thread *td, int *got)
{
	iovec iov = { buf, size_t(len) };
	uio auio = kernel_uio(buf != nullptr ? &iov : nullptr, buf != nullptr ? 1 : 0, 0, len,
	    UIO_READ, td);
	mbuf *control = nullptr;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nam, &auio, mp,
	    (so->so_type == SOCK_SEQPACKET) ? &control : nullptr, flags);
	if (control != nullptr)
		m_freem(control);
	*got = len - auio.uio_resid;
	return error;
}

// Receives one record from a stream: the mark, then exactly its length.
int
rpc_receive_stream(rpctask *rep, socket *so, mbuf **mp, thread *td)
{
	const char *name = rep->client->program->prog_name;
	uint32_t mark;
	int got, error;
	do {
		int rcvflg = MSG_WAITALL;
		error = rpc_soreceive(so, nullptr, &mark, sizeof mark, nullptr, &rcvflg, td, &got);
		if (error == EWOULDBLOCK && (rep->task_flags & TASK_SOFTTERM))
			return EINTR;
	} while (error == EWOULDBLOCK);
	if (error == 0 && got != int(sizeof mark)) {
		kern_log(LOG_INFO, "short receive (%zu/%zu) from rpc server %s\n", size_t(got),
		    sizeof mark, name);
		return EPIPE;
	}
	if (error != 0)
		return error;
	uint32_t len = fxdr_unsigned(&mark) & ~0x80000000u;
	if (len > RPC_MAXPACKET) {
		kern_log(LOG_ERR, "%s (%d) from rpc server %s\n", "impossible packet length",
		    int(len), name);
		return EFBIG;
	}
	if (len == 0)
		return EPIPE;
	do {
		int rcvflg = MSG_WAITALL;
		m_freem(*mp);
		*mp = nullptr;
		error = rpc_soreceive(so, nullptr, nullptr, int(len), mp, &rcvflg, td, &got);
	} while (error == EWOULDBLOCK || error == EINTR || error == ERESTART);
	if (error == 0 && got != int(len)) {
		kern_log(LOG_INFO, "short receive (%d/%d) from rpc server %s\n", got, int(len),
		    name);
		return EPIPE;
	}
	return error;
}

int
rpc_receive_seqpacket(rpctask *rep, socket *so, mbuf **mp, thread *td)
{
	int error, got;
	int rcvflg;
	do {
		rcvflg = 0;
		m_freem(*mp);
		*mp = nullptr;
		error = rpc_soreceive(so, nullptr, nullptr, 100000000, mp, &rcvflg, td, &got);
		if (error == EWOULDBLOCK && (rep->task_flags & TASK_SOFTTERM))
			return EINTR;
	} while (error == EWOULDBLOCK);
	if (error == 0 && !(rcvflg & MSG_EOR))
		printf("Egad!!\n");
	if (error == 0 && *mp == nullptr)
		error = EPIPE;
	return error;
}

} // namespace

int
rpcclnt_receive(rpctask *rep, sockaddr **aname, mbuf **mp, thread *td)
{
	rpcclnt *rpc = rep->client;
	*mp = nullptr;
	*aname = nullptr;
	if (rpc->sock_type == SOCK_DGRAM) {
		socket *so = rpc->socket;
		if (so == nullptr)
			return EACCES;
		sockaddr **getnam = (so->so_state & SS_ISCONNECTED) ? nullptr : aname;
		int error, got;
		do {
			int rcvflg = 0;
			error = rpc_soreceive(so, getnam, nullptr, 1000000, mp, &rcvflg, td, &got);
			if (error == EWOULDBLOCK && (rep->task_flags & TASK_SOFTTERM))
				return EINTR;
		} while (error == EWOULDBLOCK);
		if (error != 0) {
			m_freem(*mp);
			*mp = nullptr;
			return error;
		}
		if (*mp == nullptr)
			return EPIPE;
		return rpcclnt_realign(mp);
	}

	for (;;) {
		// Under the send lock: reconnect and resend what must go again.
		if (int error = rpcclnt_sndlock(&rpc->flags, rep); error != 0)
			return error;
		int error = 0;
		for (;;) {
			if (rep->reply != nullptr || (rep->task_flags & TASK_SOFTTERM)) {
				rpcclnt_sndunlock(&rpc->flags);
				return EINTR;
			}
			if (rpc->socket == nullptr) {
				if ((error = rpcclnt_reconnect(rep, td)) != 0) {
					rpcclnt_sndunlock(&rpc->flags);
					return error;
				}
				continue;
			}
			if (!(rep->task_flags & TASK_MUSTRESEND))
				break;
			mbuf *m = m_copym(rep->request, 0, M_COPYALL, M_WAITOK);
			rpcstats.rpcretries++;
			error = rpcclnt_send(rpc->socket, rpc->server_addr, m, rep);
			if (error == EINTR || error == ERESTART) {
				rpcclnt_sndunlock(&rpc->flags);
				return error;
			}
			if (error != 0) {
				if ((error = rpcclnt_reconnect(rep, td)) != 0) {
					rpcclnt_sndunlock(&rpc->flags);
					return error;
				}
			}
		}
		rpcclnt_sndunlock(&rpc->flags);

		socket *so = rpc->socket;
		if (rpc->sock_type == SOCK_STREAM)
			error = rpc_receive_stream(rep, so, mp, td);
		else
			error = rpc_receive_seqpacket(rep, so, mp, td);
		if (error == 0)
			break;
		m_freem(*mp);
		*mp = nullptr;
		if (error == EINTR || error == ERESTART)
			return error;
		if (error != EPIPE)
			kern_log(LOG_INFO, "receive error %d from rpc server %s\n", error,
			    rpc->program->prog_name);
		if (int e = rpcclnt_sndlock(&rpc->flags, rep); e != 0)
			return e;
		int e = rpcclnt_reconnect(rep, td);
		rpcclnt_sndunlock(&rpc->flags);
		if (e != 0)
			return e;
	}
	if (int error = rpcclnt_realign(mp); error != 0) {
		m_freem(*mp);
		*mp = nullptr;
		return error;
	}
	return 0;
}

rpctask *
rpcclnt_match(rpcclnt *rpc, mbuf *mrep)
{
	mbuf *md = mrep;
	caddr_t dpos = mtod<caddr_t>(md);
	caddr_t cp;
	if (rpcm_disct(&md, &dpos, 8, nfsm_left(md, dpos), &cp) != 0) {
		m_freem(mrep);
		return nullptr;
	}
	uint32_t xid;
	bcopy(cp, &xid, 4);
	if (fxdr_unsigned(cp + 4) != 1 /* reply */) {
		rpcstats.rpcinvalid++;
		m_freem(mrep);
		return nullptr;
	}
	mtx_guard g(&Giant);
	// Only the calls of the client whose socket brought the reply: a server
	// cannot answer another server's calls.
	rpctask *rep = rpctask_q.first();
	for (; rep != nullptr; rep = rpctask_q_t::next(rep))
		if (rep->client == rpc && rep->reply == nullptr && rep->xid == xid)
			break;
	if (rep == nullptr) {
		rpcstats.rpcunexpected++;
		m_freem(mrep);
		return nullptr;
	}
	rep->reply = mrep;
	rep->reply_pos = { md, dpos };
	const uint32_t cls = rpcclnt_proct(rpc, rep->procnum);
	rexmit_replied(rpcclnt_rexmit_view(rep), cls > RPC_TIMER_CLASSES ? 0 : int(cls));
	return rep;
}

int
rpcclnt_reply(rpctask *myrep, thread *td)
{
	rpcclnt *rpc = myrep->client;
	for (;;) {
		int error = rpcclnt_rcvlock(myrep);
		if (error == EALREADY)
			return 0;
		if (error != 0)
			return error;
		if (myrep->reply != nullptr) {
			rpcclnt_rcvunlock(&rpc->flags);
			return 0;
		}
		sockaddr *nam = nullptr;
		mbuf *mrep = nullptr;
		error = rpcclnt_receive(myrep, &nam, &mrep, td);
		rpcclnt_rcvunlock(&rpc->flags);
		if (nam != nullptr)
			free(nam, M_SONAME);
		if (error != 0) {
			if (error == EINTR || error == EWOULDBLOCK || error == ERESTART)
				return error;
			if (rpc->proto_flags & PR_CONNREQUIRED)
				return error;
			if (rpc->socket != nullptr)
				rpc->socket->so_error = 0;
			if (myrep->task_flags & TASK_SOFTTERM)
				return EINTR;
			continue;
		}
		rpctask *rep = rpcclnt_match(rpc, mrep);
		if (rep == myrep)
			return 0;
		if (myrep->task_flags & TASK_GETONEREP)
			return 0;
	}
}

} // namespace kernel
