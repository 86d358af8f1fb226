#pragma once
// Upcall threading: a user scheduler registers upcalls, each with a
// process mailbox naming its entry function and stack; the kernel keeps
// an upcall record per registration and hands completed thread mailboxes
// back through the process mailbox. Every mailbox layout is user memory.

#include <cstddef>

#include "sys/queue.h"
#include "sys/sigstack.h"
#include "sys/signal.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;
struct ksegrp;
struct proc;

struct kse_mailbox {
	uint32_t km_version;
	uint32_t km_curthread;	// thread mailbox now running; 0 or -1: none
	uint32_t km_completed;	// chain handed back by the kernel
	sigset_t km_sigscaught;
	uint32_t km_flags;	// KMF_*
	uint32_t km_func;	// the user scheduler's entry
	stack_t km_stack;	// its upcall stack
	uint32_t km_udata;
	int32_t km_timeofday[2];
	uint32_t km_quantum;	// milliseconds; 0: none
	uint32_t km_lwp;	// kernel thread serving this mailbox
	uint32_t km_cpu;	// with KMF_CPU_REQUEST
	uint32_t km_spare[6];
};
static_assert(sizeof(kse_mailbox) == 96);
static_assert(offsetof(kse_mailbox, km_sigscaught) == 12);
static_assert(offsetof(kse_mailbox, km_flags) == 28);
static_assert(offsetof(kse_mailbox, km_stack) == 36);
static_assert(offsetof(kse_mailbox, km_timeofday) == 52);
static_assert(offsetof(kse_mailbox, km_lwp) == 64);
static_assert(offsetof(kse_mailbox, km_cpu) == 68);

enum : uint32_t { KMF_NOUPCALL = 0x1, KMF_NOCOMPLETED = 0x2, KMF_DONE = 0x4, KMF_BOUND = 0x8,
	KMF_WAITSIGEVENT = 0x10, KMF_CPU_REQUEST = 0x80000000u };

struct kse_thr_mailbox {
	uint32_t tm_context[176];	// a user context, its machine context at 16
	uint32_t tm_flags;	// TMF_NOUPCALL
	uint32_t tm_next;	// next in a completed chain
	uint32_t tm_udata;
	uint32_t tm_uticks;
	uint32_t tm_sticks;
	uint32_t tm_syncsig[16];
	uint32_t tm_dflags;	// TMDF_*
	uint32_t tm_lwp;	// kernel thread running it, 0 when none
	uint32_t tm_spare[9];
};
static_assert(sizeof(kse_thr_mailbox) == 832);
static_assert(offsetof(kse_thr_mailbox, tm_flags) == 704);
static_assert(offsetof(kse_thr_mailbox, tm_uticks) == 716);
static_assert(offsetof(kse_thr_mailbox, tm_syncsig) == 724);
static_assert(offsetof(kse_thr_mailbox, tm_dflags) == 788);
static_assert(offsetof(kse_thr_mailbox, tm_lwp) == 792);

enum : uint32_t { TMF_NOUPCALL = 0x1 };
enum : uint32_t { TMDF_SSTEP = 0x1, TMDF_SUSPEND = 0x2 };

// An upcall (zone "UPCALL"): on the list of all upcalls under sched_lock.
struct kse_upcall {
	tailq_entry<kse_upcall> ku_link;
	ksegrp *ku_ksegrp;
	thread *ku_owner;	// the kernel thread holding it, or null
	int ku_flags;		// KUF_*
	uint32_t ku_mailbox;	// user address of the process mailbox
	stack_t ku_stack;
	uint32_t ku_func;
	uint32_t ku_mflags;	// mailbox flags read at kernel entry
	proc *ku_proc;		// stays valid while the record is listed
	int ku_kflags;		// the owner's kse_release state (TDK_*)
};
enum : int { TDK_KSEREL = 0x1, TDK_KSERELSIG = 0x2, TDK_WAKEUP = 0x4 };
enum : int { KUF_DOUPCALL = 0x1, KUF_EXITING = 0x2 };

// kse_thr_interrupt's commands.
enum : int { KSE_INTR_INTERRUPT = 1, KSE_INTR_RESTART = 2, KSE_INTR_SENDSIG = 3,
	KSE_INTR_SIGEXIT = 4, KSE_INTR_DBSUSPEND = 5, KSE_INTR_EXECVE = 6 };

kse_upcall *upcall_alloc();
void upcall_free(kse_upcall *ku);
void upcall_link(kse_upcall *ku, ksegrp *kg);
void upcall_unlink(kse_upcall *ku);
// Drops td's upcall, if any (sched_lock held).
void upcall_remove(thread *td);
void upcall_stash(kse_upcall *ku);
void thread_alloc_spare(thread *td);
thread *thread_schedule_upcall(thread *td, kse_upcall *ku);
// Saves td's user context in its thread mailbox and queues that mailbox
// on the group's completed list; with will_exit every signal is masked.
int thread_export_context(thread *td, int will_exit);
// Hands the group's completed list to the user scheduler.
int thread_link_mboxes(ksegrp *kg, kse_upcall *ku);
// Adds the counted ticks to the thread mailbox: -1 without a mailbox,
// -2 when user memory refused.
int thread_update_usr_ticks(thread *td);

struct kse_create_args {
	user_ptr<kse_mailbox> mbx;
	int new_group;
};
struct kse_exit_args {};
struct kse_release_args {
	user_ptr<const void> timeout;
};
struct kse_wakeup_args {
	user_ptr<kse_mailbox> mbx;
};
struct kse_thr_interrupt_args {
	user_ptr<kse_thr_mailbox> thread_mailbox;
	int cmd;
	long data;
};
struct kse_switchin_args {
	user_ptr<kse_thr_mailbox> thread_mailbox;
	int flags;
};
[[nodiscard]] int kse_create(thread *td, kse_create_args *uap);
[[nodiscard]] int kse_exit(thread *td, kse_exit_args *uap);
[[nodiscard]] int kse_release(thread *td, kse_release_args *uap);
[[nodiscard]] int kse_wakeup(thread *td, kse_wakeup_args *uap);
[[nodiscard]] int kse_thr_interrupt(thread *td, kse_thr_interrupt_args *uap);
[[nodiscard]] int kse_switchin(thread *td, kse_switchin_args *uap);

} // namespace kernel
