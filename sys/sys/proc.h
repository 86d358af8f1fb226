#pragma once
// Processes, thread groups and threads, as far as kernel threads, the
// scheduler, the locks and the sleep queues need them.
//
// Locking: thread state, priorities, inhibitors and flags are guarded by
// sched_lock; the process's own fields by p_mtx.

#include <cstddef>

#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/queue.h"
#include "sys/selinfo.h"
#include "sys/sigio.h"
#include "sys/signal.h"
#include "sys/sigstack.h"
#include "sys/types.h"
#include "sys/user_ptr.h"
#include "machine/proc.h"

namespace kernel {

struct proc;
struct ksegrp;
struct thread;
struct turnstile;
struct sleepqueue;
struct trapframe;
struct pcb;
struct pstats;
struct sysentvec;
struct vm_object;
struct pgrp;
struct session;
struct pargs;
struct ucred;
struct vmspace;
struct filedesc;
struct plimit;
struct sigacts;
struct tty;
struct vnode;
struct knlist;

// The scheduler's part of a thread, right after the thread record.
struct kse {
	tailq_entry<kse> ke_procq;	// in a run-queue bucket
	thread *ke_thread;
	u_int ke_pctcpu;
	u_char ke_rqindex;
	int ke_state;		// KES_THREAD or KES_ONRUNQ
	int ke_cpticks;
	struct runq *ke_runq;
};
enum : int { KES_THREAD = 0, KES_ONRUNQ = 1 };

struct kg_sched_rec {
	thread *skg_last_assigned;
	int skg_avail_opennings;
	int skg_concurrency;
};

struct thread {
	proc *td_proc;
	ksegrp *td_ksegrp;
	tailq_entry<thread> td_plist;	// in the process's thread list
	tailq_entry<thread> td_kglist;	// in the group's thread list
	tailq_entry<thread> td_runq;	// in the group's runnable list
	tailq_entry<thread> td_slpq;	// in a sleep queue
	tailq_entry<thread> td_lockq;	// in a turnstile
	sleepqueue *td_sleepqueue;	// own queue; null while asleep
	turnstile *td_turnstile;	// own turnstile; null while blocked
	int td_tid;
	int td_flags;
	int td_inhibitors;
	int td_pflags;
	void *td_wchan;		// non-null exactly while on a sleep queue
	const char *td_wmesg;
	u_char td_lastcpu;
	u_char td_oncpu;
	u_char td_vlsx_bypass;	// lets a shared vlsx request pass waiting writers
	int td_locks;
	turnstile *td_blocked;	// blocked on this turnstile
	const char *td_lockname;
	turnstile *td_contested;	// first turnstile this thread owns
	int td_intr_nesting_level;
	int td_intrval;
	u_int td_generation;	// context switches of this thread (sched_lock)
	vm_offset_t td_mailbox;	// upcall threading's thread mailbox, else 0
	ucred *td_ucred;	// reference-counted; null for kernel threads
	thread *td_standin;	// spare thread kept for upcalls
	void *td_upcall;
	void *td_umtxq;		// user-mutex queue; none until user mutexes exist
	u_char td_base_pri;
	u_char td_priority;
	pcb *td_pcb;
	int td_state;
	register_t td_retval[2];
	callout td_slpcallout;
	trapframe *td_frame;
	vm_offset_t td_kstack;
	int td_kstack_pages;
	u_int td_critnest;
	mdthread td_md;
	kse *td_sched;
	vm_object *td_kstack_obj;	// pages of the kernel stack
	vm_object *td_altkstack_obj;	// the stack kept aside during fork
	vm_offset_t td_altkstack;	// the record's own stack while an alternate one is in use
	int td_altkstack_pages;
	// The trap and system-call paths.
	u_int td_sticks;	// statistics ticks spent in system mode
	int td_exec_reason;	// CPU-hog report: 1 system call, 2 trap
	int td_exec_code;	// its code or trap type
	selinfo_list td_selq;	// wait records this thread selected on (sellock)
	// Signals (p_mtx).
	sigset_t td_sigmask;	// signals blocked
	sigset_t td_siglist;	// signals pending for this thread
	sigset_t td_oldsigmask;	// mask to restore after sigsuspend (TDP_OLDMASK)
	stack_t td_sigstk;	// alternate signal stack (TDP_ALTSTACK)
	int td_xsig;		// signal exchanged with the tracer
	int td_dupfd;		// descriptor an fd/N device open asks to duplicate, -1 none
	// Upcall threading: statistics ticks not yet added to the thread mailbox.
	u_int td_uuticks;
	u_int td_usticks;
	// A profiling tick taken in interrupt context, charged at the AST
	// (TDP_OWEUPC).
	uint32_t td_profil_addr;
	u_int td_profil_ticks;
};

// td_state
enum : int { TDS_INACTIVE = 0, TDS_INHIBITED = 1, TDS_CAN_RUN = 2,
	TDS_RUNQ = 3, TDS_RUNNING = 4 };
// td_inhibitors
enum : int { TDI_SUSPENDED = 0x1, TDI_SLEEPING = 0x2, TDI_SWAPPED = 0x4,
	TDI_LOCK = 0x8, TDI_IWAIT = 0x10 };
// td_flags
enum : int {
	TDF_BORROWING = 0x1, TDF_INPANIC = 0x2, TDF_SINTR = 0x8,
	TDF_TIMEOUT = 0x10, TDF_IDLETD = 0x20, TDF_SELECT = 0x40, TDF_SLEEPABORT = 0x80,
	TDF_TSNOBLOCK = 0x100, TDF_BOUNDARY = 0x400, TDF_ASTPENDING = 0x800,
	TDF_TIMOFAIL = 0x1000, TDF_INTERRUPT = 0x2000, TDF_NEEDRESCHED = 0x10000,
	TDF_DBSUSPEND = 0x200000, TDF_NEEDSIGCHK = 0x20000, TDF_XSIG = 0x40000, TDF_DIDRUN = 0x1000000, TDF_BOUND = 0x4000000,
};
// td_pflags
enum : int { TDP_OLDMASK = 0x1, TDP_INKTRACE = 0x4, TDP_UPCALLING = 0x8, TDP_ALTSTACK = 0x20,
	TDP_DEADLKTREAT = 0x40, TDP_SA = 0x80, TDP_NOSLEEPING = 0x100, TDP_OWEUPC = 0x200,
	TDP_ITHREAD = 0x400,
	TDP_CAN_UNBIND = 0x800,
	TDP_GEOM = 0x10000,
	// The thread copies blocks for snapshots.
	THREAD_COW_ACTIVE = 0x10,
	// Soft updates: the thread carries out work items while throttled.
	THREAD_IN_SOFTDEP = 0x20000 };	// posted storage events: wait for them before user mode

inline bool TD_IS_SUSPENDED(const thread *td) { return td->td_inhibitors & TDI_SUSPENDED; }
inline bool TD_IS_SWAPPED(const thread *td) { return td->td_inhibitors & TDI_SWAPPED; }
inline bool TD_IS_SLEEPING(const thread *td) { return td->td_inhibitors & TDI_SLEEPING; }
inline bool TD_ON_LOCK(const thread *td) { return td->td_inhibitors & TDI_LOCK; }
inline bool TD_IS_RUNNING(const thread *td) { return td->td_state == TDS_RUNNING; }
inline bool TD_ON_RUNQ(const thread *td) { return td->td_state == TDS_RUNQ; }
inline bool TD_CAN_RUN(const thread *td) { return td->td_state == TDS_CAN_RUN; }
inline bool TD_IS_INHIBITED(const thread *td) { return td->td_state == TDS_INHIBITED; }
inline void TD_SET_INHIB(thread *td, int ind)
{
	td->td_inhibitors |= ind;
	td->td_state = TDS_INHIBITED;
}
inline void TD_CLR_INHIB(thread *td, int ind)
{
	td->td_inhibitors &= ~ind;
	if (td->td_inhibitors == 0 && td->td_state == TDS_INHIBITED)
		td->td_state = TDS_CAN_RUN;
}

struct ksegrp {
	proc *kg_proc;
	tailq_entry<ksegrp> kg_ksegrp;
	tailq_head<thread, &thread::td_kglist> kg_threads;
	tailq_head<thread, &thread::td_runq> kg_runq;	// by priority
	u_int kg_estcpu;	// first field cleared at fork
	u_int kg_slptime;
	int kg_numupcalls;
	int kg_upsleeps;
	vm_offset_t kg_completed;
	int kg_nextupcall;
	int kg_upquantum;	// last field cleared at fork
	int kg_numthreads;
	u_char kg_pri_class;
	u_char kg_user_pri;
	u_char kg_base_user_pri;
	kg_sched_rec *kg_sched;
};

enum : u_char { PRI_ITHD = 1, PRI_REALTIME = 2, PRI_TIMESHARE = 3, PRI_IDLE = 4 };

// Run time and the clock-tick split behind the user and system times
// reported for a process (or summed over its reaped children).
struct rusage_ext {
	struct bintime rux_runtime;	// grows at every switch
	uint64_t rux_uticks, rux_sticks, rux_iticks;	// statistics ticks
	uint64_t rux_uu, rux_su, rux_iu;	// microseconds already reported
};

struct proc {
	tailq_entry<proc> p_list;	// in allproc, or zombproc once a zombie
	tailq_head<ksegrp, &ksegrp::kg_ksegrp> p_ksegrps;
	tailq_head<thread, &thread::td_plist> p_threads;
	tailq_head<thread, &thread::td_runq> p_suspended;
	ucred *p_ucred;
	filedesc *p_fd;
	void *p_fdtol;
	pstats *p_stats;
	plimit *p_limit;
	sigacts *p_sigacts;
	int p_flag;
	int p_rflag;		// router flag word
	int p_sflag;
	int p_state;
	pid_t p_pid;
	list_entry<proc> p_hash;	// in pidhashtbl
	list_entry<proc> p_pglist;	// in the process group's members
	proc *p_pptr;
	list_entry<proc> p_sibling;	// in the parent's children
	list_head<proc, &proc::p_sibling> p_children;
	mtx p_mtx;		// "process lock"
	// Cleared at fork from here through p_procscopegrp.
	pid_t p_oppid;
	vmspace *p_vmspace;
	u_int p_swtime;
	rusage_ext p_rux;	// run time (sched_lock)
	rusage_ext p_crux;	// reaped children's
	sigset_t p_siglist;	// pending for the process: no thread could take them yet
				// (SIGSTOP: the suspend request of kernel threads)
	int p_sigacts_flag;	// signal-actions flags (PS_NOCLDWAIT)
	vnode *p_textvp;
	signed char p_lock;	// hold count
	int p_sigparent;
	int p_sig;
	int p_wdog_exempt;
	u_long p_code;
	void *p_aioinfo;
	thread *p_singlethread;
	int p_suspcount;
	thread *p_xthread;
	int p_boundary_count;
	int p_profthreads;	// threads adding a tick to the sample buffer (p_mtx)
	sigiolst p_sigiolst;	// SIGIO records naming this process (p_mtx)
	ksegrp *p_procscopegrp;
	// Copied at fork from here through p_nice.
	u_int p_magic;
	char p_comm[20];
	pgrp *p_pgrp;
	sysentvec *p_sysent;	// the ABI the process runs under
	pargs *p_args;
	int64_t p_cpulimit;
	signed char p_nice;
	u_short p_xstat;
	int p_numthreads;
	int p_numksegrps;
	mdproc p_md;		// machine part: the private LDT
	u_short p_acflag;
	void *p_ru;		// exit usage
	proc *p_peers;
	proc *p_leader;
	void *p_sched;
	void *p_ack_base;
	void *p_ackfree;
	// The trap and system-call paths.
	int p_sigdepth;		// signal handlers being run
	u_int p_stops;		// stop events (S_*)
	int p_traceflag;	// trace facilities (KTRFAC_*)
	vnode *p_tracevp;	// trace file (ktrace mutex), or null
	ucred *p_tracecred;	// credential the trace file is written with
	u_char p_pfsflags;	// process-file-system flags (PF_*)
	knlist *p_klist;	// notes watching this process (p_mtx), or null
	int p_maxthrwaits;	// threads waiting for the thread limit to drop
	// Signals and interval timers.
	int p_stype;		// stop-event class being stopped at
	u_int p_step;		// single-stepping through stop events
	struct itimerval p_realtimer;	// real timer: interval, absolute expiry (p_mtx)
	callout p_itcallout;	// fires the real timer
	struct nlminfo *p_nlminfo;	// the NFS lock daemon's answer record, or null
};

// p_flag
enum : int { P_CONTROLT = 0x2, P_KTHREAD = 0x4, P_NOLOAD = 0x8, P_PPWAIT = 0x10,
	P_PROFIL = 0x20, P_STOPPROF = 0x40, P_HADTHREADS = 0x80, P_SUGID = 0x100,
	P_SYSTEM = 0x200, P_SINGLE_EXIT = 0x400, P_TRACED = 0x800, P_WAITED = 0x1000,
	P_WEXIT = 0x2000, P_EXEC = 0x4000, P_SA = 0x8000, P_CONTINUED = 0x10000,
	P_STOPPED_SIG = 0x20000, P_STOPPED_TRACE = 0x40000, P_STOPPED_SINGLE = 0x80000,
	P_STOPPED = 0xe0000, P_PROTECTED = 0x100000, P_SIGEVENT = 0x200000,
	P_SINGLE_BOUNDARY = 0x400000, P_JAILED = 0x1000000, P_INEXEC = 0x2000000,
	P_STATCHILD = 0x4000000 };
inline int P_SHOULDSTOP(const proc *p) { return p->p_flag & P_STOPPED; }
// p_rflag: the watchdog is patted on each system call (inherited by fork).
// PR_RTL: runs under the real-time layer; PR_NOPROF: takes no profiling ticks.
enum : int { PR_RTL = 0x1, PR_WDOGPAT = 0x4, PR_NOPROF = 0x10 };
// p_stops
enum : u_int { S_SIG = 0x2, S_SCE = 0x4, S_SCX = 0x8, S_PT_SCE = 0x10000, S_PT_SCX = 0x20000 };
enum : u_int { S_EXEC = 0x1 };
// p_traceflag
enum : int { KTRFAC_SYSCALL = 0x2, KTRFAC_SYSRET = 0x4 };
// p_sflag
enum : int { PS_INMEM = 0x1, PS_XCPU = 0x2, PS_ALRMPEND = 0x20, PS_PROFPEND = 0x40,
	PS_SWAPINREQ = 0x100, PS_SWAPPINGIN = 0x4000 };
// p_pfsflags: stop events survive a set-id change.
enum : u_char { PF_ISUGID = 0x8 };
// p_flag of a process leader that has taken POSIX record locks.
enum : int { P_ADVLOCK = 0x1 };
// p_state
enum : int { PRS_NEW = 0, PRS_NORMAL = 1, PRS_ZOMBIE = 2 };
enum : int { PS_NOCLDWAIT = 0x1 };
// p_acflag: the process was ended by a signal.
enum : u_short { AXSIG = 0x10 };

// A session: the process groups of one login. s_count counts its groups.
struct session {
	u_int s_count;
	proc *s_leader;		// cleared when the leader exits
	vnode *s_ttyvp;
	tty *s_ttyp;
	pid_t s_sid;
	char s_login[68];	// up to 64 characters and a NUL
	mtx s_mtx;		// "session"
};

// A process group. Members change under proctree_lock and pg_mtx.
struct pgrp {
	list_entry<pgrp> pg_hash;	// in pgrphashtbl
	list_head<proc, &proc::p_pglist> pg_members;
	session *pg_session;
	sigiolst pg_sigiolst;	// SIGIO records naming this group (pg_mtx)
	pid_t pg_id;
	int pg_jobc;		// members whose parent is in another group of the session
	mtx pg_mtx;		// "process group"
};

// Argument strings, shared between parent and child after fork.
struct pargs {
	u_int ar_ref;		// guarded by pargs_ref_lock
	u_int ar_length;
	u_char ar_args[1];
};
static_assert(sizeof(pargs) == 12);

// Statistics of a process, zeroed at allocation.
struct uprof {
	uint32_t pr_base;
	uint32_t pr_size;
	uint32_t pr_off;
	uint32_t pr_scale;
};
// Words of a usage record (p_ru, p_cru).
enum : int {
	RU_INBLOCK = 11, RU_OUBLOCK = 12, RU_NSIGNALS = 15, RU_NVCSW = 16, RU_NIVCSW = 17
};
struct pstats {
	uint32_t p_ru[18];	// own resource usage
	uint32_t p_cru[18];	// children's resource usage
	itimerval p_timer[3];	// virtual and profiling timers (sched_lock)
	uprof p_prof;
	uint32_t p_start[2];	// start time (seconds, microseconds)
};
static_assert(sizeof(pstats) == 216);
static_assert(offsetof(pstats, p_prof) == 192);

constexpr pid_t PID_MAX = 99999;
constexpr pid_t NO_PID = 100000;
constexpr u_int P_MAGIC = 0xbeefface;
constexpr int SESS_LEADER(const proc *p) { return p->p_pgrp != nullptr &&
	p->p_pgrp->pg_session != nullptr && p->p_pgrp->pg_session->s_leader == p; }

// Priorities: smaller is more urgent.
enum : int {
	PRI_MIN = 0, PRI_MAX = 255,
	PRI_MIN_ITHD = 0, PRI_MAX_ITHD = 63, PRI_MIN_KERN = 64,
	PSWP = 64, PVM = 68, PINOD = 72, PRIBIO = 80, PVFS = 84, PZERO = 84,
	PSOCK = 88, PWAIT = 92, PCONFIG = 96, PLOCK = 100, PPAUSE = 104,
	PRI_MIN_TIMESHARE = 160, PUSER = 160, PRI_MAX_TIMESHARE = 223,
	PRI_MIN_IDLE = 224, PRI_MAX_IDLE = 255,
	PRIMASK = 0xff, PCATCH = 0x100, PDROP = 0x200,
};

// Fork flags.
enum : int { RFFDG = 0x4, RFPROC = 0x10, RFMEM = 0x20, RFSTOPPED = 0x20000,
	RFHIGHPID = 0x40000,
	RFNOWAIT = 0x40, RFCFDG = 0x1000, RFTHREAD = 0x2000, RFSIGSHARE = 0x4000,
	RFLINUXTHPN = 0x10000, RFPPWAIT = int(0x80000000u) };

// The suspend request of kernel threads is the stop signal, 17 (not named
// SIGSTOP here: host test programs see the C library's macro).
enum : int { KTHREAD_SUSPEND_SIG = 17 };
constexpr u_int sig_bit(int sig) { return 1u << (sig - 1); }

extern proc proc0;
extern vmspace vmspace0;
extern ksegrp ksegrp0;
extern thread thread0;
extern mtx sched_lock;
extern mtx Giant;
extern int hogticks;

// Process table (lock order: proctree_lock, allproc_lock, a group's
// pg_mtx, p_mtx, s_mtx, sched_lock).
struct sx;
extern sx allproc_lock;		// allproc, zombproc, the pid hash
extern sx proctree_lock;	// parent, children, sibling and group links
extern mtx pargs_ref_lock;
extern mtx ppeers_lock;
extern tailq_head<proc, &proc::p_list> allproc;
extern tailq_head<proc, &proc::p_list> zombproc;
extern list_head<proc, &proc::p_hash> *pidhashtbl;
extern u_long pidhash;
extern list_head<pgrp, &pgrp::pg_hash> *pgrphashtbl;
extern u_long pgrphash;
struct uma_zone;
extern uma_zone *proc_zone;
extern int nprocs;
extern int lastpid;
extern int randompid;

void procinit();
proc *pfind(pid_t pid);
proc *pfind_core(pid_t pid, bool lock);
bool pid_exists(pid_t pid);
proc *zpfind(pid_t pid);
pgrp *pgfind(pid_t pgid);
int inferior(proc *p);
[[nodiscard]] int enterpgrp(proc *p, pid_t pgid, pgrp *pgrp, session *sess);
[[nodiscard]] int enterthispgrp(proc *p, pgrp *pgrp);
void leavepgrp(proc *p);
void fixjobc(proc *p, pgrp *pgrp, int entering);
void pgadjustjobc(pgrp *pgrp, int entering);
void orphanpg(pgrp *pg);
void doenterpgrp(proc *p, pgrp *pgrp);
void pgdelete(pgrp *pgrp);
void sessrele(session *s);
void pgrpdump();
pstats *pstats_alloc();
void pstats_fork(pstats *src, pstats *dst);
void pstats_free(pstats *ps);
pargs *pargs_alloc(int len);
void pargs_free(pargs *pa);
void pargs_hold(pargs *pa);
void pargs_drop(pargs *pa);
void proc_hash_insert(proc *p);
pid_t fork_findpid(int flags);
void proc_reap(proc *p);
void proc_reparent(proc *child, proc *parent);

// Kernel-side halves of the group system calls.
struct setsid_args {
	int dummy;
};
struct setpgid_args {
	int pid;
	int pgid;
};
[[nodiscard]] int setsid(thread *td, setsid_args *uap);
[[nodiscard]] int setpgid(thread *td, setpgid_args *uap);

// Threads and thread groups.
extern uma_zone *thread_zone;
extern uma_zone *ksegrp_zone;
extern mtx kse_zombie_lock;
extern int virtual_cpu;
extern int max_threads_per_proc;
extern int max_groups_per_proc;
extern int max_threads_hits;
void threadinit();
void proc_linkup(proc *p, ksegrp *kg, thread *td);
void proc0_init(void *);
int thread_tid_alloc();
thread *thread_alloc();
void thread_free(thread *td);
ksegrp *ksegrp_alloc();
void ksegrp_free(ksegrp *kg);
void ksegrp_link(ksegrp *kg, proc *p);
void ksegrp_unlink(ksegrp *kg);
void thread_link(thread *td, ksegrp *kg);
void thread_unlink(thread *td);
void thread_stash(thread *td);
void ksegrp_stash(ksegrp *kg);
void thread_reap();
void thread_wait(proc *p);
[[noreturn]] void thread_exit();
void thread_unthread(thread *td);
int thread_single(int mode);
void thread_single_end();
int thread_suspend_check(int may_return);
void thread_suspend_one(thread *td);
void thread_unsuspend_one(thread *td);
void thread_unsuspend(proc *p);
int thread_sleep_check(thread *td);
void thread_stopped(proc *p);
void kse_GC();
void kseinit();
[[nodiscard]] int thread_altkstack_new(thread *td, int pages);
void thread_altkstack_dispose(thread *td);
// thread_single modes
enum : int { SINGLE_NO_EXIT = 0, SINGLE_EXIT = 1, SINGLE_BOUNDARY = 2 };

// A critical section is a count on the thread: inline, for the
// allocator's and the mbufs' fast paths. The compiler barriers keep the
// section's accesses inside it, as a call would.
inline void
critical_enter()
{
	curthread->td_critnest++;
	__asm__ __volatile__("" : : : "memory");
}

inline void
critical_exit()
{
	__asm__ __volatile__("" : : : "memory");
	curthread->td_critnest--;
}
void setrunqueue(thread *td, int flags);
void remrunqueue(thread *td);
void adjustrunqueue(thread *td, int newpri);
thread *choosethread();
void mi_switch(int flags, thread *newtd);
thread *thread_switchout(thread *td, int flags, thread *nextthread);
// Upcall threading's hooks in the return-to-user, clock, signal and
// tracing paths.
int thread_userret(thread *td, trapframe *frame);
void thread_statclock(int user);
void thread_signal_add(thread *td, int sig);
void thread_continued(proc *p);
// User and system time of p (calcru) or of its reaped children (calccru);
// calcru1 splits one extension's run time by its ticks and keeps the
// reported values from going backwards.
void calcru(proc *p, struct timeval *up, struct timeval *sp);
void calccru(proc *p, struct timeval *up, struct timeval *sp);
void calcru1(proc *p, rusage_ext *ruxp, struct timeval *up, struct timeval *sp);
void setrunnable(thread *td);
int maybe_preempt(thread *td);
void maybe_preempt_in_ksegrp(thread *td);

[[nodiscard]] int fork1(thread *td, int flags, int pages, proc **procp);
[[noreturn]] void exit1(thread *td, int rv);
// Optional exit hooks of other subsystems (null when absent).
extern void (*nlminfo_release_p)(proc *p);
extern void (*rtl_do_exit_handler)(int rv);

// Process 1, once create_init has made it.
extern proc *initproc;
struct rusage;
// Wait options.
enum : int { WAIT_NOHANG = 0x1, WAIT_UNTRACED = 0x2, WAIT_CONTINUED = 0x4,
	WAIT_LINUXCLONE = int(0x80000000u) };
[[nodiscard]] int kern_wait(thread *td, pid_t pid, int *status, int options, struct rusage *rusage);
struct fork_args {
	int dummy;
};
struct vfork_args {
	int dummy;
};
struct rfork_args {
	int flags;
};
struct sys_exit_args {
	int rval;
};
struct wait4_args {
	int pid;
	user_ptr<int> status;
	int options;
	user_ptr<struct rusage> rusage;
};
struct owait_args {
	int dummy;
};
[[nodiscard]] int fork(thread *td, fork_args *uap);
[[nodiscard]] int vfork(thread *td, vfork_args *uap);
[[nodiscard]] int rfork(thread *td, rfork_args *uap);
int sys_exit(thread *td, sys_exit_args *uap);
[[nodiscard]] int wait4(thread *td, wait4_args *uap);
[[nodiscard]] int owait(thread *td, owait_args *uap);
void fork_return(void *arg, trapframe *frame);
extern "C" void fork_exit(void (*callout)(void *, trapframe *), void *arg, trapframe *frame);

// mi_switch flags
enum : int { SW_VOL = 0x1, SW_INVOL = 0x2, SW_PREEMPT = 0x4 };
// setrunqueue flags
enum : int { SRQ_YIELDING = 0x1, SRQ_OURSELF = 0x2, SRQ_INTR = 0x4,
	SRQ_PREEMPTED = 0x8, SRQ_BORING = 0 };

// Machine parts.
void cpu_switch(thread *old, thread *newtd);
[[noreturn]] void cpu_throw(thread *old, thread *newtd);
void cpu_set_fork_handler(thread *td, void (*func)(void *, trapframe *), void *arg);
void cpu_thread_setup(thread *td);
void cpu_thread_exit(thread *td);
void cpu_exit(thread *td);	// the process's machine state (its private LDT)
void cpu_thread_clean(thread *td);
struct stack_t;
void cpu_set_upcall(thread *td, thread *td0);
void cpu_set_upcall_kse(thread *td, void (*entry)(void *), void *mailbox, stack_t *stack);
void cpu_fork(thread *td1, proc *p2, thread *td2, int flags);
void spinlock_enter();
void spinlock_exit();
void cpu_idle();
int cpu_idle_default_runnable_check();

} // namespace kernel
