// The disk-write hooks of soft updates: before a buffer with dependencies
// goes out, every change in it whose prerequisites are not on disk is
// undone in the image (roll back); when the write is done the changes are
// redone (roll forward), each record learns what the write achieved, and
// work that became safe is queued. A buffer that was written rolled back
// stays dirty so its up-to-date form follows.

#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

namespace {

// The type code of the walk's place-holder, which no real record has.
constexpr uint16_t D_MARKER = D_LAST + 1;

pagedep *
pagedep_of(diradd *da)
{
	return (da->da_list.wk_state & REPLACES_ENTRY) ?
	    da->da_un.dau_previous->dm_un.dmu_pagedep : da->da_un.dau_pagedep;
}

// The first field of a directory entry is its inode number.
uint32_t *
entry_ino(buf *bp, int32_t offset)
{
	return reinterpret_cast<uint32_t *>(bp->b_data + offset);
}

// Redirties a buffer a roll-back was written from, counting it once; it
// goes back on its vnode's dirty list, where the syncs look for it.
void
redirty(buf *bp, int *stat)
{
	if ((bp->b_flags & B_DELWRI) == 0)
		*stat += 1;
	bdirty(bp);
}

// Hands f the dinode at dp in its own layout, UFS1 when ufs1.
template <typename F>
auto
on_dinode(bool ufs1, void *dp, F f)
{
	return ufs1 ? f(static_cast<ffs1_dinode *>(dp)) : f(static_cast<ffs2_dinode *>(dp));
}

// Stores v in a slot of either layout's width.
template <typename T>
void
store(T &slot, int64_t v)
{
	slot = T(v);
}

int64_t
slot_direct(bool ufs1, void *dp, int i)
{
	return on_dinode(ufs1, dp, [i](auto *d) { return int64_t(d->dn_direct[i]); });
}

void
set_slot_direct(bool ufs1, void *dp, int i, int64_t v)
{
	on_dinode(ufs1, dp, [i, v](auto *d) { store(d->dn_direct[i], v); });
}

int64_t
slot_indirect(bool ufs1, void *dp, int i)
{
	return on_dinode(ufs1, dp, [i](auto *d) { return int64_t(d->dn_indirect[i]); });
}

void
set_slot_indirect(bool ufs1, void *dp, int i, int64_t v)
{
	on_dinode(ufs1, dp, [i, v](auto *d) { store(d->dn_indirect[i], v); });
}

uint64_t
slot_size(bool ufs1, void *dp)
{
	return on_dinode(ufs1, dp, [](auto *d) { return uint64_t(d->dn_size); });
}

void
set_slot_size(bool ufs1, void *dp, uint64_t v)
{
	on_dinode(ufs1, dp, [v](auto *d) { d->dn_size = v; });
}

void
initiate_write_filepage(pagedep *pd, buf *bp)
{
	if (pd->pd_list.wk_state & WRITE_STARTED) {
		printf("initiate_write_filepage: already started\n");
		return;
	}
	pd->pd_list.wk_state |= WRITE_STARTED;
	for (diradd *head : pd->pd_diraddhd)
		for (diradd *da = head; da != nullptr; da = da->da_pdlist.le_next) {
			uint32_t *ino = entry_ino(bp, da->da_offset);
			if (*ino != da->da_newinum)
				panic("%s: dir inum %d != new %d", "initiate_write_filepage", int(*ino),
				    int(da->da_newinum));
			*ino = (da->da_list.wk_state & REPLACES_ENTRY) ?
			    da->da_un.dau_previous->dm_oldinum : 0;
			da->da_list.wk_state &= ~ATTACHED;
			da->da_list.wk_state |= ROLLED_BACK;
		}
}

// A roll-back met a pointer of a damaged inode that no record accounts
// for: reported, and the volume marked for a check.
void
lost_dep(superblock *fs, const char *what)
{
	printf("%s: %s\n", fs->fs_mount_point, what);
	fs->fs_feature_flags |= FSF_NEEDS_FSCK;
}

// Rolls the pointers of one written queue back in the slot; the dinode
// layout is UFS1 when ufs1. Returns without touching anything for an
// empty queue.
void
rollback_pointers(superblock *fs, bool ufs1, void *dp, dep_queue<allocdirect> *q, bool ext)
{
	allocdirect *adp = q->tqh_first;
	if (adp == nullptr)
		return;
	uint32_t deps = 0;
	int64_t prevlbn = -1;
	for (allocdirect *a = adp; a != nullptr; a = a->ad_next.le_next) {
		if (a->ad_lbn <= prevlbn)
			panic("softdep_write_inodeblock: lbn order");
		prevlbn = a->ad_lbn;
		int64_t have;
		if (ext) {
			have = static_cast<ffs2_dinode *>(dp)->dn_ext_blocks[a->ad_lbn];
			if (have != a->ad_newblkno)
				panic("%s: direct pointer #%jd mismatch %jd != %jd", "softdep_write_inodeblock",
				    intmax_t(a->ad_lbn), intmax_t(have), intmax_t(a->ad_newblkno));
		} else if (a->ad_lbn < UFS_NDADDR) {
			have = slot_direct(ufs1, dp, int(a->ad_lbn));
			if (have != a->ad_newblkno)
				panic("%s: direct pointer #%jd mismatch %jd != %jd", "softdep_write_inodeblock",
				    intmax_t(a->ad_lbn), intmax_t(have), intmax_t(a->ad_newblkno));
		} else {
			have = slot_indirect(ufs1, dp, int(a->ad_lbn - UFS_NDADDR));
			if (have != a->ad_newblkno)
				panic("%s indirect pointer #%jd mismatch %jd != %jd",
				    "softdep_write_inodeblock:", intmax_t(a->ad_lbn - UFS_NDADDR),
				    intmax_t(have), intmax_t(a->ad_newblkno));
		}
		deps |= 1u << a->ad_lbn;
		if ((a->ad_list.wk_state & ATTACHED) == 0)
			panic("softdep_write_inodeblock: Unknown state 0x%x", a->ad_list.wk_state);
		a->ad_list.wk_state &= ~ATTACHED;
		a->ad_list.wk_state |= ROLLED_BACK;
	}
	int ndirect = ext ? UFS_NXADDR : UFS_NDADDR;
	auto get = [&](int i) {
		return ext ? static_cast<ffs2_dinode *>(dp)->dn_ext_blocks[i] : slot_direct(ufs1, dp, i);
	};
	auto set = [&](int i, int64_t v) {
		if (ext)
			static_cast<ffs2_dinode *>(dp)->dn_ext_blocks[i] = v;
		else
			set_slot_direct(ufs1, dp, i, v);
	};
	auto setsize = [&](uint64_t v) {
		if (ext)
			static_cast<ffs2_dinode *>(dp)->dn_ext_size = int32_t(v);
		else
			set_slot_size(ufs1, dp, v);
	};
	auto getsize = [&]() -> uint64_t {
		return ext ? uint64_t(uint32_t(static_cast<ffs2_dinode *>(dp)->dn_ext_size)) :
		    slot_size(ufs1, dp);
	};
	allocdirect *lastadp = nullptr;
	for (; adp != nullptr && adp->ad_lbn < ndirect; lastadp = adp, adp = adp->ad_next.le_next) {
		set(int(adp->ad_lbn), adp->ad_oldblkno);
		if (adp->ad_oldsize == 0 || adp->ad_oldsize == fs->fs_block_size)
			continue;
		// The old pointer names a fragment: on disk that is the last block.
		setsize(uint64_t(fs->fs_block_size) * uint64_t(adp->ad_lbn) + uint64_t(adp->ad_oldsize));
		for (int i = int(adp->ad_lbn) + 1; i < ndirect; i++) {
			if (get(i) == 0)
				continue;
			// A pointer past the fragment with no record of its own
			// came from the disk, not from this system: a damaged
			// inode. It is left out of this write, and the volume is
			// marked for a check.
			if ((deps & (1u << i)) == 0) {
				lost_dep(fs, ext || ufs1 ? "softdep_write_inodeblock: lost dep1" :
				    "softdep_write_inodeblock: lost dep2");
				set(i, 0);
				continue;
			}
			// A pointer with a record goes back to what its record
			// replaced, as the roll-forward expects: nothing in a
			// sound file, but a damaged inode may have had a block
			// past its fragment, and the record replaces that one.
			int64_t was = 0;
			for (allocdirect *b = adp->ad_next.le_next; b != nullptr; b = b->ad_next.le_next)
				if (b->ad_lbn == i)
					was = b->ad_oldblkno;
			if (was != 0)
				lost_dep(fs, "softdep_write_inodeblock: block past a fragment");
			set(i, was);
		}
		if (ext)
			return;	// the data part is rolled back on its own
		for (int i = 0; i < UFS_NIADDR; i++) {
			if (slot_indirect(ufs1, dp, i) == 0)
				continue;
			if ((deps & (1u << (i + UFS_NDADDR))) == 0)
				lost_dep(fs, ufs1 ? "softdep_write_inodeblock: lost dep2" :
				    "softdep_write_inodeblock: lost dep3");
			set_slot_indirect(ufs1, dp, i, 0);
		}
		return;
	}
	// The file's end lies in the rolled-back region: cut it back to the
	// last pointer left, a whole block since no fragment was met.
	if (lastadp != nullptr &&
	    getsize() <= uint64_t(lastadp->ad_lbn + 1) * uint64_t(fs->fs_block_size)) {
		int i = int(lastadp->ad_lbn);
		while (i >= 0 && get(i) == 0)
			i--;
		setsize(uint64_t(i + 1) * uint64_t(fs->fs_block_size));
	}
	if (ext)
		return;
	for (; adp != nullptr; adp = adp->ad_next.le_next)
		set_slot_indirect(ufs1, dp, int(adp->ad_lbn - UFS_NDADDR), 0);
}

void
initiate_write_inodeblock(inodedep *id, buf *bp, bool ufs1)
{
	superblock *fs = id->id_fs;
	size_t dsize = ufs1 ? sizeof(ffs1_dinode) : sizeof(ffs2_dinode);
	void *dp = bp->b_data + dsize * ino_in_block(fs, id->id_ino);
	if (id->id_list.wk_state & WRITE_STARTED)
		panic("%s", ufs1 ? "initiate_write_inodeblock_ufs1: already started" :
		    "initiate_write_inodeblock_ufs2: already started");
	id->id_list.wk_state |= WRITE_STARTED;
	if ((id->id_list.wk_state & DEPS_WRITTEN) == 0) {
		// The map is not on disk: the inode goes out as zeros.
		if (id->id_savedino != nullptr)
			panic("%s", ufs1 ? "initiate_write_inodeblock_ufs1: I/O underway" :
			    "initiate_write_inodeblock_ufs2: I/O underway");
		mtx_unlock(&lk);
		void *saved = malloc(dsize, M_SAVEDINO, M_WAITOK | M_USE_RESERVE);
		mtx_lock(&lk);
		id->id_savedino = saved;
		memcpy(saved, dp, dsize);
		memset(dp, 0, dsize);
		if (ufs1)
			static_cast<ffs1_dinode *>(dp)->dn_generation =
			    static_cast<ffs1_dinode *>(saved)->dn_generation;
		else
			static_cast<ffs2_dinode *>(dp)->dn_generation =
			    static_cast<ffs2_dinode *>(saved)->dn_generation;
		return;
	}
	id->id_savedsize = int64_t(slot_size(ufs1, dp));
	id->id_savedextsize = ufs1 ? 0 : static_cast<ffs2_dinode *>(dp)->dn_ext_size;
	if (!ufs1)
		rollback_pointers(fs, false, dp, &id->id_extupdt, true);
	rollback_pointers(fs, ufs1, dp, &id->id_inoupdt, false);
}

} // namespace

void
handle_written_mkdir(mkdir *md, int type)
{
	kassert(mtx_owned(&lk));
	if (md->md_list.wk_state != type)
		panic("handle_written_mkdir: bad type");
	diradd *da = md->md_diradd;
	da->da_list.wk_state &= ~uint16_t(type);
	if ((da->da_list.wk_state & (MKDIR_PARENT | MKDIR_BODY)) == 0)
		da->da_list.wk_state |= DEPS_WRITTEN;
	if ((da->da_list.wk_state & ALL_DONE) == ALL_DONE) {
		dep_unlink<diradd, &diradd::da_pdlist>(da);
		dep_link_head<diradd, &diradd::da_pdlist>(&pagedep_of(da)->pd_pendinghd, da);
	}
	dep_unlink<mkdir, &mkdir::md_mkdirs>(md);
	workitem_free(&md->md_list, D_MKDIR);
}

void
handle_allocdirect_partdone(allocdirect *adp)
{
	kassert(mtx_owned(&lk));
	if ((adp->ad_list.wk_state & ALL_DONE) != ALL_DONE)
		return;
	if (adp->ad_buf != nullptr)
		panic("handle_allocdirect_partdone: dangling dep");
	inodedep *id = adp->ad_inodedep;
	superblock *fs = id->id_fs;
	bool ext = (adp->ad_list.wk_state & EXT_AREA) != 0;
	dep_queue<allocdirect> *q = ext ? &id->id_extupdt : &id->id_inoupdt;
	allocdirect *a = q->tqh_first;
	for (; a != nullptr && a != adp; a = a->ad_next.le_next)
		// The inode on disk keeps rolling back to an earlier fragment.
		if (a->ad_oldsize != 0 && a->ad_oldsize != fs->fs_block_size)
			return;
	if (a == nullptr) {
		dep_queue<allocdirect> *nq = ext ? &id->id_newextupdt : &id->id_newinoupdt;
		for (a = nq->tqh_first; a != nullptr && a != adp; a = a->ad_next.le_next)
			;
		if (a == nullptr)
			panic("handle_allocdirect_partdone: lost dep");
		return;
	}
	int delay = (id->id_list.wk_state & DEPS_WRITTEN) != 0;
	while (adp != nullptr && (adp->ad_list.wk_state & ALL_DONE) == ALL_DONE) {
		allocdirect *next = adp->ad_next.le_next;
		free_allocdirect(q, adp, delay);
		adp = next;
	}
}

void
handle_allocindir_partdone(allocindir *aip)
{
	kassert(mtx_owned(&lk));
	if ((aip->ai_list.wk_state & ALL_DONE) != ALL_DONE)
		return;
	if (aip->ai_buf != nullptr)
		panic("handle_allocindir_partdone: dangling dependency");
	indirdep *ir = aip->ai_indirdep;
	if (ir->ir_list.wk_state & ROLLED_BACK) {
		dep_unlink<allocindir, &allocindir::ai_next>(aip);
		dep_link_head<allocindir, &allocindir::ai_next>(&ir->ir_donehd, aip);
		return;
	}
	if (ir->ir_list.wk_state & UFS1_POINTERS)
		reinterpret_cast<int32_t *>(ir->ir_savebp->b_data)[aip->ai_offset] =
		    int32_t(aip->ai_newblkno);
	else
		reinterpret_cast<int64_t *>(ir->ir_savebp->b_data)[aip->ai_offset] = aip->ai_newblkno;
	dep_unlink<allocindir, &allocindir::ai_next>(aip);
	if (freefrag *ff = aip->ai_freefrag)
		add_to_worklist(&ff->ff_list);
	workitem_free(&aip->ai_list, D_ALLOCINDIR);
}

namespace {

int
handle_written_filepage(pagedep *pd, buf *bp)
{
	if ((pd->pd_list.wk_state & WRITE_STARTED) == 0)
		panic("handle_written_filepage: not started");
	pd->pd_list.wk_state &= ~WRITE_STARTED;
	// The removals are on disk.
	while (dirrem *dm = pd->pd_dirremhd) {
		dep_unlink<dirrem, &dirrem::dm_next>(dm);
		dm->dm_un.dmu_dirinum = pd->pd_ino;
		add_to_worklist(&dm->dm_list);
	}
	if ((pd->pd_list.wk_state & FRESH_BLOCK) == 0)
		while (pd->pd_pendinghd != nullptr)
			free_diradd(pd->pd_pendinghd);
	int chgs = 0;
	for (diradd *&head : pd->pd_diraddhd)
		for (diradd *da = head, *next; da != nullptr; da = next) {
			next = da->da_pdlist.le_next;
			if (da->da_list.wk_state & ATTACHED)
				panic("handle_written_filepage: attached");
			*entry_ino(bp, da->da_offset) = da->da_newinum;
			da->da_list.wk_state &= ~ROLLED_BACK;
			da->da_list.wk_state |= ATTACHED;
			chgs = 1;
			if ((da->da_list.wk_state & ALL_DONE) == ALL_DONE) {
				dep_unlink<diradd, &diradd::da_pdlist>(da);
				dep_link_head<diradd, &diradd::da_pdlist>(&pd->pd_pendinghd, da);
			}
		}
	if (chgs) {
		redirty(bp, &stat_dir_entry);
		return 1;
	}
	// A fresh block's pagedep waits in the table for its newdirblk.
	if ((pd->pd_list.wk_state & FRESH_BLOCK) == 0) {
		dep_unlink<pagedep, &pagedep::pd_hash>(pd);
		workitem_free(&pd->pd_list, D_PAGEDEP);
	}
	return 0;
}

// Rolls a written queue forward in the slot; 1 when anything changed.
int
rollforward_pointers(bool ufs1, void *dp, dep_queue<allocdirect> *q, bool ext)
{
	int chgs = 0;
	for (allocdirect *a = q->tqh_first; a != nullptr; a = a->ad_next.le_next) {
		if (a->ad_list.wk_state & ATTACHED)
			panic("handle_written_inodeblock: new entry");
		if (ext) {
			int64_t have = static_cast<ffs2_dinode *>(dp)->dn_ext_blocks[a->ad_lbn];
			if (have != a->ad_oldblkno)
				panic("%s: direct pointers #%jd %s %jd != %jd", "handle_written_inodeblock",
				    intmax_t(a->ad_lbn), "mismatch", intmax_t(have), intmax_t(a->ad_oldblkno));
			static_cast<ffs2_dinode *>(dp)->dn_ext_blocks[a->ad_lbn] = a->ad_newblkno;
		} else if (a->ad_lbn < UFS_NDADDR) {
			int64_t have = slot_direct(ufs1, dp, int(a->ad_lbn));
			if (have != a->ad_oldblkno)
				panic("%s: %s #%jd %s %jd != %jd", "handle_written_inodeblock",
				    "direct pointer", intmax_t(a->ad_lbn), "mismatch", intmax_t(have),
				    intmax_t(a->ad_oldblkno));
			set_slot_direct(ufs1, dp, int(a->ad_lbn), a->ad_newblkno);
		} else {
			int64_t have = slot_indirect(ufs1, dp, int(a->ad_lbn - UFS_NDADDR));
			if (have != 0)
				panic("%s: %s #%jd allocated as %jd", "handle_written_inodeblock",
				    "indirect pointer", intmax_t(a->ad_lbn - UFS_NDADDR), intmax_t(have));
			set_slot_indirect(ufs1, dp, int(a->ad_lbn - UFS_NDADDR), a->ad_newblkno);
		}
		a->ad_list.wk_state &= ~ROLLED_BACK;
		a->ad_list.wk_state |= ATTACHED;
		chgs = 1;
	}
	return chgs;
}

int
handle_written_inodeblock(inodedep *id, buf *bp)
{
	superblock *fs = id->id_fs;
	bool ufs1 = fs->fs_magic_number == FS_UFS1_MAGIC;
	size_t dsize = ufs1 ? sizeof(ffs1_dinode) : sizeof(ffs2_dinode);
	void *dp = bp->b_data + dsize * ino_in_block(fs, id->id_ino);
	if ((id->id_list.wk_state & WRITE_STARTED) == 0)
		panic("handle_written_inodeblock: not started");
	id->id_list.wk_state &= ~WRITE_STARTED;
	if (id->id_savedino != nullptr) {
		memcpy(dp, id->id_savedino, dsize);
		free(id->id_savedino, M_SAVEDINO);
		id->id_savedino = nullptr;
		redirty(bp, &stat_inode_bitmap);
		return 1;
	}
	id->id_list.wk_state |= WRITTEN;
	int hadchanges = rollforward_pointers(ufs1, dp, &id->id_inoupdt, false);
	if (!ufs1)
		hadchanges |= rollforward_pointers(false, dp, &id->id_extupdt, true);
	if (hadchanges && (bp->b_flags & B_DELWRI) == 0)
		stat_direct_blk_ptrs += 1;
	if (id->id_savedsize == -1 || id->id_savedextsize == -1)
		panic("handle_written_inodeblock: bad size");
	if (slot_size(ufs1, dp) != uint64_t(id->id_savedsize)) {
		set_slot_size(ufs1, dp, uint64_t(id->id_savedsize));
		hadchanges = 1;
	}
	if (!ufs1 && static_cast<ffs2_dinode *>(dp)->dn_ext_size != id->id_savedextsize) {
		static_cast<ffs2_dinode *>(dp)->dn_ext_size = id->id_savedextsize;
		hadchanges = 1;
	}
	id->id_savedsize = -1;
	id->id_savedextsize = -1;
	if (hadchanges)
		bdirty(bp);
	if (allocdirect *a = id->id_inoupdt.tqh_first)
		handle_allocdirect_partdone(a);
	if (allocdirect *a = id->id_extupdt.tqh_first)
		handle_allocdirect_partdone(a);
	// What waited for this inode to reach the disk.
	freefile *filefree = nullptr;
	while (worklist *wk = id->id_bufwait) {
		worklist_remove(wk);
		switch (wk->wk_type) {
		case D_FREEFILE:
			if (filefree != nullptr)
				panic("handle_written_inodeblock: filefree");
			filefree = reinterpret_cast<freefile *>(wk);
			break;
		case D_MKDIR:
			handle_written_mkdir(reinterpret_cast<mkdir *>(wk), MKDIR_PARENT);
			break;
		case D_DIRADD:
			diradd_inode_written(reinterpret_cast<diradd *>(wk), id);
			break;
		case D_FREEBLKS:
			wk->wk_state |= WRITTEN;
			if ((wk->wk_state & ALL_DONE) == ALL_DONE)
				add_to_worklist(wk);
			break;
		case D_FREEFRAG:
		case D_DIRREM:
			add_to_worklist(wk);
			break;
		case D_NEWDIRBLK:
			free_newdirblk(reinterpret_cast<newdirblk *>(wk));
			break;
		default:
			panic("handle_written_inodeblock: Unknown type %s", TYPENAME(wk->wk_type));
		}
	}
	if (filefree != nullptr) {
		if (free_inodedep(id) == 0)
			panic("handle_written_inodeblock: live inodedep");
		// The inode goes after its blocks.
		add_to_worklist(&filefree->fx_list);
		return 0;
	}
	if (free_inodedep(id) ||
	    (id->id_inoupdt.tqh_first == nullptr && id->id_extupdt.tqh_first == nullptr))
		return 0;
	return hadchanges;
}

} // namespace

void
softdep_disk_io_initiation(buf *bp)
{
	if (bp->b_iocmd != BIO_WRITE)
		panic("softdep_disk_io_initiation: not write");
	// The process stays in memory while it may sleep holding buffers.
	proc *p = curthread != nullptr ? curthread->td_proc : nullptr;
	if (p != nullptr) {
		mtx_guard g(&p->p_mtx);
		p->p_lock++;
	}
	worklist marker = {};
	marker.wk_type = D_MARKER;
	mtx_lock(&lk);
	for (worklist *wk = *dep_bufdeps(bp); wk != nullptr;) {
		// The marker keeps our place while lk is dropped.
		marker.wk_next = wk->wk_next;
		if (marker.wk_next != nullptr)
			marker.wk_next->wk_prev = &marker.wk_next;
		wk->wk_next = &marker;
		marker.wk_prev = &wk->wk_next;
		switch (wk->wk_type) {
		case D_PAGEDEP:
			initiate_write_filepage(reinterpret_cast<pagedep *>(wk), bp);
			break;
		case D_INODEDEP: {
			auto *id = reinterpret_cast<inodedep *>(wk);
			initiate_write_inodeblock(id, bp, id->id_fs->fs_magic_number == FS_UFS1_MAGIC);
			break;
		}
		case D_INDIRDEP: {
			auto *ir = reinterpret_cast<indirdep *>(wk);
			if (wk->wk_state & BEING_FREED)
				panic("disk_io_initiation: indirdep gone");
			if (ir->ir_deplisthd == nullptr) {
				// Nothing pending: the real pointers may go as they are.
				buf *sbp = ir->ir_savebp;
				sbp->b_flags |= B_INVAL | B_NOCACHE;
				worklist_remove(wk);
				workitem_free(wk, D_INDIRDEP);
				mtx_unlock(&lk);
				brelse(sbp);
				mtx_lock(&lk);
				break;
			}
			mtx_unlock(&lk);
			auto *saved = static_cast<char *>(malloc(size_t(bp->b_bcount), M_INDIRDEP,
			    M_WAITOK | M_USE_RESERVE));
			mtx_lock(&lk);
			ir->ir_saveddata = saved;
			wk->wk_state &= ~ATTACHED;
			wk->wk_state |= ROLLED_BACK;
			memcpy(saved, bp->b_data, size_t(bp->b_bcount));
			memcpy(bp->b_data, ir->ir_savebp->b_data, size_t(bp->b_bcount));
			break;
		}
		case D_MKDIR:
		case D_BMSAFEMAP:
		case D_ALLOCDIRECT:
		case D_ALLOCINDIR:
			break;
		default:
			panic("handle_disk_io_initiation: Unexpected type %s", TYPENAME(wk->wk_type));
		}
		wk = marker.wk_next;
		*marker.wk_prev = marker.wk_next;
		if (marker.wk_next != nullptr)
			marker.wk_next->wk_prev = marker.wk_prev;
	}
	mtx_unlock(&lk);
	if (p != nullptr) {
		mtx_guard g(&p->p_mtx);
		if (--p->p_lock == 0)
			wakeup(&p->p_lock);	// an exit waiting for the holds to drain
	}
}

namespace {

// A write that failed put nothing on disk, but the buffer holds the image
// the I/O start rolled back: the up-to-date contents go back in and the
// start marks come off, and no record is told anything was written. The
// buffer layer keeps the buffer dirty, and the next write starts afresh.
void
roll_forward_failed_write_locked(buf *bp)
{
	kassert(mtx_owned(&lk));
	for (worklist *wk = *dep_bufdeps(bp); wk != nullptr; wk = wk->wk_next) {
		switch (wk->wk_type) {
		case D_PAGEDEP: {
			auto *pd = reinterpret_cast<pagedep *>(wk);
			if ((wk->wk_state & WRITE_STARTED) == 0)
				break;
			wk->wk_state &= ~WRITE_STARTED;
			for (diradd *head : pd->pd_diraddhd)
				for (diradd *da = head; da != nullptr; da = da->da_pdlist.le_next) {
					if ((da->da_list.wk_state & ROLLED_BACK) == 0)
						continue;
					*entry_ino(bp, da->da_offset) = da->da_newinum;
					da->da_list.wk_state &= ~ROLLED_BACK;
					da->da_list.wk_state |= ATTACHED;
				}
			break;
		}
		case D_INODEDEP: {
			auto *id = reinterpret_cast<inodedep *>(wk);
			if ((wk->wk_state & WRITE_STARTED) == 0)
				break;
			wk->wk_state &= ~WRITE_STARTED;
			superblock *fs = id->id_fs;
			bool ufs1 = fs->fs_magic_number == FS_UFS1_MAGIC;
			size_t dsize = ufs1 ? sizeof(ffs1_dinode) : sizeof(ffs2_dinode);
			void *dp = bp->b_data + dsize * ino_in_block(fs, id->id_ino);
			if (id->id_savedino != nullptr) {
				memcpy(dp, id->id_savedino, dsize);
				free(id->id_savedino, M_SAVEDINO);
				id->id_savedino = nullptr;
				break;
			}
			(void)rollforward_pointers(ufs1, dp, &id->id_inoupdt, false);
			if (!ufs1)
				(void)rollforward_pointers(false, dp, &id->id_extupdt, true);
			if (id->id_savedsize != -1)
				set_slot_size(ufs1, dp, uint64_t(id->id_savedsize));
			if (!ufs1 && id->id_savedextsize != -1)
				static_cast<ffs2_dinode *>(dp)->dn_ext_size = id->id_savedextsize;
			id->id_savedsize = -1;
			id->id_savedextsize = -1;
			break;
		}
		case D_INDIRDEP: {
			auto *ir = reinterpret_cast<indirdep *>(wk);
			if ((wk->wk_state & ROLLED_BACK) == 0)
				break;
			memcpy(bp->b_data, ir->ir_saveddata, size_t(bp->b_bcount));
			free(ir->ir_saveddata, M_INDIRDEP);
			ir->ir_saveddata = nullptr;
			wk->wk_state &= ~ROLLED_BACK;
			wk->wk_state |= ATTACHED;
			// Pointers that completed during the write go into the safe
			// copy now, as after a good write: the copy is memory only.
			while (allocindir *aip = ir->ir_donehd) {
				handle_allocindir_partdone(aip);
				if (aip == ir->ir_donehd)
					panic("disk_write_complete: not gone");
			}
			break;
		}
		default:
			break;	// nothing was rolled back, nothing is marked
		}
	}
}

} // namespace

void
softdep_disk_write_complete(buf *bp)
{
	if ((bp->b_ioflags & BIO_ERROR) != 0 && (bp->b_flags & B_INVAL) == 0) {
		mtx_guard g(&lk);
		roll_forward_failed_write_locked(bp);
		return;
	}
	mtx_guard g(&lk);
	workhead reattach = nullptr;
	worklist *reattach_tail = nullptr;
	auto keep = [&](worklist *wk) {
		worklist_insert(reattach_tail == nullptr ? &reattach : &reattach_tail->wk_next, wk);
		reattach_tail = wk;
	};
	worklist *last = nullptr;
	while (worklist *wk = *dep_bufdeps(bp)) {
		if (wk == last)
			panic("duplicate worklist: %p\n", static_cast<void *>(wk));
		last = wk;
		worklist_remove(wk);
		switch (wk->wk_type) {
		case D_PAGEDEP:
			if (handle_written_filepage(reinterpret_cast<pagedep *>(wk), bp))
				keep(wk);
			break;
		case D_INODEDEP:
			if (handle_written_inodeblock(reinterpret_cast<inodedep *>(wk), bp))
				keep(wk);
			break;
		case D_BMSAFEMAP: {
			auto *bm = reinterpret_cast<bmsafemap *>(wk);
			while (newblk *nb = bm->sm_newblkhd) {
				nb->nb_state |= DEPS_WRITTEN;
				nb->nb_bmsafemap = nullptr;
				dep_unlink<newblk, &newblk::nb_deps>(nb);
			}
			while (allocdirect *adp = bm->sm_allocdirecthd) {
				adp->ad_list.wk_state |= DEPS_WRITTEN;
				adp->ad_buf = nullptr;
				dep_unlink<allocdirect, &allocdirect::ad_deps>(adp);
				handle_allocdirect_partdone(adp);
			}
			while (allocindir *aip = bm->sm_allocindirhd) {
				aip->ai_list.wk_state |= DEPS_WRITTEN;
				aip->ai_buf = nullptr;
				dep_unlink<allocindir, &allocindir::ai_deps>(aip);
				handle_allocindir_partdone(aip);
			}
			while (inodedep *id = bm->sm_inodedephd) {
				id->id_list.wk_state |= DEPS_WRITTEN;
				dep_unlink<inodedep, &inodedep::id_deps>(id);
				id->id_buf = nullptr;
			}
			workitem_free(wk, D_BMSAFEMAP);
			break;
		}
		case D_MKDIR:
			handle_written_mkdir(reinterpret_cast<mkdir *>(wk), MKDIR_BODY);
			break;
		case D_ALLOCDIRECT:
			wk->wk_state |= WRITTEN;
			handle_allocdirect_partdone(reinterpret_cast<allocdirect *>(wk));
			break;
		case D_ALLOCINDIR:
			wk->wk_state |= WRITTEN;
			handle_allocindir_partdone(reinterpret_cast<allocindir *>(wk));
			break;
		case D_INDIRDEP: {
			auto *ir = reinterpret_cast<indirdep *>(wk);
			if (wk->wk_state & BEING_FREED)
				panic("disk_write_complete: indirdep gone");
			memcpy(bp->b_data, ir->ir_saveddata, size_t(bp->b_bcount));
			free(ir->ir_saveddata, M_INDIRDEP);
			ir->ir_saveddata = nullptr;
			wk->wk_state &= ~ROLLED_BACK;
			wk->wk_state |= ATTACHED;
			while (allocindir *aip = ir->ir_donehd) {
				handle_allocindir_partdone(aip);
				if (aip == ir->ir_donehd)
					panic("disk_write_complete: not gone");
			}
			keep(wk);
			redirty(bp, &stat_indir_blk_ptrs);
			break;
		}
		default:
			panic("handle_disk_write_complete: Unknown type %s", TYPENAME(wk->wk_type));
		}
	}
	// Back on the buffer in their former order.
	worklist *tail = nullptr;
	while (worklist *wk = reattach) {
		worklist_remove(wk);
		worklist_insert(tail == nullptr ? dep_bufdeps(bp) : &tail->wk_next, wk);
		tail = wk;
	}
}

void
softdep_deallocate_dependencies(buf *bp)
{
	if ((bp->b_ioflags & BIO_ERROR) == 0)
		panic("softdep_deallocate_dependencies: dangling deps");
	// The records name the file system the buffer belongs to.
	auto *wk = static_cast<worklist *>(bp->b_dep);
	softdep_error(VFSTOUFS(wk->wk_mp)->ufsm_super->fs_mount_point, bp->b_error);
	panic("softdep_deallocate_dependencies: unrecovered I/O error");
}

void
softdep_load_inodeblock(inode *ip)
{
	ip->i_eff_links = ip->i_links;
	mtx_guard g(&lk);
	inodedep *id;
	if (inodedep_lookup(ITOV(ip)->v_mount, ip->i_inum, 0, &id) == 0)
		return;
	ip->i_eff_links -= id->id_nlinkdelta;
	if (id->id_list.wk_state & SPACE_ACCOUNTED)
		ip->i_state |= INF_SPACECOUNTED;
}

void
softdep_update_inodeblock(inode *ip, buf *bp, int waitfor)
{
	mount *mp = ITOV(ip)->v_mount;
	mtx_lock(&lk);
	inodedep *id;
	if (inodedep_lookup(mp, ip->i_inum, 0, &id) == 0) {
		mtx_unlock(&lk);
		if (ip->i_eff_links != ip->i_links)
			panic("softdep_update_inodeblock: bad link count");
		return;
	}
	if (id->id_nlinkdelta != ip->i_links - ip->i_eff_links)
		panic("softdep_update_inodeblock: bad delta");
	// New changes are in the buffer.
	id->id_list.wk_state &= ~WRITTEN;
	if ((id->id_list.wk_state & ON_WORKLIST) == 0)
		worklist_insert(dep_bufdeps(bp), &id->id_list);
	merge_inode_lists(&id->id_newinoupdt, &id->id_inoupdt);
	if (allocdirect *a = id->id_inoupdt.tqh_first)
		handle_allocdirect_partdone(a);
	merge_inode_lists(&id->id_newextupdt, &id->id_extupdt);
	if (allocdirect *a = id->id_extupdt.tqh_first)
		handle_allocdirect_partdone(a);
	while (worklist *wk = id->id_inowait) {
		worklist_remove(wk);
		worklist_insert(&id->id_bufwait, wk);
	}
	if (waitfor == 0) {
		mtx_unlock(&lk);
		return;
	}
	// The inode must not stay blocked by its map.
	while ((id->id_list.wk_state & DEPS_WRITTEN) == 0) {
		buf *ibp = getdirtybuf(id->id_buf, &lk, MNT_WAIT);
		if (ibp == nullptr) {
			if (inodedep_lookup(mp, ip->i_inum, 0, &id) == 0) {
				mtx_unlock(&lk);
				return;
			}
			continue;
		}
		mtx_unlock(&lk);
		int error = bwrite(ibp);
		if (error != 0)
			softdep_error("softdep_update_inodeblock: bwrite", error);
		return;
	}
	mtx_unlock(&lk);
}

} // namespace kernel
