// Counting semaphores.

#include "sys/sema.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a count under sema_mtx that posters add to and waiters take from. Waiters sleep on sema_cv
// while the count is zero, and a post wakes one of them. A woken thread tests the count again
// before taking a unit, because another thread may have taken it first.
void
sema_init(sema *sema, int value, const char *description)
{
	bzero(sema, sizeof(*sema));
	mtx_init(&sema->sema_mtx, description, "sema backing lock", MTX_DEF | MTX_NOWITNESS | MTX_QUIET);
	cv_init(&sema->sema_cv, description);
	sema->sema_value = value;
}

void
sema_destroy(sema *sema)
{
	mtx_destroy(&sema->sema_mtx);
	cv_destroy(&sema->sema_cv);
}

void
_sema_post(sema *sema, const char *, int)
{
	mtx_guard g(&sema->sema_mtx);
	sema->sema_value++;
	if (sema->sema_waiters && sema->sema_value > 0)
		cv_signal(&sema->sema_cv);
}

void
_sema_wait(sema *sema, const char *, int)
{
	mtx_guard g(&sema->sema_mtx);
	while (sema->sema_value == 0) {
		sema->sema_waiters++;
		cv_wait(&sema->sema_cv, &sema->sema_mtx);
		sema->sema_waiters--;
	}
	sema->sema_value--;
}

int
_sema_timedwait(sema *sema, int timo, const char *, int)
{
	mtx_guard g(&sema->sema_mtx);
	int error = 0;
	for (; sema->sema_value == 0 && error == 0;) {
		sema->sema_waiters++;
		error = cv_timedwait(&sema->sema_cv, &sema->sema_mtx, timo);
		sema->sema_waiters--;
	}
	// The count decides, not error: a unit posted just as the sleep timed out is still taken, and
	// 0 is returned.
	if (sema->sema_value > 0) {
		sema->sema_value--;
		return 0;
	}
	return error;
}

int
_sema_trywait(sema *sema, const char *, int)
{
	mtx_guard g(&sema->sema_mtx);
	if (sema->sema_value > 0) {
		sema->sema_value--;
		return 1;
	}
	return 0;
}

int
sema_value(sema *sema)
{
	mtx_guard g(&sema->sema_mtx);
	return sema->sema_value;
}

} // namespace kernel
