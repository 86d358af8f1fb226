#pragma once
// The trap frame: built on the kernel stack by the entry stubs, restored by
// the common return path. Every slot is 32 bits.

#include "sys/types.h"

namespace kernel {

struct trapframe {
	int tf_fs, tf_es, tf_ds;
	int tf_edi, tf_esi, tf_ebp, tf_isp, tf_ebx, tf_edx, tf_ecx, tf_eax;
	int tf_trapno;
	int tf_err;
	int tf_eip, tf_cs, tf_eflags;
	// Only on entry from user or vm86 mode.
	int tf_esp, tf_ss;
};
static_assert(offsetof(trapframe, tf_edi) == 12);
static_assert(offsetof(trapframe, tf_eax) == 40);
static_assert(offsetof(trapframe, tf_trapno) == 44);
static_assert(offsetof(trapframe, tf_err) == 48);
static_assert(offsetof(trapframe, tf_eip) == 52);
static_assert(offsetof(trapframe, tf_eflags) == 60);
static_assert(offsetof(trapframe, tf_ss) == 68);
static_assert(sizeof(trapframe) == 72);

// The vm86 form: four more segment registers.
struct trapframe_vm86 {
	trapframe tf;
	int tf_vm86_es, tf_vm86_ds, tf_vm86_fs, tf_vm86_gs;
};
static_assert(sizeof(trapframe_vm86) == 88);

// Kernel trap types.
enum : int {
	T_PRIVINFLT = 1, T_BPTFLT = 3, T_ARITHTRAP = 6, T_PROTFLT = 9,
	T_TRCTRAP = 10, T_PAGEFLT = 12, T_ALIGNFLT = 14, T_DIVIDE = 18,
	T_NMI = 19, T_OFLOW = 20, T_BOUND = 21, T_DNA = 22, T_DOUBLEFLT = 23,
	T_FPOPFLT = 24, T_TSSFLT = 25, T_SEGNPFLT = 26, T_STKFLT = 27,
	T_MCHK = 28, T_XMMFLT = 29, T_RESERVED = 30,
};

enum : u_int {
	PSL_C = 0x1, PSL_T = 0x100, PSL_I = 0x200, PSL_IOPL = 0x3000,
	PSL_NT = 0x4000, PSL_RF = 0x10000, PSL_VM = 0x20000, PSL_AC = 0x40000,
	PSL_VIF = 0x80000, PSL_VIP = 0x100000,
};

} // namespace kernel
