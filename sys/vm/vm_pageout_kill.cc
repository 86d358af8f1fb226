// The pageout daemon's last resorts while memory stays short: the
// low-memory notice to init, and (only when enabled) the kill of the
// largest process once swap has run out.

#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/vm_map.h"
#include "vm/vm_pageout.h"

namespace kernel {

// Tells init that memory is short, at a limited rate, and, when the sysctl allows it, kills the
// biggest eligible process. The scan calls signal_low_mem while the paging target is unmet, and
// vm_pageout_kill_largest once vm_pageout_kill_wanted agrees. The victim comes back from
// vm_pageout_kill_choose with its process mutex still held, and the killer releases it after the
// kill. The notice is on by default and the kill is off.
int vm_pageout_kill_bigprocs;
int low_mem_sig_enabled = 1;
int low_mem_sig_interval = 1;
int low_mem_sig_count;
int32_t low_mem_sig_last;	// wall-clock second of the last notice
int32_t low_mem_msg_last;	// and of the last message about one

SYSCTL_INT(_vm, OID_AUTO, vmkill_bigprocs, CTLFLAG_RW, &vm_pageout_kill_bigprocs, 0, "");
SYSCTL_INT(_vm, OID_AUTO, low_mem_sig_enabled, CTLFLAG_RW, &low_mem_sig_enabled, 0, "");
SYSCTL_INT(_vm, OID_AUTO, low_mem_sig_interval, CTLFLAG_RW, &low_mem_sig_interval, 0, "");
SYSCTL_INT(_vm, OID_AUTO, low_mem_sig_count, CTLFLAG_RD, &low_mem_sig_count, 0, "");

namespace {

// Starting at -21 makes the first listing due even at uptime 0, since 0 - (-21) meets the
// 21-second limit.
int32_t kill_listing_last = -21;	// uptime of the last candidate listing

} // namespace

bool
signal_low_mem_due(int32_t now)
{
	// A zero interval would make a notice due on every call, so it is written back as 1.
	if (low_mem_sig_interval == 0)
		low_mem_sig_interval = 1;
	return low_mem_sig_count == 0 || now - low_mem_sig_last >= low_mem_sig_interval;
}

void
signal_low_mem()
{
	int32_t now = time_second;
	if (!signal_low_mem_due(now) || initproc == nullptr)
		return;
	mtx_lock(&initproc->p_mtx);
	psignal(initproc, SIGNO_URG);
	mtx_unlock(&initproc->p_mtx);
	low_mem_sig_last = now;
	low_mem_sig_count++;
	// Signals may go out every interval, but after the first one the log message waits at least
	// 180 seconds.
	if (low_mem_sig_count == 1 || now - low_mem_msg_last >= 180) {
		kern_log(LOG_WARNING,
		    "KERNEL_MEMORY_CRITICAL: System low on free memory, notifying init (#%d).\n",
		    low_mem_sig_count);
		low_mem_msg_last = now;
	}
}

bool
vm_pageout_kill_wanted(int pass)
{
	if (pass == 0 || vm_pageout_kill_bigprocs == 0)
		return false;
	// Low swap alone does not justify a kill: free plus cached pages must also be under the
	// minimum, or swap must be marked full with the target unmet.
	bool below_min = cnt.v_free_count + cnt.v_cache_count < cnt.v_free_min;
	return (swap_pager_avail < 64 && below_min) ||
	    (swap_pager_full != 0 && vm_paging_target() > 0);
}

bool
vm_pageout_kill_exempt(const proc *p, bool swap_left)
{
	if (p->p_flag & (P_SYSTEM | P_PROTECTED))
		return true;
	if (p->p_pid == 1)
		return true;
	// Pid 47 is spared while any swap is left and becomes eligible at zero; pid 48 never gets this
	// protection.
	return p->p_pid < 48 && swap_left;
}

namespace {

// Every thread runnable, running or asleep: none stopped or blocked on a
// lock, so the kill is delivered and its memory goes soon.
bool
threads_killable(proc *p)
{
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td)) {
		if (TD_IS_RUNNING(td) || TD_ON_RUNQ(td) || TD_IS_SLEEPING(td) ||
		    td->td_state == TDS_CAN_RUN)
			continue;
		return false;
	}
	return true;
}

} // namespace

proc *
vm_pageout_kill_choose(bool listing)
{
	bool swap_left = swap_pager_avail > 0;
	proc *bigproc = nullptr;
	long bigsize = 0;
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		// Only try-locks are used here, because the best candidate's mutex may already be held and
		// waiting for another could deadlock.
		if (!mtx_trylock(&p->p_mtx))
			continue;
		if (vm_pageout_kill_exempt(p, swap_left) || p->p_state != PRS_NORMAL ||
		    p->p_vmspace == nullptr) {
			mtx_unlock(&p->p_mtx);
			continue;
		}
		mtx_lock_spin(&sched_lock);
		bool killable = threads_killable(p);
		mtx_unlock_spin(&sched_lock);
		vm_map *map = &p->p_vmspace->vm_map;
		if (!killable || !vm_map_trylock_read(map)) {
			mtx_unlock(&p->p_mtx);
			continue;
		}
		long swap = vmspace_swap_count(p->p_vmspace);
		long resident = vmspace_resident_count(p->p_vmspace);
		vm_map_unlock_read(map);
		if (listing)
			kern_log(LOG_ERR, "\t%s resident size %d swap size %d\n", p->p_comm,
			    int(resident), int(swap));
		long size = swap + resident;
		// Strictly greater, so the first of equals wins and a process of size 0 is never chosen.
		// Sizes 300, 500, 500 pick the second, dropping the first one's mutex.
		if (size > bigsize) {
			if (bigproc != nullptr)
				mtx_unlock(&bigproc->p_mtx);
			bigproc = p;
			bigsize = size;
		} else {
			mtx_unlock(&p->p_mtx);
		}
	}
	sx_sunlock(&allproc_lock);
	return bigproc;
}

void
vm_pageout_kill_largest()
{
	bool listing = time_uptime - kill_listing_last >= 21;
	if (listing) {
		kill_listing_last = time_uptime;
		kern_log(LOG_ERR, "All together now...Somebody please give me some more memory!\n");
		kern_log(LOG_ERR, "List of processes ....\n");
	}
	proc *bigproc = vm_pageout_kill_choose(listing);
	if (bigproc == nullptr)
		return;
	killproc(bigproc, "out of swap space");
	mtx_lock_spin(&sched_lock);
	// The best priority lets the victim run soon, so that it exits and gives its memory back.
	sched_nice(bigproc, PRIO_MIN);
	mtx_unlock_spin(&sched_lock);
	mtx_unlock(&bigproc->p_mtx);
	wakeup(&cnt.v_free_count);
}

} // namespace kernel
