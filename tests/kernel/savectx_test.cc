// Self-test of savectx: the saved context is the caller's own.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/pcb.h"

namespace kernel {

namespace {

pcb saved;

[[gnu::noinline]] void
savectx_selftest(void *)
{
	if (!selftest_enabled("savectx"))
		return;
	uint32_t here;
	__asm__ __volatile__("movl %%esp, %0" : "=r"(here));
	uint32_t ebx = 0x5a5a1234;
	__asm__ __volatile__("movl %1, %%ebx; pushl %2; call savectx; addl $4, %%esp; movl %%ebx, %0"
	    : "=r"(ebx) : "r"(ebx), "r"(&saved) : "ebx", "eax", "ecx", "edx", "memory");
	uint32_t gs;
	__asm__ __volatile__("movl %%gs, %0" : "=r"(gs));
	printf("selftest: savectx cr3 %s ebx %#x gs %s psl bit1 %d\n",
	    saved.pcb_cr3 == rcr3() ? "ok" : "wrong", saved.pcb_ebx,
	    saved.pcb_gs == gs ? "ok" : "wrong", (saved.pcb_psl & 0x2) != 0);
	// The saved stack pointer is the one at the call (past the pushed
	// argument and the return address), and the resume address lies in
	// this function.
	printf("selftest: savectx esp %s eip %s\n",
	    saved.pcb_esp == here - 8 ? "ok" : "wrong",
	    saved.pcb_eip > reinterpret_cast<uint32_t>(savectx_selftest) &&
	    saved.pcb_eip < reinterpret_cast<uint32_t>(savectx_selftest) + 512 ? "ok" : "wrong");
	(void)ebx;
}
SYSINIT(savectx_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, savectx_selftest, nullptr);

} // namespace

} // namespace kernel
