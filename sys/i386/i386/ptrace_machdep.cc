// The tracer's view of a thread's registers: the general registers from
// the signal-frame source, the FPU area in the control block, single
// stepping, and the debug registers with their checks.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/signal.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/reg.h"
#include "machine/segments.h"
#include "machine/sigframe.h"
#include "machine/trap.h"

namespace kernel {

// Moves register values between a tracer's structures and the places where the kernel keeps them
// for a thread: the trap frame for the general registers, the control block for gs, the FPU area
// and the debug registers. set_regs and set_dbregs make their checks before the first store, so a
// refused request leaves the thread unchanged. With a null thread the debug-register pair works on
// the processor's own registers instead, and user_dbreg_trap reads those same registers to tell
// whether a user breakpoint fired.
int
fill_regs(thread *td, reg *regs)
{
	trapframe *tp = find_trapframe(td);
	if (tp == nullptr)
		return 1;
	regs->r_fs = uint32_t(tp->tf_fs);
	regs->r_es = uint32_t(tp->tf_es);
	regs->r_ds = uint32_t(tp->tf_ds);
	regs->r_edi = uint32_t(tp->tf_edi);
	regs->r_esi = uint32_t(tp->tf_esi);
	regs->r_ebp = uint32_t(tp->tf_ebp);
	regs->r_ebx = uint32_t(tp->tf_ebx);
	regs->r_edx = uint32_t(tp->tf_edx);
	regs->r_ecx = uint32_t(tp->tf_ecx);
	regs->r_eax = uint32_t(tp->tf_eax);
	regs->r_eip = uint32_t(tp->tf_eip);
	regs->r_cs = uint32_t(tp->tf_cs);
	regs->r_eflags = uint32_t(tp->tf_eflags);
	regs->r_esp = uint32_t(tp->tf_esp);
	regs->r_ss = uint32_t(tp->tf_ss);
	regs->r_gs = td->td_pcb->pcb_gs;
	return 0;
}

int
set_regs(thread *td, const reg *regs)
{
	trapframe *tp = td->td_frame;
	// The exclusive-or leaves just the flag bits that would change, and each must be one a user
	// may alter. The code selector must carry user privilege, or the thread would resume in the
	// kernel at an address the tracer chose.
	if (((regs->r_eflags ^ uint32_t(tp->tf_eflags)) & ~PSL_USERCHANGE_MC) != 0 ||
	    ISPL(regs->r_cs) != SEL_UPL)
		return EINVAL;
	tp->tf_fs = int(regs->r_fs);
	tp->tf_es = int(regs->r_es);
	tp->tf_ds = int(regs->r_ds);
	tp->tf_edi = int(regs->r_edi);
	tp->tf_esi = int(regs->r_esi);
	tp->tf_ebp = int(regs->r_ebp);
	tp->tf_ebx = int(regs->r_ebx);
	tp->tf_edx = int(regs->r_edx);
	tp->tf_ecx = int(regs->r_ecx);
	tp->tf_eax = int(regs->r_eax);
	tp->tf_eip = int(regs->r_eip);
	tp->tf_cs = int(regs->r_cs);
	tp->tf_eflags = int(regs->r_eflags);
	tp->tf_esp = int(regs->r_esp);
	tp->tf_ss = int(regs->r_ss);
	td->td_pcb->pcb_gs = regs->r_gs;
	return 0;
}

int
fill_fpregs(thread *td, fpreg *regs)
{
	memcpy(regs->fpr_env, td->td_pcb->pcb_save, sizeof(regs->fpr_env));
	return 0;
}

int
set_fpregs(thread *td, const fpreg *regs)
{
	memcpy(td->td_pcb->pcb_save, regs->fpr_env, sizeof(regs->fpr_env));
	return 0;
}

int
ptrace_set_pc(thread *td, u_long addr)
{
	td->td_frame->tf_eip = int(addr);
	return 0;
}

int
ptrace_single_step(thread *td)
{
	td->td_frame->tf_eflags |= int(PSL_T);
	return 0;
}

int
ptrace_clear_single_step(thread *td)
{
	td->td_frame->tf_eflags &= ~int(PSL_T);
	return 0;
}

int
fill_dbregs(thread *td, dbreg *regs)
{
	// No thread means the live registers.
	if (td == nullptr) {
		fill_dbregs_current(regs);
		return 0;
	}
	pcb *pcb = td->td_pcb;
	regs->dr[0] = pcb->pcb_dr0;
	regs->dr[1] = pcb->pcb_dr1;
	regs->dr[2] = pcb->pcb_dr2;
	regs->dr[3] = pcb->pcb_dr3;
	regs->dr[4] = 0;
	regs->dr[5] = 0;
	regs->dr[6] = pcb->pcb_dr6;
	regs->dr[7] = pcb->pcb_dr7;
	return 0;
}

int
set_dbregs(thread *td, const dbreg *regs)
{
	if (td == nullptr) {
		for (int i = 0; i < 8; i++)
			db_dr_write(i, regs->dr[i]);
		return 0;
	}
	// Bits 16 to 31 hold a 2-bit access field and a 2-bit length field for each slot; the low byte
	// holds two enable bits per slot, so slot 2 is tested with 0x30. A disabled slot may hold any
	// address.
	uint32_t dr7 = regs->dr[7];
	// Access and length fields of 2 are undefined.
	for (int i = 16; i < 32; i += 2)
		if (((dr7 >> i) & 3) == 2)
			return EINVAL;
	// An enabled breakpoint must watch user memory.
	for (int i = 0; i < 4; i++)
		if ((dr7 & (3u << (i * 2))) && regs->dr[i] > VM_MAXUSER_ADDRESS_DBREG)
			return EINVAL;
	pcb *pcb = td->td_pcb;
	pcb->pcb_dr0 = regs->dr[0];
	pcb->pcb_dr1 = regs->dr[1];
	pcb->pcb_dr2 = regs->dr[2];
	pcb->pcb_dr3 = regs->dr[3];
	pcb->pcb_dr6 = regs->dr[6];
	pcb->pcb_dr7 = dr7;
	// Marks the control block as holding debug registers of its own.
	pcb->pcb_flags |= PCB_DBREGS;
	return 0;
}

// Returns how many breakpoints fired if at least one of them watches a user address, else 0. With
// status bits 0 and 2 set, dr0 in user memory and dr2 in the kernel, the result is 2; with both in
// the kernel it is 0.
int
user_dbreg_trap()
{
	uint32_t dr7 = db_dr_read(7);
	uint32_t dr6 = db_dr_read(6);
	if ((dr7 & 0xff) == 0 || (dr6 & 0xf) == 0)
		return 0;
	int nbp = 0;
	bool user = false;
	for (int i = 0; i < 4; i++) {
		if (dr6 & (1u << i)) {
			nbp++;
			if (db_dr_read(i) <= VM_MAXUSER_ADDRESS_DBREG)
				user = true;
		}
	}
	return user ? nbp : 0;
}

void
cpu_thread_siginfo(int sig, u_long code, siginfo_u *si)
{
	bzero(si, sizeof(*si));
	si->si_signo = sig;
	si->si_code = int(code);
	si->si_fault_addr = uint32_t(curthread->td_frame->tf_err);
}

} // namespace kernel
