#pragma once
// Host machine: atomic operations from the compiler.

#include "sys/types.h"

namespace kernel {

static inline int
atomic_cmpset_int(volatile u_int *dst, u_int expect, u_int src)
{
	return __sync_bool_compare_and_swap(dst, expect, src);
}

static inline void
atomic_add_int(volatile u_int *p, u_int v)
{
	__sync_fetch_and_add(p, v);
}

static inline void
atomic_subtract_int(volatile u_int *p, u_int v)
{
	__sync_fetch_and_sub(p, v);
}

static inline u_int
atomic_fetchadd_int(volatile u_int *p, u_int v)
{
	return __sync_fetch_and_add(p, v);
}

} // namespace kernel

namespace kernel {

static inline void atomic_set_int(volatile u_int *p, u_int v) { __sync_fetch_and_or(p, v); }
static inline void atomic_clear_int(volatile u_int *p, u_int v) { __sync_fetch_and_and(p, ~v); }
static inline u_int atomic_load_acq_int(volatile u_int *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static inline void atomic_store_rel_int(volatile u_int *p, u_int v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

} // namespace kernel
