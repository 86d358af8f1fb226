// Exception dispatch: user traps become signals, kernel traps find their
// recovery addresses, page faults go through the virtual-memory system,
// and the rest gets the fatal report.

#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/sysent.h"
#include "sys/ucred.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/db_machdep.h"
#include "machine/reg.h"
#include "machine/param.h"
#include "machine/pcb.h"
#include "machine/npx.h"
#include "machine/trap.h"
#include "i386/pci/pci_ecc.h"
#include "machine/vm86.h"
#include "vm/vm_fault.h"
#include "vlx/vlx_board.h"

namespace kernel {

extern "C" {
void cpu_switch_load_gs();
void doreti_iret();
void doreti_iret_fault();
void doreti_popl_ds();
void doreti_popl_ds_fault();
void doreti_popl_es();
void doreti_popl_es_fault();
void doreti_popl_fs();
void doreti_popl_fs_fault();
}

// The entry code reads td_flags and the per-CPU fields by these offsets.
static_assert(offsetof(thread, td_flags) == 60);
static_assert(offsetof(pcpu, pc_curthread) == 0);
static_assert(offsetof(pcpu, pc_curpcb) == 16);

static void log_bad_page_fault(trapframe *frame, vm_offset_t eva);

static inline uint32_t
addr(void (*f)())
{
	return reinterpret_cast<uint32_t>(f);
}

int
trap_pfault(trapframe *frame, int usermode, vm_offset_t eva)
{
	vm_offset_t va = trunc_page(eva);
	int rv = KERN_FAILURE;
	thread *td = curthread;
	if (va >= KERNBASE) {
		if (!usermode)
			rv = vm_fault_kernel(va, (frame->tf_err & 2) ? VM_PROT_WRITE : VM_PROT_READ);
	} else {
		rv = vm_fault_user(td, va, (frame->tf_err & 2) ? VM_PROT_WRITE : VM_PROT_READ);
	}
	if (rv == KERN_SUCCESS)
		return 0;
	if (!usermode) {
		if (td->td_intr_nesting_level == 0 && PCPU_GET(curpcb)->pcb_onfault != nullptr) {
			frame->tf_eip = reinterpret_cast<int>(PCPU_GET(curpcb)->pcb_onfault);
			return 0;
		}
		trap_fatal(frame, eva);
		return -1;
	}
	log_bad_page_fault(frame, eva);
	frame->tf_err = eva;
	return rv == KERN_PROTECTION_FAILURE ? 10 : 11;
}

// Protection and segment faults in kernel mode that have a way out.
static bool
kernel_recover(trapframe *frame)
{
	thread *td = curthread;
	pcb *pcb = PCPU_GET(curpcb);
	if (pcb->pcb_flags & PCB_VM86CALL)
		return false;
	uint32_t eip = frame->tf_eip;
	if (eip == addr(cpu_switch_load_gs)) {
		pcb->pcb_gs = 0;
		return true;
	}
	if (td->td_intr_nesting_level != 0)
		return false;
	static const struct {
		void (*at)();
		void (*to)();
	} doreti_fixups[] = {
		{doreti_iret, doreti_iret_fault},
		{doreti_popl_ds, doreti_popl_ds_fault},
		{doreti_popl_es, doreti_popl_es_fault},
		{doreti_popl_fs, doreti_popl_fs_fault},
	};
	for (const auto &f : doreti_fixups) {
		if (eip == addr(f.at)) {
			frame->tf_eip = addr(f.to);
			return true;
		}
	}
	if (pcb->pcb_onfault != nullptr) {
		frame->tf_eip = reinterpret_cast<int>(pcb->pcb_onfault);
		return true;
	}
	return false;
}

// Signals of the user trap table (the C library's macros are not
// visible to kernel code, so they are numbered here).
enum : int { TSIG_ILL = 4, TSIG_TRAP = 5, TSIG_FPE = 8, TSIG_KILL = 9, TSIG_BUS = 10 };

static void
log_bad_page_fault(trapframe *frame, vm_offset_t eva)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	kern_log(3, "BAD_PAGE_FAULT: pid %d (%s), uid %d: pc 0x%x got a %s fault at 0x%x, "
	    "x86 fault flags = 0x%x\n", p->p_pid, p->p_comm,
	    td->td_ucred != nullptr ? int(td->td_ucred->cr_uid) : -1, frame->tf_eip,
	    (frame->tf_err & 2) ? "write" : "read", eva, frame->tf_err);
}

// A trap from user mode (or vm86 mode outside a kernel vm86 call): a
// signal for the thread, then the way back to user mode.
static void
user_trap(thread *td, trapframe *frame, int type, vm_offset_t eva)
{
	proc *p = td->td_proc;
	update_exec_reason(td, EXEC_REASON_TRAP, type);
	if (cpu_hog_checking_enable)
		update_exec_start_time();
	u_int sticks = td->td_sticks;
	td->td_frame = frame;
	if (td->td_ucred != p->p_ucred)
		cred_update_thread(td);

	int sig = 0;
	u_long code = 0;
	switch (type) {
	case T_PRIVINFLT:
		sig = TSIG_ILL;
		code = 1;
		break;
	case T_BPTFLT:
	case T_TRCTRAP:
		enable_intr();
		frame->tf_eflags &= ~PSL_T;
		sig = TSIG_TRAP;
		break;
	case T_ARITHTRAP: {
		int c = npxtrap();
		if (c == -1)
			return;
		sig = TSIG_FPE;
		code = u_long(c);
		break;
	}
	case T_PROTFLT:
	case T_STKFLT:
		if (frame->tf_eflags & PSL_VM) {
			sig = vm86_emulate(reinterpret_cast<vm86frame *>(frame));
			if (sig == 0)
				goto out;
			break;
		}
		sig = TSIG_BUS;
		code = u_long(frame->tf_err + 30);
		break;
	case T_PAGEFLT: {
		if (td->td_pflags & TDP_SA)
			thread_user_enter(td);
		int r = trap_pfault(frame, 1, eva);
		if (r == -1)
			return;
		if (r == 0)
			goto out;
		sig = r;
		code = T_PAGEFLT;
		break;
	}
	case T_DIVIDE:
		sig = TSIG_FPE;
		code = 2;
		break;
	case T_NMI:
		if (panic_on_watchdog_timeout() != 0)
			goto out;
		if (isa_nmi(frame->tf_err) == 0) {
			if (kdb_on_nmi) {
				printf("NMI ... going to debugger\n");
				(void)kdb_trap(type, 0, frame);
			}
			return;
		}
		if (panic_on_nmi)
			panic("NMI indicates hardware failure");
		vlx_re_eccmbe_nmi = 0;
		kern_log(2, "NMI indicates hardware failure - delivering SIGKILL to pid %lu (%s)\n",
		    u_long(p->p_pid), p->p_comm);
		sig = TSIG_KILL;
		code = T_NMI;
		break;
	case T_OFLOW:
		sig = TSIG_FPE;
		code = 1;
		break;
	case T_BOUND:
		sig = TSIG_FPE;
		code = 8;
		break;
	case T_DNA:
		if (npxdna())
			return;
		sig = TSIG_FPE;
		code = 6;
		break;
	case T_FPOPFLT:
		sig = TSIG_ILL;
		code = T_FPOPFLT;
		break;
	case T_XMMFLT:
		sig = TSIG_FPE;
		break;
	default:
		sig = TSIG_BUS;
		code = u_long(frame->tf_err + 30);
		break;
	}
	if (p->p_sysent->sv_transtrap != nullptr)
		sig = p->p_sysent->sv_transtrap(sig, type);
	trapsignal(td, sig, code);
out:
	userret(td, frame, sticks);
}

extern "C" void
trap(trapframe *frame)
{
	thread *td = curthread;
	int type = frame->tf_trapno;
	vm_offset_t eva = 0;
	PCPU_PTR(cnt)->v_trap++;
	if (kdb_active) {
		// A fault inside the debugger goes back to where it was.
		kdb_reenter();
		return;
	}

	if (!(frame->tf_eflags & PSL_I) && type != T_NMI) {
		if (ISPL(frame->tf_cs) == SEL_UPL || (frame->tf_eflags & PSL_VM)) {
			printf("pid %ld (%s): trap %d with interrupts disabled\n",
			    static_cast<long>(td->td_proc->p_pid), td->td_proc->p_comm, type);
		} else if (type != T_BPTFLT && type != T_TRCTRAP &&
		    static_cast<uint32_t>(frame->tf_eip) != addr(cpu_switch_load_gs)) {
			printf("kernel trap %d with interrupts disabled\n", type);
			if (type != T_PAGEFLT && td->td_critnest == 0)
				enable_intr();
		}
	}
	if (type == T_PAGEFLT) {
		eva = rcr2();
		if (td->td_critnest != 0)
			trap_fatal(frame, eva);
		else
			enable_intr();
	}

	bool usertrap = ISPL(frame->tf_cs) == SEL_UPL ||
	    ((frame->tf_eflags & PSL_VM) && !(PCPU_GET(curpcb)->pcb_flags & PCB_VM86CALL));
	if (usertrap) {
		user_trap(td, frame, type, eva);
		return;
	}
	switch (type) {
	case T_PAGEFLT:
		(void)trap_pfault(frame, 0, eva);
		return;
	case T_PROTFLT:
	case T_STKFLT:
		if (frame->tf_eflags & PSL_VM) {
			auto *vmf = reinterpret_cast<vm86frame *>(frame);
			if (vm86_emulate(vmf) != 0)
				vm86_trap(vmf);
			return;
		}
		if (type == T_STKFLT)
			break;
		if (kernel_recover(frame))
			return;
		break;
	case T_SEGNPFLT:
		if (kernel_recover(frame))
			return;
		break;
	case T_TSSFLT:
		if (frame->tf_eflags & PSL_NT) {
			frame->tf_eflags &= ~PSL_NT;
			return;
		}
		break;
	case T_TRCTRAP:
		// A user watchpoint that the kernel's own access to user memory
		// (copyin, copyout) hit is not the debugger's: the hit is
		// forgotten and the access goes on.
		if (user_dbreg_trap() != 0 && !(td->td_pcb->pcb_flags & PCB_VM86CALL)) {
			db_dr_write(6, db_dr_read(6) & ~0xfu);
			return;
		}
		[[fallthrough]];
	case T_BPTFLT:
		if (kdb_trap(type, 0, frame))
			return;
		break;
	case T_DNA:
		// First FPU instruction of a thread that does not own the unit.
		if (npxdna())
			return;
		break;
	case T_NMI:
		if (panic_on_watchdog_timeout() != 0)
			return;
		if (isa_nmi(frame->tf_err) == 0) {
			if (kdb_on_nmi) {
				printf("NMI ... going to debugger\n");
				(void)kdb_trap(type, 0, frame);
			}
			return;
		}
		if (panic_on_nmi)
			break;
		vlx_re_eccmbe_nmi = 0;
		return;
	default:
		break;
	}
	trap_fatal(frame, eva);
}

extern "C" void
dblfault_handler()
{
	const i386tss &tss = PCPU_GET(common_tss);
	printf("\nFatal double fault:\n");
	printf("eip = 0x%x\n", tss.tss_eip);
	printf("esp = 0x%x\n", tss.tss_esp);
	printf("ebp = 0x%x\n", tss.tss_ebp);
	panic("double fault");
}

extern "C" void
handle_deferred_break()
{
	if (rtl_intercept_break != nullptr && rtl_intercept_break())
		return;
	breakpending = 0;
	breakpoint();
}

} // namespace kernel
