// Kernel malloc: typed allocation over the size-bucket zones of the zone
// allocator, whole pages above the largest bucket, and per-type
// statistics kept per CPU without locks.

#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "machine/early_alloc.h"
#include "machine/memsize.h"
#include "machine/param.h"
#include "vm/uma.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"

namespace kernel {

MALLOC_DEFINE(M_TEMP, "temp", "misc temporary data buffers");
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");

mtx malloc_mtx;
malloc_type *kmemstatistics;
int kmemcount;
int t_malloc_fail;
u_int vm_kmem_size;
u_int vm_kmem_size_max;
u_int vm_kmem_size_scale;
u_int vm_kmem_mt_max;
u_int vm_kmem_map_free;
u_int vm_kmem_des_free;
u_int vm_kmem_mt_used_max_percent;
int malloc_gc_enabled;
// Mbuf clusters the kernel memory map is sized for.
int nmbclusters = 1024;

uma_zone_t mt_zone;
vm_offset_t kmembase;
vm_offset_t kmemlimit;

kmemzone kmemzones[KMEM_NZONES + 1] = {
	{16, "16", nullptr},
	{32, "32", nullptr},
	{64, "64", nullptr},
	{96, "96", nullptr},
	{112, "112", nullptr},
	{128, "128", nullptr},
	{160, "160", nullptr},
	{256, "256", nullptr},
	{272, "272", nullptr},
	{512, "512", nullptr},
	{1024, "1024", nullptr},
	{2048, "2048", nullptr},
	{4096, "4096", nullptr},
	{0, nullptr, nullptr},
};

uint8_t kmemsize[KMEM_ZSIZE + 1];

namespace {

bool kmem_zones_ready;
u_int kmem_sized;	// vm_kmem_size when kmeminit last ran

// Largest request that can ever be served: beyond it page rounding would
// wrap or the kernel memory map could never hold it.
unsigned long
kmem_request_max()
{
	return vm_kmem_size != 0 ? vm_kmem_size : 0x7ffff000ul;
}

// The first allocation can come before the VM start-up: the locks of the
// machine's first steps take their sleep queues from malloc. The zone
// allocator then comes up on its boot pages and the size zones with it;
// kmeminit finds them made.
void
kmem_zones_init()
{
	if (kmem_zones_ready)
		return;
	if (!uma_started())
		uma_startup(uma_backend_boot_pages(uma_boot_pages), uma_boot_pages);
	mtx_init(&malloc_mtx, "malloc", nullptr, MTX_DEF);
	mt_zone = uma_zcreate("mt_zone", int(sizeof(malloc_type_stats)) * MALLOC_CPU_SLOTS,
	    nullptr, nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_MALLOC);
	for (int i = 0, indx = 0; kmemzones[indx].kz_size != 0; indx++) {
		int size = kmemzones[indx].kz_size;
		kmemzones[indx].kz_zone = uma_zcreate(kmemzones[indx].kz_name, size, nullptr,
		    nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_MALLOC);
		for (; i <= size; i += int(KMEM_ZBASE))
			kmemsize[i >> KMEM_ZSHIFT] = uint8_t(indx);
	}
	kmem_zones_ready = true;
}

malloc_type_stats *
type_stats(malloc_type *type)
{
	return static_cast<malloc_type_stats *>(type->ks_handle);
}

void *
malloc_fail(unsigned long size, malloc_type *type, int flags)
{
	if (!(flags & M_NOWAIT))
		panic("malloc(%lu, %s): out of memory", size, type->ks_shortdesc);
	t_malloc_fail = time_uptime;
	return nullptr;
}

// Bytes of the block at addr; panics for an address malloc did not give.
unsigned long
malloc_block_size(void *addr, const char *who, uma_slab_t *slabp)
{
	void *page = reinterpret_cast<void *>(trunc_page(reinterpret_cast<uintptr_t>(addr)));
	uma_slab_t slab = vtoslab(page);
	if (slab == nullptr)
		panic("%s: address %p(%p) has not been allocated.\n", who, addr, page);
	*slabp = slab;
	if (slab->us_flags & UMA_SLAB_MALLOC)
		return slab->us_size;
	return slab->us_keg->uk_size;
}

// The charges to a type's statistics of this CPU (inside a critical
// section): an allocation of size bytes (none for a failed one) from the
// zone of index zindx (-1: not a bucket zone), and a free.
inline void
charge_alloc(malloc_type_stats *mts, unsigned long size, int zindx)
{
	mts += PCPU_GET(cpuid);
	if (size > 0) {
		mts->mts_memalloced += size;
		mts->mts_numallocs++;
	}
	if (zindx != -1)
		mts->mts_size |= uint64_t(1) << zindx;
}

inline void
charge_free(malloc_type_stats *mts, unsigned long size)
{
	mts += PCPU_GET(cpuid);
	mts->mts_memfreed += size;
	mts->mts_numfrees++;
}

[[gnu::noinline]] void *
zone_malloc_slow(uma_zone_t zone, malloc_type *type, int flags, int zindx)
{
	// Zeroed here, once the block is handed out.
	void *va = uma_zalloc(zone, flags & ~M_ZERO);
	uint32_t size = zone->uz_keg->uk_size;
	malloc_type_zone_allocated(type, va == nullptr ? 0 : size, zindx);
	if (va != nullptr) {
		md_malloc_given(va, size);
		if (flags & M_ZERO)
			bzero(va, size);
	}
	return va;
}

// An allocation from a bucket or exact-size zone. A cached item and its
// charge to the type are taken in one critical section; anything else
// goes through the zone's full path and then the accounting entry point.
[[gnu::always_inline]] inline void *
zone_malloc(uma_zone_t zone, malloc_type *type, int flags, int zindx)
{
	malloc_type_stats *mts = type_stats(type);
	uint32_t size = zone->uz_keg->uk_size;
	critical_enter();
	void *va = uma_cache_alloc_fast(zone);
	if (va != nullptr) {
		if (mts != nullptr)
			charge_alloc(mts, size, zindx);
		critical_exit();
		md_malloc_given(va, size);
		if (flags & M_ZERO)
			bzero(va, size);
		return va;
	}
	critical_exit();
	return zone_malloc_slow(zone, type, flags, zindx);
}

} // namespace

void
kmeminit(void *)
{
	kmem_zones_init();

	vm_kmem_size = u_int(nmbclusters) * PAGE_SIZE + 0xC00000u;
	vm_kmem_size_scale = 3;
	int scale;
	if (TUNABLE_INT_FETCH("vm.kmem_size_scale", &scale))
		vm_kmem_size_scale = u_int(scale);
	u_int mem_size = u_int(physmem);
	if (vm_kmem_size_scale > 0 && mem_size / vm_kmem_size_scale > vm_kmem_size / PAGE_SIZE)
		vm_kmem_size = (mem_size / vm_kmem_size_scale) * PAGE_SIZE;

	vm_kmem_size_max = 0x23A00000u;
	int max;
	if (TUNABLE_INT_FETCH("vm.kmem_size_max", &max))
		vm_kmem_size_max = u_int(max);
	if (vm_kmem_size_max > 0 && vm_kmem_size >= vm_kmem_size_max)
		vm_kmem_size = vm_kmem_size_max;

	int size;
	if (TUNABLE_INT_FETCH("kern.vm.kmem.size", &size)) {
		vm_kmem_size = u_int(size);
		printf("kern.vm.kmem.size is now called vm.kmem_size!\n");
	}
	if (TUNABLE_INT_FETCH("vm.kmem_size", &size))
		vm_kmem_size = u_int(size);

	// At most twice physical memory.
	if (mem_size > 0 && vm_kmem_size / (2 * PAGE_SIZE) > mem_size)
		vm_kmem_size = mem_size * 2 * PAGE_SIZE;

	vm_kmem_mt_max = vm_kmem_size / 2;
	// Pages taken before were subtracted from the size last computed
	// (zero the first time).
	vm_kmem_map_free += vm_kmem_size - kmem_sized;
	kmem_sized = vm_kmem_size;
	vm_kmem_des_free = vm_kmem_size / 5;
	init_param3(long(vm_kmem_size / PAGE_SIZE));

	// From here on zones and large mallocs take their pages from the
	// kernel memory map, wherever the machine keeps it.
	md_kmem_map_attach(vm_kmem_size);

	uma_startup2();
}
SYSINIT(kmem, SI_SUB_KMEM, SI_ORDER_FIRST, kmeminit, nullptr);

void
malloc_init(void *data)
{
	auto *type = static_cast<malloc_type *>(data);
	kmem_zones_init();
	if (type->ks_handle != nullptr)
		return;	// already registered
	type->ks_handle = uma_zalloc(mt_zone, M_WAITOK | M_ZERO);
	mtx_lock(&malloc_mtx);
	type->ks_next = kmemstatistics;
	kmemstatistics = type;
	kmemcount++;
	mtx_unlock(&malloc_mtx);
}

void
malloc_uninit(void *data)
{
	auto *type = static_cast<malloc_type *>(data);
	if (type->ks_handle == nullptr)
		return;	// never registered
	mtx_lock(&malloc_mtx);
	malloc_type_stats *mts = type_stats(type);
	type->ks_handle = nullptr;
	for (malloc_type **pp = &kmemstatistics; *pp != nullptr; pp = &(*pp)->ks_next) {
		if (*pp == type) {
			*pp = type->ks_next;
			kmemcount--;
			break;
		}
	}
	type->ks_next = nullptr;
	mtx_unlock(&malloc_mtx);

	int64_t allocs = 0, bytes = 0;
	for (int i = 0; i < MALLOC_CPU_SLOTS; i++) {
		allocs += int64_t(mts[i].mts_numallocs - mts[i].mts_numfrees);
		bytes += int64_t(mts[i].mts_memalloced - mts[i].mts_memfreed);
	}
	if (allocs > 0 || bytes > 0)
		printf("Warning: memory type %s leaked memory on destroy "
		    "(%ld allocations, %ld bytes leaked).\n", type->ks_shortdesc, long(allocs),
		    long(bytes));
	uma_zfree(mt_zone, mts);
}

void
malloc_type_zone_allocated(malloc_type *type, unsigned long size, int zindx)
{
	malloc_type_stats *mts = type_stats(type);
	if (mts == nullptr)
		return;	// not registered yet: nothing to charge
	critical_enter();
	charge_alloc(mts, size, zindx);
	critical_exit();
}

void
malloc_type_allocated(malloc_type *type, unsigned long size)
{
	if (size > 0)
		malloc_type_zone_allocated(type, size, -1);
}

void
malloc_type_freed(malloc_type *type, unsigned long size)
{
	malloc_type_stats *mts = type_stats(type);
	if (mts == nullptr)
		return;
	critical_enter();
	charge_free(mts, size);
	critical_exit();
}

int
malloc_last_fail()
{
	return time_uptime - t_malloc_fail;
}

void *
malloc(unsigned long size, malloc_type *type, int flags)
{
	if (!kmem_zones_ready) {
		kmem_zones_init();
		early_malloc_bringup();
	}
	if (early_malloc_fail())
		return malloc_fail(size, type, flags);
	if (size > kmem_request_max()) {
		if (!(flags & M_NOWAIT))
			panic("malloc(%lu, %s): request can never be served", size,
			    type->ks_shortdesc);
		t_malloc_fail = time_uptime;
		return nullptr;
	}

	void *va;
	if (size <= KMEM_ZMAX) {
		if (size & KMEM_ZMASK)
			size = (size & ~KMEM_ZMASK) + KMEM_ZBASE;
		int indx = kmemsize[size >> KMEM_ZSHIFT];
		va = zone_malloc(kmemzones[indx].kz_zone, type, flags, indx);
	} else {
		size = round_page(size);
		va = uma_large_malloc(int(size), flags & ~M_ZERO);
		malloc_type_allocated(type, va == nullptr ? 0 : size);
		if (va != nullptr) {
			md_malloc_given(va, size);
			if (flags & M_ZERO)
				bzero(va, size);
		}
	}
	if (va == nullptr && !(flags & M_WAITOK))
		t_malloc_fail = time_uptime;
	return va;
}

void *
malloc_exact(malloc_exact_zone *ez, malloc_type *type, int flags)
{
	if (!kmem_zones_ready) {
		kmem_zones_init();
		early_malloc_bringup();
	}
	if (early_malloc_fail())
		return malloc_fail(unsigned(ez->size), type, flags);
	// The malloc flag lets free() find the keg through the item's page.
	if (ez->zone == nullptr)
		ez->zone = uma_zcreate(ez->name, ez->size, nullptr, nullptr, nullptr, nullptr,
		    UMA_ALIGN_PTR, UMA_ZONE_MALLOC);
	void *va = zone_malloc(ez->zone, type, flags, -1);
	if (va == nullptr && !(flags & M_WAITOK))
		t_malloc_fail = time_uptime;
	return va;
}

void
free(void *addr, malloc_type *type)
{
	if (addr == nullptr)
		return;
	uma_slab_t slab;
	unsigned long size = malloc_block_size(addr, "free", &slab);
	if (!md_malloc_taken_back(addr, size))
		panic("free: %p(%lu, %s) is already free", addr, size,
		    type != nullptr ? type->ks_shortdesc : "none");
	if (slab->us_flags & UMA_SLAB_MALLOC) {
		uma_large_free(slab);
		malloc_type_freed(type, size);
		return;
	}
	// Room in the CPU's free bucket: the item and its charge go back in
	// one critical section.
	uma_zone_t zone = slab->us_keg->uk_zones.first();
	malloc_type_stats *mts = type_stats(type);
	critical_enter();
	if (uma_cache_free_fast(zone, addr)) {
		if (mts != nullptr)
			charge_free(mts, size);
		critical_exit();
		return;
	}
	critical_exit();
	uma_zfree_arg(zone, addr, slab);
	malloc_type_freed(type, size);
}

void *
realloc(void *addr, unsigned long size, malloc_type *type, int flags)
{
	if (addr == nullptr)
		return malloc(size, type, flags);
	uma_slab_t slab;
	unsigned long alloc = malloc_block_size(addr, "realloc", &slab);
	// Keep the block unless it is more than twice too large.
	if (size <= alloc && (size > (alloc >> 1) || alloc == KMEM_ZBASE))
		return addr;
	void *newaddr = malloc(size, type, flags);
	if (newaddr == nullptr)
		return nullptr;
	bcopy(addr, newaddr, size < alloc ? size : alloc);
	free(addr, type);
	return newaddr;
}

void *
reallocf(void *addr, unsigned long size, malloc_type *type, int flags)
{
	void *mem = realloc(addr, size, type, flags);
	if (mem == nullptr)
		free(addr, type);
	return mem;
}

unsigned long
malloc_size_in_bucket(unsigned long size)
{
	if (size > KMEM_ZMAX)
		return round_page(size);
	if (size & KMEM_ZMASK)
		size = (size & ~KMEM_ZMASK) + KMEM_ZBASE;
	return unsigned(kmemzones[kmemsize[size >> KMEM_ZSHIFT]].kz_size);
}

u_int
malloc_type_mem_used(malloc_type *type)
{
	malloc_type_stats *mts = type_stats(type);
	if (mts == nullptr)
		return 0;
	uint64_t alloced = 0, freed = 0;
	for (int i = 0; i <= mp_maxid && i < MALLOC_CPU_SLOTS; i++) {
		alloced += mts[i].mts_memalloced;
		freed += mts[i].mts_memfreed;
	}
	if (alloced <= freed)
		return 0;
	return u_int(alloced - freed);
}

int
malloc_type_mem_severe(malloc_type *type)
{
	return malloc_type_mem_used(type) > vm_kmem_mt_max ? 1 : 0;
}

} // namespace kernel
