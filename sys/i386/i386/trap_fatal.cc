// The fatal-trap report, the trap names and the real-time hook words.
// Portable: a host test feeds it synthetic frames.

#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/trap.h"
#include "i386/pci/pci_ecc.h"

namespace kernel {

const char *const trap_msg[31] = {
	"",
	"privileged instruction fault",
	"",
	"breakpoint instruction fault",
	"",
	"",
	"arithmetic trap",
	"",
	"",
	"general protection fault",
	"trace trap",
	"",
	"page fault",
	"",
	"alignment fault",
	"",
	"",
	"",
	"integer divide fault",
	"non-maskable interrupt trap",
	"overflow trap",
	"FPU bounds check fault",
	"FPU device not available",
	"double fault",
	"FPU operand fetch fault",
	"invalid TSS fault",
	"segment not present fault",
	"stack fault",
	"machine check trap",
	"SIMD floating-point exception",
	"reserved (unknown) fault",
};

// The registers a signal frame saves: those of the real-time layer's own
// frame for a process running under it, else the thread's trap frame.
trapframe *
find_trapframe(thread *td)
{
	proc *p = td->td_proc;
	if (rtl_find_trapframe != nullptr && (p->p_rflag & PR_RTL))
		return rtl_find_trapframe(p);
	return td->td_frame;
}

int panic_on_nmi = 1;
int kdb_on_nmi = 1;

extern "C" {
int (*rtl_exception_intercept)(int, trapframe *);
void (*rtl_syscall_intercept)(trapframe *);
trapframe *(*rtl_find_trapframe)(proc *);
void (*rtl_intercept_callback)(int);
void (*rtl_update_cpl_intercept)();
int (*rtl_is_idle_intercept)();
int (*rtl_intercept_break)();
const int rtl_trap_translation[30] = {
	31, 6, 31, 3, 31, 31, 16, 31, 31, 13, 1, 31, 14, 31, 17,
	31, 31, 31, 0, 2, 4, 5, 7, 8, 9, 10, 11, 12, 18, 31,
};
volatile int breakpending;
}

void
trap_fatal(trapframe *frame, vm_offset_t eva)
{
	int type = frame->tf_trapno;
	soft_segment_descriptor softseg;
	sdtossd(&gdt[(frame->tf_cs & 0xffff) >> 3], &softseg);

	const char *msg = type <= 30 ? trap_msg[type] : "UNKNOWN";
	const char *mode = (frame->tf_eflags & PSL_VM) ? "vm86" :
	    ISPL(frame->tf_cs) == SEL_UPL ? "user" : "kernel";
	printf("\n\nFatal trap %d: %s while in %s mode\n", type, msg, mode);
	if (type == T_PAGEFLT) {
		printf("fault virtual address\t= 0x%x\n", eva);
		printf("fault code\t\t= %s %s, %s\n",
		    (frame->tf_err & 4) ? "user" : "supervisor",
		    (frame->tf_err & 2) ? "write" : "read",
		    (frame->tf_err & 1) ? "protection violation" : "page not present");
	}
	printf("instruction pointer\t= 0x%x:0x%x\n", frame->tf_cs & 0xffff, frame->tf_eip);
	int ss, esp;
	if (ISPL(frame->tf_cs) == SEL_UPL || (frame->tf_eflags & PSL_VM)) {
		ss = frame->tf_ss & 0xffff;
		esp = frame->tf_esp;
	} else {
		ss = KDSEL;
		esp = reinterpret_cast<int>(&frame->tf_esp);
	}
	printf("stack pointer\t        = 0x%x:0x%x\n", ss, esp);
	printf("frame pointer\t        = 0x%x:0x%x\n", ss, frame->tf_ebp);
	printf("code segment\t\t= base 0x%x, limit 0x%x, type 0x%x\n",
	    softseg.ssd_base, softseg.ssd_limit, softseg.ssd_type);
	printf("\t\t\t= DPL %d, pres %d, def32 %d, gran %d\n",
	    softseg.ssd_dpl, softseg.ssd_p, softseg.ssd_def32, softseg.ssd_gran);
	printf("processor eflags\t= ");
	if (frame->tf_eflags & PSL_T)
		printf("trace trap, ");
	if (frame->tf_eflags & PSL_I)
		printf("interrupt enabled, ");
	if (frame->tf_eflags & PSL_NT)
		printf("nested task, ");
	if (frame->tf_eflags & PSL_RF)
		printf("resume, ");
	if (frame->tf_eflags & PSL_VM)
		printf("vm86, ");
	printf("IOPL = %d\n", (frame->tf_eflags & PSL_IOPL) >> 12);
	printf("current process\t\t= ");
	thread *td = curthread;
	if (td != nullptr && td->td_proc != nullptr)
		printf("%lu (%s)\n", static_cast<u_long>(td->td_proc->p_pid),
		    td->td_proc->p_comm);
	else
		printf("Idle\n");
	printf("trap number\t\t= %d\n", type);
	if (debugger_on_panic || kdb_active) {
		register_t eflags = intr_disable();
		int handled = kdb_trap(type, 0, frame);
		intr_restore(eflags);
		if (handled)
			return;
	}
	if (type > 30)
		panic("unknown/reserved trap");
	if (type == T_NMI && vlx_re_eccmbe_nmi) {
		// The memory controller's report says what failed.
		printf("%s", vlx_re_eccmbe_buf);
		vlx_re_eccmbe_nmi = 0;
		panic("%s", vlx_re_eccmbe_buf);
	}
	panic("%s", trap_msg[type]);
}

} // namespace kernel
