#pragma once
// Atomic operations. The kernel runs on one processor, so no bus lock is
// needed: a single instruction cannot be interrupted half way.

#include "sys/types.h"

namespace kernel {

static inline int
atomic_cmpset_int(volatile u_int *dst, u_int expect, u_int src)
{
	u_char res;
	__asm__ __volatile__("cmpxchgl %3,%1; sete %0"
	    : "=q"(res), "+m"(*dst), "+a"(expect)
	    : "r"(src)
	    : "memory", "cc");
	return res;
}

static inline void
atomic_add_int(volatile u_int *p, u_int v)
{
	__asm__ __volatile__("addl %1,%0" : "+m"(*p) : "ir"(v) : "cc");
}

static inline void
atomic_subtract_int(volatile u_int *p, u_int v)
{
	__asm__ __volatile__("subl %1,%0" : "+m"(*p) : "ir"(v) : "cc");
}

static inline u_int
atomic_fetchadd_int(volatile u_int *p, u_int v)
{
	__asm__ __volatile__("xaddl %0,%1" : "+r"(v), "+m"(*p) : : "cc");
	return v;
}

} // namespace kernel
