// Signals and termination of NFS calls, the per-mount send lock, and the
// messages about a server that stops and starts answering.

#include "nfsclient/nfs_socket.h"
#include "nfsclient/nfs_v4hooks.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// The signals that interrupt a call on an interruptible mount.
static constexpr int nfs_sig_set[] = { SIGNO_INT, SIGNO_TERM, SIGNO_HUP, SIGNO_KILL,
	SIGNO_STOP, SIGNO_QUIT };

// Tells a waiting call whether to give up: 0 means go on, EIO that the call or the mount is being
// ended, EINTR that a signal arrived. On an NFSv4 mount an installed hook decides instead.
int
nfs_sigintr(nfsmount *nmp, nfsreq *rep, thread *td)
{
	if ((nmp->flags & NFSMNT_NFSV4) && nfs_v4hooks.sigintr != nullptr)
		return nfs_v4hooks.sigintr(nmp, rep, td);
	if (rep != nullptr && (rep->req_flags & R_SOFTTERM))
		return EIO;
	// Tested before NFSMNT_INT, so a forced unmount also ends calls on mounts that ignore signals.
	if (nmp->owner_mount != nullptr && (nmp->owner_mount->mnt_kern_flag & MNTK_FORCED))
		return EIO;
	if (!(nmp->flags & NFSMNT_INT) || td == nullptr)
		return 0;
	return sig_intr_pending(td, nfs_sig_set) ? EINTR : 0;
}

// Blocks every signal except those in nfs_sig_set that the thread has not blocked and the process
// does not ignore. An ignored SIGNO_INT thus stays blocked and cannot wake the sleep. The old mask
// goes to oldset for nfs_restore_sigmask.
void
nfs_set_sigmask(thread *td, sigset_t *oldset)
{
	sigset_t newset;
	SIGFILLSET(newset);
	proc *p = td->td_proc;
	if (p != nullptr) {
		mtx_guard g(&p->p_mtx);
		for (int sig : nfs_sig_set)
			if (!SIGISMEMBER(td->td_sigmask, sig) &&
			    (p->p_sigacts == nullptr || !SIGISMEMBER(p->p_sigacts->ps_sigignore, sig)))
				SIGDELSET(newset, sig);
	}
	(void)kern_sigprocmask(td, SIGPROCMASK_SETMASK, &newset, oldset, 0);
}

void
nfs_restore_sigmask(thread *td, sigset_t *set)
{
	(void)kern_sigprocmask(td, SIGPROCMASK_SETMASK, set, nullptr, 0);
}

int
nfs_msleep(thread *td, void *ident, mtx *m, int priority, const char *wmesg, int timo)
{
	// The mask matters only to a sleep that catches signals, so other sleeps leave it alone.
	if (td == nullptr || !(priority & PCATCH))
		return msleep(ident, m, priority, wmesg, timo);
	sigset_t oldset;
	nfs_set_sigmask(td, &oldset);
	int error = msleep(ident, m, priority, wmesg, timo);
	nfs_restore_sigmask(td, &oldset);
	return error;
}

int
nfs_tsleep(thread *td, void *ident, int priority, const char *wmesg, int timo)
{
	return nfs_msleep(td, ident, nullptr, priority, wmesg, timo);
}

// Takes the mount's send lock, a bit in nmp->state. On 0 the caller owns it and must call
// nfs_sndunlock; on an error it does not.
int
nfs_sndlock(nfsreq *rep)
{
	nfsmount *nmp = rep->nm;
	thread *td = rep->req_thread;
	int slpflag = 0, slptimeo = 0;
	if (nmp->flags & NFSMNT_INT)
		slpflag = PCATCH;
	// One wakeup rouses all the waiters and one of them gets the lock, so the bit is tested again
	// after each sleep. The sleep's result is ignored because nfs_sigintr is asked before sleeping
	// again.
	while (nmp->state & NFSSTA_SNDLOCK) {
		if (int error = nfs_sigintr(nmp, rep, td); error != 0)
			return error;
		nmp->state |= NFSSTA_WANTSND;
		(void)nfs_tsleep(td, &nmp->state, slpflag | (PZERO - 1), "nfsndlck", slptimeo);
		// Only the first sleep catches signals; later ones look again
		// every two seconds.
		if (slpflag == PCATCH) {
			slpflag = 0;
			slptimeo = 2 * hz;
		}
	}
	nmp->state |= NFSSTA_SNDLOCK;
	return 0;
}

void
nfs_sndunlock(nfsreq *rep)
{
	nfsmount *nmp = rep->nm;
	if (!(nmp->state & NFSSTA_SNDLOCK))
		panic("nfs sndunlock");
	nmp->state &= ~NFSSTA_SNDLOCK;
	if (nmp->state & NFSSTA_WANTSND) {
		// Cleared before the wakeup; waiters that lose the race set it again.
		nmp->state &= ~NFSSTA_WANTSND;
		wakeup(&nmp->state);
	}
}

void
nfs_msg(thread *td, const char *server, const char *msg, int error)
{
	proc *p = td != nullptr ? td->td_proc : nullptr;
	if (error != 0)
		tprintf(p, LOG_INFO, "nfs server %s: %s, error %d\n", server, msg, error);
	else
		tprintf(p, LOG_INFO, "nfs server %s: %s\n", server, msg);
}

static const char *
nfs_server_name(nfsmount *nmp)
{
	return nmp->owner_mount != nullptr ? nmp->owner_mount->mnt_stat.f_mntfromname : "?";
}

static void *
nfs_fsid_of(nfsmount *nmp)
{
	return nmp->owner_mount != nullptr ? &nmp->owner_mount->mnt_stat.f_fsid : nullptr;
}

void
nfs_down(nfsreq *rep, nfsmount *nmp, thread *td, const char *msg, int error, uint32_t flags)
{
	// The event is signalled on the first timeout only; NFSSTA_TIMEO then stays set until nfs_up
	// clears it.
	if ((flags & NFSSTA_TIMEO) && !(nmp->state & NFSSTA_TIMEO)) {
		if (void *fsid = nfs_fsid_of(nmp); fsid != nullptr)
			vfs_event_signal(fsid, VQ_NOTRESP, 0);
		nmp->state |= NFSSTA_TIMEO;
	}
	// Remembers that this request printed a complaint, so that nfs_up prints the matching recovery
	// message.
	if (rep != nullptr)
		rep->req_flags |= R_TPRINTFMSG;
	nfs_msg(td, nfs_server_name(nmp), msg, error);
}

void
nfs_up(nfsreq *rep, nfsmount *nmp, thread *td, const char *msg, uint32_t flags)
{
	// A request that never complained stays quiet; without a request the message is printed
	// regardless.
	if (rep == nullptr || (rep->req_flags & R_TPRINTFMSG))
		nfs_msg(td, nfs_server_name(nmp), msg, 0);
	if ((flags & NFSSTA_TIMEO) && (nmp->state & NFSSTA_TIMEO)) {
		nmp->state &= ~NFSSTA_TIMEO;
		if (void *fsid = nfs_fsid_of(nmp); fsid != nullptr)
			vfs_event_signal(fsid, VQ_NOTRESP, 1);
	}
}

} // namespace kernel
