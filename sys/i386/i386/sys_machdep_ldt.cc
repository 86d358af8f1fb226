// Private local descriptor tables: reading, setting and allocating user
// descriptors, growing a process's table, sharing and releasing it.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/ldt.h"
#include "machine/pcb.h"
#include "machine/segments.h"
#include "machine/sysarch.h"
#include "machine/trap.h"

namespace kernel {

MALLOC_DECLARE(M_SUBPROC);	// the process record's sub-structures

static_assert(sizeof(ldt) == 136);

namespace {

int ldt_warnings;	// static allocations reported so far
constexpr int NUM_LDT_WARNINGS = 10;

uint32_t
sd_type(const segment_descriptor &sd)
{
	return (sd.sd_hi >> 8) & 0x1f;
}

uint32_t
sd_dpl(const segment_descriptor &sd)
{
	return (sd.sd_hi >> 13) & 3;
}

bool
sd_present(const segment_descriptor &sd)
{
	return sd.sd_hi & 0x8000;
}

segment_descriptor *
ldt_entries(user_ldt *pldt)
{
	return reinterpret_cast<segment_descriptor *>(pldt->ldt_base);
}

void
user_ldt_release(user_ldt *pldt)
{
	free(pldt->ldt_base, M_SUBPROC);
	free(pldt, M_SUBPROC);
}

} // namespace

int
ldt_descriptor_check(segment_descriptor *sd)
{
	uint32_t type = sd_type(*sd);
	if (type == SDT_SYSNULL) {
		sd->sd_hi &= ~0x8000u;
		return 0;
	}
	// System descriptors (TSS, LDT, gates) would hand out kernel rights.
	if (type < 16)
		return EACCES;
	// Conforming code runs at the caller's level only when present.
	if (type >= 28 && !sd_present(*sd))
		return EACCES;
	if (sd_present(*sd) && sd_dpl(*sd) != SEL_UPL)
		return EACCES;
	return 0;
}

user_ldt *
user_ldt_alloc(mdproc *mdp, int len)
{
	if (mtx_owned(&sched_lock))
		mtx_unlock_spin(&sched_lock);
	auto *pldt = static_cast<user_ldt *>(malloc(sizeof(user_ldt), M_SUBPROC, M_WAITOK));
	int entries = (len + NEW_MAX_LD) & ~(NEW_MAX_LD - 1);
	pldt->ldt_base = static_cast<caddr_t>(malloc(size_t(entries) * sizeof(segment_descriptor),
	    M_SUBPROC, M_WAITOK | M_ZERO));
	if (pldt->ldt_base == nullptr) {
		free(pldt, M_SUBPROC);
		mtx_lock_spin(&sched_lock);
		return nullptr;
	}
	pldt->ldt_len = entries;
	pldt->ldt_refcnt = 1;
	pldt->ldt_active = 0;

	mtx_lock_spin(&sched_lock);
	soft_segment_descriptor ssd = {reinterpret_cast<uint32_t>(pldt->ldt_base),
	    uint32_t(entries) * sizeof(segment_descriptor) - 1, SDT_SYSLDT, SEL_KPL, 1, 0, 0, 0, 0};
	ssdtosd(&ssd, &pldt->ldt_sd);
	if (user_ldt *old = mdp->md_ldt; old != nullptr) {
		int n = old->ldt_len < entries ? old->ldt_len : entries;
		bcopy(old->ldt_base, pldt->ldt_base, size_t(n) * sizeof(segment_descriptor));
	} else {
		bcopy(ldt, pldt->ldt_base, sizeof(ldt));
	}
	return pldt;
}

void
set_user_ldt(mdproc *mdp)
{
	gdt[GUSERLDT_SEL] = mdp->md_ldt->ldt_sd;
	cpu_load_ldt(USER_LDT_SEL);
	PCPU_SET(currentldt, int(USER_LDT_SEL));
}

void
user_ldt_free(thread *td)
{
	mdproc *mdp = &td->td_proc->p_md;
	user_ldt *pldt = mdp->md_ldt;
	if (pldt == nullptr)
		return;
	mtx_lock_spin(&sched_lock);
	if (td == curthread) {
		cpu_load_ldt(uint32_t(_default_ldt));
		PCPU_SET(currentldt, _default_ldt);
	}
	mdp->md_ldt = nullptr;
	mtx_unlock_spin(&sched_lock);
	user_ldt_deref(pldt);
}

void
user_ldt_deref(user_ldt *pldt)
{
	mtx_lock_spin(&sched_lock);
	bool last = --pldt->ldt_refcnt == 0;
	mtx_unlock_spin(&sched_lock);
	if (last)
		user_ldt_release(pldt);
}

int
i386_get_ldt(thread *td, i386_ldt_args *uap)
{
	user_ldt *pldt = td->td_proc->p_md.md_ldt;
	u_int n;
	const void *src;
	if (pldt != nullptr) {
		n = u_int(pldt->ldt_len);
		src = pldt->ldt_base;
	} else {
		n = NLDT;
		src = ldt;
	}
	u_int num = uap->num < n ? uap->num : n;
	if (uap->start > n || num > n || uap->start + num > n)
		return EINVAL;
	int error = copyout(static_cast<const segment_descriptor *>(src) + uap->start, uap->descs,
	    num * sizeof(segment_descriptor));
	if (error == 0)
		td->td_retval[0] = register_t(num);
	return error;
}

void
i386_set_ldt_data(thread *td, int start, int num, const segment_descriptor *descs)
{
	bcopy(descs, ldt_entries(td->td_proc->p_md.md_ldt) + start,
	    size_t(num) * sizeof(segment_descriptor));
}

int
i386_ldt_grow(thread *td, int len)
{
	mdproc *mdp = &td->td_proc->p_md;
	if (len > MAX_LD_ENTRIES)
		return ENOMEM;
	if (len < NULL_LDT_BASE_MIN)
		len = NULL_LDT_BASE_MIN;
	if (mdp->md_ldt != nullptr && len <= mdp->md_ldt->ldt_len)
		return 0;
	user_ldt *new_ldt = user_ldt_alloc(mdp, len);	// returns with sched_lock
	if (new_ldt == nullptr) {
		mtx_unlock_spin(&sched_lock);
		return ENOMEM;
	}
	// The process may have got a table while the allocation slept.
	if (user_ldt *pldt = mdp->md_ldt; pldt != nullptr) {
		if (new_ldt->ldt_len > pldt->ldt_len) {
			caddr_t old_base = pldt->ldt_base;
			pldt->ldt_base = new_ldt->ldt_base;
			pldt->ldt_len = new_ldt->ldt_len;
			pldt->ldt_sd = new_ldt->ldt_sd;
			mtx_unlock_spin(&sched_lock);
			free(old_base, M_SUBPROC);
			free(new_ldt, M_SUBPROC);
			mtx_lock_spin(&sched_lock);
		} else {
			mtx_unlock_spin(&sched_lock);
			user_ldt_release(new_ldt);
			return 0;
		}
	} else {
		mdp->md_ldt = new_ldt;
	}
	if (td == curthread)
		set_user_ldt(mdp);
	mtx_unlock_spin(&sched_lock);
	return 0;
}

int
i386_set_ldt(thread *td, i386_ldt_args *uap, segment_descriptor *descs)
{
	mdproc *mdp = &td->td_proc->p_md;

	if (descs == nullptr) {
		// Clearing: start 0 with count 0 means every entry past the
		// default ones.
		if (uap->start == 0 && uap->num == 0) {
			uap->start = NLDT;
			uap->num = MAX_LD_ENTRIES - NLDT;
		}
		if (uap->num == 0)
			return EINVAL;
		mtx_lock_spin(&sched_lock);
		user_ldt *pldt = mdp->md_ldt;
		if (pldt != nullptr && uap->start < u_int(pldt->ldt_len)) {
			u_int end = uap->start + uap->num;
			if (end > u_int(pldt->ldt_len) || end < uap->start)
				end = u_int(pldt->ldt_len);
			bzero(ldt_entries(pldt) + uap->start,
			    (end - uap->start) * sizeof(segment_descriptor));
		}
		mtx_unlock_spin(&sched_lock);
		return 0;
	}

	bool automatic = uap->start == LDT_AUTO_ALLOC && uap->num == 1;
	if (!automatic) {
		if (ldt_warnings++ < NUM_LDT_WARNINGS) {
			printf("Warning: pid %d used static ldt allocation.\n", td->td_proc->p_pid);
			printf("See the i386_set_ldt man page for more info\n");
		}
		if (uap->start >= u_int(MAX_LD_ENTRIES) || uap->num > u_int(MAX_LD_ENTRIES) ||
		    uap->start + uap->num > u_int(MAX_LD_ENTRIES))
			return EINVAL;
	}

	segment_descriptor *checked = descs;
	for (u_int i = 0; i < uap->num; i++) {
		if (int error = ldt_descriptor_check(&checked[i]))
			return error;
	}

	if (automatic) {
		if (int error = i386_ldt_grow(td, NULL_LDT_BASE_MIN))
			return error;
		for (;;) {
			mtx_lock_spin(&sched_lock);
			user_ldt *pldt = mdp->md_ldt;
			segment_descriptor *dp = ldt_entries(pldt);
			for (int i = NLDT; i < pldt->ldt_len; i++) {
				if (sd_type(dp[i]) == SDT_SYSNULL) {
					dp[i] = checked[0];
					mtx_unlock_spin(&sched_lock);
					td->td_retval[0] = i;
					return 0;
				}
			}
			int len = pldt->ldt_len;
			mtx_unlock_spin(&sched_lock);
			if (int error = i386_ldt_grow(td, len + 1))
				return error;
		}
	}

	if (int error = i386_ldt_grow(td, int(uap->start + uap->num)))
		return error;
	mtx_lock_spin(&sched_lock);
	i386_set_ldt_data(td, int(uap->start), int(uap->num), checked);
	mtx_unlock_spin(&sched_lock);
	td->td_retval[0] = register_t(uap->start);
	return 0;
}

} // namespace kernel
