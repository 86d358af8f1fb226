// The mount's socket: connecting and reconnecting, sending a call, and
// the upcalls that receive replies and match them to queued calls.

#include "nfsclient/nfs_socket.h"

#include "netinet/pcb/in_pcb.h"
#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Socket options this code sets, by their numbers at their levels.
enum : int {
	NFS_IPPROTO_IP = 0, NFS_IPPROTO_TCP = 6, NFS_IPPROTO_IPV6 = 41,
	NFS_IP_PORTRANGE = 19, NFS_IPV6_PORTRANGE = 14, NFS_IP_RTBL_INDEX = 109,
	NFS_PORTRANGE_DEFAULT = 0, NFS_PORTRANGE_LOW = 2,
	NFS_TCP_NODELAY = 1,
};

// Socket buffer allowance per packet beyond the transfer size.
constexpr int NFS_DGRAM_ALLOWANCE = 404;
constexpr int NFS_STREAM_ALLOWANCE = 408;

int
setopt_int(socket *so, int level, int name, int value)
{
	return so_setsockopt(so, level, name, &value, sizeof value);
}

// Binds to the wildcard address from a reserved port.
int
nfs_bind_resvport(socket *so, int family, thread *td)
{
	int level, name;
	uint8_t addr[28] = {};
	if (family == AF_INET) {
		level = NFS_IPPROTO_IP;
		name = NFS_IP_PORTRANGE;
		addr[0] = 16;
	} else if (family == AF_INET6) {
		level = NFS_IPPROTO_IPV6;
		name = NFS_IPV6_PORTRANGE;
		addr[0] = 28;
	} else {
		return 0;
	}
	addr[1] = uint8_t(family);
	if (int error = setopt_int(so, level, name, NFS_PORTRANGE_LOW); error != 0)
		return error;
	if (int error = sobind(so, reinterpret_cast<sockaddr *>(addr), td); error != 0)
		return error;
	return setopt_int(so, level, name, NFS_PORTRANGE_DEFAULT);
}

int
clamp_bufpackets()
{
	int p = nfs_bufpackets;
	return p < 2 ? 2 : p > 64 ? 64 : p;
}

} // namespace

int
nfs_connect(nfsmount *nmp, nfsreq *rep)
{
	thread *td = curthread;
	if (nmp->sock_type == SOCK_STREAM) {
		mtx_guard g(&nmp->tcp_lock);
		nmp->tcp_flags |= NFS_TCP_EXPECT_RPCMARKER;
		nmp->tcp_resid = 0;
	}
	sockaddr *saddr = nmp->server_addr;
	socket *so;
	// The socket is the mount's: it carries the mounter's credential.
	ucred *cred = nmp->owner_mount != nullptr && nmp->owner_mount->mnt_cred != nullptr ?
	    nmp->owner_mount->mnt_cred : td->td_ucred;
	int error = socreate(saddr->sa_family, &so, nmp->sock_type, nmp->sock_proto, cred, td);
	if (error != 0)
		return error;
	nmp->rpc_socket = so;
	nmp->proto_flags = so->so_proto->pr_flags;

	if (nmp->route_table >= 1) {
		error = setopt_int(so, NFS_IPPROTO_IP, NFS_IP_RTBL_INDEX, nmp->route_table);
		if (error != 0)
			goto bad;
	}
	if (nmp->flags & NFSMNT_RESVPORT) {
		error = nfs_bind_resvport(so, saddr->sa_family, td);
		if (error != 0)
			goto bad;
	}

	if (nmp->flags & NFSMNT_NOCONN) {
		if (nmp->proto_flags & PR_CONNREQUIRED) {
			error = ENOTCONN;
			goto bad;
		}
	} else {
		error = soconnect(so, saddr, td);
		if (error != 0)
			goto bad;
		// Wait for the connection, looking for signals every two seconds.
		SOCKBUF_LOCK(&so->so_rcv);
		while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0) {
			(void)msleep(&so->so_timeo, &so->so_rcv.sb_mtx, PSOCK, "nfscon", 2 * hz);
			if ((so->so_state & SS_ISCONNECTING) && so->so_error == 0 && rep != nullptr) {
				error = nfs_sigintr(nmp, rep, rep->req_thread);
				if (error != 0) {
					so->so_state &= ~SS_ISCONNECTING;
					SOCKBUF_UNLOCK(&so->so_rcv);
					goto bad;
				}
			}
		}
		if (so->so_error != 0) {
			error = so->so_error;
			so->so_error = 0;
			SOCKBUF_UNLOCK(&so->so_rcv);
			goto bad;
		}
		SOCKBUF_UNLOCK(&so->so_rcv);
	}
	so->so_rcv.sb_timeo = 12 * hz;
	so->so_snd.sb_timeo = 5 * hz;

	{
		int pkts = clamp_bufpackets();
		u_long snd, rcv;
		if (nmp->sock_type == SOCK_DGRAM || nmp->sock_type == SOCK_SEQPACKET) {
			int rmax = nmp->rsize > nmp->readdir_size ? nmp->rsize : nmp->readdir_size;
			snd = u_long(nmp->wsize + NFS_DGRAM_ALLOWANCE) * pkts;
			rcv = u_long(rmax + NFS_DGRAM_ALLOWANCE) * pkts;
		} else if (nmp->sock_type == SOCK_STREAM) {
			if (nmp->proto_flags & PR_CONNREQUIRED)
				(void)setopt_int(so, SOL_SOCKET, SO_KEEPALIVE, 1);
			if (so->so_proto->pr_protocol == NFS_IPPROTO_TCP)
				(void)setopt_int(so, NFS_IPPROTO_TCP, NFS_TCP_NODELAY, 1);
			snd = u_long(nmp->wsize + NFS_STREAM_ALLOWANCE) * pkts;
			rcv = u_long(nmp->rsize + NFS_STREAM_ALLOWANCE) * pkts;
		} else {
			panic("nfscon sotype");
		}
		error = soreserve(so, snd, rcv);
		if (error != 0)
			goto bad;
	}

	SOCKBUF_LOCK(&so->so_rcv);
	so->so_rcv.sb_flags |= SB_NOINTR;
	so->so_upcallarg = nmp;
	so->so_upcall = nmp->sock_type == SOCK_STREAM ? nfs_clnt_tcp_soupcall :
	    nfs_clnt_udp_soupcall;
	so->so_rcv.sb_flags |= SB_UPCALL;
	SOCKBUF_UNLOCK(&so->so_rcv);
	SOCKBUF_LOCK(&so->so_snd);
	so->so_snd.sb_flags |= SB_NOINTR;
	SOCKBUF_UNLOCK(&so->so_snd);

	// A fresh estimator: one second (100 timer ticks, scaled by 8) of
	// smoothed round trip in every class.
	for (int i = 0; i < NFS_TIMER_CLASSES; i++) {
		nmp->srtt[i] = 8 * 100;
		nmp->sdrtt[i] = 0;
	}
	nmp->cwnd = NFS_MAXCWND / 2;
	nmp->sent = 0;
	nmp->timeouts = 0;
	return 0;

bad:
	nfs_disconnect(nmp);
	return error;
}

int
nfs_reconnect(nfsreq *rep)
{
	nfsmount *nmp = rep->nm;
	nfs_reconnects++;
	nfs_disconnect(nmp);
	int error;
	while ((error = nfs_connect(nmp, rep)) != 0) {
		if (error == EINTR || error == ERESTART)
			return EINTR;
		if (error == EIO)
			return EIO;
		// A server that refuses at once never leaves the connect
		// waiting, where signals are looked at: between the tries a
		// soft mount's given-up call, a forced unmount and a signal
		// on an interruptible mount end the reconnect too.
		if ((error = nfs_sigintr(nmp, rep, rep->req_thread)) != 0)
			return error == EINTR ? EINTR : EIO;
		(void)tsleep(&lbolt, PSOCK, "nfscon", 0);
	}
	// The stream is new: clear the forced reconnect, and every call of
	// the mount goes again on it.
	{
		mtx_guard g(&nmp->tcp_lock);
		nmp->tcp_flags &= ~NFS_TCP_FORCE_RECONNECT;
	}
	mtx_guard g(&nfs_reqq_mtx);
	for (nfsreq *rp = nfs_reqq.first(); rp != nullptr; rp = nfs_reqq_t::next(rp))
		if (rp->nm == nmp)
			rp->req_flags |= R_MUSTRESEND;
	return 0;
}

void
nfs_disconnect(nfsmount *nmp)
{
	socket *so = nmp->rpc_socket;
	if (so == nullptr)
		return;
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_upcallarg = nullptr;
	so->so_upcall = nullptr;
	so->so_rcv.sb_flags &= ~SB_UPCALL;
	SOCKBUF_UNLOCK(&so->so_rcv);
	nmp->rpc_socket = nullptr;
	(void)soshutdown(so, SHUT_WR);
	(void)soclose(so);
}

void
nfs_safedisconnect(nfsmount *nmp)
{
	nfs_disconnect(nmp);
}

int
nfs_send(socket *so, sockaddr *nam, mbuf *top, nfsreq *rep)
{
	nfsmount *nmp = rep->nm;
	if (int error = nfs_sigintr(nmp, rep, rep->req_thread); error != 0) {
		m_freem(top);
		return error;
	}
	so = nmp->rpc_socket;
	if (so == nullptr) {
		rep->req_flags |= R_MUSTRESEND;
		m_freem(top);
		return 0;
	}
	rep->req_flags &= ~R_MUSTRESEND;
	sockaddr *sendnam = ((nmp->proto_flags & PR_CONNREQUIRED) ||
	    (so->so_state & SS_ISCONNECTED)) ? nullptr : nam;
	int flags = nmp->sock_type == SOCK_SEQPACKET ? MSG_EOR : 0;
	int error = so->so_proto->pr_usrreqs->pru_sosend(so, sendnam, nullptr, top, nullptr,
	    flags, curthread);
	if (error == ENOBUFS && so->so_type == SOCK_DGRAM) {
		rep->req_flags |= R_MUSTRESEND;
		return 0;
	}
	if (error != 0) {
		if (error != EPIPE)
			kern_log(LOG_INFO, "nfs send error %d for server %s\n", error,
			    nmp->owner_mount != nullptr ? nmp->owner_mount->mnt_stat.f_mntfromname :
			    "?");
		if (int e = nfs_sigintr(nmp, rep, rep->req_thread); e != 0)
			error = e;
		else
			rep->req_flags |= R_MUSTRESEND;
		if (error != EINTR && error != ERESTART && error != EIO && error != EWOULDBLOCK &&
		    error != EPIPE)
			error = 0;
	}
	return error;
}

int
nfs_realign(mbuf **pm)
{
	nfs_realign_test++;
	bool copied = false;
	if (int error = nfsm_realign(pm, &copied); error != 0)
		return error;
	if (copied)
		nfs_realign_count++;
	return 0;
}

void
nfs_clnt_match_xid(socket *so, nfsmount *nmp, mbuf *mrep)
{
	if (nfs_realign(&mrep) != 0) {
		m_freem(mrep);
		nfsstats.rpcinvalid++;
		return;
	}
	mbuf *md = mrep;
	caddr_t dpos = mtod<caddr_t>(md);
	auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx_nonblock(2 * NFSX_UNSIGNED, &md, &dpos));
	if (tl == nullptr || fxdr_unsigned(tl + 1) != 1 /* REPLY */) {
		m_freem(mrep);
		nfsstats.rpcinvalid++;
		return;
	}
	uint32_t rxid = tl[0];	// network order, as the request keeps it
	mtx_guard g(&nfs_reqq_mtx);
	for (nfsreq *rep = nfs_reqq.first(); rep != nullptr; rep = nfs_reqq_t::next(rep)) {
		if (rep->nm != nmp || rep->reply != nullptr || rep->xid != rxid)
			continue;
		rep->reply_pos.md = md;
		rep->reply_pos.dpos = dpos;
		rexmit_replied(nfs_rexmit_view(rep), nfs_proct[rep->procnum]);
		{
			mtx_guard r(&nfs_reply_mtx);
			rep->reply = mrep;
			wakeup(rep);
		}
		return;
	}
	nfsstats.rpcunexpected++;
	m_freem(mrep);
}

void
nfs_clnt_udp_soupcall(socket *so, void *arg, int waitflag)
{
	auto *nmp = static_cast<nfsmount *>(arg);
	for (;;) {
		uio auio = kernel_uio(nullptr, 0, 0, 1000000000, UIO_READ, curthread);
		mbuf *mp = nullptr, *control = nullptr;
		int rcvflg = MSG_DONTWAIT;
		int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &auio, &mp,
		    &control, &rcvflg);
		if (control != nullptr)
			m_freem(control);
		if (error != 0 || mp == nullptr) {
			if (mp != nullptr)
				m_freem(mp);
			return;
		}
		nfs_clnt_match_xid(so, nmp, mp);
	}
}

void
nfs_mark_for_reconnect(nfsmount *nmp)
{
	{
		mtx_guard g(&nmp->tcp_lock);
		nmp->tcp_flags |= NFS_TCP_FORCE_RECONNECT;
	}
	mtx_guard g(&nfs_reqq_mtx);
	for (nfsreq *rp = nfs_reqq.first(); rp != nullptr; rp = nfs_reqq_t::next(rp)) {
		if (rp->nm != nmp)
			continue;
		rp->req_flags |= R_MUSTRESEND;
		mtx_guard r(&nfs_reply_mtx);
		wakeup(rp);
	}
}

// Whether len bytes can be taken now (or the socket will never give more).
static bool
nfs_tcp_ready(socket *so, int len)
{
	return so->so_rcv.sb_cc >= u_int(len) || (so->so_rcv.sb_state & SBS_CANTRCVMORE) ||
	    so->so_error != 0;
}

// Receives exactly len bytes without waiting: 0 with the chain, or an error
// (EPIPE for a short or empty read).
static int
nfs_tcp_take(socket *so, int len, mbuf **mp)
{
	uio auio = kernel_uio(nullptr, 0, 0, len, UIO_READ, curthread);
	*mp = nullptr;
	int rcvflg = MSG_DONTWAIT;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &auio, mp, nullptr,
	    &rcvflg);
	// Nothing at all is what a closed stream gives (the server went away):
	// like a short read, the requesters reconnect.
	if (error == 0 && auio.uio_resid != 0)
		error = EPIPE;
	if (error != 0 && *mp != nullptr) {
		m_freem(*mp);
		*mp = nullptr;
	}
	return error;
}

// A receive that failed or came short: the stream is torn down and built
// again by the requesters.
static void
nfs_tcp_broken(nfsmount *nmp, int error)
{
	if (error != ECONNRESET && error != EPIPE)
		kern_log(LOG_ERR, "nfs/tcp clnt: Error %d reading socket, tearing down TCP "
		    "connection\n", error);
	nfs_mark_for_reconnect(nmp);
}

void
nfs_clnt_tcp_soupcall(socket *so, void *arg, int waitflag)
{
	auto *nmp = static_cast<nfsmount *>(arg);
	{
		mtx_guard g(&nmp->tcp_lock);
		if (nmp->tcp_flags & NFS_TCP_FORCE_RECONNECT)
			return;
	}
	for (;;) {
		bool expect_mark;
		int resid;
		{
			mtx_guard g(&nmp->tcp_lock);
			expect_mark = nmp->tcp_flags & NFS_TCP_EXPECT_RPCMARKER;
			resid = nmp->tcp_resid;
		}
		if (expect_mark) {
			if (!nfs_tcp_ready(so, NFSX_UNSIGNED))
				return;
			mbuf *mp;
			if (int error = nfs_tcp_take(so, NFSX_UNSIGNED, &mp); error != 0) {
				nfs_tcp_broken(nmp, error);
				return;
			}
			uint8_t mark[4];
			m_copydata(mp, 0, NFSX_UNSIGNED, mark);
			m_freem(mp);
			// Every fragment is taken for a whole reply.
			uint32_t len = be32_get(mark) & ~RPC_LASTFRAG;
			if (!nfs_record_len_ok(len)) {
				kern_log(LOG_ERR, "%s (%d) from nfs server %s\n", "impossible packet length",
				    int(len), nmp->owner_mount != nullptr ?
				    nmp->owner_mount->mnt_stat.f_mntfromname : "?");
				nfs_mark_for_reconnect(nmp);
				return;
			}
			mtx_guard g(&nmp->tcp_lock);
			nmp->tcp_resid = int(len);
			nmp->tcp_flags &= ~NFS_TCP_EXPECT_RPCMARKER;
			continue;
		}
		if (resid > 0) {
			if (!nfs_tcp_ready(so, resid))
				return;
			mbuf *mp;
			if (int error = nfs_tcp_take(so, resid, &mp); error != 0) {
				nfs_tcp_broken(nmp, error);
				return;
			}
			{
				mtx_guard g(&nmp->tcp_lock);
				nmp->tcp_resid = 0;
				nmp->tcp_flags |= NFS_TCP_EXPECT_RPCMARKER;
			}
			nfs_clnt_match_xid(so, nmp, mp);
			continue;
		}
		return;
	}
}

} // namespace kernel
