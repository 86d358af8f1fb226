#pragma once
// Process tracing: the request numbers, the records the ptrace call
// copies in and out, and the primitives it shares with the process file
// system (memory transfer, register access, stop events).

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct proc;
struct thread;
struct uio;
struct reg;
struct fpreg;
struct dbreg;

enum : int {
	PT_TRACE_ME = 0, PT_READ_I = 1, PT_READ_D = 2, PT_WRITE_I = 4, PT_WRITE_D = 5,
	PT_CONTINUE = 7, PT_KILL = 8, PT_STEP = 9, PT_ATTACH = 10, PT_DETACH = 11,
	PT_IO = 12, PT_LWPINFO = 13, PT_GETNUMLWPS = 14, PT_GETLWPLIST = 15,
	PT_CLEARSTEP = 16, PT_SETSTEP = 17, PT_SUSPEND = 18, PT_RESUME = 19,
	PT_TO_SCE = 20, PT_TO_SCX = 21, PT_SYSCALL = 22,
	PT_GETREGS = 33, PT_SETREGS = 34, PT_GETFPREGS = 35, PT_SETFPREGS = 36,
	PT_GETDBREGS = 37, PT_SETDBREGS = 38, PT_FIRSTMACH = 64,
};

// A pid at or above this names a thread.
constexpr int PID_MAX_TRACE = 100000;

// PT_IO's descriptor, in the caller's memory.
enum : int { PIOD_READ_D = 1, PIOD_WRITE_D = 2, PIOD_READ_I = 3, PIOD_WRITE_I = 4 };
struct ptrace_io_desc {
	int32_t piod_op;
	uint32_t piod_offs;	// address in the target
	uint32_t piod_addr;	// address in the caller
	uint32_t piod_len;	// on return, reduced by what was not moved
};
static_assert(sizeof(ptrace_io_desc) == 16);
static_assert(offsetof(ptrace_io_desc, piod_len) == 12);

// PT_LWPINFO's record; the caller's size picks how much is copied out.
enum : int { PL_EVENT_NONE = 0, PL_EVENT_SIGNAL = 1 };
enum : int { PL_FLAG_SA = 0x1, PL_FLAG_BOUND = 0x2 };
struct ptrace_lwpinfo {
	int32_t pl_lwpid;
	int32_t pl_event;
	int32_t pl_flags;
};
static_assert(sizeof(ptrace_lwpinfo) == 12);

// Verified execution marks a program file that may not be traced.
constexpr u_int VV_NOTRACE_EXEC = 0x400;

// Above 0, every ptrace request is refused.
extern int fips_level;

struct ptrace_args {
	int req;
	int pid;
	user_ptr<char> addr;
	int data;
};
[[nodiscard]] int ptrace(thread *td, ptrace_args *uap);
// The request on kernel copies of the records; td_retval[0] carries the
// word read, the thread count or the number of thread IDs.
[[nodiscard]] int kern_ptrace(thread *td, int req, pid_t pid, void *addr, int data);

// Moves data between p's address space and uio (offset: the address in
// p); 0, EFAULT when a page cannot be faulted in or found. The caller
// holds p (p_lock) but not its lock.
[[nodiscard]] int proc_rwmem(proc *p, uio *uio);

// Register access of a stopped thread: EIO when its process is not in
// memory, else the machine's answer.
[[nodiscard]] int proc_read_regs(thread *td, reg *regs);
[[nodiscard]] int proc_write_regs(thread *td, const reg *regs);
[[nodiscard]] int proc_read_fpregs(thread *td, fpreg *regs);
[[nodiscard]] int proc_write_fpregs(thread *td, const fpreg *regs);
[[nodiscard]] int proc_read_dbregs(thread *td, dbreg *regs);
[[nodiscard]] int proc_write_dbregs(thread *td, const dbreg *regs);
[[nodiscard]] int proc_sstep(thread *td);

// Which requests change the traced state and so run under proctree_lock.
constexpr bool
ptrace_needs_proctree(int req)
{
	switch (req) {
	case PT_TRACE_ME: case PT_CONTINUE: case PT_STEP: case PT_ATTACH: case PT_DETACH:
	case PT_TO_SCE: case PT_TO_SCX: case PT_SYSCALL:
		return true;
	default:
		return false;
	}
}

// Whether req is a request number ptrace knows.
constexpr bool
ptrace_known_request(int req)
{
	return (req >= 0 && req <= 22 && req != 3 && req != 6) || (req >= 33 && req <= 38) ||
	    req >= PT_FIRSTMACH;
}

// Size of the record a request copies in (the set requests and PT_IO)
// or out (the get requests, PT_IO); 0 for the others.
constexpr int
ptrace_copyin_size(int req)
{
	switch (req) {
	case PT_IO: return 16;
	case PT_SETREGS: return 76;
	case PT_SETFPREGS: return 176;
	case PT_SETDBREGS: return 32;
	default: return 0;
	}
}
constexpr int
ptrace_copyout_size(int req, int data)
{
	switch (req) {
	case PT_IO: return 16;
	case PT_LWPINFO: return data;
	case PT_GETREGS: return 76;
	case PT_GETFPREGS: return 176;
	case PT_GETDBREGS: return 32;
	default: return 0;
	}
}

struct thread;
// The machine's own requests, numbered PT_FIRSTMACH and up: EINVAL for
// every number the machine does not know.
int cpu_ptrace(thread *td, int req, void *addr, int data);

} // namespace kernel
