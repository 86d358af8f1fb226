// The identity system calls: process, group and session queries and
// changes, user and group IDs, the group list and the login name. A
// change builds a new credential from a copy of the old one and publishes
// it under the process lock; the old one is released afterwards.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"

namespace kernel {

// Implements the system calls that read and change a process's ids, groups, login name, process
// group and session. Queries lock the process to read its parent, group or session, and use the
// thread's own credential for user and group ids. Calls that change ids share change_identity,
// each supplying a test of when no privilege is needed and a step that edits the new credential.
// setsid and setpgid work under proctree_lock instead, and hand a group record allocated
// beforehand to enterpgrp.
int
getpid(thread *td, nosys_args *)
{
	proc *p = td->td_proc;
	td->td_retval[0] = p->p_pid;
	mtx_lock(&p->p_mtx);
	td->td_retval[1] = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
getppid(thread *td, nosys_args *)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	td->td_retval[0] = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
getpgrp(thread *td, nosys_args *)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	td->td_retval[0] = p->p_pgrp->pg_id;
	mtx_unlock(&p->p_mtx);
	return 0;
}

// The target of getpgid and getsid, locked, after the visibility check.
static int
visible_target(thread *td, pid_t pid, proc **pp)
{
	proc *p;
	// Pid 0 means the caller, which needs no visibility check; either way the process comes back
	// locked for the caller to unlock.
	if (pid == 0) {
		p = td->td_proc;
		mtx_lock(&p->p_mtx);
	} else {
		if ((p = pfind(pid)) == nullptr)
			return ESRCH;
		if (int error = p_cansee(td, p)) {
			mtx_unlock(&p->p_mtx);
			return error;
		}
	}
	*pp = p;
	return 0;
}

int
getpgid(thread *td, getpgid_args *uap)
{
	proc *p;
	if (int error = visible_target(td, uap->pid, &p))
		return error;
	td->td_retval[0] = p->p_pgrp->pg_id;
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
getsid(thread *td, getsid_args *uap)
{
	proc *p;
	if (int error = visible_target(td, uap->pid, &p))
		return error;
	td->td_retval[0] = p->p_pgrp->pg_session->s_sid;
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
getuid(thread *td, nosys_args *)
{
	td->td_retval[0] = td->td_ucred->cr_ruid;
	td->td_retval[1] = td->td_ucred->cr_uid;
	return 0;
}

int
geteuid(thread *td, nosys_args *)
{
	td->td_retval[0] = td->td_ucred->cr_uid;
	return 0;
}

int
getgid(thread *td, nosys_args *)
{
	td->td_retval[0] = td->td_ucred->cr_rgid;
	td->td_retval[1] = td->td_ucred->cr_groups[0];
	return 0;
}

int
getegid(thread *td, nosys_args *)
{
	td->td_retval[0] = td->td_ucred->cr_groups[0];
	return 0;
}

int
getgroups(thread *td, getgroups_args *uap)
{
	ucred *cred = td->td_ucred;
	u_int ngrp = u_int(cred->cr_ngroups);
	// Size 0 only asks for the count. A buffer too small is refused, not filled in part: room for
	// 3 with a 5-group list gives EINVAL and copies nothing.
	if (uap->gidsetsize == 0) {
		td->td_retval[0] = int(ngrp);
		return 0;
	}
	if (uap->gidsetsize < ngrp)
		return EINVAL;
	if (int error = copyout(cred->cr_groups, uap->gidset, ngrp * sizeof(gid_t)))
		return error;
	td->td_retval[0] = int(ngrp);
	return 0;
}

// Null destinations are skipped. A failed copy does not stop the later ones, and the first error
// is the one returned.
static int
copyout_ids(const uint32_t (&v)[3], const user_ptr<uint32_t> (&to)[3])
{
	int error = 0;
	for (int i = 0; i < 3; i++) {
		if (to[i] == nullptr)
			continue;
		int e = copyout(&v[i], to[i], sizeof(v[i]));
		if (error == 0)
			error = e;
	}
	return error;
}

int
getresuid(thread *td, getresuid_args *uap)
{
	ucred *cr = td->td_ucred;
	return copyout_ids({cr->cr_ruid, cr->cr_uid, cr->cr_svuid},
	    {uap->ruid, uap->euid, uap->suid});
}

int
getresgid(thread *td, getresgid_args *uap)
{
	ucred *cr = td->td_ucred;
	return copyout_ids({cr->cr_rgid, cr->cr_groups[0], cr->cr_svgid},
	    {uap->rgid, uap->egid, uap->sgid});
}

int
issetugid(thread *td, nosys_args *)
{
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	td->td_retval[0] = (p->p_flag & P_SUGID) ? 1 : 0;
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
__setugid(thread *, __setugid_args *)
{
	return ENOSYS;
}

namespace {

// The calls that set two or three ids at once read this value, -1 as an unsigned id, as a request
// to leave that id alone.
constexpr uint32_t NOCHANGE = 0xffffffff;

// The uidinfo records a user-ID call may install, found before any lock.
struct uid_records {
	uidinfo *a = nullptr, *b = nullptr;
	// Runs on every way out of the calls that use it, after change_identity has dropped the
	// process lock, and releases each record found.
	~uid_records()
	{
		if (a != nullptr)
			uifree(a);
		if (b != nullptr)
			uifree(b);
	}
};

// Checks against the old credential under the process lock (allowed, or
// privilege priv), then applies the changes to a copy and publishes it.
template <typename Allowed, typename Apply>
int
change_identity(thread *td, int priv, Allowed allowed, Apply apply)
{
	proc *p = td->td_proc;
	ucred *newcred = crget();
	mtx_lock(&p->p_mtx);
	// Check, copy and publication share one hold of the lock, so no other thread can swap the
	// credential between the test and the change.
	ucred *oldcred = p->p_ucred;
	if (!allowed(oldcred)) {
		if (int error = priv_check_cred(oldcred, priv, SUSER_ALLOWJAIL)) {
			mtx_unlock(&p->p_mtx);
			crfree(newcred);
			return error;
		}
	}
	crcopy(newcred, oldcred);
	// Edits go to a private copy; other holders of the old credential never see it half changed.
	apply(p, newcred);
	p->p_ucred = newcred;
	mtx_unlock(&p->p_mtx);
	crfree(oldcred);
	return 0;
}

inline bool
in3(uint32_t v, uint32_t a, uint32_t b, uint32_t c)
{
	return v == a || v == b || v == c;
}

} // namespace

// Sets the real, saved and effective ids together. Without privilege uid must equal the real or
// effective id; matching the saved id alone is not enough. From real 1001, effective 0, saved 0,
// setuid(1001) passes on the real id and leaves all three at 1001, so 0 cannot be regained without
// privilege.
int
setuid(thread *td, setuid_args *uap)
{
	uid_t uid = uap->uid;
	uid_records r;
	r.a = uifind(uid);
	return change_identity(td, PRIV_CRED_SETUID,
	    [&](ucred *o) { return uid == o->cr_ruid || uid == o->cr_uid; },
	    [&](proc *p, ucred *n) {
		    if (uid != n->cr_ruid) {
			    change_ruid(n, r.a);
			    setsugid(p);
		    }
		    if (uid != n->cr_svuid) {
			    change_svuid(n, uid);
			    setsugid(p);
		    }
		    if (uid != n->cr_uid) {
			    change_euid(n, r.a);
			    setsugid(p);
		    }
	    });
}

// Changes the effective id alone, to the real or saved id without privilege. With real and
// effective 1001 and saved 0, seteuid(0) passes, so a program can drop an identity and return to
// it.
int
seteuid(thread *td, seteuid_args *uap)
{
	uid_t euid = uap->euid;
	uid_records r;
	r.a = uifind(euid);
	return change_identity(td, PRIV_CRED_SETEUID,
	    [&](ucred *o) { return euid == o->cr_ruid || euid == o->cr_svuid; },
	    [&](proc *p, ucred *n) {
		    if (euid != n->cr_uid) {
			    change_euid(n, r.a);
			    setsugid(p);
		    }
	    });
}

// The group counterpart of setuid. The effective group has no field of its own: it is
// cr_groups[0], so changing it also changes the first entry of the group list.
int
setgid(thread *td, setgid_args *uap)
{
	gid_t gid = uap->gid;
	return change_identity(td, PRIV_CRED_SETGID,
	    [&](ucred *o) { return gid == o->cr_rgid || gid == o->cr_groups[0]; },
	    [&](proc *p, ucred *n) {
		    if (gid != n->cr_rgid) {
			    change_rgid(n, gid);
			    setsugid(p);
		    }
		    if (gid != n->cr_svgid) {
			    change_svgid(n, gid);
			    setsugid(p);
		    }
		    if (gid != n->cr_groups[0]) {
			    change_egid(n, gid);
			    setsugid(p);
		    }
	    });
}

int
setegid(thread *td, setegid_args *uap)
{
	gid_t egid = uap->egid;
	return change_identity(td, PRIV_CRED_SETEGID,
	    [&](ucred *o) { return egid == o->cr_rgid || egid == o->cr_svgid; },
	    [&](proc *p, ucred *n) {
		    if (egid != n->cr_groups[0]) {
			    change_egid(n, egid);
			    setsugid(p);
		    }
	    });
}

int
setgroups(thread *td, setgroups_args *uap)
{
	u_int ngrp = uap->gidsetsize;
	if (ngrp > u_int(NGROUPS))
		return EINVAL;
	// A spare credential serves as the kernel buffer for the list, because copyin may sleep and so
	// has to finish before change_identity takes the process lock.
	ucred *scratch = crget();
	int error = copyin(uap->gidset, scratch->cr_groups, ngrp * sizeof(gid_t));
	if (error == 0) {
		error = change_identity(td, PRIV_CRED_SETGROUPS, [](ucred *) { return false; },
		    [&](proc *p, ucred *n) {
			    // An empty list still keeps one entry, since slot 0 is the effective group. A list
			    // of {5, 20} in the other branch makes 5 the effective group and the count 2.
			    if (ngrp == 0) {
				    n->cr_ngroups = 1;
			    } else {
				    bcopy(scratch->cr_groups, n->cr_groups, ngrp * sizeof(gid_t));
				    n->cr_ngroups = short(ngrp);
			    }
			    setsugid(p);
		    });
	}
	crfree(scratch);
	return error;
}

int
setreuid(thread *td, setreuid_args *uap)
{
	uid_t ruid = uap->ruid, euid = uap->euid;
	uid_records r;
	if (euid != NOCHANGE)
		r.a = uifind(euid);
	if (ruid != NOCHANGE)
		r.b = uifind(ruid);
	return change_identity(td, PRIV_CRED_SETREUID,
	    [&](ucred *o) {
		    return (ruid == NOCHANGE || ruid == o->cr_ruid || ruid == o->cr_svuid) &&
			(euid == NOCHANGE || in3(euid, o->cr_uid, o->cr_ruid, o->cr_svuid));
	    },
	    [&](proc *p, ucred *n) {
		    if (euid != NOCHANGE && n->cr_uid != euid) {
			    change_euid(n, r.a);
			    setsugid(p);
		    }
		    if (ruid != NOCHANGE && n->cr_ruid != ruid) {
			    change_ruid(n, r.b);
			    setsugid(p);
		    }
		    // Runs after both changes and compares their results. From real 1001, effective 0,
		    // saved 0, setreuid(0, 1001) swaps the first two and sets saved to 1001, so a later
		    // setreuid(1001, 0) is allowed without privilege and swaps them back.
		    if ((ruid != NOCHANGE || n->cr_uid != n->cr_ruid) &&
			n->cr_svuid != n->cr_uid) {
			    change_svuid(n, n->cr_uid);
			    setsugid(p);
		    }
	    });
}

int
setregid(thread *td, setregid_args *uap)
{
	gid_t rgid = uap->rgid, egid = uap->egid;
	return change_identity(td, PRIV_CRED_SETREGID,
	    [&](ucred *o) {
		    return (rgid == NOCHANGE || rgid == o->cr_rgid || rgid == o->cr_svgid) &&
			(egid == NOCHANGE || in3(egid, o->cr_groups[0], o->cr_rgid, o->cr_svgid));
	    },
	    [&](proc *p, ucred *n) {
		    if (egid != NOCHANGE && n->cr_groups[0] != egid) {
			    change_egid(n, egid);
			    setsugid(p);
		    }
		    if (rgid != NOCHANGE && n->cr_rgid != rgid) {
			    change_rgid(n, rgid);
			    setsugid(p);
		    }
		    // With rgid left alone and the effective group set to the real one, the saved group
		    // stays: real 20, effective 5, saved 5 with egid 20 ends as 20, 20, 5, and 5 can be
		    // taken again.
		    if ((rgid != NOCHANGE || n->cr_groups[0] != n->cr_rgid) &&
			n->cr_svgid != n->cr_groups[0]) {
			    change_svgid(n, n->cr_groups[0]);
			    setsugid(p);
		    }
	    });
}

// Sets each id on its own, with no rule tying the saved id to the effective one. Without
// privilege, a single value outside the three held now refuses the whole call before anything
// changes.
int
setresuid(thread *td, setresuid_args *uap)
{
	uid_t ruid = uap->ruid, euid = uap->euid, suid = uap->suid;
	uid_records r;
	if (euid != NOCHANGE)
		r.a = uifind(euid);
	if (ruid != NOCHANGE)
		r.b = uifind(ruid);
	return change_identity(td, PRIV_CRED_SETRESUID,
	    [&](ucred *o) {
		    auto ok = [&](uid_t v) {
			    return v == NOCHANGE || in3(v, o->cr_ruid, o->cr_svuid, o->cr_uid);
		    };
		    return ok(ruid) && ok(euid) && ok(suid);
	    },
	    [&](proc *p, ucred *n) {
		    if (euid != NOCHANGE && n->cr_uid != euid) {
			    change_euid(n, r.a);
			    setsugid(p);
		    }
		    if (ruid != NOCHANGE && n->cr_ruid != ruid) {
			    change_ruid(n, r.b);
			    setsugid(p);
		    }
		    if (suid != NOCHANGE && n->cr_svuid != suid) {
			    change_svuid(n, suid);
			    setsugid(p);
		    }
	    });
}

int
setresgid(thread *td, setresgid_args *uap)
{
	gid_t rgid = uap->rgid, egid = uap->egid, sgid = uap->sgid;
	return change_identity(td, PRIV_CRED_SETRESGID,
	    [&](ucred *o) {
		    auto ok = [&](gid_t v) {
			    return v == NOCHANGE || in3(v, o->cr_rgid, o->cr_svgid, o->cr_groups[0]);
		    };
		    return ok(rgid) && ok(egid) && ok(sgid);
	    },
	    [&](proc *p, ucred *n) {
		    if (egid != NOCHANGE && n->cr_groups[0] != egid) {
			    change_egid(n, egid);
			    setsugid(p);
		    }
		    if (rgid != NOCHANGE && n->cr_rgid != rgid) {
			    change_rgid(n, rgid);
			    setsugid(p);
		    }
		    if (sgid != NOCHANGE && n->cr_svgid != sgid) {
			    change_svgid(n, sgid);
			    setsugid(p);
		    }
	    });
}

constexpr u_int MAXLOGNAME = 65;	// 64 characters and the NUL

int
getlogin(thread *td, getlogin_args *uap)
{
	char login[MAXLOGNAME];
	if (uap->namelen > MAXLOGNAME)
		uap->namelen = MAXLOGNAME;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	session *s = p->p_pgrp->pg_session;
	mtx_lock(&s->s_mtx);
	// Taken to the stack first because copyout may sleep and cannot run with these two mutexes
	// held.
	bcopy(s->s_login, login, uap->namelen);
	mtx_unlock(&s->s_mtx);
	mtx_unlock(&p->p_mtx);
	return copyout(login, uap->namebuf, uap->namelen);
}

int
setlogin(thread *td, setlogin_args *uap)
{
	if (int error = priv_check(td, PRIV_PROC_SETLOGIN))
		return error;
	char login[MAXLOGNAME] = {};
	int error = copyinstr(uap->namebuf, login, sizeof(login), nullptr);
	if (error == ENAMETOOLONG)
		return EINVAL;
	if (error)
		return error;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	session *s = p->p_pgrp->pg_session;
	mtx_lock(&s->s_mtx);
	bcopy(login, s->s_login, sizeof(login));
	mtx_unlock(&s->s_mtx);
	mtx_unlock(&p->p_mtx);
	return 0;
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
	// A group leader cannot start a session; neither can a process whose pid still names another
	// group, as two groups would share one id. pgfind returns the group locked, hence the unlock.
	if ((p->p_pgrp != nullptr && p->p_pgrp->pg_id == p->p_pid) ||
	    (pg = pgfind(p->p_pid)) != nullptr) {
		if (pg != nullptr)
			mtx_unlock(&pg->pg_mtx);
		error = EPERM;
	} else {
		(void)enterpgrp(p, p->p_pid, newpgrp, newsess);
		td->td_retval[0] = p->p_pid;
		// enterpgrp has taken over both records; the null pointers keep the cleanup below from
		// freeing them.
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
		// The facts about the target are gathered under its lock and judged after the unlock. The
		// order picks the error: a process that is no descendant gives ESRCH whatever the other
		// tests found.
		bool descendant = inferior(targp) != 0;
		int seeerr = p_cansee(td, targp);
		bool same_session = proc_session(targp) == proc_session(curp) &&
		    targp->p_pgrp != nullptr;
		bool executed = (targp->p_flag & P_EXEC) != 0;
		mtx_unlock(&targp->p_mtx);
		if (!descendant)
			error = ESRCH;
		else if (seeerr)
			error = seeerr;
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
		// pgid 0 means the target's own pid. The enclosing braces keep these variables out of
		// scope at done, which the gotos above jump to.
		pid_t pgid = uap->pgid != 0 ? uap->pgid : targp->p_pid;
		pgrp *pg = pgfind(pgid);
		if (pg == nullptr) {
			// A missing group is created only under the target's own pid; the null session makes
			// enterpgrp join the target's current session.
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
			// Unlocked before enterthispgrp, since doenterpgrp locks this mutex itself;
			// proctree_lock keeps the group in place meanwhile.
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
	// Still set unless enterpgrp took it, so a call that failed, changed nothing or joined an
	// existing group frees the spare record.
	if (newpgrp != nullptr)
		free(newpgrp, M_PGRP);
	return error;
}

SYSCTL_NODE(_security, OID_AUTO, wlt, CTLFLAG_RW, nullptr, "Security policy");

} // namespace kernel
