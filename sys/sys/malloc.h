#pragma once
// Kernel malloc: every allocation is charged to a named malloc type.
// Requests up to 4096 bytes come from thirteen size-bucket zones of the
// zone allocator, larger ones take whole pages.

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

// Per-CPU statistics of a type; also the record of kern.malloc_stats.
struct malloc_type_stats {
	uint64_t mts_memalloced;	// bytes allocated
	uint64_t mts_memfreed;		// bytes freed
	uint64_t mts_numallocs;
	uint64_t mts_numfrees;
	uint64_t mts_size;		// bit i: bucket zone i has served the type
	uint64_t _mts_reserved1;
	uint64_t _mts_reserved2;
	uint64_t _mts_reserved3;
};
static_assert(sizeof(malloc_type_stats) == 64);
static_assert(offsetof(malloc_type_stats, mts_size) == 32);

constexpr int MALLOC_CPU_SLOTS = 1;	// statistics records per type

// Stream header of kern.malloc_stats.
constexpr uint32_t MALLOC_TYPE_STREAM_VERSION = 1;
constexpr int MALLOC_MAX_NAME = 32;
struct malloc_type_stream_header {
	uint32_t mtsh_version;
	uint32_t mtsh_maxcpus;
	uint32_t mtsh_count;
	uint32_t _mtsh_pad;
};
static_assert(sizeof(malloc_type_stream_header) == 16);

// The size buckets.
constexpr int KMEM_ZSHIFT = 4;
constexpr unsigned long KMEM_ZBASE = 16;
constexpr unsigned long KMEM_ZMASK = KMEM_ZBASE - 1;
constexpr unsigned long KMEM_ZMAX = 4096;
constexpr int KMEM_ZSIZE = int(KMEM_ZMAX >> KMEM_ZSHIFT);
constexpr int KMEM_NZONES = 13;

void malloc_init(void *type);
void malloc_uninit(void *type);

// Null only for requests without M_WAITOK that cannot be served.
void *malloc(unsigned long size, malloc_type *type, int flags);
void free(void *addr, malloc_type *type);

// An exact-size zone for records kept by the hundred thousand (routes,
// their tree nodes and ifstate records): the item is the record's own size
// rather than the next size bucket. malloc_exact charges it to a malloc
// type as malloc does, and free() takes it back like any malloc block. The
// zone is made on first use (the first routes come at start-up, where
// waiting is allowed).
struct uma_zone;
struct malloc_exact_zone {
	const char *name;	// the zone's name in vm.zone
	int size;
	uma_zone *zone;
};
// Null only for requests without M_WAITOK that cannot be served.
void *malloc_exact(malloc_exact_zone *ez, malloc_type *type, int flags);
void *realloc(void *addr, unsigned long size, malloc_type *type, int flags);
void *reallocf(void *addr, unsigned long size, malloc_type *type, int flags);

void malloc_type_zone_allocated(malloc_type *type, unsigned long size, int zindx);
void malloc_type_allocated(malloc_type *type, unsigned long size);
void malloc_type_freed(malloc_type *type, unsigned long size);
int malloc_last_fail();
unsigned long malloc_size_in_bucket(unsigned long size);
u_int malloc_type_mem_used(malloc_type *type);
int malloc_type_mem_severe(malloc_type *type);
u_int malloc_check_kmem_types();
void kmeminit(void *);
void db_show_malloc();

struct uma_zone;
struct kmemzone {
	int kz_size;
	const char *kz_name;
	uma_zone *kz_zone;
};
extern kmemzone kmemzones[KMEM_NZONES + 1];
extern uint8_t kmemsize[KMEM_ZSIZE + 1];

struct mtx;
extern mtx malloc_mtx;		// the type list and kmemcount
extern malloc_type *kmemstatistics;
extern int kmemcount;
extern u_int vm_kmem_size, vm_kmem_size_max, vm_kmem_size_scale;
extern u_int vm_kmem_mt_max, vm_kmem_map_free, vm_kmem_des_free;
// Bounds of kmem_map, the submap zones and large mallocs take pages from.
extern vm_offset_t kmembase, kmemlimit;
extern u_int vm_kmem_mt_used_max_percent;
// Memory reclamation of idle allocations: 0 while it is off.
extern int malloc_gc_enabled;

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
