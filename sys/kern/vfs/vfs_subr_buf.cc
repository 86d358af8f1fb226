// The clean and dirty buffer lists of a buffer object (sorted lists with a
// splay tree over the same buffers), lookup by block, attach and detach,
// reassignment on state changes, invalidation and truncation.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "sys/vnode_syncer.h"
#include "vm/vm_object.h"

namespace kernel {

// Keeps a buffer object's buffers on a clean and a dirty list, each in block order and each
// threaded by a splay tree through the same buffer headers. Attaching puts a buffer on the clean
// list, and reassignbuf moves it between lists as its delayed-write flag changes, queueing the
// object for the syncer while dirty buffers remain. Invalidation and truncation walk the lists,
// locking and releasing buffers one at a time. Because a buffer lock may sleep, they drop the
// object's mutex and must recheck or rescan afterwards. The object's mutex is taken before
// sync_mtx.
int reassignbufcalls;
SYSCTL_INT(_vfs, OID_AUTO, reassignbufcalls, CTLFLAG_RW, &reassignbufcalls, 0, nullptr);

synclist syncer_workitem_pending[SYNCER_MAXDELAY];
int syncer_delayno;
int syncer_worklist_len;
// Guards the worklist slots, their length count and the BO_ONWORKLST flag changes made below.
mtx sync_mtx;
int filedelay = 30, dirdelay = 29, metadelay = 28;

void
syncer_init(void *)
{
	for (auto &l : syncer_workitem_pending)
		l.init();
	mtx_init(&sync_mtx, "Syncer mtx", nullptr, MTX_DEF);
}
SYSINIT(syncer_tbl, SI_SUB_VFS, SI_ORDER_FIRST, syncer_init, nullptr);

// Also serves to move an object already queued: it is unlinked first and the length stays as it
// was, so an object is never in two slots.
void
vn_syncer_add_to_worklist(bufobj *bo, int delay)
{
	mtx_guard g(&sync_mtx);
	if (bo->bo_flag & BO_ONWORKLST)
		synclist::remove(bo);
	else {
		bo->bo_flag |= BO_ONWORKLST;
		syncer_worklist_len++;
	}
	// The slots form a ring. With the cap, the furthest slot is two behind the current one; a
	// larger delay would wrap onto the current slot or past it and come due far too early.
	if (delay > SYNCER_MAXDELAY - 2)
		delay = SYNCER_MAXDELAY - 2;
	syncer_workitem_pending[(syncer_delayno + delay) % SYNCER_MAXDELAY].insert_head(bo);
}

void
vn_syncer_remove(bufobj *bo)
{
	mtx_guard g(&sync_mtx);
	if (bo->bo_flag & BO_ONWORKLST) {
		synclist::remove(bo);
		bo->bo_flag &= ~BO_ONWORKLST;
		syncer_worklist_len--;
	}
}

namespace {

// (lblkno, marker bit) ordering of buffers.
int
keycmp(int64_t lblkno, int xflags, const buf *bp)
{
	// For equal block numbers the background marker sorts just after the real buffer, so the two
	// can share a block number and still have distinct keys.
	int m = xflags & BX_BKGRDMARKER, bm = bp->b_xflags & BX_BKGRDMARKER;
	if (lblkno < bp->b_lblkno || (lblkno == bp->b_lblkno && m < bm))
		return -1;
	if (lblkno > bp->b_lblkno || (lblkno == bp->b_lblkno && m > bm))
		return 1;
	return 0;
}

// b_boprev holds the address of the pointer that leads to a buffer, either the list head or the
// previous b_bonext. Inserting before therefore needs no special case for the first element.
void
list_insert_before(bufv *bv, buf *at, buf *bp)
{
	bp->b_boprev = at->b_boprev;
	bp->b_bonext = at;
	*at->b_boprev = bp;
	at->b_boprev = &bp->b_bonext;
}

void
list_insert_after(bufv *bv, buf *at, buf *bp)
{
	bp->b_bonext = at->b_bonext;
	if (bp->b_bonext != nullptr)
		bp->b_bonext->b_boprev = &bp->b_bonext;
	else
		bv->bv_last = &bp->b_bonext;
	at->b_bonext = bp;
	bp->b_boprev = &at->b_bonext;
}

void
list_insert_tail(bufv *bv, buf *bp)
{
	bp->b_bonext = nullptr;
	bp->b_boprev = bv->bv_last;
	*bv->bv_last = bp;
	bv->bv_last = &bp->b_bonext;
}

// bv_last must keep pointing at the final null link, so removing the last buffer moves it back to
// the predecessor's link.
void
list_remove(bufv *bv, buf *bp)
{
	if (bp->b_bonext != nullptr)
		bp->b_bonext->b_boprev = bp->b_boprev;
	else
		bv->bv_last = bp->b_boprev;
	*bp->b_boprev = bp->b_bonext;
}

} // namespace

// Top-down splay: brings the wanted buffer to the root, or a neighbour in key order if it is
// absent. The tree is reshaped even on a miss, so callers must store the result as the new root
// and hold the lock that guards it. Looking up 3 in 10 with left child 5 with left child 3: 5 is
// rotated above 10, then hung on the right tree, and 3 ends as root with 5 and 10 down its right
// side.
buf *
buf_splay(int64_t lblkno, int xflags, buf *root)
{
	if (root == nullptr)
		return nullptr;
	// The left tree's largest node hangs new nodes from its right link,
	// the right tree's smallest from its left; the trees start empty.
	// Links, not a dummy header record: a whole zeroed buffer header on
	// every lookup cost more than the walk.
	buf *ltree = nullptr, *rtree = nullptr;
	buf **lnext = &ltree, **rnext = &rtree;
	for (;;) {
		int c = keycmp(lblkno, xflags, root);
		if (c < 0) {
			buf *y = root->b_left;
			if (y == nullptr)
				break;
			if (keycmp(lblkno, xflags, y) < 0) {
				// Rotate right.
				root->b_left = y->b_right;
				y->b_right = root;
				root = y;
				if (root->b_left == nullptr)
					break;
			}
			// Link right.
			*rnext = root;
			rnext = &root->b_left;
			root = root->b_left;
		} else if (c > 0) {
			buf *y = root->b_right;
			if (y == nullptr)
				break;
			if (keycmp(lblkno, xflags, y) > 0) {
				// Rotate left.
				root->b_right = y->b_left;
				y->b_left = root;
				root = y;
				if (root->b_right == nullptr)
					break;
			}
			// Link left.
			*lnext = root;
			lnext = &root->b_right;
			root = root->b_right;
		} else {
			break;
		}
	}
	// Assemble.
	*lnext = root->b_left;
	*rnext = root->b_right;
	root->b_left = ltree;
	root->b_right = rtree;
	return root;
}

// The splay leaves the new buffer's neighbour at the root, which gives its place in the sorted
// list without a walk. Adding 7 to 2, 5, 9 brings up 5 or 9, and 7 goes after the one or before
// the other. An equal key goes after the existing buffer.
void
buf_vlist_add(buf *bp, bufobj *bo, int xflags)
{
	// Set before the splay, since the marker bit is part of the key.
	bp->b_xflags |= xflags;
	bufv *bv = (xflags & BX_VNDIRTY) ? &bo->bo_dirty : &bo->bo_clean;
	buf *root = buf_splay(bp->b_lblkno, bp->b_xflags, bv->bv_root);
	if (root == nullptr) {
		bp->b_left = bp->b_right = nullptr;
		list_insert_tail(bv, bp);
	} else if (keycmp(bp->b_lblkno, bp->b_xflags, root) < 0) {
		bp->b_left = root->b_left;
		bp->b_right = root;
		root->b_left = nullptr;
		list_insert_before(bv, root, bp);
	} else {
		bp->b_right = root->b_right;
		bp->b_left = root;
		root->b_right = nullptr;
		list_insert_after(bv, root, bp);
	}
	bv->bv_cnt++;
	bv->bv_root = bp;
}

void
buf_vlist_remove(buf *bp)
{
	bufobj *bo = bp->b_bufobj;
	bufv *bv = (bp->b_xflags & BX_VNDIRTY) ? &bo->bo_dirty : &bo->bo_clean;
	// Splaying on bp's own key makes it the root, so its two subtrees are all that remain to be
	// joined.
	if (bp != bv->bv_root)
		bv->bv_root = buf_splay(bp->b_lblkno, bp->b_xflags, bv->bv_root);
	buf *root;
	if (bp->b_left == nullptr) {
		root = bp->b_right;
	} else {
		// Nothing in the left subtree sorts after bp, so this splay raises its largest buffer,
		// whose right link is free to take bp's right subtree.
		root = buf_splay(bp->b_lblkno, bp->b_xflags, bp->b_left);
		root->b_right = bp->b_right;
	}
	bv->bv_root = root;
	list_remove(bv, bp);
	bv->bv_cnt--;
	// Cleared last, because the dirty bit chose the list above.
	bp->b_xflags &= ~(BX_VNDIRTY | BX_VNCLEAN);
}

// Tries both roots before splaying, so repeated lookups of one block cost no tree work. A miss
// still changes both trees, so even a lookup needs the object's mutex. Markers are not returned.
buf *
gbincore(bufobj *bo, int64_t lblkno)
{
	auto hit = [lblkno](buf *bp) {
		return bp != nullptr && bp->b_lblkno == lblkno &&
		    (bp->b_xflags & BX_BKGRDMARKER) == 0;
	};
	if (hit(bo->bo_clean.bv_root))
		return bo->bo_clean.bv_root;
	if (hit(bo->bo_dirty.bv_root))
		return bo->bo_dirty.bv_root;
	bo->bo_clean.bv_root = buf_splay(lblkno, 0, bo->bo_clean.bv_root);
	if (hit(bo->bo_clean.bv_root))
		return bo->bo_clean.bv_root;
	bo->bo_dirty.bv_root = buf_splay(lblkno, 0, bo->bo_dirty.bv_root);
	if (hit(bo->bo_dirty.bv_root))
		return bo->bo_dirty.bv_root;
	return nullptr;
}

void
bgetvp(vnode *vp, buf *bp)
{
	// The attached buffer keeps a hold on the vnode, which brelvp gives back.
	vholdl(vp);
	bp->b_vp = vp;
	bp->b_bufobj = &vp->v_bufobj;
	buf_vlist_add(bp, &vp->v_bufobj, BX_VNCLEAN);
}

void
brelvp(buf *bp)
{
	bufobj *bo = bp->b_bufobj;
	vnode *vp = bp->b_vp;
	mtx_lock(bo->bo_mtx);
	if ((bp->b_xflags & (BX_VNDIRTY | BX_VNCLEAN)) == 0)
		panic("brelvp: Buffer %p not on queue.", static_cast<void *>(bp));
	buf_vlist_remove(bp);
	if ((bo->bo_flag & BO_ONWORKLST) && bo->bo_dirty.bv_cnt == 0)
		vn_syncer_remove(bo);
	bp->b_vp = nullptr;
	bp->b_bufobj = nullptr;
	// No unlock follows: the mutex taken above is left to vdropl, and vp was saved because b_vp is
	// already cleared.
	vdropl(vp);
}

void
reassignbuf(buf *bp)
{
	reassignbufcalls++;
	if (bp->b_flags & B_PAGING)
		panic("cannot reassign paging buffer");
	bufobj *bo = bp->b_bufobj;
	vnode *vp = bp->b_vp;
	mtx_guard g(bo->bo_mtx);
	if ((bp->b_xflags & (BX_VNDIRTY | BX_VNCLEAN)) == 0)
		panic("reassignbuf: Buffer %p not on queue.", static_cast<void *>(bp));
	buf_vlist_remove(bp);
	if (bp->b_flags & B_DELWRI) {
		// An object already queued keeps its slot, so steady dirtying cannot keep pushing its sync
		// back.
		if ((bo->bo_flag & BO_ONWORKLST) == 0) {
			int delay = vp->v_type == VDIR ? dirdelay : vp->v_type == VCHR ? metadelay
			    : filedelay;
			vn_syncer_add_to_worklist(bo, delay);
		}
		buf_vlist_add(bp, bo, BX_VNDIRTY);
	} else {
		buf_vlist_add(bp, bo, BX_VNCLEAN);
		// Checked after the move, when the dirty count no longer includes this buffer.
		if ((bo->bo_flag & BO_ONWORKLST) && bo->bo_dirty.bv_cnt == 0)
			vn_syncer_remove(bo);
	}
}

namespace {

// bo's lock held on entry and return.
int
flushbuflist(bufv *bufv_, int flags, bufobj *bo, int slpflag, int slptimeo)
{
	// Zero survives only if no buffer matched the flags; otherwise the result is EAGAIN or a lock
	// error, and the caller scans again.
	int retval = 0;
	buf *nbp;
	for (buf *bp = bufv_->bv_first; bp != nullptr; bp = nbp) {
		nbp = bp->b_bonext;
		if (((flags & V_NORMAL) && (bp->b_xflags & BX_ALTDATA)) ||
		    ((flags & V_ALT) && (bp->b_xflags & BX_ALTDATA) == 0))
			continue;
		// Remembers the next buffer's identity, to be compared once the mutex has been dropped and
		// retaken.
		int64_t lblkno = 0;
		int xflags = 0;
		if (nbp != nullptr) {
			lblkno = nbp->b_lblkno;
			xflags = nbp->b_xflags & (BX_VNDIRTY | BX_VNCLEAN | BX_BKGRDMARKER);
		}
		retval = EAGAIN;
		// The mutex is released by this call whether or not it succeeds, hence the relocking on
		// each path below. LK_SLEEPFAIL yields ENOLCK after a sleep, as the list may have changed
		// by then.
		int error = BUF_TIMELOCK(bp, LK_EXCLUSIVE | LK_SLEEPFAIL, bo->bo_mtx, "flushbuf",
		    80 | slpflag, slptimeo);
		if (error != 0) {
			mtx_lock(bo->bo_mtx);
			return error != ENOLCK ? error : EAGAIN;
		}
		if (bp->b_bufobj != bo) {
			BUF_UNLOCK(bp);
			mtx_lock(bo->bo_mtx);
			return EAGAIN;
		}
		// With V_SAVE a delayed write is started rather than thrown away, unless the buffer is
		// already invalid.
		if ((flags & V_SAVE) && (bp->b_flags & (B_DELWRI | B_INVAL)) == B_DELWRI) {
			bremfree(bp);
			bp->b_flags |= B_ASYNC;
			(void)bo->bo_ops->bop_write(bp);
			mtx_lock(bo->bo_mtx);
			return EAGAIN;
		}
		bremfree(bp);
		bp->b_flags |= B_INVAL | B_NOCACHE | B_RELBUF;
		bp->b_flags &= ~B_ASYNC;
		brelse(bp);
		mtx_lock(bo->bo_mtx);
		// If the next buffer has left this list or changed its key, its links can no longer be
		// followed, so the scan ends with EAGAIN.
		if (nbp != nullptr &&
		    (nbp->b_bufobj != bo || nbp->b_lblkno != lblkno ||
		     (nbp->b_xflags & (BX_VNDIRTY | BX_VNCLEAN | BX_BKGRDMARKER)) != xflags))
			break;
	}
	return retval;
}

} // namespace

namespace {

bool
bo_is_disk(bufobj *bo)
{
	auto *obj = static_cast<vm_object_t>(bo->bo_object);
	auto *vp = obj != nullptr && obj->type == OBJT_VNODE ? static_cast<vnode *>(obj->handle) :
	    nullptr;
	return vp != nullptr && vn_isdisk(vp, nullptr);
}

} // namespace

// V_SAVE writes dirty data out before discarding; without it dirty buffers are simply dropped. May
// sleep, and returns with the mutex released on every path.
int
bufobj_invalbuf(bufobj *bo, int flags, thread *td, int slpflag, int slptimeo)
{
	mtx_lock(bo->bo_mtx);
	if (flags & V_SAVE) {
		int error = bufobj_wwait(bo, slpflag, slptimeo);
		if (error != 0) {
			mtx_unlock(bo->bo_mtx);
			return error;
		}
		if (bo->bo_dirty.bv_cnt > 0) {
			mtx_unlock(bo->bo_mtx);
			if ((error = bo->bo_ops->bop_sync(bo, MNT_WAIT, td)) != 0)
				return error;
			mtx_lock(bo->bo_mtx);
			if (bo->bo_numoutput > 0 || bo->bo_dirty.bv_cnt > 0)
				panic("vinvalbuf: dirty bufs");
		}
	}
	int error;
	// Ends when one pass finds nothing to flush on either list.
	do {
		error = flushbuflist(&bo->bo_clean, flags, bo, slpflag, slptimeo);
		if (error == 0)
			error = flushbuflist(&bo->bo_dirty, flags, bo, slpflag, slptimeo);
		if (error != 0 && error != EAGAIN) {
			mtx_unlock(bo->bo_mtx);
			return error;
		}
	} while (error != 0);
	auto *obj = static_cast<vm_object_t>(bo->bo_object);
	// The mutex is dropped to wait for paging on the object, and new output may start meanwhile,
	// so the count is tested again.
	do {
		(void)bufobj_wwait(bo, 0, 0);
		if (obj != nullptr) {
			mtx_unlock(bo->bo_mtx);
			VM_OBJECT_LOCK(obj);
			vm_object_pip_wait(obj, "bovlbx");
			VM_OBJECT_UNLOCK(obj);
			mtx_lock(bo->bo_mtx);
		}
	} while (bo->bo_numoutput > 0);
	mtx_unlock(bo->bo_mtx);
	// A disk's VM copy goes too, or a later reader would find pages the
	// device has since been written under (its device node writes around
	// the cache). A file's clean pages stay: all its I/O goes through them.
	// Only the alternate (extended-attribute) blocks, or only the normal
	// ones, leave the pages alone.
	if (obj != nullptr && (flags & (V_ALT | V_NORMAL)) == 0 && bo_is_disk(bo)) {
		VM_OBJECT_LOCK(obj);
		vm_object_page_remove(obj, 0, 0, (flags & V_SAVE) != 0);
		VM_OBJECT_UNLOCK(obj);
	}
	return 0;
}

int
vinvalbuf(vnode *vp, int flags, thread *td, int slpflag, int slptimeo)
{
	return bufobj_invalbuf(&vp->v_bufobj, flags, td, slpflag, slptimeo);
}

int
vtruncbuf(vnode *vp, ucred *, thread *, off_t length, int blksize)
{
	bufobj *bo = &vp->v_bufobj;
	// First block wholly past the new end, rounded up: length 10000 with 4096-byte blocks gives 3,
	// so blocks 0 to 2 stay. Negative block numbers are never truncated here.
	int32_t trunclbn = int32_t((length + blksize - 1) / blksize);
restart:
	mtx_lock(bo->bo_mtx);
	bool anyfreed = true;
	// Repeats until a pass over both lists frees nothing, which catches buffers that moved between
	// them.
	while (anyfreed) {
		anyfreed = false;
		for (int list = 0; list < 2; list++) {
			bufv *bv = list == 0 ? &bo->bo_clean : &bo->bo_dirty;
			int onlist = list == 0 ? BX_VNCLEAN : BX_VNDIRTY;
			buf *nbp;
			for (buf *bp = bv->bv_first; bp != nullptr; bp = nbp) {
				nbp = bp->b_bonext;
				if (bp->b_lblkno < trunclbn)
					continue;
				if (BUF_TIMELOCK(bp, LK_EXCLUSIVE | LK_SLEEPFAIL, bo->bo_mtx, "getblk",
				    80, 0) == ENOLCK)
					goto restart;
				bremfree(bp);
				bp->b_flags |= B_INVAL | B_RELBUF;
				bp->b_flags &= ~B_ASYNC;
				brelse(bp);
				anyfreed = true;
				// The next buffer was chosen before the mutex was dropped; if it changed list or
				// vnode, following it would leave this list.
				if (nbp != nullptr &&
				    ((nbp->b_xflags & onlist) == 0 || nbp->b_vp != vp ||
				     (list == 0 ? (nbp->b_flags & B_DELWRI) != 0
				                : (nbp->b_flags & B_DELWRI) == 0)))
					goto restart;
				mtx_lock(bo->bo_mtx);
			}
		}
	}
	// When some data is kept, dirty buffers at block zero or below are written out, restarting
	// from the head after each because the mutex was dropped.
	if (length > 0) {
	restartsync:
		for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = bp->b_bonext) {
			if (bp->b_lblkno > 0)
				continue;
			if (BUF_TIMELOCK(bp, LK_EXCLUSIVE | LK_SLEEPFAIL, bo->bo_mtx, "getblk", 80, 0)
			    == ENOLCK)
				goto restart;
			bremfree(bp);
			bawrite(bp);
			mtx_lock(bo->bo_mtx);
			goto restartsync;
		}
	}
	while (bo->bo_numoutput > 0)
		(void)bufobj_wwait(bo, 0, 0);
	mtx_unlock(bo->bo_mtx);
	// The VM object's size follows with the vnode pager.
	return 0;
}

} // namespace kernel
