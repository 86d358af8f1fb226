// Zone allocator, slab layer: start-up, kegs and zones, making and taking
// slabs, the page back ends, draining and the configuration calls.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/param.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"

namespace kernel {

MALLOC_DEFINE(M_UMAHASH, "UMAHash", "UMA Hash Buckets");

// Guards uma_kegs and the kegs' lists of zones. It is taken before a keg lock, as in zone_dtor and
// zone_foreach.
mtx uma_mtx;
keg_list uma_kegs;
// Set by uma_startup2. Until then one-page kegs live on boot pages, and running out of them is a
// panic.
int booted;
int uma_boot_pages = UMA_BOOT_PAGES;
uma_zone_t slabzone, slabrefzone, hashzone;

// vm.boot_pages is published by the page start-up, which carves them.

namespace {

// The keg of "UMA Kegs" and the records of the two zones that make kegs
// and zones exist before anything can be allocated.
uma_keg masterkeg;
uma_zone masterzone_k;
uma_zone masterzone_z;
uma_zone_t kegs = &masterzone_k;
uma_zone_t zones = &masterzone_z;

slab_list uma_boot_pages_list;
mtx uma_boot_pages_mtx;
bool uma_up;

// Most items an off-page header has room for.
int uma_max_ipers;
// Both limits are worked out in uma_startup; they size the off-page header zones and cap uk_ipers
// in keg_small_init.
int uma_max_ipers_ref;

// Travels as udata through uma_zalloc_internal to zone_ctor. A null keg asks for a new one, a keg
// with UMA_ZONE_SECONDARY is shared, and a keg without that flag is built in place.
struct uma_zctor_args {
	const char *name;
	size_t size;
	uma_ctor ctor;
	uma_dtor dtor;
	uma_init uminit;
	uma_fini fini;
	uma_keg_t keg;
	int align;
	uint32_t flags;
};

// Carries the zone as well, because keg_ctor stores the new keg and its lock in that zone.
struct uma_kctor_args {
	uma_zone_t zone;
	size_t size;
	uma_init uminit;
	uma_fini fini;
	int align;
	uint32_t flags;
};

int
zero_init(void *mem, int size, int)
{
	bzero(mem, size_t(size));
	return 0;
}

// Marks each page of the slab, so that vtoslab works from whichever page an item lies in; a null
// slab clears the marks.
void
slab_mark_pages(uma_keg_t keg, uma_slab_t slab, uint8_t *mem)
{
	for (int i = 0; i < keg->uk_ppera; i++)
		vsetslab(mem + i * UMA_SLAB_SIZE, slab);
}

// Pages back to the kernel memory map; they leave their slab first.
void
slab_unmark_pages(uma_keg_t keg, uint8_t *mem)
{
	if (keg->uk_flags & (UMA_ZONE_MALLOC | UMA_ZONE_REFCNT))
		slab_mark_pages(keg, nullptr, mem);
}

// The default page allocator and freer: the kernel memory map.
void *
page_alloc(uma_zone_t, int bytes, uint8_t *pflag, int wait)
{
	void *p = uma_backend_alloc(bytes, pflag, wait);
	if (p != nullptr) {
		// Keeps the count of free map space in step; page_free adds the same number of bytes back.
		vm_kmem_map_free -= u_int(bytes);
		if (wait & M_ZERO)
			bzero(p, size_t(bytes));
	}
	return p;
}

void
page_free(void *mem, int bytes, uint8_t flags)
{
	// Boot pages do not carry this flag, so they must never get here; zone_drain passes over them.
	if (!(flags & UMA_SLAB_KMEM))
		panic("UMA: page_free used with invalid flags %d\n", flags);
	uma_backend_free(mem, bytes, flags);
	vm_kmem_map_free += u_int(bytes);
}

// One-page kegs take boot pages until the kernel memory map exists.
void *
startup_alloc(uma_zone_t zone, int bytes, uint8_t *pflag, int wait)
{
	mtx_lock(&uma_boot_pages_mtx);
	uma_slab_t tmps = uma_boot_pages_list.first();
	if (tmps != nullptr) {
		slab_list::remove(tmps);
		mtx_unlock(&uma_boot_pages_mtx);
		*pflag = tmps->us_flags;
		// The header lies at the start of the very page being handed out, so its fields are read
		// before the page is zeroed.
		void *mem = tmps->us_data;
		if (wait & M_ZERO)
			bzero(mem, size_t(bytes));
		return mem;
	}
	mtx_unlock(&uma_boot_pages_mtx);
	if (!booted)
		panic("UMA: Increase vm.boot_pages");
	// The boot pages are used up and the kernel map is ready, so this keg goes straight to
	// page_alloc from now on.
	zone->uz_keg->uk_allocf = page_alloc;
	return page_alloc(zone, bytes, pflag, wait);
}

// Hash tables: the first of 32 heads from "UMA Hash", larger ones from
// malloc. False when there is no memory for the table.
bool
hash_alloc(uma_hash *hash)
{
	// The caller passes a copy of the current table's record, and the new size follows from it: 0
	// becomes the initial size, 32 becomes 64. On failure the old size is put back.
	int oldsize = hash->uh_hashsize;
	if (oldsize > 0) {
		hash->uh_hashsize = oldsize * 2;
		hash->uh_slab_hash = static_cast<uma_slab **>(malloc(
		    sizeof(uma_slab *) * size_t(hash->uh_hashsize), M_UMAHASH, M_NOWAIT));
	} else {
		hash->uh_hashsize = UMA_HASH_SIZE_INIT;
		hash->uh_slab_hash = static_cast<uma_slab **>(
		    uma_zalloc_internal(hashzone, nullptr, M_WAITOK));
	}
	if (hash->uh_slab_hash == nullptr) {
		hash->uh_hashsize = oldsize;
		return false;
	}
	bzero(hash->uh_slab_hash, sizeof(uma_slab *) * size_t(hash->uh_hashsize));
	// Works as a mask because sizes are powers of two, starting at 32 and doubling: 64 heads give
	// mask 63.
	hash->uh_hashmask = hash->uh_hashsize - 1;
	return true;
}

void
hash_free(uma_hash *hash)
{
	if (hash->uh_slab_hash == nullptr)
		return;
	// The size tells where the table came from, since only the initial size is taken from
	// hashzone.
	if (hash->uh_hashsize == UMA_HASH_SIZE_INIT)
		uma_zfree_internal(hashzone, hash->uh_slab_hash, nullptr, SKIP_NONE,
		    ZFREE_STATFREE);
	else
		free(hash->uh_slab_hash, M_UMAHASH);
}

void
hash_insert(uma_hash *hash, uma_slab_t slab)
{
	// The chain is chosen by us_data, so that field must be set before the insert and unchanged
	// until hash_remove.
	uma_slab **head = &hash->uh_slab_hash[uma_hash_key(*hash, slab->us_data)];
	slab->us_hlink = *head;
	*head = slab;
}

void
hash_remove(uma_hash *hash, uma_slab_t slab)
{
	// Walks by the address of each link, so unlinking the head of a chain needs no special case.
	for (uma_slab **pp = &hash->uh_slab_hash[uma_hash_key(*hash, slab->us_data)];
	    *pp != nullptr; pp = &(*pp)->us_hlink) {
		if (*pp == slab) {
			*pp = slab->us_hlink;
			return;
		}
	}
}

// Moves every header to newhash; false (nothing moved) unless newhash
// exists and is larger.
bool
hash_expand(uma_hash *oldhash, uma_hash *newhash)
{
	if (newhash->uh_slab_hash == nullptr)
		return false;
	// The caller drops the keg lock while allocating, so another thread may have installed a table
	// of this size already.
	if (oldhash->uh_hashsize >= newhash->uh_hashsize)
		return false;
	for (int i = 0; i < oldhash->uh_hashsize; i++) {
		uma_slab_t slab;
		while ((slab = oldhash->uh_slab_hash[i]) != nullptr) {
			oldhash->uh_slab_hash[i] = slab->us_hlink;
			hash_insert(newhash, slab);
		}
	}
	return true;
}

void
keg_small_init(uma_keg_t keg, int hdr, int ovh)
{
	uint32_t rsize = keg->uk_size;
	if (rsize < UMA_SMALLEST_UNIT)
		rsize = UMA_SMALLEST_UNIT;
	// uk_align is a mask, one less than the alignment. Size 20 with mask 7 becomes 16 + 8 = 24.
	if (rsize & keg->uk_align)
		rsize = (rsize & ~keg->uk_align) + (keg->uk_align + 1);
	keg->uk_rsize = rsize;
	keg->uk_ppera = 1;
	int maxipers = keg_refcnt(keg) ? uma_max_ipers_ref : uma_max_ipers;
	if (keg->uk_flags & UMA_ZONE_OFFPAGE) {
		// Asked for off-page: as many as the page and the header hold.
		int ipers = int(UMA_SLAB_SIZE / rsize);
		keg->uk_ipers = uint16_t(ipers < maxipers ? ipers : maxipers);
		if (!(keg->uk_flags & UMA_ZONE_MALLOC))
			keg->uk_flags |= UMA_ZONE_HASH;
		return;
	}
	// With a 4096-byte slab, hdr 96, ovh 1 and rsize 1024, 4000 / 1025 gives 3 items and 925 bytes
	// wasted, where an off-page header would allow 4.
	keg->uk_ipers = uint16_t((UMA_SLAB_SIZE - hdr) / int(rsize + ovh));
	int wasted = UMA_SLAB_SIZE - hdr - keg->uk_ipers * int(rsize + ovh);
	// Off-page headers come from slabzone, which is internal; letting internal kegs move their
	// headers out would make the header zones depend on themselves.
	if (!(keg->uk_flags & (UMA_ZFLAG_INTERNAL | UMA_ZFLAG_CACHEONLY)) &&
	    wasted >= UMA_MAX_WASTE && keg->uk_ipers < UMA_SLAB_SIZE / rsize) {
		keg->uk_ipers = uint16_t(UMA_SLAB_SIZE / rsize);
		keg->uk_flags |= UMA_ZONE_OFFPAGE;
		// An off-page header cannot be found from the item's address, so the slab is hashed by its
		// page. Malloc kegs use the page marks instead.
		if (!(keg->uk_flags & UMA_ZONE_MALLOC))
			keg->uk_flags |= UMA_ZONE_HASH;
	}
}

void
keg_large_init(uma_keg_t keg)
{
	// Rounds up to whole pages: 5000 bytes take 2 pages of 4096. One item owns them all, which is
	// why the header lives elsewhere.
	keg->uk_ppera = uint16_t((keg->uk_size + UMA_SLAB_SIZE - 1) / UMA_SLAB_SIZE);
	keg->uk_ipers = 1;
	keg->uk_flags |= UMA_ZONE_OFFPAGE;
	if (!(keg->uk_flags & UMA_ZONE_MALLOC))
		keg->uk_flags |= UMA_ZONE_HASH;
	keg->uk_rsize = keg->uk_size;
}

// Runs as the ctor of the "UMA Kegs" zone, and directly for masterkeg. It settles the slab layout
// first, then the page allocator and lock, and puts the keg on uma_kegs last, so that list walkers
// find it complete.
int
keg_ctor(void *mem, int size, void *udata, int)
{
	auto *arg = static_cast<uma_kctor_args *>(udata);
	auto *keg = static_cast<uma_keg_t>(mem);
	uma_zone_t zone = arg->zone;

	bzero(keg, size_t(size));
	keg->uk_size = uint32_t(arg->size);
	keg->uk_init = arg->uminit;
	keg->uk_fini = arg->fini;
	keg->uk_align = uint32_t(arg->align);
	keg->uk_flags = arg->flags;
	keg->uk_allocf = page_alloc;
	keg->uk_freef = page_free;
	keg->uk_part_slab.init();
	keg->uk_free_slab.init();
	keg->uk_full_slab.init();
	keg->uk_zones.init();
	zone->uz_keg = keg;

	if (arg->flags & UMA_ZONE_VM)
		keg->uk_flags |= UMA_ZFLAG_CACHEONLY;
	if (arg->flags & UMA_ZONE_ZINIT)
		keg->uk_init = zero_init;

	int hdr = keg_refcnt(keg) ? UMA_SLABREFCNT_HDR : UMA_SLAB_HDR;
	int ovh = keg_refcnt(keg) ? UMA_FRITMREF_SZ : UMA_FRITM_SZ;
	// Tests whether even one item with its free-list entry fits beside an on-page header.
	if (keg->uk_size + uint32_t(ovh) > uint32_t(UMA_SLAB_SIZE - hdr))
		keg_large_init(keg);
	else
		keg_small_init(keg, hdr, ovh);

	if (keg->uk_flags & UMA_ZONE_OFFPAGE)
		keg->uk_slabzone = keg_refcnt(keg) ? slabrefzone : slabzone;
	// Boot pages are handed out singly, so a keg with larger slabs cannot use them.
	if (keg->uk_ppera == 1 && !booted)
		keg->uk_allocf = startup_alloc;

	zone->uz_lock = &keg->uk_lock;
	// MTX_DUPOK allows one keg lock to be taken under another, as happens when a bucket is freed
	// with its user's zone locked.
	mtx_init(&keg->uk_lock, zone->uz_name,
	    (arg->flags & UMA_ZONE_MTXCLASS) ? zone->uz_name : "UMA zone",
	    MTX_DEF | MTX_DUPOK);

	if (!(keg->uk_flags & UMA_ZONE_OFFPAGE)) {
		// The header sits at the end of the page, its size rounded up to 4 bytes. With hdr 96 and
		// 3 one-byte entries, 99 becomes 100, so on a 4096-byte page it starts at 3996.
		int totsize = (hdr + keg->uk_ipers * ovh + 3) & ~3;
		keg->uk_pgoff = uint16_t(UMA_SLAB_SIZE - totsize);
		if (keg->uk_pgoff + hdr + keg->uk_ipers * ovh > UMA_SLAB_SIZE) {
			printf("zone %s ipers %d rsize %d size %d\n", zone->uz_name,
			    keg->uk_ipers, int(keg->uk_rsize), int(keg->uk_size));
			panic("UMA slab won't fit.\n");
		}
	}

	if (keg->uk_flags & UMA_ZONE_HASH)
		(void)hash_alloc(&keg->uk_hash);

	keg->uk_zones.insert_head(zone);
	mtx_lock(&uma_mtx);
	uma_kegs.insert_head(keg);
	mtx_unlock(&uma_mtx);
	return 0;
}

void
keg_dtor(void *arg, int, void *)
{
	auto *keg = static_cast<uma_keg_t>(arg);
	mtx_lock(&keg->uk_lock);
	if (keg->uk_free != 0)
		printf("Freed UMA keg was not empty (%d items).  Lost %d pages of memory.\n",
		    int(keg->uk_free), int(keg->uk_pages));
	mtx_unlock(&keg->uk_lock);
	if (keg->uk_flags & UMA_ZONE_HASH)
		hash_free(&keg->uk_hash);
	mtx_destroy(&keg->uk_lock);
}

// The arguments can live on the stack because keg_ctor runs inside the allocation and is done with
// them when it returns.
uma_keg_t
uma_kcreate(uma_zone_t zone, size_t size, uma_init uminit, uma_fini fini, int align,
    uint32_t flags)
{
	uma_kctor_args args = {zone, size, uminit, fini, align, flags};
	return static_cast<uma_keg_t>(uma_zalloc_internal(kegs, &args, M_WAITOK));
}

int
zone_ctor(void *mem, int size, void *udata, int)
{
	auto *arg = static_cast<uma_zctor_args *>(udata);
	auto *zone = static_cast<uma_zone_t>(mem);

	bzero(zone, size_t(size));
	zone->uz_name = arg->name;
	zone->uz_ctor = arg->ctor;
	zone->uz_dtor = arg->dtor;
	zone->uz_full_bucket.init();
	zone->uz_free_bucket.init();

	// A secondary zone shares the keg, its slabs and its lock, but has its own init and fini,
	// which run as items pass between the keg and this zone. The keg's uk_init stays as the master
	// set it.
	if (arg->flags & UMA_ZONE_SECONDARY) {
		uma_keg_t keg = arg->keg;
		zone->uz_keg = keg;
		zone->uz_init = arg->uminit;
		zone->uz_fini = arg->fini;
		zone->uz_lock = &keg->uk_lock;
		mtx_lock(&uma_mtx);
		zone_lock(zone);
		keg->uk_flags |= UMA_ZONE_SECONDARY;
		keg->uk_zones.insert_tail(zone);
		zone_unlock(zone);
		mtx_unlock(&uma_mtx);
	} else if (arg->keg == nullptr) {
		if (uma_kcreate(zone, arg->size, arg->uminit, arg->fini, arg->align,
		    arg->flags) == nullptr)
			return ENOMEM;
	} else {
		uma_kctor_args karg = {zone, arg->size, arg->uminit, arg->fini, arg->align,
		    arg->flags};
		(void)keg_ctor(arg->keg, sizeof(uma_keg), &karg, M_WAITOK);
	}
	uma_keg_t keg = zone->uz_keg;
	zone->uz_lock = &keg->uk_lock;
	// Internal zones bypass the CPU caches and buckets, so their uz_count stays zero.
	if (keg->uk_flags & UMA_ZFLAG_INTERNAL)
		return 0;
	// The first bucket target is one slab's worth of items, capped at the largest bucket;
	// uma_zalloc_arg raises it later on demand.
	if (keg->uk_flags & UMA_ZONE_MAXBUCKET)
		zone->uz_count = UMA_BUCKET_SIZE;
	else if (keg->uk_ipers <= UMA_BUCKET_SIZE)
		zone->uz_count = keg->uk_ipers;
	else
		zone->uz_count = UMA_BUCKET_SIZE;
	return 0;
}

void
zone_dtor(void *arg, int, void *)
{
	auto *zone = static_cast<uma_zone_t>(arg);
	uma_keg_t keg = zone->uz_keg;

	// Cached items count as in use in their slabs, so the caches are emptied before zone_drain
	// looks for wholly free slabs.
	if (!(keg->uk_flags & UMA_ZFLAG_INTERNAL))
		cache_drain(zone);
	mtx_lock(&uma_mtx);
	zone_drain(zone);
	bool keep_keg = false;
	if (keg->uk_flags & UMA_ZONE_SECONDARY) {
		keg->uk_zones.remove(zone);
		zone_lock(zone);
		if (keg->uk_zones.empty())
			keg->uk_flags &= ~UMA_ZONE_SECONDARY;
		else
			keep_keg = true;
		zone_unlock(zone);
		// The last zone of a shared keg takes the keg with it.
		if (!keep_keg)
			uma_kegs.remove(keg);
	} else {
		uma_kegs.remove(keg);
		keg->uk_zones.remove(zone);
	}
	mtx_unlock(&uma_mtx);
	// Freeing the keg record runs keg_dtor, which destroys the lock that uz_lock points to;
	// nothing may lock this zone afterwards.
	if (!keep_keg)
		uma_zfree_internal(kegs, keg, nullptr, SKIP_NONE, ZFREE_STATFREE);
	zone->uz_keg = nullptr;
}

uma_zone_t
uma_zcreate_internal(uma_zctor_args *args)
{
	return static_cast<uma_zone_t>(uma_zalloc_internal(zones, args, M_WAITOK));
}

} // namespace

bool
uma_started()
{
	return uma_up;
}

namespace {

// Each boot page becomes a slab header in place; the caller holds
// uma_boot_pages_mtx or runs before anything else allocates.
void
push_boot_pages(void *bootmem, int boot_pages)
{
	for (int i = 0; i < boot_pages; i++) {
		auto *slab = reinterpret_cast<uma_slab_t>(static_cast<uint8_t *>(bootmem) +
		    i * UMA_SLAB_SIZE);
		slab->us_data = reinterpret_cast<uint8_t *>(slab);
		slab->us_flags = UMA_SLAB_BOOT;
		uma_boot_pages_list.insert_head(slab);
	}
}

} // namespace

// The first call starts the allocator, which also creates the boot page lock; later calls only add
// pages under that lock.
void
uma_boot_pages_add(void *bootmem, int boot_pages)
{
	if (!uma_up) {
		uma_startup(bootmem, boot_pages);
		return;
	}
	mtx_lock(&uma_boot_pages_mtx);
	push_boot_pages(bootmem, boot_pages);
	mtx_unlock(&uma_boot_pages_mtx);
}

// The order matters. The lock and keg list come first because keg_ctor uses them. The kegs zone is
// built in static storage and needs no pages. The boot pages must be listed before the zones zone,
// whose keg is the first thing allocated. Only then does uma_zcreate work, for the header, hash
// and bucket zones.
void
uma_startup(void *bootmem, int boot_pages)
{
	mtx_init(&uma_mtx, "UMA lock", nullptr, MTX_DEF);
	uma_kegs.init();

	// The largest number of items an off-page header must describe:
	// below that size the waste rule keeps headers on the page.
	for (int pass = 0; pass < 2; pass++) {
		int hdr = pass ? UMA_SLABREFCNT_HDR : UMA_SLAB_HDR;
		int ovh = pass ? UMA_FRITMREF_SZ : UMA_FRITM_SZ;
		int objsize = UMA_SMALLEST_UNIT;
		int totsize;
		for (;;) {
			totsize = ((UMA_SLAB_SIZE - hdr) / (objsize + ovh)) * (objsize + ovh);
			// Stops at the first item size whose unused tail exceeds the allowed waste. The size
			// before it is the smallest that matters, and so gives the largest item count.
			if (totsize < UMA_SLAB_SIZE - hdr - UMA_MAX_WASTE)
				break;
			objsize++;
		}
		if (objsize > UMA_SMALLEST_UNIT)
			objsize--;
		(pass ? uma_max_ipers_ref : uma_max_ipers) = UMA_SLAB_SIZE / objsize;
	}

	uma_zctor_args args = {"UMA Kegs", sizeof(uma_keg), keg_ctor, keg_dtor, zero_init,
	    nullptr, &masterkeg, UMA_ALIGN_CACHE, UMA_ZFLAG_INTERNAL};
	(void)zone_ctor(kegs, sizeof(uma_zone), &args, M_WAITOK);

	mtx_init(&uma_boot_pages_mtx, "UMA boot pages", nullptr, MTX_DEF);
	uma_boot_pages_list.init();
	push_boot_pages(bootmem, boot_pages);

	args = {"UMA Zones", sizeof(uma_zone), zone_ctor, zone_dtor, zero_init, nullptr,
	    nullptr, UMA_ALIGN_CACHE, UMA_ZFLAG_INTERNAL};
	(void)zone_ctor(zones, sizeof(uma_zone), &args, M_WAITOK);

	// Each record is a header followed by one free-list entry for each item it may have to
	// describe.
	slabzone = uma_zcreate("UMA Slabs", UMA_SLAB_HDR + uma_max_ipers * UMA_FRITM_SZ,
	    nullptr, nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZFLAG_INTERNAL);
	slabrefzone = uma_zcreate("UMA RCntSlabs",
	    UMA_SLABREFCNT_HDR + uma_max_ipers_ref * UMA_FRITMREF_SZ, nullptr, nullptr,
	    nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZFLAG_INTERNAL);
	hashzone = uma_zcreate("UMA Hash", int(sizeof(void *)) * UMA_HASH_SIZE_INIT,
	    nullptr, nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZFLAG_INTERNAL);
	bucket_init();
	uma_up = true;
}

void
uma_startup2()
{
	// From here startup_alloc may fall back to page_alloc when the boot pages run out.
	booted = 1;
	bucket_enable();
}

uma_zone_t
uma_zcreate(const char *name, int size, uma_ctor ctor, uma_dtor dtor, uma_init uminit,
    uma_fini fini, int align, uint32_t flags)
{
	uma_zctor_args args = {name, size_t(size), ctor, dtor, uminit, fini, nullptr,
	    align, flags};
	return uma_zcreate_internal(&args);
}

uma_zone_t
uma_zsecond_create(const char *name, uma_ctor ctor, uma_dtor dtor, uma_init zinit,
    uma_fini zfini, uma_zone_t master)
{
	uma_keg_t keg = master->uz_keg;
	// Item size, alignment and flags come from the shared keg, since both zones draw on the same
	// slabs.
	uma_zctor_args args = {name, keg->uk_size, ctor, dtor, zinit, zfini, keg,
	    int(keg->uk_align), keg->uk_flags | UMA_ZONE_SECONDARY};
	return uma_zcreate_internal(&args);
}

void
uma_zdestroy(uma_zone_t zone)
{
	// Freeing the zone record runs zone_dtor, which does the real teardown.
	uma_zfree_internal(zones, zone, nullptr, SKIP_NONE, ZFREE_STATFREE);
}

// Makes a slab; entered and left with the keg lock held, dropped meanwhile.
// The new slab is on no list yet.
static uma_slab_t
slab_zalloc(uma_zone_t zone, int wait)
{
	uma_keg_t keg = zone->uz_keg;
	uma_slab_t slab = nullptr;
	bool offpage = keg->uk_flags & UMA_ZONE_OFFPAGE;
	bool refcnt = keg_refcnt(keg);

	// The page allocator, the header zone and the keg's init may all sleep or take other locks.
	zone_unlock(zone);
	if (offpage) {
		slab = static_cast<uma_slab_t>(uma_zalloc_internal(keg->uk_slabzone, nullptr,
		    wait));
		if (slab == nullptr) {
			zone_lock(zone);
			return nullptr;
		}
	}
	// Malloc pages are left as they come; other kegs get zeroed pages whatever the caller asked
	// for.
	if (keg->uk_flags & UMA_ZONE_MALLOC)
		wait &= ~M_ZERO;
	else
		wait |= M_ZERO;
	uint8_t flags = 0;
	int bytes = keg->uk_ppera * UMA_SLAB_SIZE;
	auto *mem = static_cast<uint8_t *>(keg->uk_allocf(zone, bytes, &flags, wait));
	if (mem == nullptr) {
		if (offpage)
			uma_zfree_internal(keg->uk_slabzone, slab, nullptr, SKIP_NONE, 0);
		zone_lock(zone);
		return nullptr;
	}
	if (!offpage)
		slab = reinterpret_cast<uma_slab_t>(mem + keg->uk_pgoff);
	if (keg->uk_flags & (UMA_ZONE_MALLOC | UMA_ZONE_REFCNT))
		slab_mark_pages(keg, slab, mem);

	slab->us_keg = keg;
	slab->us_data = mem;
	slab->us_freecount = uint8_t(keg->uk_ipers);
	slab->us_firstfree = 0;
	slab->us_flags = flags;
	// Links the items by index: with 4 items the chain is 0, 1, 2, 3, then 4. The last value is
	// never followed, because us_freecount is zero by then.
	for (int i = 0; i < keg->uk_ipers; i++) {
		slab->next(i, refcnt) = uint8_t(i + 1);
		if (refcnt)
			slab->us_rfreelist[i].us_refcnt = 0;
	}

	if (keg->uk_init != nullptr) {
		int i;
		for (i = 0; i < keg->uk_ipers; i++)
			if (keg->uk_init(slab_item(keg, slab, i), int(keg->uk_size), wait) != 0)
				break;
		// Undoes the work in reverse. If init fails at item 3, fini runs on 2, 1 and 0. The pages
		// are unmarked before they are freed, and flags comes from the local copy because an
		// on-page header goes with them.
		if (i != keg->uk_ipers) {
			if (keg->uk_fini != nullptr)
				for (i--; i >= 0; i--)
					keg->uk_fini(slab_item(keg, slab, i), int(keg->uk_size));
			slab_unmark_pages(keg, mem);
			if (offpage)
				uma_zfree_internal(keg->uk_slabzone, slab, nullptr, SKIP_NONE, 0);
			keg->uk_freef(mem, bytes, flags);
			zone_lock(zone);
			return nullptr;
		}
	}

	zone_lock(zone);
	if (keg->uk_flags & UMA_ZONE_HASH)
		hash_insert(&keg->uk_hash, slab);
	keg->uk_pages += keg->uk_ppera;
	keg->uk_free += keg->uk_ipers;
	return slab;
}

uma_slab_t
uma_zone_slab(uma_zone_t zone, int flags)
{
	uma_keg_t keg = zone->uz_keg;

	// An internal keg that is making a slab must not recurse into itself;
	// the slab-header zones are exempt so that M_WAITOK cannot fail.
	if ((keg->uk_flags & UMA_ZFLAG_INTERNAL) && keg->uk_recurse != 0 &&
	    zone != slabzone && zone != slabrefzone)
		return nullptr;

	for (;;) {
		// uk_free above zero means a partial or a free slab exists, so the second lookup cannot
		// come up empty. Partial slabs are used first, which leaves whole free ones for
		// zone_drain.
		if (keg->uk_free > 0) {
			uma_slab_t slab = keg->uk_part_slab.first();
			if (slab == nullptr) {
				slab = keg->uk_free_slab.first();
				slab_list::remove(slab);
				keg->uk_part_slab.insert_head(slab);
			}
			return slab;
		}
		if (flags & M_NOVM)
			return nullptr;
		if (keg->uk_maxpages != 0 && keg->uk_pages >= keg->uk_maxpages) {
			// The flag makes uma_zfree_arg bypass the caches, so that freed items reach
			// uma_zfree_internal and wake the threads sleeping here.
			keg->uk_flags |= UMA_ZFLAG_FULL;
			if (flags & M_NOWAIT)
				return nullptr;
			(void)msleep(keg, &keg->uk_lock, PVM, "zonelimit", 0);
			continue;
		}
		keg->uk_recurse++;
		uma_slab_t slab = slab_zalloc(zone, flags);
		keg->uk_recurse--;
		if (slab != nullptr) {
			keg->uk_part_slab.insert_head(slab);
			return slab;
		}
		// Only look again for a slab another thread may have added.
		if (flags & M_NOWAIT)
			flags |= M_NOVM;
		else
			uma_backend_wait(&keg->uk_lock);
	}
}

// Needs the keg lock and a slab with at least one free item, on the partial list. On a fresh slab
// it returns item 0 and leaves us_firstfree at 1.
void *
uma_slab_alloc(uma_zone_t zone, uma_slab_t slab)
{
	uma_keg_t keg = zone->uz_keg;
	int i = slab->us_firstfree;
	slab->us_firstfree = slab->next(i, keg_refcnt(keg));
	void *item = slab_item(keg, slab, i);
	slab->us_freecount--;
	keg->uk_free--;
	if (slab->us_freecount == 0) {
		// The last item is gone, so the slab leaves the partial list; uma_zfree_internal brings it
		// back on the next free.
		slab_list::remove(slab);
		keg->uk_full_slab.insert_head(slab);
	}
	return item;
}

void *
uma_zalloc_internal(uma_zone_t zone, void *udata, int flags)
{
	uma_keg_t keg = zone->uz_keg;
	zone_lock(zone);
	uma_slab_t slab = uma_zone_slab(zone, flags);
	if (slab == nullptr) {
		zone->uz_fails++;
		zone_unlock(zone);
		return nullptr;
	}
	void *item = uma_slab_alloc(zone, slab);
	zone->uz_allocs++;
	zone_unlock(zone);

	// The init runs before the ctor, and each failure undoes only what was done: a failed init
	// skips both dtor and fini, a failed ctor skips just the dtor.
	if (zone->uz_init != nullptr && zone->uz_init(item, int(keg->uk_size), flags) != 0) {
		uma_zfree_internal(zone, item, udata, SKIP_FINI,
		    ZFREE_STATFAIL | ZFREE_STATFREE);
		return nullptr;
	}
	if (zone->uz_ctor != nullptr &&
	    zone->uz_ctor(item, int(keg->uk_size), udata, flags) != 0) {
		uma_zfree_internal(zone, item, udata, SKIP_DTOR,
		    ZFREE_STATFAIL | ZFREE_STATFREE);
		return nullptr;
	}
	// Comes after the ctor, so M_ZERO also wipes whatever the ctor wrote to the item.
	if (flags & M_ZERO)
		bzero(item, keg->uk_size);
	return item;
}

uma_slab_t
hash_sfind(const uma_hash *hash, const uint8_t *data)
{
	for (uma_slab_t slab = hash->uh_slab_hash[uma_hash_key(*hash, data)];
	    slab != nullptr; slab = slab->us_hlink)
		if (slab->us_data == data)
			return slab;
	return nullptr;
}

uma_slab_t
uma_item_slab(uma_zone_t zone, void *item)
{
	uma_keg_t keg = zone->uz_keg;
	// Rounds down to the page. This also suits slabs of several pages, which hold a single item
	// that starts on the first page.
	auto *base = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(item) &
	    ~UMA_SLAB_MASK);
	if (keg->uk_flags & UMA_ZONE_MALLOC)
		return vtoslab(base);
	if (keg->uk_flags & UMA_ZONE_HASH)
		return hash_sfind(&keg->uk_hash, base);
	return reinterpret_cast<uma_slab_t>(base + keg->uk_pgoff);
}

void
uma_zfree_internal(uma_zone_t zone, void *item, void *udata, int skip, int flags)
{
	uma_keg_t keg = zone->uz_keg;
	// The skip values are ordered: SKIP_NONE runs dtor and fini, SKIP_DTOR only the fini, and
	// SKIP_FINI neither.
	if (skip < SKIP_DTOR && zone->uz_dtor != nullptr)
		zone->uz_dtor(item, int(keg->uk_size), udata);
	if (skip < SKIP_FINI && zone->uz_fini != nullptr)
		zone->uz_fini(item, int(keg->uk_size));

	zone_lock(zone);
	if (flags & ZFREE_STATFAIL)
		zone->uz_fails++;
	if (flags & ZFREE_STATFREE)
		zone->uz_frees++;

	uma_slab_t slab;
	// For malloc zones a non-null udata is the slab itself, which saves the page lookup.
	if ((keg->uk_flags & UMA_ZONE_MALLOC) && udata != nullptr)
		slab = static_cast<uma_slab_t>(udata);
	else
		slab = uma_item_slab(zone, item);
	if (slab == nullptr)
		panic("uma: Freed item %p did not belong to zone %s\n", item, zone->uz_name);

	// This test comes first because a slab with a single item goes from full directly to free.
	// With 4 items, a free count of 3 moves the slab to the free list and 0 moves it to the
	// partial list.
	if (slab->us_freecount + 1 == keg->uk_ipers) {
		slab_list::remove(slab);
		keg->uk_free_slab.insert_head(slab);
	} else if (slab->us_freecount == 0) {
		slab_list::remove(slab);
		keg->uk_part_slab.insert_head(slab);
	}
	int i = slab_index(keg, slab, item);
	// Pushes the index on the front of the chain, so the item freed last is allocated next.
	slab->next(i, keg_refcnt(keg)) = slab->us_firstfree;
	slab->us_firstfree = uint8_t(i);
	slab->us_freecount++;
	keg->uk_free++;

	// A sleeper is woken even when the keg stays at its page limit, since an item is now free for
	// it. The flag is cleared only when the page count has dropped below the limit.
	if (keg->uk_flags & UMA_ZFLAG_FULL) {
		if (keg->uk_pages < keg->uk_maxpages)
			keg->uk_flags &= ~UMA_ZFLAG_FULL;
		wakeup_one(keg);
	}
	zone_unlock(zone);
}

void
zone_drain(uma_zone_t zone)
{
	uma_keg_t keg = zone->uz_keg;
	if ((keg->uk_flags & UMA_ZONE_NOFREE) || keg->uk_freef == nullptr)
		return;

	uma_slab_t freeslabs = nullptr;	// chained through us_hlink
	zone_lock(zone);
	// Items held in buckets keep their slabs in use, so returning them first lets more slabs go.
	bucket_cache_drain(zone);
	if (keg->uk_free != 0) {
		uma_slab_t n;
		for (uma_slab_t slab = keg->uk_free_slab.first(); slab != nullptr; slab = n) {
			n = slab_list::next(slab);
			// Boot pages did not come from the kernel map, and page_free would panic on them.
			if (slab->us_flags & UMA_SLAB_BOOT)
				continue;
			slab_list::remove(slab);
			keg->uk_pages -= keg->uk_ppera;
			keg->uk_free -= keg->uk_ipers;
			if (keg->uk_flags & UMA_ZONE_HASH)
				hash_remove(&keg->uk_hash, slab);
			// us_hlink is free for reuse only after hash_remove has followed it.
			slab->us_hlink = freeslabs;
			freeslabs = slab;
		}
	}
	zone_unlock(zone);

	// These slabs are on no list now, so fini and the page freer run without the keg lock.
	while (freeslabs != nullptr) {
		uma_slab_t slab = freeslabs;
		freeslabs = slab->us_hlink;
		if (keg->uk_fini != nullptr)
			for (int i = 0; i < keg->uk_ipers; i++)
				keg->uk_fini(slab_item(keg, slab, i), int(keg->uk_size));
		// Address and flags are read first, because the header is either freed separately or
		// disappears with the page.
		uint8_t *mem = slab->us_data;
		uint8_t flags = slab->us_flags;
		slab_unmark_pages(keg, mem);
		if (keg->uk_flags & UMA_ZONE_OFFPAGE)
			uma_zfree_internal(keg->uk_slabzone, slab, nullptr, SKIP_NONE,
			    ZFREE_STATFREE);
		keg->uk_freef(mem, keg->uk_ppera * UMA_SLAB_SIZE, flags);
	}
}

// Holds uma_mtx for the whole walk, so func must not create or destroy a zone, both of which take
// it.
void
zone_foreach(void (*func)(uma_zone_t))
{
	mtx_lock(&uma_mtx);
	for (uma_keg_t keg = uma_kegs.first(); keg != nullptr; keg = keg_list::next(keg))
		for (uma_zone_t zone = keg->uk_zones.first(); zone != nullptr;
		    zone = zone_list::next(zone))
			func(zone);
	mtx_unlock(&uma_mtx);
}

bool
hash_expand_keg(uma_keg_t keg)
{
	// Entered and left with the keg lock held, dropped around the allocation and the free. The
	// copy carries the old size, from which hash_alloc derives the new one.
	uma_hash newhash = keg->uk_hash;
	mtx_unlock(&keg->uk_lock);
	bool ok = hash_alloc(&newhash);
	mtx_lock(&keg->uk_lock);
	if (!ok)
		return false;
	uma_hash oldhash;
	if (hash_expand(&keg->uk_hash, &newhash)) {
		oldhash = keg->uk_hash;
		keg->uk_hash = newhash;
	} else {
		// Another thread grew the table meanwhile, so the new, unused table is the one to free.
		oldhash = newhash;
	}
	mtx_unlock(&keg->uk_lock);
	hash_free(&oldhash);
	mtx_lock(&keg->uk_lock);
	return true;
}

void
uma_zone_set_max(uma_zone_t zone, int nitems)
{
	zone_lock(zone);
	uma_keg_t keg = zone->uz_keg;
	// The limit is kept in pages. With 30 items to a page, 100 items give 3, and since 90 is less
	// than 100 it becomes 4, so up to 120 items fit. With 3 pages per item, 10 items give 30.
	if (keg->uk_ppera > 1)
		keg->uk_maxpages = uint32_t(nitems) * keg->uk_ppera;
	else
		keg->uk_maxpages = uint32_t(nitems) / keg->uk_ipers;
	if (keg->uk_maxpages * keg->uk_ipers < uint32_t(nitems))
		keg->uk_maxpages++;
	zone_unlock(zone);
}

void
uma_zone_set_init(uma_zone_t zone, uma_init uminit)
{
	zone_lock(zone);
	// Affects only slabs made from now on; items in existing slabs are not initialised again.
	zone->uz_keg->uk_init = uminit;
	zone_unlock(zone);
}

void
uma_zone_set_fini(uma_zone_t zone, uma_fini fini)
{
	zone_lock(zone);
	zone->uz_keg->uk_fini = fini;
	zone_unlock(zone);
}

void
uma_zone_set_zinit(uma_zone_t zone, uma_init zinit)
{
	zone_lock(zone);
	// Unlike the keg's init, this one runs each time an item leaves the keg for this zone.
	zone->uz_init = zinit;
	zone_unlock(zone);
}

void
uma_zone_set_zfini(uma_zone_t zone, uma_fini zfini)
{
	zone_lock(zone);
	zone->uz_fini = zfini;
	zone_unlock(zone);
}

void
uma_zone_set_freef(uma_zone_t zone, uma_free freef)
{
	zone_lock(zone);
	// A null function here makes zone_drain leave the zone alone.
	zone->uz_keg->uk_freef = freef;
	zone_unlock(zone);
}

void
uma_zone_set_allocf(uma_zone_t zone, uma_alloc allocf)
{
	zone_lock(zone);
	zone->uz_keg->uk_flags |= UMA_ZFLAG_PRIVALLOC;
	// Also replaces startup_alloc, so a keg given its own allocator during start-up stops using
	// boot pages.
	zone->uz_keg->uk_allocf = allocf;
	zone_unlock(zone);
}

void
uma_prealloc(uma_zone_t zone, int nitems)
{
	zone_lock(zone);
	uma_keg_t keg = zone->uz_keg;
	// Rounds up to whole slabs: 100 items at 30 per slab make 129 / 30 = 4.
	int slabs = (nitems + keg->uk_ipers - 1) / keg->uk_ipers;
	for (; slabs > 0; slabs--) {
		uma_slab_t slab = slab_zalloc(zone, M_WAITOK);
		if (slab == nullptr)
			break;
		keg->uk_free_slab.insert_head(slab);
	}
	zone_unlock(zone);
}

uint32_t *
uma_find_refcnt(uma_zone_t zone, void *item)
{
	uma_keg_t keg = zone->uz_keg;
	// Works because slab_zalloc marks the pages of reference-counted kegs. The count lives in the
	// slab header, not in the item, and the pointer is returned with no lock held.
	uma_slab_t slab = vtoslab(reinterpret_cast<void *>(
	    reinterpret_cast<uintptr_t>(item) & ~UMA_SLAB_MASK));
	if (slab == nullptr || !keg_refcnt(keg))
		panic("uma_find_refcnt: item %p of zone %s has no reference count",
		    item, zone->uz_name);
	return &slab->us_rfreelist[slab_index(keg, slab, item)].us_refcnt;
}

void
uma_reclaim()
{
	bucket_enable();
	zone_foreach(zone_drain);
	// Draining other zones may have freed whole slabs of headers.
	zone_drain(slabzone);
	zone_drain(slabrefzone);
	bucket_zone_drain();
}

// Takes pages directly, with no keg; a header from slabzone records address, size and flags for
// uma_large_free. Only the first page is marked, so the header is found from the start of the
// block.
void *
uma_large_malloc(int size, int wait)
{
	auto *slab = static_cast<uma_slab_t>(uma_zalloc_internal(slabzone, nullptr, wait));
	if (slab == nullptr)
		return nullptr;
	uint8_t flags = 0;
	auto *mem = static_cast<uint8_t *>(page_alloc(nullptr, size, &flags, wait));
	if (mem == nullptr) {
		uma_zfree_internal(slabzone, slab, nullptr, SKIP_NONE,
		    ZFREE_STATFAIL | ZFREE_STATFREE);
		return nullptr;
	}
	vsetslab(mem, slab);
	slab->us_keg = nullptr;
	slab->us_data = mem;
	slab->us_flags = flags | UMA_SLAB_MALLOC;
	slab->us_size = unsigned(size);
	return mem;
}

void
uma_large_free(uma_slab_t slab)
{
	// The mark is cleared while the pages are still owned, and the header is freed last because
	// the calls before it read its fields.
	vsetslab(slab->us_data, nullptr);
	page_free(slab->us_data, int(slab->us_size), slab->us_flags);
	uma_zfree_internal(slabzone, slab, nullptr, SKIP_NONE, ZFREE_STATFREE);
}

SYSINIT(uma_startup3, SI_SUB_VM_CONF, SI_ORDER_SECOND, uma_startup3, nullptr);

} // namespace kernel
