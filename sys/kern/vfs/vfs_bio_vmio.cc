// Pages behind buffers: a VMIO buffer's window maps the pages of its
// vnode's VM object. This file grows and shrinks a buffer's page array,
// prepares the pages for I/O and finishes them, keeps their per-sector
// valid and dirty bits in step with the buffer, and gives them back.
//
// Locks: the buffer is locked by the caller; the page array changes under
// the object's lock, and page-state changes also take vm_page_queue_mtx
// (object lock first). Sleeping on a busy page drops both, so every loop
// looks at the array again after a sleep.

#include "sys/buf.h"
#include "vfs_bio_queues.h"

#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "sys/vnode.h"
#include "vm/pmap.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pageout.h"
#include "vm/vm_param.h"

namespace kernel {

namespace {

vm_object_t
buf_object(const buf *bp)
{
	return bp->b_bufobj != nullptr ? static_cast<vm_object_t>(bp->b_bufobj->bo_object) :
	    nullptr;
}

// The window's first page: b_data less the buffer's offset in its page.
vm_offset_t
window_base(const buf *bp)
{
	return trunc_page(vm_offset_t(bp->b_data));
}

// Marks [off, off + size) of m valid and clean; object and queue locks
// held.
void
set_validclean(vm_page_t m, int off, int size)
{
	if (size > 0)
		vm_page_set_validclean(m, off, size);
}

// Puts the real pages back into bogus slots; object locked. Returns
// whether any slot was bogus.
bool
restore_bogus(buf *bp, vm_object_t obj, const char *msg)
{
	// foff tracks the file offset of each slot. A buffer may start inside a page, so the first
	// step is short: with 4096-byte pages, offset 6144 goes to 8192 and then to 12288.
	bool any = false;
	int64_t foff = bp->b_offset;
	for (int i = 0; i < bp->b_npages; i++) {
		if (bp->b_pages[i] == bogus_page) {
			vm_page_t m = vm_page_lookup(obj, OFF_TO_IDX(vm_ooffset_t(foff)));
			if (m == nullptr)
				panic("%s", msg);
			bp->b_pages[i] = m;
			any = true;
		}
		foff = (foff + PAGE_SIZE) & ~int64_t(PAGE_MASK);
	}
	return any;
}

} // namespace

void
bogus_page_init()
{
	if (cnt.v_page_count == 0)
		return;
	bogus_page = vm_page_alloc(nullptr, 0, VM_ALLOC_NORMAL | VM_ALLOC_NOOBJ |
	    VM_ALLOC_WIRED);
}

// Resizes the buffer to size bytes. Shrinking unwires and unmaps the tail pages; growing finds or
// allocates the missing ones, wires them and maps the whole array again. B_CACHE ends up cleared
// if the bytes gained are not valid in memory, which makes the caller read them.
int
allocbuf_vmio(buf *bp, int size)
{
	if (bp->b_flags & B_MALLOC)
		panic("allocbuf: VMIO buffer can't be malloced");
	vm_object_t obj = buf_object(bp);
	int newbsize = (size + DEV_BSIZE - 1) & ~(DEV_BSIZE - 1);
	int pageoff = int(bp->b_offset & PAGE_MASK);
	// The first page's offset counts towards the total. With 512-byte sectors and 4096-byte pages,
	// size 7000 rounds to 7168; starting 1024 into a page, it ends at 8192 and needs 2 pages.
	int desiredpages = size == 0 ? 0 : int(atop(round_page(vm_offset_t(pageoff + newbsize))));
	// An empty buffer has nothing invalid in it, so it starts as cached and the checks below take
	// the flag away where needed.
	if (size == 0 || bp->b_bufsize == 0)
		bp->b_flags |= B_CACHE;
	bool shrank = newbsize < bp->b_bufsize;
	if (pageoff + newbsize > bp->b_kvasize)
		panic("allocbuf: buffer too small");
	if (desiredpages < bp->b_npages) {
		VM_OBJECT_LOCK(obj);
		for (int i = desiredpages; i < bp->b_npages; i++) {
			vm_page_t m = bp->b_pages[i];
			mtx_lock(&vm_page_queue_mtx);
			// A true return means the thread slept and the queue lock was dropped, so it is taken
			// again before the page is tested once more. The page leaves the array only when no
			// longer busy.
			while (vm_page_sleep_if_busy(m, 1, "biodep"))
				mtx_lock(&vm_page_queue_mtx);
			bp->b_pages[i] = nullptr;
			vm_page_unwire(m, 0);
			mtx_unlock(&vm_page_queue_mtx);
		}
		VM_OBJECT_UNLOCK(obj);
		pmap_qremove(vm_offset_t(bp->b_kvabase) + ptoa(vm_offset_t(desiredpages)),
		    bp->b_npages - desiredpages);
		bp->b_npages = desiredpages;
	} else if (size > bp->b_bcount) {
		VM_OBJECT_LOCK(obj);
		// Each pass works out the index afresh from b_npages and looks the page up again, since
		// the object may have changed while its lock was dropped for a sleep.
		while (bp->b_npages < desiredpages) {
			vm_pindex_t pi = OFF_TO_IDX(vm_ooffset_t(bp->b_offset)) +
			    vm_pindex_t(bp->b_npages);
			vm_page_t m = vm_page_lookup(obj, pi);
			if (m == nullptr) {
				m = vm_page_alloc(obj, pi, VM_ALLOC_NOBUSY | VM_ALLOC_SYSTEM |
				    VM_ALLOC_WIRED);
				if (m == nullptr) {
					// Tells the pageout daemon how many pages are still wanted before waiting for
					// memory.
					vm_pageout_deficit += desiredpages - bp->b_npages;
					VM_OBJECT_UNLOCK(obj);
					vm_wait();
					VM_OBJECT_LOCK(obj);
				} else {
					// A newly allocated page holds no file data yet, so the buffer as a whole must
					// be read.
					bp->b_flags &= ~B_CACHE;
					bp->b_pages[bp->b_npages++] = m;
				}
				continue;
			}
			mtx_lock(&vm_page_queue_mtx);
			if (vm_page_sleep_if_busy(m, 0, "pgtblk"))
				continue;
			if (vm_page_queue_is_cache(m) && vm_page_count_short())
				pagedaemon_wakeup();
			// The wiring keeps the page in memory while the buffer maps it; the shrink path and
			// vfs_vmio_release undo it.
			vm_page_wire(m);
			mtx_unlock(&vm_page_queue_mtx);
			bp->b_pages[bp->b_npages++] = m;
		}
		// The buffer holds valid contents only if every byte it gained
		// is valid in its page.
		long toff = bp->b_bcount;
		// The first step runs to the next page boundary and later ones cover whole pages. Growing
		// a page-aligned buffer from 1024 to 9216 bytes checks 3072, 4096 and then 1024 bytes.
		int tinc = PAGE_SIZE - int((bp->b_offset + toff) & PAGE_MASK);
		while ((bp->b_flags & B_CACHE) && toff < size) {
			if (tinc > size - toff)
				tinc = int(size - toff);
			int pi = int((bp->b_offset & PAGE_MASK) + toff) >> PAGE_SHIFT;
			if (!vm_page_is_valid(bp->b_pages[pi], int((bp->b_offset + toff) & PAGE_MASK),
			    tinc))
				bp->b_flags &= ~B_CACHE;
			toff += tinc;
			tinc = PAGE_SIZE;
		}
		VM_OBJECT_UNLOCK(obj);
		bp->b_data = bp->b_kvabase + pageoff;
		pmap_qenter(vm_offset_t(bp->b_kvabase), bp->b_pages, bp->b_npages);
	}
	bp->b_data = bp->b_kvabase + pageoff;
	if (shrank)
		bufspacewakeup();
	bp->b_bufsize = newbsize;
	bp->b_bcount = size;
	return 1;
}

// Widens the buffer's dirty range to cover pages modified through mappings, which the buffer
// itself would not know about. It never narrows the range.
void
vfs_setdirty(buf *bp)
{
	if ((bp->b_flags & B_VMIO) == 0 || bp->b_bufsize == 0 || bp->b_npages == 0)
		return;
	vm_object_t obj = bp->b_pages[0]->object;
	if (obj == nullptr)
		return;
	if ((obj->flags & OBJ_WRITEABLE) && !(obj->flags & OBJ_MIGHTBEDIRTY))
		printf("Warning: object %p writeable but not mightbedirty\n",
		    static_cast<void *>(obj));
	if (!(obj->flags & OBJ_WRITEABLE) && (obj->flags & OBJ_MIGHTBEDIRTY))
		printf("Warning: object %p mightbedirty but not writeable\n",
		    static_cast<void *>(obj));
	if ((obj->flags & (OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY)) == 0)
		return;
	int first = -1, last = -1;
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < bp->b_npages; i++) {
		if (bp->b_pages[i] == bogus_page)
			continue;
		vm_page_test_dirty(bp->b_pages[i]);
		if (bp->b_pages[i]->dirty != 0) {
			if (first < 0)
				first = i;
			last = i;
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	if (first < 0)
		return;
	int pageoff = int(bp->b_offset & PAGE_MASK);
	// Page numbers become offsets in the buffer. If only page 1 is dirty and the buffer starts
	// 1024 into page 0, the range is 3072 to 7168; it is then cut to the buffer's bounds.
	int boffset = (first << PAGE_SHIFT) - pageoff;
	int eoffset = ((last + 1) << PAGE_SHIFT) - pageoff;
	if (eoffset > bp->b_bcount)
		eoffset = int(bp->b_bcount);
	if (boffset < 0)
		boffset = 0;
	if (boffset < eoffset) {
		// An end at or below the start means no range is recorded, so the old start must not be
		// kept as if it were real.
		if (bp->b_dirtyoff > boffset || bp->b_dirtyend <= bp->b_dirtyoff)
			bp->b_dirtyoff = boffset;
		if (bp->b_dirtyend < eoffset)
			bp->b_dirtyend = eoffset;
	}
}

// Marks valid and clean the part of page m that the buffer covers from file offset off. For a
// 4096-byte buffer at offset 6144, the first page gets bytes 2048 to 4095 and the second gets
// bytes 0 to 2047. The caller holds the object and queue locks.
void
vfs_page_set_valid(buf *bp, int64_t off, int pageno, vm_page_t m)
{
	(void)pageno;
	int64_t soff = off;
	int64_t eoff = (off + PAGE_SIZE) & ~int64_t(PAGE_MASK);
	if (eoff > bp->b_offset + bp->b_bcount)
		eoff = bp->b_offset + bp->b_bcount;
	if (eoff > soff)
		set_validclean(m, int(soff & PAGE_MASK), int(eoff - soff));
}

void
vfs_clean_pages(buf *bp)
{
	if ((bp->b_flags & B_VMIO) == 0 || bp->b_npages == 0)
		return;
	vm_object_t obj = buf_object(bp);
	int64_t foff = bp->b_offset;
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < bp->b_npages; i++) {
		if (bp->b_pages[i] != bogus_page)
			vfs_page_set_valid(bp, foff, i, bp->b_pages[i]);
		foff = (foff + PAGE_SIZE) & ~int64_t(PAGE_MASK);
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
}

// Marks size bytes starting at buffer offset base valid and clean, page by page. With the buffer
// 1024 into its page, base 2048 and size 4096 give 1024 bytes at 3072 in page 0, then 3072 bytes
// at the start of page 1. A range past the last page is cut off.
void
vfs_bio_set_validclean(buf *bp, int base, int size)
{
	if ((bp->b_flags & B_VMIO) == 0)
		return;
	vm_object_t obj = buf_object(bp);
	int n = int(bp->b_offset & PAGE_MASK) + base;
	int i = n >> PAGE_SHIFT;
	n &= PAGE_MASK;
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	for (; i < bp->b_npages && size > 0; i++) {
		int chunk = PAGE_SIZE - n;
		if (chunk > size)
			chunk = size;
		if (bp->b_pages[i] != bogus_page)
			set_validclean(bp->b_pages[i], n, chunk);
		size -= chunk;
		n = 0;
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
}

// Readies the pages for a transfer: clear_modify is nonzero for a write and zero for a read. The
// matching end is vfs_vmio_iodone after the I/O, or vfs_unbusy_pages if it is given up.
void
vfs_busy_pages(buf *bp, int clear_modify)
{
	if ((bp->b_flags & B_VMIO) == 0 || bp->b_npages == 0)
		return;
	vm_object_t obj = buf_object(bp);
	int64_t foff = bp->b_offset;
	// Must come before the write path marks pages clean below, or changes made through mappings
	// would be missing from the dirty range.
	vfs_setdirty(bp);
	VM_OBJECT_LOCK(obj);
	// One hold of the queue lock for the wait and the marking; a sleep on
	// a busy page drops it, and the wait starts over.
retry:
	mtx_lock(&vm_page_queue_mtx);
	// Waits for the whole set before marking any page, so the thread never sleeps while holding
	// some of them busy.
	for (int i = 0; i < bp->b_npages; i++)
		if (vm_page_sleep_if_busy(bp->b_pages[i], 0, "vbpage"))
			goto retry;
	bool bogus = false;
	for (int i = 0; i < bp->b_npages; i++) {
		vm_page_t m = bp->b_pages[i];
		// For a cluster buffer no counts are taken here, and BX_PAGESBUSY stays clear so that
		// completion does not drop any.
		if ((bp->b_flags & B_CLUSTER) == 0) {
			vm_object_pip_add(obj, 1);
			vm_page_io_start(m);
		}
		// Removing the mappings makes any later access fault, so a page cannot be changed
		// unnoticed once it has been marked clean.
		pmap_remove_all(m);
		if (clear_modify) {
			vfs_page_set_valid(bp, foff, i, m);
		} else if (m->valid == VM_PAGE_BITS_ALL && (bp->b_flags & B_CACHE) == 0 &&
		    bogus_page != nullptr) {
			bp->b_pages[i] = bogus_page;
			bogus = true;
		}
		foff = (foff + PAGE_SIZE) & ~int64_t(PAGE_MASK);
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
	if ((bp->b_flags & B_CLUSTER) == 0)
		bp->b_xflags |= BX_PAGESBUSY;
	// The array changed, so the window must be mapped again before the device writes through it.
	if (bogus)
		pmap_qenter(window_base(bp), bp->b_pages, bp->b_npages);
}

// Drops the busy and paging count page m took for this buffer's I/O;
// object and queue locks held.
static void
finish_page(vm_object_t obj, vm_page_t m)
{
	vm_object_pip_subtract(obj, 1);
	vm_page_io_finish(m);
}

// After every page's finish_page, with the queue lock dropped; the object
// is locked.
static void
finish_pages_done(buf *bp, vm_object_t obj)
{
	vm_object_pip_wakeupn(obj, 0);
	bp->b_xflags &= ~BX_PAGESBUSY;
}

static void
finish_pages(buf *bp, vm_object_t obj)
{
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < bp->b_npages; i++)
		finish_page(obj, bp->b_pages[i]);
	mtx_unlock(&vm_page_queue_mtx);
	finish_pages_done(bp, obj);
}

// Undoes vfs_busy_pages for I/O that will not complete normally: real pages return to their slots
// and the window before the busy counts drop. No valid bits change.
void
vfs_unbusy_pages(buf *bp)
{
	// Comes ahead of the test below because buffers without VM pages also count towards running
	// space.
	runningbufwakeup(bp);
	if ((bp->b_flags & B_VMIO) == 0 || (bp->b_xflags & BX_PAGESBUSY) == 0)
		return;
	vm_object_t obj = buf_object(bp);
	VM_OBJECT_LOCK(obj);
	if (restore_bogus(bp, obj, "vfs_unbusy_pages: page missing\n"))
		pmap_qenter(window_base(bp), bp->b_pages, bp->b_npages);
	finish_pages(bp, obj);
	VM_OBJECT_UNLOCK(obj);
}

// Finishes the pages after I/O. A successful read marks what it filled as valid; a write needs no
// marking here since vfs_busy_pages already did it. BX_PAGESBUSY makes a second call harmless to
// the counts.
void
vfs_vmio_iodone(buf *bp)
{
	if ((bp->b_flags & B_VMIO) == 0 || (bp->b_xflags & BX_PAGESBUSY) == 0)
		return;
	vm_object_t obj = buf_object(bp);
	bool read_ok = bp->b_iocmd == BIO_READ && (bp->b_ioflags & BIO_ERROR) == 0;
	int64_t foff = bp->b_offset;
	// Bytes actually moved, used up page by page. A 16384-byte read with 8192 left over marks
	// pages 0 and 1; the other two find nothing left and keep their bits.
	long iosize = bp->b_bcount - bp->b_resid;
	bool bogus = false;
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < bp->b_npages; i++) {
		long resid = ((foff + PAGE_SIZE) & ~int64_t(PAGE_MASK)) - foff;
		if (resid > iosize)
			resid = iosize;
		vm_page_t m = bp->b_pages[i];
		if (m == bogus_page) {
			// The valid page stood aside for the transfer.
			m = vm_page_lookup(obj, OFF_TO_IDX(vm_ooffset_t(foff)));
			if (m == nullptr)
				panic("biodone: page disappeared!");
			bp->b_pages[i] = m;
			bogus = true;
		} else if (read_ok && resid > 0) {
			vfs_page_set_valid(bp, foff, i, m);
		}
		// The pages' waiters run only after the locks are dropped, so
		// finishing each page here is as finishing them all after.
		finish_page(obj, m);
		foff = (foff + PAGE_SIZE) & ~int64_t(PAGE_MASK);
		iosize -= resid;
	}
	mtx_unlock(&vm_page_queue_mtx);
	finish_pages_done(bp, obj);
	VM_OBJECT_UNLOCK(obj);
	if (bogus)
		pmap_qenter(window_base(bp), bp->b_pages, bp->b_npages);
}

// Zeroes the parts of the buffer whose sectors are not valid and marks them valid, leaving sectors
// that already hold data untouched. Without VM pages there are no such bits, so the whole buffer
// is zeroed.
void
vfs_bio_clrbuf(buf *bp)
{
	if ((bp->b_flags & (B_VMIO | B_MALLOC)) != B_VMIO || bp->b_npages == 0) {
		bzero(bp->b_data, size_t(bp->b_bcount));
		bp->b_resid = 0;
		return;
	}
	bp->b_flags &= ~B_INVAL;
	bp->b_ioflags &= ~BIO_ERROR;
	vm_object_t obj = buf_object(bp);
	VM_OBJECT_LOCK(obj);
	mtx_lock(&vm_page_queue_mtx);
	// Short path for one partly used page that starts on its boundary; a mix of valid and invalid
	// sectors falls through to the general loop.
	if (bp->b_npages == 1 && bp->b_bufsize < PAGE_SIZE && (bp->b_offset & PAGE_MASK) == 0) {
		vm_page_t m = bp->b_pages[0];
		if (m == bogus_page)
			goto unlock;
		// One bit per sector: 2048 bytes at 512 per sector give 4 bits, 0x0f.
		auto mask = uint8_t((1 << (bp->b_bufsize / DEV_BSIZE)) - 1);
		if ((m->valid & mask) == mask)
			goto unlock;
		if ((m->valid & mask) == 0 && (m->flags & PG_ZERO) == 0) {
			bzero(bp->b_data, size_t(bp->b_bufsize));
			m->valid |= mask;
			goto unlock;
		}
	}
	{
		caddr_t sa = bp->b_data;
		caddr_t end = bp->b_data + bp->b_bufsize;
		for (int i = 0; i < bp->b_npages; i++, sa = caddr_t(trunc_page(vm_offset_t(sa)) +
		    PAGE_SIZE)) {
			caddr_t ea = caddr_t(trunc_page(vm_offset_t(sa)) + PAGE_SIZE);
			if (ea > end)
				ea = end;
			vm_page_t m = bp->b_pages[i];
			if (m == bogus_page || ea <= sa)
				continue;
			int j = int(vm_offset_t(sa) & PAGE_MASK) / DEV_BSIZE;
			int nsec = int(ea - sa + DEV_BSIZE - 1) / DEV_BSIZE;
			// The bits are shifted to where the buffer starts in this page. Starting 1024 bytes in
			// and running to the page's end gives j 2 and nsec 6, so the mask is 0xfc.
			auto mask = uint8_t(((1 << nsec) - 1) << j);
			if ((m->valid & mask) == mask)
				continue;
			// A PG_ZERO page is already filled with zeroes, so its sectors only need their valid
			// bits.
			if ((m->flags & PG_ZERO) == 0) {
				if ((m->valid & mask) == 0) {
					bzero(sa, size_t(ea - sa));
				} else {
					for (caddr_t s = sa; s < ea; s += DEV_BSIZE, j++)
						if ((m->valid & (1 << j)) == 0)
							bzero(s, DEV_BSIZE);
				}
			}
			m->valid |= mask;
		}
	}
unlock:
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj);
	bp->b_resid = 0;
}

// Takes the pages away from the buffer and leaves it with no VM backing and no vnode. Pages still
// busy or wired elsewhere are just let go; idle ones are freed or offered to the cache.
void
vfs_vmio_release(buf *bp)
{
	if (bp->b_npages > 0) {
		// Read before the loop clears the slots, since the object is found through the first page.
		vm_object_t obj = bp->b_pages[0]->object;
		if (obj != nullptr)
			VM_OBJECT_LOCK(obj);
		mtx_lock(&vm_page_queue_mtx);
		for (int i = 0; i < bp->b_npages; i++) {
			vm_page_t m = bp->b_pages[i];
			bp->b_pages[i] = nullptr;
			vm_page_unwire(m, 0);
			if ((m->flags & PG_BUSY) || m->busy != 0 || m->wire_count != 0)
				continue;
			// A page with no valid data is not worth keeping. It is marked busy and unmapped first
			// so that nobody can reach it while it is being freed.
			if ((bp->b_flags & B_ASYNC) == 0 && m->valid == 0 && m->hold_count == 0) {
				vm_page_busy(m);
				pmap_remove_all(m);
				vm_page_free(m);
			} else if (bp->b_flags & B_DIRECT) {
				(void)vm_page_try_to_free(m);
			} else {
				(void)vm_page_try_to_cache(m);
			}
		}
		mtx_unlock(&vm_page_queue_mtx);
		if (obj != nullptr)
			VM_OBJECT_UNLOCK(obj);
		// Needs the old page count, so b_npages is cleared only afterwards.
		pmap_qremove(vm_offset_t(bp->b_kvabase), bp->b_npages);
	}
	if (bp->b_bufsize != 0) {
		bufspacewakeup();
		bp->b_bufsize = 0;
	}
	bp->b_npages = 0;
	bp->b_flags &= ~B_VMIO;
	if (bp->b_vp != nullptr)
		brelvp(bp);
}

} // namespace kernel
