// The vnode life cycle: allocation, use and hold references, the free
// list, inactivation, reclaim, and the flush of a mount's vnodes.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/stdarg.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "sys/vfs_giant.h"
#include "sys/vnode_syncer.h"
#include "vm/uma.h"
#include "vm/vm_object.h"
#include "vm/vnode_pager.h"
#include "vm/vm_param.h"
#include "sys/vmmeter.h"

namespace kernel {

// Manages a vnode through two counters guarded by its interlock: v_usecount for active users and
// v_holdcnt for whoever needs the memory to stay. A use also carries a hold; when the last hold
// goes, the vnode enters the free list, or is destroyed if it is doomed. vrele and vput inactivate
// on the last use, vgonel detaches a vnode from its file system, and vnlru_free and vflush drive
// recycling and unmounting. A mount's mutex is taken before an interlock, and an interlock before
// the free-list mutex.
MALLOC_DEFINE(M_VNODE_MARKER, "vnodemarker", "vnode marker");

// numvnodes counts the allocated vnodes, including those on the free list that freevnodes counts.
// Both change under vnode_free_list_mtx.
u_long numvnodes, freevnodes, wantfreevnodes;
int desiredvnodes;
int mpsafe_vfs = 1;
int busyprt;
vnode *rootvnode;
mtx vnode_free_list_mtx;
mtx mntid_mtx;

SYSCTL_INT(_kern, 5, maxvnodes, CTLFLAG_RW, &desiredvnodes, 0, "Maximum number of vnodes");
// The same variable is also exported as vfs.wantfreevnodes, so setting either name changes both.
SYSCTL_LONG(_kern, OID_AUTO, minvnodes, CTLFLAG_RW, &wantfreevnodes, 0,
    "Minimum number of vnodes (legacy)");
SYSCTL_LONG(_vfs, OID_AUTO, numvnodes, CTLFLAG_RD, &numvnodes, 0, nullptr);
SYSCTL_LONG(_vfs, OID_AUTO, wantfreevnodes, CTLFLAG_RW, &wantfreevnodes, 0, nullptr);
SYSCTL_LONG(_vfs, OID_AUTO, freevnodes, CTLFLAG_RD, &freevnodes, 0, nullptr);
SYSCTL_INT(_debug, OID_AUTO, busyprt, CTLFLAG_RW, &busyprt, 0, nullptr);
SYSCTL_INT(_debug, OID_AUTO, mpsafevfs, CTLFLAG_RD, &mpsafe_vfs, 0, "MPSAFE VFS");

extern buf_ops buf_ops_bio;

namespace {

// Recycled from the head, so the tail holds the vnodes to keep longest.
tailq_head<vnode, &vnode::v_freelink> vnode_free_list;
uma_zone_t vnode_zone;
uma_zone_t vnodepoll_zone;

} // namespace

// Set to 1 when getnewvnode wakes vnlruproc, which avoids repeated wakeups; its address is also
// what the waiting allocators sleep on.
int vnlruproc_sig;

// Views two neighbouring pointers in the mount as one list head. The assertion catches a change of
// layout that would separate them.
mnt_vnode_list *
mntlist(mount *mp)
{
	static_assert(offsetof(mount, mnt_vnodelist_last) ==
	    offsetof(mount, mnt_vnodelist_first) + sizeof(void *));
	return reinterpret_cast<mnt_vnode_list *>(&mp->mnt_vnodelist_first);
}

namespace {

// A device vnode's use references also count as opens of its device.
void
v_dev_usecount(vnode *vp, int delta)
{
	if (vp->v_type == VCHR && vp->v_rdev != nullptr) {
		dev_lock();
		// A delta of -1 becomes the largest u_long, and adding that wraps round to one less: 3
		// becomes 2.
		vp->v_rdev->si_usecount += u_long(delta);
		dev_unlock();
	}
}

// Raises the hold count directly, without vholdl's check of the free list, so the vnode must
// already be held. The interlock is held here and in the three helpers that follow.
void
v_incr_usecount(vnode *vp)
{
	vp->v_usecount++;
	vp->v_holdcnt++;
	v_dev_usecount(vp, 1);
}

// Turns a hold the caller already has into a use, as vget does after locking.
void
v_upgrade_usecount(vnode *vp)
{
	vp->v_usecount++;
	v_dev_usecount(vp, 1);
}

// Leaves the hold in place, so the vnode survives while vrele or vput inactivates it.
void
v_decr_useonly(vnode *vp)
{
	vp->v_usecount--;
	v_dev_usecount(vp, -1);
}

// Gives up the interlock through vdropl, and the vnode may be gone on return.
void
v_decr_usecount(vnode *vp)
{
	vp->v_usecount--;
	v_dev_usecount(vp, -1);
	vdropl(vp);
}

// Called with the interlock held and no holds left. An aged vnode goes to the head and is recycled
// first; the mark counts once and is cleared.
void
vfree(vnode *vp)
{
	mtx_guard g(&vnode_free_list_mtx);
	if (vp->v_iflag & VI_AGED)
		vnode_free_list.insert_head(vp);
	else
		vnode_free_list.insert_tail(vp);
	freevnodes++;
	vp->v_iflag |= VI_FREE;
	vp->v_iflag &= ~VI_AGED;
}

void
vbusy(vnode *vp)
{
	mtx_guard g(&vnode_free_list_mtx);
	vnode_free_list.remove(vp);
	freevnodes--;
	vp->v_iflag &= ~(VI_FREE | VI_AGED);
}

// Entered with the interlock held, on a doomed vnode without holds. The interlock is released just
// before it is destroyed, and nothing may touch vp afterwards.
void
vdestroy(vnode *vp)
{
	{
		mtx_guard g(&vnode_free_list_mtx);
		numvnodes--;
	}
	if (vp->v_pollinfo != nullptr) {
		mtx_destroy(&vp->v_pollinfo->vpi_lock);
		uma_zfree(vnodepoll_zone, vp->v_pollinfo);
	}
	lockdestroy(&vp->v_lock);
	mtx_unlock(&vp->v_interlock);
	mtx_destroy(&vp->v_interlock);
	uma_zfree(vnode_zone, vp);
}

// Indexed by v_type in vn_printf, so the order has to follow the vnode types.
const char *const typename_[] = {"VNON", "VREG", "VDIR", "VBLK", "VCHR", "VLNK",
	"VSOCK", "VFIFO", "VBAD", "VMARKER"};

} // namespace

// Recycles up to count free vnodes from the head of the free list; the
// free-list mutex is held on entry and exit.
void
vnlru_free(int count)
{
	for (; count > 0; count--) {
		vnode *vp = vnode_free_list.first();
		if (vp == nullptr)
			break;
		// Never wait for an interlock while holding the list mutex.
		vnode_free_list.remove(vp);
		if (!mtx_trylock(&vp->v_interlock)) {
			// Back at the tail, so that the next pass meets another vnode. The skipped one still
			// uses up one of count.
			vnode_free_list.insert_tail(vp);
			continue;
		}
		freevnodes--;
		vp->v_iflag &= ~(VI_FREE | VI_AGED);
		// This hold keeps the vnode in existence once both mutexes are released for the recycling.
		vp->v_holdcnt++;	// vholdl without the list operation
		mtx_unlock(&vnode_free_list_mtx);
		mtx_unlock(&vp->v_interlock);
		int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
		(void)vtryrecycle(vp);
		VFS_UNLOCK_GIANT(vfslocked);
		// Destroys the vnode if it was recycled, or returns it to the free list if not. Both take
		// the list mutex, so it is locked again only afterwards.
		vdrop(vp);
		mtx_lock(&vnode_free_list_mtx);
	}
}

// Takes the smaller of a limit from processes and memory and one from kernel address space, capped
// at 100000. With maxproc 1000 and 40000 pages the first is 1000 + 10000 = 11000; if that is the
// smaller, wantfreevnodes becomes 2750.
void
vntblinit(void *)
{
	// Both values in unsigned 32-bit arithmetic, as the sizing rule says.
	u_int pages = u_int(cnt.v_page_count);
	u_int a = u_int(maxproc) + pages / 4;
	u_int b = u_int(2 * (VM_MAX_KERNEL_ADDRESS - VM_MIN_KERNEL_ADDRESS)) / 2040u;
	u_int want = a < b ? a : b;
	if (want > 100000) {
		if (bootverbose)
			printf("Reducing kern.maxvnodes %d -> %d\n", int(want), 100000);
		want = 100000;
	}
	desiredvnodes = int(want);
	wantfreevnodes = u_long(desiredvnodes / 4);
	mtx_init(&mntid_mtx, "mntid", nullptr, MTX_DEF);
	vnode_free_list.init();
	mtx_init(&vnode_free_list_mtx, "vnode_free_list", nullptr, MTX_DEF);
	vnode_zone = uma_zcreate("VNODE", sizeof(vnode), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	vnodepoll_zone = uma_zcreate("VNODEPOLL", sizeof(vpollinfo), nullptr, nullptr,
	    nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
}
SYSINIT(vfs, SI_SUB_VFS, SI_ORDER_FIRST, vntblinit, nullptr);

vpollinfo *
vnode_pollinfo_alloc()
{
	return static_cast<vpollinfo *>(uma_zalloc(vnodepoll_zone, M_WAITOK | M_ZERO));
}

void
vnode_pollinfo_free(vpollinfo *vi)
{
	uma_zfree(vnodepoll_zone, vi);
}

// Hands back an unlocked vnode of type VNON with one use and one hold, which the caller gives its
// type and data. May sleep.
int
getnewvnode(const char *tag, mount *mp, vnodeops *vops, vnode **vpp)
{
	mtx_lock(&vnode_free_list_mtx);
	// Recycles at most one vnode per allocation, and only while there are more free ones than
	// wanted.
	if (freevnodes > wantfreevnodes)
		vnlru_free(1);
	// A soft limit: the caller waits at most about a second for vnlruproc and then allocates even
	// if the count is still too high.
	if (numvnodes > u_long(desiredvnodes)) {
		if (vnlruproc_sig == 0) {
			vnlruproc_sig = 1;
			if (vnlruproc != nullptr)
				wakeup(vnlruproc);
		}
		(void)msleep(&vnlruproc_sig, &vnode_free_list_mtx, 80, "vlruwk", hz);
	}
	// Counted in advance, because the mutex has to be released before an allocation that may
	// sleep.
	numvnodes++;
	mtx_unlock(&vnode_free_list_mtx);

	auto *vp = static_cast<vnode *>(uma_zalloc(vnode_zone, M_WAITOK | M_ZERO));
	vp->v_vnlock = &vp->v_lock;
	mtx_init(&vp->v_interlock, "vnode interlock", nullptr, MTX_DEF);
	lockinit(&vp->v_lock, 80, tag, hz / 20 + 1, LK_NOSHARE);
	bufobj *bo = &vp->v_bufobj;
	// The buffer object has no mutex of its own; it shares the vnode's interlock.
	bo->bo_mtx = &vp->v_interlock;
	bo->bo_ops = &buf_ops_bio;
	bo->bo_private = vp;
	bo->bo_vnode = vp;
	// An empty tail queue points last at its own first, which zeroed memory does not provide.
	bo->bo_clean.bv_last = &bo->bo_clean.bv_first;
	bo->bo_dirty.bv_last = &bo->bo_dirty.bv_first;
	vp->v_cache_src = nullptr;
	vp->v_cache_dst_first = nullptr;
	vp->v_cache_dst_last = &vp->v_cache_dst_first;
	vp->v_fpstatus = 0;
	vp->v_type = VNON;
	vp->v_tag = tag;
	vp->v_op = vops;
	vp->v_usecount = 1;
	vp->v_holdcnt = 1;
	vp->v_data = nullptr;
	if (mp != nullptr) {
		insmntque(vp, mp);
		bo->bo_bsize = int(mp->mnt_stat.f_iosize);
		if (mp->mnt_kern_flag & MNTK_NONOTES)
			vp->v_vflag |= VV_NONOTES;
	}
	*vpp = vp;
	return 0;
}

// Puts the vnode on the mount's list and takes a reference on the mount; delmntque undoes both.
void
insmntque(vnode *vp, mount *mp)
{
	mtx_guard g(&mp->mnt_mtx);
	vp->v_mount = mp;
	mntlist(mp)->insert_tail(vp);
	mp->mnt_nvnodelistsize++;
	mp->mnt_ref++;
}

void
delmntque(vnode *vp)
{
	mount *mp = vp->v_mount;
	if (mp == nullptr)
		return;
	mtx_guard g(&mp->mnt_mtx);
	vp->v_mount = nullptr;
	mntlist(mp)->remove(vp);
	mp->mnt_nvnodelistsize--;
	// Wakes a thread sleeping on the mount until its last reference is gone.
	if (--mp->mnt_ref == 0)
		wakeup(mp);
}

void
vref(vnode *vp)
{
	mtx_guard g(&vp->v_interlock);
	v_incr_usecount(vp);
}

int
vrefcnt(vnode *vp)
{
	mtx_guard g(&vp->v_interlock);
	return vp->v_usecount;
}

void
vhold(vnode *vp)
{
	mtx_guard g(&vp->v_interlock);
	vholdl(vp);
}

void
vholdl(vnode *vp)
{
	vp->v_holdcnt++;
	// The first hold on a free vnode takes it off the free list, so it can no longer be picked for
	// recycling.
	if (vp->v_iflag & VI_FREE)
		vbusy(vp);
}

void
vdrop(vnode *vp)
{
	mtx_lock(&vp->v_interlock);
	vdropl(vp);
}

// Entered with the interlock held and always releases it. Without another hold the caller must not
// use vp afterwards.
void
vdropl(vnode *vp)
{
	if (vp->v_holdcnt <= 0)
		panic("vdrop: holdcnt %d", vp->v_holdcnt);
	vp->v_holdcnt--;
	if (vp->v_holdcnt == 0) {
		if (vp->v_iflag & VI_DOOMED) {
			vdestroy(vp);
			return;
		}
		vfree(vp);
	}
	mtx_unlock(&vp->v_interlock);
}

// Takes a hold, then the lock, then a use. With LK_INTERLOCK in flags the caller already holds the
// interlock, and it is released in every case.
int
vget(vnode *vp, int flags, thread *td)
{
	if ((flags & LK_INTERLOCK) == 0)
		mtx_lock(&vp->v_interlock);
	bool owed = false;
	int asked = flags;
	// An earlier last release still owes an inactivation. That needs the exclusive lock, so the
	// requested type is replaced; a caller that will not wait gets EBUSY.
	if (vp->v_iflag & VI_INACTPENDING) {
		if (flags & LK_NOWAIT) {
			mtx_unlock(&vp->v_interlock);
			return EBUSY;
		}
		owed = true;
		flags = (flags & ~int(LK_TYPE_MASK)) | LK_EXCLUSIVE;
	}
	// Taken before vn_lock lets go of the interlock, so the vnode cannot be freed while this
	// thread sleeps.
	vholdl(vp);
	int error = vn_lock(vp, flags | LK_INTERLOCK, td);
	if (error != 0) {
		vdrop(vp);
		return error;
	}
	mtx_lock(&vp->v_interlock);
	v_upgrade_usecount(vp);
	if ((vp->v_iflag & VI_DOOMED) && (flags & LK_RETRY) == 0)
		panic("vget: vn_lock failed to return ENOENT\n");
	// Tested again because another thread may have done the inactivation during the wait for the
	// lock.
	if (owed && (vp->v_iflag & VI_INACTPENDING))
		vinactive(vp, td);
	mtx_unlock(&vp->v_interlock);
	// The caller asked for no lock, and the exclusive one was taken only for the inactivation.
	if ((asked & LK_TYPE_MASK) == 0 && (flags & LK_TYPE_MASK) != 0)
		(void)VOP_UNLOCK(vp, 0, td);
	return 0;
}

void
vrele(vnode *vp)
{
	thread *td = curthread;
	mtx_lock(&vp->v_interlock);
	// Not the last use, or a use dropped from within VOP_INACTIVE, which must not start a second
	// inactivation.
	if (vp->v_usecount > 1 || (vp->v_usecount == 1 && (vp->v_iflag & VI_INACTIVATING))) {
		v_decr_usecount(vp);
		return;
	}
	if (vp->v_usecount != 1) {
		vn_printf(vp, "%s\n", "vrele: negative use count");
		mtx_unlock(&vp->v_interlock);
		panic("vrele: negative use cnt");
	}
	v_decr_useonly(vp);
	// Records the debt while the interlock is dropped for the vnode lock, so that a vget in
	// between can settle it.
	vp->v_iflag |= VI_INACTPENDING;
	if (vn_lock(vp, LK_EXCLUSIVE | LK_INTERLOCK, td) == 0) {
		mtx_lock(&vp->v_interlock);
		// Someone took a new use meanwhile, so inactivation is no longer due.
		if (vp->v_usecount > 0)
			vp->v_iflag &= ~VI_INACTPENDING;
		if (vp->v_iflag & VI_INACTPENDING)
			vinactive(vp, td);
		(void)VOP_UNLOCK(vp, 0, td);
	} else {
		// The lock was not obtained. Unless the vnode is in use again, the pending flag stays for
		// vget or vgonel to act on.
		mtx_lock(&vp->v_interlock);
		if (vp->v_usecount > 0)
			vp->v_iflag &= ~VI_INACTPENDING;
	}
	vdropl(vp);
}

// Gives up both the caller's vnode lock and its use. It differs from vrele in starting with the
// lock held.
void
vput(vnode *vp)
{
	thread *td = curthread;
	mtx_lock(&vp->v_interlock);
	if (vp->v_usecount > 1 || (vp->v_usecount == 1 && (vp->v_iflag & VI_INACTIVATING))) {
		(void)VOP_UNLOCK(vp, 0, td);
		v_decr_usecount(vp);
		return;
	}
	if (vp->v_usecount != 1) {
		vn_printf(vp, "%s\n", "vput: negative use count");
		panic("vput: negative use cnt");
	}
	v_decr_useonly(vp);
	vp->v_iflag |= VI_INACTPENDING;
	bool exclusive = true;
	// Inactivation needs an exclusive lock, so a shared one is upgraded without waiting. If that
	// fails, the pending flag is left for a later vget. LK_INTERLOCK releases the interlock, so it
	// is taken again either way.
	if (VOP_ISLOCKED(vp, nullptr) != LK_EXCLUSIVE) {
		int error = VOP_LOCK(vp, LK_EXCLUPGRADE | LK_INTERLOCK | LK_NOWAIT, td);
		mtx_lock(&vp->v_interlock);
		if (error != 0) {
			if (vp->v_usecount > 0)
				vp->v_iflag &= ~VI_INACTPENDING;
			exclusive = false;
		}
	}
	if (exclusive) {
		if (vp->v_usecount > 0)
			vp->v_iflag &= ~VI_INACTPENDING;
		if (vp->v_iflag & VI_INACTPENDING)
			vinactive(vp, td);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	vdropl(vp);
}

// Needs the exclusive vnode lock. The interlock is held on entry and exit but dropped round
// VOP_INACTIVE; VI_INACTIVATING tells vrele, vput and vgonel during that time not to start another
// one.
void
vinactive(vnode *vp, thread *td)
{
	vp->v_iflag &= ~VI_INACTPENDING;
	vp->v_iflag |= VI_INACTIVATING;
	mtx_unlock(&vp->v_interlock);
	(void)VOP_INACTIVE(vp, td);
	mtx_lock(&vp->v_interlock);
	vp->v_iflag &= ~VI_INACTIVATING;
}

void
vgone(vnode *vp)
{
	mtx_lock(&vp->v_interlock);
	vgonel(vp);
	mtx_unlock(&vp->v_interlock);
}

// Entered with the exclusive vnode lock, the interlock and a hold; returns with the interlock
// held. VI_DOOMED makes a second call do nothing. The memory remains until the last hold is
// dropped.
void
vgonel(vnode *vp)
{
	thread *td = curthread;
	if (vp->v_iflag & VI_DOOMED)
		return;
	vp->v_iflag |= VI_DOOMED;
	// Both states are sampled before the interlock is released, since they decide which steps are
	// due below.
	bool active = vp->v_usecount > 0;
	bool owed = (vp->v_iflag & VI_INACTPENDING) != 0;
	mtx_unlock(&vp->v_interlock);
	mount *mp = nullptr;
	if (vp->v_bufobj.bo_dirty.bv_cnt > 0)
		(void)vn_start_secondary_write(vp, &mp, V_WAIT);
	// Tries to write dirty data first; if that fails, the buffers are thrown away so that the
	// reclaim can go on.
	if (vinvalbuf(vp, V_SAVE, td, 0, 0) != 0)
		(void)vinvalbuf(vp, 0, td, 0, 0);
	if (active)
		(void)VOP_CLOSE(vp, O_NONBLOCK, nullptr, td);
	if (owed || active) {
		mtx_lock(&vp->v_interlock);
		// Already set when a file system recycles the vnode from inside its own VOP_INACTIVE.
		if ((vp->v_iflag & VI_INACTIVATING) == 0)
			vinactive(vp, td);
		mtx_unlock(&vp->v_interlock);
	}
	if (VOP_RECLAIM(vp, td) != 0)
		panic("vgone: cannot reclaim");
	// A file system that left the VM object behind loses it here.
	if (vp->v_bufobj.bo_object != nullptr)
		vnode_destroy_vobject(vp);
	if (mp != nullptr)
		vn_finished_secondary_write(mp);
	delmntque(vp);
	cache_purge(vp);
	mtx_lock(&vp->v_interlock);
	// The file system may have pointed v_vnlock at a lock of its own, so it returns to the one in
	// the vnode. Those who still hold references reach dead_vnodeops from here on.
	vp->v_vnlock = &vp->v_lock;
	vp->v_op = &dead_vnodeops;
	vp->v_tag = "none";
	vp->v_type = VBAD;
}

// Returns 1 if the vnode was unused and is now gone, 0 if it is still in use. The caller holds the
// vnode lock and a hold.
int
vrecycle(vnode *vp, thread *)
{
	mtx_lock(&vp->v_interlock);
	if (vp->v_usecount == 0) {
		vgonel(vp);
		mtx_unlock(&vp->v_interlock);
		return 1;
	}
	mtx_unlock(&vp->v_interlock);
	return 0;
}

// Reclaims the vnodes of mp, or returns EBUSY if some stay in use. rootrefs is the number of uses
// the caller itself keeps on the root vnode; they are released here on success only.
int
vflush(mount *mp, int rootrefs, int flags, thread *td)
{
	vnode *rootvp = nullptr;
	if (rootrefs > 0) {
		int error = VFS_ROOT(mp, LK_EXCLUSIVE, &rootvp, td);
		if (error != 0)
			return error;
		// The pointer remains good after this, because the caller's rootrefs references keep the
		// vnode.
		vput(rootvp);
	}
	int busy = 0;
	vnode *mvp;
	mtx_lock(&mp->mnt_mtx);
loop:
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
	    vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		// Held before the mount mutex is released, so the vnode cannot disappear before it is
		// locked.
		vholdl(vp);
		mtx_unlock(&mp->mnt_mtx);
		if (vn_lock(vp, LK_EXCLUSIVE | LK_INTERLOCK, td) != 0) {
			vdrop(vp);
			mtx_lock(&mp->mnt_mtx);
			// The walk starts over and __mnt_vnode_first makes a new marker, so this one has to
			// go.
			__mnt_vnode_markerfree(&mvp, mp);
			goto loop;
		}
		if ((flags & SKIPSYSTEM) && (vp->v_vflag & VV_SYSTEM)) {
			(void)VOP_UNLOCK(vp, 0, td);
			vdrop(vp);
			mtx_lock(&mp->mnt_mtx);
			continue;
		}
		if (flags & WRITECLOSE) {
			vattr va;
			int error = VOP_GETATTR(vp, &va, td->td_ucred, td);
			mtx_lock(&vp->v_interlock);
			// WRITECLOSE passes over vnodes that still have a link, or no type yet, unless they
			// are regular files open for writing. An unlinked file is not passed over.
			if ((vp->v_type == VNON || (error == 0 && va.va_nlink > 0)) &&
			    (vp->v_writecount == 0 || vp->v_type != VREG)) {
				(void)VOP_UNLOCK(vp, 0, td);
				vdropl(vp);
				mtx_lock(&mp->mnt_mtx);
				continue;
			}
		} else {
			mtx_lock(&vp->v_interlock);
		}
		if (vp->v_usecount == 0 || (flags & FORCECLOSE)) {
			vgonel(vp);
		} else {
			busy++;
			if (busyprt)
				vn_printf(vp, "%s\n", "vflush: busy vnode");
		}
		mtx_unlock(&vp->v_interlock);
		(void)VOP_UNLOCK(vp, 0, td);
		vdrop(vp);
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	if (rootrefs > 0 && (flags & FORCECLOSE) == 0) {
		mtx_lock(&rootvp->v_interlock);
		// The one busy vnode is the root, and only through the caller's own references: with
		// rootrefs 1, a use count of 1 allows it to be reclaimed and busy to be cleared.
		if (busy == 1 && rootvp->v_usecount == rootrefs) {
			(void)vn_lock(rootvp, LK_EXCLUSIVE | LK_INTERLOCK, td);
			vgone(rootvp);
			(void)VOP_UNLOCK(rootvp, 0, td);
			busy = 0;
		} else {
			mtx_unlock(&rootvp->v_interlock);
		}
	}
	if (busy)
		return EBUSY;
	for (; rootrefs > 0; rootrefs--)
		vrele(rootvp);
	return 0;
}

// For a device, counts the uses through all vnodes that share it, not just this one.
int
vcount(vnode *vp)
{
	if (vp->v_type == VCHR && vp->v_rdev != nullptr) {
		dev_lock();
		int n = int(vp->v_rdev->si_usecount);
		dev_unlock();
		return n;
	}
	return vrefcnt(vp);
}

// Starts a walk with the mount mutex held on entry and exit, though it is dropped to allocate the
// marker. The marker sits behind the vnode returned and keeps the place while the caller releases
// the mutex.
vnode *
__mnt_vnode_first(vnode **mvp, mount *mp)
{
	auto first_real = [mp]() {
		vnode *vp = mntlist(mp)->first();
		while (vp != nullptr && vp->v_type == VMARKER)
			vp = mnt_vnode_list::next(vp);
		return vp;
	};
	vnode *vp = first_real();
	if (vp == nullptr) {
		*mvp = nullptr;
		return nullptr;
	}
	// Keeps the mount from going away while the mutex is dropped for the allocation.
	mp->mnt_holdcnt++;
	mtx_unlock(&mp->mnt_mtx);
	auto *m = static_cast<vnode *>(malloc(sizeof(vnode), M_VNODE_MARKER, M_WAITOK | M_ZERO));
	mtx_lock(&mp->mnt_mtx);
	m->v_type = VMARKER;
	// The list may have changed in the meantime, so the first vnode is looked up again.
	vp = first_real();
	if (vp == nullptr) {
		mtx_unlock(&mp->mnt_mtx);
		free(m, M_VNODE_MARKER);
		mtx_lock(&mp->mnt_mtx);
		*mvp = nullptr;
		if (--mp->mnt_holdcnt == 0 && mp->mnt_holdcntwaiters != 0)
			wakeup(&mp->mnt_holdcnt);
		return nullptr;
	}
	mp->mnt_markercnt++;
	m->v_mount = mp;
	mntlist(mp)->insert_after(vp, m);
	*mvp = m;
	return vp;
}

// Moves the marker behind the vnode it returns: from A, marker, B, C it returns B and leaves A, B,
// marker, C. At the end it frees the marker, so only a walk that stops early must call
// __mnt_vnode_markerfree.
vnode *
__mnt_vnode_next(vnode **mvp, mount *mp)
{
	vnode *m = *mvp;
	vnode *vp = mnt_vnode_list::next(m);
	// Markers of other walks share the list and are not real vnodes.
	while (vp != nullptr && vp->v_type == VMARKER)
		vp = mnt_vnode_list::next(vp);
	if (vp == nullptr) {
		__mnt_vnode_markerfree(mvp, mp);
		return nullptr;
	}
	mntlist(mp)->remove(m);
	mntlist(mp)->insert_after(vp, m);
	return vp;
}

// Drops the mount mutex while freeing, so the list may change across the call. The last hold wakes
// whoever waits for walks to finish.
void
__mnt_vnode_markerfree(vnode **mvp, mount *mp)
{
	if (*mvp == nullptr)
		return;
	mntlist(mp)->remove(*mvp);
	mtx_unlock(&mp->mnt_mtx);
	free(*mvp, M_VNODE_MARKER);
	mtx_lock(&mp->mnt_mtx);
	*mvp = nullptr;
	mp->mnt_markercnt--;
	if (--mp->mnt_holdcnt == 0 && mp->mnt_holdcntwaiters != 0)
		wakeup(&mp->mnt_holdcnt);
}

// Takes no interlock and only reports whether this thread owns it, so it can be called either way.
void
vn_printf(vnode *vp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("%p: ", static_cast<void *>(vp));
	printf("tag %s, type %s\n", vp->v_tag, typename_[vp->v_type]);
	printf("    usecount %d, writecount %d, refcount %d mountedhere %p\n", vp->v_usecount,
	    vp->v_writecount, vp->v_holdcnt, static_cast<void *>(vp->v_mountedhere));
	char buf[96];
	buf[0] = '\0';
	struct { u_int bit; bool iflag; const char *name; } const names[] = {
		{VV_ROOT, false, "|VV_ROOT"}, {VV_TEXT, false, "|VV_TEXT"},
		{VV_SYSTEM, false, "|VV_SYSTEM"}, {VI_DOOMED, true, "|VI_DOOMED"},
		{VI_FREE, true, "|VI_FREE"}};
	for (const auto &n : names)
		if ((n.iflag ? vp->v_iflag : vp->v_vflag) & n.bit)
			(void)strlcat(buf, n.name, sizeof(buf));
	// Skips the first bar: "|VV_ROOT|VI_FREE" prints as "VV_ROOT|VI_FREE".
	printf("    flags (%s)\n", buf[0] == '|' ? buf + 1 : buf);
	if (mtx_owned(&vp->v_interlock))
		printf(" VI_LOCKed");
	if (vp->v_bufobj.bo_object != nullptr) {
		auto *obj = static_cast<vm_object *>(vp->v_bufobj.bo_object);
		printf("    v_object %p ref %d pages %d\n", static_cast<void *>(obj),
		    obj->ref_count, obj->resident_page_count);
	}
	printf("    ");
	lockmgr_printinfo(vp->v_vnlock);
	printf("\n");
	if (vp->v_data != nullptr)
		(void)VOP_PRINT(vp);
}

void
lockedvnodes()
{
	printf("Locked vnodes\n");
	for (mount *mp = mountlist.first(); mp != nullptr; mp = mountlist.next(mp)) {
		for (vnode *vp = mntlist(mp)->first(); vp != nullptr; vp = mnt_vnode_list::next(vp)) {
			// Markers come from zeroed memory and have no lock to ask about, so they are ruled out
			// first.
			if (vp->v_type != VMARKER && lockcount(vp->v_vnlock) != 0)
				vn_printf(vp, "%s\n", "");
		}
	}
}

bufobj *
vnode_bufobj(vnode *vp)
{
	return &vp->v_bufobj;
}

} // namespace kernel
