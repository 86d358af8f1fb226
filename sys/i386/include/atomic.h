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

namespace kernel {

// The out-of-line family, one instruction each (no bus lock on one CPU).
#define KERNEL_ATOMIC_OP(NAME, TYPE, SUF, INSN, V)                            \
	static inline void atomic_##NAME##_##SUF(volatile TYPE *p, TYPE v)    \
	{                                                                     \
		__asm__ __volatile__(INSN " %1,%0" : "+m"(*p) : V(v) : "cc"); \
	}
KERNEL_ATOMIC_OP(set, u_char, char, "orb", "iq")
KERNEL_ATOMIC_OP(add, u_char, char, "addb", "iq")
KERNEL_ATOMIC_OP(subtract, u_char, char, "subb", "iq")
KERNEL_ATOMIC_OP(set, u_short, short, "orw", "ir")
KERNEL_ATOMIC_OP(add, u_short, short, "addw", "ir")
KERNEL_ATOMIC_OP(subtract, u_short, short, "subw", "ir")
KERNEL_ATOMIC_OP(set, u_int, int, "orl", "ir")
KERNEL_ATOMIC_OP(set, u_long, long, "orl", "ir")
KERNEL_ATOMIC_OP(add, u_long, long, "addl", "ir")
KERNEL_ATOMIC_OP(subtract, u_long, long, "subl", "ir")
#undef KERNEL_ATOMIC_OP

static inline void
atomic_clear_int(volatile u_int *p, u_int v)
{
	__asm__ __volatile__("andl %1,%0" : "+m"(*p) : "ir"(~v) : "cc");
}
static inline void
atomic_clear_long(volatile u_long *p, u_long v)
{
	__asm__ __volatile__("andl %1,%0" : "+m"(*p) : "ir"(~v) : "cc");
}
static inline void
atomic_clear_char(volatile u_char *p, u_char v)
{
	__asm__ __volatile__("andb %1,%0" : "+m"(*p) : "iq"(u_char(~v)) : "cc");
}
static inline void
atomic_clear_short(volatile u_short *p, u_short v)
{
	__asm__ __volatile__("andw %1,%0" : "+m"(*p) : "ir"(u_short(~v)) : "cc");
}

template <class T>
static inline T
atomic_load_acq(volatile T *p)
{
	T v = *p;
	__asm__ __volatile__("" : : : "memory");
	return v;
}
template <class T>
static inline void
atomic_store_rel(volatile T *p, T v)
{
	__asm__ __volatile__("" : : : "memory");
	*p = v;
}
static inline u_int atomic_load_acq_int(volatile u_int *p) { return atomic_load_acq(p); }
static inline void atomic_store_rel_int(volatile u_int *p, u_int v) { atomic_store_rel(p, v); }

} // namespace kernel
