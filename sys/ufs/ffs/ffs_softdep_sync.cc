// Soft-updates synchronisation: what fsync and the vnode and device syncs
// must write first so that everything a file's buffers depend on is on
// the disk when they return. Every flush drops lk around its I/O and
// vnode gets, then checks that the record it works on is still there.

#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/fs.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

int
softdep_fsync(vnode *vp)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	mount *mp = vp->v_mount;
	thread *td = curthread;
	mtx_lock(&lk);
	inodedep *id;
	if (inodedep_lookup(mp, ip->i_inum, 0, &id) == 0) {
		mtx_unlock(&lk);
		return 0;
	}
	// The caller wrote the inode and its data: only names may be left.
	if (id->id_inowait != nullptr || id->id_bufwait != nullptr ||
	    id->id_inoupdt.tqh_first != nullptr || id->id_newinoupdt.tqh_first != nullptr ||
	    id->id_extupdt.tqh_first != nullptr || id->id_newextupdt.tqh_first != nullptr)
		panic("softdep_fsync: pending ops");
	while (id->id_pendinghd != nullptr) {
		auto *wk = reinterpret_cast<worklist *>(id->id_pendinghd);
		if (wk->wk_type != D_DIRADD)
			panic("softdep_fsync: Unexpected type %s", TYPENAME(wk->wk_type));
		auto *da = reinterpret_cast<diradd *>(wk);
		pagedep *pd = (wk->wk_state & REPLACES_ENTRY) ?
		    da->da_un.dau_previous->dm_un.dmu_pagedep : da->da_un.dau_pagedep;
		uint32_t parentino = pd->pd_ino;
		int64_t lbn = pd->pd_lbn;
		bool fresh = (pd->pd_list.wk_state & FRESH_BLOCK) != 0;
		if ((wk->wk_state & (MKDIR_BODY | WRITTEN)) != WRITTEN)
			panic("softdep_fsync: dirty");
		bool flushparent = (wk->wk_state & MKDIR_PARENT) != 0 || fresh;
		// A vnode on its way out leaves its name to the normal flow.
		if (vp->v_iflag & VI_DOOMED)
			break;
		mtx_unlock(&lk);
		// The parent's lock comes before ours: never wait for it holding ours.
		vnode *pvp;
		int error = ffs_vget(mp, parentino, LK_EXCLUSIVE | LK_NOWAIT, &pvp);
		if (error != 0) {
			VOP_UNLOCK_VP(vp, td);
			error = ffs_vget(mp, parentino, LK_EXCLUSIVE, &pvp);
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
			if (error != 0)
				return error;
		}
		if (flushparent) {
			error = ffs_update(pvp, 1);
			if (error == 0 && fresh)
				error = ffs_syncvnode(pvp, MNT_WAIT);
			if (error != 0) {
				vput(pvp);
				return error;
			}
		}
		buf *bp;
		error = bread(pvp, lbn, int(logical_block_size(fs, VTOI(pvp)->i_size, lbn)),
		    td->td_ucred, &bp);
		if (error == 0)
			error = bwrite(bp);
		else
			brelse(bp);
		vput(pvp);
		if (error != 0)
			return error;
		mtx_lock(&lk);
		if (inodedep_lookup(mp, ip->i_inum, 0, &id) == 0)
			break;
	}
	mtx_unlock(&lk);
	return 0;
}

void
softdep_fsync_mountdev(vnode *vp)
{
	if (!vn_isdisk(vp, nullptr))
		panic("softdep_fsync_mountdev: vnode not a disk");
	bufobj *bo = &vp->v_bufobj;
	mtx_lock(&lk);
	mtx_lock(bo->bo_mtx);
	buf *nbp;
	for (buf *bp = bo->bo_dirty.bv_first; bp != nullptr; bp = nbp) {
		nbp = bp->b_bonext;
		if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_NOWAIT, nullptr) != 0)
			continue;
		if ((bp->b_flags & B_DELWRI) == 0)
			panic("softdep_fsync_mountdev: not dirty");
		// Only the maps with records wait here: their writes let the
		// records of the files go.
		auto *wk = static_cast<worklist *>(bp->b_dep);
		if (wk == nullptr || wk->wk_type != D_BMSAFEMAP || (bp->b_vflags & BV_BKGRDINPROG)) {
			BUF_UNLOCK(bp);
			continue;
		}
		mtx_unlock(bo->bo_mtx);
		mtx_unlock(&lk);
		bremfree(bp);
		bawrite(bp);
		mtx_lock(&lk);
		mtx_lock(bo->bo_mtx);
		// The list may have changed meanwhile.
		nbp = bo->bo_dirty.bv_first;
	}
	mtx_unlock(&lk);
	drain_output(vp);
	mtx_unlock(bo->bo_mtx);
}

int
flush_deplist(dep_queue<allocdirect> *q, int waitfor, int *errorp)
{
	kassert(mtx_owned(&lk));
	for (allocdirect *adp = q->tqh_first; adp != nullptr; adp = adp->ad_next.le_next) {
		if ((adp->ad_list.wk_state & DEPS_WRITTEN) || adp->ad_buf == nullptr)
			continue;
		buf *bp = getdirtybuf(adp->ad_buf, &lk, waitfor);
		if (bp == nullptr) {
			if (waitfor == MNT_NOWAIT)
				continue;
			return 1;
		}
		mtx_unlock(&lk);
		if (waitfor == MNT_NOWAIT) {
			bawrite(bp);
		} else {
			int error = bwrite(bp);
			if (error != 0)
				*errorp = error;
		}
		mtx_lock(&lk);
		return 1;
	}
	return 0;
}

int
flush_inodedep_deps(mount *mp, uint32_t ino)
{
	kassert(mtx_owned(&lk));
	int error = 0;
	int waitfor = MNT_NOWAIT;
	inodedep *id;
	for (;;) {
		if (error != 0)
			return error;
		// Lets completions that wait for lk run before we look.
		mtx_unlock(&lk);
		mtx_lock(&lk);
		if (inodedep_lookup(mp, ino, 0, &id) == 0)
			return 0;
		if (flush_deplist(&id->id_inoupdt, waitfor, &error) ||
		    flush_deplist(&id->id_newinoupdt, waitfor, &error) ||
		    flush_deplist(&id->id_extupdt, waitfor, &error) ||
		    flush_deplist(&id->id_newextupdt, waitfor, &error))
			continue;
		// First start every write, then wait on each.
		if (waitfor == MNT_WAIT)
			break;
		waitfor = MNT_WAIT;
	}
	if (inodedep_lookup(mp, ino, 0, &id) != 0)
		(void)free_inodedep(id);
	return 0;
}

int
flush_pagedep_deps(vnode *pvp, mount *mp, diradd **diraddhdp)
{
	kassert(mtx_owned(&lk));
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	int error = 0;
	diradd *da;
	while ((da = *diraddhdp) != nullptr) {
		// A new directory's ".." needs the parent's raised link count.
		if (da->da_list.wk_state & MKDIR_PARENT) {
			mtx_unlock(&lk);
			if ((error = ffs_update(pvp, 1)) != 0)
				break;
			mtx_lock(&lk);
			if (da != *diraddhdp)
				continue;
			if (da->da_list.wk_state & MKDIR_PARENT)
				panic("flush_pagedep_deps: MKDIR_PARENT");
		}
		// A new directory's own first block.
		if (da->da_list.wk_state & MKDIR_BODY) {
			mtx_unlock(&lk);
			vnode *vp;
			if ((error = ffs_vget(mp, da->da_newinum, LK_EXCLUSIVE, &vp)) != 0)
				break;
			// The first pass may skip blocks with records; the second does not.
			error = ffs_syncvnode(vp, MNT_NOWAIT);
			if (error == 0)
				error = ffs_syncvnode(vp, MNT_NOWAIT);
			if (error != 0) {
				vput(vp);
				break;
			}
			mtx_lock(vp->v_bufobj.bo_mtx);
			drain_output(vp);
			mtx_unlock(vp->v_bufobj.bo_mtx);
			vput(vp);
			mtx_lock(&lk);
			if (da != *diraddhdp)
				continue;
			if (da->da_list.wk_state & MKDIR_BODY)
				panic("flush_pagedep_deps: MKDIR_BODY");
		}
		// The named inode's map first, then the inode itself.
		uint32_t inum = da->da_newinum;
		bool moved = false;
		for (;;) {
			inodedep *id;
			if (inodedep_lookup(mp, inum, 0, &id) == 0)
				panic("flush_pagedep_deps: lost inode");
			if (id->id_list.wk_state & DEPS_WRITTEN)
				break;
			buf *bp = getdirtybuf(id->id_buf, &lk, MNT_WAIT);
			if (bp == nullptr)
				continue;
			mtx_unlock(&lk);
			if ((error = bwrite(bp)) != 0)
				break;
			mtx_lock(&lk);
			if (da != *diraddhdp) {
				moved = true;
				break;
			}
		}
		if (error != 0)
			break;
		if (moved)
			continue;
		mtx_unlock(&lk);
		buf *bp;
		error = bread(ump->ufsm_devvnode, frag_to_sector(fs, ino_to_frag(fs, inum)),
		    fs->fs_block_size, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			break;
		}
		if ((error = bwrite(bp)) != 0)
			break;
		mtx_lock(&lk);
		if (da == *diraddhdp)
			panic("flush_pagedep_deps: flush failed");
	}
	// Every error leaves the loop with lk released.
	if (error != 0)
		mtx_lock(&lk);
	return error;
}

namespace {

// The buffer a record of a dirty buffer waits for, or null.
buf *
record_buffer(worklist *wk)
{
	switch (wk->wk_type) {
	case D_ALLOCDIRECT:
		return (wk->wk_state & DEPS_WRITTEN) ? nullptr :
		    reinterpret_cast<allocdirect *>(wk)->ad_buf;
	case D_ALLOCINDIR:
		return (wk->wk_state & DEPS_WRITTEN) ? nullptr :
		    reinterpret_cast<allocindir *>(wk)->ai_buf;
	case D_MKDIR:
		return reinterpret_cast<mkdir *>(wk)->md_buf;
	case D_BMSAFEMAP:
		return reinterpret_cast<bmsafemap *>(wk)->sm_buf;
	default:
		return nullptr;
	}
}

// Writes what the records of the locked buffer bp wait for; lk held on
// entry and on a 0 return, released on an error.
int
flush_buffer_records(vnode *vp, mount *mp, buf *bp, int waitfor)
{
	kassert(mtx_owned(&lk));
	int error = 0;
	for (auto *wk = static_cast<worklist *>(bp->b_dep); wk != nullptr; wk = wk->wk_next) {
		switch (wk->wk_type) {
		case D_ALLOCDIRECT:
		case D_ALLOCINDIR:
		case D_MKDIR:
		case D_BMSAFEMAP: {
			buf *nbp = record_buffer(wk);
			if (nbp == nullptr)
				continue;
			nbp = getdirtybuf(nbp, &lk, waitfor);
			if (nbp == nullptr)
				continue;
			mtx_unlock(&lk);
			if (waitfor == MNT_NOWAIT)
				bawrite(nbp);
			else if ((error = bwrite(nbp)) != 0)
				return error;
			mtx_lock(&lk);
			break;
		}
		case D_INDIRDEP: {
			auto *ir = reinterpret_cast<indirdep *>(wk);
		restart:
			for (allocindir *aip = ir->ir_deplisthd; aip != nullptr;
			     aip = aip->ai_next.le_next) {
				if (aip->ai_list.wk_state & DEPS_WRITTEN)
					continue;
				buf *nbp = getdirtybuf(aip->ai_buf, &lk, MNT_WAIT);
				if (nbp == nullptr)
					goto restart;
				mtx_unlock(&lk);
				if ((error = bwrite(nbp)) != 0)
					return error;
				mtx_lock(&lk);
				goto restart;
			}
			break;
		}
		case D_PAGEDEP: {
			auto *pd = reinterpret_cast<pagedep *>(wk);
			for (diradd *&head : pd->pd_diraddhd) {
				if (head == nullptr)
					continue;
				if ((error = flush_pagedep_deps(vp, mp, &head)) != 0) {
					mtx_unlock(&lk);
					return error;
				}
			}
			break;
		}
		case D_INODEDEP:
			if ((error = flush_inodedep_deps(mp,
			     reinterpret_cast<inodedep *>(wk)->id_ino)) != 0) {
				mtx_unlock(&lk);
				return error;
			}
			break;
		default:
			panic("softdep_sync_metadata: Unknown type %s", TYPENAME(wk->wk_type));
		}
	}
	return 0;
}

} // namespace

int
softdep_sync_metadata(vnode *vp)
{
	mount *mp = vp->v_mount;
	if ((mp->mnt_flag & MNT_SOFTDEP) == 0)
		return 0;
	mtx_lock(&lk);
	int error = flush_inodedep_deps(mp, VTOI(vp)->i_inum);
	mtx_unlock(&lk);
	if (error != 0)
		return error;
	bufobj *bo = &vp->v_bufobj;
	// Pass 1 starts every write, pass 2 waits on each.
	static constexpr int passes[] = {MNT_NOWAIT, MNT_WAIT};
	for (int waitfor : passes) {
		mtx_lock(bo->bo_mtx);
		drain_output(vp);
		buf *bp = nullptr;
		while (bo->bo_dirty.bv_first != nullptr &&
		    (bp = getdirtybuf(bo->bo_dirty.bv_first, bo->bo_mtx, MNT_WAIT)) == nullptr)
			;
		mtx_unlock(bo->bo_mtx);
		if (bp == nullptr)
			return 0;
		while (bp != nullptr) {
			// A snapshot's copy-on-write may lock this buffer again.
			bp->b_lock.lk_flags |= LK_CANRECURSE;
			mtx_lock(&lk);
			error = flush_buffer_records(vp, mp, bp, waitfor);
			if (error != 0) {
				bp->b_lock.lk_flags &= ~LK_CANRECURSE;
				bawrite(bp);
				return error;
			}
			mtx_unlock(&lk);
			mtx_lock(bo->bo_mtx);
			buf *nbp = nullptr;
			while (bp->b_bonext != nullptr &&
			    (nbp = getdirtybuf(bp->b_bonext, bo->bo_mtx, MNT_WAIT)) == nullptr)
				;
			mtx_unlock(bo->bo_mtx);
			bp->b_lock.lk_flags &= ~LK_CANRECURSE;
			bawrite(bp);
			bp = nbp;
		}
	}
	mtx_lock(bo->bo_mtx);
	drain_output(vp);
	mtx_unlock(bo->bo_mtx);
	return 0;
}

} // namespace kernel
