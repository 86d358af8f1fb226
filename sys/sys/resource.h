#pragma once
// Resource limits, usage records and the per-user accounting records.

#include <cstddef>

#include "sys/queue.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

enum : int {
	RLIMIT_CPU = 0,		// seconds
	RLIMIT_FSIZE = 1,
	RLIMIT_DATA = 2,
	RLIMIT_STACK = 3,	// stack size
	RLIMIT_CORE = 4,
	RLIMIT_RSS = 5,
	RLIMIT_MEMLOCK = 6,	// locked-in-memory address space
	RLIMIT_NPROC = 7,
	RLIMIT_NOFILE = 8,
	RLIMIT_SBSIZE = 9,
	RLIMIT_VMEM = 10,	// address space
	RLIM_NLIMITS = 11,
};

using rlim_t = int64_t;
constexpr rlim_t RLIM_INFINITY = 0x7fffffffffffffffLL;

struct rlimit {
	rlim_t rlim_cur;
	rlim_t rlim_max;
};
static_assert(sizeof(rlimit) == 16);

struct orlimit {
	int32_t rlim_cur;
	int32_t rlim_max;
};
static_assert(sizeof(orlimit) == 8);

struct rusage_tv {
	int32_t tv_sec;
	int32_t tv_usec;
};

// The user-visible usage record of getrusage.
struct rusage {
	rusage_tv ru_utime;
	rusage_tv ru_stime;
	int32_t ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap,
	    ru_inblock, ru_oublock, ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
};
static_assert(sizeof(rusage) == 72);

enum : int { RUSAGE_SELF = 0, RUSAGE_CHILDREN = -1 };
enum : int { PRIO_PROCESS = 0, PRIO_PGRP = 1, PRIO_USER = 2, PRIO_MIN = -20, PRIO_MAX = 20 };

struct mtx;
struct proc;
struct thread;
struct ksegrp;

// Limits of a process, shared by fork and replaced, never changed, once
// another process may see them. pl_mtx guards only pl_refcnt.
struct plimit {
	rlimit pl_rlimit[RLIM_NLIMITS];
	int pl_refcnt;
	mtx *pl_mtx;
};

// Per-user counts. ui_mtxp guards ui_sbsize, ui_proccnt and ui_ref; the
// hash chains are guarded by "uidinfo hash", taken before ui_mtxp.
struct uidinfo {
	list_entry<uidinfo> ui_hash;
	int64_t ui_sbsize;
	long ui_proccnt;
	uid_t ui_uid;
	int ui_ref;
	mtx *ui_mtxp;
};

plimit *lim_alloc();
plimit *lim_hold(plimit *limp);
void lim_free(plimit *limp);
void lim_copy(plimit *dst, plimit *src);
// The caller holds the process lock.
rlim_t lim_cur(proc *p, int which);
rlim_t lim_max(proc *p, int which);
void lim_rlimit(proc *p, int which, rlimit *rlp);
[[nodiscard]] int kern_setrlimit(thread *td, u_int which, rlimit *limp);
// Gives process 0 its limits (start-up).
void proc0_limits_init(proc *p);

void uihashinit();
uidinfo *uifind(uid_t uid);
void uihold(uidinfo *uip);
void uifree(uidinfo *uip);
// 1 applied, 0 refused.
int chgproccnt(uidinfo *uip, int diff, rlim_t max);
int chgsbsize(uidinfo *uip, u_int *hiwat, u_int to, rlim_t max);

[[nodiscard]] int donice(thread *td, proc *p, int n);
[[nodiscard]] int kern_getrusage(thread *td, int who, rusage *rup);
struct rusage_ext;
// Adds ru2 and rux2 into ru and rux: times and counters summed, the
// largest resident set the larger of the two.
void ruadd(rusage *ru, rusage_ext *rux, const rusage *ru2, const rusage_ext *rux2);
// The stack region's accessible part follows a changed soft RLIMIT_STACK.
void stack_limit_reprotect(proc *p, rlim_t oldlim, rlim_t newlim);

struct getpriority_args { int which; int who; };
struct setpriority_args { int which; int who; int prio; };
struct rtprio_args { int function; pid_t pid; user_ptr<void> rtp; };
struct __getrlimit_args { u_int which; user_ptr<rlimit> rlp; };
struct __setrlimit_args { u_int which; user_ptr<rlimit> rlp; };
struct ogetrlimit_args { u_int which; user_ptr<orlimit> rlp; };
struct osetrlimit_args { u_int which; user_ptr<orlimit> rlp; };
struct getrusage_args { int who; user_ptr<struct rusage> rusagep; };
int getpriority(thread *td, getpriority_args *uap);
int setpriority(thread *td, setpriority_args *uap);
int rtprio(thread *td, rtprio_args *uap);
int getrlimit(thread *td, __getrlimit_args *uap);
int setrlimit(thread *td, __setrlimit_args *uap);
int ogetrlimit(thread *td, ogetrlimit_args *uap);
int osetrlimit(thread *td, osetrlimit_args *uap);
int getrusage(thread *td, getrusage_args *uap);

} // namespace kernel
