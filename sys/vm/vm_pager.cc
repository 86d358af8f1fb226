// The pager framework: dispatch by object type, lookup of named objects,
// the physical-buffer pool, and the dead pager.

#include "sys/buf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vm/vm_kern.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Pagers and services of other parts that may not be linked in: a missing
// pager leaves its table slot empty.
[[gnu::weak]] extern pagerops swappagerops;
[[gnu::weak]] extern pagerops vnodepagerops;
[[gnu::weak]] void crfree(ucred *cr);
// The buffer object of a vnode, from the vnode layer.
[[gnu::weak]] bufobj *vnode_bufobj(vnode *vp);


// Indexed by object type. vm_pager_allocate checks the type it is given; the other dispatchers
// index with object->type directly and rely on it being below PAGERTAB_SIZE.
pagerops *pagertab[PAGERTAB_SIZE];

vm_offset_t swapbkva;
// Both counters hold -1 until pbuf_pool_init hands out the shares.
int cluster_pbuf_freecnt = -1;
int vnode_pbuf_freecnt = -1;
mtx pbuf_mtx;
// Set while a thread in getpbuf waits for the pool to refill; its address is also the sleep
// channel.
int bswneeded;

namespace {

tailq_head<buf, &buf::b_freelist> bswlist;

vm_object_t
dead_pager_alloc(void *, vm_ooffset_t, vm_prot_t, vm_ooffset_t)
{
	return nullptr;
}

void
dead_pager_dealloc(vm_object_t)
{
}

int
dead_pager_getpages(vm_object_t, vm_page_t *, int, int)
{
	return VM_PAGER_FAIL;
}

// Reports AGAIN for each page, unlike the FAIL that vm_pager_put_pages gives for a type with no
// put method.
void
dead_pager_putpages(vm_object_t, vm_page_t *, int count, int, int *rtvals)
{
	for (int i = 0; i < count; i++)
		rtvals[i] = VM_PAGER_AGAIN;
}

bool
dead_pager_haspage(vm_object_t, vm_pindex_t, int *before, int *after)
{
	if (before != nullptr)
		*before = 0;
	if (after != nullptr)
		*after = 0;
	return false;
}

// Prepares a buffer taken from the pool.
void
initpbuf(buf *bp)
{
	bp->b_rcred = nullptr;
	bp->b_wcred = nullptr;
	bp->b_qindex = 0;
	// Each buffer owns a fixed MAXPHYS slice, found from its index in swbuf: buffer 3 starts 3 *
	// 131072 = 393216 bytes past swapbkva.
	bp->b_data = reinterpret_cast<caddr_t>(swapbkva + (bp - swbuf) * MAXPHYS);
	// The user of the buffer may point b_data elsewhere, as pbuf_read does; b_kvabase keeps the
	// slice's address.
	bp->b_kvabase = bp->b_data;
	bp->b_saveaddr = bp->b_data;
	bp->b_kvasize = MAXPHYS;
	bp->b_xflags = 0;
	bp->b_flags = 0;
	bp->b_ioflags = 0;
	bp->b_iodone = nullptr;
	bp->b_error = 0;
	(void)lockmgr(&bp->b_lock, LK_EXCLUSIVE, nullptr, curthread);
}

// Takes the head of the pool (pbuf_mtx held, released on return).
buf *
take_pbuf(int *pfreecnt)
{
	// Both callers have seen a non-empty list under this same hold of the mutex, so there is a
	// head to take.
	buf *bp = bswlist.first();
	bswlist.remove(bp);
	if (pfreecnt != nullptr)
		--*pfreecnt;
	// Once off the list the buffer belongs to this thread, so it is set up and its lock taken
	// without the pool mutex.
	mtx_unlock(&pbuf_mtx);
	initpbuf(bp);
	return bp;
}

} // namespace

pagerops deadpagerops = {
	nullptr, dead_pager_alloc, dead_pager_dealloc, dead_pager_getpages,
	dead_pager_putpages, dead_pager_haspage, nullptr,
};

void
vm_pager_init()
{
	pagertab[OBJT_DEFAULT] = &defaultpagerops;
	// The address of a weak pagerops that is not linked in is null, hence the null tests below and
	// in the dispatchers.
	pagertab[OBJT_SWAP] = &swappagerops;
	pagertab[OBJT_VNODE] = &vnodepagerops;
	pagertab[OBJT_DEVICE] = &devicepagerops;
	pagertab[OBJT_PHYS] = &physpagerops;
	pagertab[OBJT_DEAD] = &deadpagerops;

	bswlist.init();
	for (pagerops *ops : pagertab)
		if (ops != nullptr && ops->pgo_init != nullptr)
			ops->pgo_init();
}

void
pbuf_pool_init(vm_offset_t window)
{
	mtx_init(&pbuf_mtx, "pbuf mutex", nullptr, MTX_DEF);
	bswlist.init();
	for (int i = 0; i < nswbuf; i++) {
		buf *bp = &swbuf[i];
		// Must come before insert_head and lockinit, whose results live inside the buffer.
		bzero(bp, sizeof(*bp));
		bswlist.insert_head(bp);
		lockinit(&bp->b_lock, PRIBIO, "bufwait", 0, 0);
		bp->b_dep = nullptr;
		bp->b_rcred = bp->b_wcred = nullptr;
		bp->b_xflags = 0;
	}
	// The shares can add up to more than the pool: with nswbuf 256 they are 128 and 129. A free
	// slot in a counter does not promise a buffer, so getpbuf and trypbuf test the list as well.
	cluster_pbuf_freecnt = nswbuf / 2;
	vnode_pbuf_freecnt = nswbuf / 2 + 1;
	swapbkva = window;
}

void
vm_pager_bufferinit()
{
	vm_offset_t window = pager_map == nullptr ? 0 :
	    kmem_alloc_nofault(pager_map, static_cast<vm_size_t>(nswbuf) * MAXPHYS);
	// Zero stands for both a missing pager_map and a failed reservation.
	if (window == 0)
		panic("Not enough pager_map VM space for physical buffers");
	pbuf_pool_init(window);
}

vm_object_t
vm_pager_allocate(objtype_t type, void *handle, vm_ooffset_t size, vm_prot_t prot,
    vm_ooffset_t off)
{
	if (type >= PAGERTAB_SIZE)
		return nullptr;
	pagerops *ops = pagertab[type];
	if (ops == nullptr || ops->pgo_alloc == nullptr)
		return nullptr;
	return ops->pgo_alloc(handle, size, prot, off);
}

void
vm_pager_deallocate(vm_object_t object)
{
	pagerops *ops = pagertab[object->type];
	if (ops != nullptr && ops->pgo_dealloc != nullptr)
		ops->pgo_dealloc(object);
}

// A linear walk that matches the handle pointer. It takes no lock itself, so the caller must keep
// the list from changing.
vm_object_t
vm_pager_object_lookup(vm_pager_object_list_t *pg_list, void *handle)
{
	for (vm_object_t object = pg_list->first(); object != nullptr;
	    object = vm_pager_object_list_t::next(object))
		if (object->handle == handle)
			return object;
	return nullptr;
}

int
vm_pager_get_pages(vm_object_t object, vm_page_t *m, int count, int reqpage)
{
	pagerops *ops = pagertab[object->type];
	if (ops == nullptr || ops->pgo_getpages == nullptr)
		return VM_PAGER_FAIL;
	int r = ops->pgo_getpages(object, m, count, reqpage);
	// A pager may succeed with part of the page still invalid, such as the bytes past the end of a
	// file; zeroing them here keeps stale memory out of the caller's view.
	if (r == VM_PAGER_OK && m[reqpage]->valid != VM_PAGE_BITS_ALL)
		vm_page_zero_invalid(m[reqpage], 1);
	return r;
}

void
vm_pager_put_pages(vm_object_t object, vm_page_t *m, int count, int flags, int *rtvals)
{
	pagerops *ops = pagertab[object->type];
	if (ops == nullptr || ops->pgo_putpages == nullptr) {
		for (int i = 0; i < count; i++)
			rtvals[i] = VM_PAGER_FAIL;
		return;
	}
	ops->pgo_putpages(object, m, count, flags, rtvals);
}

bool
vm_pager_has_page(vm_object_t object, vm_pindex_t offset, int *before, int *after)
{
	pagerops *ops = pagertab[object->type];
	if (ops == nullptr || ops->pgo_haspage == nullptr) {
		if (before != nullptr)
			*before = 0;
		if (after != nullptr)
			*after = 0;
		return false;
	}
	return ops->pgo_haspage(object, offset, before, after);
}

void
vm_pager_page_unswapped(vm_page_t m)
{
	pagerops *ops = pagertab[m->object->type];
	if (ops != nullptr && ops->pgo_pageunswapped != nullptr)
		ops->pgo_pageunswapped(m);
}

// Sleeps until both the consumer's share and the pool have a buffer. The buffer comes back with
// b_lock held exclusively by the caller, and relpbuf must be given the same pfreecnt to restore
// the share. With a null pfreecnt only the pool itself limits the caller.
buf *
getpbuf(int *pfreecnt)
{
	mtx_lock(&pbuf_mtx);
	for (;;) {
		if (pfreecnt != nullptr) {
			while (*pfreecnt == 0)
				(void)msleep(pfreecnt, &pbuf_mtx, PVM, "wswbuf0", 0);
		}
		if (!bswlist.empty())
			break;
		// msleep drops pbuf_mtx, so other threads can use up the share meanwhile; the outer loop
		// tests the counter again after waking.
		bswneeded = 1;
		(void)msleep(&bswneeded, &pbuf_mtx, PVM, "wswbuf1", 0);
	}
	return take_pbuf(pfreecnt);
}

// Like getpbuf, but returns null instead of waiting when the share or the pool is empty.
buf *
trypbuf(int *pfreecnt)
{
	KASSERT(pfreecnt != nullptr, ("trypbuf: no consumer counter"));
	mtx_lock(&pbuf_mtx);
	if (*pfreecnt == 0 || bswlist.empty()) {
		mtx_unlock(&pbuf_mtx);
		return nullptr;
	}
	return take_pbuf(pfreecnt);
}

void
relpbuf(buf *bp, int *pfreecnt)
{
	if (bp->b_rcred != nullptr) {
		if (crfree != nullptr)
			crfree(bp->b_rcred);
		bp->b_rcred = nullptr;
	}
	if (bp->b_wcred != nullptr) {
		if (crfree != nullptr)
			crfree(bp->b_wcred);
		bp->b_wcred = nullptr;
	}
	(void)lockmgr(&bp->b_lock, LK_RELEASE, nullptr, curthread);

	mtx_guard g(&pbuf_mtx);
	bswlist.insert_head(bp);
	// Wakes all sleepers; one that finds the list empty again sets the flag anew.
	if (bswneeded) {
		bswneeded = 0;
		wakeup(&bswneeded);
	}
	if (pfreecnt != nullptr) {
		// getpbuf sleeps on the counter only at zero, so just the step from 0 to 1 needs a wakeup.
		if (++*pfreecnt == 1)
			wakeup(pfreecnt);
	}
}

void
pbgetvp(vnode *vp, buf *bp)
{
	bp->b_vp = vp;
	bp->b_flags |= B_PAGING;
	bp->b_bufobj = vnode_bufobj != nullptr ? vnode_bufobj(vp) : nullptr;
}

void
pbgetbo(bufobj *bo, buf *bp)
{
	bp->b_flags |= B_PAGING;
	bp->b_bufobj = bo;
}

namespace {

// Undoes pbgetvp or pbgetbo. A buffer marked as being on a clean or dirty list must not be cut
// loose, as the list would still refer to it, so that case panics.
void
pbrel(buf *bp, bool vnode_too)
{
	bufobj *bo = bp->b_bufobj;
	if (bo != nullptr) {
		mtx_guard g(bo->bo_mtx);
		if (bp->b_xflags & (BX_VNDIRTY | BX_VNCLEAN))
			panic("relpbuf(): b_vp was probably reassignbuf()d %p %x", bp,
			    static_cast<u_int>(bp->b_flags));
	}
	if (vnode_too)
		bp->b_vp = nullptr;
	bp->b_bufobj = nullptr;
	bp->b_flags &= ~B_PAGING;
}

} // namespace

void
pbrelvp(buf *bp)
{
	pbrel(bp, true);
}

// Leaves b_vp alone, since pbgetbo did not set it.
void
pbrelbo(buf *bp)
{
	pbrel(bp, false);
}

} // namespace kernel
