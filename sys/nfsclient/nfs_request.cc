// One NFS call from start to end: the request queue, sending, waiting for
// the reply, the retransmit timer and the cancelling of a mount's calls.

#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsclient/nfs_socket.h"
#include "nfsclient/nfs_v4hooks.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

nfs_reqq_t nfs_reqq;
mtx nfs_reqq_mtx;
// Guards the sleep for a reply. Where both locks are needed, nfs_reqq_mtx is taken first.
mtx nfs_reply_mtx;
int nfs_ticks = 1;
static callout nfs_callout;
static bool nfs_socket_ready;
// The request the timer is sending with the queue lock dropped; its
// requester waits before it takes it off the queue.
static nfsreq *nfs_timer_sending;

// Indexed by procedure. Zero leaves a call untimed, as nfs_request sets R_TIMING only from 1 up;
// other values choose which of the mount's round-trip estimates sets the timeout. NFSMNT_DUMBTIMR
// puts every call in class 0.
const int nfs_proct[NFS_NPROCS] = {
	0, 1, 0, 2, 1, 3, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0,
};
const int nfs_backoff[8] = { 2, 4, 8, 16, 32, 64, 128, 256 };

int nfs_bufpackets = 4;
int nfs_reconnects;
int nfs3_jukebox_delay = 10;
int nfs_ip_paranoia = 1;
int nfs_downdelayinitial = 12;
int nfs_downdelayinterval = 30;
int nfs_realign_test;
int nfs_realign_count;

SYSCTL_INT(_vfs_nfs, OID_AUTO, bufpackets, CTLFLAG_RW, &nfs_bufpackets, 0, "");
SYSCTL_INT(_vfs_nfs, OID_AUTO, reconnects, CTLFLAG_RD, &nfs_reconnects, 0,
    "number of times the nfs client has had to reconnect");
SYSCTL_INT(_vfs_nfs, OID_AUTO, nfs3_jukebox_delay, CTLFLAG_RW, &nfs3_jukebox_delay, 0,
    "number of seconds to delay a retry after receiving EJUKEBOX");
SYSCTL_INT(_vfs_nfs, OID_AUTO, nfs_ip_paranoia, CTLFLAG_RW, &nfs_ip_paranoia, 0, "");
SYSCTL_INT(_vfs_nfs, OID_AUTO, downdelayinitial, CTLFLAG_RW, &nfs_downdelayinitial, 0, "");
SYSCTL_INT(_vfs_nfs, OID_AUTO, downdelayinterval, CTLFLAG_RW, &nfs_downdelayinterval, 0, "");
SYSCTL_INT(_vfs_nfs, OID_AUTO, realign_test, CTLFLAG_RW, &nfs_realign_test, 0, "");
SYSCTL_INT(_vfs_nfs, OID_AUTO, realign_count, CTLFLAG_RW, &nfs_realign_count, 0, "");

void
nfs_socket_init()
{
	// A second call must not initialise the queue and its locks again while they may be in use.
	if (nfs_socket_ready)
		return;
	nfs_socket_ready = true;
	nfs_reqq.init();
	mtx_init(&nfs_reqq_mtx, "NFS reqq lock", nullptr, MTX_DEF);
	mtx_init(&nfs_reply_mtx, "Synch NFS reply posting", nullptr, MTX_DEF);
	// The timer runs under Giant, which comes before the queue lock.
	callout_init(&nfs_callout, 0);
	// About ten milliseconds in clock ticks, rounded: hz 1000 gives 10 and hz 100 gives 1. At hz
	// 10 the division gives 0, which is raised to 1.
	nfs_ticks = (hz * 10 + 500) / 1000;
	if (nfs_ticks < 1)
		nfs_ticks = 1;
}

void
nfs_socket_uninit()
{
	if (!nfs_socket_ready)
		return;
	mtx_guard g(&nfs_reqq_mtx);
	callout_stop(&nfs_callout);
}

int
nfs_request_timeout(const nfsmount *nmp, const nfsreq *rep)
{
	const int cls = (nmp->flags & NFSMNT_DUMBTIMR) ? 0 : nfs_proct[rep->procnum];
	return rexmit_timeout(cls, nmp->timeo, nmp->srtt, nmp->sdrtt, nmp->timeouts, nfs_backoff);
}

// Hands the retransmit arithmetic pointers into the request and its mount, so it updates the
// counters in place. The calls here are made with nfs_reqq_mtx held, which keeps those updates
// whole.
rexmit_view
nfs_rexmit_view(nfsreq *rep)
{
	nfsmount *nmp = rep->nm;
	return {&rep->req_flags, R_SENT, R_TIMING, &rep->rexmit, &rep->rtt, nmp->srtt, nmp->sdrtt,
		&nmp->sent, &nmp->cwnd, &nmp->timeouts};
}

// Ends a request the timer or a cancel gave up on.
static void
nfs_softterm_locked(nfsreq *rep)
{
	kassert(mtx_owned(&nfs_reqq_mtx));
	// The flag is set before the reply lock is taken for the wakeup. nfs_reply tests it under that
	// lock before sleeping, so it either sees the flag or is already asleep and gets woken.
	rep->req_flags |= R_SOFTTERM;
	rexmit_release(nfs_rexmit_view(rep));
	mtx_guard r(&nfs_reply_mtx);
	wakeup(rep);
}

// Walks the queue once per period, resending datagram calls itself and telling the owners of
// stream calls to resend. Requests are never removed here; each requester dequeues its own.
void
nfs_timer(void *)
{
	mtx_lock(&nfs_reqq_mtx);
	int32_t now = time_uptime;
	for (nfsreq *rep = nfs_reqq.first(); rep != nullptr; rep = nfs_reqq_t::next(rep)) {
		nfsmount *nmp = rep->nm;
		if (rep->reply != nullptr || (rep->req_flags & R_SOFTTERM))
			continue;
		if (nfs_sigintr(nmp, rep, rep->req_thread) != 0)
			continue;
		if (nmp->down_delay_initial != 0 &&
		    (rep->rexmit > 2 || (rep->req_flags & R_LASTRETRANSFAILED)) &&
		    rep->last_msg + nmp->down_delay < now) {
			rep->last_msg = now;
			nfs_down(rep, nmp, rep->req_thread, "not responding", 0, NFSSTA_TIMEO);
		}
		// rtt counts periods since the last send. A negative value means the call is waiting to be
		// sent, so it skips the timeout check and is tried in this pass.
		if (rep->rtt >= 0) {
			rep->rtt++;
			if (rep->rtt <= nfs_request_timeout(nmp, rep))
				continue;
			if (nmp->timeouts < NFS_MAXBACKOFF)
				nmp->timeouts++;
		}
		// Soft mounts give up after their own retry count; the rest use NFS_HARDRETRY. The
		// requester wakes and returns ETIMEDOUT.
		if (rep->rexmit >= rep->retry) {
			nfsstats.rpctimeouts++;
			nfs_softterm_locked(rep);
			continue;
		}
		// On a stream the timer sends nothing. It sets R_MUSTRESEND and wakes the requester, which
		// resends under the send lock so that records do not mix.
		if (nmp->sock_type != SOCK_DGRAM) {
			rexmit_count(nfs_rexmit_view(rep));
			rep->req_flags |= R_MUSTRESEND;
			{
				mtx_guard r(&nfs_reply_mtx);
				wakeup(rep);
			}
			rep->rtt = 0;
			continue;
		}
		socket *so = nmp->rpc_socket;
		if (so == nullptr)
			continue;
		// Set before the checks below, so a call held back by a full socket buffer, a closed
		// window or a lack of mbufs is tried again next period instead of after a full timeout.
		rep->rtt = -1;
		if (sbspace(&so->so_snd) < long(m_pkthdr(rep->request).len) ||
		    !((nmp->flags & NFSMNT_DUMBTIMR) || (rep->req_flags & R_SENT) ||
		    nmp->sent < nmp->cwnd))
			continue;
		// The queue lock is held, so the allocation must not sleep.
		mbuf *m = m_copym(rep->request, 0, M_COPYALL, M_DONTWAIT);
		if (m == nullptr)
			continue;
		// The send runs without the queue lock. While this mark is set nfs_dequeue waits, so rep
		// stays allocated and linked, and the walk can go on from it afterwards.
		nfs_timer_sending = rep;
		mtx_unlock(&nfs_reqq_mtx);
		int error = so->so_proto->pr_usrreqs->pru_sosend(so,
		    (nmp->flags & NFSMNT_NOCONN) ? nmp->server_addr : nullptr, nullptr, m, nullptr,
		    0, curthread);
		mtx_lock(&nfs_reqq_mtx);
		nfs_timer_sending = nullptr;
		wakeup(&nfs_timer_sending);
		if (error != 0) {
			// On a connectionless protocol an error left on the socket is cleared, so that it does
			// not fail the next call to use the socket.
			if (error != EINTR && error != EIO && error != ERESTART &&
			    error != EWOULDBLOCK && !(nmp->proto_flags & PR_CONNREQUIRED))
				so->so_error = 0;
			rep->req_flags |= R_LASTRETRANSFAILED;
		} else {
			rep->req_flags &= ~R_LASTRETRANSFAILED;
			if (rexmit_timer_sent(nfs_rexmit_view(rep)))
				nfsstats.rpcretries++;
		}
	}
	// The timer stops itself on an empty queue; nfs_request starts it again when it adds the first
	// call.
	bool idle = nfs_reqq.empty();
	mtx_unlock(&nfs_reqq_mtx);
	if (!idle)
		callout_reset(&nfs_callout, nfs_ticks, nfs_timer, nullptr);
}

// Waits until the reply is posted, the call is given up or a signal arrives. On a stream it first
// reconnects and resends as needed, and comes back to do so whenever the timer or a lost
// connection asks for it.
int
nfs_reply(nfsreq *rep)
{
	nfsmount *nmp = rep->nm;
	bool stream = nmp->sock_type != SOCK_DGRAM;
	int error = 0;
	for (;;) {
		if (stream) {
			// The send lock lets one requester at a time reconnect or write a record. The reply
			// and R_SOFTTERM are tested again after it is taken, since either may have come during
			// the wait.
			if ((error = nfs_sndlock(rep)) != 0)
				return error;
			for (;;) {
				if (rep->reply != nullptr) {
					nfs_sndunlock(rep);
					return 0;
				}
				if (rep->req_flags & R_SOFTTERM) {
					nfs_sndunlock(rep);
					return EINTR;
				}
				bool force;
				{
					mtx_guard g(&nmp->tcp_lock);
					force = nmp->tcp_flags & NFS_TCP_FORCE_RECONNECT;
				}
				if (nmp->rpc_socket == nullptr || force) {
					if ((error = nfs_reconnect(rep)) != 0) {
						nfs_sndunlock(rep);
						return error;
					}
					continue;
				}
				bool again = false;
				while (rep->req_flags & R_MUSTRESEND) {
					mbuf *m = m_copym(rep->request, 0, M_COPYALL, M_TRYWAIT);
					nfsstats.rpcretries++;
					error = nfs_send(nmp->rpc_socket, nmp->server_addr, m, rep);
					if (error == EINTR || error == ERESTART) {
						nfs_sndunlock(rep);
						return error;
					}
					// The connection is unusable after a failed send. It is marked and the inner
					// loop starts over, which reconnects before sending again.
					if (error != 0) {
						nfs_mark_for_reconnect(nmp);
						again = true;
						break;
					}
				}
				if (!again)
					break;
			}
			nfs_sndunlock(rep);
		}
		// Signals break the sleep only on mounts made interruptible.
		int slpflag = (nmp->flags & NFSMNT_INT) ? PCATCH : 0;
		mtx_lock(&nfs_reply_mtx);
		// The conditions are tested under nfs_reply_mtx, which msleep gives up only as it goes to
		// sleep, so a wakeup sent under that lock is not lost.
		while (rep->reply == nullptr && error == 0 && !(rep->req_flags & R_SOFTTERM) &&
		    (!stream || !(rep->req_flags & R_MUSTRESEND)))
			error = nfs_msleep(rep->req_thread, rep, &nfs_reply_mtx, slpflag | (PZERO - 1),
			    "nfsreq", 0);
		mtx_unlock(&nfs_reply_mtx);
		if (error == EINTR || error == ERESTART)
			return EINTR;
		if (rep->req_flags & R_SOFTTERM)
			return ETIMEDOUT;
		if (stream && rep->reply == nullptr) {
			bool force;
			{
				mtx_guard g(&nmp->tcp_lock);
				force = nmp->tcp_flags & NFS_TCP_FORCE_RECONNECT;
			}
			if (force || (rep->req_flags & R_MUSTRESEND))
				continue;
		}
		return error;
	}
}

// Takes a finished call off the queue and gives back its share of the window. After this the timer
// cannot reach rep, so the caller may reuse or free it.
static void
nfs_dequeue(nfsreq *rep)
{
	mtx_guard g(&nfs_reqq_mtx);
	// The timer may be sending this very request with the lock dropped; msleep lets go of the lock
	// so that it can finish and clear the mark.
	while (nfs_timer_sending == rep)
		(void)msleep(&nfs_timer_sending, &nfs_reqq_mtx, PSOCK, "nfstmr", 0);
	nfs_reqq.remove(rep);
	if (nfs_reqq.empty())
		callout_stop(&nfs_callout);
	rexmit_release(nfs_rexmit_view(rep));
}

int
nfs_request(vnode *vp, mbuf *mrest, int procnum, thread *td, ucred *cred, mbuf **mrp,
    mbuf **mdp, caddr_t *dposp)
{
	nfsmount *nmp = nmp_of(vp);
	// On a mount being forcibly unmounted no new call starts. The request chain is freed here
	// because the caller has given it up.
	if (vp->v_mount->mnt_kern_flag & MNTK_FORCED) {
		m_freem(mrest);
		return ESTALE;
	}
	if (nmp->flags & NFSMNT_NFSV4) {
		// Version 4 calls go through the version 4 client's RPC client.
		if (nfs_v4hooks.request != nullptr)
			return nfs_v4hooks.request(vp, mrest, procnum, td, cred, mrp, mdp, dposp);
		m_freem(mrest);
		return EOPNOTSUPP;
	}
	KASSERT(procnum >= 0 && procnum < NFSPROC_NOOP, ("nfs_request: procedure %d", procnum));
	bool v3 = nfsm_is_v3(nmp);
	auto *rep = static_cast<nfsreq *>(malloc(sizeof(nfsreq), M_NFSREQ, M_WAITOK | M_ZERO));
	rep->nm = nmp;
	rep->req_vnode = vp;
	rep->req_thread = td;
	rep->procnum = procnum;
	// Set so that the first "not responding" waits for the initial delay alone. With delays of 12
	// and 30 at uptime 100 this is 82, and the timer's test 82 + 30 < now first holds at 113.
	rep->last_msg = time_uptime + nmp->down_delay_initial - nmp->down_delay;

	if (cred->cr_ngroups < 1)
		panic("nfsreq nogrps");
	int mrest_len = m_length(mrest, nullptr);
	int auth_len = nfs_authunix_len(cred, nmp->max_groups);
	mbuf *mheadend;
	uint32_t *xidp;
	// xidp points into the message itself, which lets a later retry change the identifier without
	// building the call again.
	mbuf *m = nfsm_rpchead(cred, v3, procnum, RPCAUTH_UNIX, auth_len, mrest, mrest_len,
	    &mheadend, &xidp);
	if (nmp->sock_type == SOCK_STREAM)
		m = nfs_record_mark(m, M_TRYWAIT);
	// The original chain stays here until the call ends; each transmission sends a copy.
	rep->request = m;
	rep->xid = *xidp;
	int32_t jukebox_start = 0;
	int error;

	for (;;) {
		rep->retry = (nmp->flags & NFSMNT_SOFT) ? nmp->retry : NFS_HARDRETRY;
		rep->rexmit = 0;
		rep->rtt = 0;
		rep->reply = nullptr;
		rep->req_flags = nfs_proct[procnum] >= 1 ? uint32_t(R_TIMING) : 0u;
		nfsstats.rpcrequests++;
		{
			mtx_guard g(&nfs_reqq_mtx);
			// The timer runs only while calls are queued, so the first one in starts it.
			if (nfs_reqq.empty())
				callout_reset(&nfs_callout, nfs_ticks, nfs_timer, nullptr);
			// Queued before sending, because a reply can arrive before nfs_send returns and is
			// matched to a queued request.
			nfs_reqq.insert_tail(rep);
		}
		error = 0;
		// A datagram call goes out at once only if the congestion window has room. Otherwise rtt
		// is set to -1 and the timer sends it when room appears.
		if (nmp->rpc_socket != nullptr && (nmp->sock_type != SOCK_DGRAM ||
		    (nmp->flags & NFSMNT_DUMBTIMR) || nmp->sent < nmp->cwnd)) {
			error = nfs_sndlock(rep);
			if (error == 0) {
				mbuf *copy = m_copym(m, 0, M_COPYALL, M_TRYWAIT);
				error = nfs_send(nmp->rpc_socket, nmp->server_addr, copy, rep);
				nfs_sndunlock(rep);
			}
			mtx_guard g(&nfs_reqq_mtx);
			// A reply may already have come by now. Charging the window then would count a call
			// that is no longer outstanding.
			if (error == 0 && !(rep->req_flags & R_MUSTRESEND) && rep->reply == nullptr) {
				nmp->sent += NFS_CWNDSCALE;
				rep->req_flags |= R_SENT;
			}
		} else {
			rep->rtt = -1;
		}
		// A broken connection is not final: nfs_reply can reconnect and send the call again.
		if (error == 0 || error == EPIPE)
			error = nfs_reply(rep);
		nfs_dequeue(rep);

		if (error == 0) {
			mtx_guard g(&Giant);
			nfs_up(rep, nmp, td, "is alive again", NFSSTA_TIMEO);
		}
		// Read only after the dequeue, when no reply can be matched to this request any more.
		mbuf *mrep = rep->reply;
		mbuf *md = rep->reply_pos.md;
		caddr_t dpos = rep->reply_pos.dpos;
		if (error != 0) {
			m_freem(mrep);
			break;
		}
		if (mrep == nullptr)
			panic("nfs_request: rep->r_mrep shouldn't be NULL if no error\n");
		int status = 0;
		error = nfs_reply_header(&md, &dpos, v3, &status);
		if (status == 0) {
			if (error != 0) {
				m_freem(mrep);
				break;
			}
			*mrp = mrep;
			*mdp = md;
			*dposp = dpos;
			break;
		}
		if (status == NFSERR_TRYLATER && v3) {
			// The server asks us to come back: the same call with a new
			// identifier, after the jukebox delay.
			m_freem(mrep);
			jukebox_start = time_second;
			// lbolt wakes sleepers once a second, so a delay of 10 means about ten rounds.
			while (time_second < jukebox_start + nfs3_jukebox_delay)
				(void)tsleep(&lbolt, PSOCK, "nqnfstry", 0);
			// Under the old identifier a server's duplicate request cache could repeat its earlier
			// answer instead of trying the call again.
			uint32_t nxid = nfs_xid_gen();
			txdr_unsigned(xidp, nxid);
			rep->xid = *xidp;
			continue;
		}
		// Names cached for this vnode lead to a handle the server no longer knows; dropping them
		// makes the next lookup ask the server.
		if (status == NFSERR_STALE)
			cache_purge(vp);
		// A version 3 error reply still carries attributes, so it is handed over along with the
		// error and the caller must free it. A version 2 error has nothing after the status.
		if (v3) {
			*mrp = mrep;
			*mdp = md;
			*dposp = dpos;
		} else {
			m_freem(mrep);
		}
		break;
	}
	m_freem(rep->request);
	free(rep, M_NFSREQ);
	return error;
}

// Ends the mount's unanswered calls, then waits for their requesters to dequeue them, looking up
// to 30 times about a second apart. Returns 0 once none is left and EBUSY if some remain.
int
nfs_nmcancelreqs(nfsmount *nmp)
{
	{
		mtx_guard g(&nfs_reqq_mtx);
		for (nfsreq *rep = nfs_reqq.first(); rep != nullptr; rep = nfs_reqq_t::next(rep))
			if (rep->nm == nmp && rep->reply == nullptr && !(rep->req_flags & R_SOFTTERM))
				nfs_softterm_locked(rep);
	}
	for (int i = 0; i < 30; i++) {
		{
			// The guard's scope ends before the sleep, since the requesters need this lock to take
			// their calls off the queue.
			mtx_guard g(&nfs_reqq_mtx);
			bool left = false;
			for (nfsreq *rep = nfs_reqq.first(); rep != nullptr; rep = nfs_reqq_t::next(rep))
				if (rep->nm == nmp) {
					left = true;
					break;
				}
			if (!left)
				return 0;
		}
		(void)tsleep(&lbolt, PSOCK, "nfscancel", 0);
	}
	return EBUSY;
}

} // namespace kernel
