#pragma once
// Credentials: shared, reference-counted and never changed once another
// holder may see them. An identity change builds a new record from a copy
// and publishes it in the process under p_mtx; threads pick it up on their
// next kernel entry (cred_update_thread).

#include <cstddef>

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct mtx;
struct proc;
struct prison;
struct thread;
struct uidinfo;

constexpr int NGROUPS = 16;

struct ucred {
	u_int cr_ref;		// holders; guarded by *cr_mtxp
	// The identity block, copied whole by crcopy (cr_uid .. cr_prison).
	uid_t cr_uid;		// effective
	uid_t cr_ruid;
	uid_t cr_svuid;
	short cr_ngroups;	// 1..NGROUPS valid entries
	gid_t cr_groups[NGROUPS];	// [0] is the effective gid
	gid_t cr_rgid;
	gid_t cr_svgid;
	uidinfo *cr_uidinfo;	// of cr_uid, one reference held
	uidinfo *cr_ruidinfo;	// of cr_ruid, one reference held; counts processes
	prison *cr_prison;	// null unless jailed; one jail reference held
	void *cr_label;		// reserved, always null, never copied
	mtx *cr_mtxp;		// pool mutex of the record
};
static_assert(offsetof(ucred, cr_uid) == 4 && offsetof(ucred, cr_ngroups) == 16);
static_assert(offsetof(ucred, cr_groups) == 20 && offsetof(ucred, cr_rgid) == 84);
static_assert(offsetof(ucred, cr_prison) == 100 && sizeof(ucred) == 112);

// The fixed external form handed to user space and other subsystems.
struct xucred {
	u_int cr_version;	// XUCRED_VERSION
	uid_t cr_uid;
	short cr_ngroups;
	short cr_pad;
	gid_t cr_groups[NGROUPS];
	uint32_t cr_spare;
};
static_assert(sizeof(xucred) == 80 && offsetof(xucred, cr_groups) == 12);
constexpr u_int XUCRED_VERSION = 0;

// Never fails (the allocation sleeps); reference count 1, no identity.
ucred *crget();
ucred *crhold(ucred *cr);
void crfree(ucred *cr);
int crshared(ucred *cr);
// dest must be fresh from crget.
void crcopy(ucred *dest, ucred *src);
ucred *crdup(ucred *cr);
void cru2x(ucred *cr, xucred *xcr);
void cred_update_thread(thread *td);
int groupmember(gid_t gid, ucred *cr);
void setsugid(proc *p);

// Changers of an unpublished credential.
void change_euid(ucred *newcred, uidinfo *euip);
void change_ruid(ucred *newcred, uidinfo *ruip);
void change_svuid(ucred *newcred, uid_t svuid);
void change_egid(ucred *newcred, gid_t egid);
void change_rgid(ucred *newcred, gid_t rgid);
void change_svgid(ucred *newcred, gid_t svgid);

// Identity system calls. Results go to td_retval.
struct nosys_args { int dummy; };
struct getpgid_args { pid_t pid; };
struct getsid_args { pid_t pid; };
struct getgroups_args { u_int gidsetsize; user_ptr<gid_t> gidset; };
struct setgroups_args { u_int gidsetsize; user_ptr<gid_t> gidset; };
struct getresuid_args { user_ptr<uid_t> ruid; user_ptr<uid_t> euid; user_ptr<uid_t> suid; };
struct getresgid_args { user_ptr<gid_t> rgid; user_ptr<gid_t> egid; user_ptr<gid_t> sgid; };
struct setuid_args { uid_t uid; };
struct seteuid_args { uid_t euid; };
struct setgid_args { gid_t gid; };
struct setegid_args { gid_t egid; };
struct setreuid_args { uid_t ruid; uid_t euid; };
struct setregid_args { gid_t rgid; gid_t egid; };
struct setresuid_args { uid_t ruid; uid_t euid; uid_t suid; };
struct setresgid_args { gid_t rgid; gid_t egid; gid_t sgid; };
struct __setugid_args { int flag; };
struct getlogin_args { user_ptr<char> namebuf; u_int namelen; };
struct setlogin_args { user_ptr<const char> namebuf; };
int getpid(thread *td, nosys_args *uap);
int getppid(thread *td, nosys_args *uap);
int getpgrp(thread *td, nosys_args *uap);
int getpgid(thread *td, getpgid_args *uap);
int getsid(thread *td, getsid_args *uap);
int getuid(thread *td, nosys_args *uap);
int geteuid(thread *td, nosys_args *uap);
int getgid(thread *td, nosys_args *uap);
int getegid(thread *td, nosys_args *uap);
int getgroups(thread *td, getgroups_args *uap);
int setgroups(thread *td, setgroups_args *uap);
int getresuid(thread *td, getresuid_args *uap);
int getresgid(thread *td, getresgid_args *uap);
int issetugid(thread *td, nosys_args *uap);
int __setugid(thread *td, __setugid_args *uap);
int setuid(thread *td, setuid_args *uap);
int seteuid(thread *td, seteuid_args *uap);
int setgid(thread *td, setgid_args *uap);
int setegid(thread *td, setegid_args *uap);
int setreuid(thread *td, setreuid_args *uap);
int setregid(thread *td, setregid_args *uap);
int setresuid(thread *td, setresuid_args *uap);
int setresgid(thread *td, setresgid_args *uap);
int getlogin(thread *td, getlogin_args *uap);
int setlogin(thread *td, setlogin_args *uap);

// Gives process 0 and thread 0 the super-user credential (start-up).
void proc0_cred_init(proc *p, thread *td);

} // namespace kernel
