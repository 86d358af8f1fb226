// Allocation dependencies: a map change that marks an inode or block in
// use must reach the disk before a pointer names it, a new block before a
// pointer to it, and a block a pointer used to name is released only once
// the changed pointer is on disk.

#include "sys/systm.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

namespace {

// Records what must reach the disk before a newly allocated inode or block may be named, and hangs
// those records on the buffers involved. Map-side setup comes first and ties an inodedep or newblk
// to the bmsafemap of the map buffer. Pointer-side setup then finds that newblk, takes over its
// map state and frees it, and panics if there is none. Direct and extended-area changes queue on
// the inodedep in block order, indirect ones on the indirdep of the pointer block. A second change
// to a pointer still pending is folded into one record that keeps the oldest block number. The
// lists and tables are guarded by lk.
mount *
mount_of(inode *ip)
{
	return ITOV(ip)->v_mount;
}

// Unlinks a newblk from its table and frees it.
void
newblk_free_locked(newblk *nb)
{
	kassert(mtx_owned(&lk));
	dep_unlink<newblk, &newblk::nb_hash>(nb);
	free(nb, M_NEWBLK);
}

} // namespace

// Entered and left with lk held, but lk is dropped around the sleeping malloc when the buffer has
// no bmsafemap yet, so other records can change during the call.
bmsafemap *
bmsafemap_lookup(mount *mp, buf *bp)
{
	kassert(mtx_owned(&lk));
	// The cast from a worklist entry back to its record works only while the worklist is the
	// record's first member; the indirdep casts rely on the same layout.
	for (worklist *wk = *dep_bufdeps(bp); wk != nullptr; wk = wk->wk_next)
		if (wk->wk_type == D_BMSAFEMAP)
			return reinterpret_cast<bmsafemap *>(wk);
	// The caller holds the buffer locked: nobody attaches one meanwhile.
	mtx_unlock(&lk);
	auto *bm = static_cast<bmsafemap *>(malloc(sizeof(bmsafemap), M_BMSAFEMAP,
	    M_WAITOK | M_USE_RESERVE | M_ZERO));
	workitem_alloc(&bm->sm_list, D_BMSAFEMAP, mp);
	bm->sm_buf = bp;
	mtx_lock(&lk);
	worklist_insert(dep_bufdeps(bp), &bm->sm_list);
	return bm;
}

// Passes no create flag, so asking leaves no record behind.
bool
softdep_inode_has_record(mount *mp, uint32_t ino)
{
	mtx_guard g(&lk);
	inodedep *id;
	return inodedep_lookup(mp, ino, 0, &id) != 0;
}

// True when the cached device buffer for bp's disk address is marked as a saved copy but no
// indirdep on bp owns it: the copy then belongs to some other pointer block at the same address.
bool
softdep_indirect_claimed_twice(inode *ip, buf *bp)
{
	buf *sbp = incore(&VFSTOUFS(mount_of(ip))->ufsm_devvnode->v_bufobj, bp->b_blkno);
	// The mark is set outside lk; lk guards only the walk of bp's records,
	// which every indirect block on a write's path would otherwise pay.
	if (sbp == nullptr || (sbp->b_xflags & BX_SAVEDCOPY) == 0)
		return false;
	mtx_guard g(&lk);
	for (auto *wk = *dep_bufdeps(bp); wk != nullptr; wk = wk->wk_next)
		if (wk->wk_type == D_INDIRDEP && reinterpret_cast<indirdep *>(wk)->ir_savebp == sbp)
			return false;
	return true;
}

void
softdep_setup_inomapdep(buf *bp, inode *ip, uint32_t newinum)
{
	mount *mp = mount_of(ip);
	mtx_guard g(&lk);
	inodedep *id;
	// A record for the number means the inode is in use: only a damaged
	// map offers it as free. The allocator finds the inode in use; the
	// volume is marked for a check.
	if (inodedep_lookup(mp, newinum, CREATE_IF_MISSING | NO_THROTTLE, &id) != 0) {
		superblock *fs = VFSTOUFS(mp)->ufsm_super;
		printf("%s: softdep_setup_inomapdep: found inode %u\n", fs->fs_mount_point, newinum);
		fs->fs_feature_flags |= FSF_NEEDS_FSCK;
		return;
	}
	id->id_buf = bp;
	// The map change is still only in memory, so the bit is cleared; the link on sm_inodedephd
	// lets the inodedep be reached from the map buffer.
	id->id_list.wk_state &= ~DEPS_WRITTEN;
	bmsafemap *bm = bmsafemap_lookup(mp, bp);
	dep_link_head<inodedep, &inodedep::id_deps>(&bm->sm_inodedephd, id);
}

// Has to run before the pointer setup for the same block, which looks the newblk up without
// creating it and panics when it is absent. A newblk already present means the block was handed
// out twice.
void
softdep_setup_blkmapdep(buf *bp, mount *mp, int64_t newblkno)
{
	superblock *fs = VFSTOUFS(mp)->ufsm_super;
	mtx_guard g(&lk);
	newblk *nb;
	if (newblk_lookup(fs, newblkno, CREATE_IF_MISSING, &nb) != 0)
		panic("softdep_setup_blkmapdep: found block");
	nb->nb_bmsafemap = bmsafemap_lookup(mp, bp);
	dep_link_head<newblk, &newblk::nb_deps>(&nb->nb_bmsafemap->sm_newblkhd, nb);
}

// Returns null for block 0, a hole with nothing to release. The fragments must lie inside one
// block: with 8 fragments of 2048 bytes per block, block 29 starts at fragment 5, so 4096 bytes
// end at 7 and pass, while 8192 bytes would end at 9 and panic.
freefrag *
newfreefrag(inode *ip, int64_t blkno, long size)
{
	if (blkno == 0)
		return nullptr;
	superblock *fs = ip->i_super;
	if ((blkno % fs->fs_frags_per_block) + (size >> fs->fs_frag_shift) > fs->fs_frags_per_block)
		panic("newfreefrag: frag size");
	// There is no M_ZERO here, so a field added to freefrag must be set below.
	auto *ff = static_cast<freefrag *>(malloc(sizeof(freefrag), M_FREEFRAG,
	    M_WAITOK | M_USE_RESERVE));
	workitem_alloc(&ff->ff_list, D_FREEFRAG, mount_of(ip));
	ff->ff_blkno = blkno;
	ff->ff_fragsize = int32_t(size);
	ff->ff_inum = ip->i_inum;
	return ff;
}

// Call without lk, which is taken here only to drop the record after the blocks are freed. The
// record is gone on return.
void
handle_workitem_freefrag(freefrag *ff)
{
	ufsmount *ump = VFSTOUFS(ff->ff_list.wk_mp);
	ffs_blkfree(ump, ump->ufsm_super, ump->ufsm_devvnode, ff->ff_blkno, ff->ff_fragsize,
	    ff->ff_inum);
	mtx_guard g(&lk);
	workitem_free(&ff->ff_list, D_FREEFRAG);
}

namespace {

// The bitmap state a pointer change takes over from the block's newblk,
// which is then dropped. Returns the bmsafemap still to be written, or null.
bmsafemap *
take_newblk_locked(newblk *nb, uint16_t *state, buf **bitmap_bufp)
{
	bmsafemap *bm = nullptr;
	if (nb->nb_state == DEPS_WRITTEN) {
		*state |= DEPS_WRITTEN;
		*bitmap_bufp = nullptr;
	} else {
		bm = nb->nb_bmsafemap;
		*bitmap_bufp = bm->sm_buf;
		// Off the map's list before it is freed. The caller must link its own record to the
		// returned bmsafemap in its place, or the map's lists lose track of the pointer change.
		dep_unlink<newblk, &newblk::nb_deps>(nb);
	}
	newblk_free_locked(nb);
	return bm;
}

// Puts adp into a pointer queue in ascending logical block order,
// merging it with an unwritten change of the same pointer.
void
allocdirect_insert_locked(dep_queue<allocdirect> *q, allocdirect *adp, const char *lost)
{
	// In a non-empty queue tqh_last points at the le_next field of the last entry, so stepping
	// back by that field's offset gives the entry. If the offset were 0x28 and tqh_last 0x1028,
	// the last entry would be at 0x1000.
	allocdirect *last = q->tqh_first == nullptr ? nullptr :
	    reinterpret_cast<allocdirect *>(reinterpret_cast<char *>(q->tqh_last) -
		offsetof(allocdirect, ad_next.le_next));
	allocdirect *neighbour;
	// Most additions go at the end. An equal block number is appended too, next to the older
	// change it merges with.
	if (last == nullptr || last->ad_lbn <= adp->ad_lbn) {
		adp->ad_next.le_next = nullptr;
		adp->ad_next.le_prev = q->tqh_last;
		*q->tqh_last = adp;
		q->tqh_last = &adp->ad_next.le_next;
		neighbour = last;
	} else {
		// For a queue of 2, 5, 9 and a new 5, the walk stops at the old 5, the new one goes in
		// before it, and the merge then removes the old one. Since the last entry is larger than
		// adp, running off the end means the links are broken.
		neighbour = q->tqh_first;
		while (neighbour != nullptr && neighbour->ad_lbn < adp->ad_lbn)
			neighbour = neighbour->ad_next.le_next;
		if (neighbour == nullptr)
			panic("%s", lost);
		adp->ad_next.le_next = neighbour;
		adp->ad_next.le_prev = neighbour->ad_next.le_prev;
		*neighbour->ad_next.le_prev = adp;
		// tqh_last stays as it is, because this branch inserts before an existing entry.
		neighbour->ad_next.le_prev = &adp->ad_next.le_next;
	}
	if (neighbour != nullptr && neighbour->ad_lbn == adp->ad_lbn)
		allocdirect_merge(q, adp, neighbour);
}

// Call before taking lk, since the allocations can sleep. A fragment grown in place passes the
// same number as old and new and gets no freefrag, as its space stays in use.
allocdirect *
new_allocdirect(inode *ip, int64_t lbn, int64_t newblkno, int64_t oldblkno, long newsize,
    long oldsize, uint16_t state)
{
	auto *adp = static_cast<allocdirect *>(malloc(sizeof(allocdirect), M_ALLOCDIRECT,
	    M_WAITOK | M_USE_RESERVE | M_ZERO));
	workitem_alloc(&adp->ad_list, D_ALLOCDIRECT, mount_of(ip));
	adp->ad_lbn = lbn;
	adp->ad_newblkno = newblkno;
	adp->ad_oldblkno = oldblkno;
	adp->ad_newsize = int32_t(newsize);
	adp->ad_oldsize = int32_t(oldsize);
	adp->ad_list.wk_state = state;
	adp->ad_freefrag = newblkno == oldblkno ? nullptr : newfreefrag(ip, oldblkno, oldsize);
	return adp;
}

// Steps shared by the direct and the extended-area pointer changes, with
// lk held: the newblk's map state, the inodedep and the queue.
void
attach_allocdirect_locked(inode *ip, allocdirect *adp, buf *bp, bool ext, const char *lostblk,
    const char *lostentry)
{
	mount *mp = mount_of(ip);
	newblk *nb;
	if (newblk_lookup(ip->i_super, adp->ad_newblkno, 0, &nb) == 0)
		panic("%s", lostblk);
	// A null return means the map is already on disk: DEPS_WRITTEN is then set in adp's state and
	// adp joins no map list. free_allocdirect reads that bit to decide whether there is a link to
	// undo.
	if (bmsafemap *bm = take_newblk_locked(nb, &adp->ad_list.wk_state, &adp->ad_buf))
		dep_link_head<allocdirect, &allocdirect::ad_deps>(&bm->sm_allocdirecthd, adp);
	inodedep *id;
	(void)inodedep_lookup(mp, ip->i_inum, CREATE_IF_MISSING | NO_THROTTLE, &id);
	adp->ad_inodedep = id;
	worklist_insert(dep_bufdeps(bp), &adp->ad_list);
	if (ext && adp->ad_lbn >= UFS_NXADDR)
		panic("softdep_setup_allocext: lbn %lld > NXADDR", static_cast<long long>(adp->ad_lbn));
	allocdirect_insert_locked(ext ? &id->id_newextupdt : &id->id_newinoupdt, adp, lostentry);
}

} // namespace

void
softdep_setup_allocdirect(inode *ip, int64_t lbn, int64_t newblkno, int64_t oldblkno,
    long newsize, long oldsize, buf *bp)
{
	allocdirect *adp = new_allocdirect(ip, lbn, newblkno, oldblkno, newsize, oldsize, ATTACHED);
	mtx_guard g(&lk);
	// Numbers from UFS_NDADDR up stand for the inode's indirect pointers, which are only ever set
	// from zero here.
	if (lbn >= UFS_NDADDR) {
		if (oldblkno != 0)
			panic("softdep_setup_allocdirect: non-zero indir");
	} else if ((ip->i_mode_bits & IFMT) == IFDIR) {
		// A zero return means the pagedep was just created, so only then is it put on the buffer.
		pagedep *pd;
		if (pagedep_lookup(ip, lbn, CREATE_IF_MISSING, &pd) == 0)
			worklist_insert(dep_bufdeps(bp), &pd->pd_list);
	}
	attach_allocdirect_locked(ip, adp, bp, false, "softdep_setup_allocdirect: lost block",
	    "softdep_setup_allocdirect: lost entry");
}

// The extended area has its own queue, so its block 0 is never merged with block 0 of the file.
void
softdep_setup_allocext(inode *ip, int64_t lbn, int64_t newblkno, int64_t oldblkno,
    long newsize, long oldsize, buf *bp)
{
	allocdirect *adp = new_allocdirect(ip, lbn, newblkno, oldblkno, newsize, oldsize,
	    ATTACHED | EXT_AREA);
	mtx_guard g(&lk);
	attach_allocdirect_locked(ip, adp, bp, true, "softdep_setup_allocext: lost block",
	    "softdep_setup_allocext: lost entry");
}

void
allocdirect_merge(dep_queue<allocdirect> *q, allocdirect *newadp, allocdirect *oldadp)
{
	kassert(mtx_owned(&lk));
	if (newadp->ad_oldblkno != oldadp->ad_newblkno || newadp->ad_oldsize != oldadp->ad_newsize ||
	    newadp->ad_lbn >= UFS_NDADDR)
		panic("%s %jd != new %jd || old size %ld != new %ld", "allocdirect_merge: old blkno",
		    intmax_t(newadp->ad_oldblkno), intmax_t(oldadp->ad_newblkno),
		    long(newadp->ad_oldsize), long(oldadp->ad_newsize));
	// With 100 on disk, an older change 100 to 200 and a newer 200 to 300 become 100 to 300. The
	// freefrags are swapped to match: the new record waits to release 100, and 200 goes with the
	// old one.
	newadp->ad_oldblkno = oldadp->ad_oldblkno;
	newadp->ad_oldsize = oldadp->ad_oldsize;
	// The older change's block never reached the disk: it goes at once
	// with the older record, and the new record waits to release what
	// is on disk.
	if (oldadp->ad_freefrag != nullptr || oldadp->ad_oldblkno == 0) {
		// Not reached when the older change grew a block in place. The newer freefrag then already
		// covers that block at its grown size and stays where it is.
		freefrag *ff = newadp->ad_freefrag;
		newadp->ad_freefrag = oldadp->ad_freefrag;
		oldadp->ad_freefrag = ff;
	}
	if (worklist *wk = oldadp->ad_newdirblk) {
		// Moved across first, or free_allocdirect would finish it together with the older record.
		worklist_remove(wk);
		if (newadp->ad_newdirblk != nullptr)
			panic("allocdirect_merge: extra newdirblk");
		worklist_insert(&newadp->ad_newdirblk, wk);
	}
	free_allocdirect(q, oldadp, 0);
}

// ptrno is the slot in the pointer block. The old block is released at full block size, and the
// allocations can sleep, so call this before taking lk.
allocindir *
newallocindir(inode *ip, int ptrno, int64_t newblkno, int64_t oldblkno)
{
	auto *aip = static_cast<allocindir *>(malloc(sizeof(allocindir), M_ALLOCINDIR,
	    M_WAITOK | M_USE_RESERVE | M_ZERO));
	workitem_alloc(&aip->ai_list, D_ALLOCINDIR, mount_of(ip));
	aip->ai_list.wk_state = ATTACHED;
	aip->ai_offset = ptrno;
	aip->ai_newblkno = newblkno;
	aip->ai_oldblkno = oldblkno;
	aip->ai_freefrag = newfreefrag(ip, oldblkno, ip->i_super->fs_block_size);
	return aip;
}

void
softdep_setup_allocindir_page(inode *ip, int64_t lbn, buf *bp, int ptrno, int64_t newblkno,
    int64_t oldblkno, buf *nbp)
{
	allocindir *aip = newallocindir(ip, ptrno, newblkno, oldblkno);
	mtx_guard g(&lk);
	if ((ip->i_mode_bits & IFMT) == IFDIR) {
		pagedep *pd;
		if (pagedep_lookup(ip, lbn, CREATE_IF_MISSING, &pd) == 0)
			worklist_insert(dep_bufdeps(nbp), &pd->pd_list);
	}
	worklist_insert(dep_bufdeps(nbp), &aip->ai_list);
	setup_allocindir_phase2(bp, ip, aip);
}

// For a new block that is itself a pointer block: the slot held nothing before, so there is no old
// block to release and no pagedep to make.
void
softdep_setup_allocindir_meta(buf *nbp, inode *ip, buf *bp, int ptrno, int64_t newblkno)
{
	allocindir *aip = newallocindir(ip, ptrno, newblkno, 0);
	mtx_guard g(&lk);
	worklist_insert(dep_bufdeps(nbp), &aip->ai_list);
	setup_allocindir_phase2(bp, ip, aip);
}

// Entered and left with lk held, though it is dropped in between. If bp has no indirdep, the first
// pass builds a spare with lk released, and the next pass looks again, installing the spare or
// using one that appeared meanwhile.
void
setup_allocindir_phase2(buf *bp, inode *ip, allocindir *aip)
{
	kassert(mtx_owned(&lk));
	if (bp->b_lblkno >= 0)
		panic("setup_allocindir_phase2: not indir blk");
	superblock *fs = ip->i_super;
	indirdep *spare = nullptr;
	for (;;) {
		indirdep *ir = nullptr;
		for (worklist *wk = *dep_bufdeps(bp); wk != nullptr; wk = wk->wk_next)
			if (wk->wk_type == D_INDIRDEP) {
				ir = reinterpret_cast<indirdep *>(wk);
				break;
			}
		if (ir == nullptr && spare != nullptr) {
			ir = spare;
			spare = nullptr;
			worklist_insert(dep_bufdeps(bp), &ir->ir_list);
		}
		freefrag *set_aside = nullptr;
		// Runs in one pass only, the one that has an indirdep, because it uses up the newblk.
		if (ir != nullptr) {
			newblk *nb;
			if (newblk_lookup(fs, aip->ai_newblkno, 0, &nb) == 0)
				panic("setup_allocindir: lost block");
			if (bmsafemap *bm = take_newblk_locked(nb, &aip->ai_list.wk_state, &aip->ai_buf))
				dep_link_head<allocindir, &allocindir::ai_deps>(&bm->sm_allocindirhd, aip);
			aip->ai_indirdep = ir;
			if (aip->ai_oldblkno != 0) {
				// A pending change to the same slot is folded in. With 100 on disk, 100 to 200
				// followed by 200 to 300 becomes 100 to 300; the freefrag for 100 moves to the new
				// record and the one for 200 is set aside.
				allocindir *old = ir->ir_deplisthd;
				while (old != nullptr && old->ai_offset != aip->ai_offset)
					old = old->ai_next.le_next;
				if (old != nullptr) {
					if (old->ai_newblkno != aip->ai_oldblkno)
						panic("setup_allocindir_phase2: blkno");
					aip->ai_oldblkno = old->ai_oldblkno;
					set_aside = aip->ai_freefrag;
					aip->ai_freefrag = old->ai_freefrag;
					// Cleared so that free_allocindir does not queue the freefrag that aip now
					// owns.
					old->ai_freefrag = nullptr;
					free_allocindir(old, nullptr);
				}
			}
			dep_link_head<allocindir, &allocindir::ai_next>(&ir->ir_deplisthd, aip);
			// The saved copy must show the slot's old value, whatever bp held when it was copied.
			// Entries are 4 bytes wide with UFS1_POINTERS and 8 without.
			caddr_t safe = ir->ir_savebp->b_data;
			if (ir->ir_list.wk_state & UFS1_POINTERS)
				reinterpret_cast<int32_t *>(safe)[aip->ai_offset] = int32_t(aip->ai_oldblkno);
			else
				reinterpret_cast<int64_t *>(safe)[aip->ai_offset] = aip->ai_oldblkno;
		}
		// handle_workitem_freefrag takes lk itself, so the set-aside block can be released only
		// after this.
		mtx_unlock(&lk);
		if (set_aside != nullptr)
			handle_workitem_freefrag(set_aside);
		if (spare != nullptr) {
			// Another pass found one made meanwhile: ours goes.
			spare->ir_savebp->b_flags |= B_INVAL | B_NOCACHE;
			brelse(spare->ir_savebp);
			mtx_lock(&lk);
			workitem_free(&spare->ir_list, D_INDIRDEP);
			spare = nullptr;
			if (ir != nullptr)
				return;
			mtx_unlock(&lk);
		}
		if (ir != nullptr) {
			mtx_lock(&lk);
			return;
		}
		spare = static_cast<indirdep *>(malloc(sizeof(indirdep), M_INDIRDEP,
		    M_WAITOK | M_USE_RESERVE | M_ZERO));
		workitem_alloc(&spare->ir_list, D_INDIRDEP, mount_of(ip));
		spare->ir_list.wk_state = ATTACHED;
		if (!I_IS_UFS2(ip))
			spare->ir_list.wk_state |= UFS1_POINTERS;
		// Equal numbers mean the buffer has not been given its disk address yet. The saved copy is
		// looked up by that address on the device, so it is resolved first.
		if (bp->b_blkno == bp->b_lblkno) {
			int64_t blkno;
			if (ufs_bmaparray(bp->b_vp, bp->b_lblkno, &blkno, nullptr, nullptr, nullptr) == 0)
				bp->b_blkno = blkno;
		}
		spare->ir_savebp = getblk(VFSTOUFS(mount_of(ip))->ufsm_devvnode, bp->b_blkno,
		    int(bp->b_bcount), 0, 0, 0);
		// The buffer stays locked after this thread moves on, so its lock is handed over to the
		// kernel.
		BUF_KERNPROC(spare->ir_savebp);
		spare->ir_savebp->b_xflags |= BX_SAVEDCOPY;
		memcpy(spare->ir_savebp->b_data, bp->b_data, size_t(bp->b_bcount));
		mtx_lock(&lk);
	}
}

// Releasing the records of a pointer change that will never be written.

void
free_allocdirect(dep_queue<allocdirect> *q, allocdirect *adp, int delay)
{
	// With delay set, the freefrag and newdirblk wait on the inodedep's id_bufwait; otherwise the
	// freefrag goes to the worklist and the newdirblk is finished here.
	kassert(mtx_owned(&lk));
	if ((adp->ad_list.wk_state & DEPS_WRITTEN) == 0)
		dep_unlink<allocdirect, &allocdirect::ad_deps>(adp);
	// Unlinked by hand because removing the last entry must also move tqh_last back to the
	// previous link.
	if (adp->ad_next.le_next != nullptr)
		adp->ad_next.le_next->ad_next.le_prev = adp->ad_next.le_prev;
	else
		q->tqh_last = adp->ad_next.le_prev;
	*adp->ad_next.le_prev = adp->ad_next.le_next;
	if ((adp->ad_list.wk_state & WRITTEN) == 0)
		worklist_remove(&adp->ad_list);
	inodedep *id = adp->ad_inodedep;
	if (freefrag *ff = adp->ad_freefrag) {
		if (delay)
			worklist_insert(&id->id_bufwait, &ff->ff_list);
		else
			add_to_worklist(&ff->ff_list);
	}
	if (worklist *wk = adp->ad_newdirblk) {
		worklist_remove(wk);
		if (adp->ad_newdirblk != nullptr)
			panic("free_allocdirect: extra newdirblk");
		if (delay)
			worklist_insert(&id->id_bufwait, wk);
		else
			free_newdirblk(reinterpret_cast<newdirblk *>(wk));
	}
	workitem_free(&adp->ad_list, D_ALLOCDIRECT);
}

// A null id sends the old block straight to the worklist; otherwise its release waits on that
// inodedep's id_bufwait.
void
free_allocindir(allocindir *aip, inodedep *id)
{
	kassert(mtx_owned(&lk));
	if ((aip->ai_list.wk_state & DEPS_WRITTEN) == 0)
		dep_unlink<allocindir, &allocindir::ai_deps>(aip);
	if (aip->ai_list.wk_state & ON_WORKLIST)
		worklist_remove(&aip->ai_list);
	dep_unlink<allocindir, &allocindir::ai_next>(aip);
	if (freefrag *ff = aip->ai_freefrag) {
		if (id == nullptr)
			add_to_worklist(&ff->ff_list);
		else
			worklist_insert(&id->id_bufwait, &ff->ff_list);
	}
	workitem_free(&aip->ai_list, D_ALLOCINDIR);
}

// The caller must already have taken db off its list, as free_allocdirect does.
void
free_newdirblk(newdirblk *db)
{
	kassert(mtx_owned(&lk));
	pagedep *pd = db->db_pagedep;
	pd->pd_list.wk_state &= ~FRESH_BLOCK;
	// Off its buffer the block is on disk, and so is every entry still
	// pending on it; on a buffer they go with its next write.
	if ((pd->pd_list.wk_state & ON_WORKLIST) == 0) {
		// Relies on free_diradd taking the head off the list, or the loop would not end.
		while (pd->pd_pendinghd != nullptr)
			free_diradd(pd->pd_pendinghd);
		// One entry left in any bucket of pd_diraddhd keeps the pagedep alive.
		bool empty = true;
		for (diradd *da : pd->pd_diraddhd)
			empty = empty && da == nullptr;
		if (empty) {
			dep_unlink<pagedep, &pagedep::pd_hash>(pd);
			workitem_free(&pd->pd_list, D_PAGEDEP);
		}
	}
	workitem_free(&db->db_list, D_NEWDIRBLK);
}

} // namespace kernel
