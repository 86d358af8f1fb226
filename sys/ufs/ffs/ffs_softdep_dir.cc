// Directory dependencies: a new entry reaches the disk only after the
// inode it names (and, for a new directory, its first block and the
// parent's raised link count); a removed entry is off the disk before the
// link count of its inode drops.

#include "sys/proc.h"
#include "sys/systm.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

namespace {

// Records directory changes so that entry, inode and link count reach the disk in order. An
// addition is a diradd, found by offset in its block's pagedep and hung on the inodedep of the
// inode it names; a removal is a dirrem, made by newdirrem for both softdep_setup_remove and
// softdep_setup_directory_change. newdirrem returns with lk held and its callers release it.
// handle_workitem_remove later lowers the link count, and for a directory truncates it and may go
// round again for the parent.
constexpr uint32_t WHITEOUT_INO = 1;

mount *
mount_of(inode *ip)
{
	return ITOV(ip)->v_mount;
}

// May sleep in malloc, so it is called without lk. T has to begin with its worklist header, as the
// casts rely on that.
template <class T>
T *
record_alloc(int type, mount *mp, bool zero)
{
	auto *r = static_cast<T *>(malloc(sizeof(T), memtype[type],
	    M_WAITOK | M_USE_RESERVE | (zero ? M_ZERO : 0)));
	workitem_alloc(reinterpret_cast<worklist *>(r), type, mp);
	return r;
}

diradd *
new_diradd(inode *dp, int32_t offset, uint32_t newinum, uint16_t state)
{
	auto *da = record_alloc<diradd>(D_DIRADD, mount_of(dp), true);
	da->da_offset = offset;
	da->da_newinum = newinum;
	da->da_list.wk_state = state;
	return da;
}

// The diradd at offset in a pagedep, first among the additions, then pending.
diradd *
find_diradd(pagedep *pd, int32_t offset)
{
	for (diradd *da = pd->pd_diraddhd[DIRADDHASH(offset)]; da != nullptr;
	     da = da->da_pdlist.le_next)
		if (da->da_offset == offset)
			return da;
	for (diradd *da = pd->pd_pendinghd; da != nullptr; da = da->da_pdlist.le_next)
		if (da->da_offset == offset)
			return da;
	return nullptr;
}

// dau_previous and dau_pagedep share storage and REPLACES_ENTRY says which is valid, so the flag
// and the pointer have to change together.
pagedep *
pagedep_of(diradd *da)
{
	return (da->da_list.wk_state & REPLACES_ENTRY) ?
	    da->da_un.dau_previous->dm_un.dmu_pagedep : da->da_un.dau_pagedep;
}

// A committed removal: the dirrem names the directory and goes to work.
void
commit_dirrem_locked(dirrem *dm, uint32_t dirino)
{
	dm->dm_un.dmu_dirinum = dirino;
	add_to_worklist(&dm->dm_list);
}

} // namespace

// The diradd must be on one of its pagedep's lists already and on no worklist. While a new
// directory's mkdir records are outstanding ALL_DONE is not reached, and it stays among the
// additions.
void
diradd_inode_written(diradd *da, inodedep *id)
{
	kassert(mtx_owned(&lk));
	da->da_list.wk_state |= WRITTEN;
	if ((da->da_list.wk_state & ALL_DONE) == ALL_DONE) {
		dep_unlink<diradd, &diradd::da_pdlist>(da);
		dep_link_head<diradd, &diradd::da_pdlist>(&pagedep_of(da)->pd_pendinghd, da);
	}
	worklist_insert(reinterpret_cast<workhead *>(&id->id_pendinghd), &da->da_list);
}

// Returns 1 to have the caller write the directory block at once, else 0. lk is taken and released
// inside.
int
softdep_setup_directory_add(buf *bp, inode *dp, off_t diroffset, uint32_t newinum,
    buf *newdirbp, int isnewblk)
{
	superblock *fs = dp->i_super;
	mount *mp = mount_of(dp);
	if (newinum == WHITEOUT_INO) {
		if (newdirbp != nullptr)
			bdwrite(newdirbp);
		return 0;
	}
	// With 16384-byte blocks, diroffset 20000 gives lbn 1 and offset 3616.
	int64_t lbn = diroffset >> fs->fs_block_shift;
	int32_t offset = int32_t(diroffset & fs->fs_block_offset_mask);
	diradd *da = new_diradd(dp, offset, newinum, ATTACHED);
	newdirblk *ndb = nullptr;
	// Allocated before lk is taken, since malloc may sleep; the test matches the early returns
	// below, so ndb is set wherever it is used.
	if (isnewblk && lbn < UFS_NDADDR && (diroffset & fs->fs_frag_offset_mask) == 0)
		ndb = record_alloc<newdirblk>(D_NEWDIRBLK, mp, false);
	if (newdirbp == nullptr) {
		da->da_list.wk_state |= DEPS_WRITTEN;
		mtx_lock(&lk);
	} else {
		// Two waits: body for the write of newdirbp, parent for that of the parent inode with its
		// raised link count.
		da->da_list.wk_state |= MKDIR_BODY | MKDIR_PARENT;
		auto *body = record_alloc<mkdir>(D_MKDIR, mp, false);
		body->md_list.wk_state = MKDIR_BODY;
		body->md_diradd = da;
		body->md_buf = newdirbp;
		auto *parent = record_alloc<mkdir>(D_MKDIR, mp, false);
		parent->md_list.wk_state = MKDIR_PARENT;
		parent->md_diradd = da;
		parent->md_buf = nullptr;
		mtx_lock(&lk);
		dep_link_head<mkdir, &mkdir::md_mkdirs>(&mkdirlisthd, body);
		worklist_insert(dep_bufdeps(newdirbp), &body->md_list);
		mtx_unlock(&lk);
		bdwrite(newdirbp);
		mtx_lock(&lk);
		inodedep *pid;
		// No unfinished record for the parent inode means no write to wait for, so the parent half
		// is dropped.
		if (inodedep_lookup(mp, dp->i_inum, 0, &pid) == 0 ||
		    (pid->id_list.wk_state & ALL_DONE) == ALL_DONE) {
			da->da_list.wk_state &= ~MKDIR_PARENT;
			workitem_free(&parent->md_list, D_MKDIR);
		} else {
			dep_link_head<mkdir, &mkdir::md_mkdirs>(&mkdirlisthd, parent);
			worklist_insert(&pid->id_bufwait, &parent->md_list);
		}
	}
	pagedep *pd;
	if (pagedep_lookup(dp, lbn, CREATE_IF_MISSING, &pd) == 0)
		worklist_insert(dep_bufdeps(bp), &pd->pd_list);
	da->da_un.dau_pagedep = pd;
	// Linked before the inode is checked, because diradd_inode_written may unlink it from this
	// list.
	dep_link_head<diradd, &diradd::da_pdlist>(&pd->pd_diraddhd[DIRADDHASH(offset)], da);
	inodedep *id;
	(void)inodedep_lookup(mp, newinum, CREATE_IF_MISSING, &id);
	if ((id->id_list.wk_state & ALL_DONE) == ALL_DONE)
		diradd_inode_written(da, id);
	else
		worklist_insert(&id->id_bufwait, &da->da_list);
	if (!isnewblk) {
		mtx_unlock(&lk);
		return 0;
	}
	// Directories that grow into indirect blocks are not tracked: the
	// caller writes such a block at once instead.
	if (lbn >= UFS_NDADDR) {
		mtx_unlock(&lk);
		return offset == 0 ? 1 : 0;
	}
	if ((diroffset & fs->fs_frag_offset_mask) != 0) {
		mtx_unlock(&lk);
		return 0;
	}
	if (pd->pd_list.wk_state & FRESH_BLOCK) {
		workitem_free(&ndb->db_list, D_NEWDIRBLK);
		mtx_unlock(&lk);
		return 0;
	}
	inodedep *did;
	if (inodedep_lookup(mp, dp->i_inum, 0, &did) == 0)
		panic("softdep_setup_directory_add: lost inodedep");
	// tqh_last points at the last element's le_next, so taking off that field's offset gives the
	// element. In an empty queue it points into the head, hence the test first.
	allocdirect *last = did->id_newinoupdt.tqh_first == nullptr ? nullptr :
	    reinterpret_cast<allocdirect *>(reinterpret_cast<char *>(did->id_newinoupdt.tqh_last) -
		offsetof(allocdirect, ad_next.le_next));
	if (last == nullptr || last->ad_lbn != lbn)
		panic("softdep_setup_directory_add: lost entry");
	pd->pd_list.wk_state |= FRESH_BLOCK;
	ndb->db_pagedep = pd;
	worklist_insert(&last->ad_newdirblk, &ndb->db_list);
	mtx_unlock(&lk);
	return 0;
}

// Moves an entry within its block. Record and bytes change under one hold of lk, so a thread
// holding lk does not see them disagree; the bytes move even if no record exists.
void
softdep_change_directoryentry_offset(inode *dp, caddr_t base, caddr_t oldloc, caddr_t newloc,
    int entrysize)
{
	superblock *fs = dp->i_super;
	int64_t lbn = int64_t(dp->i_lookup_offset) >> fs->fs_block_shift;
	int32_t offset = int32_t(dp->i_lookup_offset & fs->fs_block_offset_mask);
	mtx_guard g(&lk);
	pagedep *pd;
	if (pagedep_lookup(dp, lbn, 0, &pd) != 0) {
		// With offset 512, an entry moving from 100 to 60 bytes past base goes from 612 to 572.
		int32_t oldoffset = offset + int32_t(oldloc - base);
		int32_t newoffset = offset + int32_t(newloc - base);
		diradd *da = pd->pd_diraddhd[DIRADDHASH(oldoffset)];
		for (; da != nullptr; da = da->da_pdlist.le_next)
			if (da->da_offset == oldoffset)
				break;
		if (da != nullptr) {
			da->da_offset = newoffset;
			if (DIRADDHASH(newoffset) != DIRADDHASH(oldoffset)) {
				dep_unlink<diradd, &diradd::da_pdlist>(da);
				dep_link_head<diradd, &diradd::da_pdlist>(
				    &pd->pd_diraddhd[DIRADDHASH(newoffset)], da);
			}
		} else {
			for (da = pd->pd_pendinghd; da != nullptr; da = da->da_pdlist.le_next)
				if (da->da_offset == oldoffset) {
					da->da_offset = newoffset;
					break;
				}
		}
	}
	memmove(newloc, oldloc, size_t(entrysize));
}

// Returns with lk held. A result without WRITTEN has to wait for the directory block; one with
// WRITTEN cancelled an unwritten addition and can go at once, and *prevdirremp then holds the
// earlier removal that addition replaced, if any.
dirrem *
newdirrem(buf *bp, inode *dp, inode *ip, int isrmdir, dirrem **prevdirremp)
{
	if (ip == nullptr)
		panic("newdirrem: whiteout");
	mount *mp = mount_of(dp);
	superblock *fs = dp->i_super;
	{
		mtx_guard g(&lk);
		if (num_dirrem > max_softdeps / 2)
			(void)request_cleanup(mp, CLEAN_REMOVALS);
		num_dirrem += 1;
	}
	auto *dm = record_alloc<dirrem>(D_DIRREM, mp, true);
	dm->dm_list.wk_state = isrmdir ? REMOVES_DIR : 0;
	dm->dm_oldinum = ip->i_inum;
	*prevdirremp = nullptr;
	int64_t lbn = int64_t(dp->i_lookup_offset) >> fs->fs_block_shift;
	int32_t offset = int32_t(dp->i_lookup_offset & fs->fs_block_offset_mask);
	mtx_lock(&lk);
	pagedep *pd;
	if (pagedep_lookup(dp, lbn, CREATE_IF_MISSING, &pd) == 0)
		worklist_insert(dep_bufdeps(bp), &pd->pd_list);
	dm->dm_un.dmu_pagedep = pd;
	diradd *da = find_diradd(pd, offset);
	if (da == nullptr)
		return dm;
	// The entry was added and never written: the two cancel.
	if ((da->da_list.wk_state & ATTACHED) == 0)
		panic("newdirrem: not ATTACHED");
	if (da->da_newinum != ip->i_inum)
		panic("newdirrem: inum %d should be %d", int(ip->i_inum), int(da->da_newinum));
	if (da->da_list.wk_state & REPLACES_ENTRY) {
		*prevdirremp = da->da_un.dau_previous;
		// Detaches the earlier removal first; free_diradd would otherwise queue it while its entry
		// is still on disk.
		da->da_list.wk_state &= ~REPLACES_ENTRY;
		da->da_un.dau_pagedep = pd;
	}
	dm->dm_list.wk_state |= WRITTEN;
	free_diradd(da);
	return dm;
}

void
softdep_setup_remove(buf *bp, inode *dp, inode *ip, int isrmdir)
{
	dirrem *prev;
	dirrem *dm = newdirrem(bp, dp, ip, isrmdir, &prev);
	pagedep *pd = dm->dm_un.dmu_pagedep;
	if ((dm->dm_list.wk_state & WRITTEN) == 0) {
		dep_link_head<dirrem, &dirrem::dm_next>(&pd->pd_dirremhd, dm);
		mtx_unlock(&lk);
		return;
	}
	// The disk still shows the older entry the cancelled one replaced.
	if (prev != nullptr)
		dep_link_head<dirrem, &dirrem::dm_next>(&pd->pd_dirremhd, prev);
	dm->dm_un.dmu_dirinum = dp->i_inum;
	mtx_unlock(&lk);
	handle_workitem_remove(dm, nullptr);
}

void
softdep_setup_directory_change(buf *bp, inode *dp, inode *ip, uint32_t newinum, int isrmdir)
{
	superblock *fs = dp->i_super;
	int32_t offset = int32_t(dp->i_lookup_offset & fs->fs_block_offset_mask);
	diradd *da = nullptr;
	// Made before newdirrem, which returns with lk held.
	if (newinum != WHITEOUT_INO)
		da = new_diradd(dp, offset, newinum, REPLACES_ENTRY | ATTACHED | DEPS_WRITTEN);
	dirrem *prev;
	dirrem *dm = newdirrem(bp, dp, ip, isrmdir, &prev);
	pagedep *pd = dm->dm_un.dmu_pagedep;
	// Makes handle_workitem_remove stop after the truncation, leaving the parent's link count
	// alone.
	if (isrmdir > 1)
		dm->dm_list.wk_state |= REPLACES_ENTRY;
	if (da == nullptr) {
		if ((dm->dm_list.wk_state & WRITTEN) == 0) {
			dep_link_head<dirrem, &dirrem::dm_next>(&pd->pd_dirremhd, dm);
		} else {
			commit_dirrem_locked(dm, dp->i_inum);
			if (prev != nullptr)
				dep_link_head<dirrem, &dirrem::dm_next>(&pd->pd_dirremhd, prev);
		}
		mtx_unlock(&lk);
		return;
	}
	if ((dm->dm_list.wk_state & WRITTEN) == 0) {
		// The old entry is on disk: the new one rolls back to it, and its
		// removal is carried out once the new entry is written.
		da->da_un.dau_previous = dm;
	} else {
		if (prev != nullptr) {
			da->da_un.dau_previous = prev;	// what the disk really shows
		} else {
			da->da_list.wk_state &= ~REPLACES_ENTRY;
			da->da_un.dau_pagedep = pd;
		}
		commit_dirrem_locked(dm, dp->i_inum);
	}
	inodedep *id;
	// A lookup result of 0 means the inode had no record, so there is no inode write to wait for
	// and the entry starts out pending.
	if (inodedep_lookup(mount_of(dp), newinum, CREATE_IF_MISSING, &id) == 0 ||
	    (id->id_list.wk_state & ALL_DONE) == ALL_DONE) {
		da->da_list.wk_state |= WRITTEN;
		dep_link_head<diradd, &diradd::da_pdlist>(&pd->pd_pendinghd, da);
		worklist_insert(reinterpret_cast<workhead *>(&id->id_pendinghd), &da->da_list);
	} else {
		dep_link_head<diradd, &diradd::da_pdlist>(&pd->pd_diraddhd[DIRADDHASH(offset)], da);
		worklist_insert(&id->id_bufwait, &da->da_list);
	}
	mtx_unlock(&lk);
}

// Entered without lk. A vnode passed in must be locked and is released here, like one fetched
// here.
void
handle_workitem_remove(dirrem *dm, vnode *vp)
{
	mount *mp = dm->dm_list.wk_mp;
	if (vp == nullptr) {
		int error = ffs_vget(mp, dm->dm_oldinum, LK_EXCLUSIVE, &vp);
		if (error != 0) {
			softdep_error("handle_workitem_remove: vget", error);
			// Abandoned: the inode keeps a link too many for the checker.
			mtx_guard g(&lk);
			num_dirrem -= 1;
			workitem_free(&dm->dm_list, D_DIRREM);
			return;
		}
	}
	inode *ip = VTOI(vp);
	mtx_lock(&lk);
	inodedep *id;
	// A link delta still outstanding keeps free_inodedep from freeing this record, so it must
	// exist.
	if (inodedep_lookup(mp, dm->dm_oldinum, 0, &id) == 0)
		panic("handle_workitem_remove: lost inodedep");
	if ((dm->dm_list.wk_state & REMOVES_DIR) == 0) {
		// The effective count must already be lower: with 3 links and 2 effective ones, the count
		// becomes 2 and the delta 0.
		DIP_set_links(ip, int16_t(ip->i_links - 1));
		ip->i_state |= INF_CHANGE;
		if (ip->i_links < ip->i_eff_links)
			panic("handle_workitem_remove: bad file delta");
		id->id_nlinkdelta = int16_t(ip->i_links - ip->i_eff_links);
		num_dirrem -= 1;
		workitem_free(&dm->dm_list, D_DIRREM);
		mtx_unlock(&lk);
		vput(vp);
		return;
	}
	// A directory: its entry and its "." go, then its body.
	DIP_set_links(ip, int16_t(ip->i_links - 2));
	ip->i_state |= INF_CHANGE;
	if (ip->i_links < ip->i_eff_links)
		panic("handle_workitem_remove: bad dir delta");
	id->id_nlinkdelta = int16_t(ip->i_links - ip->i_eff_links);
	mtx_unlock(&lk);
	int error = ffs_truncate(vp, 0, 0, curthread->td_ucred, curthread);
	if (error != 0)
		softdep_error("handle_workitem_remove: truncate", error);
	mtx_lock(&lk);
	if (dm->dm_list.wk_state & REPLACES_ENTRY) {
		num_dirrem -= 1;
		workitem_free(&dm->dm_list, D_DIRREM);
		mtx_unlock(&lk);
		vput(vp);
		return;
	}
	// The same record now drops the old parent's link for "..".
	dm->dm_list.wk_state = 0;
	// With state 0 the next pass takes the plain-file branch, on the parent; num_dirrem goes down
	// only then.
	dm->dm_oldinum = dm->dm_un.dmu_dirinum;
	// No inode record, or an inode that did not reach the disk, means there is nothing to wait
	// for. The child is released before the recursion locks the parent.
	if (inodedep_lookup(mp, ip->i_inum, 0, &id) == 0 || check_inode_unwritten(id)) {
		mtx_unlock(&lk);
		vput(vp);
		handle_workitem_remove(dm, nullptr);
		return;
	}
	// Otherwise the parent's link drops only after this inode is written, which ffs_update starts
	// without waiting.
	worklist_insert(&id->id_inowait, &dm->dm_list);
	mtx_unlock(&lk);
	ip->i_state |= INF_CHANGE;
	(void)ffs_update(vp, 0);
	vput(vp);
}

} // namespace kernel
