// Thread machine state: the kernel stack layout, new threads' control
// blocks, the switch bookkeeping around the register swap, and spin-lock
// sections.

#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sigstack.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/ldt.h"
#include "machine/md_var.h"
#include "machine/npx.h"
#include "machine/param.h"
#include "machine/pcb.h"
#include "machine/sysarch.h"

namespace kernel {

// The register swap itself (swtch.S on i386, the host's own on host).
extern "C" void cpu_switch_context(pcb *oldpcb, pcb *newpcb);
extern "C" [[noreturn]] void cpu_throw_context(pcb *newpcb);
extern "C" void fork_trampoline();
void fork_return(void *, trapframe *);
// Machine part of a switch: address space, task-state segment, TLS slots.
void cpu_switch_md(thread *old, thread *newtd, bool throwing);

void
cpu_thread_setup(thread *td)
{
	td->td_pcb = reinterpret_cast<pcb *>(td->td_kstack +
	    td->td_kstack_pages * PAGE_SIZE - sizeof(pcb));
	// 16 bytes between the frame and the control block let the frame
	// grow into its vm86 form.
	td->td_frame = reinterpret_cast<trapframe *>(
	    reinterpret_cast<char *>(td->td_pcb) - 16) - 1;
	td->td_pcb->pcb_ext = nullptr;
}

// A private LDT shared with other processes becomes the process's own copy.
static void
ldt_unshare(thread *td1)
{
	mdproc *mdp1 = &td1->td_proc->p_md;
	user_ldt *pldt = mdp1->md_ldt;
	if (pldt == nullptr || pldt->ldt_refcnt <= 1)
		return;
	user_ldt *copy = user_ldt_alloc(mdp1, pldt->ldt_len);	// returns with sched_lock
	if (copy == nullptr)
		panic("could not copy LDT");
	mdp1->md_ldt = copy;
	set_user_ldt(mdp1);
	mtx_unlock_spin(&sched_lock);
	user_ldt_deref(pldt);
}

void
cpu_fork(thread *td1, proc *p2, thread *td2, int flags)
{
	if (!(flags & RFPROC)) {
		if (!(flags & RFMEM))
			ldt_unshare(td1);
		return;
	}
	pcb *pcb2 = td2->td_pcb;
	bcopy(td1->td_pcb, pcb2, sizeof(*pcb2));
	if (td1->td_frame != nullptr)
		bcopy(td1->td_frame, td2->td_frame, sizeof(trapframe));
	td2->td_frame->tf_eax = 0;
	td2->td_frame->tf_edx = 1;
	td2->td_frame->tf_eflags &= ~(PSL_C | PSL_T);
	pcb2->pcb_edi = 0;
	pcb2->pcb_esi = reinterpret_cast<uint32_t>(fork_return);
	pcb2->pcb_ebp = 0;
	pcb2->pcb_esp = reinterpret_cast<uint32_t>(td2->td_frame) - sizeof(void *);
	pcb2->pcb_ebx = reinterpret_cast<uint32_t>(td2);
	pcb2->pcb_eip = reinterpret_cast<uint32_t>(fork_trampoline);
	pcb2->pcb_psl = 0x2;	// interrupts off until fork_exit drops sched_lock
	pcb2->pcb_ext = nullptr;
	pcb2->pcb_onfault = nullptr;
	pcb2->pcb_switchout = nullptr;
	// The child shares the parent's LDT when it shares its memory, else
	// gets a copy.
	p2->p_md = td1->td_proc->p_md;
	mtx_lock_spin(&sched_lock);
	if (user_ldt *pldt = p2->p_md.md_ldt; pldt != nullptr) {
		if (flags & RFMEM) {
			pldt->ldt_refcnt++;
		} else {
			user_ldt *copy = user_ldt_alloc(&p2->p_md, pldt->ldt_len);
			if (copy == nullptr)
				panic("could not copy LDT");
			p2->p_md.md_ldt = copy;
		}
	}
	mtx_unlock_spin(&sched_lock);
	// fork_exit releases the sched_lock the new thread inherits.
	td2->td_md.md_spinlock_count = 1;
	td2->td_md.md_saved_flags = PSL_I | 0x2;
	td2->td_critnest = 1;
	// A child of a process that maps the time page maps it too.
	kushmem_fork(td1->td_proc, p2, KUSHMEM_VA);
}

void
cpu_set_fork_handler(thread *td, void (*func)(void *, trapframe *), void *arg)
{
	td->td_pcb->pcb_esi = reinterpret_cast<uint32_t>(func);
	td->td_pcb->pcb_ebx = reinterpret_cast<uint32_t>(arg);
}

// A new thread of the same process resumes in user mode where the
// template stopped, through the same trampoline as a forked child.
void
cpu_set_upcall(thread *td, thread *td0)
{
	pcb *pcb2 = td->td_pcb;
	bcopy(td0->td_pcb, pcb2, sizeof(*pcb2));
	pcb2->pcb_flags &= ~(PCB_NPXTRAP | PCB_NPXINITDONE);
	bcopy(td0->td_frame, td->td_frame, sizeof(trapframe));
	// pcb_cr3 and pcb_gs stay the template's: the same process, the
	// same page directory and user gs.
	pcb2->pcb_edi = 0;
	pcb2->pcb_esi = reinterpret_cast<uint32_t>(fork_return);
	pcb2->pcb_ebp = 0;
	pcb2->pcb_esp = reinterpret_cast<uint32_t>(td->td_frame) - sizeof(void *);
	pcb2->pcb_ebx = reinterpret_cast<uint32_t>(td);
	pcb2->pcb_eip = reinterpret_cast<uint32_t>(fork_trampoline);
	pcb2->pcb_psl = td->td_frame->tf_eflags & ~PSL_I;
	pcb2->pcb_ext = nullptr;
	pcb2->pcb_onfault = nullptr;
	pcb2->pcb_switchout = nullptr;
	td->td_md.md_spinlock_count = 1;
	td->td_md.md_saved_flags = PSL_I | 0x2;
}

// The upcall starts at entry on the given stack with the mailbox as its
// one argument.
void
cpu_set_upcall_kse(thread *td, void (*entry)(void *), void *mailbox, stack_t *stack)
{
	cpu_thread_clean(td);
	trapframe *tf = td->td_frame;
	tf->tf_ebp = 0;
	tf->tf_esp = int(((reinterpret_cast<uint32_t>(stack->ss_sp) + stack->ss_size - 4) &
	    ~0xfu) - 4);
	tf->tf_eip = reinterpret_cast<int>(entry);
	(void)suword(user_ptr<void>::from_addr(tf->tf_esp + sizeof(void *)),
	    reinterpret_cast<long>(mailbox));
}

void
cpu_thread_exit(thread *td)
{
	// The unit must trap again for whoever uses it next.
	if (PCPU_GET(fpcurthread) == td)
		npxdrop();
	// Its breakpoints must not fire for whoever runs next: the switch
	// away from an exiting thread saves nothing.
	if (td->td_pcb->pcb_flags & PCB_DBREGS) {
		reset_dbregs();
		td->td_pcb->pcb_flags &= ~PCB_DBREGS;
	}
}

// The process's private LDT goes; gs must not keep a selector into it.
void
cpu_exit(thread *td)
{
	if (td->td_proc->p_md.md_ldt != nullptr) {
		td->td_pcb->pcb_gs = uint32_t(_udatasel);
		load_gs(uint32_t(_udatasel));
		user_ldt_free(td);
	}
}

void
fpstate_drop(thread *td)
{
	register_t s = intr_disable();
	if (PCPU_GET(fpcurthread) == td)
		npxdrop();
	curthread->td_pcb->pcb_flags &= ~PCB_NPXINITDONE;
	intr_restore(s);
}

// The registers of a program just executed: entry, stack, flat segments,
// interrupts on, and nothing left of the old image's LDT, debug registers
// or FPU state.
void
exec_setregs(thread *td, u_long entry, u_long stack, u_long ps_strings)
{
	pcb *pcb = td->td_pcb;
	pcb->pcb_gs = uint32_t(_udatasel);
	load_gs(uint32_t(_udatasel));
	if (td->td_proc->p_md.md_ldt != nullptr)
		user_ldt_free(td);
	trapframe *tf = td->td_frame;
	bzero(tf, sizeof(*tf));
	tf->tf_eip = int(entry);
	tf->tf_esp = int(stack);
	tf->tf_eflags = PSL_I | 0x2;
	tf->tf_ss = tf->tf_ds = tf->tf_es = tf->tf_fs = _udatasel;
	tf->tf_cs = _ucodesel;
	tf->tf_ebx = int(ps_strings);
	if (pcb->pcb_flags & PCB_DBREGS) {
		pcb->pcb_dr0 = pcb->pcb_dr1 = pcb->pcb_dr2 = pcb->pcb_dr3 = 0;
		pcb->pcb_dr6 = pcb->pcb_dr7 = 0;
		if (pcb == PCPU_GET(curpcb))
			reset_dbregs();
		pcb->pcb_flags &= ~PCB_DBREGS;
	}
	pcb->pcb_flags &= ~PCB_NPXEMULINIT;
	fpstate_drop(td);
	td->td_retval[1] = 0;
}

void
cpu_thread_clean(thread *td)
{
	if (td->td_pcb->pcb_ext != nullptr) {
		free(td->td_pcb->pcb_ext, M_TSSEXT);
		td->td_pcb->pcb_ext = nullptr;
	}
}

void cpu_thread_swapin(thread *) {}
void cpu_thread_swapout(thread *) {}

void
cpu_switch(thread *old, thread *newtd)
{
	pcb *opcb = old->td_pcb;
	pcb *npcb = newtd->td_pcb;
	if (opcb->pcb_switchout != nullptr)
		reinterpret_cast<void (*)(pcb *, thread *)>(opcb->pcb_switchout)(opcb, old);
	cpu_switch_md(old, newtd, false);
	PCPU_SET(curpcb, npcb);
	PCPU_SET(curthread, newtd);
	cpu_switch_context(opcb, npcb);
}

void
cpu_throw(thread *old, thread *newtd)
{
	cpu_switch_md(old, newtd, true);
	PCPU_SET(curpcb, newtd->td_pcb);
	PCPU_SET(curthread, newtd);
	cpu_throw_context(newtd->td_pcb);
}

void
spinlock_enter()
{
	thread *td = curthread;
	if (td->td_md.md_spinlock_count == 0)
		td->td_md.md_saved_flags = intr_disable();
	td->td_md.md_spinlock_count++;
	critical_enter();
}

void
spinlock_exit()
{
	thread *td = curthread;
	critical_exit();
	td->td_md.md_spinlock_count--;
	if (td->td_md.md_spinlock_count == 0)
		intr_restore(td->td_md.md_saved_flags);
}

bool
is_physical_memory(vm_paddr_t addr)
{
	return !(addr >= 0xa0000 && addr <= 0xfffff);
}

void
swi_vm(void *)
{
	if (busdma_swi_pending)
		busdma_swi();
}

} // namespace kernel
