// Resource limits: the shared limits record of a process (copied on
// write) and the limit system calls.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/vmmeter.h"
#include "vm/vm.h"
#include "vm/vm_map.h"
#include "machine/param.h"

namespace kernel {

// The native vector's user stack top and stack protection.
vm_offset_t stack_usrstack = 0xbfbef000;
vm_prot_t stack_prot = VM_PROT_ALL;

MALLOC_DEFINE(M_PLIMIT, "plimit", "plimit structures");

static rlim_t rlmin(rlim_t a, rlim_t b) { return a < b ? a : b; }
static rlim_t rlmax(rlim_t a, rlim_t b) { return a > b ? a : b; }

// The limits array is not zeroed, so the caller must fill it, by lim_copy or by hand, before the
// record is published. The one reference belongs to the caller.
plimit *
lim_alloc()
{
	auto *limp = static_cast<plimit *>(malloc(sizeof(plimit), M_PLIMIT, M_WAITOK));
	limp->pl_refcnt = 1;
	limp->pl_mtx = mtx_pool_alloc(mtxpool_sleep);
	return limp;
}

plimit *
lim_hold(plimit *limp)
{
	mtx_lock(limp->pl_mtx);
	limp->pl_refcnt++;
	mtx_unlock(limp->pl_mtx);
	return limp;
}

void
lim_free(plimit *limp)
{
	mtx_lock(limp->pl_mtx);
	KASSERT(limp->pl_refcnt > 0, ("lim_free: count %d", limp->pl_refcnt));
	// The decision is taken under the mutex, so of two concurrent releases exactly one sees the
	// count reach 0 and frees the record.
	bool last = --limp->pl_refcnt == 0;
	mtx_unlock(limp->pl_mtx);
	if (last)
		free(limp, M_PLIMIT);
}

// Copies only the limits; the count and mutex of dst stay its own.
void
lim_copy(plimit *dst, plimit *src)
{
	bcopy(src->pl_rlimit, dst->pl_rlimit, sizeof(src->pl_rlimit));
}

// Takes no lock. The caller should hold p_mtx, as read_limit does, because kern_setrlimit swaps
// p_limit and may free the old record.
void
lim_rlimit(proc *p, int which, rlimit *rlp)
{
	*rlp = p->p_limit->pl_rlimit[which];
}

rlim_t
lim_cur(proc *p, int which)
{
	return p->p_limit->pl_rlimit[which].rlim_cur;
}

rlim_t
lim_max(proc *p, int which)
{
	return p->p_limit->pl_rlimit[which].rlim_max;
}

void
proc0_limits_init(proc *p)
{
	plimit *limp = lim_alloc();
	for (auto &rl : limp->pl_rlimit)
		rl = {RLIM_INFINITY, RLIM_INFINITY};
	limp->pl_rlimit[RLIMIT_NOFILE] = {maxfiles, maxfiles};
	limp->pl_rlimit[RLIMIT_NPROC] = {maxproc, maxproc};
	// Resident and locked memory are bounded by the memory free now; the
	// stack, data and resident-set defaults follow in vm_init_limits.
	rlim_t freemem = rlim_t(cnt.v_free_count) * PAGE_SIZE;
	limp->pl_rlimit[RLIMIT_RSS].rlim_max = freemem;
	limp->pl_rlimit[RLIMIT_MEMLOCK] = {freemem / 3, freemem};
	p->p_limit = limp;
	p->p_cpulimit = RLIM_INFINITY;
}

// The stack region stays mapped at its largest size; only its top
// soft-limit bytes are accessible.
void
stack_limit_reprotect(proc *p, rlim_t oldlim, rlim_t newlim)
{
	if (p->p_vmspace == nullptr)
		return;
	vm_offset_t addr;
	vm_size_t size;
	vm_prot_t prot;
	// The stack grows down from stack_usrstack, so both cases cover the bytes between the two
	// limits. Raising 0x1000 to 0x4000 opens 0x3000 bytes from 0xbfbeb000; lowering it again
	// closes the same range.
	if (newlim > oldlim) {
		addr = vm_offset_t(stack_usrstack - newlim);
		size = vm_size_t(newlim - oldlim);
		prot = stack_prot;
	} else {
		addr = vm_offset_t(stack_usrstack - oldlim);
		size = vm_size_t(oldlim - newlim);
		prot = VM_PROT_NONE;
	}
	// The size must be widened before addr is truncated, as it needs the offset in the page. With
	// 4 KB pages, going from 0x1000 to 0x1800 gives addr 0xbfbed800 and size 0x800, which become
	// 0xbfbed000 and 0x1000.
	size = round_page(size + (addr & PAGE_MASK));
	addr = trunc_page(addr);
	(void)vm_map_protect(&p->p_vmspace->vm_map, addr, addr + size, prot, false);
}

int
kern_setrlimit(thread *td, u_int which, rlimit *limp)
{
	// The unsigned type turns a negative resource number into a large one, which is refused here
	// too.
	if (which >= u_int(RLIM_NLIMITS))
		return EINVAL;
	if (limp->rlim_cur < 0)
		limp->rlim_cur = RLIM_INFINITY;
	if (limp->rlim_max < 0)
		limp->rlim_max = RLIM_INFINITY;
	proc *p = td->td_proc;
	// Allocation may sleep, so it comes before p_mtx is taken; the refusal path below must
	// therefore free the unused record.
	plimit *newlim = lim_alloc();
	mtx_lock(&p->p_mtx);
	plimit *oldlim = p->p_limit;
	rlimit *alimp = &oldlim->pl_rlimit[which];
	// Both values are compared with the present hard limit, before the soft one is capped. With a
	// hard limit of 100, asking for {50, 80} needs no privilege, but going back to 100 afterwards
	// does.
	if (limp->rlim_cur > alimp->rlim_max || limp->rlim_max > alimp->rlim_max) {
		if (int error = suser_cred(td->td_ucred, SUSER_ALLOWJAIL)) {
			mtx_unlock(&p->p_mtx);
			lim_free(newlim);
			return error;
		}
	}
	if (limp->rlim_cur > limp->rlim_max)
		limp->rlim_cur = limp->rlim_max;
	lim_copy(newlim, oldlim);
	rlim_t oldssiz = 0;
	switch (which) {
	case RLIMIT_CPU:
		mtx_lock_spin(&sched_lock);
		p->p_cpulimit = limp->rlim_cur;
		mtx_unlock_spin(&sched_lock);
		break;
	case RLIMIT_DATA:
		limp->rlim_cur = rlmin(limp->rlim_cur, rlim_t(maxdsiz));
		limp->rlim_max = rlmin(limp->rlim_max, rlim_t(maxdsiz));
		break;
	case RLIMIT_STACK:
		// Saved now because lim_free may release the old record before the stack is reprotected.
		oldssiz = alimp->rlim_cur;
		limp->rlim_cur = rlmin(limp->rlim_cur, rlim_t(maxssiz));
		limp->rlim_max = rlmin(limp->rlim_max, rlim_t(maxssiz));
		break;
	case RLIMIT_NPROC:
		// At least one process is always allowed: a request of 0 is stored as 1.
		limp->rlim_cur = rlmax(rlmin(limp->rlim_cur, maxprocperuid), 1);
		limp->rlim_max = rlmax(rlmin(limp->rlim_max, maxprocperuid), 1);
		break;
	case RLIMIT_NOFILE:
		limp->rlim_cur = rlmin(limp->rlim_cur, maxfilesperproc);
		limp->rlim_max = rlmin(limp->rlim_max, maxfilesperproc);
		break;
	}
	newlim->pl_rlimit[which] = *limp;
	p->p_limit = newlim;
	mtx_unlock(&p->p_mtx);
	// Drops the reference the process held; other holders of the old record keep their limits
	// unchanged.
	lim_free(oldlim);
	// limp still carries the capped value, so the accessible stack matches the limit that was
	// stored.
	if (which == RLIMIT_STACK && limp->rlim_cur != oldssiz)
		stack_limit_reprotect(p, oldssiz, limp->rlim_cur);
	return 0;
}

int
setrlimit(thread *td, __setrlimit_args *uap)
{
	rlimit alim;
	if (int error = copyin(uap->rlp, &alim, sizeof(alim)))
		return error;
	return kern_setrlimit(td, uap->which, &alim);
}

int
osetrlimit(thread *td, osetrlimit_args *uap)
{
	orlimit olim;
	if (int error = copyin(uap->rlp, &olim, sizeof(olim)))
		return error;
	rlimit lim = {olim.rlim_cur, olim.rlim_max};	// sign-extended: -1 is unlimited
	return kern_setrlimit(td, uap->which, &lim);
}

// The process's limit of the resource which, for the get calls.
static int
read_limit(thread *td, u_int which, rlimit *rl)
{
	if (which >= u_int(RLIM_NLIMITS))
		return EINVAL;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	// Copied into the caller's kernel buffer under p_mtx, so that copyout, which can fault and
	// sleep, runs after the unlock.
	lim_rlimit(p, int(which), rl);
	mtx_unlock(&p->p_mtx);
	return 0;
}

int
getrlimit(thread *td, __getrlimit_args *uap)
{
	rlimit rl;
	if (int error = read_limit(td, uap->which, &rl))
		return error;
	return copyout(&rl, uap->rlp, sizeof(rl));
}

int
ogetrlimit(thread *td, ogetrlimit_args *uap)
{
	rlimit rl;
	if (int error = read_limit(td, uap->which, &rl))
		return error;
	// The old record has 32-bit fields. A limit of 0x100000000 would be cut to 0, so anything
	// above 0x7fffffff is reported as 0x7fffffff.
	orlimit olim = {int32_t(rlmin(rl.rlim_cur, 0x7fffffff)),
	    int32_t(rlmin(rl.rlim_max, 0x7fffffff))};
	return copyout(&olim, uap->rlp, sizeof(olim));
}

} // namespace kernel
