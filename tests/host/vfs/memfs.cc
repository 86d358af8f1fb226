// The in-memory test file system.

#include "memfs.h"

#include <cstring>

#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "sys/ucred.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a tree of memfs_node objects per mount and serves vnode and mount operations from it.
// Nodes hold names, attributes and file bytes and outlive their vnodes, which memfs_vget_node
// makes on demand and memfs_reclaim detaches. A lookup goes through the name cache and reaches
// memfs_cachedlookup on a miss. File data passes from memfs_read and memfs_write through the
// buffer cache to memfs_strategy, which copies to or from the node's disk array. An unlinked node
// lives on until its vnode is reclaimed; unmounting deletes whatever remains. Counters and
// switches in memfs_mount let a test observe or disturb these steps.
memfs_mount *
memfs_of(struct mount *mp)
{
	return static_cast<memfs_mount *>(mp->mnt_data);
}

memfs_node *
memfs_node_of(vnode *vp)
{
	return static_cast<memfs_node *>(vp->v_data);
}

// Makes a node without a vnode, so a test can build a tree directly. The mount's nodes map owns
// it; the directory entry is a second pointer to it. An existing entry of the same name is
// silently replaced, so callers that care check first, as make_node does.
memfs_node *
memfs_add(struct mount *mp, memfs_node *dir, const std::string &name, vtype type,
    const std::string &target)
{
	memfs_mount *fs = memfs_of(mp);
	auto *n = new memfs_node;
	n->type = type;
	n->ino = fs->next_ino++;
	n->parent = dir;
	n->target = target;
	n->mode = type == VREG ? 0644 : 0755;
	if (type == VLNK)
		n->size = target.size();
	fs->nodes[n->ino] = n;
	// Null only for the root, whose missing parent makes ".." resolve to the root itself.
	if (dir != nullptr)
		dir->entries[name] = n;
	return n;
}

namespace {

// The vnode of node, locked with flags and referenced.
int
memfs_vget_node(struct mount *mp, memfs_node *n, int flags, vnode **vpp)
{
	thread *td = curthread;
	// A hit comes back already locked and referenced; success with a null vnode means that none
	// exists for this inode number yet.
	int error = vfs_hash_get(mp, n->ino, flags, td, vpp, nullptr, nullptr);
	if (error != 0 || *vpp != nullptr)
		return error;
	vnode *vp;
	(void)getnewvnode("memfs", mp, &memfs_vnodeops, &vp);
	// The vnode must be complete before vfs_hash_insert, because from then on other threads can
	// find it.
	vp->v_data = n;
	vp->v_type = n->type;
	if (n == memfs_of(mp)->root)
		vp->v_vflag |= VV_ROOT;
	// Non-null when another thread inserted a vnode for the same node first. That one is returned,
	// so a node never has two vnodes in use.
	vnode *found;
	error = vfs_hash_insert(vp, n->ino, flags, td, &found, nullptr, nullptr);
	if (error != 0)
		return error;
	*vpp = found != nullptr ? found : vp;
	return 0;
}

int
memfs_cachedlookup(void *ap)
{
	auto *a = static_cast<vop_cachedlookup_args *>(ap);
	vnode *dvp = a->a_dvp;
	componentname *cnp = a->a_cnp;
	memfs_node *dn = memfs_node_of(dvp);
	memfs_of(dvp->v_mount)->lookups++;
	*a->a_vpp = nullptr;
	std::string name(cnp->cn_nameptr, size_t(cnp->cn_namelen));
	bool last = (cnp->cn_flags & ISLASTCN) != 0;
	if (name == ".") {
		// The directory is already locked by the caller, so another reference is enough; locking
		// it again could deadlock.
		vref(dvp);
		*a->a_vpp = dvp;
		return 0;
	}
	if (name == "..") {
		// Locks are taken from parent to child, so the child is unlocked before the parent is
		// locked and relocked afterwards. Holding it could deadlock against a thread walking down.
		// The relock happens on failure too, since the caller expects dvp locked.
		memfs_node *p = dn->parent != nullptr ? dn->parent : dn;
		(void)VOP_UNLOCK(dvp, 0, cnp->cn_thread);
		int error = memfs_vget_node(dvp->v_mount, p, cnp->cn_lkflags, a->a_vpp);
		(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, cnp->cn_thread);
		if (error == 0 && (cnp->cn_flags & MAKEENTRY))
			cache_enter(dvp, *a->a_vpp, cnp);
		return error;
	}
	auto it = dn->entries.find(name);
	if (it == dn->entries.end()) {
		// Tells the caller that the name is free and the directory is usable, so it can go on to
		// create or rename into it. A missing middle component still gets ENOENT.
		if (last && (cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME))
			return EJUSTRETURN;
		// Entering a null vnode caches the absence, so repeated lookups of a missing name need not
		// come here again.
		if ((cnp->cn_flags & MAKEENTRY) && cnp->cn_nameiop != CREATE)
			cache_enter(dvp, nullptr, cnp);
		return ENOENT;
	}
	int error = memfs_vget_node(dvp->v_mount, it->second, cnp->cn_lkflags, a->a_vpp);
	if (error == 0 && (cnp->cn_flags & MAKEENTRY))
		cache_enter(dvp, *a->a_vpp, cnp);
	return error;
}

int
memfs_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	memfs_node *n = memfs_node_of(a->a_vp);
	return vaccess(n->type, n->mode, n->uid, n->gid, a->a_mode, a->a_cred, nullptr);
}

int
memfs_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	memfs_node *n = memfs_node_of(a->a_vp);
	vattr *va = a->a_vap;
	// Marks every field as unset first, so those not filled in below read as VNOVAL rather than as
	// stale memory.
	vattr_null(va);
	va->va_type = n->type;
	va->va_mode = n->mode;
	va->va_uid = n->uid;
	va->va_gid = n->gid;
	va->va_nlink = int16_t(n->nlink);
	va->va_fileid = n->ino;
	va->va_fsid = uint32_t(a->a_vp->v_mount != nullptr ?
	    a->a_vp->v_mount->mnt_stat.f_fsid.val[0] : 0);
	va->va_size = n->size;
	va->va_blocksize = MEMFS_BSIZE;
	va->va_flags = n->flags;
	va->va_rdev = n->rdev;
	va->va_atime = n->atime;
	va->va_mtime = n->mtime;
	va->va_birthtime = n->birthtime;
	va->va_bytes = n->size;
	va->va_gen = 7;
	return 0;
}

int
memfs_setattr(void *ap)
{
	auto *a = static_cast<vop_setattr_args *>(ap);
	memfs_node *n = memfs_node_of(a->a_vp);
	// VNOVAL means "leave alone". It is cast to each field's own width, because an unsigned 16-bit
	// mode would never compare equal to a plain -1.
	if (a->a_vap->va_mode != uint16_t(VNOVAL))
		n->mode = a->a_vap->va_mode;
	if (a->a_vap->va_uid != uid_t(VNOVAL))
		n->uid = a->a_vap->va_uid;
	if (a->a_vap->va_gid != gid_t(VNOVAL))
		n->gid = a->a_vap->va_gid;
	if (a->a_vap->va_flags != uint32_t(VNOVAL))
		n->flags = a->a_vap->va_flags;
	if (a->a_vap->va_atime.tv_sec != VNOVAL)
		n->atime = a->a_vap->va_atime;
	if (a->a_vap->va_mtime.tv_sec != VNOVAL)
		n->mtime = a->a_vap->va_mtime;
	if (a->a_vap->va_birthtime.tv_sec != VNOVAL)
		n->birthtime = a->a_vap->va_birthtime;
	// Truncation works in order: set the size, drop the buffers past it, cut the disk array, then
	// clear the rest of the last block. For a size of 1500, keep is 2048 and on is 476, so bytes
	// 476 to 1023 of block 1 become zero. Without this, extending the file later would expose the
	// old bytes.
	if (a->a_vap->va_size != uint64_t(VNOVAL)) {
		vnode *vp = a->a_vp;
		n->size = a->a_vap->va_size;
		(void)vtruncbuf(vp, a->a_cred, nullptr, off_t(n->size), MEMFS_BSIZE);
		// Freed blocks read back as zeros, and so does the tail of the
		// last block.
		uint64_t keep = (n->size + MEMFS_BSIZE - 1) / MEMFS_BSIZE * MEMFS_BSIZE;
		if (n->disk.size() > keep)
			n->disk.resize(keep);
		int on = int(n->size % MEMFS_BSIZE);
		if (on != 0) {
			buf *bp;
			if (bread(vp, int64_t(n->size / MEMFS_BSIZE), MEMFS_BSIZE, a->a_cred, &bp) != 0) {
				brelse(bp);
				return EIO;
			}
			memset(bp->b_data + on, 0, size_t(MEMFS_BSIZE - on));
			bdwrite(bp);
		}
	}
	return 0;
}

// Shared by create, mkdir, symlink and mknod. The node is linked into the directory before its
// vnode is made, and the vnode is returned exclusively locked. An unset mode keeps the default
// from memfs_add, and the owner comes from the caller's credential.
int
make_node(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap, vtype type,
    const std::string &target = "")
{
	memfs_node *dn = memfs_node_of(dvp);
	std::string name(cnp->cn_nameptr, size_t(cnp->cn_namelen));
	if (dn->entries.count(name))
		return EEXIST;
	memfs_node *n = memfs_add(dvp->v_mount, dn, name, type, target);
	if (vap->va_mode != uint16_t(VNOVAL))
		n->mode = vap->va_mode;
	if (cnp->cn_cred != nullptr)
		n->uid = cnp->cn_cred->cr_uid;
	return memfs_vget_node(dvp->v_mount, n, LK_EXCLUSIVE, vpp);
}

int
memfs_create(void *ap)
{
	auto *a = static_cast<vop_create_args *>(ap);
	return make_node(a->a_dvp, a->a_vpp, a->a_cnp, a->a_vap, VREG);
}

int
memfs_mkdir(void *ap)
{
	auto *a = static_cast<vop_mkdir_args *>(ap);
	return make_node(a->a_dvp, a->a_vpp, a->a_cnp, a->a_vap, VDIR);
}

int
memfs_symlink(void *ap)
{
	auto *a = static_cast<vop_symlink_args *>(ap);
	return make_node(a->a_dvp, a->a_vpp, a->a_cnp, a->a_vap, VLNK, a->a_target);
}

int
memfs_remove(void *ap)
{
	auto *a = static_cast<vop_remove_args *>(ap);
	memfs_node *dn = memfs_node_of(a->a_dvp);
	std::string name(a->a_cnp->cn_nameptr, size_t(a->a_cnp->cn_namelen));
	auto it = dn->entries.find(name);
	if (it == dn->entries.end())
		return ENOENT;
	// Only the name goes away here. The node stays usable through open vnodes and is freed by
	// memfs_reclaim once its link count is zero.
	it->second->nlink--;
	dn->entries.erase(it);
	cache_purge(a->a_vp);
	return 0;
}

int
memfs_mknod(void *ap)
{
	auto *a = static_cast<vop_mknod_args *>(ap);
	int error = make_node(a->a_dvp, a->a_vpp, a->a_cnp, a->a_vap, a->a_vap->va_type);
	if (error == 0)
		memfs_node_of(*a->a_vpp)->rdev = a->a_vap->va_rdev;
	return error;
}

int
memfs_link(void *ap)
{
	auto *a = static_cast<vop_link_args *>(ap);
	memfs_node *dn = memfs_node_of(a->a_tdvp);
	std::string name(a->a_cnp->cn_nameptr, size_t(a->a_cnp->cn_namelen));
	// Checked before the link count changes, so a duplicate name leaves both the directory and the
	// node as they were.
	if (dn->entries.count(name))
		return EEXIST;
	memfs_node *n = memfs_node_of(a->a_vp);
	dn->entries[name] = n;
	n->nlink++;
	return 0;
}

int
memfs_rmdir(void *ap)
{
	auto *a = static_cast<vop_rmdir_args *>(ap);
	memfs_node *dn = memfs_node_of(a->a_dvp);
	memfs_node *n = memfs_node_of(a->a_vp);
	if (!n->entries.empty())
		return ENOTEMPTY;
	std::string name(a->a_cnp->cn_nameptr, size_t(a->a_cnp->cn_namelen));
	if (dn->entries.erase(name) == 0)
		return ENOENT;
	// Directories do not count "." or subdirectories as links, so zero simply marks the node for
	// deletion at reclaim.
	n->nlink = 0;
	cache_purge(a->a_vp);
	cache_purge(a->a_dvp);
	return 0;
}

// Consumes the references and locks of all four vnodes.
int
memfs_rename(void *ap)
{
	auto *a = static_cast<vop_rename_args *>(ap);
	memfs_node *fdn = memfs_node_of(a->a_fdvp), *tdn = memfs_node_of(a->a_tdvp);
	std::string fname(a->a_fcnp->cn_nameptr, size_t(a->a_fcnp->cn_namelen));
	std::string tname(a->a_tcnp->cn_nameptr, size_t(a->a_tcnp->cn_namelen));
	int error = 0;
	auto it = fdn->entries.find(fname);
	if (it == fdn->entries.end()) {
		// Failures only set error, because the references and locks at the end must be released on
		// every path.
		error = ENOENT;
	} else if (a->a_tvp != nullptr && !memfs_node_of(a->a_tvp)->entries.empty()) {
		error = ENOTEMPTY;
	} else {
		memfs_node *n = it->second;
		if (a->a_tvp != nullptr) {
			// The replaced target loses its link and is freed later through inactive and reclaim.
			// Its directory entry is overwritten below.
			memfs_node_of(a->a_tvp)->nlink--;
			cache_purge(a->a_tvp);
		}
		fdn->entries.erase(it);
		tdn->entries[tname] = n;
		// Keeps ".." correct after a directory moves to another parent.
		if (n->type == VDIR)
			n->parent = tdn;
		cache_purge(a->a_fvp);
		cache_purge(a->a_fdvp);
		cache_purge(a->a_tdvp);
	}
	// When both are the same vnode it holds two references but one lock, so this drops a reference
	// and leaves the unlock to the vput of a_tvp.
	if (a->a_tdvp == a->a_tvp)
		vrele(a->a_tdvp);
	else
		vput(a->a_tdvp);
	if (a->a_tvp != nullptr)
		vput(a->a_tvp);
	// The source vnodes arrive referenced but unlocked, hence vrele and not vput.
	vrele(a->a_fdvp);
	vrele(a->a_fvp);
	return error;
}

// Entries ".", ".." and the names, the offset counting entries.
int
memfs_readdir(void *ap)
{
	auto *a = static_cast<vop_readdir_args *>(ap);
	memfs_node *dn = memfs_node_of(a->a_vp);
	uio *uio = a->a_uio;
	std::vector<std::pair<std::string, memfs_node *>> all;
	all.emplace_back(".", dn);
	all.emplace_back("..", dn->parent != nullptr ? dn->parent : dn);
	for (auto &kv : dn->entries)
		all.emplace_back(kv.first, kv.second);
	// Offset 0 is ".", 1 is "..", and 2 is the first name in map order. A directory holding "d"
	// and "e" therefore ends at offset 4.
	off_t i = uio->uio_offset;
	int error = 0;
	for (; i >= 0 && i < off_t(all.size()); i++) {
		dirent d{};
		d.d_fileno = all[size_t(i)].second->ino;
		d.d_namlen = uint8_t(all[size_t(i)].first.size());
		d.d_reclen = GENERIC_DIRSIZ(d.d_namlen);
		d.d_type = all[size_t(i)].second->type == VDIR ? DT_DIR : DT_REG;
		memcpy(d.d_name, all[size_t(i)].first.data(), d.d_namlen);
		// A record is never split. The index stays on the entry that did not fit, so the next call
		// starts with it.
		if (d.d_reclen > uio->uio_resid)
			break;
		if ((error = uiomove(&d, d.d_reclen, uio)) != 0)
			break;
	}
	// Replaces the byte count that uiomove added to the offset with the entry index.
	uio->uio_offset = i;
	if (a->a_eofflag != nullptr)
		*a->a_eofflag = i >= off_t(all.size());
	return error;
}

int
memfs_readlink(void *ap)
{
	auto *a = static_cast<vop_readlink_args *>(ap);
	memfs_node *n = memfs_node_of(a->a_vp);
	return uiomove(const_cast<char *>(n->target.data()), int(n->target.size()), a->a_uio);
}

int
memfs_read(void *ap)
{
	auto *a = static_cast<vop_read_args *>(ap);
	vnode *vp = a->a_vp;
	memfs_node *n = memfs_node_of(vp);
	uio *uio = a->a_uio;
	if (vp->v_type == VDIR)
		return EISDIR;
	// Each pass handles one block, and uiomove advances the offset and the residual. Reading 100
	// bytes at offset 1000 of a large file takes 24 bytes from block 0, then 76 from block 1. At
	// or past the end of the file nothing is moved and the result is 0.
	while (uio->uio_resid > 0 && uint64_t(uio->uio_offset) < n->size) {
		int64_t lbn = uio->uio_offset / MEMFS_BSIZE;
		int on = int(uio->uio_offset % MEMFS_BSIZE);
		int len = MEMFS_BSIZE - on;
		if (uint64_t(len) > n->size - uint64_t(uio->uio_offset))
			len = int(n->size - uint64_t(uio->uio_offset));
		if (len > uio->uio_resid)
			len = uio->uio_resid;
		buf *bp;
		int error;
		if (memfs_of(vp->v_mount)->cluster_io)
			error = cluster_read(vp, n->size, lbn, MEMFS_BSIZE, a->a_cred,
			    on + uio->uio_resid, a->a_ioflag >> 16, &bp);
		else
			error = bread(vp, lbn, MEMFS_BSIZE, a->a_cred, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		error = uiomove(bp->b_data + on, len, uio);
		bqrelse(bp);
		if (error != 0)
			return error;
	}
	return 0;
}

int
memfs_write(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	vnode *vp = a->a_vp;
	memfs_node *n = memfs_node_of(vp);
	uio *uio = a->a_uio;
	if (a->a_ioflag & IO_APPEND)
		uio->uio_offset = off_t(n->size);
	while (uio->uio_resid > 0) {
		int64_t lbn = uio->uio_offset / MEMFS_BSIZE;
		int on = int(uio->uio_offset % MEMFS_BSIZE);
		int len = MEMFS_BSIZE - on;
		if (len > uio->uio_resid)
			len = uio->uio_resid;
		buf *bp;
		// A full block is overwritten entirely, so its old contents need not be read. A partial
		// one is read first to preserve the bytes around the write.
		if (on == 0 && len == MEMFS_BSIZE) {
			bp = getblk(vp, lbn, MEMFS_BSIZE, 0, 0, 0);
		} else {
			int error = bread(vp, lbn, MEMFS_BSIZE, a->a_cred, &bp);
			if (error != 0) {
				brelse(bp);
				return error;
			}
		}
		int error = uiomove(bp->b_data + on, len, uio);
		// Updated before the error check, so bytes that a failing uiomove did copy are covered by
		// the size. The size only grows here.
		if (uint64_t(uio->uio_offset) > n->size)
			n->size = uint64_t(uio->uio_offset);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		// Synchronous writes wait and report their error. The other two paths delay the write, so
		// an I/O failure there does not show up in this call's result.
		if (a->a_ioflag & IO_SYNC) {
			error = bwrite(bp);
		} else if (memfs_of(vp->v_mount)->cluster_io && on + len == MEMFS_BSIZE) {
			// Mapped, as a disk file system's block allocation leaves it.
			if (bp->b_blkno == bp->b_lblkno)
				(void)VOP_BMAP(vp, lbn, nullptr, &bp->b_blkno, nullptr, nullptr);
			bp->b_flags |= B_CLUSTEROK;
			cluster_write(vp, bp, n->size, a->a_ioflag >> 16);
		} else {
			bdwrite(bp);
		}
		if (error != 0)
			return error;
	}
	return 0;
}

// Blocks map one to one onto the node's disk; bmap_run says how many
// follow each block contiguously.
int
memfs_bmap(void *ap)
{
	auto *a = static_cast<vop_bmap_args *>(ap);
	if (memfs_of(a->a_vp->v_mount)->on_bmap != nullptr)
		memfs_of(a->a_vp->v_mount)->on_bmap();
	// The default mapping scales by the mount's f_iosize: with 1024-byte blocks and 512-byte disk
	// units, block 3 maps to disk block 6.
	int error = vop_stdbmap(ap);
	if (error == 0 && a->a_runp != nullptr) {
		// Like a disk file system, never more than the largest transfer.
		int maxrun = a->a_vp->v_mount->mnt_iosize_max / MEMFS_BSIZE - 1;
		// The run excludes the block itself, hence the minus one above: a limit of 65536 bytes
		// allows 63 following blocks, 64 in all.
		int run = memfs_of(a->a_vp->v_mount)->bmap_run;
		*a->a_runp = run < maxrun ? run : maxrun;
	}
	return error;
}

int
memfs_strategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	buf *bp = a->a_bp;
	memfs_node *n = memfs_node_of(a->a_vp);
	memfs_mount *fs = memfs_of(a->a_vp->v_mount);
	// Like a disk file system's strategy: map a block not mapped yet.
	if (bp->b_blkno == bp->b_lblkno) {
		(void)VOP_BMAP(a->a_vp, bp->b_lblkno, nullptr, &bp->b_blkno, nullptr, nullptr);
		// The byte offset must follow the new mapping: disk block 6 gives 3072, which is where
		// block 3 starts in the disk array.
		bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	}
	size_t off = size_t(bp->b_iooffset);
	// Recorded before the outcome is known, so writes made to fail are listed as well.
	fs->transfers.push_back({bp->b_iocmd, long(off), bp->b_bcount});
	// Growing the array fills it with zeros, so a block never written reads as zeros and the
	// copies below stay in bounds.
	if (n->disk.size() < off + size_t(bp->b_bcount))
		n->disk.resize(off + size_t(bp->b_bcount));
	if (bp->b_iocmd == BIO_READ) {
		fs->strategy_reads++;
		memcpy(bp->b_data, n->disk.data() + off, size_t(bp->b_bcount));
	} else {
		fs->strategy_writes++;
		// Each failed write uses up one count, leaves the disk array unchanged and completes at
		// once, even while asynchronous I/O is being held.
		if (fs->fail_writes > 0) {
			fs->fail_writes--;
			bp->b_error = EIO;
			bp->b_ioflags |= BIO_ERROR;
			bufdone(bp);
			return 0;
		}
		memcpy(n->disk.data() + off, bp->b_data, size_t(bp->b_bcount));
	}
	bp->b_resid = 0;
	// The data has already been copied; only the completion is postponed, so the buffer stays busy
	// until memfs_complete_held.
	if (fs->strategy_async_hold && (bp->b_flags & B_ASYNC)) {
		fs->held.push_back(bp);
		return 0;
	}
	bufdone(bp);
	return 0;
}

int
memfs_inactive(void *ap)
{
	auto *a = static_cast<vop_inactive_args *>(ap);
	memfs_node *n = memfs_node_of(a->a_vp);
	n->inactive_calls++;
	// Recycling an unlinked file's vnode now leads to memfs_reclaim, which frees the node instead
	// of leaving it until unmount.
	if (n->nlink <= 0)
		(void)vrecycle(a->a_vp, a->a_td);
	return 0;
}

int
memfs_reclaim(void *ap)
{
	auto *a = static_cast<vop_reclaim_args *>(ap);
	vnode *vp = a->a_vp;
	// Removed from the hash first, so no lookup can find a vnode whose node is about to be
	// detached.
	vfs_hash_remove(vp);
	memfs_node *n = memfs_node_of(vp);
	// A node that still has links is kept with its data, and the next lookup gives it a new vnode.
	if (n != nullptr && n->nlink <= 0 && vp->v_mount != nullptr) {
		memfs_of(vp->v_mount)->nodes.erase(n->ino);
		delete n;
	}
	vp->v_data = nullptr;
	return 0;
}

int
memfs_mount_op(struct mount *mp, thread *)
{
	// An update keeps the existing tree; building a new one would lose every file.
	if (mp->mnt_flag & MNT_UPDATE)
		return 0;
	auto *fs = new memfs_mount;
	// Must precede memfs_add, which reaches the inode counter and the node map through mnt_data.
	mp->mnt_data = fs;
	fs->root = memfs_add(mp, nullptr, "", VDIR);
	mp->mnt_stat.f_iosize = MEMFS_BSIZE;
	mp->mnt_kern_flag |= MNTK_MPSAFE;
	vfs_getnewfsid(mp);
	vfs_mountedfrom(mp, "memfs");
	return 0;
}

int
memfs_unmount(struct mount *mp, int mntflags, thread *td)
{
	// Flushing comes first because reclaiming vnodes still uses the nodes and the map. If a vnode
	// is busy and the unmount is not forced, the error returns with the file system intact.
	int error = vflush(mp, 0, (mntflags & MNT_FORCE) ? FORCECLOSE : 0, td);
	if (error != 0)
		return error;
	memfs_mount *fs = memfs_of(mp);
	for (auto &kv : fs->nodes)
		delete kv.second;
	delete fs;
	mp->mnt_data = nullptr;
	return 0;
}

int
memfs_root(struct mount *mp, int flags, vnode **vpp, thread *)
{
	return memfs_vget_node(mp, memfs_of(mp)->root, flags, vpp);
}

int
memfs_statfs(struct mount *mp, statfs *sbp, thread *)
{
	sbp->f_iosize = MEMFS_BSIZE;
	sbp->f_bsize = MEMFS_BSIZE;
	sbp->f_files = memfs_of(mp)->nodes.size();
	return 0;
}

int
memfs_sync(struct mount *mp, int waitfor, thread *td)
{
	memfs_of(mp)->sync_calls++;
	return vfs_stdsync(mp, waitfor, td);
}

int
memfs_vptofh(vnode *vp, void *fhp)
{
	auto *f = static_cast<fid *>(fhp);
	f->fid_len = sizeof(uint32_t);
	memcpy(f->fid_data, &memfs_node_of(vp)->ino, sizeof(uint32_t));
	return 0;
}

int
memfs_fhtovp(struct mount *mp, void *fhp, vnode **vpp)
{
	auto *f = static_cast<fid *>(fhp);
	uint32_t ino;
	memcpy(&ino, f->fid_data, sizeof(ino));
	auto it = memfs_of(mp)->nodes.find(ino);
	// Inode numbers are handed out in increasing order, so the handle of a deleted file finds
	// nothing and gets ESTALE instead of reaching a newer file.
	if (f->fid_len != sizeof(uint32_t) || it == memfs_of(mp)->nodes.end()) {
		*vpp = nullptr;
		return ESTALE;
	}
	return memfs_vget_node(mp, it->second, LK_EXCLUSIVE, vpp);
}

vfsops memfs_vfsops = [] {
	vfsops o{};
	o.vfs_mount = memfs_mount_op;
	o.vfs_unmount = memfs_unmount;
	o.vfs_root = memfs_root;
	o.vfs_statfs = memfs_statfs;
	o.vfs_sync = memfs_sync;
	o.vfs_vptofh = memfs_vptofh;
	o.vfs_fhtovp = memfs_fhtovp;
	return o;
}();

} // namespace

void
memfs_complete_held(struct mount *mp)
{
	memfs_mount *fs = memfs_of(mp);
	std::vector<buf *> held;
	// Swapped out before completing, so a completion that causes another held transfer adds to
	// fs->held and not to the vector being walked. Such a transfer waits for the next call.
	held.swap(fs->held);
	for (buf *bp : held)
		bufdone(bp);
}

vnodeops memfs_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	// The cache answers first and calls vop_cachedlookup on a miss, which is why the lookups
	// counter sees only uncached lookups.
	v.vop_lookup = vfs_cache_lookup;
	v.vop_cachedlookup = memfs_cachedlookup;
	v.vop_access = memfs_access;
	v.vop_getattr = memfs_getattr;
	v.vop_setattr = memfs_setattr;
	v.vop_create = memfs_create;
	v.vop_mkdir = memfs_mkdir;
	v.vop_symlink = memfs_symlink;
	v.vop_remove = memfs_remove;
	v.vop_readlink = memfs_readlink;
	v.vop_mknod = memfs_mknod;
	v.vop_link = memfs_link;
	v.vop_rmdir = memfs_rmdir;
	v.vop_rename = memfs_rename;
	v.vop_readdir = memfs_readdir;
	v.vop_read = memfs_read;
	v.vop_write = memfs_write;
	v.vop_strategy = memfs_strategy;
	v.vop_bmap = memfs_bmap;
	v.vop_inactive = memfs_inactive;
	v.vop_reclaim = memfs_reclaim;
	v.vop_fsync = vop_stdfsync;
	v.vop_pathconf = vop_stdpathconf;
	return v;
}();

vfsconf memfs_vfsconf = {VFS_VERSION, "memfs", &memfs_vfsops, 0, 0, 0, nullptr, {}};

} // namespace kernel
