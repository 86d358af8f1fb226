#pragma once
// Debian's prebuilt objects that the kernel links (zlib, libmd) are built
// with the stack protector, which reads its canary at %gs:0x14. In the
// kernel %gs still holds whatever the thread's user side left there, so
// every call into those objects runs with %gs pointing at one kernel-wide
// canary block (GDT entry GSTACKGUARD_SEL) and gets the old %gs back after.
// A context switch in between saves and restores %gs with the rest of the
// thread's registers, and the entry is global, so the block stays valid.

#include "machine/segments.h"

namespace kernel {

// The canary block; the canary word at byte 0x14 is set once at start-up,
// before any thread can call a protected object.
constexpr u_int STACK_GUARD_WORDS = 16;
extern u_int stack_guard_block[STACK_GUARD_WORDS];

class stack_guard_scope {
public:
	// The memory clobbers keep the compiler from moving the protected
	// calls' memory work out of the scope.
	stack_guard_scope()
	{
		__asm__ __volatile__("movl %%gs,%0" : "=r"(saved_) : : "memory");
		__asm__ __volatile__("movl %0,%%gs" : : "r"(u_int(GSEL(GSTACKGUARD_SEL, SEL_KPL)))
		    : "memory");
	}
	~stack_guard_scope() { __asm__ __volatile__("movl %0,%%gs" : : "r"(saved_) : "memory"); }
	stack_guard_scope(const stack_guard_scope &) = delete;
	stack_guard_scope &operator=(const stack_guard_scope &) = delete;

private:
	u_int saved_;
};

} // namespace kernel
