#pragma once
// Privilege and inter-process permission checks. Each returns 0 when the
// action is allowed, else the error the caller returns unchanged: EPERM
// for a missing privilege, ESRCH for a target the caller may not see.

namespace kernel {

struct proc;
struct socket;
struct thread;
struct ucred;

// Privilege numbers: 1 is the generic super-user privilege.
enum : int {
	PRIV_ROOT = 1,
	PRIV_CRED_SETUID = 50, PRIV_CRED_SETEUID = 51, PRIV_CRED_SETGID = 52,
	PRIV_CRED_SETEGID = 53, PRIV_CRED_SETGROUPS = 54, PRIV_CRED_SETREUID = 55,
	PRIV_CRED_SETREGID = 56, PRIV_CRED_SETRESUID = 57, PRIV_CRED_SETRESGID = 58,
	PRIV_SEEOTHERGIDS = 59, PRIV_SEEOTHERUIDS = 60,
	PRIV_DEBUG_DIFFCRED = 80, PRIV_DEBUG_UNPRIV = 82,
	PRIV_JAIL_ATTACH = 110,
	PRIV_PROC_SETLOGIN = 161,
	PRIV_SCHED_DIFFCRED = 200,
	PRIV_SIGNAL_DIFFCRED = 230, PRIV_SIGNAL_SUGID = 231,
	PRIV_VFS_SYSFLAGS = 339,
	PRIV_NETINET_RESERVEDPORT = 590, PRIV_NETINET_RAW = 597,
	// Sending from a chosen source address; a socket in a table other
	// than its logical router's default.
	PRIV_NETINET_SETSRC = 598, PRIV_NETINET_SETRTBL = 599,
};

// Check flags: SUSER_RUID tests the real uid; SUSER_ALLOWJAIL is accepted
// and has no effect (the jail allow-list decides).
enum : int { SUSER_ALLOWJAIL = 1, SUSER_RUID = 2 };

extern int suser_enabled;
extern int see_other_uids;
extern int see_other_gids;
extern int conservative_signals;
extern int unprivileged_proc_debug;
extern int securelevel;

[[nodiscard]] int priv_check_cred(ucred *cred, int priv, int flags);
[[nodiscard]] int priv_check(thread *td, int priv);
[[nodiscard]] int suser(thread *td);
[[nodiscard]] int suser_cred(ucred *cred, int flags);
[[nodiscard]] int suser_xxx(ucred *cred, thread *td, int flags);
// EPERM when the active security level (the system's, or the jail's when
// higher) is above (gt) or at/above (ge) level.
[[nodiscard]] int securelevel_gt(ucred *cr, int level);
[[nodiscard]] int securelevel_ge(ucred *cr, int level);

[[nodiscard]] int cr_seeotheruids(ucred *u1, ucred *u2);
[[nodiscard]] int cr_seeothergids(ucred *u1, ucred *u2);
[[nodiscard]] int cr_cansee(ucred *u1, ucred *u2);
// The target's process lock is held by the caller.
[[nodiscard]] int p_cansee(thread *td, proc *p);
[[nodiscard]] int cr_cansignal(ucred *cred, proc *proc, int signum);
[[nodiscard]] int p_cansignal(thread *td, proc *p, int signum);
[[nodiscard]] int p_cansched(thread *td, proc *p);
[[nodiscard]] int p_candebug(thread *td, proc *p);
[[nodiscard]] int cr_canseesocket(ucred *cred, ucred *socred);
[[nodiscard]] int p_canwait(thread *td, proc *p);

// The mandatory-access-control and audit calls: ENOSYS.
int mac_audit_nosys(thread *td, void *uap);
int __mac_get_proc(thread *td, void *uap);
int __mac_set_proc(thread *td, void *uap);
int __mac_get_fd(thread *td, void *uap);
int __mac_get_file(thread *td, void *uap);
int __mac_set_fd(thread *td, void *uap);
int __mac_set_file(thread *td, void *uap);
int mac_syscall(thread *td, void *uap);
int __mac_get_pid(thread *td, void *uap);
int __mac_get_link(thread *td, void *uap);
int __mac_set_link(thread *td, void *uap);
int audit(thread *td, void *uap);
int auditon(thread *td, void *uap);
int getauid(thread *td, void *uap);
int setauid(thread *td, void *uap);
int getaudit(thread *td, void *uap);
int setaudit(thread *td, void *uap);
int getaudit_addr(thread *td, void *uap);
int setaudit_addr(thread *td, void *uap);
int auditctl(thread *td, void *uap);
struct mac_audit_stub {
	int number;	// fixed system-call number
	int (*call)(thread *td, void *uap);
};
inline constexpr mac_audit_stub mac_audit_stubs[] = {
	{384, __mac_get_proc},
	{385, __mac_set_proc},
	{386, __mac_get_fd},
	{387, __mac_get_file},
	{388, __mac_set_fd},
	{389, __mac_set_file},
	{394, mac_syscall},
	{409, __mac_get_pid},
	{410, __mac_get_link},
	{411, __mac_set_link},
	{445, audit},
	{446, auditon},
	{447, getauid},
	{448, setauid},
	{449, getaudit},
	{450, setaudit},
	{451, getaudit_addr},
	{452, setaudit_addr},
	{453, auditctl},
};

} // namespace kernel
