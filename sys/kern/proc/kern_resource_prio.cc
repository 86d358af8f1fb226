// Nice values, real-time priorities and resource usage of processes.

#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"

namespace kernel {

// Reads and sets the scheduling standing of processes and reports their resource usage.
// getpriority and setpriority resolve their target to one process, a group or a user and hand a
// small function to the iterators, which run it with each visible process locked; changes go
// through donice, which checks permission and bounds the value. rtprio works on thread groups
// instead, converting between the user's record and a group's class and priority. p_mtx is taken
// before sched_lock, and user memory is copied with neither held.
int
donice(thread *td, proc *p, int n)
{
	if (int error = p_cansched(td, p))
		return error;
	if (n > PRIO_MAX)
		n = PRIO_MAX;
	if (n < PRIO_MIN)
		n = PRIO_MIN;
	// Compared after bounding, so a process already at PRIO_MIN may ask for a still lower value
	// without privilege: the request becomes equal to p_nice.
	if (n < p->p_nice && suser(td) != 0)
		return EACCES;
	mtx_lock_spin(&sched_lock);
	sched_nice(p, n);
	mtx_unlock_spin(&sched_lock);
	return 0;
}

namespace {

// Calls fn on every member of a group that the caller may see; the
// member is locked during the call.
template <typename Fn>
int
for_visible_members(thread *td, pid_t who, Fn fn)
{
	// proctree_lock is held until the group's own mutex is, so the group cannot go away between
	// lookup and lock. From then on pg_mtx alone guards the member list.
	sx_slock(&proctree_lock);
	pgrp *pg;
	if (who == 0) {
		pg = td->td_proc->p_pgrp;
		mtx_lock(&pg->pg_mtx);
	} else if ((pg = pgfind(who)) == nullptr) {
		sx_sunlock(&proctree_lock);
		// A missing group is no error here; the callers notice that no process was visited and
		// return ESRCH.
		return 0;
	}
	sx_sunlock(&proctree_lock);
	for (proc *p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p)) {
		mtx_lock(&p->p_mtx);
		if (p_cansee(td, p) == 0)
			fn(p);
		mtx_unlock(&p->p_mtx);
	}
	mtx_unlock(&pg->pg_mtx);
	return 0;
}

template <typename Fn>
void
for_visible_user(thread *td, uid_t who, Fn fn)
{
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		mtx_lock(&p->p_mtx);
		// cr_uid is the effective user id. The null test skips a process that has no credential
		// yet, and p_mtx covers the whole look at p_ucred.
		if (p->p_ucred != nullptr && p->p_ucred->cr_uid == who && p_cansee(td, p) == 0)
			fn(p);
		mtx_unlock(&p->p_mtx);
	}
	sx_sunlock(&allproc_lock);
}

} // namespace

int
getpriority(thread *td, getpriority_args *uap)
{
	// One above the highest nice value serves as the mark for nothing found, since 0 and negative
	// numbers are real answers.
	int low = PRIO_MAX + 1;
	int error = 0;
	auto take = [&](proc *p) {
		if (p->p_nice < low)
			low = p->p_nice;
	};
	switch (uap->which) {
	case PRIO_PROCESS:
		if (uap->who == 0) {
			low = td->td_proc->p_nice;
		} else if (proc *p = pfind(uap->who)) {
			if (p_cansee(td, p) == 0)
				low = p->p_nice;
			mtx_unlock(&p->p_mtx);
		}
		break;
	case PRIO_PGRP:
		error = for_visible_members(td, uap->who, take);
		break;
	case PRIO_USER:
		for_visible_user(td, uap->who == 0 ? td->td_ucred->cr_uid : uid_t(uap->who), take);
		break;
	default:
		return EINVAL;
	}
	if (low == PRIO_MAX + 1 && error == 0)
		error = ESRCH;
	td->td_retval[0] = low;
	return error;
}

int
setpriority(thread *td, setpriority_args *uap)
{
	int found = 0, error = 0;
	auto apply = [&](proc *p) {
		error = donice(td, p, uap->prio);
		found++;
	};
	switch (uap->which) {
	case PRIO_PROCESS:
		if (uap->who == 0) {
			proc *self = td->td_proc;
			mtx_lock(&self->p_mtx);
			error = donice(td, self, uap->prio);
			mtx_unlock(&self->p_mtx);
			found++;
		} else if (proc *p = pfind(uap->who)) {
			// An existing process that may not be seen still counts.
			if (p_cansee(td, p) == 0)
				error = donice(td, p, uap->prio);
			found++;
			mtx_unlock(&p->p_mtx);
		}
		break;
	case PRIO_PGRP:
		(void)for_visible_members(td, uap->who, apply);
		break;
	case PRIO_USER:
		for_visible_user(td, uap->who == 0 ? td->td_ucred->cr_uid : uid_t(uap->who),
		    apply);
		break;
	default:
		return EINVAL;
	}
	if (found == 0 && error == 0)
		error = ESRCH;
	return error;
}

struct rtprio_rec {
	uint16_t type;
	uint16_t prio;
};
static_assert(sizeof(rtprio_rec) == 4);
enum : uint16_t { RTP_PRIO_FIFO_BIT = 8, RTP_PRIO_MAX = 31 };

// Called with sched_lock held. The record is checked in full before the group is touched, so on
// EINVAL the group keeps its old class and priority.
static int
rtp_to_pri(rtprio_rec *rtp, ksegrp *kg)
{
	if (rtp->prio > RTP_PRIO_MAX)
		return EINVAL;
	// Each class has a band of 32 values. The prio check above keeps the sum in its band and
	// within u_char: the last idle value is 224 + 31 = 255.
	int base;
	switch (rtp->type & ~RTP_PRIO_FIFO_BIT) {
	case PRI_REALTIME: base = 128; break;
	case PRI_TIMESHARE: base = 160; break;
	case PRI_IDLE: base = 224; break;
	default: return EINVAL;
	}
	kg->kg_pri_class = u_char(rtp->type);
	kg->kg_user_pri = u_char(base + rtp->prio);
	// Only the running thread, if it belongs to this group, gets the new priority at once.
	if (curthread->td_ksegrp == kg)
		sched_prio(curthread, kg->kg_user_pri);
	return 0;
}

// The reverse of rtp_to_pri: a real-time group with kg_user_pri 133 is reported as prio 5.
static void
pri_to_rtp(ksegrp *kg, rtprio_rec *rtp)
{
	switch (kg->kg_pri_class) {
	case PRI_REALTIME: rtp->prio = uint16_t(kg->kg_user_pri - 128); break;
	case PRI_TIMESHARE: rtp->prio = uint16_t(kg->kg_user_pri - 160); break;
	case PRI_IDLE: rtp->prio = uint16_t(kg->kg_user_pri - 224); break;
	default: break;
	}
	rtp->type = kg->kg_pri_class;
}

int
rtprio(thread *td, rtprio_args *uap)
{
	rtprio_rec rtp = {};
	// The copy can fault and sleep, so it is done before the process is locked. Its error is kept
	// back and reported only after the permission check.
	int cierror = uap->function == 1 ? copyin(uap->rtp, &rtp, sizeof(rtp)) : 0;
	proc *p = uap->pid == 0 ? td->td_proc : pfind(uap->pid);
	if (p == nullptr)
		return ESRCH;
	// pfind returns the process locked, so the caller's own process is locked here to make both
	// paths equal.
	if (uap->pid == 0)
		mtx_lock(&p->p_mtx);
	int error = 0;
	switch (uap->function) {
	case 0:
		if ((error = p_cansee(td, p)) != 0)
			break;
		if (uap->pid == 0) {
			pri_to_rtp(td->td_ksegrp, &rtp);
		} else {
			// Starts from the last idle value and keeps the smallest type, then the smallest prio;
			// two groups of one type at 20 and 5 give 5.
			rtp = {PRI_IDLE, RTP_PRIO_MAX};
			for (ksegrp *kg = p->p_ksegrps.first(); kg; kg = p->p_ksegrps.next(kg)) {
				rtprio_rec r = {};
				pri_to_rtp(kg, &r);
				if (r.type < rtp.type || (r.type == rtp.type && r.prio < rtp.prio))
					rtp = r;
			}
		}
		mtx_unlock(&p->p_mtx);
		return copyout(&rtp, uap->rtp, sizeof(rtp));
	case 1:
		if ((error = p_cansched(td, p)) != 0 || (error = cierror) != 0)
			break;
		// Without privilege a caller may only put itself into the time-sharing class.
		if (suser(td) != 0 && (uap->pid != 0 || rtp.type != PRI_TIMESHARE)) {
			error = EPERM;
			break;
		}
		mtx_lock_spin(&sched_lock);
		if (uap->pid == 0) {
			error = rtp_to_pri(&rtp, td->td_ksegrp);
		} else {
			// Refusal depends on rtp alone, so a bad record fails at the first group and leaves no
			// process half changed.
			for (ksegrp *kg = p->p_ksegrps.first(); kg && error == 0;
			     kg = p->p_ksegrps.next(kg))
				error = rtp_to_pri(&rtp, kg);
		}
		mtx_unlock_spin(&sched_lock);
		break;
	default:
		error = EINVAL;
		break;
	}
	mtx_unlock(&p->p_mtx);
	return error;
}

static void
to_rusage_tv(const timeval &tv, rusage_tv *out)
{
	out->tv_sec = int32_t(tv.tv_sec);
	out->tv_usec = int32_t(tv.tv_usec);
}

int
kern_getrusage(thread *td, int who, rusage *rup)
{
	proc *p = td->td_proc;
	timeval ut, st;
	mtx_lock(&p->p_mtx);
	switch (who) {
	case RUSAGE_SELF:
		bcopy(p->p_stats->p_ru, rup, sizeof(*rup));
		calcru(p, &ut, &st);
		break;
	case RUSAGE_CHILDREN:
		bcopy(p->p_stats->p_cru, rup, sizeof(*rup));
		calccru(p, &ut, &st);
		break;
	default:
		mtx_unlock(&p->p_mtx);
		return EINVAL;
	}
	mtx_unlock(&p->p_mtx);
	// The times in the copied record are replaced by the ones just computed from run time and
	// ticks.
	to_rusage_tv(ut, &rup->ru_utime);
	to_rusage_tv(st, &rup->ru_stime);
	return 0;
}

int
getrusage(thread *td, getrusage_args *uap)
{
	rusage ru;
	if (int error = kern_getrusage(td, uap->who, &ru))
		return error;
	return copyout(&ru, uap->rusagep, sizeof(ru));
}

} // namespace kernel
