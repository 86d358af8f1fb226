// Host machine: resets of start-up state for tests that run a start-up
// step more than once.

#include "sys/kenv.h"
#include "sys/malloc.h"
#include "sys/msgbuf.h"
#include "sys/sx.h"
#include "machine/host_reset.h"

namespace kernel {

MALLOC_DECLARE(M_KENV);
extern int checkmethod;	// subr_hints.cc: the hint source is still to be chosen

void
msgbuf_forget_for_test()
{
	// Unmapped, the next msgbufinit copies nothing from the old buffer.
	msgbufp = nullptr;
	msgbufmapped = 0;
}

void
kenv_forget_dynamic_for_test()
{
	if (kenvp != nullptr) {
		for (char **cpp = kenvp; *cpp; cpp++)
			free(*cpp, M_KENV);
		free(kenvp, M_KENV);
	}
	if (dynamic_kenv)
		sx_destroy(&kenv_lock);
	kenvp = nullptr;
	dynamic_kenv = false;
}

void
hints_reset_for_test()
{
	checkmethod = 1;
}

} // namespace kernel
