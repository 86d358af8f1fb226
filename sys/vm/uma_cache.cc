// Zone allocator, fast front: per-CPU caches of two buckets, the zone's
// lists of full and empty buckets, the bucket zones, the bucket switch and
// the maintenance timer.

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"

namespace kernel {

// Buckets stay off until uma_startup2 finds enough free pages.
int bucketdisable = 1;

namespace {

int nosleepwithlocks;
callout uma_callout;

struct uma_bucket_zone {
	uma_zone_t ubz_zone;
	const char *ubz_name;
	int ubz_entries;
};

// Rows must stay in ascending size, because bucket_init fills bucket_size in one pass over them.
// The row with zero entries ends each walk of the table.
uma_bucket_zone bucket_zones[] = {
	{nullptr, "16 Bucket", 16},
	{nullptr, "32 Bucket", 32},
	{nullptr, "64 Bucket", 64},
	{nullptr, "128 Bucket", 128},
	{nullptr, nullptr, 0},
};

// (wanted entries + 15) / 16 -> row of bucket_zones.
uint8_t bucket_size[(UMA_BUCKET_SIZE + 15) / 16 + 1];

// Rounds a wanted size up to a row: 17 entries give (17 + 15) >> 4 = 2, which bucket_init mapped
// to the 32 row, while 16 gives 1 and the 16 row.
uma_bucket_zone *
bucket_zone_lookup(int entries)
{
	return &bucket_zones[bucket_size[(entries + 15) >> 4]];
}

// The result holds only inside a critical section; outside one the thread may move and the pointer
// would name another CPU's cache.
inline uma_cache *
cur_cache(uma_zone_t zone)
{
	return &zone->uz_cpu[PCPU_GET(cpuid)];
}

// Callers hold the zone lock, which covers the zone totals, and sit in a critical section, which
// covers the per-CPU counts.
inline void
cache_fold(uma_zone_t zone, uma_cache *cache)
{
	zone->uz_allocs += cache->uc_allocs;
	cache->uc_allocs = 0;
	zone->uz_frees += cache->uc_frees;
	cache->uc_frees = 0;
}

// Fills a bucket from slabs onto the full list; keg lock held, dropped
// around the bucket allocation and the zone init. False when nothing could
// be had.
bool
uma_zalloc_bucket(uma_zone_t zone, int flags)
{
	uma_keg_t keg = zone->uz_keg;
	uma_bucket_t bucket = zone->uz_free_bucket.first();
	if (bucket != nullptr) {
		bucket_list::remove(bucket);
	} else {
		// The bucket's own count and size are set by bucket_alloc, so zeroing it for an M_ZERO
		// request would be wasted work.
		int bflags = flags & ~M_ZERO;
		if (keg->uk_flags & UMA_ZFLAG_CACHEONLY)
			bflags |= M_NOVM;
		zone_unlock(zone);
		bucket = bucket_alloc(zone->uz_count, bflags);
		zone_lock(zone);
	}
	if (bucket == nullptr)
		return false;

	zone->uz_fills++;
	// A bucket from the free list may be smaller than uz_count, and a new one may be larger. With
	// uz_count 20, a 32-entry bucket is filled to 20 and a 16-entry one to 16.
	int max = bucket->ub_entries < zone->uz_count ? bucket->ub_entries : zone->uz_count;
	int start = bucket->ub_cnt;
	int sflags = flags;
	uma_slab_t slab;
	while (bucket->ub_cnt < max && (slab = uma_zone_slab(zone, sflags)) != nullptr) {
		while (slab->us_freecount != 0 && bucket->ub_cnt < max)
			bucket->ub_bucket[bucket->ub_cnt++] = uma_slab_alloc(zone, slab);
		// Only the first slab may wait.
		sflags |= M_NOWAIT;
	}

	if (zone->uz_init != nullptr) {
		// The bucket is on no list here, so it stays private to this thread while the lock is
		// dropped. uma_zfree_internal below takes that lock itself.
		zone_unlock(zone);
		int i;
		for (i = start; i < bucket->ub_cnt; i++)
			if (zone->uz_init(bucket->ub_bucket[i], int(keg->uk_size), flags) != 0)
				break;
		// If init fails at item 5 of 16, items 5 to 15 return to their slabs without dtor or fini,
		// and the bucket keeps the first 5.
		if (i != bucket->ub_cnt) {
			for (int j = i; j < bucket->ub_cnt; j++)
				uma_zfree_internal(zone, bucket->ub_bucket[j], nullptr, SKIP_FINI, 0);
			bucket->ub_cnt = int16_t(i);
		}
		zone_lock(zone);
	}

	zone->uz_fills--;
	if (bucket->ub_cnt != 0) {
		zone->uz_full_bucket.insert_head(bucket);
		return true;
	}
	bucket_free(bucket);
	return false;
}

} // namespace

SYSCTL_INT(_debug, OID_AUTO, nosleepwithlocks, CTLFLAG_RW, &nosleepwithlocks, 0,
    "Convert M_WAITOK to M_NOWAIT to avoid lock-held-across-sleep paths");

// Builds the size map and the zones together; j carries on from row to row. Indexes 0 and 1 get
// row 0, 2 gets row 1, 3 and 4 get row 2, and 5 to 8 get row 3. The zones are internal, so
// allocating a bucket never needs a bucket.
void
bucket_init()
{
	int i = 0, j = 0;
	for (uma_bucket_zone *ubz = bucket_zones; ubz->ubz_entries != 0; ubz++, i++) {
		for (; j <= ubz->ubz_entries; j += 16)
			bucket_size[j >> 4] = uint8_t(i);
		ubz->ubz_zone = uma_zcreate(ubz->ubz_name,
		    int(sizeof(uma_bucket) + sizeof(void *) * size_t(ubz->ubz_entries)),
		    nullptr, nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZFLAG_INTERNAL);
	}
}

// While buckets are disabled bucket_alloc returns null, and callers fall back to single items from
// the slabs. The timer and uma_reclaim run this again as the supply of pages changes.
void
bucket_enable()
{
	bucketdisable = uma_pages_short() ? 1 : 0;
}

uma_bucket_t
bucket_alloc(int entries, int bflags)
{
	if (bucketdisable)
		return nullptr;
	uma_bucket_zone *ubz = bucket_zone_lookup(entries);
	auto *bucket = static_cast<uma_bucket_t>(uma_zalloc_internal(ubz->ubz_zone, nullptr,
	    bflags));
	if (bucket != nullptr) {
		bucket->ub_cnt = 0;
		// Records the row's size, not the size asked for, so that bucket_free finds the same zone
		// again: a request for 17 stores 32, and 32 looks up the 32 row.
		bucket->ub_entries = int16_t(ubz->ubz_entries);
	}
	return bucket;
}

// Releases only the bucket itself; items still in it would be lost, so callers empty it first.
void
bucket_free(uma_bucket_t bucket)
{
	uma_bucket_zone *ubz = bucket_zone_lookup(bucket->ub_entries);
	uma_zfree_internal(ubz->ubz_zone, bucket, nullptr, SKIP_NONE, ZFREE_STATFREE);
}

void
bucket_zone_drain()
{
	for (uma_bucket_zone *ubz = bucket_zones; ubz->ubz_entries != 0; ubz++)
		zone_drain(ubz->ubz_zone);
}

void
bucket_drain(uma_zone_t zone, uma_bucket_t bucket)
{
	if (bucket == nullptr)
		return;
	// A malloc zone finds each item's slab again through its page.
	while (bucket->ub_cnt > 0) {
		bucket->ub_cnt--;
		void *item = bucket->ub_bucket[bucket->ub_cnt];
		// Cached items have already been through the dtor, or have not yet met a ctor, so only the
		// zone's fini is due. The call takes the zone lock, so the caller must not hold it.
		uma_zfree_internal(zone, item, nullptr, SKIP_DTOR, 0);
	}
}

// Entered and left with the zone lock held. Each bucket is unlinked before the lock is dropped,
// and the list head is read afresh each time round, since others may change the list meanwhile.
void
bucket_cache_drain(uma_zone_t zone)
{
	uma_bucket_t bucket;
	while ((bucket = zone->uz_full_bucket.first()) != nullptr) {
		bucket_list::remove(bucket);
		zone_unlock(zone);
		bucket_drain(zone, bucket);
		bucket_free(bucket);
		zone_lock(zone);
	}
	while ((bucket = zone->uz_free_bucket.first()) != nullptr) {
		bucket_list::remove(bucket);
		bucket_free(bucket);
	}
}

// Only safe when no other CPU can use the zone (its destruction).
void
cache_drain(uma_zone_t zone)
{
	for (int cpu = 0; cpu <= mp_maxid && cpu < UMA_CPU_SLOTS; cpu++) {
		uma_cache *cache = &zone->uz_cpu[cpu];
		bucket_drain(zone, cache->uc_allocbucket);
		bucket_drain(zone, cache->uc_freebucket);
		if (cache->uc_allocbucket != nullptr)
			bucket_free(cache->uc_allocbucket);
		if (cache->uc_freebucket != nullptr)
			bucket_free(cache->uc_freebucket);
		cache->uc_allocbucket = cache->uc_freebucket = nullptr;
	}
	zone_lock(zone);
	bucket_cache_drain(zone);
	zone_unlock(zone);
}

void *
uma_zalloc_arg(uma_zone_t zone, void *udata, int flags)
{
	if (!(flags & M_NOWAIT) && nosleepwithlocks) {
		flags &= ~M_WAITOK;
		flags |= M_NOWAIT;
	}
	uma_keg_t keg = zone->uz_keg;
	if (keg->uk_flags & UMA_ZFLAG_INTERNAL)
		return uma_zalloc_internal(zone, udata, flags);

	for (;;) {
		// The critical section keeps the thread on this CPU and others off its cache, so the
		// common path needs no lock.
		critical_enter();
		uma_cache *cache = cur_cache(zone);
		for (;;) {
			if (void *item = uma_cache_take(cache)) {
				critical_exit();
				if (zone->uz_ctor != nullptr &&
				    zone->uz_ctor(item, int(keg->uk_size), udata, flags) != 0) {
					// The ctor failed, so the dtor is skipped; the item goes back to its slab
					// rather than to the cache.
					uma_zfree_internal(zone, item, udata, SKIP_DTOR,
					    ZFREE_STATFAIL | ZFREE_STATFREE);
					return nullptr;
				}
				if (flags & M_ZERO)
					bzero(item, keg->uk_size);
				return item;
			}
			uma_bucket_t bucket = cache->uc_allocbucket;
			// The allocation bucket is empty but the free bucket is not: swapping them reuses
			// recently freed items without touching the zone lock.
			if (bucket != nullptr && cache->uc_freebucket != nullptr &&
			    cache->uc_freebucket->ub_cnt > 0) {
				cache->uc_allocbucket = cache->uc_freebucket;
				cache->uc_freebucket = bucket;
				continue;
			}
			// The thread may move while it waits for the lock.
			critical_exit();
			zone_lock(zone);
			critical_enter();
			cache = cur_cache(zone);
			bucket = cache->uc_allocbucket;
			// The thread may now be on another CPU, or its cache may have been refilled, so both
			// buckets are tested again before anything is taken from the zone.
			if (bucket != nullptr && (bucket->ub_cnt > 0 ||
			    (cache->uc_freebucket != nullptr && cache->uc_freebucket->ub_cnt > 0))) {
				zone_unlock(zone);
				continue;
			}
			cache_fold(zone, cache);
			if (bucket != nullptr) {
				zone->uz_free_bucket.insert_head(bucket);
				cache->uc_allocbucket = nullptr;
			}
			bucket = zone->uz_full_bucket.first();
			if (bucket != nullptr) {
				bucket_list::remove(bucket);
				cache->uc_allocbucket = bucket;
				zone_unlock(zone);
				continue;
			}
			break;
		}
		critical_exit();
		// Each miss that finds no full bucket raises the target size by one, so a busy zone moves
		// to larger buckets: going from 16 to 17 selects the 32-entry row.
		if (zone->uz_count < UMA_BUCKET_SIZE)
			zone->uz_count++;
		if (uma_zalloc_bucket(zone, flags)) {
			zone_unlock(zone);
			// The new bucket is on the zone's full list, not in a cache, so start over; another
			// thread may take it first.
			continue;
		}
		zone_unlock(zone);
		return uma_zalloc_internal(zone, udata, flags);
	}
}

void
uma_zfree_arg(uma_zone_t zone, void *item, void *udata)
{
	uma_keg_t keg = zone->uz_keg;
	if (keg->uk_flags & UMA_ZFLAG_INTERNAL) {
		uma_zfree_internal(zone, item, udata, SKIP_NONE, ZFREE_STATFREE);
		return;
	}
	// The dtor runs once, here; the slab path at the end therefore passes SKIP_DTOR.
	if (zone->uz_dtor != nullptr)
		zone->uz_dtor(item, int(keg->uk_size), udata);

	// A full keg wakes its sleepers only from the slab path.
	while (!(keg->uk_flags & UMA_ZFLAG_FULL)) {
		critical_enter();
		uma_cache *cache = cur_cache(zone);
		bool retry = false;
		for (;;) {
			if (uma_cache_put(cache, item)) {
				critical_exit();
				return;
			}
			uma_bucket_t bucket = cache->uc_freebucket;
			// With a free bucket at 16 and an allocation bucket at 3, the swap gives room for more
			// frees and leaves 16 items ready to allocate.
			if (bucket != nullptr && cache->uc_allocbucket != nullptr &&
			    cache->uc_allocbucket->ub_cnt < bucket->ub_cnt) {
				cache->uc_freebucket = cache->uc_allocbucket;
				cache->uc_allocbucket = bucket;
				continue;
			}
			critical_exit();
			zone_lock(zone);
			critical_enter();
			cache = cur_cache(zone);
			bucket = cache->uc_freebucket;
			if (bucket != nullptr && (bucket->ub_cnt < bucket->ub_entries ||
			    (cache->uc_allocbucket != nullptr &&
			    cache->uc_allocbucket->ub_cnt < bucket->ub_cnt))) {
				zone_unlock(zone);
				continue;
			}
			cache_fold(zone, cache);
			if (bucket != nullptr) {
				cache->uc_freebucket = nullptr;
				zone->uz_full_bucket.insert_head(bucket);
			}
			bucket = zone->uz_free_bucket.first();
			if (bucket != nullptr) {
				bucket_list::remove(bucket);
				zone_unlock(zone);
				cache->uc_freebucket = bucket;
				continue;
			}
			critical_exit();
			zone_unlock(zone);
			// Freeing must not sleep for a bucket; without one the item simply goes to its slab.
			int bflags = M_NOWAIT;
			if (keg->uk_flags & UMA_ZFLAG_CACHEONLY)
				bflags |= M_NOVM;
			bucket = bucket_alloc(zone->uz_count, bflags);
			if (bucket != nullptr) {
				zone_lock(zone);
				// The thread may have moved during the allocation, so the bucket goes to the
				// zone's list and the outer loop picks it up, after testing the full flag again.
				zone->uz_free_bucket.insert_head(bucket);
				zone_unlock(zone);
				retry = true;
			}
			break;
		}
		if (!retry)
			break;
	}
	uma_zfree_internal(zone, item, udata, SKIP_DTOR, ZFREE_STATFAIL | ZFREE_STATFREE);
}

void
zone_timeout(uma_zone_t zone)
{
	uma_keg_t keg = zone->uz_keg;
	zone_lock(zone);
	// Pages divided by pages per slab is the number of slabs, so the table grows once there is a
	// slab per head: 64 pages at 2 per slab fill 32 heads.
	if ((keg->uk_flags & UMA_ZONE_HASH) &&
	    keg->uk_pages / keg->uk_ppera >= uint32_t(keg->uk_hash.uh_hashsize))
		(void)hash_expand_keg(keg);
	zone_unlock(zone);
}

void
uma_timeout(void *)
{
	bucket_enable();
	zone_foreach(zone_timeout);
	// A callout fires once, so each run arms the next, after its own work is done.
	callout_reset(&uma_callout, UMA_TIMEOUT_SECONDS * hz, uma_timeout, nullptr);
}

void
uma_startup3(void *)
{
	callout_init(&uma_callout, CALLOUT_MPSAFE);
	callout_reset(&uma_callout, UMA_TIMEOUT_SECONDS * hz, uma_timeout, nullptr);
}

} // namespace kernel
