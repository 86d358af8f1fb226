// Self-test of the file-system core in the booted kernel: a tiny file
// system registers through the type registry and becomes the root, and
// path lookup, the name cache, the buffer cache, kernel file I/O, a mount
// on a directory and the unmount of everything run on the real machine.

#include "selftest.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// The test file system: a fixed table of nodes per mount; file data lives
// in each node's block store.
constexpr int STFS_NODES = 8;
constexpr int STFS_BSIZE = 512;
constexpr int STFS_DATA = 4 * STFS_BSIZE;

// A node is named by its index in the table, and parent is such an index. The root is node 0 and
// its own parent.
struct stfs_node {
	vtype type;
	char name[16];
	int parent;
	uint64_t size;
	uint8_t disk[STFS_DATA];
	const char *target;
};

struct stfs {
	stfs_node nodes[STFS_NODES];
	int count;
	int lookups;
};

// One slot for the root mount and one for /mnt. stfs_used is not lowered on unmount, so a slot
// serves one mount per boot.
stfs stfs_pool[2];
int stfs_used;
vnodeops stfs_vnodeops;

stfs *fs_of(struct mount *mp) { return static_cast<stfs *>(mp->mnt_data); }
// v_data holds the index plus one, which keeps the root's index 0 distinct from the null pointer
// left by stfs_reclaim.
int index_of(vnode *vp) { return int(reinterpret_cast<intptr_t>(vp->v_data)) - 1; }

int
stfs_add(stfs *fs, int parent, const char *name, vtype type, const char *target = nullptr)
{
	// The caller keeps count below STFS_NODES; the root and the six nodes of the self-test take
	// seven of the eight. Names must be added before they are first looked up, because a cached
	// miss is not purged here.
	stfs_node *n = &fs->nodes[fs->count];
	n->type = type;
	strlcpy(n->name, name, sizeof(n->name));
	n->parent = parent;
	n->target = target;
	n->size = target != nullptr ? strlen(target) : 0;
	return fs->count++;
}

int
stfs_vget(struct mount *mp, int idx, int flags, vnode **vpp)
{
	thread *td = curthread;
	// A vnode already in the hash is reused, so a node keeps one identity while its vnode lives.
	int error = vfs_hash_get(mp, u_int(idx), flags, td, vpp, nullptr, nullptr);
	if (error != 0 || *vpp != nullptr)
		return error;
	vnode *vp;
	(void)getnewvnode("stfs", mp, &stfs_vnodeops, &vp);
	// Index, type and root flag are set before the insertion, since other lookups can find the
	// vnode from then on. If another thread inserted the same index first, its vnode is the one
	// returned.
	vp->v_data = reinterpret_cast<void *>(intptr_t(idx + 1));
	vp->v_type = fs_of(mp)->nodes[idx].type;
	if (idx == 0)
		vp->v_vflag |= VV_ROOT;
	vnode *found;
	if ((error = vfs_hash_insert(vp, u_int(idx), flags, td, &found, nullptr, nullptr)) != 0)
		return error;
	*vpp = found != nullptr ? found : vp;
	return 0;
}

int
stfs_cachedlookup(void *ap)
{
	auto *a = static_cast<vop_cachedlookup_args *>(ap);
	componentname *cnp = a->a_cnp;
	vnode *dvp = a->a_dvp;
	stfs *fs = fs_of(dvp->v_mount);
	int dir = index_of(dvp);
	// Counts the lookups that the name cache could not answer; the self-test compares it around a
	// cached path.
	fs->lookups++;
	*a->a_vpp = nullptr;
	if (cnp->cn_namelen == 1 && cnp->cn_nameptr[0] == '.') {
		vref(dvp);
		*a->a_vpp = dvp;
		return 0;
	}
	// Locks are taken from parent to child, so the directory is unlocked before its parent is
	// locked, and locked again afterwards whatever the result.
	if (cnp->cn_flags & ISDOTDOT) {
		(void)VOP_UNLOCK(dvp, 0, cnp->cn_thread);
		int error = stfs_vget(dvp->v_mount, fs->nodes[dir].parent, cnp->cn_lkflags, a->a_vpp);
		(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, cnp->cn_thread);
		return error;
	}
	for (int i = 1; i < fs->count; i++) {
		stfs_node *n = &fs->nodes[i];
		// The component is not terminated in the path ("a/b/file"), so the lengths are compared
		// before the characters.
		if (n->parent == dir && strlen(n->name) == size_t(cnp->cn_namelen) &&
		    strncmp(n->name, cnp->cn_nameptr, size_t(cnp->cn_namelen)) == 0) {
			int error = stfs_vget(dvp->v_mount, i, cnp->cn_lkflags, a->a_vpp);
			if (error == 0 && (cnp->cn_flags & MAKEENTRY))
				cache_enter(dvp, *a->a_vpp, cnp);
			return error;
		}
	}
	// A miss is cached as a negative entry, except when the name is about to be created.
	if ((cnp->cn_flags & MAKEENTRY) && cnp->cn_nameiop != CREATE)
		cache_enter(dvp, nullptr, cnp);
	return ENOENT;
}

int
stfs_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	stfs_node *n = &fs_of(a->a_vp->v_mount)->nodes[index_of(a->a_vp)];
	vattr_null(a->a_vap);
	a->a_vap->va_type = n->type;
	a->a_vap->va_mode = 0755;
	a->a_vap->va_uid = 0;
	a->a_vap->va_nlink = 1;
	a->a_vap->va_size = n->size;
	return 0;
}

int
stfs_readlink(void *ap)
{
	auto *a = static_cast<vop_readlink_args *>(ap);
	stfs_node *n = &fs_of(a->a_vp->v_mount)->nodes[index_of(a->a_vp)];
	// The size is the target's length without its terminator, so "a/b" yields 3 bytes.
	return uiomove(const_cast<char *>(n->target), int(n->size), a->a_uio);
}

// Reads and writes move whole blocks through the buffer cache.
int
stfs_rw(vnode *vp, uio *uio, bool write)
{
	stfs_node *n = &fs_of(vp->v_mount)->nodes[index_of(vp)];
	while (uio->uio_resid > 0) {
		// For the self-test's 33 bytes at offset 700, lbn is 1 and on is 188; the 324 bytes left
		// in the block are clipped to 33.
		int64_t lbn = uio->uio_offset / STFS_BSIZE;
		int on = int(uio->uio_offset % STFS_BSIZE);
		int len = STFS_BSIZE - on;
		if (len > uio->uio_resid)
			len = uio->uio_resid;
		if (!write && uint64_t(uio->uio_offset) >= n->size)
			break;
		// Keeps every block within the node's disk array. Only writes can fail here: a read that
		// starts below size, itself at most STFS_DATA, ends within the last block.
		if (uint64_t(uio->uio_offset) + uint64_t(len) > STFS_DATA)
			return EFBIG;
		buf *bp;
		// Writes read the block first too, so the bytes around a partial write are kept.
		int error = bread(vp, lbn, STFS_BSIZE, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		error = uiomove(bp->b_data + on, len, uio);
		if (write && error == 0) {
			// uiomove has advanced uio_offset, so it now marks the end of the written data: 733 in
			// the example above.
			if (uint64_t(uio->uio_offset) > n->size)
				n->size = uint64_t(uio->uio_offset);
			bdwrite(bp);
		} else {
			bqrelse(bp);
		}
		if (error != 0)
			return error;
	}
	return 0;
}

int
stfs_read(void *ap)
{
	auto *a = static_cast<vop_read_args *>(ap);
	return stfs_rw(a->a_vp, a->a_uio, false);
}

int
stfs_write(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	return stfs_rw(a->a_vp, a->a_uio, true);
}

int
stfs_strategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	buf *bp = a->a_bp;
	stfs_node *n = &fs_of(a->a_vp->v_mount)->nodes[index_of(a->a_vp)];
	// The disk is plain memory, so the transfer finishes here: block 1 is copied from or to offset
	// 512. The residue is set before bufdone, which may release the buffer.
	size_t off = size_t(bp->b_lblkno) * STFS_BSIZE;
	if (bp->b_iocmd == BIO_READ)
		bcopy(n->disk + off, bp->b_data, size_t(bp->b_bcount));
	else
		bcopy(bp->b_data, n->disk + off, size_t(bp->b_bcount));
	bp->b_resid = 0;
	bufdone(bp);
	return 0;
}

int
stfs_reclaim(void *ap)
{
	auto *a = static_cast<vop_reclaim_args *>(ap);
	// Leaves the hash before the index is cleared, so that no lookup finds a vnode without its
	// node.
	vfs_hash_remove(a->a_vp);
	a->a_vp->v_data = nullptr;
	return 0;
}

int
stfs_mount(struct mount *mp, thread *)
{
	if (stfs_used >= 2)
		return ENOSPC;
	stfs *fs = &stfs_pool[stfs_used++];
	// Zeroing sets count to 0, which gives the root added below the index 0 that stfs_root asks
	// for.
	bzero(fs, sizeof(*fs));
	mp->mnt_data = fs;
	(void)stfs_add(fs, 0, "", VDIR);
	mp->mnt_stat.f_iosize = STFS_BSIZE;
	vfs_getnewfsid(mp);
	return 0;
}

int
stfs_unmount(struct mount *mp, int flags, thread *td)
{
	// Without MNT_FORCE a vnode still in use makes the unmount fail.
	return vflush(mp, 0, (flags & MNT_FORCE) ? FORCECLOSE : 0, td);
}

int
stfs_root(struct mount *mp, int flags, vnode **vpp, thread *)
{
	return stfs_vget(mp, 0, flags, vpp);
}

int stfs_statfs(struct mount *, statfs *, thread *) { return 0; }

vfsops stfs_vfsops = {stfs_mount, nullptr, stfs_unmount, stfs_root, nullptr, stfs_statfs,
	vfs_stdsync, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
vfsconf stfs_vfsconf = {VFS_VERSION, "stfs", &stfs_vfsops, 0, 0, 0, nullptr, {}};

int
lookup_err(const char *path, vnode **vpp)
{
	nameidata nd;
	// FOLLOW resolves a link in the last component too, which is what makes "/loop" run into
	// ELOOP. The vnode comes back referenced but unlocked, so callers release it with vrele; on
	// failure it is null.
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, curthread);
	int error = namei(&nd);
	*vpp = error == 0 ? nd.ni_vp : nullptr;
	return error;
}

void
vfs_selftest(void *)
{
	if (!selftest_enabled("vfs"))
		return;
	thread *td = curthread;
	bool ok = true;
	// The vector is filled before any vnode is made with it. Lookups enter the name cache first
	// and reach stfs_cachedlookup only on a miss.
	stfs_vnodeops.vop_default = &default_vnodeops;
	stfs_vnodeops.vop_lookup = vfs_cache_lookup;
	stfs_vnodeops.vop_cachedlookup = stfs_cachedlookup;
	stfs_vnodeops.vop_getattr = stfs_getattr;
	stfs_vnodeops.vop_access = vop_null;	// everything may be searched
	stfs_vnodeops.vop_readlink = stfs_readlink;
	stfs_vnodeops.vop_read = stfs_read;
	stfs_vnodeops.vop_write = stfs_write;
	stfs_vnodeops.vop_strategy = stfs_strategy;
	stfs_vnodeops.vop_reclaim = stfs_reclaim;
	stfs_vnodeops.vop_fsync = vop_stdfsync;
	int error = vfs_register(&stfs_vfsconf);
	printf("selftest: vfs register %d type %d\n", error, stfs_vfsconf.vfc_typenum);
	ok &= error == 0;

	// The root: mounted as the root mount does, without a covered vnode.
	struct mount *mp = vfs_mount_alloc(nullptr, &stfs_vfsconf, "/", td);
	mp->mnt_flag |= MNT_ROOTFS;
	error = stfs_mount(mp, td);
	mtx_lock(&mountlist_mtx);
	mountlist.insert_tail(mp);
	mtx_unlock(&mountlist_mtx);
	vnode *rvp = nullptr;
	if (error == 0)
		error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, td);
	if (error == 0) {
		// Only the lock is dropped; the reference passes to rootvnode.
		rootvnode = rvp;
		(void)VOP_UNLOCK(rvp, 0, td);
	}
	vfs_unbusy(mp, td);
	printf("selftest: vfs root mount %d\n", error);
	ok &= error == 0;
	stfs *fs = fs_of(mp);
	int a = stfs_add(fs, 0, "a", VDIR);
	int b = stfs_add(fs, a, "b", VDIR);
	(void)stfs_add(fs, b, "file", VREG);
	(void)stfs_add(fs, 0, "link", VLNK, "a/b");
	(void)stfs_add(fs, 0, "loop", VLNK, "loop");
	(void)stfs_add(fs, 0, "mnt", VDIR);

	vnode *vp;
	// The link's target is relative to the root directory, so this walks a, b and file and leaves
	// them in the name cache for the next lookup.
	error = lookup_err("/link/file", &vp);
	printf("selftest: vfs lookup /link/file %d\n", error);
	ok &= error == 0;
	if (vp != nullptr)
		vrele(vp);
	int before = fs->lookups;
	error = lookup_err("/a/b/file", &vp);
	printf("selftest: vfs cached lookup %d fs lookups %d\n", error, fs->lookups - before);
	ok &= error == 0 && fs->lookups == before;
	if (vp != nullptr) {
		char cwdbuf[64];
		char *path, *freebuf;
		int e = vn_fullpath(td, vp, &path, &freebuf);
		printf("selftest: vfs fullpath %d %s\n", e, e == 0 ? path : "-");
		ok &= e == 0 && strcmp(path, "/a/b/file") == 0;
		// path points into freebuf, so it is freed only after the comparison.
		if (e == 0)
			free(freebuf, M_TEMP);
		(void)cwdbuf;

		const char msg[] = "written through the buffer cache";
		char back[sizeof(msg)] = {};
		int e1 = vn_rdwr(UIO_WRITE, vp, const_cast<char *>(msg), sizeof(msg), 700,
		    UIO_SYSSPACE, 0, nullptr, nullptr, nullptr, td);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		// Writes the dirty block to the node's disk and drops the buffers, so the read below has
		// to come through stfs_strategy. The vnode must be locked for this and unlocked again
		// before vn_rdwr takes the lock itself.
		int e2 = vinvalbuf(vp, V_SAVE, td, 0, 0);
		(void)VOP_UNLOCK(vp, 0, td);
		int e3 = vn_rdwr(UIO_READ, vp, back, sizeof(back), 700, UIO_SYSSPACE, 0, nullptr,
		    nullptr, nullptr, td);
		bool same = bcmp(msg, back, sizeof(msg)) == 0;
		printf("selftest: vfs rdwr %d %d %d %s\n", e1, e2, e3, same ? "match" : "differ");
		ok &= e1 == 0 && e2 == 0 && e3 == 0 && same;
		vrele(vp);
	}
	error = lookup_err("/a/nothing", &vp);
	// The second miss can be answered by the negative entry that the first one left.
	int again = lookup_err("/a/nothing", &vp);
	printf("selftest: vfs missing %d %d\n", error, again);
	ok &= error == ENOENT && again == ENOENT;
	error = lookup_err("/loop", &vp);
	printf("selftest: vfs loop %d\n", error);
	ok &= error == ELOOP;

	// A second instance mounted on /mnt, crossed both ways, unmounted.
	error = kernel_vmount(0, "fstype", "stfs", "fspath", "/mnt", nullptr);
	// The -1 values keep the verdict negative if the mount fails and neither lookup runs.
	int down = -1, up = -1;
	if (error == 0) {
		down = lookup_err("/mnt", &vp);
		if (vp != nullptr) {
			ok &= vp->v_mount != mp;
			vrele(vp);
		}
		// The new instance holds nothing but its root, so "a" is found only if ".." leads back to
		// the first one.
		up = lookup_err("/mnt/../a", &vp);
		if (vp != nullptr)
			vrele(vp);
	}
	printf("selftest: vfs mount /mnt %d cross %d %d\n", error, down, up);
	ok &= error == 0 && down == 0 && up == 0;
	vfs_unmountall();
	printf("selftest: vfs unmounted all: mounts %s, vnodes %lu, dirty %d\n",
	    mountlist.empty() ? "none" : "left", numvnodes, numdirtybuffers);
	// A reference left by any lookup above would keep a vnode alive and show up in these counts.
	ok &= mountlist.empty() && numvnodes == 0 && numdirtybuffers == 0 && rootvnode == nullptr;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}

} // namespace

SYSINIT(vfs_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, vfs_selftest, nullptr);

} // namespace kernel
