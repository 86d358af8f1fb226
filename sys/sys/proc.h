#pragma once
// Processes, thread groups and threads, as far as kernel threads, the
// scheduler, the locks and the sleep queues need them.
//
// Locking: thread state, priorities, inhibitors and flags are guarded by
// sched_lock; the process's own fields by p_mtx.

#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/queue.h"
#include "sys/types.h"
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
struct ucred;
struct sysentvec;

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
	// The trap and system-call paths.
	ucred *td_ucred;
	u_int td_sticks;	// statistics ticks spent in system mode
	int td_exec_reason;	// CPU-hog report: 1 system call, 2 trap
	int td_exec_code;	// its code or trap type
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
	TDF_TIMEOUT = 0x10, TDF_SELECT = 0x40, TDF_SLEEPABORT = 0x80,
	TDF_TSNOBLOCK = 0x100, TDF_ASTPENDING = 0x800, TDF_TIMOFAIL = 0x1000,
	TDF_INTERRUPT = 0x2000, TDF_NEEDRESCHED = 0x10000,
	TDF_DIDRUN = 0x1000000, TDF_BOUND = 0x4000000,
};
// td_pflags
enum : int { TDP_INKTRACE = 0x4, TDP_DEADLKTREAT = 0x40, TDP_SA = 0x80 };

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
	u_int kg_estcpu;
	u_int kg_slptime;
	int kg_numthreads;
	u_char kg_pri_class;
	u_char kg_user_pri;
	u_char kg_base_user_pri;
	kg_sched_rec *kg_sched;
};

enum : u_char { PRI_ITHD = 1, PRI_REALTIME = 2, PRI_TIMESHARE = 3, PRI_IDLE = 4 };

struct proc {
	tailq_entry<proc> p_list;	// in allproc
	tailq_head<ksegrp, &ksegrp::kg_ksegrp> p_ksegrps;
	tailq_head<thread, &thread::td_plist> p_threads;
	mtx p_mtx;
	int p_flag;
	int p_sflag;
	int p_state;
	pid_t p_pid;
	proc *p_pptr;
	pstats *p_stats;
	int p_numthreads;
	int p_numksegrps;
	u_int p_siglist;	// first word of the pending set (SIGSTOP: kernel threads)
	int p_sigacts_flag;	// signal-actions flags (PS_NOCLDWAIT)
	signed char p_nice;
	int p_xstat;
	char p_comm[20];
	void *p_sched;
	// The trap and system-call paths.
	ucred *p_ucred;
	sysentvec *p_sysent;	// the ABI the process runs under
	int p_rflag;		// router flags (PR_*)
	int p_sigdepth;		// signal handlers being run
	u_int p_stops;		// stop events (S_*)
	int p_traceflag;	// trace facilities (KTRFAC_*)
};

// p_flag
enum : int { P_KTHREAD = 0x4, P_NOLOAD = 0x8, P_HADTHREADS = 0x80,
	P_SYSTEM = 0x200, P_TRACED = 0x800, P_SA = 0x8000 };
// p_rflag: the watchdog is patted on each system call (inherited by fork).
enum : int { PR_WDOGPAT = 0x4 };
// p_stops
enum : u_int { S_SCE = 0x4, S_SCX = 0x8, S_PT_SCE = 0x10000, S_PT_SCX = 0x20000 };
// p_traceflag
enum : int { KTRFAC_SYSCALL = 0x2, KTRFAC_SYSRET = 0x4 };
// p_sflag
enum : int { PS_INMEM = 0x1 };
// p_state
enum : int { PRS_NEW = 0, PRS_NORMAL = 1, PRS_ZOMBIE = 2 };
enum : int { PS_NOCLDWAIT = 0x1 };

// Priorities: smaller is more urgent.
enum : int {
	PRI_MIN = 0, PRI_MAX = 255,
	PRI_MIN_ITHD = 0, PRI_MIN_KERN = 64,
	PSWP = 64, PVM = 68, PINOD = 72, PRIBIO = 80, PVFS = 84, PZERO = 84,
	PSOCK = 88, PWAIT = 92, PCONFIG = 96, PLOCK = 100, PPAUSE = 104,
	PRI_MIN_TIMESHARE = 160, PUSER = 160, PRI_MAX_TIMESHARE = 223,
	PRI_MIN_IDLE = 224, PRI_MAX_IDLE = 255,
	PRIMASK = 0xff, PCATCH = 0x100, PDROP = 0x200,
};

// Fork flags.
enum : int { RFFDG = 0x4, RFPROC = 0x10, RFMEM = 0x20, RFSTOPPED = 0x20000,
	RFHIGHPID = 0x40000 };

// The suspend request of kernel threads is the stop signal, 17 (not named
// SIGSTOP here: host test programs see the C library's macro).
enum : int { KTHREAD_SUSPEND_SIG = 17 };
constexpr u_int sig_bit(int sig) { return 1u << (sig - 1); }

extern proc proc0;
extern ksegrp ksegrp0;
extern thread thread0;
extern mtx sched_lock;
extern mtx Giant;
extern tailq_head<proc, &proc::p_list> allproc;
extern int nprocs;
extern int hogticks;

void proc_linkup(proc *p, ksegrp *kg, thread *td);
proc *proc_alloc();
void proc_free(proc *p);
pid_t pid_alloc();
void proc0_init(void *);
thread *thread_alloc(int kstack_pages);
void thread_free(thread *td);
int thread_tid_alloc();
void thread_link(thread *td, ksegrp *kg);
void thread_stash(thread *td);
void thread_reap();
[[noreturn]] void thread_exit();

void critical_enter();
void critical_exit();
void setrunqueue(thread *td, int flags);
void remrunqueue(thread *td);
void adjustrunqueue(thread *td, int newpri);
thread *choosethread();
void mi_switch(int flags, thread *newtd);
void setrunnable(thread *td);
int maybe_preempt(thread *td);
void maybe_preempt_in_ksegrp(thread *td);

[[nodiscard]] int fork1(thread *td, int flags, int pages, proc **procp);
[[noreturn]] void exit1(thread *td, int rv);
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
