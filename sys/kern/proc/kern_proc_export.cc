// The exported process records: filling kinfo_proc from a process and
// its threads.

#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/tty.h"
#include "sys/ucred.h"
#include "sys/user.h"
#include "fs/devfs/devfs.h"
#include "vm/vm_map.h"

namespace kernel {

namespace {

// Flattens a process and its threads into kinfo_proc, the fixed record that process queries copy
// out, with kernel pointers cut to 32-bit values. The process-wide step clears the record, so it
// has to run before the thread step, which then fills or overwrites the per-thread fields. Signal
// actions, scheduling data and session data are read under separate locks, so a record is not one
// atomic snapshot.
uint32_t
kaddr(const void *p)
{
	return uint32_t(uintptr_t(p));
}

// Adds two normalized times, carrying at most once because two microsecond parts below 1000000 sum
// to less than 2000000. For example 1.7 s plus 2.6 s gives 3 s and 1300000 us, stored as 4 s and
// 300000 us.
void
timeval_add(kinfo_timeval *dst, const timeval &a, const timeval &b)
{
	int32_t sec = int32_t(a.tv_sec + b.tv_sec);
	int32_t usec = int32_t(a.tv_usec + b.tv_usec);
	if (usec >= 1000000) {
		sec++;
		usec -= 1000000;
	}
	dst->tv_sec = sec;
	dst->tv_usec = usec;
}

void
fill_rusage_times(rusage *ru, const timeval &ut, const timeval &st)
{
	ru->ru_utime.tv_sec = int32_t(ut.tv_sec);
	ru->ru_utime.tv_usec = int32_t(ut.tv_usec);
	ru->ru_stime.tv_sec = int32_t(st.tv_sec);
	ru->ru_stime.tv_usec = int32_t(st.tv_usec);
}

} // namespace

void
fill_kinfo_proc_only(proc *p, kinfo_proc *kp)
{
	// Records are built in uninitialized stack storage and copied out whole, so clearing comes
	// first; fields skipped below then read as zero.
	bzero(kp, sizeof(*kp));
	kp->ki_structsize = KINFO_PROC_SIZE;
	kp->ki_args = kaddr(p->p_args);
	kp->ki_paddr = kaddr(p);
	kp->ki_tracep = kaddr(p->p_tracevp);
	kp->ki_textvp = kaddr(p->p_textvp);
	kp->ki_fd = kaddr(p->p_fd);
	kp->ki_vmspace = kaddr(p->p_vmspace);
	if (ucred *cr = p->p_ucred) {
		kp->ki_uid = cr->cr_uid;
		kp->ki_ruid = cr->cr_ruid;
		kp->ki_svuid = cr->cr_svuid;
		kp->ki_rgid = cr->cr_rgid;
		kp->ki_svgid = cr->cr_svgid;
		// The record has room for KI_NGROUPS groups; a longer list is cut, and ki_ngroups reports
		// the cut count, not the credential's own.
		int n = cr->cr_ngroups < KI_NGROUPS ? cr->cr_ngroups : KI_NGROUPS;
		kp->ki_ngroups = int16_t(n);
		for (int i = 0; i < n; i++)
			kp->ki_groups[i] = cr->cr_groups[i];
		if (cr->cr_prison != nullptr)
			kp->ki_flag |= KI_FLAG_JAILED;
	}
	if (sigacts *ps = p->p_sigacts) {
		mtx_lock(&ps->ps_mtx);
		kp->ki_sigignore = ps->ps_sigignore;
		kp->ki_sigcatch = ps->ps_sigcatch;
		mtx_unlock(&ps->ps_mtx);
	}
	mtx_lock_spin(&sched_lock);
	if (p->p_state != PRS_NEW && p->p_state != PRS_ZOMBIE && p->p_vmspace != nullptr) {
		vmspace *vm = p->p_vmspace;
		kp->ki_size = uint32_t(vm->vm_map.size);
		long rss = vmspace_resident_count(vm);
		// Kernel stacks count as resident memory: a thread's main stack only while it is not
		// swapped out, an alternate stack whenever it has an object.
		for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td)) {
			if (!TD_IS_SWAPPED(td))
				rss += td->td_kstack_pages;
			if (td->td_altkstack_obj != nullptr)
				rss += td->td_altkstack_pages;
		}
		kp->ki_rssize = int32_t(rss);
		kp->ki_swrss = vm->vmspace_swap_rss;
		kp->ki_tsize = vm->vmspace_text_pages;
		kp->ki_dsize = vm->vmspace_data_pages;
		kp->ki_ssize = vm->vmspace_stack_pages;
	}
	if ((p->p_sflag & PS_INMEM) && p->p_stats != nullptr) {
		// p_start counts from boot, so adding boottime gives wall-clock time; microsecond parts of
		// 800000 and 500000 make 1300000, carried to one more second and 300000.
		kp->ki_start.tv_sec = int32_t(boottime.tv_sec + p->p_stats->p_start[0]);
		kp->ki_start.tv_usec = int32_t(boottime.tv_usec + p->p_stats->p_start[1]);
		if (kp->ki_start.tv_usec >= 1000000) {
			kp->ki_start.tv_sec++;
			kp->ki_start.tv_usec -= 1000000;
		}
		// The raw copy fills ru_utime and ru_stime as well; fill_rusage_times replaces them with
		// calcru's figures, so it has to run after this loop.
		for (int i = 0; i < 18; i++)
			reinterpret_cast<int32_t *>(&kp->ki_rusage)[i] = int32_t(p->p_stats->p_ru[i]);
		// sched_lock is dropped around calcru and calccru and then taken again; fields filled
		// before and after this gap come from separate holds of the lock.
		mtx_unlock_spin(&sched_lock);
		timeval ut, st;
		calcru(p, &ut, &st);
		fill_rusage_times(&kp->ki_rusage, ut, st);
		calccru(p, &ut, &st);
		fill_rusage_times(&kp->ki_rusage_ch, ut, st);
		timeval_add(&kp->ki_childtime, ut, st);
		mtx_lock_spin(&sched_lock);
	}
	kp->ki_runtime = kinfo_runtime_usec(uint64_t(p->p_rux.rux_runtime.sec),
	    p->p_rux.rux_runtime.frac);
	kp->ki_sflag = p->p_sflag;
	kp->ki_swtime = p->p_swtime;
	kp->ki_pid = p->p_pid;
	kp->ki_nice = p->p_nice;
	mtx_unlock_spin(&sched_lock);
	// Stays all ones when no terminal device is found; the zero left by bzero could be taken for a
	// device number.
	kp->ki_tdev = 0xffffffffu;
	if (pgrp *pg = p->p_pgrp) {
		kp->ki_pgid = pg->pg_id;
		kp->ki_jobc = int16_t(pg->pg_jobc);
		if (session *sp = pg->pg_session) {
			mtx_lock(&sp->s_mtx);
			kp->ki_sid = sp->s_sid;
			strlcpy(kp->ki_login, sp->s_login, sizeof(kp->ki_login));
			if (sp->s_ttyvp != nullptr)
				kp->ki_kiflag |= KI_CTTY;
			if (SESS_LEADER(p))
				kp->ki_kiflag |= KI_SLEADER;
			tty *tp = sp->s_ttyp;
			mtx_unlock(&sp->s_mtx);
			if ((p->p_flag & P_CONTROLT) && tp != nullptr) {
				if (tp->t_dev != nullptr)
					kp->ki_tdev = uint32_t(dev2udev(tp->t_dev));
				kp->ki_tpgid = tp->t_pgrp != nullptr ? tp->t_pgrp->pg_id : NO_PID;
				if (tp->t_session != nullptr)
					kp->ki_tsid = tp->t_session->s_sid;
			}
		}
	}
	if (p->p_comm[0] != '\0') {
		strlcpy(kp->ki_comm, p->p_comm, sizeof(kp->ki_comm));
		strlcpy(kp->ki_ocomm, p->p_comm, sizeof(kp->ki_ocomm));
	}
	if (p->p_sysent != nullptr && p->p_sysent->sv_name != nullptr)
		strlcpy(kp->ki_emul, p->p_sysent->sv_name, sizeof(kp->ki_emul));
	kp->ki_siglist = p->p_siglist;
	kp->ki_xstat = p->p_xstat;
	kp->ki_acflag = p->p_acflag;
	kp->ki_lock = char(p->p_lock);
	if (p->p_pptr != nullptr)
		kp->ki_ppid = p->p_pptr->p_pid;
	kp->ki_flag |= p->p_flag;
	kp->ki_traceflag = p->p_traceflag;
	kp->ki_rflag = p->p_rflag;
	kp->ki_numthreads = p->p_numthreads;
}

// Caller holds the process mutex; the thread fields are read under
// sched_lock here.
void
fill_kinfo_thread(thread *td, kinfo_proc *kp)
{
	proc *p = td->td_proc;
	ksegrp *kg = td->td_ksegrp;
	mtx_lock_spin(&sched_lock);
	if (td->td_wmesg != nullptr)
		strlcpy(kp->ki_wmesg, td->td_wmesg, sizeof(kp->ki_wmesg));
	else
		bzero(kp->ki_wmesg, sizeof(kp->ki_wmesg));
	if (TD_ON_LOCK(td)) {
		kp->ki_kiflag |= KI_LOCKBLOCK;
		if (td->td_lockname != nullptr)
			strlcpy(kp->ki_lockname, td->td_lockname, sizeof(kp->ki_lockname));
	} else {
		// Cleared explicitly because one record may be refilled for thread after thread, and a
		// lock name from the previous one must not remain.
		kp->ki_kiflag &= ~KI_LOCKBLOCK;
		bzero(kp->ki_lockname, sizeof(kp->ki_lockname));
	}
	if (p->p_state == PRS_NORMAL) {
		// The first match wins: a runnable or running thread shows SRUN even in a process told to
		// stop, while a sleeping thread there shows SSTOP, not SSLEEP.
		if (TD_ON_RUNQ(td) || TD_CAN_RUN(td) || TD_IS_RUNNING(td))
			kp->ki_stat = SRUN;
		else if (P_SHOULDSTOP(p))
			kp->ki_stat = SSTOP;
		else if (TD_IS_SLEEPING(td))
			kp->ki_stat = SSLEEP;
		else if (TD_ON_LOCK(td))
			kp->ki_stat = SLOCK;
		else
			kp->ki_stat = SWAIT;
	} else if (p->p_state == PRS_ZOMBIE) {
		kp->ki_stat = SZOMB;
	} else {
		kp->ki_stat = SIDL;
	}
	kp->ki_wchan = kaddr(td->td_wchan);
	kp->ki_tid = td->td_tid;
	kp->ki_oncpu = td->td_oncpu;
	kp->ki_lastcpu = td->td_lastcpu;
	kp->ki_pctcpu = sched_pctcpu(td);
	if (kg != nullptr) {
		kp->ki_estcpu = kg->kg_estcpu;
		kp->ki_slptime = kg->kg_slptime;
		kp->ki_pri[0] = kg->kg_pri_class;
		kp->ki_pri[3] = kg->kg_user_pri;
	}
	kp->ki_pri[1] = td->td_priority;
	kp->ki_pri[2] = td->td_base_pri;
	kp->ki_pcb = kaddr(td->td_pcb);
	kp->ki_kstack = uint32_t(td->td_kstack);
	kp->ki_tdflags = td->td_flags;
	for (int i = 0; i < 4; i++)
		kp->ki_siglist.__bits[i] |= td->td_siglist.__bits[i];
	kp->ki_sigmask = td->td_sigmask;
	mtx_unlock_spin(&sched_lock);
}

// Describes only the first thread; with no thread, the thread fields keep the zeros from
// fill_kinfo_proc_only.
void
fill_kinfo_proc(proc *p, kinfo_proc *kp)
{
	fill_kinfo_proc_only(p, kp);
	if (thread *td = p->p_threads.first())
		fill_kinfo_thread(td, kp);
}

} // namespace kernel
