#pragma once
// Zone allocator internals: kegs, slabs, zones, buckets and per-CPU caches.
//
// Lock order: uma_mtx ("UMA lock", the keg list) before a keg's lock. A keg
// lock covers its slab lists and counters, its zones' statistics, bucket
// lists and fill counts. Page supply, init/fini and ctor/dtor always run
// with the keg lock dropped.

#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/queue.h"
#include "vm/uma.h"

namespace kernel {

constexpr int UMA_SLAB_SIZE = 4096;
constexpr uintptr_t UMA_SLAB_MASK = UMA_SLAB_SIZE - 1;
constexpr int UMA_SMALLEST_UNIT = 16;
constexpr int UMA_MAX_WASTE = UMA_SLAB_SIZE / 10;	// 409 bytes
constexpr int UMA_BUCKET_SIZE = 128;			// most items in a bucket
constexpr int UMA_SLAB_HDR = 28;		// plain slab head
constexpr int UMA_FRITM_SZ = 4;			// plain free-list entry
constexpr int UMA_SLABREFCNT_HDR = 32;		// reference-counted head
constexpr int UMA_FRITMREF_SZ = 8;
constexpr uint8_t UMA_ITEM_ALLOCATED = 255;	// debug mark in a free-list entry
constexpr int UMA_TIMEOUT_SECONDS = 20;
constexpr int UMA_HASH_SIZE_INIT = 32;
// CPU slots in a zone: every possible CPU, and one spare.
constexpr int UMA_CPU_SLOTS = int(sizeof(cpuid_to_pcpu) / sizeof(cpuid_to_pcpu[0])) + 1;

struct uma_bucket {
	list_entry<uma_bucket> ub_link;
	int16_t ub_cnt;		// item pointers held
	int16_t ub_entries;	// capacity
	void *ub_bucket[];	// a stack: top at ub_cnt - 1
};
static_assert(sizeof(uma_bucket) == 12);
using uma_bucket_t = uma_bucket *;
using bucket_list = list_head<uma_bucket, &uma_bucket::ub_link>;

// One CPU's cache; touched only inside a critical section on that CPU.
struct uma_cache {
	uma_bucket_t uc_freebucket;	// frees go here
	uma_bucket_t uc_allocbucket;	// allocations come from here
	uint64_t uc_allocs;		// not yet folded into the zone
	uint64_t uc_frees;
};
static_assert(sizeof(uma_cache) == 24);

struct uma_slab_refcnt_entry {
	uint8_t us_item;	// next free index
	uint32_t us_refcnt;
};
static_assert(sizeof(uma_slab_refcnt_entry) == UMA_FRITMREF_SZ);

struct uma_slab_entry {
	uint8_t us_item;	// next free index
	uint8_t us_pad[3];
};
static_assert(sizeof(uma_slab_entry) == UMA_FRITM_SZ);

struct uma_slab {
	uma_keg_t us_keg;
	union {
		list_entry<uma_slab> us_link;	// in one of the keg's lists
		unsigned long us_size;		// large allocation: its bytes
	};
	uma_slab *us_hlink;	// hash chain
	uint8_t *us_data;	// first item
	uint8_t us_flags;
	uint8_t us_freecount;
	uint8_t us_firstfree;
	uint8_t us_pad[5];
	// Free list of the plain kind; a reference-counted slab uses the same
	// head with 8-byte entries after us_pad2 instead.
	union {
		uma_slab_entry us_freelist[1];
		struct {
			uint32_t us_pad2;
			uma_slab_refcnt_entry us_rfreelist[1];
		};
	};

	uint8_t &next(int i, bool refcnt)
	{
		return refcnt ? us_rfreelist[i].us_item : us_freelist[i].us_item;
	}
};
static_assert(offsetof(uma_slab, us_link) == 4);
static_assert(offsetof(uma_slab, us_hlink) == 12);
static_assert(offsetof(uma_slab, us_data) == 16);
static_assert(offsetof(uma_slab, us_flags) == 20);
static_assert(offsetof(uma_slab, us_freelist) == UMA_SLAB_HDR);
static_assert(offsetof(uma_slab, us_rfreelist) == UMA_SLABREFCNT_HDR);
using slab_list = list_head<uma_slab, &uma_slab::us_link>;

struct uma_hash {
	uma_slab **uh_slab_hash;
	int uh_hashsize;	// a power of two
	int uh_hashmask;
};

inline int
uma_hash_key(const uma_hash &h, const void *data)
{
	return int((reinterpret_cast<uintptr_t>(data) >> 12) & uintptr_t(h.uh_hashmask));
}

struct uma_zone {
	const char *uz_name;	// the caller's string
	mtx *uz_lock;		// the keg's lock
	uma_keg_t uz_keg;
	tailq_entry<uma_zone> uz_link;	// in the keg's zones
	bucket_list uz_full_bucket;
	bucket_list uz_free_bucket;
	uma_ctor uz_ctor;
	uma_dtor uz_dtor;
	uma_init uz_init;
	uma_fini uz_fini;
	uint64_t uz_allocs;
	uint64_t uz_frees;
	uint64_t uz_fails;
	uint16_t uz_fills;
	uint16_t uz_count;	// bucket target
	uma_cache uz_cpu[UMA_CPU_SLOTS];
};

using zone_list = tailq_head<uma_zone, &uma_zone::uz_link>;

struct uma_keg {
	list_entry<uma_keg> uk_link;	// in uma_kegs
	mtx uk_lock;			// shared by all its zones
	uma_hash uk_hash;
	zone_list uk_zones;	// master first, secondaries after it
	slab_list uk_part_slab;
	slab_list uk_free_slab;
	slab_list uk_full_slab;
	uint32_t uk_recurse;
	uint32_t uk_align;
	uint32_t uk_pages;
	uint32_t uk_free;
	uint32_t uk_size;
	uint32_t uk_rsize;
	uint32_t uk_maxpages;	// 0: no limit
	uma_init uk_init;
	uma_fini uk_fini;
	uma_alloc uk_allocf;
	uma_free uk_freef;
	vm_object *uk_obj;
	vm_offset_t uk_kva;
	uma_zone *uk_slabzone;
	uint16_t uk_pgoff;	// on-page header offset from the slab base
	uint16_t uk_ppera;	// pages per slab
	uint16_t uk_ipers;	// items per slab
	uint32_t uk_flags;
};


using keg_list = list_head<uma_keg, &uma_keg::uk_link>;

// The bucket steps of a CPU's cache (the caller is inside a critical
// section): the top item of the allocation bucket, or null when it has
// none; an item into the free bucket, or false when it has no room.
inline void *
uma_cache_take(uma_cache *cache)
{
	uma_bucket_t bucket = cache->uc_allocbucket;
	if (bucket == nullptr || bucket->ub_cnt <= 0)
		return nullptr;
	bucket->ub_cnt--;
	cache->uc_allocs++;
	return bucket->ub_bucket[bucket->ub_cnt];
}

inline bool
uma_cache_put(uma_cache *cache, void *item)
{
	uma_bucket_t bucket = cache->uc_freebucket;
	if (bucket == nullptr || bucket->ub_cnt >= bucket->ub_entries)
		return false;
	bucket->ub_bucket[bucket->ub_cnt++] = item;
	cache->uc_frees++;
	return true;
}

// The same steps for kernel malloc, which charges its type in the same
// critical section. They serve only the plain case (no constructor or
// destructor, a keg neither internal nor full); for anything else they
// return null or false and the caller leaves the section and goes through
// uma_zalloc_arg or uma_zfree_arg, which start with the same steps.
inline void *
uma_cache_alloc_fast(uma_zone *zone)
{
	if ((zone->uz_keg->uk_flags & UMA_ZFLAG_INTERNAL) || zone->uz_ctor != nullptr)
		return nullptr;
	return uma_cache_take(&zone->uz_cpu[PCPU_GET(cpuid)]);
}

inline bool
uma_cache_free_fast(uma_zone *zone, void *item)
{
	// A full keg wakes its sleepers only from the slab path.
	if ((zone->uz_keg->uk_flags & (UMA_ZFLAG_INTERNAL | UMA_ZFLAG_FULL)) ||
	    zone->uz_dtor != nullptr)
		return false;
	return uma_cache_put(&zone->uz_cpu[PCPU_GET(cpuid)], item);
}

inline bool keg_refcnt(uma_keg_t keg) { return keg->uk_flags & UMA_ZONE_REFCNT; }

inline void
zone_lock(uma_zone_t z)
{
	mtx_lock(z->uz_lock);
}
inline void
zone_unlock(uma_zone_t z)
{
	mtx_unlock(z->uz_lock);
}

// Globals shared by the slab layer, the caches and the statistics.
extern mtx uma_mtx;
extern keg_list uma_kegs;
extern int bucketdisable;
extern int booted;
extern int uma_boot_pages;
extern uma_zone_t slabzone, slabrefzone, hashzone;

// Item pointers of one slab and index lookups.
inline void *
slab_item(uma_keg_t keg, uma_slab_t slab, int i)
{
	return slab->us_data + i * keg->uk_rsize;
}
inline int
slab_index(uma_keg_t keg, uma_slab_t slab, const void *item)
{
	return int((static_cast<const uint8_t *>(item) - slab->us_data) / keg->uk_rsize);
}

// Slab layer (uma_core.cc).
enum : int { SKIP_NONE = 0, SKIP_DTOR = 1, SKIP_FINI = 2 };
enum : int { ZFREE_STATFAIL = 0x1, ZFREE_STATFREE = 0x2 };
void *uma_zalloc_internal(uma_zone_t zone, void *udata, int flags);
void uma_zfree_internal(uma_zone_t zone, void *item, void *udata, int skip, int flags);
uma_slab_t uma_zone_slab(uma_zone_t zone, int flags);
void *uma_slab_alloc(uma_zone_t zone, uma_slab_t slab);
void zone_drain(uma_zone_t zone);
void zone_foreach(void (*func)(uma_zone_t));
uma_slab_t hash_sfind(const uma_hash *hash, const uint8_t *data);
bool hash_expand_keg(uma_keg_t keg);	// keg lock held
uma_slab_t uma_item_slab(uma_zone_t zone, void *item);

// Cache layer (uma_cache.cc).
void bucket_init();
void bucket_enable();
uma_bucket_t bucket_alloc(int entries, int bflags);
void bucket_free(uma_bucket_t bucket);
void bucket_drain(uma_zone_t zone, uma_bucket_t bucket);
void bucket_cache_drain(uma_zone_t zone);
void cache_drain(uma_zone_t zone);
void bucket_zone_drain();
void zone_timeout(uma_zone_t zone);
void uma_timeout(void *);

// Free-page test of the bucket switch, owned by the page queues.
bool uma_pages_short();

// Debug checks (uma_dbg.cc).
uma_slab_t uma_dbg_getslab(uma_zone_t zone, void *item);
void uma_dbg_alloc(uma_zone_t zone, uma_slab_t slab, void *item);
void uma_dbg_free(uma_zone_t zone, uma_slab_t slab, void *item);

} // namespace kernel
