// Self-test of the floating-point unit's lazy switching: two threads keep
// values on the x87 stack across many switches; each must find its own.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/npx.h"

namespace kernel {

namespace {

int done;
int results[2];

void
fpu_thread(void *arg)
{
	int me = int(reinterpret_cast<intptr_t>(arg));
	// Thread 0 holds pi, thread 1 holds 1 + 1 = 2, on the FPU stack.
	if (me == 0)
		__asm__ __volatile__("fldpi");
	else
		__asm__ __volatile__("fld1; fld1; faddp");
	for (int i = 0; i < 200; i++)
		selftest_yield();
	uint64_t bits;
	__asm__ __volatile__("fstpl %0" : "=m"(bits));
	const uint64_t want = me == 0 ? 0x400921fb54442d18ull : 0x4000000000000000ull;
	results[me] = bits == want;
	done++;
	wakeup(&done);
	kthread_exit(0);
}

void
npx_selftest(void *)
{
	if (!selftest_enabled("npx"))
		return;
	printf("selftest: npx exists %d format 0x%x\n", npx_exists, npxformat());
	printf("selftest: npx exceptions as ex16 %d irq13 %d\n", npx_ex16, npx_irq13);
	for (int i = 0; i < 2; i++) {
		proc *p;
		if (kthread_create(fpu_thread, reinterpret_cast<void *>(intptr_t(i)), &p, 0, 0,
			"stfpu%d", i))
			panic("selftest: kthread_create");
	}
	while (done < 2)
		(void)tsleep(&done, PWAIT, "stfpu", 0);
	printf("selftest: npx thread0 %s thread1 %s\n", results[0] ? "kept" : "lost",
	    results[1] ? "kept" : "lost");
	printf("selftest: npx codes zero-divide %d invalid %d stack %d precision %d\n",
	    npx_fpe_code(0x04, 0x127b), npx_fpe_code(0x01, 0x127e), npx_fpe_code(0x41, 0x127e),
	    npx_fpe_code(0x20, 0x125f));
}
SYSINIT(npx_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, npx_selftest, nullptr);

} // namespace

} // namespace kernel
