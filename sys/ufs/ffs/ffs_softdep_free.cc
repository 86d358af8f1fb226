// Truncation and file freeing under soft updates: blocks and inodes go
// back to the free maps only once nothing on disk can name them, and the
// records of abandoned changes are dropped.

#include "sys/systm.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

namespace {

// Takes blocks and inodes away from files and returns them to the free maps when the order of
// writes allows. softdep_setup_freeblocks moves an inode's pointers into a freeblks record, zeroes
// them, and drops the records and dirty buffers of the truncated part; handle_workitem_freeblocks
// later frees what the record names, using indir_trunc for indirect blocks. softdep_freefile and
// handle_workitem_freefile split the freeing of the inode in the same way. Records change under
// lk, while the pending totals in the superblock change under ufsm_lock; the two handlers take
// both themselves, so they are entered without either.
template <class T>
void
queue_remove(dep_queue<T> *q, T *rec, dep_link<T> T::*link)
{
	// le_prev is the address of the pointer to rec, so unlinking works the same at the head;
	// removing the last record moves tqh_last back to that address.
	if ((rec->*link).le_next != nullptr)
		((rec->*link).le_next->*link).le_prev = (rec->*link).le_prev;
	else
		q->tqh_last = (rec->*link).le_prev;
	*(rec->*link).le_prev = (rec->*link).le_next;
}

// The sectors of a UFS2 inode's extended area, in whole fragments.
int64_t
ext_sectors(inode *ip)
{
	if (!I_IS_UFS2(ip))
		return 0;
	superblock *fs = ip->i_super;
	int64_t frags = (int64_t(ip->i_dinode.din2->dn_ext_size) + fs->fs_frag_size - 1) /
	    fs->fs_frag_size;
	return frag_to_sector(fs, frags);
}

bool
queue_empty(const dep_queue<allocdirect> &q)
{
	return q.tqh_first == nullptr;
}

bool
inodedep_empty(const inodedep *id)
{
	return id->id_pendinghd == nullptr && id->id_bufwait == nullptr &&
	    id->id_inowait == nullptr && queue_empty(id->id_inoupdt) &&
	    queue_empty(id->id_newinoupdt) && queue_empty(id->id_extupdt) &&
	    queue_empty(id->id_newextupdt);
}

} // namespace

// A file's data sectors as counted pending: the inode's count is disk
// input, so it is held to what the volume could hold.
int64_t
data_sectors_counted(inode *ip)
{
	superblock *fs = ip->i_super;
	int64_t most = frag_to_sector(fs, fs->fs_total_frags);
	uint64_t held = DIP_blocks(ip);
	// Compared as unsigned, so a count with its top bit set is cut to most and does not turn
	// negative.
	int64_t n = held > uint64_t(most) ? most : int64_t(held);
	n -= ext_sectors(ip);
	return n < 0 ? 0 : n;
}

void
softdep_error(const char *func, int error)
{
	printf("%s: got error %d while accessing filesystem\n", func, error);
}

// Moves everything from newlisthd into oldlisthd, both in rising ad_lbn. Old 1, 4 and new 2, 4
// give 1, 2, 4, where the newer 4 has taken in the older one.
void
merge_inode_lists(dep_queue<allocdirect> *newlisthd, dep_queue<allocdirect> *oldlisthd)
{
	kassert(mtx_owned(&lk));
	allocdirect *listadp = oldlisthd->tqh_first;
	allocdirect *newadp = newlisthd->tqh_first;
	while (listadp != nullptr && newadp != nullptr) {
		if (listadp->ad_lbn < newadp->ad_lbn) {
			listadp = listadp->ad_next.le_next;
			continue;
		}
		queue_remove(newlisthd, newadp, &allocdirect::ad_next);
		newadp->ad_next.le_next = listadp;
		newadp->ad_next.le_prev = listadp->ad_next.le_prev;
		*listadp->ad_next.le_prev = newadp;
		listadp->ad_next.le_prev = &newadp->ad_next.le_next;
		if (listadp->ad_lbn == newadp->ad_lbn) {
			allocdirect_merge(oldlisthd, newadp, listadp);
			listadp = newadp;
		}
		newadp = newlisthd->tqh_first;
	}
	// What is left lies beyond the last old block, so it goes on the tail in order.
	while ((newadp = newlisthd->tqh_first) != nullptr) {
		queue_remove(newlisthd, newadp, &allocdirect::ad_next);
		newadp->ad_next.le_next = nullptr;
		newadp->ad_next.le_prev = oldlisthd->tqh_last;
		*oldlisthd->tqh_last = newadp;
		oldlisthd->tqh_last = &newadp->ad_next.le_next;
	}
}

// Frees the record only if nothing hangs on it, and otherwise returns 0 and leaves it; several
// callers just try it and ignore the result. After a 1, id is gone.
int
free_inodedep(inodedep *id)
{
	kassert(mtx_owned(&lk));
	if ((id->id_list.wk_state & ON_WORKLIST) != 0 ||
	    (id->id_list.wk_state & ALL_DONE) != ALL_DONE || !inodedep_empty(id) ||
	    id->id_nlinkdelta != 0 || id->id_savedino != nullptr)
		return 0;
	dep_unlink<inodedep, &inodedep::id_hash>(id);
	num_inodedep -= 1;
	workitem_free(&id->id_list, D_INODEDEP);
	return 1;
}

// Returns 1 if the inode has not reached the disk, and then id has been freed; 0 leaves id as it
// was.
int
check_inode_unwritten(inodedep *id)
{
	kassert(mtx_owned(&lk));
	// DEPS_WRITTEN means an image of the inode may be on disk already, so the caller has to wait
	// for a write.
	if ((id->id_list.wk_state & DEPS_WRITTEN) != 0 || !inodedep_empty(id) ||
	    id->id_nlinkdelta != 0)
		return 0;
	// Another thread is between starting the write and saving the dinode.
	if ((id->id_list.wk_state & WRITE_STARTED) != 0 && id->id_savedino == nullptr)
		return 0;
	// free_inodedep demands ALL_DONE, no worklist and no saved dinode; these steps bring that
	// about, so its refusal is a panic.
	id->id_list.wk_state |= ALL_DONE;
	if (id->id_buf != nullptr) {
		dep_unlink<inodedep, &inodedep::id_deps>(id);
		id->id_buf = nullptr;
	}
	if (id->id_list.wk_state & ON_WORKLIST)
		worklist_remove(&id->id_list);
	if (id->id_savedino != nullptr) {
		free(id->id_savedino, M_SAVEDINO);
		id->id_savedino = nullptr;
	}
	if (free_inodedep(id) == 0)
		panic("check_inode_unwritten: busy inode");
	return 1;
}

// da must be on a worklist and on a pagedep list; it is taken off both and freed.
void
free_diradd(diradd *da)
{
	kassert(mtx_owned(&lk));
	worklist_remove(&da->da_list);
	dep_unlink<diradd, &diradd::da_pdlist>(da);
	if (da->da_list.wk_state & REPLACES_ENTRY) {
		// The replaced entry's link may drop now.
		dirrem *dm = da->da_un.dau_previous;
		// Read before dmu_dirinum overwrites it in the union.
		pagedep *pd = dm->dm_un.dmu_pagedep;
		dm->dm_un.dmu_dirinum = pd->pd_ino;
		add_to_worklist(&dm->dm_list);
	}
	inodedep *id;
	// This addition may have been the last thing keeping the inode's record.
	if (inodedep_lookup(da->da_list.wk_mp, da->da_newinum, 0, &id) != 0)
		(void)free_inodedep(id);
	if (da->da_list.wk_state & (MKDIR_PARENT | MKDIR_BODY)) {
		// The mkdir records are found through the global list. Each match clears its own bit, so a
		// bit left over means a record was lost; next is saved because md is freed.
		for (mkdir *md = mkdirlisthd, *next; md != nullptr; md = next) {
			next = md->md_mkdirs.le_next;
			if (md->md_diradd != da)
				continue;
			da->da_list.wk_state &= ~(md->md_list.wk_state & (MKDIR_PARENT | MKDIR_BODY));
			if (md->md_list.wk_state & ON_WORKLIST)
				worklist_remove(&md->md_list);
			dep_unlink<mkdir, &mkdir::md_mkdirs>(md);
			workitem_free(&md->md_list, D_MKDIR);
		}
		if (da->da_list.wk_state & (MKDIR_PARENT | MKDIR_BODY))
			panic("free_diradd: unfound ref");
	}
	workitem_free(&da->da_list, D_DIRADD);
}

// Notes how many links are still to drop: 3 with 2 effective gives a delta of 1, and while it is
// nonzero free_inodedep keeps the record.
void
softdep_change_linkcnt(inode *ip)
{
	mtx_guard g(&lk);
	inodedep *id;
	(void)inodedep_lookup(ITOV(ip)->v_mount, ip->i_inum, CREATE_IF_MISSING, &id);
	if (ip->i_links < ip->i_eff_links)
		panic("softdep_change_linkcnt: bad delta");
	id->id_nlinkdelta = int16_t(ip->i_links - ip->i_eff_links);
}

void
softdep_abandon_inomapdep(mount *mp, uint32_t ino)
{
	mtx_guard g(&lk);
	inodedep *id;
	// check_inode_unwritten frees id when it returns 1, so id is used below only after a 0.
	if (inodedep_lookup(mp, ino, 0, &id) == 0 || check_inode_unwritten(id))
		return;
	(void)free_inodedep(id);
}

// Counts a file without links as space soon to be free, once: INF_SPACECOUNTED stops a second
// count here and in softdep_setup_freeblocks and softdep_freefile.
void
softdep_releasefile(inode *ip)
{
	if (ip->i_eff_links > 0)
		panic("softdep_filerelease: file still referenced");
	if (ip->i_state & INF_SPACECOUNTED)
		return;
	// A snapshot turns back into a plain file before its blocks count.
	if (ip->i_file_flags & FILE_SNAPSHOT)
		ffs_snapremove(ITOV(ip));
	{
		mtx_guard g(&lk);
		inodedep *id;
		if (inodedep_lookup(ITOV(ip)->v_mount, ip->i_inum, 0, &id) != 0)
			id->id_list.wk_state |= SPACE_ACCOUNTED;
	}
	ufsmount *ump = ip->i_mount_rec;
	mtx_guard g(&ump->ufsm_lock);
	ip->i_super->fs_pending_blocks += data_sectors_counted(ip);
	ip->i_super->fs_pending_inodes += 1;
	ip->i_state |= INF_SPACECOUNTED;
}

void
handle_workitem_freefile(freefile *fx)
{
	mount *mp = fx->fx_list.wk_mp;
	ufsmount *ump = VFSTOUFS(mp);
	{
		mtx_guard g(&lk);
		inodedep *id;
		// A record left for this number would be applied to the next file that gets it.
		if (inodedep_lookup(mp, fx->fx_oldinum, 0, &id) != 0)
			panic("handle_workitem_freefile: inodedep survived");
	}
	{
		mtx_guard g(&ump->ufsm_lock);
		ump->ufsm_super->fs_pending_inodes -= 1;
	}
	int error = ffs_freefile(ump, ump->ufsm_super, fx->fx_devvp, fx->fx_oldinum, fx->fx_mode);
	if (error != 0)
		softdep_error("handle_workitem_freefile", error);
	mtx_guard g(&lk);
	workitem_free(&fx->fx_list, D_FREEFILE);
}

void
softdep_freefile(vnode *pvp, uint32_t ino, int mode)
{
	inode *ip = VTOI(pvp);
	mount *mp = pvp->v_mount;
	auto *fx = static_cast<freefile *>(malloc(sizeof(freefile), M_FREEFILE,
	    M_WAITOK | M_USE_RESERVE));
	workitem_alloc(&fx->fx_list, D_FREEFILE, mp);
	fx->fx_mode = uint16_t(mode);
	fx->fx_oldinum = ino;
	fx->fx_devvp = VFSTOUFS(mp)->ufsm_devvnode;
	if ((ip->i_state & INF_SPACECOUNTED) == 0) {
		mtx_guard g(&ip->i_mount_rec->ufsm_lock);
		ip->i_super->fs_pending_inodes += 1;
	}
	mtx_lock(&lk);
	inodedep *id;
	// With no inode record, or an inode that did not reach the disk, the number can be freed now;
	// otherwise fx waits on id_inowait until the inode is written.
	if (inodedep_lookup(mp, ino, 0, &id) == 0 || check_inode_unwritten(id)) {
		mtx_unlock(&lk);
		handle_workitem_freefile(fx);
		return;
	}
	worklist_insert(&id->id_inowait, &fx->fx_list);
	mtx_unlock(&lk);
}

// Empties bp's record list before the buffer is thrown away. Each case takes the head record off
// the list, which is what ends the loop. id is the file's inodedep and may be null.
void
deallocate_dependencies(buf *bp, inodedep *id)
{
	kassert(mtx_owned(&lk));
	while (worklist *wk = *dep_bufdeps(bp)) {
		switch (wk->wk_type) {
		case D_INDIRDEP: {
			auto *ir = reinterpret_cast<indirdep *>(wk);
			if (wk->wk_state & BEING_FREED)
				panic("deallocate_dependencies: already gone");
			wk->wk_state |= BEING_FREED;
			// Held until indir_trunc takes the record off the saved copy; softdep_slowdown
			// compares this count with maxindirdeps.
			VFSTOSD(wk->wk_mp)->sd_indirdeps_held += 1;
			while (allocindir *aip = ir->ir_deplisthd)
				free_allocindir(aip, id);
			// Indirect blocks have negative logical numbers, and the saved copy is numbered by its
			// device address, the one indir_trunc passes to incore.
			if (bp->b_lblkno >= 0 || bp->b_blkno != ir->ir_savebp->b_lblkno)
				panic("deallocate_dependencies: not indir");
			// The safe copy, found later by its address, now holds
			// the pointers to release.
			memcpy(ir->ir_savebp->b_data, bp->b_data, size_t(bp->b_bcount));
			worklist_remove(wk);
			worklist_insert(dep_bufdeps(ir->ir_savebp), wk);
			break;
		}
		case D_PAGEDEP: {
			auto *pd = reinterpret_cast<pagedep *>(wk);
			for (diradd *&head : pd->pd_diraddhd)
				while (head != nullptr)
					free_diradd(head);
			while (pd->pd_pendinghd != nullptr)
				free_diradd(pd->pd_pendinghd);
			while (dirrem *dm = pd->pd_dirremhd) {
				dep_unlink<dirrem, &dirrem::dm_next>(dm);
				dm->dm_un.dmu_dirinum = pd->pd_ino;
				// While the inode's write is outstanding, the disk may still show the block with
				// the removed entry, so the link drop waits for it.
				if (id == nullptr || (id->id_list.wk_state & ALL_DONE) == ALL_DONE)
					add_to_worklist(&dm->dm_list);
				else
					worklist_insert(&id->id_bufwait, &dm->dm_list);
			}
			if (wk->wk_state & FRESH_BLOCK) {
				worklist *nd = id != nullptr ? id->id_bufwait : nullptr;
				for (; nd != nullptr; nd = nd->wk_next)
					if (nd->wk_type == D_NEWDIRBLK &&
					    reinterpret_cast<newdirblk *>(nd)->db_pagedep == pd)
						break;
				if (nd == nullptr)
					panic("deallocate_dependencies: lost pagedep");
				// db_pagedep points at pd, so this record goes before pd is freed.
				worklist_remove(nd);
				free_newdirblk(reinterpret_cast<newdirblk *>(nd));
			}
			worklist_remove(wk);
			dep_unlink<pagedep, &pagedep::pd_hash>(pd);
			workitem_free(wk, D_PAGEDEP);
			break;
		}
		case D_ALLOCINDIR:
			free_allocindir(reinterpret_cast<allocindir *>(wk), id);
			break;
		case D_ALLOCDIRECT:
		case D_INODEDEP:
			panic("deallocate_dependencies: Unexpected type %s", TYPENAME(wk->wk_type));
		default:
			panic("deallocate_dependencies: Unknown type %s", TYPENAME(wk->wk_type));
		}
	}
}

namespace {

// The indirect blocks above the one being read: a pointer back to one of
// them is damage, and reading it would lock a buffer held higher up.
struct indir_path {
	// Only levels above 0 add an entry, so at most UFS_NIADDR - 1 slots are in use.
	int64_t dbn[UFS_NIADDR + 1];
	int depth = 0;
	bool holds(int64_t d) const
	{
		for (int i = 0; i < depth; i++)
			if (dbn[i] == d)
				return true;
		return false;
	}
};

int indir_trunc_path(freeblks *fb, int64_t dbn, int level, int64_t *countp, indir_path *path);

// Whether the indirect block at sector dbn is in memory with records other
// than the saved copy this truncation left on it: a damaged inode's pointer
// to a block another file holds (a block claimed twice). Walked or freed,
// it would undo the other file's records; it is reported and left alone.
bool
held_by_other_records(vnode *devvp, int64_t dbn)
{
	buf *bp = incore(&devvp->v_bufobj, dbn);
	mtx_guard g(&lk);
	if (bp == nullptr || bp->b_dep == nullptr)
		return false;
	auto *wk = static_cast<worklist *>(bp->b_dep);
	return wk->wk_type != D_INDIRDEP || reinterpret_cast<indirdep *>(wk)->ir_savebp != bp ||
	    (wk->wk_state & BEING_FREED) == 0 || wk->wk_next != nullptr;
}

} // namespace

// Frees what the indirect block at sector dbn leads to, but not that block, which the caller
// frees. At level 0 its pointers name data blocks. The sectors freed are added to *countp; an
// error means some indirect block could not be read.
int
indir_trunc(freeblks *fb, int64_t dbn, int level, int64_t *countp)
{
	indir_path path;
	return indir_trunc_path(fb, dbn, level, countp, &path);
}

namespace {

int
indir_trunc_path(freeblks *fb, int64_t dbn, int level, int64_t *countp, indir_path *path)
{
	mount *mp = fb->fb_list.wk_mp;
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	vnode *devvp = fb->fb_devvp;
	buf *bp = incore(&devvp->v_bufobj, dbn);
	mtx_lock(&lk);
	if (bp != nullptr && bp->b_dep != nullptr) {
		auto *wk = static_cast<worklist *>(bp->b_dep);
		auto *ir = reinterpret_cast<indirdep *>(wk);
		if (wk->wk_type != D_INDIRDEP || ir->ir_savebp != bp ||
		    (wk->wk_state & BEING_FREED) == 0)
			panic("indir_trunc: lost indirdep");
		// The saved copy in memory holds the pointers to release, so the disk is not read.
		worklist_remove(wk);
		if (bp->b_dep != nullptr)
			panic("indir_trunc: dangling dep");
		VFSTOSD(mp)->sd_indirdeps_held -= 1;
		workitem_free(wk, D_INDIRDEP);
		mtx_unlock(&lk);
	} else {
		mtx_unlock(&lk);
		int error = bread(devvp, dbn, fs->fs_block_size, nullptr, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
	}
	bool ufs1 = fs->fs_magic_number == FS_UFS1_MAGIC;
	int64_t freed = 0;
	int allerror = 0;
	int64_t sectors = fs->fs_block_size / DEV_BSIZE;
	for (int32_t i = fs->fs_ptrs_per_block - 1; i >= 0; i--) {
		int64_t nb = ufs1 ? int64_t(reinterpret_cast<int32_t *>(bp->b_data)[i]) :
		    reinterpret_cast<int64_t *>(bp->b_data)[i];
		if (nb == 0)
			continue;
		// Pointers are disk input: one outside the volume, or back into
		// the path walked, is reported and left alone. So is an indirect
		// block that is not in use: one this walk has freed already
		// (damage naming it twice would have the walk go down the same
		// tree once for each name, without end in practice).
		if (!ffs_frag_in_volume(fs, nb) || ffs_frag_in_group_metadata(fs, nb) ||
		    frag_to_sector(fs, nb) == dbn || path->holds(frag_to_sector(fs, nb)) ||
		    (level != 0 && (held_by_other_records(devvp, frag_to_sector(fs, nb)) ||
				       !ffs_block_in_use(ump, fs, devvp, nb)))) {
			ffs_fserr(fs, fb->fb_previousinum, "bad block in indirect block");
			fs->fs_feature_flags |= FSF_NEEDS_FSCK;
			continue;
		}
		if (level != 0) {
			// The block's own address joins the path for the walk below it and comes off after.
			path->dbn[path->depth++] = dbn;
			int error = indir_trunc_path(fb, frag_to_sector(fs, nb), level - 1, countp, path);
			path->depth--;
			// A read error below is kept for the return value while the remaining pointers are
			// still walked.
			if (error != 0)
				allerror = error;
		}
		ffs_blkfree(ump, fs, devvp, nb, fs->fs_block_size, fb->fb_previousinum);
		// freed covers only blocks named right here; deeper calls subtract their own from the
		// pending total, while *countp sums all levels.
		freed += sectors;
		*countp += sectors;
	}
	{
		mtx_guard g(&ump->ufsm_lock);
		fs->fs_pending_blocks -= freed;
	}
	// The block may be reused once its caller frees it, so its old contents must not stay cached.
	bp->b_flags |= B_INVAL | B_NOCACHE;
	brelse(bp);
	return allerror;
}

} // namespace

void
handle_workitem_freeblocks(freeblks *fb, int flags)
{
	mount *mp = fb->fb_list.wk_mp;
	ufsmount *ump = VFSTOUFS(mp);
	superblock *fs = ump->ufsm_super;
	int64_t sectors = fs->fs_block_size / DEV_BSIZE;
	// released counts everything for the check against fb_chkcnt; toplevel leaves out extended
	// blocks, which were not counted pending, and what indir_trunc has already subtracted.
	int64_t released = 0, toplevel = 0;
	int allerror = 0;
	// The size of block i of an area whose old length is len.
	auto blksize_of = [&](int64_t len, int i) -> long {
		// With 16384-byte blocks, 2048-byte fragments and length 20000, block 0 is full and block
		// 1 holds 3616 bytes, so 4096 are freed.
		if (int64_t(i + 1) * fs->fs_block_size <= len)
			return fs->fs_block_size;
		int64_t rem = len % fs->fs_block_size;
		return long((rem + fs->fs_frag_size - 1) / fs->fs_frag_size * fs->fs_frag_size);
	};
	auto release = [&](int64_t bno, long size, bool data) {
		ffs_blkfree(ump, fs, fb->fb_devvp, bno, size, fb->fb_previousinum);
		int64_t s = size / DEV_BSIZE;
		released += s;
		if (data)
			toplevel += s;
	};
	if (fb->fb_oldextsize > 0)
		for (int i = UFS_NXADDR - 1; i >= 0; i--)
			if (fb->fb_eblks[i] != 0)
				release(fb->fb_eblks[i], blksize_of(fb->fb_oldextsize, i), false);
	if (fb->fb_oldsize > 0) {
		for (int level = UFS_NIADDR - 1; level >= 0; level--) {
			int64_t bn = fb->fb_iblks[level];
			if (bn == 0)
				continue;
			if (!ffs_frag_in_volume(fs, bn) || ffs_frag_in_group_metadata(fs, bn) ||
			    held_by_other_records(fb->fb_devvp, frag_to_sector(fs, bn))) {
				ffs_fserr(fs, fb->fb_previousinum, "bad block");
				fs->fs_feature_flags |= FSF_NEEDS_FSCK;
				continue;
			}
			int error = indir_trunc(fb, frag_to_sector(fs, bn), level, &released);
			if (error != 0)
				allerror = error;
			ffs_blkfree(ump, fs, fb->fb_devvp, bn, fs->fs_block_size, fb->fb_previousinum);
			released += sectors;
			toplevel += sectors;
		}
		for (int i = UFS_NDADDR - 1; i >= 0; i--)
			if (fb->fb_dblks[i] != 0)
				release(fb->fb_dblks[i], blksize_of(fb->fb_oldsize, i), true);
	}
	{
		mtx_guard g(&ump->ufsm_lock);
		fs->fs_pending_blocks -= toplevel;
	}
	if (released != fb->fb_chkcnt && (fs->fs_feature_flags & FSF_UNCLEAN) != 0) {
		vnode *vp;
		if (ffs_vget(mp, fb->fb_previousinum, LK_EXCLUSIVE | (flags & LK_NOWAIT), &vp) == 0) {
			inode *ip = VTOI(vp);
			// The inode's count was lowered by fb_chkcnt at setup: with 128 expected and 96
			// released, 32 go back.
			DIP_set_blocks(ip, DIP_blocks(ip) + uint64_t(fb->fb_chkcnt - released));
			ip->i_state |= INF_CHANGE;
			vput(vp);
		}
	}
	if (released != fb->fb_chkcnt &&
	    ((fs->fs_feature_flags & FSF_UNCLEAN) == 0 || (flags & LK_NOWAIT) != 0))
		printf("handle_workitem_freeblocks: block count\n");
	if (allerror != 0)
		softdep_error("handle_workitem_freeblks", allerror);
	mtx_guard g(&lk);
	workitem_free(&fb->fb_list, D_FREEBLKS);
}

} // namespace kernel

namespace kernel {

// Truncates to length 0: IOF_NORMAL selects the file's data, IO_EXT_FLAG the extended area. Takes
// lk itself and may sleep.
void
softdep_setup_freeblocks(inode *ip, off_t length, int flags)
{
	if (length != 0)
		panic("softdep_setup_freeblocks: non-zero length");
	vnode *vp = ITOV(ip);
	mount *mp = vp->v_mount;
	ufsmount *ump = ip->i_mount_rec;
	superblock *fs = ip->i_super;
	auto *fb = static_cast<freeblks *>(malloc(sizeof(freeblks), M_FREEBLKS,
	    M_WAITOK | M_USE_RESERVE | M_ZERO));
	workitem_alloc(&fb->fb_list, D_FREEBLKS, mp);
	fb->fb_list.wk_state = ATTACHED;
	fb->fb_uid = ip->i_owner;
	fb->fb_previousinum = ip->i_inum;
	fb->fb_devvp = ump->ufsm_devvnode;
	// Both figures depend on sizes and counts changed below, so they are taken first.
	int64_t extblocks = ext_sectors(ip);
	int64_t datablocks = data_sectors_counted(ip);
	if (flags & IOF_NORMAL) {
		fb->fb_oldsize = int64_t(ip->i_size);
		DIP_set_size(ip, 0);
		fb->fb_chkcnt = datablocks;
		for (int i = 0; i < UFS_NDADDR; i++) {
			fb->fb_dblks[i] = DIP_direct(ip, i);
			DIP_set_direct(ip, i, 0);
		}
		for (int i = 0; i < UFS_NIADDR; i++) {
			fb->fb_iblks[i] = DIP_indirect(ip, i);
			DIP_set_indirect(ip, i, 0);
		}
		// softdep_releasefile may have added these sectors already. The count is still intact
		// here, since the block count and extended size change further down.
		if ((ip->i_state & INF_SPACECOUNTED) == 0) {
			mtx_guard g(&ump->ufsm_lock);
			fs->fs_pending_blocks += data_sectors_counted(ip);
		}
	}
	if ((flags & IO_EXT_FLAG) && I_IS_UFS2(ip)) {
		ffs2_dinode *dp = ip->i_dinode.din2;
		fb->fb_oldextsize = dp->dn_ext_size;
		dp->dn_ext_size = 0;
		fb->fb_chkcnt += extblocks;
		for (int i = 0; i < UFS_NXADDR; i++) {
			fb->fb_eblks[i] = dp->dn_ext_blocks[i];
			dp->dn_ext_blocks[i] = 0;
		}
	}
	DIP_set_blocks(ip, DIP_blocks(ip) - uint64_t(fb->fb_chkcnt));

	// The zeroed pointers go into the inode block at once.
	buf *bp;
	int error = bread(ump->ufsm_devvnode, frag_to_sector(fs, ino_to_frag(fs, ip->i_inum)),
	    fs->fs_block_size, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		bp = nullptr;
		softdep_error("softdep_setup_freeblocks", error);
	} else {
		size_t dsize = I_IS_UFS2(ip) ? sizeof(ffs2_dinode) : sizeof(ffs1_dinode);
		memcpy(bp->b_data + dsize * ino_in_block(fs, ip->i_inum), ip->i_dinode.any, dsize);
	}
	mtx_lock(&lk);
	inodedep *id;
	(void)inodedep_lookup(mp, ip->i_inum, CREATE_IF_MISSING, &id);
	if (id->id_list.wk_state & WRITE_STARTED)
		panic("softdep_setup_freeblocks: inode busy");
	// An earlier image of the inode may be on disk and name the blocks.
	bool delay = (id->id_list.wk_state & DEPS_WRITTEN) != 0;
	// bp stays locked until bdwrite, so the zeroed inode cannot be written before fb is queued to
	// wait for it.
	if (delay)
		worklist_insert(&id->id_bufwait, &fb->fb_list);
	if (flags & IOF_NORMAL) {
		merge_inode_lists(&id->id_newinoupdt, &id->id_inoupdt);
		while (allocdirect *adp = id->id_inoupdt.tqh_first)
			free_allocdirect(&id->id_inoupdt, adp, delay);
	}
	if (flags & IO_EXT_FLAG) {
		merge_inode_lists(&id->id_newextupdt, &id->id_extupdt);
		while (allocdirect *adp = id->id_extupdt.tqh_first)
			free_allocdirect(&id->id_extupdt, adp, delay);
	}
	mtx_unlock(&lk);
	if (bp != nullptr)
		bdwrite(bp);

	// The file's dirty buffers of the parts truncated go, with their records.
	bufobj *bo = &vp->v_bufobj;
	mtx_lock(bo->bo_mtx);
	drain_output(vp);
	for (;;) {
		buf *found = nullptr;
		for (buf *b = bo->bo_dirty.bv_first; b != nullptr; b = b->b_bonext) {
			bool ext = (b->b_xflags & BX_ALTDATA) != 0;
			if (ext ? (flags & IO_EXT_FLAG) != 0 : (flags & IOF_NORMAL) != 0) {
				found = b;
				break;
			}
		}
		if (found == nullptr)
			break;
		// Null means the list may have changed while bo_mtx was dropped; the search starts over
		// from the first dirty buffer.
		buf *locked = getdirtybuf(found, bo->bo_mtx, MNT_WAIT);
		if (locked == nullptr)
			continue;
		mtx_unlock(bo->bo_mtx);
		mtx_lock(&lk);
		inodedep *cur;
		(void)inodedep_lookup(mp, ip->i_inum, 0, &cur);
		deallocate_dependencies(locked, cur);
		mtx_unlock(&lk);
		// Marked invalid so that brelse discards the dirty contents instead of keeping them for a
		// write.
		locked->b_flags |= B_INVAL | B_NOCACHE;
		brelse(locked);
		mtx_lock(bo->bo_mtx);
	}
	mtx_unlock(bo->bo_mtx);

	mtx_lock(&lk);
	if (inodedep_lookup(mp, ip->i_inum, 0, &id) != 0)
		(void)free_inodedep(id);
	if (delay) {
		// Set last: without DEPS_WRITTEN the inode's write could not send fb to work while buffers
		// were still being cleared. If that write has finished already, fb is queued here.
		fb->fb_list.wk_state |= DEPS_WRITTEN;
		if ((fb->fb_list.wk_state & ALL_DONE) == ALL_DONE)
			add_to_worklist(&fb->fb_list);
		mtx_unlock(&lk);
		return;
	}
	mtx_unlock(&lk);
	// The inode never reached the disk: nothing there names the blocks.
	handle_workitem_freeblocks(fb, 0);
}

} // namespace kernel
