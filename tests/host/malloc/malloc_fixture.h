#pragma once
// Kernel malloc in a test process: the zone allocator past its second
// stage, and a fresh registered type per test.

#include "sys/malloc.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"

// Registers type afresh: statistics an earlier test left behind are gone.
inline void
malloc_test_register(kernel::malloc_type *type)
{
	kernel::malloc_uninit(type);
	type->ks_maxused = 0;
	kernel::malloc_init(type);
}

inline void
malloc_test_boot(kernel::malloc_type *type)
{
	kernel::host_kernel_init();
	kernel::kmeminit(nullptr);
	malloc_test_register(type);
}

inline kernel::malloc_type_stats *
test_stats(kernel::malloc_type *type)
{
	return static_cast<kernel::malloc_type_stats *>(type->ks_handle);
}

// Bucket size of the zone that served p, or the pages of a large block.
inline unsigned long
block_size(void *p)
{
	auto page = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(4095));
	kernel::uma_slab_t s = kernel::vtoslab(page);
	if (s == nullptr)
		return 0;
	return (s->us_flags & kernel::UMA_SLAB_MALLOC) ? s->us_size : s->us_keg->uk_size;
}
