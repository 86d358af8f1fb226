#pragma once
// Kernel malloc: every allocation is charged to a named malloc type.
//
// Until the zone allocator serves the size buckets, requests go to the
// machine's early allocator (a boot arena on i386, the C library on host).

#include "sys/kernel.h"
#include "sys/types.h"

namespace kernel {

enum : int {
	M_NOWAIT = 0x0001,
	M_WAITOK = 0x0002,
	M_ZERO = 0x0100,
	M_NOVM = 0x0200,
	M_USE_RESERVE = 0x0400,
};

constexpr uint32_t M_MAGIC = 877983977;

struct malloc_type {
	malloc_type *ks_next;	// newest first from kmemstatistics
	u_long ks_memuse;	// legacy counters, not maintained
	u_long ks_size;
	u_long ks_inuse;
	uint64_t ks_calls;
	u_long ks_maxused;
	u_long ks_magic;
	const char *ks_shortdesc;
	void *ks_handle;	// statistics block, set by malloc_init
	u_long _lo_reserved[7];
};
static_assert(offsetof(malloc_type, ks_calls) == 16);
static_assert(offsetof(malloc_type, ks_maxused) == 24);
static_assert(offsetof(malloc_type, ks_shortdesc) == 32);
static_assert(sizeof(malloc_type) == 68);

void malloc_init(void *type);
void malloc_uninit(void *type);

// Returns null only for M_NOWAIT requests that cannot be served.
void *malloc(unsigned long size, malloc_type *type, int flags);
void free(void *addr, malloc_type *type);
void *realloc(void *addr, unsigned long size, malloc_type *type, int flags);
void *reallocf(void *addr, unsigned long size, malloc_type *type, int flags);

extern malloc_type *kmemstatistics;

} // namespace kernel

#define MALLOC_DEFINE(type, shortdesc, longdesc)                              \
	::kernel::malloc_type type[1] = {{nullptr, 0, 0, 0, 0, 0,             \
	    ::kernel::M_MAGIC, shortdesc, nullptr, {}}};                      \
	SYSINIT(type##_init, ::kernel::SI_SUB_KMEM, ::kernel::SI_ORDER_SECOND, \
	    ::kernel::malloc_init, type);                                     \
	SYSUNINIT(type##_uninit, ::kernel::SI_SUB_KMEM, ::kernel::SI_ORDER_ANY, \
	    ::kernel::malloc_uninit, type)

#define MALLOC_DECLARE(type) extern ::kernel::malloc_type type[1]

namespace kernel {
MALLOC_DECLARE(M_TEMP);
MALLOC_DECLARE(M_DEVBUF);
} // namespace kernel
