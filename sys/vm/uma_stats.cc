// Zone allocator statistics: the sums over CPU caches, the sysctls
// vm.zone, vm.zone_count and vm.zone_stats, and the printed reports.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vm/uma_int.h"
#include "vm/uma_stats.h"

namespace kernel {

namespace {

// Reports zone counters as text, as a binary stream and on the console. A zone's totals are split:
// uz_allocs and uz_frees hold what has been folded in and the CPU caches hold the rest, so
// uma_zone_sumstat adds both. Free items likewise sit in keg slabs, full buckets and CPU caches.
// The two table sysctls count zones under uma_mtx, drop it to allocate a buffer, then walk the
// kegs under it again, allowing for a changed count. The printing functions take no locks
// themselves.
inline bool
cpu_present(int cpu)
{
	return cpu <= mp_maxid && cpu < UMA_CPU_SLOTS;
}

// Adds up the item pointers held, not the capacity; an empty list gives 0.
int
bucket_list_items(const bucket_list &list)
{
	int n = 0;
	for (uma_bucket_t b = list.first(); b != nullptr; b = bucket_list::next(b))
		n += b->ub_cnt;
	return n;
}

// Zones of all kegs; uma_mtx held.
int
zone_count_locked()
{
	int count = 0;
	for (uma_keg_t keg = uma_kegs.first(); keg != nullptr; keg = keg_list::next(keg))
		for (uma_zone_t z = keg->uk_zones.first(); z != nullptr; z = zone_list::next(z))
			count++;
	return count;
}

int
sysctl_vm_zone(sysctl_oid *, void *, int, sysctl_req *req)
{
	constexpr int LINESIZE = 128;
	static const char header[] =
	    "\nITEM            SIZE     LIMIT     USED    FREE  REQUESTS\n\n";
	// malloc with M_WAITOK can sleep, which is not allowed with a mutex held, so the zones are
	// counted first and the lock dropped. The walk below stops after cnt lines even if zones were
	// added meanwhile.
	mtx_lock(&uma_mtx);
	int cnt = zone_count_locked();
	mtx_unlock(&uma_mtx);
	// Each zone advances offset by at most 127 characters, which leaves room for the final zero
	// byte.
	size_t bufsize = size_t(cnt == 0 ? 1 : cnt) * LINESIZE;
	auto *tmpbuf = static_cast<char *>(malloc(bufsize, M_TEMP, M_WAITOK));
	int error;
	if (cnt == 0) {
		error = SYSCTL_OUT(req, header, sizeof(header) - 2);
		free(tmpbuf, M_TEMP);
		return error;
	}
	error = SYSCTL_OUT(req, header, sizeof(header) - 1);
	if (error != 0) {
		free(tmpbuf, M_TEMP);
		return error;
	}
	char *offset = tmpbuf;
	mtx_lock(&uma_mtx);
	for (uma_keg_t keg = uma_kegs.first(); keg != nullptr && cnt > 0;
	    keg = keg_list::next(keg)) {
		for (uma_zone_t z = keg->uk_zones.first(); z != nullptr && cnt > 0;
		    z = zone_list::next(z)) {
			zone_lock(z);
			int cachefree = 0;
			uint64_t allocs;
			// Internal kegs do not use the CPU caches, so the zone's own counter is complete.
			if (keg->uk_flags & UMA_ZFLAG_INTERNAL)
				allocs = z->uz_allocs;
			else
				uma_zone_sumstat(z, &cachefree, &allocs, nullptr);
			cachefree += bucket_list_items(z->uz_full_bucket);
			uint32_t totalfree = keg->uk_free + uint32_t(cachefree);
			// Pages divided by pages per slab gives slabs: 8 pages at 2 per slab with 30 items
			// each make 120 items, and 20 free ones leave 100 used.
			uint32_t used = keg->uk_ipers * (keg->uk_pages / keg->uk_ppera) - totalfree;
			int len = snprintf(offset, LINESIZE,
			    "%-12.12s  %6.6u, %8.8u, %6.6u, %6.6u, %8.8llu\n", z->uz_name,
			    keg->uk_size, keg->uk_maxpages * keg->uk_ipers, used, totalfree,
			    (unsigned long long)allocs);
			zone_unlock(z);
			// snprintf returns the length it wanted, so a line that was cut must advance by what
			// was stored.
			if (len >= LINESIZE)
				len = LINESIZE - 1;
			// The colon goes right after the name.
			char *p;
			// Index 12 is a space even after a full-width name. For "ABC" the scan stops at index
			// 2 and the colon lands at 3; a 12-character name gets it at 12.
			for (p = offset + 12; p > offset && *p == ' '; --p)
				;
			p++;
			*p = ':';
			offset += len;
			cnt--;
		}
	}
	mtx_unlock(&uma_mtx);
	*offset++ = '\0';
	error = SYSCTL_OUT(req, tmpbuf, size_t(offset - tmpbuf));
	free(tmpbuf, M_TEMP);
	return error;
}

int
sysctl_vm_zone_count(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	mtx_lock(&uma_mtx);
	int count = zone_count_locked();
	mtx_unlock(&uma_mtx);
	return sysctl_handle_int(oidp, &count, 0, req);
}

int
sysctl_vm_zone_stats(sysctl_oid *, void *, int, sysctl_req *req)
{
	int ncpu = mp_maxid + 1;
	for (;;) {
		mtx_lock(&uma_mtx);
		int count = zone_count_locked();
		mtx_unlock(&uma_mtx);
		// With 2 CPUs and 50 zones this is 16 + 50 * (120 + 2 * 64) + 1 = 12417 bytes. The extra
		// byte is for the terminator that sbuf_finish adds.
		size_t buflen = sizeof(uma_stream_header) +
		    size_t(count) * (sizeof(uma_type_header) +
		    sizeof(uma_percpu_stat) * size_t(ncpu)) + 1;
		auto *buffer = static_cast<char *>(malloc(buflen, M_TEMP, M_WAITOK | M_ZERO));
		mtx_lock(&uma_mtx);
		int now = zone_count_locked();
		// More zones than were counted would not fit, so start over with a larger buffer. Fewer
		// zones just leave room unused.
		if (now > count) {
			mtx_unlock(&uma_mtx);
			free(buffer, M_TEMP);
			continue;
		}
		sbuf sb;
		(void)sbuf_new(&sb, buffer, int(buflen), SBUF_FIXEDLEN);
		uma_stream_header ush = {};
		ush.ush_version = UMA_STREAM_VERSION;
		ush.ush_maxcpus = uint32_t(ncpu);
		// Counted under the same hold of uma_mtx as the walk below, so it matches the zone records
		// that follow.
		ush.ush_count = uint32_t(now);
		int error = 0;
		if (sbuf_bcat(&sb, &ush, sizeof(ush)) < 0)
			error = ENOMEM;
		for (uma_keg_t keg = uma_kegs.first(); keg != nullptr && error == 0;
		    keg = keg_list::next(keg)) {
			for (uma_zone_t z = keg->uk_zones.first(); z != nullptr && error == 0;
			    z = zone_list::next(z)) {
				uma_type_header uth = {};
				zone_lock(z);
				strlcpy(uth.uth_name, z->uz_name, UTH_MAX_NAME);
				uth.uth_align = keg->uk_align;
				uth.uth_size = keg->uk_size;
				uth.uth_rsize = keg->uk_rsize;
				uth.uth_maxpages = keg->uk_maxpages;
				if (keg->uk_ppera > 1)
					uth.uth_limit = keg->uk_maxpages / keg->uk_ppera;
				else
					uth.uth_limit = keg->uk_maxpages * keg->uk_ipers;
				uth.uth_pages = keg->uk_pages;
				uth.uth_keg_free = keg->uk_free;
				uth.uth_zone_free = uint32_t(bucket_list_items(z->uz_full_bucket));
				// All zones of a keg report the same keg pages and free items; the flag lets a
				// reader count those once. The first zone is the master and stays unmarked.
				if ((keg->uk_flags & UMA_ZONE_SECONDARY) && keg->uk_zones.first() != z)
					uth.uth_zone_flags = UTH_ZONE_SECONDARY;
				uth.uth_allocs = z->uz_allocs;
				uth.uth_frees = z->uz_frees;
				uth.uth_fails = z->uz_fails;
				if (sbuf_bcat(&sb, &uth, sizeof(uth)) < 0)
					error = ENOMEM;
				// A record goes out for every CPU number, all zero for an absent CPU or an
				// internal keg, because readers step over ush_maxcpus records per zone.
				for (int cpu = 0; cpu < ncpu && error == 0; cpu++) {
					uma_percpu_stat ups = {};
					if (!(keg->uk_flags & UMA_ZFLAG_INTERNAL) && cpu_present(cpu)) {
						uma_cache *c = &z->uz_cpu[cpu];
						ups.ups_allocs = c->uc_allocs;
						ups.ups_frees = c->uc_frees;
						if (c->uc_allocbucket != nullptr)
							ups.ups_cache_free += uint64_t(c->uc_allocbucket->ub_cnt);
						if (c->uc_freebucket != nullptr)
							ups.ups_cache_free += uint64_t(c->uc_freebucket->ub_cnt);
					}
					if (sbuf_bcat(&sb, &ups, sizeof(ups)) < 0)
						error = ENOMEM;
				}
				zone_unlock(z);
			}
		}
		mtx_unlock(&uma_mtx);
		// The copy to the caller may fault and sleep, so it waits until uma_mtx is released.
		if (error == 0) {
			sbuf_finish(&sb);
			error = SYSCTL_OUT(req, sbuf_data(&sb), size_t(sbuf_len(&sb)));
		}
		sbuf_delete(&sb);
		free(buffer, M_TEMP);
		return error;
	}
}

} // namespace

SYSCTL_OID(_vm, OID_AUTO, zone, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0, sysctl_vm_zone,
    "A", "Zone Info");
SYSCTL_PROC(_vm, OID_AUTO, zone_count, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_vm_zone_count, "I", "Number of UMA zones");
SYSCTL_PROC(_vm, OID_AUTO, zone_stats, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_vm_zone_stats, "s,struct uma_type_header", "Zone Stats");

// Stores each total only where the caller passed a pointer. Other CPUs go on using their caches
// during the sum, so the figures are approximate.
void
uma_zone_sumstat(uma_zone_t zone, int *cachefreep, uint64_t *allocsp, uint64_t *freesp)
{
	int cachefree = 0;
	uint64_t allocs = 0, frees = 0;
	for (int cpu = 0; cpu < UMA_CPU_SLOTS; cpu++) {
		if (!cpu_present(cpu))
			continue;
		uma_cache *c = &zone->uz_cpu[cpu];
		if (c->uc_allocbucket != nullptr)
			cachefree += c->uc_allocbucket->ub_cnt;
		if (c->uc_freebucket != nullptr)
			cachefree += c->uc_freebucket->ub_cnt;
		allocs += c->uc_allocs;
		frees += c->uc_frees;
	}
	allocs += zone->uz_allocs;
	frees += zone->uz_frees;
	if (cachefreep != nullptr)
		*cachefreep = cachefree;
	if (allocsp != nullptr)
		*allocsp = allocs;
	if (freesp != nullptr)
		*freesp = frees;
}

static void
slab_print(uma_slab_t slab)
{
	printf("slab: keg %p, data %p, freecount %d, firstfree %d\n", slab->us_keg,
	    slab->us_data, slab->us_freecount, slab->us_firstfree);
}

static void
cache_print(uma_cache *cache)
{
	printf("alloc: %p(%d), free: %p(%d)\n", cache->uc_allocbucket,
	    cache->uc_allocbucket ? cache->uc_allocbucket->ub_cnt : 0, cache->uc_freebucket,
	    cache->uc_freebucket ? cache->uc_freebucket->ub_cnt : 0);
}

// Only the keg's own free count is subtracted for "out", so items resting in buckets are shown as
// out.
void
uma_print_zone(uma_zone_t zone)
{
	uma_keg_t keg = zone->uz_keg;
	printf("%s(%p) size %d(%d) flags %d ipers %d ppera %d out %d free %d\n",
	    zone->uz_name, zone, int(keg->uk_size), int(keg->uk_rsize), int(keg->uk_flags),
	    keg->uk_ipers, keg->uk_ppera,
	    int(keg->uk_ipers * (keg->uk_pages / keg->uk_ppera) - keg->uk_free),
	    int(keg->uk_free));
	printf("Part slabs:\n");
	for (uma_slab_t s = keg->uk_part_slab.first(); s; s = slab_list::next(s))
		slab_print(s);
	printf("Free slabs:\n");
	for (uma_slab_t s = keg->uk_free_slab.first(); s; s = slab_list::next(s))
		slab_print(s);
	printf("Full slabs:\n");
	for (uma_slab_t s = keg->uk_full_slab.first(); s; s = slab_list::next(s))
		slab_print(s);
	for (int cpu = 0; cpu < UMA_CPU_SLOTS; cpu++) {
		if (!cpu_present(cpu))
			continue;
		printf("CPU %d Cache:\n", cpu);
		cache_print(&zone->uz_cpu[cpu]);
	}
}

void
uma_print_stats()
{
	zone_foreach(uma_print_zone);
}

// Taking no locks lets this run in the debugger, where a stopped thread may hold one.
void
db_show_uma()
{
	printf("%18s %12s %12s %12s %8s\n", "Zone", "Allocs", "Frees", "Used", "Cache");
	for (uma_keg_t keg = uma_kegs.first(); keg != nullptr; keg = keg_list::next(keg)) {
		for (uma_zone_t z = keg->uk_zones.first(); z != nullptr; z = zone_list::next(z)) {
			uint64_t allocs, frees;
			int cachefree;
			if (keg->uk_flags & UMA_ZFLAG_INTERNAL) {
				allocs = z->uz_allocs;
				frees = z->uz_frees;
				cachefree = 0;
			} else {
				uma_zone_sumstat(z, &cachefree, &allocs, &frees);
			}
			// Items free in the slabs of a keg with secondary zones are charged to its first zone
			// alone, so the column does not repeat them.
			if (!((keg->uk_flags & UMA_ZONE_SECONDARY) && keg->uk_zones.first() != z))
				cachefree += int(keg->uk_free);
			cachefree += bucket_list_items(z->uz_full_bucket);
			printf("%18s %12ju %12ju %12ju %8d\n", z->uz_name, uintmax_t(allocs),
			    uintmax_t(frees), uintmax_t(allocs - frees), cachefree);
		}
	}
}

} // namespace kernel
