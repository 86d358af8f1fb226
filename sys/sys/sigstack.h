#pragma once
// A signal or upcall stack as user programs describe it.

#include "sys/types.h"

namespace kernel {

struct stack_t {
	char *ss_sp;	// base
	size_t ss_size;
	int ss_flags;
};
static_assert(sizeof(stack_t) == 12);

} // namespace kernel
