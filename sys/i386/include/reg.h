#pragma once
// The register records of process tracing: the general registers, the
// first part of the FPU save area, and the debug registers.

#include "sys/types.h"
#include "machine/db_machdep.h"

namespace kernel {

struct thread;

struct reg {
	uint32_t r_fs, r_es, r_ds, r_edi, r_esi, r_ebp, r_isp, r_ebx, r_edx, r_ecx, r_eax;
	uint32_t r_trapno, r_err, r_eip, r_cs, r_eflags, r_esp, r_ss, r_gs;
};
static_assert(sizeof(reg) == 76);
static_assert(offsetof(reg, r_eip) == 52);
static_assert(offsetof(reg, r_gs) == 72);

struct fpreg {
	uint8_t fpr_env[176];
};
static_assert(sizeof(fpreg) == 176);

// User addresses end here: a debug-register breakpoint may not go higher.
constexpr uint32_t VM_MAXUSER_ADDRESS_DBREG = 0xbfbfffff;

[[nodiscard]] int fill_regs(thread *td, reg *regs);
[[nodiscard]] int set_regs(thread *td, const reg *regs);
[[nodiscard]] int fill_fpregs(thread *td, fpreg *regs);
[[nodiscard]] int set_fpregs(thread *td, const fpreg *regs);
[[nodiscard]] int fill_dbregs(thread *td, dbreg *regs);
[[nodiscard]] int set_dbregs(thread *td, const dbreg *regs);
int ptrace_set_pc(thread *td, u_long addr);
int ptrace_single_step(thread *td);
int ptrace_clear_single_step(thread *td);
// Breakpoints of the current debug status that hit user addresses.
int user_dbreg_trap();

struct siginfo_u;
// The signal information a trap gives: number, code and the frame's
// error slot as the address.
void cpu_thread_siginfo(int sig, u_long code, siginfo_u *si);

} // namespace kernel
