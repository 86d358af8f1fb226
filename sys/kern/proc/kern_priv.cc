// One rule set for privileges and for what one process may do to another:
// jail separation first (another jail's process does not exist), then the
// visibility policies, then the operation's own identity rule.

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Answers permission questions with 0 for yes and an errno for no. Privilege tests go through
// priv_check_cred; tests on another process or a socket rest on the jail check, mostly by way of
// cr_visible, and ask for a named privilege only where a plain rule fails. The first refusal ends
// a check, so the order of tests decides which error comes out. The integers here are switches
// that sysctl can change at run time.
int suser_enabled = 1;
int see_other_uids = 1;
int see_other_gids = 1;
int conservative_signals = 1;
int unprivileged_proc_debug = 1;

SYSCTL_DECL(_security_wlt);
SYSCTL_INT(_security_wlt, OID_AUTO, suser_enabled, CTLFLAG_RW, &suser_enabled, 0,
    "processes with uid 0 have privilege");
SYSCTL_INT(_security_wlt, OID_AUTO, see_other_uids, CTLFLAG_RW, &see_other_uids, 0,
    "Unprivileged processes may see subjects/objects with different real uid");
SYSCTL_INT(_security_wlt, OID_AUTO, see_other_gids, CTLFLAG_RW, &see_other_gids, 0,
    "Unprivileged processes may see subjects/objects with different real gid");
SYSCTL_INT(_security_wlt, OID_AUTO, conservative_signals, CTLFLAG_RW,
    &conservative_signals, 0,
    "Unprivileged processes prevented from sending certain signals to processes whose "
    "credentials have changed");
SYSCTL_INT(_security_wlt, OID_AUTO, unprivileged_proc_debug, CTLFLAG_RW,
    &unprivileged_proc_debug, 0, "Unprivileged processes may use process debugging facilities");

int
priv_check_cred(ucred *cred, int priv, int flags)
{
	// No credential, no privilege.
	if (cred == nullptr)
		return EPERM;
	// The jail is asked first, so uid 0 inside a jail is still refused whatever prison_priv_check
	// denies.
	if (int error = prison_priv_check(cred, priv))
		return error;
	uid_t uid = (flags & SUSER_RUID) ? cred->cr_ruid : cred->cr_uid;
	if (suser_enabled && uid == 0)
		return 0;
	return EPERM;
}

int
priv_check(thread *td, int priv)
{
	return priv_check_cred(td->td_ucred, priv, 0);
}

int
suser(thread *td)
{
	return priv_check(td, PRIV_ROOT);
}

int
suser_cred(ucred *cred, int flags)
{
	return priv_check_cred(cred, PRIV_ROOT, flags);
}

int
suser_xxx(ucred *cred, thread *td, int flags)
{
	if (cred == nullptr && td == nullptr) {
		printf("suser_xxx(): THINK!\n");
		return EPERM;
	}
	return priv_check_cred(cred != nullptr ? cred : td->td_ucred, PRIV_ROOT, flags);
}

// A jail can raise the level but not lower it. With the system at 1 and the jail at 2 the result
// is 2, so securelevel_gt(cr, 1) and securelevel_ge(cr, 2) both refuse.
static int
active_securelevel(ucred *cr)
{
	int level = securelevel;
	if (cr != nullptr && jailed(cr) && cr->cr_prison->pr_securelevel > level)
		level = cr->cr_prison->pr_securelevel;
	return level;
}

int
securelevel_gt(ucred *cr, int level)
{
	return active_securelevel(cr) > level ? EPERM : 0;
}

int
securelevel_ge(ucred *cr, int level)
{
	return active_securelevel(cr) >= level ? EPERM : 0;
}

int
cr_seeotheruids(ucred *u1, ucred *u2)
{
	if (!see_other_uids && u1->cr_ruid != u2->cr_ruid) {
		if (priv_check_cred(u1, PRIV_SEEOTHERUIDS, 0) != 0)
			return ESRCH;
	}
	return 0;
}

int
cr_seeothergids(ucred *u1, ucred *u2)
{
	if (!see_other_gids) {
		bool match = false;
		// One shared group is enough: a u1 with groups 20 and 5 matches a u2 that is only in 5.
		// The privilege matters only when no group matches.
		for (int i = 0; i < u1->cr_ngroups && !match; i++)
			match = groupmember(u1->cr_groups[i], u2) != 0;
		if (!match && priv_check_cred(u1, PRIV_SEEOTHERGIDS, 0) != 0)
			return ESRCH;
	}
	return 0;
}

// Jail separation and both visibility policies, in that order.
static int
cr_visible(ucred *u1, ucred *u2)
{
	if (int error = prison_check(u1, u2))
		return error;
	if (int error = cr_seeotheruids(u1, u2))
		return error;
	return cr_seeothergids(u1, u2);
}

int
cr_cansee(ucred *u1, ucred *u2)
{
	return cr_visible(u1, u2);
}

int
p_cansee(thread *td, proc *p)
{
	return cr_cansee(td->td_ucred, p->p_ucred);
}

// Signals an unprivileged sender may still send to a set-id process.
static bool
sugid_safe_signal(int signum)
{
	switch (signum) {
	case 0: case 1: case 2: case 9: case 14: case 15: case 17: case 18: case 21: case 22:
	case 30: case 31:
		return true;
	default:
		return false;
	}
}

int
cr_cansignal(ucred *cred, proc *proc, int signum)
{
	ucred *tc = proc->p_ucred;
	if (int error = cr_visible(cred, tc))
		return error;
	// This comes on top of the uid rule below: even a sender with the same uid needs the privilege
	// for a signal off the list, such as 3.
	if (conservative_signals && (proc->p_flag & P_SUGID) && !sugid_safe_signal(signum)) {
		if (int error = priv_check_cred(cred, PRIV_SIGNAL_SUGID, 0))
			return error;
	}
	// One match of the sender's real or effective uid with the target's real or saved uid will do.
	// The target's effective uid is not looked at: sender 1001 passes here for a target with real
	// uid 1001 and effective uid 0.
	if (cred->cr_ruid != tc->cr_ruid && cred->cr_ruid != tc->cr_svuid &&
	    cred->cr_uid != tc->cr_ruid && cred->cr_uid != tc->cr_svuid) {
		if (int error = priv_check_cred(cred, PRIV_SIGNAL_DIFFCRED, 0))
			return error;
	}
	return 0;
}

static session *
session_of(proc *p)
{
	return p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
}

int
p_cansignal(thread *td, proc *p, int signum)
{
	proc *self = td->td_proc;
	if (p == self)
		return 0;
	// The shortcuts here return before cr_cansignal, so they skip the jail, visibility and set-id
	// rules too. The null test keeps two processes without a group from counting as one session.
	if (signum == 19 && session_of(self) != nullptr && session_of(self) == session_of(p))
		return 0;
	if (self->p_leader != nullptr && signum >= 32 && signum <= 35 &&
	    self->p_leader == p->p_leader)
		return 0;
	return cr_cansignal(td->td_ucred, p, signum);
}

int
p_cansched(thread *td, proc *p)
{
	if (p == td->td_proc)
		return 0;
	ucred *cr = td->td_ucred;
	if (int error = cr_visible(cr, p->p_ucred))
		return error;
	// Narrower than the signal rule: the target's saved uid does not count, only its real one.
	if (cr->cr_ruid != p->p_ucred->cr_ruid && cr->cr_uid != p->p_ucred->cr_ruid)
		return priv_check_cred(cr, PRIV_SCHED_DIFFCRED, 0);
	return 0;
}

int
p_candebug(thread *td, proc *p)
{
	ucred *cr = td->td_ucred;
	// Comes before the self test, so with the switch off a process needs the privilege even to
	// debug itself.
	if (!unprivileged_proc_debug) {
		if (int error = priv_check_cred(cr, PRIV_DEBUG_UNPRIV, 0))
			return error;
	}
	if (p == td->td_proc)
		return 0;
	ucred *tc = p->p_ucred;
	if (int error = cr_visible(cr, tc))
		return error;
	// The debugger must be in every group the target holds, real and saved ones included: a target
	// in 20 and 5 fails for a debugger in 20 alone.
	bool grpsubset = groupmember(tc->cr_rgid, cr) && groupmember(tc->cr_svgid, cr);
	for (int i = 0; i < tc->cr_ngroups && grpsubset; i++)
		grpsubset = groupmember(tc->cr_groups[i], cr) != 0;
	// All three uids of the target must equal the debugger's effective uid, so a target with a
	// saved uid of 0 is closed to debugger 1001 without privilege.
	bool uidsubset = cr->cr_uid == tc->cr_uid && cr->cr_uid == tc->cr_svuid &&
	    cr->cr_uid == tc->cr_ruid;
	if (!grpsubset || !uidsubset || (p->p_flag & P_SUGID)) {
		if (int error = priv_check_cred(cr, PRIV_DEBUG_DIFFCRED, 0))
			return error;
	}
	// For process 1 the securelevel must also be 0 or below; holding the debug privilege does not
	// lift this.
	if (p->p_pid == 1) {
		if (int error = securelevel_gt(cr, 0))
			return error;
	}
	// Tested last, so EAGAIN reaches only callers who passed every other rule.
	if (p->p_flag & P_INEXEC)
		return EAGAIN;
	return 0;
}

// Any refusal becomes ENOENT, so the caller cannot tell which rule hid the socket.
int
cr_canseesocket(ucred *cred, ucred *socred)
{
	return cr_visible(cred, socred) != 0 ? ENOENT : 0;
}

// Only the jail check applies, so the uid and gid visibility switches cannot stop a parent from
// waiting for a child whose uid has changed.
int
p_canwait(thread *td, proc *p)
{
	return prison_check(td->td_ucred, p->p_ucred);
}

int
mac_audit_nosys(thread *, void *)
{
	return ENOSYS;
}

// Each call of the access-control and audit families has its own entry
// point, so that traces and the call table name it; none looks at its
// arguments.
int __mac_get_proc(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_set_proc(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_get_fd(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_get_file(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_set_fd(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_set_file(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int mac_syscall(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_get_pid(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_get_link(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int __mac_set_link(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int audit(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int auditon(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int getauid(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int setauid(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int getaudit(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int setaudit(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int getaudit_addr(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int setaudit_addr(thread *td, void *uap) { return mac_audit_nosys(td, uap); }
int auditctl(thread *td, void *uap) { return mac_audit_nosys(td, uap); }

} // namespace kernel
