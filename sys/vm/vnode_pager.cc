// The vnode pager: a vnode's object, its size, has-page answers from the
// block map, and the page-in and page-out paths through the file system.

#include "vm/vnode_pager.h"

#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vmmeter.h"
#include "sys/vnode.h"
#include "machine/page_window.h"
#include "vm/vm_map.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Non-zero lets vnode_create_vobject_off give directories an object too.
int vmiodirenable = 1;
SYSCTL_INT(_vfs, OID_AUTO, vmiodirenable, CTLFLAG_RW, &vmiodirenable, 0,
    "Use the VM system for directory writes");
// Compared with vfc_typenum in vnode_pager_generic_getpages: a mount of this type is kept off the
// small-block path.
int nfs_mount_type = -1;

namespace {

constexpr int VNODE_VMIO_PAGES = 0x7fffffff;	// a disk's object

vm_object_t
object_of(vnode *vp)
{
	return static_cast<vm_object_t>(vp->v_bufobj.bo_object);
}

// A vnode without a mount counts as needing Giant, because nothing declares its operations
// MP-safe.
bool
needs_giant(vnode *vp)
{
	return !mpsafe_vfs || vp->v_mount == nullptr ||
	    (vp->v_mount->mnt_kern_flag & MNTK_MPSAFE) == 0;
}

// The mount's I/O size is the unit of the logical blocks passed to VOP_BMAP; without a mount a
// page serves as the block.
int
io_blocksize(vnode *vp)
{
	return vp->v_mount != nullptr ? int(vp->v_mount->mnt_stat.f_iosize) : PAGE_SIZE;
}

// Giant around a vnode operation of a file system that needs it.
struct giant_if {
	// True only if this guard took Giant itself. When the caller already owns it, the destructor
	// must not release it.
	bool held;
	explicit giant_if(bool need) : held(need && !mtx_owned(&Giant))
	{
		if (held)
			mtx_lock(&Giant);
	}
	~giant_if()
	{
		if (held)
			mtx_unlock(&Giant);
	}
};

// The callers hold the object's mutex, so the order is object mutex first, page queue mutex
// second.
void
release_page(vm_page_t m)
{
	mtx_lock(&vm_page_queue_mtx);
	vm_page_free(m);
	mtx_unlock(&vm_page_queue_mtx);
}

// Puts a pbuf's credentials back and returns it.
void
return_pbuf(buf *bp)
{
	if (bp->b_rcred != nullptr) {
		crfree(bp->b_rcred);
		bp->b_rcred = nullptr;
	}
	if (bp->b_wcred != nullptr) {
		crfree(bp->b_wcred);
		bp->b_wcred = nullptr;
	}
	// The credentials are null by now, so relpbuf does not drop them a second time. The counter is
	// the one pbuf_read took the buffer from.
	relpbuf(bp, &vnode_pbuf_freecnt);
}

// Reads size bytes at disk block blkno of bo into data (a window), or into
// pages when npages is non-zero; waits for the transfer.
int
pbuf_read(bufobj *bo, int64_t blkno, caddr_t data, vm_page_t *pages, int npages, int size,
    const char *wmesg)
{
	buf *bp = getpbuf(&vnode_pbuf_freecnt);
	// With pages, they are mapped into the buffer's own slice, which has room for MAXPHYS /
	// PAGE_SIZE = 32 of them. Without, the transfer goes straight to the caller's mapping and the
	// slice stays unused.
	if (npages > 0) {
		pmap_qenter(vm_offset_t(bp->b_data), pages, npages);
		for (int i = 0; i < npages; i++)
			bp->b_pages[i] = pages[i];
	} else {
		bp->b_data = data;
	}
	bp->b_npages = npages;
	bp->b_iocmd = BIO_READ;
	// bwait below sleeps until bdone has marked the buffer done, so this must be set before
	// bstrategy starts the transfer.
	bp->b_iodone = bdone;
	thread *td = curthread;
	if (td != nullptr && td->td_ucred != nullptr) {
		// One hold per field, because return_pbuf drops each of them separately.
		bp->b_rcred = crhold(td->td_ucred);
		bp->b_wcred = crhold(td->td_ucred);
	}
	bp->b_blkno = blkno;
	bp->b_lblkno = blkno;
	pbgetbo(bo, bp);
	bp->b_bcount = size;
	bp->b_bufsize = size;
	bp->b_runningbufspace = size;
	runningbufspace += size;
	bp->b_iooffset = blkno * DEV_BSIZE;
	bstrategy(bp);
	bwait(bp, PVM, wmesg);
	int error = (bp->b_ioflags & BIO_ERROR) ? EIO : 0;
	// Unmaps through b_kvabase, the slice address set by initpbuf, and does so before the buffer
	// can go to another thread.
	if (npages > 0)
		pmap_qremove(vm_offset_t(bp->b_kvabase), npages);
	bp->b_npages = 0;
	// The buffer object is detached while the buffer is still owned here; after return_pbuf it may
	// already be in use elsewhere.
	pbrelbo(bp);
	return_pbuf(bp);
	return error;
}

// The buffer object block addresses of vp refer to (the device's).
int
bmap_bufobj(vnode *vp, bufobj **bop)
{
	// Block 0 is looked up merely to learn the buffer object; the block number in bn is discarded.
	giant_if g(needs_giant(vp));
	int64_t bn;
	return VOP_BMAP(vp, 0, bop, &bn, nullptr, nullptr);
}

} // namespace

// Makes sure a disk, regular file or (with vmiodirenable) directory has a live object. It returns
// 0 even when none is made, so callers must look at the vnode to know. The vnode lock is dropped
// and retaken exclusively while a dead object is waited for, so state read before the call may be
// stale.
int
vnode_create_vobject_off(vnode *vp, off_t size, thread *td)
{
	if (!vn_isdisk(vp, nullptr) && vp->v_type != VREG &&
	    !(vp->v_type == VDIR && vmiodirenable))
		return 0;
	// Without a VM (host processes that run a file system alone) there is
	// nothing to make the object of.
	if (obj_zone == nullptr || cnt.v_page_count == 0)
		return 0;
	vm_object_t object;
	// A dead object is still being taken apart. The object mutex is held from the flag test until
	// msleep releases it, so the wakeup in vnode_pager_dealloc cannot slip in between. PDROP
	// leaves the mutex released, and the loop reads the vnode's link afresh instead of touching
	// the old object.
	while ((object = object_of(vp)) != nullptr) {
		VM_OBJECT_LOCK(object);
		if ((object->flags & OBJ_DEAD) == 0) {
			VM_OBJECT_UNLOCK(object);
			return 0;
		}
		(void)VOP_UNLOCK(vp, 0, td);
		vm_object_set_flag(object, OBJ_DISCONNECTWNT);
		(void)msleep(object, &object->mtx, PDROP | PVM, "vodead", 0);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	}
	// Zero asks for the size to be found here, from the file's attributes or, for a disk, as the
	// largest object.
	if (size == 0) {
		if (vn_isdisk(vp, nullptr)) {
			// The cast keeps the product in 64 bits: 0x7fffffff pages of 4096 bytes come to one
			// page less than 8 TiB.
			size = off_t(VNODE_VMIO_PAGES) * PAGE_SIZE;
		} else {
			vattr va;
			if (VOP_GETATTR(vp, &va, td != nullptr ? td->td_ucred : nullptr, td) != 0)
				return 0;
			size = off_t(va.va_size);
		}
	}
	object = vnode_pager_alloc(vp, vm_ooffset_t(size), 0, 0);
	// The vnode's link is the object's only owner: drop the object and
	// vnode references the allocation added.
	VM_OBJECT_LOCK(object);
	object->ref_count--;
	VM_OBJECT_UNLOCK(object);
	vrele(vp);
	return 0;
}

// The size argument is ignored; passing 0 on makes the callee work it out.
int
vnode_create_vobject(vnode *vp, off_t, thread *td)
{
	return vnode_create_vobject_off(vp, 0, td);
}

// Gives a disk's object the real media size: a new object is created with it, an existing one is
// resized. A size that is zero or negative changes nothing.
void
vnode_pager_size_disk(vnode *vp, off_t mediasize, thread *td)
{
	if (mediasize <= 0)
		return;
	if (object_of(vp) == nullptr)
		(void)vnode_create_vobject_off(vp, mediasize, td);
	else
		vnode_pager_setsize(vp, mediasize);
}

void
vnode_destroy_vobject(vnode *vp)
{
	vm_object_t obj = object_of(vp);
	if (obj == nullptr)
		return;
	VM_OBJECT_LOCK(obj);
	if (obj->ref_count == 0) {
		// There is no unlock after vm_object_terminate because it takes over the locked object.
		if ((obj->flags & OBJ_DEAD) == 0)
			vm_object_terminate(obj);
		else
			VM_OBJECT_UNLOCK(obj);
	} else {
		// Others still hold it: it turns dead and loses its vnode.
		vm_pager_deallocate(obj);
		VM_OBJECT_UNLOCK(obj);
	}
	// vnode_pager_dealloc clears the link as well; this covers the branches that do not call it.
	vp->v_bufobj.bo_object = nullptr;
}

// The handle is the vnode; protection and offset are ignored. Each call, whether it finds or
// creates the object, adds one vnode reference, and a live existing object gains one object
// reference, so the two are given back in pairs.
vm_object_t
vnode_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t, vm_ooffset_t)
{
	auto *vp = static_cast<vnode *>(handle);
	if (vp == nullptr)
		return nullptr;
	vm_object_t object;
	for (;;) {
		object = object_of(vp);
		if (object == nullptr)
			break;
		VM_OBJECT_LOCK(object);
		// Leaves the loop with the object still locked, so it cannot die before its reference is
		// counted below.
		if ((object->flags & OBJ_DEAD) == 0)
			break;
		vm_object_set_flag(object, OBJ_DISCONNECTWNT);
		(void)msleep(object, &object->mtx, PDROP | PVM, "vadead", 0);
	}
	if (vp->v_usecount == 0)
		panic("vnode_pager_alloc: no vnode reference");
	if (object == nullptr) {
		// Rounds up to whole pages: 5000 bytes give (5000 + 4095) >> 12 = 2.
		object = vm_object_allocate(OBJT_VNODE, OFF_TO_IDX(size + PAGE_MASK));
		VM_OBJECT_LOCK(object);
		object->pager_private.vnp.vnp_size = size;
		object->handle = handle;
		// Recorded once at creation; vnode_pager_haspage and vnode_pager_getpages go by the flag
		// and do not ask the mount again.
		if (needs_giant(vp))
			vm_object_set_flag(object, OBJ_NEEDGIANT);
		// Linked to the vnode after size and handle are filled in, so whoever finds the object
		// through the vnode sees them set.
		vp->v_bufobj.bo_object = object;
		VM_OBJECT_UNLOCK(object);
	} else {
		object->ref_count++;
		VM_OBJECT_UNLOCK(object);
	}
	vref(vp);
	return object;
}

// Severs object and vnode, with the object's mutex held by the caller. The object itself lives on
// for its remaining holders as type OBJT_DEAD, so their later requests go to deadpagerops.
void
vnode_pager_dealloc(vm_object_t object)
{
	auto *vp = static_cast<vnode *>(object->handle);
	if (vp == nullptr)
		panic("vnode_pager_dealloc: pager already dealloced");
	// Paging in progress still uses the handle and the type, so it has to drain before either
	// changes.
	vm_object_pip_wait(object, "vnpdea");
	object->handle = nullptr;
	object->type = OBJT_DEAD;
	// Wakes threads waiting in vnode_pager_alloc or vnode_create_vobject_off for this object to go
	// away.
	if (object->flags & OBJ_DISCONNECTWNT) {
		vm_object_clear_flag(object, OBJ_DISCONNECTWNT);
		wakeup(object);
	}
	vp->v_bufobj.bo_object = nullptr;
	vp->v_vflag &= ~VV_TEXT;
}

// Tells whether a page has backing store and how many neighbours lie next to it on disk. The
// neighbour counts are written only when a mapped block is found; a caller must not read them
// otherwise. The object mutex is dropped and retaken on the way.
bool
vnode_pager_haspage(vm_object_t object, vm_pindex_t pindex, int *before, int *after)
{
	auto *vp = static_cast<vnode *>(object->handle);
	if (vp == nullptr || (vp->v_iflag & VI_DOOMED))
		return false;
	auto vnp_size = int64_t(object->pager_private.vnp.vnp_size);
	if (int64_t(IDX_TO_OFF(pindex)) >= vnp_size)
		return false;
	int bsize = io_blocksize(vp);
	int pagesperblock = 0, blocksperpage = 0;
	int64_t reqblock;
	// Turns the page index into a logical block. With 16384-byte blocks page 6 is in block 6 / 4 =
	// 1; with 1024-byte blocks page 3 starts at block 3 * 4 = 12.
	if (bsize >= PAGE_SIZE) {
		pagesperblock = bsize / PAGE_SIZE;
		reqblock = int64_t(pindex / vm_pindex_t(pagesperblock));
	} else {
		blocksperpage = PAGE_SIZE / bsize;
		reqblock = int64_t(pindex) * blocksperpage;
	}
	// VOP_BMAP may sleep on disk reads, which is not allowed with a mutex held.
	VM_OBJECT_UNLOCK(object);
	int64_t bn = 0;
	int runa = 0, runb = 0;
	int err;
	{
		giant_if g((object->flags & OBJ_NEEDGIANT) != 0);
		err = VOP_BMAP(vp, reqblock, nullptr, &bn, after != nullptr ? &runa : nullptr,
		    before != nullptr ? &runb : nullptr);
	}
	VM_OBJECT_LOCK(object);
	if (err != 0)
		return true;	// the reader will find out
	// A block number of -1 means a hole: nothing is stored for the page.
	if (bn == -1)
		return false;
	if (pagesperblock > 0) {
		// Position of the page within its block. Page 6 with four pages per block has poff 2: two
		// pages of the same block come before it and 4 - 2 - 1 = 1 after it, and each further
		// contiguous block adds four.
		int poff = int(pindex - vm_pindex_t(reqblock) * vm_pindex_t(pagesperblock));
		if (before != nullptr)
			*before = runb * pagesperblock + poff;
		if (after != nullptr) {
			int tail = pagesperblock - poff - 1;
			if (int64_t(IDX_TO_OFF(pindex + vm_pindex_t(tail))) >= vnp_size)
				tail = int(OFF_TO_IDX(vm_ooffset_t(vnp_size)) - pindex);
			*after = runa * pagesperblock + tail;
		}
	} else {
		if (before != nullptr)
			*before = runb / blocksperpage;
		if (after != nullptr)
			*after = runa / blocksperpage;
	}
	return true;
}

// Brings the object in line with a new file size. Growing changes just the recorded sizes;
// shrinking also discards cached data past the new end, so that it does not reappear if the file
// grows again.
void
vnode_pager_setsize(vnode *vp, off_t nsize)
{
	vm_object_t object = object_of(vp);
	if (object == nullptr)
		return;
	VM_OBJECT_LOCK(object);
	auto oldsize = int64_t(object->pager_private.vnp.vnp_size);
	if (int64_t(nsize) == oldsize) {
		VM_OBJECT_UNLOCK(object);
		return;
	}
	vm_pindex_t nobjsize = OFF_TO_IDX(vm_ooffset_t(nsize) + PAGE_MASK);
	if (int64_t(nsize) < oldsize) {
		// nobjsize is rounded up, so the page holding the new last byte survives: a cut to 5000
		// bytes gives nobjsize 2, and pages from index 2 on are removed.
		if (nobjsize < object->size)
			vm_object_page_remove(object, nobjsize, object->size, false);
		if (nsize & PAGE_MASK) {
			vm_page_t m = vm_page_lookup(object, OFF_TO_IDX(vm_ooffset_t(nsize)));
			if (m != nullptr && m->valid != 0) {
				// For 5000 bytes the last page is index 1, base is 904, and the 3192 bytes behind
				// it are zeroed.
				int base = int(nsize & PAGE_MASK);
				int size = PAGE_SIZE - base;
				pmap_zero_page_area(m, base, size);
				// Other mappings must not see the old bytes.
				mtx_lock(&vm_page_queue_mtx);
				pmap_remove_all(m);
				vm_page_set_validclean(m, base, size);
				// A page that is still partly dirty is made wholly dirty, so no clean block is
				// left beside dirty ones.
				if (m->dirty != 0)
					m->dirty = VM_PAGE_BITS_ALL;
				mtx_unlock(&vm_page_queue_mtx);
			}
		}
	}
	object->pager_private.vnp.vnp_size = vm_ooffset_t(nsize);
	object->size = nobjsize;
	VM_OBJECT_UNLOCK(object);
}

// Translates a byte offset in the file to a device block. A negative address, a doomed vnode, a
// failed lookup and a hole all give -1, so a caller cannot tell them apart from the result. If run
// is given, it receives the number of contiguous pages from address on, at least 1.
int64_t
vnode_pager_addr(vnode *vp, vm_ooffset_t address, int *run)
{
	if (int64_t(address) < 0 || (vp->v_iflag & VI_DOOMED))
		return -1;
	int bsize = io_blocksize(vp);
	int64_t vblock = int64_t(address / vm_ooffset_t(bsize));
	int voffset = int(address % vm_ooffset_t(bsize));
	int64_t bn = 0;
	int r = 0;
	if (VOP_BMAP(vp, vblock, nullptr, &bn, run != nullptr ? &r : nullptr, nullptr) != 0 ||
	    bn == -1)
		return -1;
	// With 16384-byte blocks and address 24576, vblock is 1 and voffset 8192. If one more block
	// follows contiguously (r = 1), the run is 2 * 4 - 2 = 6 pages. Blocks smaller than a page
	// make the product 0, and the lower bound lifts the result to 1.
	if (run != nullptr) {
		*run = (r + 1) * (bsize / PAGE_SIZE) - voffset / PAGE_SIZE;
		if (*run < 1)
			*run = 1;
	}
	return bn + voffset / DEV_BSIZE;
}

// Fills one page block by block, for file systems whose blocks are smaller than a page and may be
// scattered on disk. It is entered without the object mutex, which is taken just to update the
// valid bits and never held across a read.
int
vnode_pager_input_smlfs(vm_object_t object, vm_page_t m)
{
	auto *vp = static_cast<vnode *>(object->handle);
	if (vp->v_iflag & VI_DOOMED)
		return VM_PAGER_BAD;
	int bsize = io_blocksize(vp);
	bufobj *bo = nullptr;
	(void)bmap_bufobj(vp, &bo);
	page_window w;
	caddr_t kva = page_window_map(m, &w);
	int error = 0;
	auto vnp_size = int64_t(object->pager_private.vnp.vnp_size);
	for (int i = 0; i < PAGE_SIZE / bsize; i++) {
		// Blocks already valid are skipped: they may hold newer data than the disk.
		if (vm_page_bits(i * bsize, bsize) & m->valid)
			continue;
		int64_t address = int64_t(IDX_TO_OFF(m->pindex)) + int64_t(i) * bsize;
		// Blocks that start past the end of the file count as holes and are zeroed. With 1024-byte
		// blocks and a size of 5000, page 1 reads the block at 4096 and zeroes those from 5120 on.
		int64_t fileaddr = address < vnp_size ? vnode_pager_addr(vp, vm_ooffset_t(address),
		    nullptr) : -1;
		if (fileaddr != -1) {
			if (bo == nullptr || pbuf_read(bo, fileaddr, kva + i * bsize, nullptr, 0,
			    bsize, "vnsrd") != 0) {
				error = EIO;
				// Blocks read before the failure keep their valid bits, so another attempt skips
				// them.
				break;
			}
			VM_OBJECT_LOCK(object);
			mtx_lock(&vm_page_queue_mtx);
			vm_page_set_validclean(m, i * bsize, bsize);
			mtx_unlock(&vm_page_queue_mtx);
			VM_OBJECT_UNLOCK(object);
		} else {
			VM_OBJECT_LOCK(object);
			mtx_lock(&vm_page_queue_mtx);
			vm_page_set_validclean(m, i * bsize, bsize);
			mtx_unlock(&vm_page_queue_mtx);
			VM_OBJECT_UNLOCK(object);
			bzero(kva + i * bsize, size_t(bsize));
		}
	}
	page_window_unmap(&w);
	mtx_lock(&vm_page_queue_mtx);
	// Filling the page is not a change that has to be written back.
	pmap_clear_modify(m);
	mtx_unlock(&vm_page_queue_mtx);
	return error != 0 ? VM_PAGER_ERROR : VM_PAGER_OK;
}

// Fills one page through VOP_READ, for a vnode with no usable block map. The object mutex is held
// on entry and on return but dropped during the read, and the page is busy again when the function
// returns.
int
vnode_pager_input_old(vm_object_t object, vm_page_t m)
{
	auto vnp_size = object->pager_private.vnp.vnp_size;
	if (IDX_TO_OFF(m->pindex) >= vnp_size)
		return VM_PAGER_BAD;
	int size = PAGE_SIZE;
	// The page that straddles the end is read up to the last byte: in a file of 5000 bytes page 1
	// asks for 904.
	if (IDX_TO_OFF(m->pindex) + size > vnp_size)
		size = int(vnp_size - IDX_TO_OFF(m->pindex));
	auto *vp = static_cast<vnode *>(object->handle);
	// The read may go through buffers over this object's pages, this one
	// among them: while it runs the page is held by its paging count
	// rather than busy, so that the buffer can take it.
	mtx_lock(&vm_page_queue_mtx);
	vm_page_io_start(m);
	vm_page_wakeup(m);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	page_window w;
	caddr_t kva = page_window_map(m, &w);
	thread *td = curthread;
	iovec aiov{kva, size_t(size)};
	uio auio = kernel_uio(&aiov, off_t(IDX_TO_OFF(m->pindex)), UIO_READ, td);
	int error = VOP_READ(vp, &auio, 0, td != nullptr ? td->td_ucred : nullptr);
	if (error == 0) {
		int count = size - auio.uio_resid;
		// The page was checked to start inside the file, so a read that moves nothing is an error.
		// A short one is padded with zeros to the end of the page.
		if (count == 0)
			error = EINVAL;
		else if (count != PAGE_SIZE)
			bzero(kva + count, size_t(PAGE_SIZE - count));
	}
	page_window_unmap(&w);
	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	// A buffer may still hold the page: wait for it, then take it back.
	while (vm_page_sleep_if_busy(m, 0, "vnpold"))
		mtx_lock(&vm_page_queue_mtx);
	// Busy is set before the paging count is dropped, so there is no moment at which nothing holds
	// the page.
	vm_page_busy(m);
	vm_page_io_finish(m);
	pmap_clear_modify(m);
	m->dirty = 0;
	mtx_unlock(&vm_page_queue_mtx);
	// Set after the read has succeeded; on failure the valid bits stay as they were.
	if (error == 0)
		m->valid = VM_PAGE_BITS_ALL;
	return error != 0 ? VM_PAGER_ERROR : VM_PAGER_OK;
}

// Hands the request to the file system, with the object mutex released because the operation
// sleeps. Results other than EOPNOTSUPP are passed on unchanged, so the file system must answer in
// VM_PAGER codes.
int
vnode_pager_getpages(vm_object_t object, vm_page_t *m, int count, int reqpage)
{
	auto *vp = static_cast<vnode *>(object->handle);
	VM_OBJECT_UNLOCK(object);
	int rtval;
	{
		giant_if g((object->flags & OBJ_NEEDGIANT) != 0);
		rtval = VOP_GETPAGES(vp, m, count * PAGE_SIZE, reqpage, 0);
	}
	VM_OBJECT_LOCK(object);
	// A file system without a page-in path cannot fill the page.
	return rtval == EOPNOTSUPP ? VM_PAGER_ERROR : rtval;
}

// A page-in usable by file systems as their VOP_GETPAGES, entered without the object mutex. It
// takes one of three ways: VOP_READ when there is no block map, block by block when two or more
// blocks fit in a page, or else a single transfer for the contiguous run around the requested
// page. The requested page stays with the caller; the others are released or freed here.
int
vnode_pager_generic_getpages(vnode *vp, vm_page_t *m, int bytecount, int reqpage)
{
	vm_object_t object = object_of(vp);
	int count = bytecount / PAGE_SIZE;
	if (vp->v_iflag & VI_DOOMED)
		return VM_PAGER_BAD;
	bufobj *bo = nullptr;
	if (bmap_bufobj(vp, &bo) != 0 || bo == nullptr) {
		VM_OBJECT_LOCK(object);
		for (int i = 0; i < count; i++)
			if (i != reqpage)
				release_page(m[i]);
		cnt.v_vnodein++;
		cnt.v_vnodepgsin++;
		int r = vnode_pager_input_old(object, m[reqpage]);
		VM_OBJECT_UNLOCK(object);
		return r;
	}
	int bsize = io_blocksize(vp);
	// Testing bsize first avoids a division by zero. A block size of 2048 gives 2 and goes block
	// by block; 4096 gives 1 and goes on to the run search.
	if (bsize > 0 && PAGE_SIZE / bsize >= 2 &&
	    (vp->v_mount == nullptr || vp->v_mount->mnt_vfc == nullptr ||
	     vp->v_mount->mnt_vfc->vfc_typenum != nfs_mount_type)) {
		VM_OBJECT_LOCK(object);
		for (int i = 0; i < count; i++)
			if (i != reqpage)
				release_page(m[i]);
		VM_OBJECT_UNLOCK(object);
		cnt.v_vnodein++;
		cnt.v_vnodepgsin++;
		return vnode_pager_input_smlfs(object, m[reqpage]);
	}

	VM_OBJECT_LOCK(object);
	// The page may have been filled already, in which case no I/O is needed.
	if (m[reqpage]->valid == VM_PAGE_BITS_ALL) {
		for (int i = 0; i < count; i++)
			if (i != reqpage)
				release_page(m[i]);
		VM_OBJECT_UNLOCK(object);
		return VM_PAGER_OK;
	}
	// The whole page is about to be read, so partial validity no longer counts.
	m[reqpage]->valid = 0;
	VM_OBJECT_UNLOCK(object);

	auto vnp_size = int64_t(object->pager_private.vnp.vnp_size);
	// The run of contiguous disk blocks that holds the requested page.
	int first = -1;
	int64_t firstaddr = -1;
	for (int i = 0; i < count;) {
		int runpg = 0;
		int64_t a = vnode_pager_addr(vp, IDX_TO_OFF(m[i]->pindex), &runpg);
		if (a == -1) {
			if (i == reqpage && int64_t(IDX_TO_OFF(m[i]->pindex)) < vnp_size) {
				// A hole: zero-fill.
				VM_OBJECT_LOCK(object);
				pmap_zero_page(m[i]);
				mtx_lock(&vm_page_queue_mtx);
				vm_page_set_validclean(m[i], 0, PAGE_SIZE);
				mtx_unlock(&vm_page_queue_mtx);
				for (int j = 0; j < count; j++)
					if (j != reqpage)
						release_page(m[j]);
				VM_OBJECT_UNLOCK(object);
				return VM_PAGER_OK;
			}
			if (i == reqpage) {
				VM_OBJECT_LOCK(object);
				for (int j = 0; j < count; j++)
					if (j != reqpage)
						release_page(m[j]);
				VM_OBJECT_UNLOCK(object);
				return VM_PAGER_ERROR;
			}
			VM_OBJECT_LOCK(object);
			release_page(m[i]);
			VM_OBJECT_UNLOCK(object);
			m[i] = nullptr;
			i++;
			continue;
		}
		// Runs that end before the requested page are dropped, and the one that covers it is cut
		// loose from what follows. With count 8, reqpage 5 and runs of 3 and 4 pages, pages 0 to 2
		// go, the second run spans 3 to 6, page 7 is freed and count becomes 7. Moving the run to
		// the front then leaves count 4 and reqpage 2.
		int runend = i + runpg;
		if (runend <= reqpage) {
			VM_OBJECT_LOCK(object);
			for (int j = i; j < runend; j++) {
				release_page(m[j]);
				m[j] = nullptr;
			}
			VM_OBJECT_UNLOCK(object);
			i = runend;
			continue;
		}
		if (runend < count) {
			VM_OBJECT_LOCK(object);
			for (int j = runend; j < count; j++)
				release_page(m[j]);
			VM_OBJECT_UNLOCK(object);
			count = runend;
		}
		first = i;
		firstaddr = a;
		break;
	}
	// The run's first page becomes page 0.
	if (first > 0) {
		for (int i = first; i < count; i++)
			m[i - first] = m[i];
		count -= first;
		reqpage -= first;
	}
	int64_t foff = int64_t(IDX_TO_OFF(m[0]->pindex));
	int size = count * PAGE_SIZE;
	// The file may end inside the last page; bytes past its end are not asked for beyond the
	// rounding below.
	if (foff + size > vnp_size)
		size = int(vnp_size - foff);
	// The device moves whole sectors, so the size is rounded up; the mask works for sector sizes
	// that are powers of two. With 1808 bytes left and 512-byte sectors, 2048 are read.
	int secmask = bo->bo_bsize > 0 ? bo->bo_bsize - 1 : DEV_BSIZE - 1;
	size = (size + secmask) & ~secmask;
	if (size > count * PAGE_SIZE)
		size = count * PAGE_SIZE;
	cnt.v_vnodein++;
	cnt.v_vnodepgsin += u_int(count);
	int error = pbuf_read(bo, firstaddr, nullptr, m, count, size, "vnread");
	if (error == 0 && size < count * PAGE_SIZE) {
		// Zero the window past the transfer.
		for (int i = size / PAGE_SIZE; i < count; i++) {
			// The first page is zeroed from where the transfer stopped and later ones from their
			// start: after 2048 bytes, page 0 is cleared from offset 2048.
			int off = i == size / PAGE_SIZE ? size % PAGE_SIZE : 0;
			pmap_zero_page_area(m[i], off, PAGE_SIZE - off);
		}
	}

	VM_OBJECT_LOCK(object);
	mtx_lock(&vm_page_queue_mtx);
	for (int i = 0; i < count; i++) {
		vm_page_t mt = m[i];
		int64_t toff = int64_t(IDX_TO_OFF(mt->pindex));
		if (toff + PAGE_SIZE <= vnp_size) {
			mt->valid = VM_PAGE_BITS_ALL;
			mt->dirty = 0;
			pmap_clear_modify(mt);
		} else if (toff < vnp_size) {
			// The page across the end of the file is marked valid up to the file's last byte;
			// vm_pager_get_pages deals with the rest if this is the requested page.
			vm_page_set_validclean(mt, 0, int(vnp_size - toff));
		}
		// The requested page keeps its busy state for the caller to release.
		if (i == reqpage)
			continue;
		if (error == 0) {
			// A page some thread is waiting for will be used at once, so it goes to the active
			// queue; pages read on speculation go to the inactive one.
			if (mt->flags & PG_WANTED)
				vm_page_activate(mt);
			else
				vm_page_deactivate(mt);
			vm_page_wakeup(mt);
		} else {
			vm_page_free(mt);
		}
	}
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(object);
	if (error != 0) {
		printf("vnode_pager_getpages: I/O read error\n");
		return VM_PAGER_ERROR;
	}
	return VM_PAGER_OK;
}

void
vnode_pager_putpages(vm_object_t object, vm_page_t *m, int count, int flags, int *rtvals)
{
	// Asynchronous writes that must allocate memory could deadlock when
	// memory is this short.
	if (cnt.v_free_count + cnt.v_cache_count < cnt.v_pageout_free_min)
		flags |= VM_PAGER_PUT_SYNC;
	auto *vp = static_cast<vnode *>(object->handle);
	VM_OBJECT_UNLOCK(object);
	(void)VOP_PUTPAGES(vp, m, count * PAGE_SIZE, flags, rtvals, 0);
	VM_OBJECT_LOCK(object);
}

// Writes a run of pages through VOP_WRITE, trimmed to the file's size. Pages wholly past the end
// get VM_PAGER_BAD, and the return value is the first page's result.
int
vnode_pager_generic_putpages(vnode *vp, vm_page_t *m, int bytecount, int flags, int *rtvals)
{
	static timeval lastfail;
	static const timeval interval = {1, 0};
	vm_object_t object = object_of(vp);
	int count = bytecount / PAGE_SIZE;
	for (int i = 0; i < count; i++)
		rtvals[i] = VM_PAGER_AGAIN;
	if (int64_t(m[0]->pindex) < 0) {
		printf("vnode_pager_putpages: attempt to write meta-data!!! -- 0x%lx(%lx)\n",
		    u_long(m[0]->pindex), u_long(m[0]->dirty));
		rtvals[0] = VM_PAGER_BAD;
		return VM_PAGER_BAD;
	}
	int64_t poffset = int64_t(IDX_TO_OFF(m[0]->pindex));
	int maxsize = count * PAGE_SIZE;
	int ncount = count;
	auto vnp_size = object != nullptr ? int64_t(object->pager_private.vnp.vnp_size) : 0;
	// Four pages from offset 0 in a file of 9000 bytes: maxsize becomes 9000 and ncount (9000 +
	// 4095) / 4096 = 3. In page 2 the dirty bits from offset 808 on are cleared, as those bytes
	// are not part of the file, and page 3 is refused.
	if (poffset + maxsize > vnp_size) {
		if (vnp_size > poffset) {
			maxsize = int(vnp_size - poffset);
			ncount = (maxsize + PAGE_MASK) / PAGE_SIZE;
			if (ncount > 0 && (maxsize & PAGE_MASK)) {
				int pgoff = maxsize & PAGE_MASK;
				mtx_lock(&vm_page_queue_mtx);
				vm_page_clear_dirty(m[ncount - 1], pgoff, PAGE_SIZE - pgoff);
				mtx_unlock(&vm_page_queue_mtx);
			}
		} else {
			maxsize = 0;
			ncount = 0;
		}
		for (int i = ncount; i < count; i++)
			rtvals[i] = VM_PAGER_BAD;
	}
	int ioflags = IO_VMIO;
	// An invalidating put is written synchronously too, since the pages may not be dropped before
	// their data is on its way to disk.
	if (flags & (VM_PAGER_PUT_SYNC | VM_PAGER_PUT_INVAL))
		ioflags |= IO_SYNC;
	else if ((flags & VM_PAGER_CLUSTER_OK) == 0)
		ioflags |= IO_ASYNC_PAGER;
	if (flags & VM_PAGER_PUT_INVAL)
		ioflags |= IO_INVAL;
	ioflags |= IO_SEQMAX << IO_SEQSHIFT;

	thread *td = curthread;
	// The base can be null because UIO_NOCOPY, set below, means no bytes are moved through it;
	// just the length counts.
	iovec aiov{nullptr, size_t(maxsize)};
	uio auio = kernel_uio(&aiov, off_t(poffset), UIO_WRITE, nullptr);
	auio.uio_segflg = UIO_NOCOPY;	// the pages hold the bytes already
	int error = maxsize > 0 ?
	    VOP_WRITE(vp, &auio, ioflags, td != nullptr ? td->td_ucred : nullptr) : 0;
	cnt.v_vnodeout++;
	cnt.v_vnodepgsout += u_int(ncount);
	bool printed = false;
	// The static time is shared by all callers and limits the messages to about one a second.
	// printed lets the residual line follow its error line within the same interval.
	if (error != 0 && ratecheck(&lastfail, &interval)) {
		printf("vnode_pager_putpages: I/O error %d\n", error);
		printed = true;
	}
	if (auio.uio_resid != 0 && (printed || ratecheck(&lastfail, &interval)))
		printf("vnode_pager_putpages: residual I/O %d at %lu\n", auio.uio_resid,
		    u_long(m[0]->pindex));
	for (int i = 0; i < ncount; i++)
		rtvals[i] = VM_PAGER_OK;
	return rtvals[0];
}

// Finds the vnode at the bottom of a chain of backing objects and returns it referenced and
// share-locked, or null if there is none. The mutex of first is held on entry and on each return,
// but may be dropped in between, so the caller must check again what it knew about first.
vnode *
vnode_pager_lock(vm_object_t first)
{
	for (;;) {
		vm_object_t object = first;
		while (object != nullptr && object->type != OBJT_VNODE) {
			vm_object_t backing = object->backing_object;
			if (backing == nullptr) {
				if (object != first)
					VM_OBJECT_UNLOCK(object);
				return nullptr;
			}
			// The backing object is locked before the current one is let go, so the link cannot
			// change under the walk. The mutex of first stays held throughout.
			VM_OBJECT_LOCK(backing);
			if (object != first)
				VM_OBJECT_UNLOCK(object);
			object = backing;
		}
		if (object == nullptr)
			return nullptr;
		if (object->flags & OBJ_DEAD) {
			if (object != first)
				VM_OBJECT_UNLOCK(object);
			return nullptr;
		}
		auto *vp = static_cast<vnode *>(object->handle);
		// The interlock is taken while the object mutex still protects the handle. LK_INTERLOCK
		// passes it to vget, so the vnode is covered without a gap, while both object mutexes are
		// released because vget can sleep.
		mtx_lock(&vp->v_interlock);
		if (object != first)
			VM_OBJECT_UNLOCK(object);
		VM_OBJECT_UNLOCK(first);
		int error = vget(vp, LK_CANRECURSE | LK_INTERLOCK | LK_RETRY | LK_SHARED,
		    curthread);
		VM_OBJECT_LOCK(first);
		if (error == 0)
			return vp;
		if (object != first)
			VM_OBJECT_LOCK(object);
		// The object may have lost its vnode while unlocked, as vnode_pager_dealloc changes its
		// type; then there is nothing left to lock. Otherwise the walk starts over from first.
		if (object->type != OBJT_VNODE) {
			if (object != first)
				VM_OBJECT_UNLOCK(object);
			return nullptr;
		}
		printf("vnode_pager_lock: retrying\n");
		if (object != first)
			VM_OBJECT_UNLOCK(object);
	}
}

// The empty first and last slots mean no set-up at boot and nothing to do when a page is
// unswapped; the framework tests both before calling.
pagerops vnodepagerops = {
	nullptr,
	vnode_pager_alloc,
	vnode_pager_dealloc,
	vnode_pager_getpages,
	vnode_pager_putpages,
	vnode_pager_haspage,
	nullptr,
};

} // namespace kernel
