#pragma once
// What kernel memory is in use, by malloc type and by zone: blocks and
// bytes each malloc type holds, and items each keg has handed out (those
// resting in bucket caches count as free). Tests take one census before a
// cycle that must give back everything it takes and one after, and
// compare.

#include <cstdint>
#include <map>
#include <string>

#include "sys/kernel.h"
#include "sys/linker_set.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "vm/uma_int.h"

namespace kmemtest {

struct kmem_use {
	int64_t blocks = 0;
	int64_t bytes = 0;
	// A zone of the allocator's own (slab headers, buckets): what it holds
	// follows the slabs and caches other zones keep.
	bool internal = false;
	bool operator==(const kmem_use &o) const { return blocks == o.blocks && bytes == o.bytes; }
};

using kmem_census = std::map<std::string, kmem_use>;

// A test process runs no start-up: registers every malloc type the
// program holds, so that the census sees them all. Call it before the
// first census; blocks taken before are charged to no type.
inline void
register_every_malloc_type()
{
	using namespace kernel;
	struct kernel::sysinit **sipp;
	SET_FOREACH(sipp, sysinit_set)
	{
		if ((*sipp)->func == reinterpret_cast<sysinit_cfunc_t>(malloc_init))
			malloc_init(const_cast<void *>((*sipp)->udata));
	}
}

inline int
bucket_items(const kernel::bucket_list &list)
{
	int n = 0;
	for (kernel::uma_bucket_t b = list.first(); b != nullptr;
	     b = kernel::bucket_list::next(b))
		n += b->ub_cnt;
	return n;
}

// "malloc NAME" for every registered type, "zone NAME" for every keg
// (named by its master zone).
inline kmem_census
take_kmem_census()
{
	using namespace kernel;
	kmem_census c;
	mtx_lock(&malloc_mtx);
	for (malloc_type *t = kmemstatistics; t != nullptr; t = t->ks_next) {
		auto *mts = static_cast<malloc_type_stats *>(t->ks_handle);
		kmem_use &u = c[std::string("malloc ") + t->ks_shortdesc];
		for (int i = 0; i < MALLOC_CPU_SLOTS; i++) {
			u.blocks += int64_t(mts[i].mts_numallocs - mts[i].mts_numfrees);
			u.bytes += int64_t(mts[i].mts_memalloced - mts[i].mts_memfreed);
		}
	}
	mtx_unlock(&malloc_mtx);
	mtx_lock(&uma_mtx);
	for (uma_keg_t keg = uma_kegs.first(); keg != nullptr; keg = keg_list::next(keg)) {
		uma_zone_t master = keg->uk_zones.first();
		if (master == nullptr)
			continue;
		mtx_lock(&keg->uk_lock);
		int64_t cached = 0;
		for (uma_zone_t z = master; z != nullptr; z = zone_list::next(z)) {
			int cachefree = 0;
			uma_zone_sumstat(z, &cachefree, nullptr, nullptr);
			cached += cachefree + bucket_items(z->uz_full_bucket);
		}
		int64_t items = int64_t(keg->uk_ipers) * (keg->uk_pages / keg->uk_ppera);
		kmem_use &u = c[std::string("zone ") + master->uz_name];
		u.internal = (keg->uk_flags & UMA_ZFLAG_INTERNAL) != 0;
		u.blocks += items - keg->uk_free - cached;
		u.bytes += (items - keg->uk_free - cached) * keg->uk_size;
		mtx_unlock(&keg->uk_lock);
	}
	mtx_unlock(&uma_mtx);
	return c;
}

// One line per type or zone whose use differs, "" when none does.
inline std::string
kmem_census_diff(const kmem_census &before, const kmem_census &after)
{
	std::string out;
	auto line = [&](const std::string &name, kmem_use a, kmem_use b) {
		if (a == b)
			return;
		out += name + ": " + std::to_string(a.blocks) + " -> " + std::to_string(b.blocks) +
		    " (" + std::to_string(b.bytes - a.bytes) + " bytes)\n";
	};
	for (const auto &[name, use] : after) {
		auto it = before.find(name);
		line(name, it == before.end() ? kmem_use{} : it->second, use);
	}
	for (const auto &[name, use] : before)
		if (after.find(name) == after.end())
			line(name, use, kmem_use{});
	return out;
}

} // namespace kmemtest
