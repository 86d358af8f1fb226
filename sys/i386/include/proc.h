#pragma once
// Machine part of the thread record.

#include "sys/types.h"

namespace kernel {

struct mdthread {
	int md_spinlock_count;		// nesting of spin-lock sections
	register_t md_saved_flags;	// eflags saved when it went 0 -> 1
};

struct user_ldt;

// Machine part of the process record.
struct mdproc {
	user_ldt *md_ldt;	// private LDT, null on the default one
};

} // namespace kernel
