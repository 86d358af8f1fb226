// The time-sharing scheduler: one global run queue of 64 buckets, CPU
// estimates decayed once a second, priorities lent through turnstiles.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/turnstile.h"

namespace kernel {

// Charges each clock tick to the running thread's group in kg_estcpu, turns that estimate and the
// nice value into kg_user_pri, and picks threads from one run queue where a lower number is more
// urgent. sched_clock raises the estimate, schedcpu lowers it, and updatepri makes up decays that
// a sleeping group missed. sched_add and sched_rem change the queue, the load count sched_tdcnt
// and the group's free slots together; sched_choose leaves count and slot with the chosen thread
// until sched_switch gives them back.
struct runq runq;
int sched_quantum;
int sched_tdcnt;
int sched_followon;
int sched_pfollowons;
int sched_kgfollowons;
static callout roundrobin_callout;

// Caps the CPU part of a priority at 295 / 8 = 36 steps.
static constexpr u_int ESTCPULIM = 295;
static constexpr u_int INVERSE_ESTCPU_WEIGHT = 8;
static constexpr int NICE_WEIGHT = 1;
static constexpr u_int FSCALE = 2048;
static constexpr u_int ccpu = 1948;
static constexpr int fscale = FSCALE;
static constexpr int ccpu_value = ccpu;
static int sched_preemption;
static char sched_name[] = "4WLT";

// Microseconds on the outside, ticks inside; what reads back is the
// quantum the ticks make.
int
sysctl_kern_quantum(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int new_val = sched_quantum * tick;
	int error = sysctl_handle_int(oidp, &new_val, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (new_val < tick)
		return EINVAL;
	// Rounds down to whole ticks: with a tick of 1000 microseconds, 25500 becomes 25 ticks and
	// reads back as 25000.
	sched_quantum = new_val / tick;
	hogticks = 2 * sched_quantum;
	return 0;
}

SYSCTL_INT(_kern, OID_AUTO, fscale, CTLFLAG_RD, const_cast<int *>(&fscale), 0, "");
SYSCTL_INT(_kern, OID_AUTO, ccpu, CTLFLAG_RD, const_cast<int *>(&ccpu_value), 0, "");
SYSCTL_NODE(_kern, OID_AUTO, sched, CTLFLAG_RD, nullptr, "Scheduler");
SYSCTL_STRING(_kern_sched, OID_AUTO, name, CTLFLAG_RD, sched_name, 0, "Scheduler name");
SYSCTL_PROC(_kern_sched, OID_AUTO, quantum, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kern_quantum, "I", "Roundrobin scheduling quantum in microseconds");
SYSCTL_INT(_kern_sched, OID_AUTO, followon, CTLFLAG_RW, &sched_followon, 0,
    "allow threads to share a quantum");
SYSCTL_INT(_kern_sched, OID_AUTO, pfollowons, CTLFLAG_RD, &sched_pfollowons, 0,
    "number of followons done to a different ksegrp");
SYSCTL_INT(_kern_sched, OID_AUTO, kgfollowons, CTLFLAG_RD, &sched_kgfollowons, 0,
    "number of followons done in a ksegrp");
SYSCTL_INT(_kern_sched, OID_AUTO, preemption, CTLFLAG_RD, &sched_preemption, 0,
    "Kernel preemption enabled");

// Process 0's scheduler records.
static kse kse0;
static kg_sched_rec kg_sched0;

static inline bool
counts_in_load(thread *td)
{
	return !(td->td_proc->p_flag & P_NOLOAD);
}

// loadfac is twice the load average in units of 1/2048. At load 1 it is 4096 and the estimate
// keeps 4096 / 6144, or two thirds; at load 0 nothing is kept.
static inline u_int
decay_cpu(u_int loadfac, u_int cpu)
{
	return (loadfac * cpu) / (loadfac + FSCALE);
}

void
schedinit()
{
	proc0.p_sched = nullptr;
	ksegrp0.kg_sched = &kg_sched0;
	thread0.td_sched = &kse0;
	kse0.ke_thread = &thread0;
	kse0.ke_state = KES_THREAD;
	kg_sched0.skg_concurrency = 1;
	kg_sched0.skg_avail_opennings = 0;
}

static void
roundrobin(void *)
{
	callout_reset(&roundrobin_callout, sched_quantum, roundrobin, nullptr);
}

void
sched_setup(void *)
{
	runq_init(&runq);
	if (sched_quantum == 0)
		sched_quantum = hz / 10 > 0 ? hz / 10 : 1;
	hogticks = 2 * sched_quantum;
	callout_init(&roundrobin_callout, CALLOUT_MPSAFE);
	roundrobin(nullptr);
	// Counts the thread now running, which sched_switch will subtract when it leaves the
	// processor.
	sched_tdcnt++;
}
SYSINIT(sched_setup, SI_SUB_RUN_QUEUE, SI_ORDER_FIRST, sched_setup, nullptr);

void
maybe_resched(thread *td)
{
	if (td->td_priority < curthread->td_priority)
		curthread->td_flags |= TDF_NEEDRESCHED;
}

void
resetpriority(ksegrp *kg)
{
	if (kg->kg_pri_class != PRI_TIMESHARE)
		return;
	// With kg_estcpu 80 and nice 0 this is PUSER + 10 + 20.
	u_int newpriority = PUSER + kg->kg_estcpu / INVERSE_ESTCPU_WEIGHT +
	    NICE_WEIGHT * (kg->kg_proc->p_nice + 20);
	if (int(newpriority) < PRI_MIN_TIMESHARE)
		newpriority = PRI_MIN_TIMESHARE;
	if (newpriority > PRI_MAX_TIMESHARE)
		newpriority = PRI_MAX_TIMESHARE;
	kg->kg_user_pri = newpriority;
}

void
resetpriority_thread(thread *td, ksegrp *kg)
{
	// A thread outside the time-sharing range, such as one given a kernel sleep priority by
	// msleep, is left alone; sched_userret later brings it back to kg_user_pri.
	if (td->td_priority < PRI_MIN_TIMESHARE || td->td_priority > PRI_MAX_TIMESHARE)
		return;
	maybe_resched(td);
	sched_prio(td, kg->kg_user_pri);
}

// kg_slptime must be above 1, as both callers check: from 1, the two decrements would step past
// zero and miss the end test. schedcpu already did the decay for the first second of sleep, hence
// the extra decrement. At load 1, a kg_slptime of 4 takes kg_estcpu from 90 to 60 to 40.
// kg_slptime is used up here, and the callers clear it afterwards.
void
updatepri(ksegrp *kg)
{
	u_int loadfac = 2 * averunnable[0];
	u_int newcpu = kg->kg_estcpu;
	if (kg->kg_slptime > 5 * loadfac) {
		kg->kg_estcpu = 0;
		return;
	}
	kg->kg_slptime--;
	while (newcpu != 0 && --kg->kg_slptime != 0)
		newcpu = decay_cpu(loadfac, newcpu);
	kg->kg_estcpu = newcpu;
}

// Once a second: every thread's recent CPU share decays, and so does the
// estimate of every group that ran or slept less than two seconds.
void
schedcpu()
{
	u_int loadfac = 2 * averunnable[0];
	// No separate statistics clock: it ticks at hz.
	int realstathz = hz;
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		mtx_lock_spin(&sched_lock);
		p->p_swtime++;
		for (ksegrp *kg = p->p_ksegrps.first(); kg != nullptr; kg = p->p_ksegrps.next(kg)) {
			bool awake = false;
			for (thread *td = kg->kg_threads.first(); td != nullptr;
			     td = kg->kg_threads.next(td)) {
				kse *ke = td->td_sched;
				if (ke->ke_state == KES_ONRUNQ) {
					awake = true;
					td->td_flags &= ~TDF_DIDRUN;
				} else if (ke->ke_state == KES_THREAD && TD_IS_RUNNING(td)) {
					// TDF_DIDRUN stays set here, so a thread that blocks before the next pass
					// still counts as awake in it.
					awake = true;
				} else if (td->td_flags & TDF_DIDRUN) {
					awake = true;
					td->td_flags &= ~TDF_DIDRUN;
				}
				// A thread that uses every tick adds 100 a second while the decay takes 100/2048
				// of the total, so the value climbs toward 2048, the fixed-point form of 100%.
				ke->ke_pctcpu = (ke->ke_pctcpu * ccpu) >> 11;
				if (ke->ke_cpticks != 0) {
					if (realstathz == 100)
						ke->ke_pctcpu += u_int(ke->ke_cpticks);
					else
						ke->ke_pctcpu += u_int(100 * ke->ke_cpticks / realstathz);
					ke->ke_cpticks = 0;
				}
			}
			if (awake) {
				if (kg->kg_slptime > 1)
					updatepri(kg);
				kg->kg_slptime = 0;
			} else {
				kg->kg_slptime++;
			}
			// Long sleepers are skipped; updatepri applies the missed decays when the group wakes.
			if (kg->kg_slptime > 1)
				continue;
			kg->kg_estcpu = decay_cpu(loadfac, kg->kg_estcpu);
			resetpriority(kg);
			for (thread *td = kg->kg_threads.first(); td != nullptr;
			     td = kg->kg_threads.next(td))
				resetpriority_thread(td, kg);
		}
		mtx_unlock_spin(&sched_lock);
	}
	sx_sunlock(&allproc_lock);
}

static void
schedcpu_thread(void *)
{
	static int nowake;
	for (;;) {
		schedcpu();
		(void)tsleep(&nowake, curthread->td_priority, "-", hz);
	}
}

static kproc_desc sched_kp = {
	"schedcpu",
	schedcpu_thread,
	nullptr,
};
SYSINIT(schedcpu, SI_SUB_RUN_SCHEDULER, SI_ORDER_FIRST, kproc_start, &sched_kp);

void
sched_clock(thread *td)
{
	ksegrp *kg = td->td_ksegrp;
	td->td_sched->ke_cpticks++;
	kg->kg_estcpu = kg->kg_estcpu + 1 < ESTCPULIM ? kg->kg_estcpu + 1 : ESTCPULIM;
	// The priority moves only when kg_estcpu / 8 does, so the other ticks skip the work. At the
	// cap, 295 % 8 is 7, and further ticks skip it too.
	if (kg->kg_estcpu % INVERSE_ESTCPU_WEIGHT == 0) {
		resetpriority(kg);
		resetpriority_thread(td, kg);
	}
}

void
sched_wakeup(thread *td)
{
	ksegrp *kg = td->td_ksegrp;
	if (kg->kg_slptime > 1) {
		updatepri(kg);
		resetpriority(kg);
	}
	kg->kg_slptime = 0;
	setrunqueue(td, SRQ_BORING);
}

void
sched_sleep(thread *td)
{
	td->td_ksegrp->kg_slptime = 0;
}

void
sched_add(thread *td, int flags)
{
	kse *ke = td->td_sched;
	ke->ke_runq = &runq;
	if (!(flags & SRQ_YIELDING))
		(void)maybe_preempt(td);
	if (counts_in_load(td))
		sched_tdcnt++;
	td->td_ksegrp->kg_sched->skg_avail_opennings--;
	runq_add(ke->ke_runq, ke, flags);
	ke->ke_state = KES_ONRUNQ;
	maybe_resched(td);
}

void
sched_rem(thread *td)
{
	kse *ke = td->td_sched;
	if (counts_in_load(td))
		sched_tdcnt--;
	td->td_ksegrp->kg_sched->skg_avail_opennings++;
	runq_remove(ke->ke_runq, ke);
	ke->ke_state = KES_THREAD;
}

kse *
sched_choose()
{
	kse *ke = runq_choose(&runq);
	if (ke != nullptr) {
		runq_remove(&runq, ke);
		ke->ke_state = KES_THREAD;
	}
	return ke;
}

void
sched_switch(thread *td, thread *next_td, int flags)
{
	ksegrp *kg = td->td_ksegrp;
	proc *p = td->td_proc;
	// A thread that stays runnable is counted again by sched_add, through setrunqueue.
	if (counts_in_load(td))
		sched_tdcnt--;
	if (sched_followon && (p->p_flag & P_HADTHREADS) && (flags & SW_VOL) &&
	    next_td == nullptr) {
		next_td = kg->kg_runq.first();
		if (next_td != nullptr) {
			sched_kgfollowons++;
			remrunqueue(next_td);
		}
	}
	// A successor named in advance may not be the most urgent thread, so a pending reschedule
	// request passes to it. choosethread takes from the most urgent bucket, so there the request
	// can be dropped.
	if (next_td != nullptr)
		next_td->td_flags |= (td->td_flags & TDF_NEEDRESCHED);
	td->td_lastcpu = td->td_oncpu;
	td->td_flags &= ~TDF_NEEDRESCHED;
	td->td_oncpu = 255;
	if (td == PCPU_GET(idlethread)) {
		td->td_state = TDS_CAN_RUN;
	} else {
		// The slot goes back before setrunqueue, which expects exactly one free slot for an
		// unthreaded process and may need this one to queue td again.
		kg->kg_sched->skg_avail_opennings++;
		if (TD_IS_RUNNING(td)) {
			setrunqueue(td, (flags & SW_PREEMPT) ?
			    SRQ_OURSELF | SRQ_YIELDING | SRQ_PREEMPTED :
			    SRQ_OURSELF | SRQ_YIELDING);
		} else if ((p->p_flag & P_HADTHREADS) &&
		    (next_td == nullptr || next_td->td_ksegrp != kg)) {
			// td no longer runs, so its slot goes to a waiting thread of the group. A next_td of
			// the same group takes the slot below instead.
			slot_fill(kg);
		}
	}
	if (next_td != nullptr) {
		next_td->td_ksegrp->kg_sched->skg_avail_opennings--;
		next_td->td_flags |= TDF_DIDRUN;
		next_td->td_state = TDS_RUNNING;
		if (counts_in_load(next_td))
			sched_tdcnt++;
	} else {
		next_td = choosethread();
	}
	// choosethread can return td itself, and then there is nothing to switch. Otherwise cpu_switch
	// returns only when td is next given the processor.
	if (next_td != td)
		cpu_switch(td, next_td);
	// Running again; the thread that switched to us left sched_lock held
	// on our behalf.
	sched_lock.mtx_lock = reinterpret_cast<uintptr_t>(td);
	td->td_oncpu = PCPU_GET(cpuid);
}

static void
sched_priority(thread *td, u_char prio)
{
	if (td->td_priority == prio)
		return;
	if (TD_ON_RUNQ(td))
		adjustrunqueue(td, prio);
	else
		td->td_priority = prio;
}

void
sched_prio(thread *td, u_char prio)
{
	td->td_base_pri = prio;
	// The new base is recorded, but a more urgent lent priority stays: base 160 with 120 on loan
	// remains at 120 until sched_unlend_prio ends the loan.
	if ((td->td_flags & TDF_BORROWING) && td->td_priority < prio)
		return;
	u_char oldprio = td->td_priority;
	sched_priority(td, prio);
	if (TD_ON_LOCK(td) && oldprio != prio)
		turnstile_adjust(td, oldprio);
}

void
sched_lend_prio(thread *td, u_char prio)
{
	td->td_flags |= TDF_BORROWING;
	sched_priority(td, prio);
}

void
sched_unlend_prio(thread *td, u_char prio)
{
	u_char base_pri;
	// schedcpu may have moved the group's priority during the loan, so a time-sharing thread
	// returns to kg_user_pri.
	if (td->td_base_pri >= PRI_MIN_TIMESHARE && td->td_base_pri <= PRI_MAX_TIMESHARE)
		base_pri = td->td_ksegrp->kg_user_pri;
	else
		base_pri = td->td_base_pri;
	if (prio >= base_pri) {
		// Cleared first, or sched_prio would see the loan and keep the lent priority.
		td->td_flags &= ~TDF_BORROWING;
		sched_prio(td, base_pri);
	} else {
		sched_lend_prio(td, prio);
	}
}

void
sched_nice(proc *p, int nice)
{
	p->p_nice = nice;
	for (ksegrp *kg = p->p_ksegrps.first(); kg != nullptr; kg = p->p_ksegrps.next(kg)) {
		resetpriority(kg);
		for (thread *td = kg->kg_threads.first(); td != nullptr;
		     td = kg->kg_threads.next(td))
			resetpriority_thread(td, kg);
	}
}

void
sched_userret(thread *td)
{
	ksegrp *kg = td->td_ksegrp;
	if (td->td_priority != kg->kg_user_pri) {
		mtx_lock_spin(&sched_lock);
		td->td_priority = kg->kg_user_pri;
		td->td_base_pri = kg->kg_user_pri;
		mtx_unlock_spin(&sched_lock);
	}
}

void
sched_newthread(thread *td)
{
	kse *ke = td->td_sched;
	bzero(ke, sizeof(*ke));
	ke->ke_thread = td;
	ke->ke_state = KES_THREAD;
}

void
sched_fork_ksegrp(thread *td, ksegrp *child)
{
	// Inherited, so a process does not shed its CPU history by forking.
	child->kg_estcpu = td->td_ksegrp->kg_estcpu;
}

void
sched_fork_thread(thread *, thread *child)
{
	sched_newthread(child);
}

void
sched_fork(thread *td, thread *child)
{
	sched_fork_ksegrp(td, child->td_ksegrp);
	sched_fork_thread(td, child);
}

// A child's CPU use is charged to the parent's first group.
void
sched_exit_ksegrp(ksegrp *kg, thread *childtd)
{
	u_int est = kg->kg_estcpu + childtd->td_ksegrp->kg_estcpu;
	kg->kg_estcpu = est < ESTCPULIM ? est : ESTCPULIM;
}

void
sched_exit_thread(thread *, thread *child)
{
	if (counts_in_load(child))
		sched_tdcnt--;
}

void
sched_exit(proc *p, thread *child)
{
	sched_exit_ksegrp(p->p_ksegrps.first(), child);
	sched_exit_thread(p->p_threads.first(), child);
}

void
sched_thread_exit(thread *td)
{
	ksegrp *kg = td->td_ksegrp;
	kg->kg_sched->skg_avail_opennings++;
	slot_fill(kg);
}

void
sched_newproc(proc *, ksegrp *kg, thread *)
{
	kg->kg_sched->skg_concurrency = 1;
	// Free, unlike thread0's slot in schedinit, until the first sched_add takes it.
	kg->kg_sched->skg_avail_opennings = 1;
}

void
sched_set_concurrency(ksegrp *kg, int concurrency)
{
	// Moves by the difference, so slots in use stay counted: going from 1 to 4 with one in use
	// takes the count from 0 to 3. Lowering can make it negative, which setrunqueue treats as none
	// free.
	kg->kg_sched->skg_avail_opennings += concurrency - kg->kg_sched->skg_concurrency;
	kg->kg_sched->skg_concurrency = concurrency;
}

int sched_runnable() { return runq_check(&runq); }

int
sched_rr_interval()
{
	if (sched_quantum == 0)
		sched_quantum = hz / 10;
	return sched_quantum;
}

// Threads queued or running, without those of P_NOLOAD processes; loadav samples it.
int sched_load() { return sched_tdcnt; }
u_int sched_pctcpu(thread *td) { return td->td_sched->ke_pctcpu; }
int sched_sizeof_proc() { return sizeof(proc); }
int sched_sizeof_ksegrp() { return sizeof(ksegrp) + sizeof(kg_sched_rec); }
int sched_sizeof_thread() { return sizeof(thread) + sizeof(kse); }
void sched_bind(thread *td, int) { td->td_flags |= TDF_BOUND; }
void sched_unbind(thread *td) { td->td_flags &= ~TDF_BOUND; }
int sched_is_bound(thread *td) { return (td->td_flags & TDF_BOUND) != 0; }

} // namespace kernel
