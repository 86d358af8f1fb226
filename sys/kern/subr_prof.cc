// Statistical profiling: the kernel profiler's histogram of the kernel's
// program counter, exported through kern.prof, and profil(), which counts
// a process's user program counter in the process's own memory. The
// kernel's tables exist only while profiling is initialised.

#include "sys/clock.h"
#include "sys/errno.h"
#include "sys/gmon.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

// Counts where program counters fall, in two separate ways. For the kernel, kminit allocates one
// block of three tables and fills _gmonparam, kprof_tick adds to the histogram while the state is
// GMON_PROF_ON, and kmupetext swaps in a larger block when the text grows. For a process, profil
// records a user buffer and a scale, addupc_intr notes a tick on the thread, and addupc_task later
// adds it to the buffer with the process mutex dropped.
MALLOC_DEFINE(M_GPROF, "gprof", "kernel profiling buffer");

// Table addresses are held as 32-bit integers, so each use casts them back to pointers. While the
// state is GMON_PROF_UNINIT the addresses and sizes are zero, and reading a table through
// kern.prof yields no bytes.
gmonparam _gmonparam = {GMON_PROF_UNINIT, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, GMON_HISTCOUNTER_TYPE};
int profile_on_boot;

namespace {

// Sizes every table for the text [lowpc, highpc).
void
gmon_size(gmonparam &p)
{
	p.textsize = p.highpc - p.lowpc;
	p.kcountsize = p.textsize / HISTFRACTION;
	p.hashfraction = HASHFRACTION;
	p.fromssize = p.textsize / HASHFRACTION;
	// The product is formed in 64 bits because textsize times ARCDENSITY can exceed 32. The clamp
	// gives small texts MINARCS entries and caps large ones at MAXARCS.
	int32_t limit = int32_t(uint64_t(p.textsize) * ARCDENSITY / 100);
	if (limit < MINARCS)
		limit = MINARCS;
	else if (limit > MAXARCS)
		limit = MAXARCS;
	p.tolimit = limit;
	p.tossize = uint32_t(limit) * sizeof(tostruct);
	p.histcounter_type = GMON_HISTCOUNTER_TYPE;
}

// One zeroed allocation: arcs, then the histogram, then the call sites.
void
gmon_alloc(gmonparam &p)
{
	// M_WAITOK may sleep, so no mutex may be held here; kmupetext allocates before it takes
	// sched_lock.
	auto *cp = static_cast<char *>(
	    malloc(p.tossize + p.kcountsize + p.fromssize, M_GPROF, M_WAITOK | M_ZERO));
	p.tos = uint32_t(uintptr_t(cp));
	p.kcount = uint32_t(uintptr_t(cp + p.tossize));
	p.froms = uint32_t(uintptr_t(cp + p.tossize + p.kcountsize));
}

void
gmon_release(uint32_t tos)
{
	// The arcs come first in the block, so their address is the block's own and this one free
	// releases the three tables. Zero means there is nothing to free.
	if (tos != 0)
		free(reinterpret_cast<void *>(uintptr_t(tos)), M_GPROF);
}

// Table copies for an extension: the new tables are zeroed already.
void
gmon_copy(uint32_t to, uint32_t from, uint32_t len)
{
	if (len != 0)
		bcopy(reinterpret_cast<const void *>(uintptr_t(from)),
		    reinterpret_cast<void *>(uintptr_t(to)), len);
}

void
kprof_clock(bool on)
{
	mtx_lock(&proc0.p_mtx);
	if (on) {
		_gmonparam.profrate = profhz;
		startprofclock(&proc0);
	} else {
		stopprofclock(&proc0);
	}
	mtx_unlock(&proc0.p_mtx);
}

int
kern_prof_state(sysctl_oid *oidp, sysctl_req *req)
{
	// The handler works on a copy, so a plain read or a failed copy leaves the real state
	// untouched and the switch runs for a new value alone.
	int state = _gmonparam.state;
	int error = sysctl_handle_int(oidp, &state, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	switch (state) {
	case GMON_PROF_UNINIT:
		if (_gmonparam.state != GMON_PROF_UNINIT) {
			// The clock is stopped before the tables it feeds are freed.
			kprof_clock(false);
			kmfree();
		}
		return 0;
	case GMON_PROF_OFF:
		if (_gmonparam.state == GMON_PROF_UNINIT)
			(void)kminit();
		_gmonparam.state = GMON_PROF_OFF;
		kprof_clock(false);
		return 0;
	case GMON_PROF_ON:
		if (_gmonparam.state == GMON_PROF_UNINIT)
			(void)kminit();
		// The state stays off until the clock has started, so kprof_tick counts nothing during the
		// change.
		_gmonparam.state = GMON_PROF_OFF;
		kprof_clock(true);
		_gmonparam.state = GMON_PROF_ON;
		return 0;
	default:
		return state == _gmonparam.state ? 0 : EINVAL;
	}
}

} // namespace

int
kminit()
{
	uintptr_t lo, hi;
	gmon_text_bounds(&lo, &hi);
	gmonparam p = _gmonparam;
	// The masks need GMON_TEXT_ROUND to be a power of two. Were it 16, bounds of 0x1009 and 0x2001
	// would widen to 0x1000 and 0x2010.
	p.lowpc = uint32_t(lo & ~uintptr_t(GMON_TEXT_ROUND - 1));
	p.highpc = uint32_t((hi + GMON_TEXT_ROUND - 1) & ~uintptr_t(GMON_TEXT_ROUND - 1));
	gmon_size(p);
	printf("Profiling kernel, textsize=%lu [%jx..%jx]\n", u_long(p.textsize),
	    uintmax_t(p.lowpc), uintmax_t(p.highpc));
	gmon_alloc(p);
	// The state is carried over unchanged; callers set it once the tables are in place.
	p.state = _gmonparam.state;
	_gmonparam = p;
	return 0;
}

void
kmfree()
{
	uint32_t tos;
	{
		mtx_spin_guard g(&sched_lock);
		// The address is saved and the record cleared under sched_lock, and the block is freed
		// after the lock is dropped. A kmupetext that was sleeping in its allocation then sees
		// GMON_PROF_UNINIT and discards its new block.
		tos = _gmonparam.tos;
		_gmonparam.state = GMON_PROF_UNINIT;
		_gmonparam.kcount = _gmonparam.froms = _gmonparam.tos = 0;
		_gmonparam.kcountsize = _gmonparam.fromssize = _gmonparam.tossize = 0;
	}
	gmon_release(tos);
}

void
kmstartup(void *)
{
	if (profile_on_boot == 0)
		return;
	(void)kminit();
	kprof_clock(true);
	_gmonparam.state = GMON_PROF_ON;
}
SYSINIT(kmem, SI_SUB_KPROF, SI_ORDER_FIRST, kmstartup, nullptr);

void
kmupetext(uintptr_t nhighpc)
{
	if (_gmonparam.state == GMON_PROF_UNINIT)
		return;
	gmonparam np = _gmonparam;
	uint32_t oldhigh = np.highpc;
	uint32_t newhigh = uint32_t((nhighpc + GMON_TEXT_ROUND - 1) &
	    ~uintptr_t(GMON_TEXT_ROUND - 1));
	if (newhigh <= oldhigh)
		return;
	np.highpc = newhigh;
	gmon_size(np);
	gmon_alloc(np);	// may sleep
	uint32_t oldtos;
	{
		// One sched_lock section covers the recheck, the copy and the swap, so neither kmfree nor
		// another extension can come between them. The losing block, new or old, is freed after
		// the lock is released.
		mtx_spin_guard g(&sched_lock);
		// Another extension, or a release, got there first.
		if (_gmonparam.highpc != oldhigh || _gmonparam.state == GMON_PROF_UNINIT) {
			oldtos = np.tos;
		} else {
			// lowpc does not move and the tables do not shrink, so old contents fit at the same
			// offsets.
			gmon_copy(np.kcount, _gmonparam.kcount, _gmonparam.kcountsize);
			gmon_copy(np.froms, _gmonparam.froms, _gmonparam.fromssize);
			gmon_copy(np.tos, _gmonparam.tos, _gmonparam.tossize);
			oldtos = _gmonparam.tos;
			// Both may have changed while the allocation slept, so the current values replace
			// those in the earlier snapshot.
			np.state = _gmonparam.state;
			np.profrate = _gmonparam.profrate;
			_gmonparam = np;
		}
	}
	gmon_release(oldtos);
}

// The kernel's histogram, from the profiling clock.
void
kprof_tick(uint32_t pc)
{
	gmonparam &g = _gmonparam;
	if (g.state != GMON_PROF_ON)
		return;
	// A pc below lowpc wraps to a large offset, which the next test rejects explicitly.
	uint32_t off = pc - g.lowpc;
	if (pc < g.lowpc || off >= g.textsize)
		return;
	// The table has one byte per HISTFRACTION bytes of text and a counter takes two, hence the
	// doubled divisor. A counter wraps after 65535.
	reinterpret_cast<uint16_t *>(uintptr_t(g.kcount))[off / (HISTFRACTION * 2)]++;
}

int
sysctl_kern_prof(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	const int *name = static_cast<const int *>(arg1);
	if (arg2 != 1)
		return ENOTDIR;
	// The tables and the parameter record are read-only: the record holds
	// kernel addresses the profiling clock writes through.
	if (name[0] != GPROF_STATE && name[0] >= 0 && name[0] <= GPROF_GMONPARAM &&
	    req->newptr != nullptr)
		return EPERM;
	gmonparam &g = _gmonparam;
	switch (name[0]) {
	case GPROF_STATE:
		return kern_prof_state(oidp, req);
	case GPROF_COUNT:
		return SYSCTL_OUT(req, reinterpret_cast<void *>(uintptr_t(g.kcount)), g.kcountsize);
	case GPROF_FROMS:
		return SYSCTL_OUT(req, reinterpret_cast<void *>(uintptr_t(g.froms)), g.fromssize);
	case GPROF_TOS:
		return SYSCTL_OUT(req, reinterpret_cast<void *>(uintptr_t(g.tos)), g.tossize);
	case GPROF_GMONPARAM:
		return SYSCTL_OUT(req, &g, sizeof(g));
	default:
		return EOPNOTSUPP;
	}
}
SYSCTL_NODE(_kern, 16, prof, CTLFLAG_RW, sysctl_kern_prof, "");

long
profil_counter_index(const uprof &pr, uint32_t pc)
{
	if (pc < pr.pr_off)
		return -1;
	// pr_scale is a 16-bit fraction, 0x10000 meaning one buffer byte per text byte. The product
	// needs 64 bits, and clearing the low bit aligns to a 16-bit counter. At scale 0x8000, offsets
	// 100 and 102 give 50 and 51, and both land on 50.
	uint64_t index = ((uint64_t(pc - pr.pr_off) * pr.pr_scale) >> 16) & ~uint64_t(1);
	if (index >= pr.pr_size)
		return -1;
	return long(index);
}

int
profil(thread *td, profil_args *uap)
{
	if (uap->scale > (1u << 16))
		return EINVAL;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	if (uap->scale == 0) {
		stopprofclock(p);
	} else {
		{
			// The settings are written under both locks, so a reader may hold either one:
			// addupc_intr holds sched_lock, addupc_task the process mutex. They are complete
			// before the clock starts.
			mtx_spin_guard g(&sched_lock);
			uprof &pr = p->p_stats->p_prof;
			pr.pr_base = uint32_t(uap->samples.addr());
			pr.pr_size = uint32_t(uap->size);
			pr.pr_off = uint32_t(uap->offset);
			pr.pr_scale = uap->scale;
		}
		startprofclock(p);
	}
	mtx_unlock(&p->p_mtx);
	return 0;
}

// Interrupt context cannot touch user memory, so the tick waits for the
// thread's next AST.
void
addupc_intr(thread *td, uint32_t pc, u_int ticks)
{
	if (ticks == 0)
		return;
	proc *p = td->td_proc;
	mtx_spin_guard g(&sched_lock);
	if (p->p_stats == nullptr || profil_counter_index(p->p_stats->p_prof, pc) < 0)
		return;
	td->td_profil_addr = pc;
	td->td_profil_ticks = ticks;
	td->td_pflags |= TDP_OWEUPC;
	td->td_flags |= TDF_ASTPENDING;
}

void
addupc_task(thread *td, uint32_t pc, u_int ticks)
{
	proc *p = td->td_proc;
	if (ticks == 0)
		return;
	mtx_lock(&p->p_mtx);
	if ((p->p_flag & P_PROFIL) == 0 || p->p_stats == nullptr) {
		mtx_unlock(&p->p_mtx);
		return;
	}
	// The count marks this thread as busy with the user buffer while the mutex is dropped for
	// copyin and copyout. index and base are taken together first, so a concurrent profil cannot
	// mix old and new settings.
	p->p_profthreads++;
	long index = profil_counter_index(p->p_stats->p_prof, pc);
	uint32_t base = p->p_stats->p_prof.pr_base;
	mtx_unlock(&p->p_mtx);
	bool failed = false;
	if (index >= 0) {
		auto addr = user_ptr<uint16_t>::from_addr(base + uint32_t(index));
		uint16_t count;
		failed = copyin(addr, &count, sizeof(count)) != 0;
		if (!failed) {
			// The sum is cut to 16 bits: 65530 plus 10 ticks stores 4.
			count = uint16_t(count + ticks);
			failed = copyout(&count, addr, sizeof(count)) != 0;
		}
	}
	mtx_lock(&p->p_mtx);
	if (--p->p_profthreads == 0 && (p->p_flag & P_STOPPROF)) {
		// Someone is stopping the profiling already: let them finish.
		wakeup(&p->p_profthreads);
	} else if (failed) {
		// A buffer that cannot be read or written ends the profiling.
		stopprofclock(p);
	}
	mtx_unlock(&p->p_mtx);
}

// The compiler's constructor list is empty in this kernel.
void
tcov_init(void *)
{
}
SYSINIT(tcov, SI_SUB_KPROF, SI_ORDER_SECOND, tcov_init, nullptr);

// C linkage keeps the symbol name unmangled, so code that refers to it by this name links.
extern "C" void
__bb_fork_func()
{
}

} // namespace kernel
