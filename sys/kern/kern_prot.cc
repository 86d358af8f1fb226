// Privilege checks, as far as kernel callers need them: there are no user
// credentials yet, so every request comes from the kernel. The session
// and group calls are here with the other identity calls.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int
suser_cred(thread *, int)
{
	return 0;
}

int
securelevel_gt(thread *, int level)
{
	return securelevel > level ? EPERM : 0;
}

int
securelevel_ge(thread *, int level)
{
	return securelevel >= level ? EPERM : 0;
}

MALLOC_DECLARE(M_PGRP);
MALLOC_DECLARE(M_SESSION);

// Makes the caller the leader of a new session and group named by its
// pid. The records are allocated before the tree lock is taken.
int
setsid(thread *td, setsid_args *)
{
	proc *p = td->td_proc;
	auto *newpgrp = static_cast<pgrp *>(malloc(sizeof(pgrp), M_PGRP, M_WAITOK | M_ZERO));
	auto *newsess = static_cast<session *>(malloc(sizeof(session), M_SESSION,
	    M_WAITOK | M_ZERO));
	int error = 0;
	sx_xlock(&proctree_lock);
	pgrp *pg = nullptr;
	if ((p->p_pgrp != nullptr && p->p_pgrp->pg_id == p->p_pid) ||
	    (pg = pgfind(p->p_pid)) != nullptr) {
		if (pg != nullptr)
			mtx_unlock(&pg->pg_mtx);
		error = EPERM;
	} else {
		(void)enterpgrp(p, p->p_pid, newpgrp, newsess);
		td->td_retval[0] = p->p_pid;
		newpgrp = nullptr;
		newsess = nullptr;
	}
	sx_xunlock(&proctree_lock);
	if (newpgrp != nullptr)
		free(newpgrp, M_PGRP);
	if (newsess != nullptr)
		free(newsess, M_SESSION);
	return error;
}

static inline session *
proc_session(proc *p)
{
	return p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
}

int
setpgid(thread *td, setpgid_args *uap)
{
	proc *curp = td->td_proc;
	if (uap->pgid < 0)
		return EINVAL;
	auto *newpgrp = static_cast<pgrp *>(malloc(sizeof(pgrp), M_PGRP, M_WAITOK | M_ZERO));
	int error = 0;
	sx_xlock(&proctree_lock);
	proc *targp = curp;
	if (uap->pid != 0 && uap->pid != curp->p_pid) {
		targp = pfind(uap->pid);
		if (targp == nullptr) {
			error = ESRCH;
			goto done;
		}
		// Visibility checks come with credentials.
		bool descendant = inferior(targp) != 0;
		bool same_session = proc_session(targp) == proc_session(curp) &&
		    targp->p_pgrp != nullptr;
		bool executed = (targp->p_flag & P_EXEC) != 0;
		mtx_unlock(&targp->p_mtx);
		if (!descendant)
			error = ESRCH;
		else if (!same_session)
			error = EPERM;
		else if (executed)
			error = EACCES;
		if (error)
			goto done;
	}
	if (SESS_LEADER(targp)) {
		error = EPERM;
		goto done;
	}
	{
		pid_t pgid = uap->pgid != 0 ? uap->pgid : targp->p_pid;
		pgrp *pg = pgfind(pgid);
		if (pg == nullptr) {
			if (pgid == targp->p_pid) {
				(void)enterpgrp(targp, pgid, newpgrp, nullptr);
				newpgrp = nullptr;
			} else {
				error = EPERM;
			}
		} else {
			bool same = pg == targp->p_pgrp;
			bool allowed = pg->pg_id == targp->p_pid ||
			    pg->pg_session == proc_session(curp);
			mtx_unlock(&pg->pg_mtx);
			if (same)
				;
			else if (allowed)
				(void)enterthispgrp(targp, pg);
			else
				error = EPERM;
		}
	}
done:
	sx_xunlock(&proctree_lock);
	if (newpgrp != nullptr)
		free(newpgrp, M_PGRP);
	return error;
}

SYSCTL_NODE(_security, OID_AUTO, wlt, CTLFLAG_RW, nullptr, "Security policy");

} // namespace kernel
