#pragma once
// The zone allocator: fixed-size items of kernel memory. Callers name a
// zone; the zone's keg owns the pages (slabs) the items are carved from.

#include "sys/types.h"

namespace kernel {

struct uma_zone;
struct uma_keg;
struct uma_slab;
struct vm_object;
using uma_zone_t = uma_zone *;
using uma_keg_t = uma_keg *;
using uma_slab_t = uma_slab *;

// Constructor/destructor run on every allocation and free; init/fini when
// an item enters or leaves the keg. A nonzero result is a failure.
using uma_ctor = int (*)(void *mem, int size, void *arg, int flags);
using uma_dtor = void (*)(void *mem, int size, void *arg);
using uma_init = int (*)(void *mem, int size, int flags);
using uma_fini = void (*)(void *mem, int size);
// Page supply of a keg: returns the base address and the slab flags.
using uma_alloc = void *(*)(uma_zone_t zone, int bytes, uint8_t *pflag, int wait);
using uma_free = void (*)(void *item, int bytes, uint8_t pflag);

// Zone creation flags.
enum : uint32_t {
	UMA_ZONE_ZINIT = 0x0002,	// keg init zero-fills the item
	UMA_ZONE_OFFPAGE = 0x0008,	// slab headers in a separate zone
	UMA_ZONE_MALLOC = 0x0010,	// slab found through the page record
	UMA_ZONE_NOFREE = 0x0020,	// slabs never given back
	UMA_ZONE_MTXCLASS = 0x0040,	// lock type is the zone's name
	UMA_ZONE_VM = 0x0080,		// serves the VM system: cache-only
	UMA_ZONE_HASH = 0x0100,		// off-page headers found by hash
	UMA_ZONE_SECONDARY = 0x0200,	// keg has secondary zones
	UMA_ZONE_REFCNT = 0x0400,	// 32-bit reference count per item
	UMA_ZONE_MAXBUCKET = 0x0800,	// bucket target starts at 128
};

// Internal keg flags, kept in the same word.
enum : uint32_t {
	UMA_ZFLAG_PRIVALLOC = 0x10000000,
	UMA_ZFLAG_INTERNAL = 0x20000000,
	UMA_ZFLAG_FULL = 0x40000000,
	UMA_ZFLAG_CACHEONLY = 0x80000000,
};

// Slab flags reported by a page allocator and handed back to its freer.
enum : uint8_t {
	UMA_SLAB_BOOT = 0x01,
	UMA_SLAB_KMEM = 0x02,
	UMA_SLAB_PRIV = 0x08,
	UMA_SLAB_MALLOC = 0x20,	// the header records a large allocation
};

// Alignment masks.
constexpr int UMA_ALIGN_PTR = sizeof(void *) - 1;
constexpr int UMA_ALIGN_LONG = sizeof(long) - 1;
constexpr int UMA_ALIGN_INT = sizeof(int) - 1;
constexpr int UMA_ALIGN_CHAR = 0;
constexpr int UMA_ALIGN_CACHE = 31;

constexpr int UMA_BOOT_PAGES = 48;

// Start-up: uma_startup before anything allocates (boot pages carry the
// first slabs); uma_startup2 once the kernel memory map exists;
// uma_startup3 in the VM-configuration phase (starts the timer).
void uma_startup(void *bootmem, int boot_pages);
void uma_startup2();
// The page start-up's boot pages: they start the allocator, or join the
// boot-page list when it already runs on pages of its own (the first locks
// of the machine's start-up allocate before the VM is up).
void uma_boot_pages_add(void *bootmem, int boot_pages);
void uma_startup3(void *);
bool uma_started();

uma_zone_t uma_zcreate(const char *name, int size, uma_ctor ctor, uma_dtor dtor,
    uma_init uminit, uma_fini fini, int align, uint32_t flags);
uma_zone_t uma_zsecond_create(const char *name, uma_ctor ctor, uma_dtor dtor,
    uma_init zinit, uma_fini zfini, uma_zone_t master);
void uma_zdestroy(uma_zone_t zone);

// Null only when the request may not wait (M_NOWAIT) or may not ask the
// page supply (M_NOVM).
void *uma_zalloc_arg(uma_zone_t zone, void *arg, int flags);
void uma_zfree_arg(uma_zone_t zone, void *item, void *arg);
inline void *uma_zalloc(uma_zone_t zone, int flags) { return uma_zalloc_arg(zone, nullptr, flags); }
inline void uma_zfree(uma_zone_t zone, void *item) { uma_zfree_arg(zone, item, nullptr); }

void uma_zone_set_max(uma_zone_t zone, int nitems);
void uma_zone_set_init(uma_zone_t zone, uma_init uminit);
void uma_zone_set_fini(uma_zone_t zone, uma_fini fini);
void uma_zone_set_zinit(uma_zone_t zone, uma_init zinit);
void uma_zone_set_zfini(uma_zone_t zone, uma_fini zfini);
void uma_zone_set_freef(uma_zone_t zone, uma_free freef);
void uma_zone_set_allocf(uma_zone_t zone, uma_alloc allocf);
// Backs the zone with obj (or a new default object when null) over
// kernel address space reserved now for count items; the zone is then
// limited to that many pages and never gives them back. 0, and nothing
// changed, when no address space is left.
int uma_zone_set_obj(uma_zone_t zone, vm_object *obj, int count);
void uma_prealloc(uma_zone_t zone, int nitems);
uint32_t *uma_find_refcnt(uma_zone_t zone, void *item);

// Gives free slabs of every zone back to the page supply.
void uma_reclaim();

// Allocations above the largest malloc size: whole pages, recorded in an
// off-page slab header.
void *uma_large_malloc(int size, int wait);
void uma_large_free(uma_slab_t slab);

void uma_zone_sumstat(uma_zone_t zone, int *cachefreep, uint64_t *allocsp,
    uint64_t *freesp);
void uma_print_stats();
void uma_print_zone(uma_zone_t zone);

// Debugging constructors: detect writes to freed items.
int trash_ctor(void *mem, int size, void *arg, int flags);
void trash_dtor(void *mem, int size, void *arg);
int trash_init(void *mem, int size, int flags);
void trash_fini(void *mem, int size);
int mtrash_ctor(void *mem, int size, void *arg, int flags);
void mtrash_dtor(void *mem, int size, void *arg);
int mtrash_init(void *mem, int size, int flags);
void mtrash_fini(void *mem, int size);

} // namespace kernel
