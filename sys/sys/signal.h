#pragma once
// Signal numbers, signal sets and the signal records user programs hand
// to the kernel.
//
// Host test programs see the C library's <signal.h>, whose macros (the
// signal names, SA_*, SIG_*, SS_*, sa_handler, si_addr) would rewrite
// ours; so the names here carry their own prefixes (SIGNO_, SIGACT_,
// SIGSTK_) and the records avoid the macro-named fields.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

enum : int {
	SIGNO_HUP = 1, SIGNO_INT = 2, SIGNO_QUIT = 3, SIGNO_ILL = 4,
	SIGNO_TRAP = 5, SIGNO_ABRT = 6, SIGNO_EMT = 7, SIGNO_FPE = 8,
	SIGNO_KILL = 9, SIGNO_BUS = 10, SIGNO_SEGV = 11, SIGNO_SYS = 12,
	SIGNO_PIPE = 13, SIGNO_ALRM = 14, SIGNO_TERM = 15, SIGNO_URG = 16,
	SIGNO_STOP = 17, SIGNO_TSTP = 18, SIGNO_CONT = 19, SIGNO_CHLD = 20,
	SIGNO_TTIN = 21, SIGNO_TTOU = 22, SIGNO_IO = 23, SIGNO_XCPU = 24,
	SIGNO_XFSZ = 25, SIGNO_VTALRM = 26, SIGNO_PROF = 27, SIGNO_WINCH = 28,
	SIGNO_INFO = 29, SIGNO_USR1 = 30, SIGNO_USR2 = 31,
};
constexpr int SIGNO_MAX = 128;	// _SIG_MAXSIG
constexpr int SIGNO_NPROPS = 32;	// signals 1..31 have properties
constexpr int SIGSET_WORDS = 4;

// A signal set: signal n is bit (n - 1) % 32 of word (n - 1) / 32.
struct sigset_t {
	uint32_t __bits[SIGSET_WORDS];
};
static_assert(sizeof(sigset_t) == 16);

constexpr bool SIG_VALID(int sig) { return sig > 0 && sig <= SIGNO_MAX; }
constexpr int SIG_WORD(int sig) { return (sig - 1) >> 5; }
constexpr uint32_t SIG_BIT(int sig) { return 1u << ((sig - 1) & 31); }

inline void SIGADDSET(sigset_t &s, int sig) { s.__bits[SIG_WORD(sig)] |= SIG_BIT(sig); }
inline void SIGDELSET(sigset_t &s, int sig) { s.__bits[SIG_WORD(sig)] &= ~SIG_BIT(sig); }
inline bool SIGISMEMBER(const sigset_t &s, int sig)
{
	return (s.__bits[SIG_WORD(sig)] & SIG_BIT(sig)) != 0;
}
inline void SIGEMPTYSET(sigset_t &s)
{
	for (auto &w : s.__bits)
		w = 0;
}
inline void SIGFILLSET(sigset_t &s)
{
	for (auto &w : s.__bits)
		w = ~0u;
}
inline bool SIGISEMPTY(const sigset_t &s)
{
	for (auto w : s.__bits)
		if (w != 0)
			return false;
	return true;
}
inline bool SIGNOTEMPTY(const sigset_t &s) { return !SIGISEMPTY(s); }
inline bool SIGSETEQ(const sigset_t &a, const sigset_t &b)
{
	for (int i = 0; i < SIGSET_WORDS; i++)
		if (a.__bits[i] != b.__bits[i])
			return false;
	return true;
}
inline void SIGSETOR(sigset_t &a, const sigset_t &b)
{
	for (int i = 0; i < SIGSET_WORDS; i++)
		a.__bits[i] |= b.__bits[i];
}
inline void SIGSETAND(sigset_t &a, const sigset_t &b)
{
	for (int i = 0; i < SIGSET_WORDS; i++)
		a.__bits[i] &= b.__bits[i];
}
inline void SIGSETNAND(sigset_t &a, const sigset_t &b)
{
	for (int i = 0; i < SIGSET_WORDS; i++)
		a.__bits[i] &= ~b.__bits[i];
}
// Makes a set maskable: SIGKILL and SIGSTOP can never be blocked.
inline void SIG_CANTMASK(sigset_t &s)
{
	SIGDELSET(s, SIGNO_KILL);
	SIGDELSET(s, SIGNO_STOP);
}
// The older one-word sets: signals 1..32.
inline void SIGSETOLD(sigset_t &s, uint32_t word) { s.__bits[0] = word; }
inline void OSIG2SIG(uint32_t word, sigset_t &s)
{
	SIGEMPTYSET(s);
	s.__bits[0] = word;
}
inline uint32_t SIG2OSIG(const sigset_t &s) { return s.__bits[0]; }
// The lowest signal in a set, 0 when it is empty.
int sig_ffs(const sigset_t *set);

// Handler values.
enum : uintptr_t { SIGACT_DFL = 0, SIGACT_IGN = 1 };

// sigaction flags.
enum : int {
	SIGACT_ONSTACK = 0x1, SIGACT_RESTART = 0x2, SIGACT_RESETHAND = 0x4,
	SIGACT_NOCLDSTOP = 0x8, SIGACT_NODEFER = 0x10, SIGACT_NOCLDWAIT = 0x20,
	SIGACT_SIGINFO = 0x40,
};
// sigvec's flag 0x2 means "interrupt", the opposite of SIGACT_RESTART.
enum : int { SV_INTERRUPT = 0x2 };

// sigprocmask's how.
enum : int { SIGPROCMASK_BLOCK = 1, SIGPROCMASK_UNBLOCK = 2, SIGPROCMASK_SETMASK = 3 };

// Alternate stack flags and the native ABI's smallest signal stack.
enum : int { SIGSTK_ONSTACK = 0x1, SIGSTK_DISABLE = 0x4 };
constexpr size_t MINSIGSTKSZ_NATIVE = 2048;

// The user's sigaction record.
struct sigaction_u {
	uintptr_t sa_handler_addr;	// handler, SIGACT_DFL or SIGACT_IGN
	int sa_flags;
	sigset_t sa_mask;
};
static_assert(sizeof(sigaction_u) == 24);
static_assert(offsetof(sigaction_u, sa_flags) == 4);
static_assert(offsetof(sigaction_u, sa_mask) == 8);

// The older sigaction: a one-word mask before the flags.
struct osigaction_u {
	uintptr_t sa_handler_addr;
	uint32_t sa_mask;
	int sa_flags;
};
static_assert(sizeof(osigaction_u) == 12);

struct sigvec_u {
	uintptr_t sv_handler;
	uint32_t sv_mask;
	int sv_flags;
};
static_assert(sizeof(sigvec_u) == 12);

// The 4.3 signal stack: a base and whether it is in use.
struct sigstack_u {
	uintptr_t ss_sp;
	int ss_onstack;
};
static_assert(sizeof(sigstack_u) == 8);

// What a siginfo handler receives (64 bytes, zero where unused).
struct siginfo_u {
	int si_signo;
	int si_errno;
	int si_code;
	int si_sender[3];	// sender's pid, uid and status: zero here
	uintptr_t si_fault_addr;
	int __spare__[9];
};
static_assert(sizeof(siginfo_u) == 64);
static_assert(offsetof(siginfo_u, si_code) == 8);
static_assert(offsetof(siginfo_u, si_fault_addr) == 24);

} // namespace kernel
