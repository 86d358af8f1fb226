// The floating-point unit: detection, lazy context switching and the
// signal codes of FPU exceptions.

#include "sys/bus.h"
#include "sys/bus_if.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/npx.h"
#include "machine/pcb.h"
#include "machine/segments.h"

// The probe's trap gate for exception 16: count, clear the exception,
// return past nothing (the faulting FPU instruction already completed).
extern "C" {
// Finds out whether an FPU exists and how it reports exceptions, then lends it to one thread at a
// time. While no thread owns the unit CR0.TS is set, so the next FPU instruction faults into
// npxdna, which loads or initializes the thread's state and records the thread in fpcurthread.
// npxsave ends the ownership by storing the state, setting TS and clearing fpcurthread.
// PCB_NPXINITDONE in the control block tells whether a thread has a state to restore, and npxtrap
// turns the status and control words into a signal code.
int npx_traps_while_probing;
void probetrap();
}
__asm__(".text\n"
	".p2align 4\n"
	".globl probetrap\n"
	".type probetrap, @function\n"
	"probetrap:\n"
	"\tincl npx_traps_while_probing\n"
	"\tfnclex\n"
	"\tiret\n");

namespace kernel {

void DELAY(int usec);
extern gate_descriptor *idt;
void setidt(int idx, void (*func)(), int typ, int dpl, int selec);

int npx_exists;
// The probe sets at most one of npx_ex16 and npx_irq13; both stay 0 if no unit answers or neither
// way of delivery is seen.
int npx_ex16;
int npx_irq13;
int hw_float;
int npx_intrs_while_probing;
int err_count;
SYSCTL_INT(_hw, OID_AUTO, floatingpoint, CTLFLAG_RD, &hw_float, 0,
    "Floatingpoint instructions executed in hardware");

namespace {

constexpr u_int CR0_TS = 0x8;
// The areas given to npxgetregs and npxsetregs must be this large, as whole images are copied.
constexpr size_t SAVE_SIZE = 512;
alignas(16) uint8_t npx_cleanstate[SAVE_SIZE];
// Until this is set, npxgetregs hands out zeros for a thread without a state.
bool npx_cleanstate_ready;

inline void stop_emulating() { __asm__ __volatile__("clts"); }
inline void start_emulating() { load_cr0(rcr0() | CR0_TS); }
// FNSAVE also resets the unit after storing it, so a caller that wants to go on using the state
// must load it again.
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
constexpr int
fpe_code_of(u_int bits)
{
	// A stack fault wins if invalid is set too or if it stands alone. Otherwise the other
	// exception decides: 0x41 gives 8, but 0x44 gives 3.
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

struct fpe_table {
	u_char code[128];
};

constexpr fpe_table
make_fpetable()
{
	fpe_table t{};
	for (u_int i = 0; i < 128; i++)
		t.code[i] = u_char(fpe_code_of(i));
	return t;
}

} // namespace

// Signal codes by status AND (unmasked exceptions OR stack fault).
constexpr fpe_table fpetable = make_fpetable();

int
npx_fpe_code(u_short status, u_short control)
{
	// A set control bit masks its exception. With control 0x037b only zero-divide is unmasked, so
	// status 0x24 is cut to 0x04 and gives code 3; the masked precision bit drops out.
	u_int unmasked = ~u_int(control) & 0x3f;
	return fpetable.code[status & (unmasked | 0x40)];
}

void
npx_intr(void *)
{
	npx_intrs_while_probing++;
	outb(0xf0, 0);	// clear the busy latch
	thread *td = PCPU_GET(fpcurthread);
	if (td != nullptr) {
		// Handled on the way back to user mode.
		td->td_pcb->pcb_flags |= PCB_NPXTRAP;
		// The lock covers the read-modify-write of td_flags.
		mtx_spin_guard g(&sched_lock);
		td->td_flags |= TDF_ASTPENDING;
	}
}

namespace {

constexpr int IDT_MF = 16;
constexpr u_int IO_NPX = 0xf0, IO_NPXSIZE = 16;
// A fast miscellaneous handler (the type is 0x10 in sys/interrupt.h, which
// does not mix with sys/bus.h).
constexpr int NPX_INTR_FLAGS = 0x10 | INTR_FAST;

void
npx_identify(driver_t *, device_t parent)
{
	if (BUS_ADD_CHILD(parent, 0, "npx", 0) == nullptr)
		panic("npx_identify");
}

// Without the on-chip FPU feature: reset the unit, check that it answers,
// and find out how its exceptions arrive, as exception 16 or on IRQ 13.
void
npx_probe_external(device_t dev)
{
	// Both ways out of the probe put this gate back, since probetrap only counts and clears.
	gate_descriptor save_idt_npxtrap = idt[IDT_MF];
	setidt(IDT_MF, probetrap, SDT_SYS386TGT, SEL_KPL, GSEL(GCODE_SEL, SEL_KPL));
	int ioport_rid = 0;
	resource *ioport_res = bus_alloc_resource(dev, SYS_RES_IOPORT, &ioport_rid, IO_NPX,
	    IO_NPX + IO_NPXSIZE - 1, IO_NPXSIZE, RF_ACTIVE);
	if (ioport_res == nullptr)
		panic("npx: can't get ports");
	int irq_num = 13;
	if (resource_int_value("npx", 0, "irq", &irq_num) != 0)
		irq_num = 13;
	int irq_rid = 0;
	resource *irq_res = bus_alloc_resource(dev, SYS_RES_IRQ, &irq_rid, u_long(irq_num),
	    u_long(irq_num), 1, RF_ACTIVE);
	void *irq_cookie = nullptr;
	if (irq_res != nullptr) {
		int error = bus_setup_intr(dev, irq_res, NPX_INTR_FLAGS, npx_intr, nullptr,
		    &irq_cookie);
		if (error != 0) {
			printf("npx: irq %d: error %d\n", irq_num, error);
			panic("npx: can't create intr");
		}
	}

	outb(IO_NPX + 1, 0);	// reset
	outb(IO_NPX, 0);	// clear the busy latch
	stop_emulating();
	fninit();
	DELAY(1000);
	// Preset to junk, because without an FPU nothing is stored and 0x5a5a fails both tests. After
	// FNINIT a real unit gives status 0 and control 0x037f, and 0x037f & 0x1f3f is 0x033f.
	u_short status = 0x5a5a, control = 0x5a5a;
	__asm__ __volatile__("fnstsw %0" : "+m"(status));
	bool answered = false;
	if ((status & 0xb8ff) == 0) {
		__asm__ __volatile__("fnstcw %0" : "+m"(control));
		answered = (control & 0x1f3f) == 0x033f;
	}
	if (answered) {
		npx_exists = hw_float = 1;
		control &= ~0x0004;	// unmask zero-divide
		fldcw(control);
		// Zeroed right before the divide, so that earlier events do not count.
		npx_traps_while_probing = npx_intrs_while_probing = 0;
		// Divides by zero with that exception unmasked. FWAIT makes the unit deliver it, and the
		// delay leaves time for an interrupt to arrive.
		__asm__ __volatile__("fld1; fldz; fdivrp; fwait" ::: "memory");
		DELAY(1000);
		if (npx_traps_while_probing != 0)
			npx_ex16 = 1;
		else if (npx_intrs_while_probing != 0) {
			npx_irq13 = 1;
			idt[IDT_MF] = save_idt_npxtrap;
			return;	// keeps the IRQ and the ports
		}
	}
	idt[IDT_MF] = save_idt_npxtrap;
	if (irq_res != nullptr) {
		if (irq_cookie != nullptr)
			(void)bus_teardown_intr(dev, irq_res, irq_cookie);
		(void)bus_release_resource(dev, SYS_RES_IRQ, irq_rid, irq_res);
	}
	(void)bus_release_resource(dev, SYS_RES_IOPORT, ioport_rid, ioport_res);
}

int
npx_probe(device_t dev)
{
	device_set_desc(dev, "math processor");
	if (cpu_feature & 0x1) {
		npx_exists = hw_float = npx_ex16 = 1;
		device_quiet(dev);
		return 0;
	}
	// The result is 0 even if no unit answers, so npx_attach can still run and print its warning.
	npx_probe_external(dev);
	return 0;
}

} // namespace

void
npxsave(void *area)
{
	// With TS set, FNSAVE itself would fault.
	stop_emulating();
	fnsave(area);
	start_emulating();
	// npxdna panics if it finds another thread still recorded here.
	PCPU_SET(fpcurthread, nullptr);
}

void
npxinit(u_short control)
{
	if (!npx_exists)
		return;
	alignas(16) static uint8_t dummy[SAVE_SIZE];
	register_t ef = intr_disable();
	// The saved image is thrown away: the call serves to reset the unit and clear the owner, so
	// any live state is lost. Only the control word is left to load.
	npxsave(dummy);
	stop_emulating();
	fldcw(control);
	start_emulating();
	intr_restore(ef);
}

void
npxexit(thread *td)
{
	// Keeps the owner from changing between the test and the save.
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

// Returns 1 when the faulting instruction can be run again and 0 when there is no FPU to give.
int
npxdna()
{
	if (!npx_exists)
		return 0;
	thread *owner = PCPU_GET(fpcurthread);
	// The thread's registers are still in the unit, so clearing TS is enough; loading pcb_save
	// here would bring back older values.
	if (owner == curthread) {
		printf("npxdna: fpcurthread == curthread %d times\n", ++err_count);
		stop_emulating();
		return 1;
	}
	if (owner != nullptr) {
		printf("npxdna: fpcurthread = %p (%d), curthread = %p (%d)\n",
		    static_cast<void *>(owner), owner->td_proc->p_pid,
		    static_cast<void *>(curthread), curthread->td_proc->p_pid);
		panic("npxdna");
	}
	register_t ef = intr_disable();
	// TS is cleared first, as the FPU instructions below would fault again with it set.
	stop_emulating();
	PCPU_SET(fpcurthread, curthread);
	pcb *pcb = curthread->td_pcb;
	if (!(pcb->pcb_flags & PCB_NPXINITDONE)) {
		// First use: a clean unit with the default control word, whose
		// state also serves readers of threads that never used it.
		fninit();
		fldcw(NPX_CONTROL_DEFAULT);
		if (!npx_cleanstate_ready) {
			// FNSAVE resets the control word too, so FRSTOR puts the default one back for this
			// thread.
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
		// The state has already been saved. The first two 32-bit slots of the FNSAVE image hold
		// the control and status words in their low halves.
		auto *env = reinterpret_cast<const uint32_t *>(curthread->td_pcb->pcb_save);
		control = u_short(env[0]);
		status = u_short(env[1]);
	} else {
		__asm__ __volatile__("fnstcw %0" : "=m"(control));
		__asm__ __volatile__("fnstsw %0" : "=m"(status));
		// Comes after the status is read, which it clears. Left pending, the exception would be
		// raised again by the next waiting FPU instruction.
		fnclex();
	}
	intr_restore(ef);
	return npx_fpe_code(status, control);
}

// Discards the owner's state without saving it; with PCB_NPXINITDONE cleared, that thread's next
// use starts from a clean unit. FNCLEX has to run before TS is set.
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

// The result tells where the image came from: the clean state, the live unit or the thread's
// control block.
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
		// FRSTOR first raises any exception still pending, so the old state's flags are cleared
		// before it.
		fnclex();
		frstor(area);
	} else
		bcopy(area, td->td_pcb->pcb_save, SAVE_SIZE);
	intr_restore(ef);
	// Makes npxdna load pcb_save instead of initializing the unit, even for a thread that has not
	// used the FPU yet.
	td->td_pcb->pcb_flags |= PCB_NPXINITDONE;
}

namespace {

int
npx_attach(device_t dev)
{
	if (npx_irq13)
		device_printf(dev, "IRQ 13 interface\n");
	else if (!npx_ex16)
		device_printf(dev, "WARNING: no FPU!\n");
	else if (!device_is_quiet(dev) || bootverbose)
		device_printf(dev, "INT 16 interface\n");
	npxinit(NPX_CONTROL_DEFAULT);
	// npxinit has just reset the unit and loaded the default control word, so this is the same
	// clean image npxdna would otherwise take on first use.
	if (npx_exists && !npx_cleanstate_ready) {
		register_t ef = intr_disable();
		stop_emulating();
		fnsave(npx_cleanstate);
		start_emulating();
		npx_cleanstate_ready = true;
		intr_restore(ef);
	}
	return 0;
}

kobj_method npx_methods[] = {
	KOBJMETHOD(device_identify, npx_identify),
	KOBJMETHOD(device_probe, npx_probe),
	KOBJMETHOD(device_attach, npx_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD_END,
};

} // namespace

devclass_t npx_devclass;
constinit driver_t npx_driver = {"npx", npx_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(npx, nexus, ::kernel::npx_driver, ::kernel::npx_devclass, nullptr, nullptr);
