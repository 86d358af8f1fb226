#pragma once
// The scheduler's interface to the rest of the kernel. Everything here runs
// with sched_lock held unless said otherwise.

#include "sys/proc.h"

namespace kernel {

struct runq {
	uint32_t rq_status[2];	// bit i: bucket i is not empty
	tailq_head<kse, &kse::ke_procq> rq_queues[64];
};
enum : int { RQ_NQS = 64, RQ_PPQ = 4 };

void runq_init(runq *rq);
void runq_add(runq *rq, kse *ke, int flags);
int runq_check(runq *rq);
kse *runq_choose(runq *rq);
void runq_remove(runq *rq, kse *ke);

void schedinit();
void sched_setup(void *);
void sched_clock(thread *td);
void sched_wakeup(thread *td);
void sched_sleep(thread *td);
void sched_switch(thread *td, thread *next_td, int flags);
void sched_add(thread *td, int flags);
void sched_rem(thread *td);
kse *sched_choose();
void sched_prio(thread *td, u_char prio);
void sched_lend_prio(thread *td, u_char prio);
void sched_unlend_prio(thread *td, u_char prio);
void sched_nice(proc *p, int nice);
void sched_userret(thread *td);
void sched_fork(thread *td, thread *child);
void sched_fork_ksegrp(thread *td, ksegrp *child);
void sched_fork_thread(thread *td, thread *child);
void sched_exit(proc *p, thread *child);
void sched_exit_ksegrp(ksegrp *kg, thread *childtd);
void sched_exit_thread(thread *td, thread *child);
void sched_thread_exit(thread *td);
void sched_newproc(proc *p, ksegrp *kg, thread *td);
void sched_newthread(thread *td);
void sched_set_concurrency(ksegrp *kg, int concurrency);
int sched_runnable();
int sched_rr_interval();
int sched_load();
u_int sched_pctcpu(thread *td);
int sched_sizeof_proc();
int sched_sizeof_ksegrp();
int sched_sizeof_thread();
void sched_bind(thread *td, int cpu);
void sched_unbind(thread *td);
int sched_is_bound(thread *td);
void resetpriority(ksegrp *kg);
void resetpriority_thread(thread *td, ksegrp *kg);
void maybe_resched(thread *td);
void slot_fill(ksegrp *kg);
void updatepri(ksegrp *kg);
// Once-a-second decay of CPU shares and estimates (takes allproc_lock
// and sched_lock itself).
void schedcpu();
struct sysctl_oid;
struct sysctl_req;
int sysctl_kern_quantum(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

extern runq runq;
extern int sched_quantum;
extern int sched_tdcnt;

} // namespace kernel
