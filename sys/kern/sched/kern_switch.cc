// Run queues, the thread-group slot bookkeeping around them, and critical
// sections. Everything runs with sched_lock held.

#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/systm.h"

namespace kernel {

// Keeps runnable threads in two places that must agree: a bucketed run queue whose status bits
// show which buckets hold work, and, for processes with P_HADTHREADS, a priority-sorted kg_runq
// per thread group. skg_avail_opennings limits how many threads of a group may be queued to run or
// running; skg_last_assigned marks the last kg_runq thread that was given a slot. setrunqueue and
// slot_fill hand slots out through sched_add, and choosethread takes the winner off both queues.
static int slot_corrections;

void
runq_init(struct runq *rq)
{
	rq->rq_status[0] = rq->rq_status[1] = 0;
	for (auto &q : rq->rq_queues)
		q.init();
}

void
runq_add(struct runq *rq, kse *ke, int flags)
{
	int pri = ke->ke_thread->td_priority / RQ_PPQ;
	ke->ke_rqindex = pri;
	rq->rq_status[pri / 32] |= 1u << (pri % 32);
	if (flags & SRQ_PREEMPTED)
		rq->rq_queues[pri].insert_head(ke);
	else
		rq->rq_queues[pri].insert_tail(ke);
}

int
runq_check(struct runq *rq)
{
	return rq->rq_status[0] != 0 || rq->rq_status[1] != 0;
}

kse *
runq_choose(struct runq *rq)
{
	for (int w = 0; w < 2; w++) {
		if (rq->rq_status[w] != 0) {
			// The lowest set bit is the most urgent bucket: bit 5 of word 1 gives 32 + 5 = 37. The
			// entry stays queued; the caller removes it.
			int pri = w * 32 + __builtin_ctz(rq->rq_status[w]);
			return rq->rq_queues[pri].first();
		}
	}
	return nullptr;
}

void
runq_remove(struct runq *rq, kse *ke)
{
	// The index saved by runq_add, not one computed from td_priority, which adjustrunqueue may
	// already have changed.
	int pri = ke->ke_rqindex;
	rq->rq_queues[pri].remove(ke);
	if (rq->rq_queues[pri].empty())
		rq->rq_status[pri / 32] &= ~(1u << (pri % 32));
}

thread *
choosethread()
{
	thread *td;
	for (;;) {
		kse *ke = sched_choose();
		if (ke != nullptr) {
			td = ke->ke_thread;
			ksegrp *kg = td->td_ksegrp;
			if (td->td_proc->p_flag & P_HADTHREADS) {
				// Step the mark back before the removal, while td still has a predecessor to find.
				if (kg->kg_sched->skg_last_assigned == td)
					kg->kg_sched->skg_last_assigned =
					    kg->kg_runq.prev(&kg->kg_runq, td);
				kg->kg_runq.remove(td);
			}
		} else {
			td = PCPU_GET(idlethread);
		}
		td->td_flags |= TDF_DIDRUN;
		// After a panic, a thread that is neither of a system process nor marked TDF_INPANIC is
		// dropped, already off its queues, and the next one is tried.
		if (panicstr != nullptr && td->td_proc != nullptr &&
		    !(td->td_proc->p_flag & P_SYSTEM) &&
		    !(td->td_flags & TDF_INPANIC)) {
			td->td_state = TDS_CAN_RUN;
			continue;
		}
		td->td_state = TDS_RUNNING;
		return td;
	}
}

void
slot_fill(ksegrp *kg)
{
	// sched_add takes one slot each time round, so the loop ends when slots or waiting threads run
	// out.
	while (kg->kg_sched->skg_avail_opennings > 0) {
		thread *last = kg->kg_sched->skg_last_assigned;
		thread *td = last ? kg->kg_runq.next(last) : kg->kg_runq.first();
		if (td == nullptr)
			break;
		kg->kg_sched->skg_last_assigned = td;
		sched_add(td, SRQ_YIELDING);
	}
}

void
remrunqueue(thread *td)
{
	ksegrp *kg = td->td_ksegrp;
	td->td_state = TDS_CAN_RUN;
	if (!(td->td_proc->p_flag & P_HADTHREADS)) {
		sched_rem(td);
		td->td_sched->ke_state = KES_THREAD;
		return;
	}
	thread *prev = kg->kg_runq.prev(&kg->kg_runq, td);
	kg->kg_runq.remove(td);
	if (td->td_sched->ke_state == KES_ONRUNQ) {
		sched_rem(td);
		td->td_sched->ke_state = KES_THREAD;
		if (kg->kg_sched->skg_last_assigned == td)
			kg->kg_sched->skg_last_assigned = prev;
	}
}

void
adjustrunqueue(thread *td, int newpri)
{
	ksegrp *kg = td->td_ksegrp;
	kse *ke = td->td_sched;
	if (!(td->td_proc->p_flag & P_HADTHREADS)) {
		td->td_priority = newpri;
		if (ke->ke_rqindex != newpri / RQ_PPQ) {
			sched_rem(td);
			sched_add(td, SRQ_BORING);
		}
		return;
	}
	if (ke->ke_state == KES_ONRUNQ) {
		if (kg->kg_sched->skg_last_assigned == td)
			kg->kg_sched->skg_last_assigned =
			    kg->kg_runq.prev(&kg->kg_runq, td);
		sched_rem(td);
	}
	kg->kg_runq.remove(td);
	td->td_state = TDS_CAN_RUN;
	td->td_priority = newpri;
	setrunqueue(td, SRQ_BORING);
}

void
setrunqueue(thread *td, int flags)
{
	ksegrp *kg = td->td_ksegrp;
	td->td_state = TDS_RUNQ;
	if (!(td->td_proc->p_flag & P_HADTHREADS)) {
		if (kg->kg_sched->skg_avail_opennings != 1) {
			if (slot_corrections++ == 0)
				printf("pid %d: corrected slot count (%d->1)\n",
				    td->td_proc->p_pid, kg->kg_sched->skg_avail_opennings);
			kg->kg_sched->skg_avail_opennings = 1;
		}
		sched_add(td, flags);
		return;
	}
	thread *tda = kg->kg_sched->skg_last_assigned;
	// Take a slot back from a less urgent thread: with none free, a last assigned thread at 150
	// gives way to td at 130, and sched_rem raises the count from 0 to 1, which ends the loop.
	while (kg->kg_sched->skg_avail_opennings <= 0 && tda != nullptr &&
	    tda->td_priority > td->td_priority) {
		sched_rem(tda);
		tda = kg->kg_sched->skg_last_assigned = kg->kg_runq.prev(&kg->kg_runq, tda);
	}
	thread *td2;
	for (td2 = kg->kg_runq.first(); td2 != nullptr; td2 = kg->kg_runq.next(td2))
		if (td2->td_priority > td->td_priority)
			break;
	if (td2 != nullptr)
		decltype(kg->kg_runq)::insert_before(td2, td);
	else
		kg->kg_runq.insert_tail(td);
	if (kg->kg_sched->skg_avail_opennings > 0) {
		if (tda == nullptr) {
			tda = kg->kg_sched->skg_last_assigned = kg->kg_runq.first();
			sched_add(tda, flags);
		} else if (tda->td_priority > td->td_priority) {
			sched_add(td, flags);
		} else {
			// td went in behind tda, so the free slot goes to the first waiting thread, which need
			// not be td.
			tda = kg->kg_sched->skg_last_assigned = kg->kg_runq.next(tda);
			sched_add(tda, flags);
		}
	} else if (!(flags & SRQ_YIELDING)) {
		maybe_preempt_in_ksegrp(td);
	}
}

int
maybe_preempt(thread *)
{
	return 0;
}

void
maybe_preempt_in_ksegrp(thread *td)
{
	thread *ctd = curthread;
	if (ctd->td_ksegrp == td->td_ksegrp && td->td_priority < ctd->td_priority)
		ctd->td_flags |= TDF_NEEDRESCHED;
}

} // namespace kernel
