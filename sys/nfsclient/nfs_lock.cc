// The lock channel to the user lock daemon: requests queued for the
// daemon to read from "nfslock", answers it writes back, and the
// requester that waits for them.

#include "nfsclient/nfs_lock.h"

#include "nfsclient/nfs.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/socket.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"

namespace kernel {

// Carries lock requests from processes to a user daemon and its answers back. nfs_dolock fills one
// request, nfslock_send queues a copy, the daemon's read takes copies off in order, and its write
// ends in nfslockdans, which stores the result in the process's nlminfo and wakes the sleeper on
// that record. nfslock_mtx guards the queue and the open flag, while answers are stored under the
// process's p_mtx. nfslock_init must run first, since it sets up the mutex and the list.
MALLOC_DEFINE(M_NFSLOCK, "NFS lock", "NFS lock request");
MALLOC_DEFINE(M_NLMINFO, "nlminfo", "NFS lock process structure");

namespace {

// A queued copy: the request with the queue's link in its first words.
struct nfslock_queued {
	tailq_entry<nfslock_queued> link;
	nfslock_request req;	// link area cleared
};

mtx nfslock_mtx;
int nfslock_isopen;
tailq_head<nfslock_queued, &nfslock_queued::link> nfslock_list;
cdev *nfslock_dev;
bool nfslock_ready;

// The lock requester's sleep: not interruptible, resent every 20 seconds.
constexpr int NFSLOCK_PRI = 160;
constexpr int NFSLOCKD_PRI = PSOCK | PCATCH;

} // namespace

void
nfslock_init()
{
	// The module's load and a direct call may both come here; a second pass would empty the list
	// and set up a mutex already in use.
	if (nfslock_ready)
		return;
	nfslock_ready = true;
	mtx_init(&nfslock_mtx, "nfslock", nullptr, MTX_DEF);
	nfslock_list.init();
	nlminfo_release_p = nlminfo_release;
}

int
nfs_lock_range_check(const struct flock *fl, uint64_t size)
{
	constexpr int64_t OFF_MAX = int64_t(~uint64_t(0) >> 1);
	int64_t start = fl->l_start;
	if (fl->l_whence == 2) {
		// From the end: the range is checked where it falls.
		if (start > 0 && int64_t(size) > OFF_MAX - start)
			return EOVERFLOW;
		// A size of 1000 and an l_start of -100 give 900; an l_start of -1001 gives -1 and is
		// refused below.
		start += int64_t(size);
	} else if (fl->l_whence != 0 && fl->l_whence != 1) {
		return EINVAL;
	}
	if (start < 0)
		return EINVAL;
	// A negative length covers the bytes before start: start 100 with length -10 locks 90 to 99,
	// while start 5 with -10 would begin below 0. For a positive length the last byte, start +
	// l_len - 1, is checked by subtraction so that the sum cannot overflow. Length 0 reaches to
	// the end of the file and needs no check.
	if (fl->l_len < 0) {
		if (start == 0 || start + fl->l_len < 0)
			return EINVAL;
	} else if (fl->l_len > 0 && fl->l_len - 1 > OFF_MAX - start) {
		return EOVERFLOW;
	}
	return 0;
}

int
nfslock_send(const nfslock_request *msg)
{
	// Allocated before the mutex is taken, because M_WAITOK may sleep.
	auto *q = static_cast<nfslock_queued *>(malloc(sizeof(nfslock_queued), M_NFSLOCK,
	    M_WAITOK));
	{
		mtx_guard g(&nfslock_mtx);
		if (nfslock_isopen) {
			q->req = *msg;
			bzero(q->req.lm_link, sizeof q->req.lm_link);
			nfslock_list.insert_tail(q);
			wakeup(&nfslock_list);
			return 0;
		}
	}
	free(q, M_NFSLOCK);
	return EOPNOTSUPP;
}

int
nfslockdans(thread *td, const nfslock_answer *ansp)
{
	if (int error = suser(td); error != 0 && td->td_ucred->cr_svuid != 0)
		return error;
	if (ansp->la_vers != LOCKD_ANS_VERSION)
		return EINVAL;
	// pfind returns the process with p_mtx held, so the paths after the null check unlock it.
	proc *p = pfind(ansp->la_pid);
	if (p == nullptr)
		return ESRCH;
	nlminfo *nl = p->p_nlminfo;
	// Start time and sequence must match the request, so a late answer cannot reach a later
	// request or a new process with the same pid. A sequence of -1 skips this match.
	if (nl == nullptr || (ansp->la_msg_seq != -1 &&
	    (nl->pid_start.tv_sec != ansp->la_pid_start.tv_sec ||
	    nl->pid_start.tv_usec != ansp->la_pid_start.tv_usec ||
	    nl->msg_seq != ansp->la_msg_seq))) {
		mtx_unlock(&p->p_mtx);
		return EPIPE;
	}
	nl->retcode = ansp->la_errno;
	nl->set_getlk_pid = ansp->la_set_getlk_pid;
	nl->getlk_pid = ansp->la_getlk_pid;
	wakeup(nl);
	mtx_unlock(&p->p_mtx);
	return 0;
}

void
nlminfo_release(proc *p)
{
	free(p->p_nlminfo, M_NLMINFO);
	p->p_nlminfo = nullptr;
}

int
nfs_dolock(vop_advlock_args *ap)
{
	vnode *vp = ap->a_vp;
	auto *fl = static_cast<struct flock *>(ap->a_fl);
	thread *td = curthread;
	proc *p = td->td_proc;
	nfsnode *np = VTONFS(vp);
	nfsmount *nmp = nmp_of(vp);

	if (int error = nfs_lock_range_check(fl, np->size); error != 0)
		return error;

	// Every byte the daemon reads is set here: what carries no meaning is 0.
	nfslock_request msg;
	bzero(&msg, sizeof msg);
	msg.lm_version = LOCKD_MSG_VERSION;
	msg.lm_pid = p->p_pid;
	if (p->p_nlminfo == nullptr) {
		auto *nl = static_cast<nlminfo *>(malloc(sizeof(nlminfo), M_NLMINFO,
		    M_WAITOK | M_ZERO));
		if (p->p_stats != nullptr)
			nl->pid_start = {int32_t(p->p_stats->p_start[0]), int32_t(p->p_stats->p_start[1])};
		timevaladd(&nl->pid_start, &boottime);
		p->p_nlminfo = nl;
	}
	nlminfo *nl = p->p_nlminfo;
	msg.lm_pid_start = nl->pid_start;
	// Counted once per operation: the copies resent below share the number, so an answer to any
	// one of them is accepted.
	msg.lm_msg_seq = ++nl->msg_seq;
	msg.lm_fl = *fl;
	msg.lm_wait = ap->a_flags & F_WAIT;
	msg.lm_getlk = ap->a_op == F_GETLK;
	if (sockaddr *sa = nmp->server_addr; sa != nullptr) {
		size_t len = sa->sa_len < sizeof msg.lm_addr ? sa->sa_len : sizeof msg.lm_addr;
		bcopy(sa, msg.lm_addr, len);
	}
	bool v3 = nmp->flags & NFSMNT_NFSV3;
	msg.lm_nfsv3 = int32_t(nmp->flags & NFSMNT_NFSV3);
	msg.lm_fh_len = v3 ? np->fh_len : NFSX_V2FH;
	int copy = msg.lm_fh_len < np->fh_len ? msg.lm_fh_len : np->fh_len;
	if (copy > int(sizeof msg.lm_fh))
		copy = sizeof msg.lm_fh;
	bcopy(np->fh, msg.lm_fh, size_t(copy));
	cru2x(td->td_ucred, &msg.lm_cred);

	for (;;) {
		if (int error = nfslock_send(&msg); error != 0)
			return error;
		// An unlock is only queued; its answer is not waited for.
		if (fl->l_type == F_UNLCK)
			return 0;
		int error = tsleep(nl, NFSLOCK_PRI, "lockd", 20 * hz);
		// A timeout after 20 seconds queues the request again, which also finds out whether the
		// daemon has closed the channel.
		if (error == EWOULDBLOCK)
			continue;
		if (error != 0)
			return error;
		break;
	}
	if (msg.lm_getlk && nl->retcode == 0) {
		if (nl->set_getlk_pid)
			fl->l_pid = nl->getlk_pid;
		else
			fl->l_type = F_UNLCK;
	}
	return nl->retcode;
}

int
nfslock_open_channel()
{
	mtx_guard g(&nfslock_mtx);
	if (nfslock_isopen)
		return EOPNOTSUPP;
	nfslock_isopen = 1;
	return 0;
}

void
nfslock_close_channel()
{
	mtx_lock(&nfslock_mtx);
	// Flag and queue change under one hold of the mutex, so nothing can be queued after the drain.
	// Sleeping requesters are not woken here; their next resend gets EOPNOTSUPP.
	nfslock_isopen = 0;
	nfslock_queued *q;
	while ((q = nfslock_list.first()) != nullptr) {
		nfslock_list.remove(q);
		free(q, M_NFSLOCK);
	}
	mtx_unlock(&nfslock_mtx);
}

int
nfslock_read_request(uio *uio)
{
	if (uio->uio_resid != int(sizeof(nfslock_request)))
		return EOPNOTSUPP;
	mtx_lock(&nfslock_mtx);
	while (nfslock_list.empty()) {
		if (int error = msleep(&nfslock_list, &nfslock_mtx, NFSLOCKD_PRI, "nfslockd", 0);
		    error != 0) {
			mtx_unlock(&nfslock_mtx);
			return error;
		}
	}
	nfslock_queued *q = nfslock_list.first();
	nfslock_list.remove(q);
	mtx_unlock(&nfslock_mtx);
	// Copied out without the mutex, since uiomove may sleep on a page fault. The request is
	// already off the queue, so after a failed copy it comes back only if a waiting requester
	// resends it.
	int error = uiomove(&q->req, sizeof q->req, uio);
	free(q, M_NFSLOCK);
	return error;
}

int
nfslock_write_answer(uio *uio, thread *td)
{
	if (uio->uio_resid != int(sizeof(nfslock_answer)))
		return EOPNOTSUPP;
	nfslock_answer la;
	if (int error = uiomove(&la, sizeof la, uio); error != 0)
		return error;
	return nfslockdans(td, &la);
}

namespace {

int
nfslock_open(cdev *, int, int, thread *)
{
	return nfslock_open_channel();
}

int
nfslock_close(cdev *, int, int, thread *)
{
	nfslock_close_channel();
	return 0;
}

int
nfslock_read(cdev *, uio *uio, int)
{
	return nfslock_read_request(uio);
}

int
nfslock_write(cdev *, uio *uio, int)
{
	return nfslock_write_answer(uio, curthread);
}

cdevsw nfslock_cdevsw = {
	.d_version = D_VERSION, .d_name = "nfslock", .d_open = nfslock_open,
	.d_close = nfslock_close, .d_read = nfslock_read, .d_write = nfslock_write
};

int
nfslock_modevent(module_t, int type, void *)
{
	if (type != MOD_LOAD)
		return EOPNOTSUPP;
	if (bootverbose)
		printf("nfslock: pseudo-device\n");
	nfslock_init();
	nfslock_dev = make_dev(&nfslock_cdevsw, 0, 0, 2, 0600, "nfslock");
	return 0;
}

moduledata_t nfslock_mod = {"nfslock", nfslock_modevent, nullptr};

} // namespace

DECLARE_MODULE(nfslock, nfslock_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);
MODULE_VERSION(nfslock, 1);

} // namespace kernel
