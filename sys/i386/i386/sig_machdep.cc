// The machine side of signals: building the signal frame on the user
// stack for a caught signal, and restoring the context a handler hands
// back through its trampoline, once it is checked to grant no privilege.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/proc_trap.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/md_var.h"
#include "machine/npx.h"
#include "machine/pcb.h"
#include "machine/pcpu.h"
#include "machine/segments.h"
#include "machine/sigframe.h"
#include "machine/trap.h"
#include "machine/vm86.h"

namespace kernel {

namespace {

// Delivers a signal by saving the interrupted registers in a frame on the user stack and pointing
// the thread at a trampoline, then undoes this when the trampoline enters one of the sigreturn
// calls. sendsig picks one of three frame layouts by per-signal sets in sigacts, and each layout
// has its matching return call. The send side is entered with the process and sigacts mutexes
// held, drops both around the copy to user memory and takes them again. The return side treats the
// context as user input: flags, code selector and FPU format are checked or masked before the trap
// frame is changed. get_mcontext and set_mcontext use the same context structure and FPU helpers
// without a signal frame.
constexpr int TRAPFRAME_IMAGE = 72;	// fs .. ss
static_assert(TRAPFRAME_IMAGE == sizeof(trapframe));
// The registers from mc_fs to mc_ss must mirror the trap frame, as the code below copies between
// them with a single memcpy in both directions.
static_assert(offsetof(mcontext_t, mc_ss) - offsetof(mcontext_t, mc_fs) + 4 == TRAPFRAME_IMAGE);

// True when each flag that differs between ef and oef lies in mask. If oef is 0x202 and ef is
// 0x002, the difference is 0x200, the interrupt flag, and a mask without that bit refuses it;
// 0x247 against 0x246 differs only in carry.
inline bool
eflags_secure(uint32_t ef, uint32_t oef, uint32_t mask)
{
	return ((ef ^ oef) & ~mask) == 0;
}

// Looks at the selector's two privilege bits alone; the descriptor index plays no part.
inline bool
cs_secure(uint32_t cs)
{
	return ISPL(cs) == SEL_UPL;
}

// Points the frame at the trampoline and gives it flat user segments. The blocks end together at
// SIGCODE_END, so the size passed selects the entry: 32 bytes before the end for the 4.3 layout,
// 64 for 4.x and 96 for the current one. The trace flag is cleared here only after the context has
// been saved, so single stepping pauses for the handler and comes back with the context.
void
set_user_segments(trapframe *regs, uint32_t sigcode_size)
{
	regs->tf_eip = int(SIGCODE_END - sigcode_size);
	regs->tf_eflags &= ~int(PSL_T);
	regs->tf_cs = int(GSEL(GUCODE_SEL, SEL_UPL));
	regs->tf_ds = regs->tf_es = regs->tf_fs = regs->tf_ss = int(GSEL(GUDATA_SEL, SEL_UPL));
}

// The vm86 segment registers go into the context, and the frame leaves
// vm86 mode for the handler.
template <typename Mc>
void
sendsig_vm86(trapframe *regs, Mc &mc)
{
	// In vm86 mode the real segment registers lie beyond the ordinary trap frame, so the 72-byte
	// image copy did not pick them up.
	auto *tf = reinterpret_cast<trapframe_vm86 *>(regs);
	mc.mc_gs = tf->tf_vm86_gs;
	mc.mc_fs = tf->tf_vm86_fs;
	mc.mc_es = tf->tf_vm86_es;
	mc.mc_ds = tf->tf_vm86_ds;
	pcb_ext *ext = static_cast<pcb_ext *>(curthread->td_pcb->pcb_ext);
	// Without the processor's virtual-interrupt support, the virtual interrupt flags are kept in
	// software in the extension, and the saved flags must take them from there.
	if (ext != nullptr && !ext->ext_vm86.vm86_has_vme)
		mc.mc_eflags = int((uint32_t(mc.mc_eflags) & ~(PSL_VIF | PSL_VIP)) |
		    (ext->ext_vm86.vm86_eflags & (PSL_VIF | PSL_VIP)));
	// The saved context keeps PSL_VM, which later sends the return through sigreturn_vm86.
	regs->tf_eflags &= ~int(PSL_VM | PSL_NT | PSL_VIF | PSL_VIP);
}

// The stack a frame of size bytes goes on: the alternate stack when the
// signal asks for it and it is not in use yet.
uint32_t
signal_sp(thread *td, sigacts *ps, int sig, int oonstack, trapframe *regs, uint32_t size)
{
	// Marks the alternate stack as in use, so callers must work out oonstack first and still hold
	// the sigacts lock. Stacks grow down: a stack at 0x10000 of 0x4000 bytes and a frame of 0x300
	// bytes give 0x13d00.
	if ((td->td_pflags & TDP_ALTSTACK) && !oonstack && SIGISMEMBER(ps->ps_sigonstack, sig)) {
		td->td_sigstk.ss_flags |= SIGSTK_ONSTACK;
		return uint32_t(uintptr_t(td->td_sigstk.ss_sp) + td->td_sigstk.ss_size) - size;
	}
	return uint32_t(regs->tf_esp) - size;
}

void
unlock_both(proc *p, sigacts *ps)
{
	mtx_unlock(&ps->ps_mtx);
	mtx_unlock(&p->p_mtx);
}

// Takes the process lock before the sigacts lock; taking them the other way round elsewhere could
// deadlock against this.
void
lock_both(proc *p, sigacts *ps)
{
	mtx_lock(&p->p_mtx);
	mtx_lock(&ps->ps_mtx);
}

// Ends the process when its stack can't take the frame. Callers have dropped both locks by then,
// and since this never returns they need not take them back.
[[noreturn]] void
frame_unwritable(thread *td)
{
	mtx_lock(&td->td_proc->p_mtx);
	sigexit(td, SIGNO_ILL);
}

// The 4.3 layout: a one-word mask and every register by name.
void
osendsig(uintptr_t catcher, int sig, const sigset_t *mask, u_long code)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	trapframe *regs = td->td_frame;
	// Taken before signal_sp can switch stacks, because the context must record where the
	// interrupted code ran.
	int oonstack = sigonstack(size_t(regs->tf_esp));
	uint32_t sp = signal_sp(td, ps, sig, oonstack, regs, sizeof(osigframe));
	// Zeroed so that fields not set below don't carry old kernel stack contents out to the user.
	osigframe sf = {};
	sf.sf_signum = sig;
	// Pointers inside the frame are user addresses, worked out from where the frame will land and
	// not from this local copy.
	sf.sf_scp = sp + offsetof(osigframe, sf_sc);
	sf.sf_ahu = uint32_t(catcher);
	if (SIGISMEMBER(ps->ps_siginfo, sig)) {
		sf.sf_arg2 = sp + offsetof(osigframe, sf_sc);
		sf.sf_si_signo = sig;
		sf.sf_si_code = int(code);
	} else {
		sf.sf_arg2 = uint32_t(code);
		sf.sf_addr = uint32_t(regs->tf_err);
	}
	osigcontext &sc = sf.sf_sc;
	sc.sc_onstack = oonstack;
	sc.sc_mask = SIG2OSIG(*mask);
	sc.sc_esp = regs->tf_esp;
	sc.sc_ebp = regs->tf_ebp;
	sc.sc_isp = regs->tf_isp;
	sc.sc_eip = regs->tf_eip;
	sc.sc_eflags = regs->tf_eflags;
	sc.sc_es = regs->tf_es;
	sc.sc_ds = regs->tf_ds;
	sc.sc_cs = regs->tf_cs;
	sc.sc_ss = regs->tf_ss;
	sc.sc_edi = regs->tf_edi;
	sc.sc_esi = regs->tf_esi;
	sc.sc_ebx = regs->tf_ebx;
	sc.sc_edx = regs->tf_edx;
	sc.sc_ecx = regs->tf_ecx;
	sc.sc_eax = regs->tf_eax;
	// The trap frame has no slot for gs, so it is read from the register itself.
	sc.sc_gs = int(rgs());
	sc.sc_fs = regs->tf_fs;
	sc.sc_trapno = regs->tf_trapno;
	sc.sc_err = regs->tf_err;
	// Copying out may fault on the user page, so the mutexes can't be held across it. Everything
	// needed from ps has to be read before this point.
	unlock_both(p, ps);
	// Replaces the four selectors stored above with the vm86 ones from the end of the frame.
	if (regs->tf_eflags & int(PSL_VM)) {
		auto *tf = reinterpret_cast<trapframe_vm86 *>(regs);
		sc.sc_gs = tf->tf_vm86_gs;
		sc.sc_fs = tf->tf_vm86_fs;
		sc.sc_es = tf->tf_vm86_es;
		sc.sc_ds = tf->tf_vm86_ds;
		regs->tf_eflags &= ~int(PSL_VM | PSL_NT | PSL_VIF | PSL_VIP);
	}
	p->p_sigdepth++;
	if (copyout(&sf, user_ptr<void>::from_addr(uintptr_t(sp)), sizeof(sf)) != 0)
		frame_unwritable(td);
	regs->tf_esp = int(sp);
	set_user_segments(regs, szosigcode);
	// This layout gives the handler the plain data selector in gs; the other two leave gs as the
	// interrupted code had it.
	load_gs(GSEL(GUDATA_SEL, SEL_UPL));
	lock_both(p, ps);
}

// The 4.x layout: no FPU state, no alignment, no handler depth.
void
quilmar4_sendsig(uintptr_t catcher, int sig, const sigset_t *mask, u_long code)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	trapframe *regs = td->td_frame;
	int oonstack = sigonstack(size_t(regs->tf_esp));
	sigframe4 sf = {};
	sf.sf_uc.uc_sigmask = *mask;
	sf.sf_uc.uc_stack = td->td_sigstk;
	// The flags are rebuilt instead of copied: disabled without an alternate stack, otherwise set
	// only if the interrupted code was already on it.
	sf.sf_uc.uc_stack.ss_flags = (td->td_pflags & TDP_ALTSTACK) ?
	    (oonstack ? SIGSTK_ONSTACK : 0) : SIGSTK_DISABLE;
	sf.sf_uc.uc_mcontext.mc_onstack = oonstack;
	sf.sf_uc.uc_mcontext.mc_gs = int(rgs());
	memcpy(&sf.sf_uc.uc_mcontext.mc_fs, regs, TRAPFRAME_IMAGE);
	uint32_t sp = signal_sp(td, ps, sig, oonstack, regs, sizeof(sigframe4));
	sf.sf_signum = sig;
	sf.sf_ucontext = sp + offsetof(sigframe4, sf_uc);
	sf.sf_ahu = uint32_t(catcher);
	// The handler's second argument is a pointer to the signal information if it asked for that,
	// else the bare code.
	if (SIGISMEMBER(ps->ps_siginfo, sig)) {
		sf.sf_siginfo = sp + offsetof(sigframe4, sf_si);
		sf.sf_si.si_signo = sig;
		sf.sf_si.si_code = int(code);
		sf.sf_si.si_fault_addr = uint32_t(regs->tf_err);
	} else {
		sf.sf_siginfo = uint32_t(code);
		sf.sf_addr = uint32_t(regs->tf_err);
	}
	unlock_both(p, ps);
	if (regs->tf_eflags & int(PSL_VM))
		sendsig_vm86(regs, sf.sf_uc.uc_mcontext);
	if (copyout(&sf, user_ptr<void>::from_addr(uintptr_t(sp)), sizeof(sf)) != 0)
		frame_unwritable(td);
	regs->tf_esp = int(sp);
	set_user_segments(regs, szquilmar4_sigcode);
	lock_both(p, ps);
}

// Restores the vm86 half of a context; regs is the thread's frame.
template <typename Mc>
int
sigreturn_vm86(thread *td, const Mc &mc, int ctx_ds, int ctx_es, int ctx_fs, int ctx_gs)
{
	// A context with PSL_VM set is refused unless VM86_INIT has run for this thread, so setting
	// the flag by hand does not get a process into vm86 mode.
	pcb_ext *ext = static_cast<pcb_ext *>(td->td_pcb->pcb_ext);
	if (ext == nullptr || !ext->ext_vm86.vm86_inited)
		return EINVAL;
	uint32_t eflags = uint32_t(mc.mc_eflags);
	// Virtual interrupts enabled while one is pending: the process is sent a bus error signal, but
	// the restore still goes on.
	if ((eflags & (PSL_VIF | PSL_VIP)) == (PSL_VIF | PSL_VIP))
		trapsignal(td, SIGNO_BUS, 0);
	trapframe *regs = td->td_frame;
	// Flags outside the allowed mask are kept from the current frame instead of causing a refusal,
	// and PSL_VM is forced on. Without hardware support the full user value is also kept in the
	// extension, where sendsig_vm86 finds the virtual interrupt flags.
	if (ext->ext_vm86.vm86_has_vme)
		eflags = (uint32_t(regs->tf_eflags) & ~PSL_USERCHANGE_VME) |
		    (eflags & PSL_USERCHANGE_VME) | PSL_VM;
	else {
		ext->ext_vm86.vm86_eflags = eflags;
		eflags = (uint32_t(regs->tf_eflags) & ~PSL_USERCHANGE) |
		    (eflags & PSL_USERCHANGE) | PSL_VM;
	}
	// This overwrites tf_eflags with the unfiltered value, so the merged flags must be computed
	// before it and stored after it.
	memcpy(regs, &mc.mc_fs, TRAPFRAME_IMAGE);
	regs->tf_eflags = int(eflags);
	auto *tf = reinterpret_cast<trapframe_vm86 *>(regs);
	tf->tf_vm86_ds = ctx_ds;
	tf->tf_vm86_es = ctx_es;
	tf->tf_vm86_fs = ctx_fs;
	tf->tf_vm86_gs = ctx_gs;
	// The ordinary slots get valid user selectors, since vm86 segment values are not selectors;
	// the real values went to the end of the frame.
	regs->tf_ds = regs->tf_es = regs->tf_fs = _udatasel;
	return 0;
}

// The handler has left: one fewer frame, never below none.
void
sigdepth_drop(proc *p)
{
	// sigreturn is a system call that a process may make with a context no handler was given, so
	// the count can already be 0.
	if (p->p_sigdepth > 0)
		p->p_sigdepth--;
}

void
restore_mask_and_stack(thread *td, int onstack, const sigset_t &mask)
{
	mtx_guard g(&td->td_proc->p_mtx);
	if (onstack & 1)
		td->td_sigstk.ss_flags |= SIGSTK_ONSTACK;
	else
		td->td_sigstk.ss_flags &= ~SIGSTK_ONSTACK;
	// The mask comes from user memory, so signals that may not be blocked are taken out again.
	// signotify follows because the new mask may let a pending signal through.
	td->td_sigmask = mask;
	SIG_CANTMASK(td->td_sigmask);
	signotify(td);
}

// What the two context layouts differ in: the 4.x one carries no FPU
// state and counts no handler depth.
int
fpcontext_restore(thread *td, const mcontext_t &mc)
{
	return set_fpcontext(td, &mc);
}

int
fpcontext_restore(thread *, const mcontext4_t &)
{
	return 0;
}

// The pointer only selects the overload and is never read.
constexpr bool
counts_sigdepth(const ucontext_t *)
{
	return true;
}

constexpr bool
counts_sigdepth(const ucontext4_t *)
{
	return false;
}

// The return from a handler through a context of layout Uc (who names
// the call in the refusals it prints).
template <typename Uc>
int
sigreturn_ucontext(thread *td, sigreturn_args *uap, const char *who)
{
	// Working on a kernel copy means that the values checked are the values used, even if the
	// process rewrites its memory meanwhile.
	Uc uc;
	if (int error = copyin(uap->sigcntxp, &uc, sizeof(uc)))
		return error;
	trapframe *regs = td->td_frame;
	const auto &mc = uc.uc_mcontext;
	uint32_t eflags = uint32_t(mc.mc_eflags);
	if (eflags & PSL_VM) {
		if (int error = sigreturn_vm86(td, mc, mc.mc_ds, mc.mc_es, mc.mc_fs, mc.mc_gs))
			return error;
	} else {
		// A context may not change the privileged flags (I/O level,
		// interrupts, vm86) nor return to a kernel code selector.
		if (!eflags_secure(eflags, uint32_t(regs->tf_eflags), PSL_USERCHANGE)) {
			printf("%s: eflags = 0x%x\n", who, eflags);
			return EINVAL;
		}
		if (!cs_secure(uint32_t(mc.mc_cs))) {
			printf("%s: cs = 0x%x\n", who, mc.mc_cs);
			trapsignal(td, SIGNO_BUS, T_PROTFLT);
			return EINVAL;
		}
		// Must come before the frame is overwritten, so that a refused FPU format leaves the
		// thread's registers as they were.
		if (int error = fpcontext_restore(td, mc))
			return error;
		memcpy(regs, &mc.mc_fs, TRAPFRAME_IMAGE);
	}
	// Counted out only once the context was accepted.
	if (counts_sigdepth(&uc))
		sigdepth_drop(td->td_proc);
	restore_mask_and_stack(td, mc.mc_onstack, uc.uc_sigmask);
	// Tells the system call exit to leave the registers alone; a normal return value would
	// overwrite the eax and carry flag just restored.
	return EJUSTRETURN;
}

} // namespace

void
sendsig(uintptr_t catcher, int sig, const sigset_t *mask, u_long code)
{
	thread *td = curthread;
	proc *p = td->td_proc;
	sigacts *ps = p->p_sigacts;
	// A signal in both sets gets the 4.x layout, as this test comes first.
	if (SIGISMEMBER(ps->ps_quilmar4, sig)) {
		quilmar4_sendsig(catcher, sig, mask, code);
		return;
	}
	if (SIGISMEMBER(ps->ps_osigset, sig)) {
		osendsig(catcher, sig, mask, code);
		return;
	}
	int oonstack = td->td_frame != nullptr ? sigonstack(size_t(td->td_frame->tf_esp)) : 0;
	trapframe *regs = find_trapframe(td);
	// No frame to save: the signal is not delivered, and both locks are still held as on entry.
	if (regs == nullptr)
		return;
	sigframe sf = {};
	ucontext_t &uc = sf.sf_uc;
	uc.uc_sigmask = *mask;
	uc.uc_stack = td->td_sigstk;
	uc.uc_stack.ss_flags = (td->td_pflags & TDP_ALTSTACK) ?
	    (oonstack ? SIGSTK_ONSTACK : 0) : SIGSTK_DISABLE;
	uc.uc_mcontext.mc_onstack = oonstack;
	uc.uc_mcontext.mc_gs = int(rgs());
	memcpy(&uc.uc_mcontext.mc_fs, regs, TRAPFRAME_IMAGE);
	uc.uc_mcontext.mc_len = sizeof(mcontext_t);
	// Save first, then drop: the other way round, the interrupted code's FPU state would be lost.
	// The handler starts without it.
	get_fpcontext(td, &uc.uc_mcontext);
	fpstate_drop(td);

	// Rounding down to 16 bytes, as from 0xbfbfe9c4 to 0xbfbfe9c0, only moves the frame further
	// below the interrupted stack.
	uint32_t sp = signal_sp(td, ps, sig, oonstack, td->td_frame, sizeof(sigframe)) & ~0xfu;
	sf.sf_signum = sig;
	sf.sf_ucontext = sp + offsetof(sigframe, sf_uc);
	sf.sf_ahu = uint32_t(catcher);
	if (SIGISMEMBER(ps->ps_siginfo, sig)) {
		sf.sf_siginfo = sp + offsetof(sigframe, sf_si);
		sf.sf_si.si_signo = sig;
		sf.sf_si.si_code = int(code);
		sf.sf_si.si_fault_addr = uint32_t(regs->tf_err);
	} else {
		sf.sf_siginfo = uint32_t(code);
		sf.sf_addr = uint32_t(regs->tf_err);
	}
	unlock_both(p, ps);
	trapframe *tf = td->td_frame;
	// Has to run before the copy out, since it corrects the context inside sf.
	if (tf->tf_eflags & int(PSL_VM))
		sendsig_vm86(tf, uc.uc_mcontext);
	p->p_sigdepth++;
	if (copyout(&sf, user_ptr<void>::from_addr(uintptr_t(sp)), sizeof(sf)) != 0)
		frame_unwritable(td);
	tf->tf_esp = int(sp);
	set_user_segments(tf, szsigcode);
	lock_both(p, ps);
}

int
sigreturn(thread *td, sigreturn_args *uap)
{
	return sigreturn_ucontext<ucontext_t>(td, uap, "sigreturn");
}

int
quilmar4_sigreturn(thread *td, sigreturn_args *uap)
{
	return sigreturn_ucontext<ucontext4_t>(td, uap, "quilmar4_sigreturn");
}

int
osigreturn(thread *td, sigreturn_args *uap)
{
	osigcontext sc;
	if (int error = copyin(uap->sigcntxp, &sc, sizeof(sc)))
		return error;
	trapframe *regs = td->td_frame;
	uint32_t eflags = uint32_t(sc.sc_eflags);
	if (eflags & PSL_VM) {
		// The vm86 path takes the trap-frame image in frame order.
		mcontext4_t mc = {};
		// sigreturn_vm86 copies a whole image starting at mc_fs, and the old context orders its
		// registers differently, so they are rearranged by name first.
		mc.mc_fs = sc.sc_fs;
		mc.mc_es = sc.sc_es;
		mc.mc_ds = sc.sc_ds;
		mc.mc_edi = sc.sc_edi;
		mc.mc_esi = sc.sc_esi;
		mc.mc_ebp = sc.sc_ebp;
		mc.mc_isp = sc.sc_isp;
		mc.mc_ebx = sc.sc_ebx;
		mc.mc_edx = sc.sc_edx;
		mc.mc_ecx = sc.sc_ecx;
		mc.mc_eax = sc.sc_eax;
		mc.mc_trapno = sc.sc_trapno;
		mc.mc_err = sc.sc_err;
		mc.mc_eip = sc.sc_eip;
		mc.mc_cs = sc.sc_cs;
		mc.mc_eflags = sc.sc_eflags;
		mc.mc_esp = sc.sc_esp;
		mc.mc_ss = sc.sc_ss;
		if (int error = sigreturn_vm86(td, mc, sc.sc_ds, sc.sc_es, sc.sc_fs, sc.sc_gs))
			return error;
	} else {
		if (!eflags_secure(eflags, uint32_t(regs->tf_eflags), PSL_USERCHANGE))
			return EINVAL;
		if (!cs_secure(uint32_t(sc.sc_cs))) {
			trapsignal(td, SIGNO_BUS, T_PROTFLT);
			return EINVAL;
		}
		// These four are set only on this path. For vm86, the helper has already stored special
		// values in them, which the shared assignments below leave alone.
		regs->tf_ds = sc.sc_ds;
		regs->tf_es = sc.sc_es;
		regs->tf_fs = sc.sc_fs;
		regs->tf_eflags = sc.sc_eflags;
	}
	// Every register from the context; gs was loaded by the trampoline.
	regs->tf_ebp = sc.sc_ebp;
	regs->tf_esp = sc.sc_esp;
	regs->tf_isp = sc.sc_isp;
	regs->tf_eip = sc.sc_eip;
	regs->tf_cs = sc.sc_cs;
	regs->tf_ss = sc.sc_ss;
	regs->tf_edi = sc.sc_edi;
	regs->tf_esi = sc.sc_esi;
	regs->tf_ebx = sc.sc_ebx;
	regs->tf_edx = sc.sc_edx;
	regs->tf_ecx = sc.sc_ecx;
	regs->tf_eax = sc.sc_eax;
	regs->tf_trapno = sc.sc_trapno;
	regs->tf_err = sc.sc_err;
	sigdepth_drop(td->td_proc);
	// Only the first word of the mask comes back.
	sigset_t mask = td->td_sigmask;
	SIGSETOLD(mask, sc.sc_mask);
	restore_mask_and_stack(td, sc.sc_onstack, mask);
	return EJUSTRETURN;
}

void
get_fpcontext(thread *td, mcontext_t *mc)
{
	void *addr = mc->mc_fpstate;
	bool moved = false;
	// Saving live FPU state needs a 16-byte aligned address, which mc_fpstate may not have. The
	// address moves up in steps of 4: one ending in 4 moves by 12. This ends only if the start is
	// a multiple of 4.
	if (PCPU_GET(fpcurthread) == td) {
		while (uintptr_t(addr) & 0xf) {
			addr = static_cast<char *>(addr) + 4;
			moved = true;
		}
	}
	mc->mc_ownedfp = npxgetregs(td, addr);
	if (moved) {
		// The two areas overlap, hence memmove. The shifted save may have run into mc_spare2, so
		// that is cleared.
		memmove(mc->mc_fpstate, addr, sizeof(mc->mc_fpstate));
		bzero(mc->mc_spare2, sizeof(mc->mc_spare2));
	}
	mc->mc_fpformat = npxformat();
}

int
set_fpcontext(thread *td, const mcontext_t *mc)
{
	// A context saved without an FPU has nothing to restore and is accepted.
	if (mc->mc_fpformat == MC_FPFMT_NODEV)
		return 0;
	if (mc->mc_fpformat != MC_FPFMT_387 && mc->mc_fpformat != MC_FPFMT_XMM)
		return EINVAL;
	// The thread had no FPU state when the context was taken, so what it has now is dropped.
	if (mc->mc_ownedfp == MC_FPOWNED_NONE) {
		fpstate_drop(td);
		return 0;
	}
	if (mc->mc_ownedfp != MC_FPOWNED_FPU && mc->mc_ownedfp != MC_FPOWNED_PCB)
		return EINVAL;
	// The caller's context may lie at any address; the copy gives npxsetregs 16-byte alignment.
	alignas(16) char aligned[sizeof(mc->mc_fpstate)];
	memcpy(aligned, mc->mc_fpstate, sizeof(aligned));
	npxsetregs(td, aligned);
	return 0;
}

int
get_mcontext(thread *td, mcontext_t *mc, int flags)
{
	trapframe *tp = td->td_frame;
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	mc->mc_onstack = sigonstack(size_t(tp->tf_esp));
	mtx_unlock(&p->p_mtx);
	// Read from the control block, because rgs() would give the register of whichever thread is
	// running.
	mc->mc_gs = int(td->td_pcb->pcb_gs);
	mc->mc_fs = tp->tf_fs;
	mc->mc_es = tp->tf_es;
	mc->mc_ds = tp->tf_ds;
	mc->mc_edi = tp->tf_edi;
	mc->mc_esi = tp->tf_esi;
	mc->mc_ebp = tp->tf_ebp;
	mc->mc_isp = tp->tf_isp;
	mc->mc_eflags = tp->tf_eflags;
	// Makes the context look like a system call that returned 0: both result registers zero and
	// carry, the error mark, clear.
	if (flags & GET_MC_CLEAR_RET) {
		mc->mc_eax = 0;
		mc->mc_edx = 0;
		mc->mc_eflags &= ~int(PSL_C);
	} else {
		mc->mc_eax = tp->tf_eax;
		mc->mc_edx = tp->tf_edx;
	}
	mc->mc_ebx = tp->tf_ebx;
	mc->mc_ecx = tp->tf_ecx;
	mc->mc_eip = tp->tf_eip;
	mc->mc_cs = tp->tf_cs;
	mc->mc_esp = tp->tf_esp;
	mc->mc_ss = tp->tf_ss;
	mc->mc_len = sizeof(*mc);
	get_fpcontext(td, mc);
	return 0;
}

int
set_mcontext(thread *td, const mcontext_t *mc)
{
	trapframe *tp = td->td_frame;
	if (mc->mc_len != int(sizeof(*mc)))
		return EINVAL;
	// Privileged flags are not refused here but silently kept from the current frame.
	int eflags = int((uint32_t(mc->mc_eflags) & PSL_USERCHANGE_MC) |
	    (uint32_t(tp->tf_eflags) & ~PSL_USERCHANGE_MC));
	if (int error = set_fpcontext(td, mc))
		return error;
	// mc_cs is not restored, so no selector check is needed.
	tp->tf_fs = mc->mc_fs;
	tp->tf_es = mc->mc_es;
	tp->tf_ds = mc->mc_ds;
	tp->tf_edi = mc->mc_edi;
	tp->tf_esi = mc->mc_esi;
	tp->tf_ebp = mc->mc_ebp;
	tp->tf_ebx = mc->mc_ebx;
	tp->tf_edx = mc->mc_edx;
	tp->tf_ecx = mc->mc_ecx;
	tp->tf_eax = mc->mc_eax;
	tp->tf_eip = mc->mc_eip;
	tp->tf_eflags = eflags;
	tp->tf_esp = mc->mc_esp;
	tp->tf_ss = mc->mc_ss;
	td->td_pcb->pcb_gs = uint32_t(mc->mc_gs);
	return 0;
}

} // namespace kernel
