#pragma once
// The system-call table and the process ABI descriptor that the trap path
// dispatches through.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;
struct trapframe;
struct exec_image;
struct vnode;

using sy_call_t = int(thread *td, void *args);

// One table entry. The argument word holds the number of 32-bit argument
// words in its low 16 bits; SYF_MPSAFE marks a call that runs without
// Giant.
struct sysent {
	int sy_narg;
	sy_call_t *sy_call;
	uint32_t sy_auevent;
};
static_assert(sizeof(sysent) == 12);
static_assert(offsetof(sysent, sy_narg) == 0);
static_assert(offsetof(sysent, sy_call) == 4);
static_assert(offsetof(sysent, sy_auevent) == 8);

enum : int { SYF_ARGMASK = 0xffff, SYF_MPSAFE = 0x10000 };

// The most argument words a table entry may have.
constexpr int SYS_MAXARGS = 8;

// Indirect calls: the real code is the first user argument word (for
// __syscall, a 64-bit one).
enum : u_int { SYS_syscall = 0, SYS___syscall = 198 };
constexpr int SYS_MAXSYSCALL = 456;

// The ABI a process runs under.
struct sysentvec {
	int sv_size;			// entries in sv_table
	struct sysent *sv_table;
	u_int sv_mask;			// applied to the code when non-zero
	int sv_errsize;			// entries in sv_errtbl
	int *sv_errtbl;			// error translation, or null
	int (*sv_transtrap)(int sig, int type);
	// Fetches code and argument pointer itself when set.
	void (*sv_prepsyscall)(trapframe *frame, int *args, u_int *code, caddr_t *params);
	const char *sv_name;
	// Program execution (left zero by ABIs that never exec).
	int (*sv_fixup)(user_ptr<register_t> *stack, exec_image *imgp);
	int (*sv_copyout_strings)(exec_image *imgp, user_ptr<register_t> *stack);
	void (*sv_setregs)(thread *td, u_long entry, u_long stack, u_long ps_strings);
	void (*sv_fixlimits)(exec_image *imgp);
	int (*sv_imgact_try)(exec_image *imgp);	// the first-try activator
	const char *sv_sigcode;		// signal trampoline copied to the new stack
	int *sv_szsigcode;
	int sv_minsigstksz;
	int sv_pagesize;
	vm_offset_t sv_minuser;
	vm_offset_t sv_maxuser;
	vm_offset_t sv_usrstack;
	vm_offset_t sv_psstrings;
	int sv_stackprot;
	// Writes the core file of the current process into vp (null: none).
	int (*sv_coredump)(thread *td, vnode *vp, off_t limit);
};

extern struct sysent (&sysent)[SYS_MAXSYSCALL];
// The native ABI.
extern sysentvec null_sysvec;

// Sends SIGSYS to the caller and fails with ENOSYS.
int nosys(thread *td, void *args);

} // namespace kernel
