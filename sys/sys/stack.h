#pragma once
// Stack-trace records: program counters the stack walker collects, printed
// with symbol names.

#include "sys/types.h"

namespace kernel {

constexpr int STACK_MAX = 18;

struct stack {
	int depth;
	vm_offset_t pcs[STACK_MAX];
};

stack *stack_create();
void stack_destroy(stack *st);
[[nodiscard]] int stack_put(stack *st, vm_offset_t pc);	// 0, or -1 when full
void stack_copy(const stack *src, stack *dst);
void stack_zero(stack *st);
void stack_print(const stack *st);
void stack_symbol(vm_offset_t pc, const char **name, long *offset);
// Records the caller's chain of return addresses (the kernel's frames).
void stack_save(stack *st);
// The walk itself, from frame pointer fp, over frames and return addresses
// in [lo, hi).
void stack_save_frames(stack *st, vm_offset_t fp, vm_offset_t lo, vm_offset_t hi);

} // namespace kernel
