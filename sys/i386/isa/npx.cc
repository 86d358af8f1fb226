// The floating-point unit: detection, lazy context switching and the
// signal codes of FPU exceptions.

#include "sys/kernel.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/npx.h"
#include "machine/pcb.h"

namespace kernel {

int npx_exists;
int npx_ex16;
int hw_float;
SYSCTL_INT(_hw, OID_AUTO, floatingpoint, CTLFLAG_RD, &hw_float, 0,
    "Floatingpoint instructions executed in hardware");

namespace {

constexpr u_int CR0_TS = 0x8;
constexpr size_t SAVE_SIZE = 512;
alignas(16) uint8_t npx_cleanstate[SAVE_SIZE];
bool npx_cleanstate_ready;

inline void stop_emulating() { __asm__ __volatile__("clts"); }
inline void start_emulating() { load_cr0(rcr0() | CR0_TS); }
inline void fnsave(void *a) { __asm__ __volatile__("fnsave %0" : "=m"(*static_cast<uint8_t *>(a))); }
inline void frstor(const void *a)
{
	__asm__ __volatile__("frstor %0" : : "m"(*static_cast<const uint8_t *>(a)));
}
inline void fninit() { __asm__ __volatile__("fninit"); }
inline void fnclex() { __asm__ __volatile__("fnclex"); }
inline void fldcw(u_short cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

// The exception chosen among the status bits: stack fault, invalid,
// zero-divide, denormal, overflow, underflow, precision.
int
fpe_code_of(u_int bits)
{
	if ((bits & 0x41) == 0x41 || bits == 0x40 || ((bits & 0x40) && !(bits & 0x3f)))
		return 8;
	if (bits & 0x01)
		return 7;
	if (bits & 0x04)
		return 3;
	if (bits & 0x02)
		return 5;
	if (bits & 0x08)
		return 4;
	if (bits & 0x10)
		return 5;
	if (bits & 0x20)
		return 6;
	return 0;
}

} // namespace

int
npx_fpe_code(u_short status, u_short control)
{
	u_int unmasked = ~u_int(control) & 0x3f;
	return fpe_code_of(status & (unmasked | 0x40));
}

void
npx_probe()
{
	if (cpu_feature & 0x1) {
		npx_exists = hw_float = npx_ex16 = 1;
		return;
	}
	// Machines without an on-chip FPU are not supported here.
	printf("npx: no floating-point unit\n");
}

void
npxsave(void *area)
{
	stop_emulating();
	fnsave(area);
	start_emulating();
	PCPU_SET(fpcurthread, nullptr);
}

void
npxinit(u_short control)
{
	if (!npx_exists)
		return;
	alignas(16) static uint8_t dummy[SAVE_SIZE];
	register_t ef = intr_disable();
	npxsave(dummy);
	stop_emulating();
	fldcw(control);
	start_emulating();
	intr_restore(ef);
}

void
npxexit(thread *td)
{
	register_t ef = intr_disable();
	if (td == PCPU_GET(fpcurthread))
		npxsave(curthread->td_pcb->pcb_save);
	intr_restore(ef);
}

int
npxformat()
{
	return npx_exists ? NPX_FORMAT_387 : NPX_FORMAT_NONE;
}

int
npxdna()
{
	if (!npx_exists)
		return 0;
	thread *owner = PCPU_GET(fpcurthread);
	if (owner != nullptr) {
		printf("npxdna: fpcurthread = %p, curthread = %p\n", static_cast<void *>(owner),
		    static_cast<void *>(curthread));
		panic("npxdna");
	}
	register_t ef = intr_disable();
	stop_emulating();
	PCPU_SET(fpcurthread, curthread);
	pcb *pcb = curthread->td_pcb;
	if (!(pcb->pcb_flags & PCB_NPXINITDONE)) {
		// First use: a clean unit with the default control word, whose
		// state also serves readers of threads that never used it.
		fninit();
		fldcw(NPX_CONTROL_DEFAULT);
		if (!npx_cleanstate_ready) {
			fnsave(npx_cleanstate);
			frstor(npx_cleanstate);
			npx_cleanstate_ready = true;
		}
		pcb->pcb_flags |= PCB_NPXINITDONE;
	} else {
		frstor(pcb->pcb_save);
	}
	intr_restore(ef);
	return 1;
}

int
npxtrap()
{
	if (!npx_exists)
		return 0;
	u_short control, status;
	register_t ef = intr_disable();
	if (PCPU_GET(fpcurthread) != curthread) {
		auto *env = reinterpret_cast<const uint32_t *>(curthread->td_pcb->pcb_save);
		control = u_short(env[0]);
		status = u_short(env[1]);
	} else {
		__asm__ __volatile__("fnstcw %0" : "=m"(control));
		__asm__ __volatile__("fnstsw %0" : "=m"(status));
		fnclex();
	}
	intr_restore(ef);
	return npx_fpe_code(status, control);
}

void
npxdrop()
{
	fnclex();
	thread *td = PCPU_GET(fpcurthread);
	if (td != nullptr)
		td->td_pcb->pcb_flags &= ~PCB_NPXINITDONE;
	PCPU_SET(fpcurthread, nullptr);
	start_emulating();
}

int
npxgetregs(thread *td, void *area)
{
	if (!npx_exists || !(td->td_pcb->pcb_flags & PCB_NPXINITDONE)) {
		if (npx_cleanstate_ready)
			bcopy(npx_cleanstate, area, SAVE_SIZE);
		else
			bzero(area, SAVE_SIZE);
		return NPX_OWN_NONE;
	}
	register_t ef = intr_disable();
	if (td == PCPU_GET(fpcurthread)) {
		// FNSAVE resets the unit: the thread keeps its state in its
		// control block and reloads it on its next use.
		stop_emulating();
		fnsave(area);
		bcopy(area, td->td_pcb->pcb_save, SAVE_SIZE);
		PCPU_SET(fpcurthread, nullptr);
		start_emulating();
		intr_restore(ef);
		return NPX_OWN_LIVE;
	}
	intr_restore(ef);
	bcopy(td->td_pcb->pcb_save, area, SAVE_SIZE);
	return NPX_OWN_SAVED;
}

void
npxsetregs(thread *td, const void *area)
{
	if (!npx_exists)
		return;
	register_t ef = intr_disable();
	if (td == PCPU_GET(fpcurthread)) {
		stop_emulating();
		fnclex();
		frstor(area);
	} else
		bcopy(area, td->td_pcb->pcb_save, SAVE_SIZE);
	intr_restore(ef);
	td->td_pcb->pcb_flags |= PCB_NPXINITDONE;
}

namespace {

void
npx_start(void *)
{
	npx_probe();
}
SYSINIT(npx, SI_SUB_CPU, SI_ORDER_THIRD, npx_start, nullptr);

} // namespace

} // namespace kernel
