// Argument-string records shared between parent and child, and the
// per-process statistics record.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_PARGS, "proc-args", "Process arguments");
MALLOC_DECLARE(M_SUBPROC);

mtx pargs_ref_lock;

// Header and bytes in one allocation; the count starts at 1.
pargs *
pargs_alloc(int len)
{
	auto *pa = static_cast<pargs *>(malloc(sizeof(pargs) + u_int(len), M_PARGS, M_WAITOK));
	pa->ar_ref = 1;
	pa->ar_length = u_int(len);
	return pa;
}

void
pargs_free(pargs *pa)
{
	free(pa, M_PARGS);
}

void
pargs_hold(pargs *pa)
{
	if (pa == nullptr)
		return;
	mtx_lock(&pargs_ref_lock);
	pa->ar_ref++;
	mtx_unlock(&pargs_ref_lock);
}

void
pargs_drop(pargs *pa)
{
	if (pa == nullptr)
		return;
	mtx_lock(&pargs_ref_lock);
	bool last = --pa->ar_ref == 0;
	mtx_unlock(&pargs_ref_lock);
	if (last)
		pargs_free(pa);
}

pstats *
pstats_alloc()
{
	return static_cast<pstats *>(malloc(sizeof(pstats), M_SUBPROC, M_ZERO | M_WAITOK));
}

// The child starts with no usage and no timers but profiles like its
// parent; fork sets the start time.
void
pstats_fork(pstats *src, pstats *dst)
{
	bzero(dst->p_ru, sizeof(dst->p_ru));
	bzero(dst->p_cru, sizeof(dst->p_cru));
	bzero(dst->p_timer, sizeof(dst->p_timer));
	dst->p_prof = src->p_prof;
}

void
pstats_free(pstats *ps)
{
	free(ps, M_SUBPROC);
}

} // namespace kernel
