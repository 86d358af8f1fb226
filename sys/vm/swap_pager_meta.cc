// Swap metadata: for each swap object, the block of every page with a copy
// on swap, kept in 32-page metadata blocks found through one hash; swap
// object creation and destruction, the moves of assignments between
// objects, advance reservation and the per-address-space estimate.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/lock.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "vm/swap_pager.h"
#include "vm/uma.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Maps an object and page index to a global swap block, and returns blocks to the allocator as
// entries are replaced or cleared. Lookups go through swp_pager_hash, which yields the link to a
// metadata block so that callers can insert or unlink there. swb_count tracks the used entries of
// a block and swp_bcount the blocks of an object; both must change together with the chains, under
// swhash_mtx. swap_pager_init has to run first, for the mutexes and lists; until
// swap_pager_swap_init builds swhash, objects can become swap objects but hold no blocks.
mtx swhash_mtx;
uma_zone_t swap_zone;
vm_object swap_zone_obj;

namespace {

// Guards the named lists for short operations; sw_alloc_sx is taken outside it and is held across
// object allocation.
mtx sw_alloc_mtx;
sx sw_alloc_sx;	// serialises creation of named swap objects
vm_pager_object_list_t swap_pager_object_list[8];

swap_meta_block **swhash;
uint32_t swhash_mask;

// Metadata blocks come from the "SWAPMETA" zone, whose pages come from
// swap_zone_obj over kernel space reserved at sizing, so that page-out
// never waits on the general allocator or the kernel map.
swap_meta_block *
swap_meta_take()
{
	// The caller holds swhash_mtx, so this must not sleep; null makes meta_build drop its locks
	// and wait, or give up.
	return static_cast<swap_meta_block *>(uma_zalloc(swap_zone, M_NOWAIT));
}

void
swap_meta_put(swap_meta_block *b)
{
	uma_zfree(swap_zone, b);
}

vm_pager_object_list_t &
named_list(void *handle)
{
	// The low four bits are dropped because aligned pointers differ little there: handle 0x1230
	// gives 0x123 & 7, list 3.
	return swap_pager_object_list[(reinterpret_cast<uintptr_t>(handle) >> 4) & 7];
}

// The chain link that holds or would hold the block of (object, index).
swap_meta_block **
swp_pager_hash(vm_object_t object, vm_pindex_t index)
{
	// Rounds down to the first page covered: index 70 becomes 64, and callers find its entry at 70
	// & 31 = 6.
	index &= ~vm_pindex_t(SWAP_META_MASK);
	uint32_t h = (uint32_t(index) ^ uint32_t(reinterpret_cast<uintptr_t>(object))) &
	    swhash_mask;
	swap_meta_block **pswap = &swhash[h];
	for (swap_meta_block *b; (b = *pswap) != nullptr; pswap = &b->swb_next)
		if (b->swb_object == object && b->swb_index == index)
			break;
	return pswap;
}

// Clears entry i of the block at *pswap, freeing the block when it empties.
void
meta_clear(vm_object_t object, swap_meta_block **pswap, int i)
{
	// The entry must be in use, since the count is lowered without a check. No swap space is
	// released here; the caller has done that or keeps the block. Once the block empties, *pswap
	// is its successor, so the old block must not be used again.
	swap_meta_block *b = *pswap;
	b->swb_pages[i] = SWAPBLK_NONE;
	if (--b->swb_count == 0) {
		*pswap = b->swb_next;
		swap_meta_put(b);
		object->pager_private.swp.swp_bcount--;
	}
}

void
convert_to_swap(vm_object_t object)
{
	object->type = OBJT_SWAP;
	object->pager_private.swp.swp_bcount = 0;
	// Listing the object here lets a later swap_pager_alloc with the same handle find it.
	if (object->handle != nullptr) {
		mtx_guard g(&sw_alloc_mtx);
		named_list(object->handle).insert_tail(object);
	}
}

void
unlist_named(vm_object_t object)
{
	// The type test matters: an object that never became a swap object was never put on a list.
	if (object->handle != nullptr && object->type == OBJT_SWAP) {
		mtx_guard g(&sw_alloc_mtx);
		named_list(object->handle).remove(object);
	}
}

} // namespace

void
swap_pager_init()
{
	for (auto &l : swap_pager_object_list)
		l.init();
	mtx_init(&sw_alloc_mtx, "swap_pager list", nullptr, MTX_DEF);
	sx_init(&sw_alloc_sx, "swap_pager create");
	mtx_init(&sw_dev_mtx, "swapdev", nullptr, MTX_DEF);
	mtx_init(&swhash_mtx, "swap_pager swhash", nullptr, MTX_DEF);
	swtailq.init();
	dmmax = 32;
}

void
swap_pager_swap_init()
{
	if (swap_zone != nullptr)
		return;
	nsw_cluster_max = 16;
	{
		// The divisions round up, so even one buffer gives reads and synchronous writes a share of
		// 1. With nswbuf at 256 they get 128 and 64.
		mtx_guard g(&pbuf_mtx);
		nsw_rcount = (nswbuf + 1) / 2;
		nsw_wcount_sync = (nswbuf + 3) / 4;
		nsw_wcount_async = 4;
		nsw_wcount_async_max = 4;
	}
	// Enough metadata for half of memory on swap, bounded by the tunable.
	int n = static_cast<int>(cnt.v_page_count / 2);
	if (maxswzone != 0 && n > maxswzone / int(sizeof(swap_meta_block)))
		n = maxswzone / int(sizeof(swap_meta_block));
	// Keeps the wanted count for the message. The loop below cuts n by about a third per failure,
	// 100 to 66 to 44, and its + 2 lets n go from 1 to 0 instead of sticking.
	int n2 = n;
	swap_zone = uma_zcreate("SWAPMETA", int(sizeof(swap_meta_block)), nullptr, nullptr,
	    nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_NOFREE | UMA_ZONE_VM);
	if (swap_zone == nullptr)
		panic("failed to create swap_zone.");
	// The kernel space for n items is taken now; less of it when short.
	while (n > 0 && !uma_zone_set_obj(swap_zone, &swap_zone_obj, n))
		n -= (n + 2) / 3;
	if (n != n2)
		printf("Swap zone entries reduced from %d to %d.\n", n2, n);
	// The size must be a power of two for the mask to work. With n = 1000 the target is 125, so
	// size is 128 and the mask 127, or about eight blocks a chain when the zone is used up.
	uint32_t size = 1;
	while (size < uint32_t(n / 8))
		size <<= 1;
	swhash = static_cast<swap_meta_block **>(
	    malloc(size * sizeof(*swhash), M_VMPGDATA, M_WAITOK | M_ZERO));
	swhash_mask = size - 1;
}

// Sets one entry to blk and releases the block it held before; SWAPBLK_NONE clears it. Callers
// also use index 0 with no block just to convert an object, which suits only objects that are not
// yet swap objects: on others it would release page 0's block.
static int
meta_build(vm_object_t object, vm_pindex_t index, daddr_t blk, bool may_wait)
{
	if (object->type != OBJT_SWAP)
		convert_to_swap(object);
	if (swhash == nullptr) {
		KASSERT(blk == SWAPBLK_NONE, ("swp_pager_meta_build: swap not sized"));
		return 0;
	}
	for (;;) {
		mtx_lock(&swhash_mtx);
		swap_meta_block **pswap = swp_pager_hash(object, index);
		swap_meta_block *b = *pswap;
		if (b == nullptr) {
			if (blk == SWAPBLK_NONE) {
				mtx_unlock(&swhash_mtx);
				return 0;
			}
			b = swap_meta_take();
			if (b == nullptr) {
				mtx_unlock(&swhash_mtx);
				if (!may_wait)
					return ENOMEM;
				// Neither lock may be held while waiting for memory. The chain can change
				// meanwhile, so the loop looks the block up afresh, and callers of the waiting
				// form must allow for the object having been unlocked.
				VM_OBJECT_UNLOCK(object);
				vm_wait();
				VM_OBJECT_LOCK(object);
				continue;
			}
			b->swb_next = nullptr;
			b->swb_object = object;
			b->swb_index = index & ~vm_pindex_t(SWAP_META_MASK);
			b->swb_count = 0;
			for (daddr_t &p : b->swb_pages)
				p = SWAPBLK_NONE;
			*pswap = b;
			object->pager_private.swp.swp_bcount++;
		}
		int i = static_cast<int>(index & SWAP_META_MASK);
		if (b->swb_pages[i] != SWAPBLK_NONE) {
			swp_pager_freeswapspace(b->swb_pages[i], 1);
			b->swb_count--;
		}
		b->swb_pages[i] = blk;
		// Replacing a block takes the count down and up again. Clearing the last entry leaves it
		// at zero, and the metadata block is unlinked and freed.
		if (blk != SWAPBLK_NONE)
			b->swb_count++;
		else if (b->swb_count == 0) {
			*pswap = b->swb_next;
			swap_meta_put(b);
			object->pager_private.swp.swp_bcount--;
		}
		mtx_unlock(&swhash_mtx);
		return 0;
	}
}

void
swp_pager_meta_build(vm_object_t object, vm_pindex_t index, daddr_t blk)
{
	(void)meta_build(object, index, blk, true);
}

int
swp_pager_meta_build_nowait(vm_object_t object, vm_pindex_t index, daddr_t blk)
{
	return meta_build(object, index, blk, false);
}

void
swp_pager_meta_free(vm_object_t object, vm_pindex_t index, int64_t count)
{
	if (object->type != OBJT_SWAP || swhash == nullptr)
		return;
	while (count > 0) {
		// Taken anew for each step, so a long range does not hold the hash throughout. The lookup
		// is repeated too, because meta_clear may have freed the block.
		mtx_guard g(&swhash_mtx);
		swap_meta_block **pswap = swp_pager_hash(object, index);
		if (*pswap != nullptr) {
			int i = static_cast<int>(index & SWAP_META_MASK);
			daddr_t v = (*pswap)->swb_pages[i];
			if (v != SWAPBLK_NONE) {
				swp_pager_freeswapspace(v, 1);
				meta_clear(object, pswap, i);
			}
			index++;
			count--;
		} else {
			// No block here, so skip to the next boundary: index 70 moves on 26 pages to 96. count
			// may go negative, which ends the loop; it has to be signed.
			int64_t n = SWAP_META_PAGES - int64_t(index & SWAP_META_MASK);
			count -= n;
			index += n;
		}
	}
}

void
swp_pager_meta_free_all(vm_object_t object)
{
	if (object->type != OBJT_SWAP || swhash == nullptr)
		return;
	vm_pindex_t index = 0;
	// Only swp_bcount tells when the last block is gone, as the object may have gaps. The index
	// limit below turns a count that disagrees with the hash into a panic instead of an endless
	// walk.
	while (object->pager_private.swp.swp_bcount > 0) {
		mtx_guard g(&swhash_mtx);
		swap_meta_block **pswap = swp_pager_hash(object, index);
		swap_meta_block *b = *pswap;
		if (b != nullptr) {
			for (daddr_t &v : b->swb_pages) {
				if (v != SWAPBLK_NONE) {
					swp_pager_freeswapspace(v, 1);
					v = SWAPBLK_NONE;
					b->swb_count--;
				}
			}
			if (b->swb_count != 0)
				panic("swap_pager_meta_free_all: swb_count != 0");
			*pswap = b->swb_next;
			swap_meta_put(b);
			object->pager_private.swp.swp_bcount--;
		}
		index += SWAP_META_PAGES;
		if (index > 0x20000000)
			panic("swp_pager_meta_free_all: failed to locate all swap meta blocks");
	}
}

daddr_t
swp_pager_meta_ctl(vm_object_t object, vm_pindex_t index, int flags)
{
	if (object->type != OBJT_SWAP || swhash == nullptr)
		return SWAPBLK_NONE;
	mtx_guard g(&swhash_mtx);
	swap_meta_block **pswap = swp_pager_hash(object, index);
	if (*pswap == nullptr)
		return SWAPBLK_NONE;
	int i = static_cast<int>(index & SWAP_META_MASK);
	daddr_t r = (*pswap)->swb_pages[i];
	// With SWM_POP the block number is returned still allocated, and the caller takes it over.
	// SWM_FREE returns SWAPBLK_NONE and wins if both are given; with no flags this is a plain
	// lookup.
	if (r != SWAPBLK_NONE && (flags & (SWM_FREE | SWM_POP))) {
		if (flags & SWM_FREE) {
			swp_pager_freeswapspace(r, 1);
			r = SWAPBLK_NONE;
		}
		meta_clear(object, pswap, i);
	}
	return r;
}

vm_object_t
swap_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t, vm_ooffset_t offset)
{
	// Rounds up to whole pages: offset 0 and size 5000 give 2 pages of 4096 bytes.
	vm_pindex_t pages = OFF_TO_IDX(offset + size + PAGE_MASK);
	vm_object_t object;
	if (handle == nullptr) {
		object = vm_object_allocate(OBJT_DEFAULT, pages);
		VM_OBJECT_LOCK(object);
		swp_pager_meta_build(object, 0, SWAPBLK_NONE);
		VM_OBJECT_UNLOCK(object);
		return object;
	}
	// Held from the lookup until the new object is listed, so two callers with one handle cannot
	// both create an object.
	sx_xlock(&sw_alloc_sx);
	{
		mtx_guard g(&sw_alloc_mtx);
		object = vm_pager_object_lookup(&named_list(handle), handle);
	}
	if (object != nullptr) {
		vm_object_reference(object);
		sx_xunlock(&sw_alloc_sx);
		return object;
	}
	object = vm_object_allocate(OBJT_DEFAULT, pages);
	// Must be set before the build call, since convert_to_swap lists only objects that have a
	// handle.
	object->handle = handle;
	VM_OBJECT_LOCK(object);
	swp_pager_meta_build(object, 0, SWAPBLK_NONE);
	VM_OBJECT_UNLOCK(object);
	sx_xunlock(&sw_alloc_sx);
	return object;
}

void
swap_pager_dealloc(vm_object_t object)
{
	// Called by termination with the object locked.
	unlist_named(object);
	// Unlisting came first so that no new lookup finds the object; paging under way must then
	// drain before its blocks are released.
	vm_object_pip_wait(object, "swpdea");
	swp_pager_meta_free_all(object);
}

void
swap_pager_freespace(vm_object_t object, vm_pindex_t start, vm_size_t size)
{
	swp_pager_meta_free(object, start, int64_t(size));
}

int
swap_pager_reserve(vm_object_t object, vm_pindex_t start, vm_size_t size)
{
	int n = 0;
	daddr_t blk = SWAPBLK_NONE;
	vm_pindex_t beg = start;
	VM_OBJECT_LOCK(object);
	while (size > 0) {
		// n is what remains of the current run. For size 40 the first run of 32 is used up, and a
		// second run of 32 gives 8 and returns 24. When space is short the request halves down to
		// 1 before failing.
		if (n == 0) {
			n = SWAP_META_PAGES;
			while ((blk = swp_pager_getswapspace(n)) == SWAPBLK_NONE) {
				n >>= 1;
				if (n == 0) {
					// Takes back the entries made so far. Blocks they replaced are already
					// released and do not return.
					swp_pager_meta_free(object, beg, int64_t(start - beg));
					VM_OBJECT_UNLOCK(object);
					return -1;
				}
			}
		}
		swp_pager_meta_build(object, start, blk);
		size--;
		start++;
		blk++;
		n--;
	}
	// The unassigned rest of the last run goes back to its device.
	if (n > 0)
		swp_pager_freeswapspace(blk, n);
	VM_OBJECT_UNLOCK(object);
	return 0;
}

void
swap_pager_copy(vm_object_t srcobject, vm_object_t dstobject, vm_pindex_t offset,
    int destroysource)
{
	// Has to happen while the type is still OBJT_SWAP, or unlist_named would skip it.
	if (destroysource)
		unlist_named(srcobject);
	for (vm_pindex_t i = 0; i < dstobject->size; i++) {
		// A block the destination already has takes precedence, and the source's block for that
		// page is freed. Otherwise the source's block moves over without being copied.
		daddr_t dstaddr = swp_pager_meta_ctl(dstobject, i, 0);
		if (dstaddr == SWAPBLK_NONE) {
			daddr_t srcaddr = swp_pager_meta_ctl(srcobject, i + offset, SWM_POP);
			if (srcaddr != SWAPBLK_NONE) {
				// The build may wait for metadata, so the source is unlocked around it; the paging
				// counts show both objects as busy meanwhile.
				vm_object_pip_add(srcobject, 1);
				VM_OBJECT_UNLOCK(srcobject);
				vm_object_pip_add(dstobject, 1);
				swp_pager_meta_build(dstobject, i, srcaddr);
				vm_object_pip_wakeup(dstobject);
				VM_OBJECT_LOCK(srcobject);
				vm_object_pip_wakeup(srcobject);
			}
		} else {
			(void)swp_pager_meta_ctl(srcobject, i + offset, SWM_FREE);
		}
	}
	if (destroysource) {
		// Releases what lay outside the destination's range. The type changes afterwards, because
		// swp_pager_meta_free_all ignores objects that are not swap objects.
		swp_pager_meta_free_all(srcobject);
		srcobject->type = OBJT_DEFAULT;
	}
}

int
swap_pager_isswapped(vm_object_t object, swap_device *sp)
{
	if (object->type != OBJT_SWAP || swhash == nullptr)
		return 0;
	mtx_guard g(&swhash_mtx);
	int found = 0;
	// Stops once as many blocks were met as the object owns, so gaps in the index space are
	// stepped over.
	for (vm_pindex_t index = 0; found < object->pager_private.swp.swp_bcount;
	     index += SWAP_META_PAGES) {
		swap_meta_block *b = *swp_pager_hash(object, index);
		if (b != nullptr) {
			found++;
			for (daddr_t v : b->swb_pages)
				if (v != SWAPBLK_NONE && swp_pager_isondev(v, sp))
					return 1;
		}
		if (index > 0x20000000)
			panic("swap_pager_isswapped: failed to locate all swap meta blocks");
	}
	return 0;
}

int
vmspace_swap_count(vmspace *vm)
{
	int64_t count = 0;
	vm_map_t map = &vm->vm_map;
	for (vm_map_entry_t e = map->header.next; e != &map->header; e = e->next) {
		if (e->eflags & MAP_ENTRY_IS_SUB_MAP)
			continue;
		vm_object_t object = e->object.vm_object;
		if (object == nullptr)
			continue;
		VM_OBJECT_LOCK(object);
		if (object->type == OBJT_SWAP && object->pager_private.swp.swp_bcount != 0 &&
		    object->size != 0) {
			int64_t n = int64_t(e->end - e->start) / PAGE_SIZE;
			// An estimate that treats metadata blocks as full and scales by the share mapped: 2
			// blocks, 64 of 128 pages mapped, gives 2 * 32 * 64 / 128 + 1 = 33.
			count += int64_t(object->pager_private.swp.swp_bcount) *
			    SWAP_META_PAGES * n / int64_t(object->size) + 1;
		}
		VM_OBJECT_UNLOCK(object);
	}
	return static_cast<int>(count);
}

// The swap pager's walk over every metadata block (swap-off's scan), with
// swhash_mtx held by the caller.
swap_meta_block *
swp_pager_hash_bucket(uint32_t i)
{
	// Before sizing the mask is 0 and swhash is null, so the second test is needed for bucket 0.
	return i <= swhash_mask && swhash != nullptr ? swhash[i] : nullptr;
}

uint32_t
swp_pager_hash_size()
{
	return swhash == nullptr ? 0 : swhash_mask + 1;
}

} // namespace kernel
