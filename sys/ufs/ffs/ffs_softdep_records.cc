// Soft-updates records: their malloc types, the list primitives, the
// per-mount record counts and the three lookup tables.

#include "sys/libkern.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

// Gives soft-updates records their malloc types, links them into lists, counts them per mount, and
// finds or creates the three hashed kinds. The global lk guards the lists, counts and hash chains.
// A lookup is entered and left with lk held, but creating a record drops it around a sleeping
// allocation, so a caller passing CREATE_IF_MISSING must recheck what it learned earlier. After
// the allocation the chain is searched again, and only a record still without a rival is filled in
// and hashed.
MALLOC_DEFINE(M_PAGEDEP, "pagedep", "File page dependencies");
MALLOC_DEFINE(M_INODEDEP, "inodedep", "Inode dependencies");
MALLOC_DEFINE(M_NEWBLK, "newblk", "New block allocation");
MALLOC_DEFINE(M_BMSAFEMAP, "bmsafemap", "Block or frag allocated from cyl group map");
MALLOC_DEFINE(M_ALLOCDIRECT, "allocdirect", "Block or frag dependency for an inode");
MALLOC_DEFINE(M_INDIRDEP, "indirdep", "Indirect block dependencies");
MALLOC_DEFINE(M_ALLOCINDIR, "allocindir", "Block dependency for an indirect block");
MALLOC_DEFINE(M_FREEFRAG, "freefrag", "Previously used frag for an inode");
MALLOC_DEFINE(M_FREEBLKS, "freeblks", "Blocks freed from an inode");
MALLOC_DEFINE(M_FREEFILE, "freefile", "Inode deallocated");
MALLOC_DEFINE(M_DIRADD, "diradd", "New directory entry");
MALLOC_DEFINE(M_MKDIR, "mkdir", "New directory");
MALLOC_DEFINE(M_DIRREM, "dirrem", "Directory entry deleted");
MALLOC_DEFINE(M_NEWDIRBLK, "newdirblk", "Unclaimed new directory block");
MALLOC_DEFINE(M_SAVEDINO, "savedino", "Saved inodes");

// Indexed by a record's D_ type, so the order must match those constants: record_alloc and
// workitem_free both pick the malloc type by position. M_SAVEDINO has no slot.
malloc_type *const memtype[D_LAST + 1] = {M_PAGEDEP, M_INODEDEP, M_NEWBLK, M_BMSAFEMAP,
	M_ALLOCDIRECT, M_INDIRDEP, M_ALLOCINDIR, M_FREEFRAG, M_FREEBLKS, M_FREEFILE, M_DIRADD,
	M_MKDIR, M_DIRREM, M_NEWDIRBLK};

const char *
TYPENAME(int type)
{
	// Testing both ends keeps a corrupt type in a panic message from reading outside the table.
	return type >= 0 && type <= D_LAST ? memtype[type]->ks_shortdesc : "???";
}

mtx lk;
mkdir *mkdirlisthd;
int num_inodedep, num_dirrem;

hash_head *pagedep_hashtbl, *inodedep_hashtbl, *newblk_hashtbl;
u_long pagedep_hash, inodedep_hash, newblk_hash;

// Pushes at the head. wk_prev holds the address of whichever pointer leads to the item, the head
// itself or the wk_next of the item before, so removal needs no head argument.
void
worklist_insert(workhead *head, worklist *item)
{
	kassert(mtx_owned(&lk));
	if (item->wk_state & ON_WORKLIST)
		panic("worklist_insert: already on list");
	item->wk_state |= ON_WORKLIST;
	item->wk_next = *head;
	if (item->wk_next != nullptr)
		item->wk_next->wk_prev = &item->wk_next;
	*head = item;
	item->wk_prev = head;
}

// Unlinks from whatever list the item is on. It does not touch sd_worklist_tail or sd_on_worklist,
// so code that takes an item off a mount's worklist has to keep those two right itself.
void
worklist_remove(worklist *item)
{
	kassert(mtx_owned(&lk));
	if ((item->wk_state & ON_WORKLIST) == 0)
		panic("worklist_remove: not on list");
	item->wk_state &= ~ON_WORKLIST;
	if (item->wk_next != nullptr)
		item->wk_next->wk_prev = item->wk_prev;
	*item->wk_prev = item->wk_next;
	item->wk_next = nullptr;
	item->wk_prev = nullptr;
}

// Appends to the mount's own worklist, so items stay in arrival order. It shares ON_WORKLIST and
// the link fields with worklist_insert, so a record can be on one list of either kind at a time.
void
add_to_worklist(worklist *wk)
{
	kassert(mtx_owned(&lk));
	softdep_mount_state *sd = VFSTOSD(wk->wk_mp);
	if (wk->wk_state & ON_WORKLIST)
		panic("add_to_worklist: already on list");
	wk->wk_state |= ON_WORKLIST;
	wk->wk_next = nullptr;
	// Emptiness is judged by the head alone; the tail is not followed when the head is null,
	// whatever it still holds.
	if (sd->sd_worklist == nullptr) {
		sd->sd_worklist = wk;
		wk->wk_prev = &sd->sd_worklist;
	} else {
		sd->sd_worklist_tail->wk_next = wk;
		wk->wk_prev = &sd->sd_worklist_tail->wk_next;
	}
	sd->sd_worklist_tail = wk;
	sd->sd_on_worklist += 1;
}

// Call without lk, which is taken here for the counts. The header is filled in before that because
// no other thread can see the record yet.
void
workitem_alloc(worklist *item, int type, mount *mp)
{
	item->wk_type = uint16_t(type);
	item->wk_mp = mp;
	item->wk_state = 0;
	item->wk_next = nullptr;
	item->wk_prev = nullptr;
	mtx_guard g(&lk);
	VFSTOSD(mp)->sd_deps += 1;
	// Unlike sd_deps, this count is not lowered by workitem_free.
	VFSTOSD(mp)->sd_accdeps += 1;
}

// The record must already be off its list, and its type must match, since the type selects the
// malloc type it is returned to.
void
workitem_free(worklist *item, int type)
{
	kassert(mtx_owned(&lk));
	if (item->wk_state & ON_WORKLIST)
		panic("workitem_free: still on list");
	if (item->wk_type != type)
		panic("workitem_free: type mismatch");
	softdep_mount_state *sd = VFSTOSD(item->wk_mp);
	sd->sd_deps -= 1;
	// Wakes sleepers on sd_deps only when the mount's last record goes and sd_req says somebody
	// asked.
	if (sd->sd_deps == 0 && sd->sd_req != 0)
		wakeup(&sd->sd_deps);
	free(item, memtype[type]);
}

namespace {

// Records are allocated so that they may sleep and draw on the reserve.
template <class T>
T *
record_alloc(int type, bool zero)
{
	// Without zero the contents are undefined, so the caller must set every field it relies on.
	return static_cast<T *>(malloc(sizeof(T), memtype[type],
	    M_WAITOK | M_USE_RESERVE | (zero ? M_ZERO : 0)));
}

hash_head *
pagedep_bucket(mount *mp, uint32_t inum, int64_t lbn)
{
	// The mask works because hashinit makes a power-of-two table and returns its size less one.
	// With mp 0x2000000, inum 5, lbn 2 and mask 63, the sum is 0x1000 + 7 and the bucket is 7. The
	// casts give a negative lbn a defined unsigned value.
	return &pagedep_hashtbl[((reinterpret_cast<uintptr_t>(mp) >> 13) + inum +
	    uint32_t(uint64_t(lbn))) & pagedep_hash];
}

hash_head *
inodedep_bucket(superblock *fs, uint32_t inum)
{
	return &inodedep_hashtbl[((reinterpret_cast<uintptr_t>(fs) >> 13) + inum) &
	    inodedep_hash];
}

hash_head *
newblk_bucket(superblock *fs, int64_t blkno)
{
	return &newblk_hashtbl[((reinterpret_cast<uintptr_t>(fs) >> 13) +
	    uint32_t(uint64_t(blkno))) & newblk_hash];
}

// Link names the member holding the chain links, so one routine serves all three record types. The
// first record's le_prev points at the bucket itself.
template <class T, dep_link<T> T::*Link>
void
hash_insert_head(hash_head *bucket, T *rec)
{
	T *first = static_cast<T *>(bucket->lh_first);
	(rec->*Link).le_next = first;
	if (first != nullptr)
		(first->*Link).le_prev = &(rec->*Link).le_next;
	bucket->lh_first = rec;
	(rec->*Link).le_prev = reinterpret_cast<T **>(&bucket->lh_first);
}

pagedep *
pagedep_find(hash_head *bucket, uint32_t inum, int64_t lbn, mount *mp)
{
	for (auto *p = static_cast<pagedep *>(bucket->lh_first); p != nullptr;
	     p = p->pd_hash.le_next)
		if (p->pd_ino == inum && p->pd_lbn == lbn && p->pd_list.wk_mp == mp)
			return p;
	return nullptr;
}

inodedep *
inodedep_find(hash_head *bucket, superblock *fs, uint32_t inum)
{
	for (auto *p = static_cast<inodedep *>(bucket->lh_first); p != nullptr;
	     p = p->id_hash.le_next)
		if (p->id_ino == inum && p->id_fs == fs)
			return p;
	return nullptr;
}

newblk *
newblk_find(hash_head *bucket, superblock *fs, int64_t blkno)
{
	for (auto *p = static_cast<newblk *>(bucket->lh_first); p != nullptr;
	     p = p->nb_hash.le_next)
		if (p->nb_newblkno == blkno && p->nb_fs == fs)
			return p;
	return nullptr;
}

} // namespace

// Returns 1 for a record found and 0 for one missing or just made. With CREATE_IF_MISSING, a found
// record that is on no worklist also gives 0, so the caller treats it like a new one that still
// has to be put on a list.
int
pagedep_lookup(inode *ip, int64_t lbn, int flags, pagedep **pagedeppp)
{
	kassert(mtx_owned(&lk));
	mount *mp = ITOV(ip)->v_mount;
	hash_head *bucket = pagedep_bucket(mp, ip->i_inum, lbn);
	auto answer = [&](pagedep *p) {
		*pagedeppp = p;
		if ((flags & CREATE_IF_MISSING) && (p->pd_list.wk_state & ON_WORKLIST) == 0)
			return 0;
		return 1;
	};
	if (pagedep *p = pagedep_find(bucket, ip->i_inum, lbn, mp))
		return answer(p);
	if ((flags & CREATE_IF_MISSING) == 0) {
		*pagedeppp = nullptr;
		return 0;
	}
	mtx_unlock(&lk);
	auto *p = record_alloc<pagedep>(D_PAGEDEP, true);
	workitem_alloc(&p->pd_list, D_PAGEDEP, mp);
	mtx_lock(&lk);
	// Another thread may have entered the same page while lk was free; a second record for one key
	// would split its dependencies.
	if (pagedep *other = pagedep_find(bucket, ip->i_inum, lbn, mp)) {
		// Goes through workitem_free, not plain free, to take back the count workitem_alloc added.
		workitem_free(&p->pd_list, D_PAGEDEP);
		return answer(other);
	}
	p->pd_ino = ip->i_inum;
	p->pd_lbn = lbn;
	hash_insert_head<pagedep, &pagedep::pd_hash>(bucket, p);
	*pagedeppp = p;
	return 0;
}

int
inodedep_lookup(mount *mp, uint32_t inum, int flags, inodedep **inodedeppp)
{
	kassert(mtx_owned(&lk));
	superblock *fs = VFSTOUFS(mp)->ufsm_super;
	hash_head *bucket = inodedep_bucket(fs, inum);
	if ((*inodedeppp = inodedep_find(bucket, fs, inum)) != nullptr)
		return 1;
	if ((flags & CREATE_IF_MISSING) == 0)
		return 0;
	// The limit is compared with the count for all mounts together. The result is ignored: the
	// record is made whether or not cleanup achieved anything.
	if (num_inodedep > max_softdeps && (flags & NO_THROTTLE) == 0)
		(void)request_cleanup(mp, CLEAN_INODES);
	mtx_unlock(&lk);
	auto *p = record_alloc<inodedep>(D_INODEDEP, false);
	workitem_alloc(&p->id_list, D_INODEDEP, mp);
	mtx_lock(&lk);
	if ((*inodedeppp = inodedep_find(bucket, fs, inum)) != nullptr) {
		workitem_free(&p->id_list, D_INODEDEP);
		return 1;
	}
	// Counted only after the second search, so a discarded duplicate never shows up here.
	num_inodedep += 1;
	p->id_fs = fs;
	p->id_ino = inum;
	// Replaces the zero state from workitem_alloc: nothing is pending for a new record.
	p->id_list.wk_state = ALL_DONE;
	p->id_nlinkdelta = 0;
	p->id_deps = {};
	p->id_buf = nullptr;
	// A real size can be 0, so -1 is used for both saved sizes.
	p->id_savedextsize = -1;
	p->id_savedsize = -1;
	p->id_pendinghd = nullptr;
	p->id_bufwait = nullptr;
	p->id_inowait = nullptr;
	// An empty queue's last pointer refers to its own first field, so the record must not be
	// copied or moved once these are set.
	p->id_inoupdt = {nullptr, &p->id_inoupdt.tqh_first};
	p->id_newinoupdt = {nullptr, &p->id_newinoupdt.tqh_first};
	p->id_extupdt = {nullptr, &p->id_extupdt.tqh_first};
	p->id_newextupdt = {nullptr, &p->id_newextupdt.tqh_first};
	p->id_savedino = nullptr;
	hash_insert_head<inodedep, &inodedep::id_hash>(bucket, p);
	*inodedeppp = p;
	return 0;
}

int
newblk_lookup(superblock *fs, int64_t newblkno, int flags, newblk **newblkpp)
{
	kassert(mtx_owned(&lk));
	hash_head *bucket = newblk_bucket(fs, newblkno);
	if ((*newblkpp = newblk_find(bucket, fs, newblkno)) != nullptr)
		return 1;
	if ((flags & CREATE_IF_MISSING) == 0)
		return 0;
	mtx_unlock(&lk);
	auto *p = record_alloc<newblk>(D_NEWBLK, true);
	mtx_lock(&lk);
	if ((*newblkpp = newblk_find(bucket, fs, newblkno)) != nullptr) {
		// A newblk never went through workitem_alloc, so no mount count needs undoing and plain
		// free is right.
		free(p, M_NEWBLK);
		return 1;
	}
	p->nb_fs = fs;
	p->nb_newblkno = newblkno;
	p->nb_state = 0;
	hash_insert_head<newblk, &newblk::nb_hash>(bucket, p);
	*newblkpp = p;
	return 0;
}

} // namespace kernel
