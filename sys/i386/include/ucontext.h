#pragma once
// The user context a signal handler receives and sigreturn takes back:
// the signal mask, the machine context (the trap-frame image and the FPU
// state) and the signal stack. Every layout here is user-visible.

#include <cstddef>

#include "sys/signal.h"
#include "sys/sigstack.h"
#include "sys/types.h"

namespace kernel {

struct mcontext {
	int mc_onstack;		// 1 when the signal stack was in use
	int mc_gs;
	// The trap-frame image, in the trap frame's order.
	int mc_fs, mc_es, mc_ds, mc_edi, mc_esi, mc_ebp, mc_isp, mc_ebx, mc_edx, mc_ecx,
	    mc_eax, mc_trapno, mc_err, mc_eip, mc_cs, mc_eflags, mc_esp, mc_ss;
	int mc_len;		// must be sizeof(mcontext)
	int mc_fpformat;
	int mc_ownedfp;
	int mc_spare1[1];
	int mc_fpstate[128] __attribute__((aligned(16)));
	int mc_spare2[8];	// zeroed when the FPU state had to be realigned
};
using mcontext_t = mcontext;
static_assert(sizeof(mcontext_t) == 640);
static_assert(offsetof(mcontext_t, mc_gs) == 4);
static_assert(offsetof(mcontext_t, mc_fs) == 8);
static_assert(offsetof(mcontext_t, mc_ss) == 76);
static_assert(offsetof(mcontext_t, mc_len) == 80);
static_assert(offsetof(mcontext_t, mc_fpformat) == 84);
static_assert(offsetof(mcontext_t, mc_ownedfp) == 88);
static_assert(offsetof(mcontext_t, mc_fpstate) == 96);
static_assert(offsetof(mcontext_t, mc_spare2) == 608);

enum : int { MC_FPFMT_NODEV = 0x10000, MC_FPFMT_387 = 0x10001, MC_FPFMT_XMM = 0x10002 };
enum : int { MC_FPOWNED_NONE = 0x20000, MC_FPOWNED_FPU = 0x20001, MC_FPOWNED_PCB = 0x20002 };
// get_mcontext's flag: the context resumes as a successful system call.
enum : int { GET_MC_CLEAR_RET = 1 };

struct ucontext_t {
	sigset_t uc_sigmask;
	mcontext_t uc_mcontext;
	uint32_t uc_link;
	stack_t uc_stack;
	int uc_flags;
	int __spare__[7];
};
static_assert(offsetof(ucontext_t, uc_mcontext) == 16);
static_assert(offsetof(ucontext_t, uc_link) == 656);
static_assert(offsetof(ucontext_t, uc_stack) == 660);
static_assert(sizeof(ucontext_t) == 704);

// The 4.x machine context (260 bytes) and user context (324 bytes).
struct mcontext4_t {
	int mc_onstack;
	int mc_gs;
	int mc_fs, mc_es, mc_ds, mc_edi, mc_esi, mc_ebp, mc_isp, mc_ebx, mc_edx, mc_ecx,
	    mc_eax, mc_trapno, mc_err, mc_eip, mc_cs, mc_eflags, mc_esp, mc_ss;
	int mc_fpregs[28];
	int __spare__[17];
};
static_assert(sizeof(mcontext4_t) == 260);

struct ucontext4_t {
	sigset_t uc_sigmask;
	mcontext4_t uc_mcontext;
	uint32_t uc_link;
	stack_t uc_stack;
	int __spare__[8];
};
static_assert(offsetof(ucontext4_t, uc_mcontext) == 16);
static_assert(offsetof(ucontext4_t, uc_link) == 276);
static_assert(offsetof(ucontext4_t, uc_stack) == 280);
static_assert(sizeof(ucontext4_t) == 324);

// The 4.3 signal context (21 words).
struct osigcontext {
	int sc_onstack;
	uint32_t sc_mask;	// signals 1..32
	int sc_esp, sc_ebp, sc_isp, sc_eip, sc_eflags, sc_es, sc_ds, sc_cs, sc_ss;
	int sc_edi, sc_esi, sc_ebx, sc_edx, sc_ecx, sc_eax, sc_gs, sc_fs, sc_trapno, sc_err;
};
static_assert(sizeof(osigcontext) == 84);
static_assert(offsetof(osigcontext, sc_eip) == 20);
static_assert(offsetof(osigcontext, sc_gs) == 68);

} // namespace kernel
