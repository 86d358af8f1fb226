/*
 * Declares a two-level multiplexed call: op selects the operation and parms points at its record
 * in user memory, and the vm86 operation repeats the scheme with sub_op and sub_args.
 */
#pragma once
// The sysarch system call: its operations and the argument records user
// programs pass (little-endian, pinned layouts).

#include "sys/malloc.h"
#include "sys/types.h"
#include "sys/user_ptr.h"
#include "machine/vm86.h"

namespace kernel {

struct thread;

enum : int {
	I386_GET_LDT = 0, I386_SET_LDT = 1, I386_GET_IOPERM = 3, I386_SET_IOPERM = 4,
	I386_VM86 = 6, I386_GET_FSBASE = 7, I386_SET_FSBASE = 8, I386_GET_GSBASE = 9,
	I386_SET_GSBASE = 10,
};
// A selector's index field has 13 bits, which caps a descriptor table at 8192 entries.
constexpr u_int MAX_LD = 8192;

struct sysarch_args {
	int op;
	user_ptr<char> parms;
};

struct i386_ldt_args {
	u_int start;
	user_ptr<void> descs;
	u_int num;
};
static_assert(sizeof(i386_ldt_args) == 12);

struct i386_ioperm_args {
	u_int start;
	u_int length;
	int enable;
};
static_assert(sizeof(i386_ioperm_args) == 12);

enum : int { VM86_INIT = 1, VM86_GET_VME = 3, VM86_INTCALL = 4 };

struct vm86_sysarch_args {
	int sub_op;
	user_ptr<char> sub_args;
};
static_assert(sizeof(vm86_sysarch_args) == 8);

struct vm86_init_args {
	int debug;
	int cpu_type;
	u_char int_map[32];
};
static_assert(sizeof(vm86_init_args) == 40);

struct vm86_vme_args {
	int state;
};

struct vm86_intcall_args {
	int intnum;
	vm86frame vmf;
};
// The 4-byte intnum plus the 88-byte register image, so a change to vm86frame breaks this layout
// too.
static_assert(sizeof(vm86_intcall_args) == 92);

// The private TSS extension: three pages laid out as below.
enum : u_int {
	// The maps abut: 32 bytes from 4048 end at 4080, and one bit per port takes 65536 / 8 = 8192
	// bytes, ending at 12272 of 12288.
	TSSEXT_SIZE = 3 * 4096, TSSEXT_INTMAP = 4048, TSSEXT_IOMAP = 4080, NPORTS = 65536,
};

MALLOC_DECLARE(M_TSSEXT);

[[nodiscard]] int sysarch(thread *td, sysarch_args *uap);
[[nodiscard]] int vm86_sysarch(thread *td, user_ptr<char> args);
[[nodiscard]] int i386_extend_pcb(thread *td);
[[nodiscard]] int i386_set_ioperm(thread *td, i386_ioperm_args *ua);
[[nodiscard]] int i386_get_ioperm(thread *td, i386_ioperm_args *ua);
int cpu_set_user_tls(thread *td, void *tls_base);

} // namespace kernel
