#pragma once
// The signal frames sendsig builds on the user stack, one per context
// layout, and the trampolines' place below the process-strings record.

#include <cstddef>

#include "sys/signal.h"
#include "machine/ucontext.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;

// The current frame (800 bytes, 16-byte aligned).
struct sigframe {
	int sf_signum;
	uint32_t sf_siginfo;	// siginfo pointer, or the code for a plain handler
	uint32_t sf_ucontext;	// -> sf_uc
	uint32_t sf_addr;	// fault address for a plain handler
	uint32_t sf_ahu;	// the handler
	int __pad__[3];
	ucontext_t sf_uc;
	siginfo_u sf_si;
};
static_assert(offsetof(sigframe, sf_ahu) == 16);
static_assert(offsetof(sigframe, sf_uc) == 32);
static_assert(offsetof(sigframe, sf_si) == 736);
static_assert(sizeof(sigframe) == 800);

// The 4.x frame (408 bytes).
struct sigframe4 {
	int sf_signum;
	uint32_t sf_siginfo;
	uint32_t sf_ucontext;	// -> sf_uc
	uint32_t sf_addr;
	uint32_t sf_ahu;
	ucontext4_t sf_uc;
	siginfo_u sf_si;
};
static_assert(offsetof(sigframe4, sf_uc) == 20);
static_assert(offsetof(sigframe4, sf_si) == 344);
static_assert(sizeof(sigframe4) == 408);

// The 4.3 frame (116 bytes).
struct osigframe {
	int sf_signum;
	uint32_t sf_arg2;	// code, or a pointer to the information at 104
	uint32_t sf_scp;	// -> sf_siginfo.si_sc
	uint32_t sf_addr;
	uint32_t sf_ahu;
	osigcontext sf_sc;
	int sf_si_signo;
	int sf_si_code;
	int sf_si_value;
};
static_assert(offsetof(osigframe, sf_sc) == 20);
static_assert(offsetof(osigframe, sf_si_signo) == 104);
static_assert(offsetof(osigframe, sf_si_code) == 108);
static_assert(offsetof(osigframe, sf_si_value) == 112);
static_assert(sizeof(osigframe) == 116);

// The trampolines end together just below the process-strings record.
constexpr uint32_t SIGCODE_END = 0xbfbeeff0;
constexpr int szsigcode = 96;
constexpr int szquilmar4_sigcode = 64;
constexpr int szosigcode = 32;

// The trampoline block exec copies below the process-strings record, and
// its size as the ABI vector points at it.
extern const char sigcode[szsigcode];
extern int sigcode_size;

// The flags a signal return may change (and, for set_mcontext, the same
// without resume).
constexpr uint32_t PSL_USERCHANGE = 0x254dd5;
constexpr uint32_t PSL_USERCHANGE_MC = 0x244dd5;
constexpr uint32_t PSL_USERCHANGE_VME = 0x3d4dd5;

struct sigreturn_args {
	user_ptr<const void> sigcntxp;
};

[[nodiscard]] int sigreturn(thread *td, sigreturn_args *uap);
[[nodiscard]] int quilmar4_sigreturn(thread *td, sigreturn_args *uap);
[[nodiscard]] int osigreturn(thread *td, sigreturn_args *uap);
void get_fpcontext(thread *td, mcontext_t *mc);
[[nodiscard]] int set_fpcontext(thread *td, const mcontext_t *mc);
int get_mcontext(thread *td, mcontext_t *mc, int flags);
[[nodiscard]] int set_mcontext(thread *td, const mcontext_t *mc);

} // namespace kernel
