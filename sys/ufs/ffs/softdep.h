#pragma once
// Soft updates: the dependency records, their state bits, the lookup
// tables and the work list shared by every soft-updates file.
//
// Locking: lk ("Softdep Lock") guards every record, list, table and
// counter here, the per-mount fields of ufsmount among them. It is never
// held across a sleeping allocation, buffer I/O, a vnode get or put, or a
// call into the block allocator, and never together with "FFS Lock".

#include <cstdint>

#include "sys/buf.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "ufs/ufs/inode.h"

namespace kernel {

// Record type codes.
enum : uint16_t { D_PAGEDEP = 0, D_INODEDEP = 1, D_NEWBLK = 2, D_BMSAFEMAP = 3,
	D_ALLOCDIRECT = 4, D_INDIRDEP = 5, D_ALLOCINDIR = 6, D_FREEFRAG = 7, D_FREEBLKS = 8,
	D_FREEFILE = 9, D_DIRADD = 10, D_MKDIR = 11, D_DIRREM = 12, D_NEWDIRBLK = 13,
	D_LAST = D_NEWDIRBLK };

// State bits of a record header.
enum : uint16_t { ATTACHED = 0x0001, ROLLED_BACK = 0x0002, WRITTEN = 0x0004,
	DEPS_WRITTEN = 0x0008, MKDIR_PARENT = 0x0010, MKDIR_BODY = 0x0020, REMOVES_DIR = 0x0040,
	REPLACES_ENTRY = 0x0080, BEING_FREED = 0x0100, WRITE_STARTED = 0x0200,
	SPACE_ACCOUNTED = 0x0400, FRESH_BLOCK = 0x0800, BEING_PROCESSED = 0x1000,
	UFS1_POINTERS = 0x2000, EXT_AREA = 0x4000, ON_WORKLIST = 0x8000,
	ALL_DONE = ATTACHED | WRITTEN | DEPS_WRITTEN };

// Lookup flags.
enum : int { CREATE_IF_MISSING = 1, NO_THROTTLE = 2 };

// The header that starts every record but newblk. A list head is one
// pointer to the first header.
struct worklist {
	mount *wk_mp;
	worklist *wk_next;
	worklist **wk_prev;
	uint16_t wk_type;
	uint16_t wk_state;
};
static_assert(sizeof(worklist) == 16);
using workhead = worklist *;

// A link in a list other than the header's.
template <class T>
struct dep_link {
	T *le_next;
	T **le_prev;
};

// A doubly linked queue with a tail pointer.
template <class T>
struct dep_queue {
	T *tqh_first;
	T **tqh_last;
};

// Takes rec out of the list it is linked into through Link.
template <class T, dep_link<T> T::*Link>
void
dep_unlink(T *rec)
{
	if ((rec->*Link).le_next != nullptr)
		((rec->*Link).le_next->*Link).le_prev = (rec->*Link).le_prev;
	*(rec->*Link).le_prev = (rec->*Link).le_next;
	(rec->*Link).le_next = nullptr;
	(rec->*Link).le_prev = nullptr;
}

// Links rec at the head of the list at head, through Link.
template <class T, dep_link<T> T::*Link>
void
dep_link_head(T **head, T *rec)
{
	(rec->*Link).le_next = *head;
	if (*head != nullptr)
		((*head)->*Link).le_prev = &(rec->*Link).le_next;
	*head = rec;
	(rec->*Link).le_prev = head;
}

// The dependencies waiting on a buffer's write.
inline workhead *
dep_bufdeps(buf *bp)
{
	return reinterpret_cast<workhead *>(&bp->b_dep);
}

struct pagedep;
struct inodedep;
struct newblk;
struct bmsafemap;
struct allocdirect;
struct indirdep;
struct allocindir;
struct freefrag;
struct freeblks;
struct freefile;
struct diradd;
struct mkdir;
struct dirrem;
struct newdirblk;

// Entries of a directory block are spread over this many additions lists.
constexpr int DAHASHSZ = 5;
inline int DIRADDHASH(int32_t offset) { return (offset >> 2) % DAHASHSZ; }

struct pagedep {
	worklist pd_list;
	dep_link<pagedep> pd_hash;
	uint32_t pd_ino;
	int64_t pd_lbn;
	dirrem *pd_dirremhd;
	diradd *pd_diraddhd[DAHASHSZ];
	diradd *pd_pendinghd;
};

struct inodedep {
	worklist id_list;
	dep_link<inodedep> id_hash;
	superblock *id_fs;
	uint32_t id_ino;
	int16_t id_nlinkdelta;
	dep_link<inodedep> id_deps;	// in a bmsafemap's inode list
	buf *id_buf;			// the inode map's buffer to write first
	int32_t id_savedextsize;
	int64_t id_savedsize;
	diradd *id_pendinghd;
	workhead id_bufwait;		// after the inode block's write
	workhead id_inowait;		// after the next copy into the buffer
	dep_queue<allocdirect> id_inoupdt;
	dep_queue<allocdirect> id_newinoupdt;
	dep_queue<allocdirect> id_extupdt;
	dep_queue<allocdirect> id_newextupdt;
	void *id_savedino;		// M_SAVEDINO copy while written as zeros
};

struct newblk {
	dep_link<newblk> nb_hash;
	superblock *nb_fs;
	int32_t nb_state;
	int64_t nb_newblkno;
	dep_link<newblk> nb_deps;
	bmsafemap *nb_bmsafemap;
};

struct bmsafemap {
	worklist sm_list;
	buf *sm_buf;
	allocdirect *sm_allocdirecthd;
	allocindir *sm_allocindirhd;
	inodedep *sm_inodedephd;
	newblk *sm_newblkhd;
};

struct allocdirect {
	worklist ad_list;
	dep_link<allocdirect> ad_next;	// in an inodedep pointer queue
	int64_t ad_lbn;
	int64_t ad_newblkno;
	int64_t ad_oldblkno;
	int32_t ad_newsize;
	int32_t ad_oldsize;
	dep_link<allocdirect> ad_deps;	// in a bmsafemap
	buf *ad_buf;
	inodedep *ad_inodedep;
	freefrag *ad_freefrag;
	workhead ad_newdirblk;
};

struct freefrag {
	worklist ff_list;
	int64_t ff_blkno;
	int32_t ff_fragsize;
	uint32_t ff_inum;
};

struct allocindir {
	worklist ai_list;
	dep_link<allocindir> ai_next;	// in an indirdep's pending or done list
	int32_t ai_offset;
	int64_t ai_newblkno;
	int64_t ai_oldblkno;
	freefrag *ai_freefrag;
	indirdep *ai_indirdep;
	dep_link<allocindir> ai_deps;	// in a bmsafemap
	buf *ai_buf;
};

struct indirdep {
	worklist ir_list;
	caddr_t ir_saveddata;
	buf *ir_savebp;
	allocindir *ir_donehd;
	allocindir *ir_deplisthd;
};

struct freeblks {
	worklist fb_list;
	uint32_t fb_previousinum;
	uint32_t fb_uid;
	vnode *fb_devvp;
	int32_t fb_oldextsize;
	int64_t fb_oldsize;
	int64_t fb_chkcnt;
	int64_t fb_dblks[UFS_NDADDR];
	int64_t fb_iblks[UFS_NIADDR];
	int64_t fb_eblks[UFS_NXADDR];
};

struct freefile {
	worklist fx_list;
	uint16_t fx_mode;
	uint32_t fx_oldinum;
	vnode *fx_devvp;
};

struct diradd {
	worklist da_list;
	dep_link<diradd> da_pdlist;
	int32_t da_offset;
	uint32_t da_newinum;
	union {
		pagedep *dau_pagedep;
		dirrem *dau_previous;
	} da_un;
};

struct mkdir {
	worklist md_list;
	diradd *md_diradd;
	buf *md_buf;
	dep_link<mkdir> md_mkdirs;
};

struct dirrem {
	worklist dm_list;
	dep_link<dirrem> dm_next;
	uint32_t dm_oldinum;
	union {
		pagedep *dmu_pagedep;
		uint32_t dmu_dirinum;
	} dm_un;
};

struct newdirblk {
	worklist db_list;
	pagedep *db_pagedep;
};

inline softdep_mount_state *
VFSTOSD(mount *mp)
{
	return &VFSTOUFS(mp)->ufsm_softdep;
}

MALLOC_DECLARE(M_PAGEDEP);
MALLOC_DECLARE(M_INODEDEP);
MALLOC_DECLARE(M_NEWBLK);
MALLOC_DECLARE(M_BMSAFEMAP);
MALLOC_DECLARE(M_ALLOCDIRECT);
MALLOC_DECLARE(M_INDIRDEP);
MALLOC_DECLARE(M_ALLOCINDIR);
MALLOC_DECLARE(M_FREEFRAG);
MALLOC_DECLARE(M_FREEBLKS);
MALLOC_DECLARE(M_FREEFILE);
MALLOC_DECLARE(M_DIRADD);
MALLOC_DECLARE(M_MKDIR);
MALLOC_DECLARE(M_DIRREM);
MALLOC_DECLARE(M_NEWDIRBLK);
MALLOC_DECLARE(M_SAVEDINO);

// The malloc type of each record type, and the name messages print.
extern malloc_type *const memtype[D_LAST + 1];
const char *TYPENAME(int type);

extern mtx lk;
extern mkdir *mkdirlisthd;
extern int num_inodedep, num_dirrem;
extern int max_softdeps, tickdelay, maxindirdeps;
extern int req_pending, req_clear_inodedeps, req_clear_remove, proc_waiting;
extern int compute_summary_at_mount;
extern int stat_worklist_push, stat_blk_limit_push, stat_ino_limit_push, stat_blk_limit_hit,
    stat_ino_limit_hit, stat_sync_limit_hit, stat_indir_blk_ptrs, stat_inode_bitmap,
    stat_direct_blk_ptrs, stat_dir_entry;
extern proc *softdepproc;

// The three tables and their masks.
extern hash_head *pagedep_hashtbl, *inodedep_hashtbl, *newblk_hashtbl;
extern u_long pagedep_hash, inodedep_hash, newblk_hash;

// List primitives, with lk held.
void worklist_insert(workhead *head, worklist *item);
void worklist_remove(worklist *item);
void add_to_worklist(worklist *wk);
// Sets type, mount and state 0 and counts the record; takes lk itself.
void workitem_alloc(worklist *item, int type, mount *mp);
void workitem_free(worklist *item, int type);

// Lookups, with lk held (dropped around the allocation): 1 when the
// record existed, 0 when made now or absent.
int pagedep_lookup(inode *ip, int64_t lbn, int flags, pagedep **pagedeppp);
int inodedep_lookup(mount *mp, uint32_t inum, int flags, inodedep **inodedeppp);
int newblk_lookup(superblock *fs, int64_t newblkno, int flags, newblk **newblkpp);

// The work list.
int process_worklist_item(mount *mp, int flags);
int softdep_process_worklist(mount *mp, int full);
int softdep_speedup();
[[nodiscard]] int softdep_flushworklist(mount *oldmnt, int *countp, thread *td);
[[nodiscard]] int softdep_waitidle(mount *mp);
[[nodiscard]] int softdep_flushfiles(mount *oldmnt, int flags, thread *td);
void softdep_move_dependencies(buf *oldbp, buf *newbp);
void softdep_flush(void *);

// Allocation dependencies, entered and left without lk: the map changes
// reported by the allocators with the group buffer locked, and the
// pointer changes reported with the new block's buffer (and the indirect
// block's) locked.
void softdep_setup_inomapdep(buf *bp, inode *ip, uint32_t newinum);
// Whether soft updates still keep a record of inode ino: such an inode is
// in use (its free not yet written) whatever a damaged map says.
bool softdep_inode_has_record(mount *mp, uint32_t ino);
// Whether the device's buffer of indirect block bp's address is the saved
// copy of another buffer's indirect record: a damaged volume naming one
// block as two indirect blocks. Taking that copy for bp would wait for
// good on a buffer only the other record's end releases.
bool softdep_indirect_claimed_twice(inode *ip, buf *bp);
void softdep_setup_blkmapdep(buf *bp, mount *mp, int64_t newblkno);
void softdep_setup_allocdirect(inode *ip, int64_t lbn, int64_t newblkno, int64_t oldblkno,
    long newsize, long oldsize, buf *bp);
void softdep_setup_allocext(inode *ip, int64_t lbn, int64_t newblkno, int64_t oldblkno,
    long newsize, long oldsize, buf *bp);
void softdep_setup_allocindir_page(inode *ip, int64_t lbn, buf *bp, int ptrno,
    int64_t newblkno, int64_t oldblkno, buf *nbp);
void softdep_setup_allocindir_meta(buf *nbp, inode *ip, buf *bp, int ptrno, int64_t newblkno);
void handle_workitem_freefrag(freefrag *ff);
// With lk held.
bmsafemap *bmsafemap_lookup(mount *mp, buf *bp);
void allocdirect_merge(dep_queue<allocdirect> *q, allocdirect *newadp, allocdirect *oldadp);
void setup_allocindir_phase2(buf *bp, inode *ip, allocindir *aip);
void free_allocdirect(dep_queue<allocdirect> *q, allocdirect *adp, int delay);
void free_allocindir(allocindir *aip, inodedep *id);
void free_newdirblk(newdirblk *db);
// Without lk.
freefrag *newfreefrag(inode *ip, int64_t blkno, long size);
allocindir *newallocindir(inode *ip, int ptrno, int64_t newblkno, int64_t oldblkno);

// Truncation and file freeing, entered without lk.
void softdep_setup_freeblocks(inode *ip, off_t length, int flags);
void softdep_freefile(vnode *pvp, uint32_t ino, int mode);
void softdep_releasefile(inode *ip);
// An allocation the allocator took back because the map offered an inode
// that is in use on disk: nothing of that inode is written, so the record
// the map change made orders nothing and goes now (left, it would hold the
// unmount for ever). A record with work of its own stays.
void softdep_abandon_inomapdep(mount *mp, uint32_t ino);
void softdep_change_linkcnt(inode *ip);
// A file's data sectors as its space is counted pending, held to what the
// volume could hold (the inode's count is disk input).
int64_t data_sectors_counted(inode *ip);
void handle_workitem_freeblocks(freeblks *fb, int flags);
void handle_workitem_freefile(freefile *fx);
[[nodiscard]] int indir_trunc(freeblks *fb, int64_t dbn, int level, int64_t *countp);
// With lk held.
void deallocate_dependencies(buf *bp, inodedep *id);
int check_inode_unwritten(inodedep *id);
int free_inodedep(inodedep *id);
void free_diradd(diradd *da);
void merge_inode_lists(dep_queue<allocdirect> *newlisthd, dep_queue<allocdirect> *oldlisthd);
// Reports an I/O error soft updates carries on past.
void softdep_error(const char *func, int error);

// A dirty buffer locked and off its queue, or null when it is not one any
// more or could not be had at once (waitfor MNT_WAIT: after waiting for
// it); mtxp (lk or the vnode interlock) is held on entry and return.
buf *getdirtybuf(buf *bp, mtx *mtxp, int waitfor);
// Waits, with the vnode's interlock held, until its writes are done.
void drain_output(vnode *vp);

// Directory dependencies, entered with the directory block's buffer and
// the directory locked, without lk.
[[nodiscard]] int softdep_setup_directory_add(buf *bp, inode *dp, off_t diroffset,
    uint32_t newinum, buf *newdirbp, int isnewblk);
void softdep_change_directoryentry_offset(inode *dp, caddr_t base, caddr_t oldloc,
    caddr_t newloc, int entrysize);
void softdep_setup_remove(buf *bp, inode *dp, inode *ip, int isrmdir);
void softdep_setup_directory_change(buf *bp, inode *dp, inode *ip, uint32_t newinum,
    int isrmdir);
void handle_workitem_remove(dirrem *dm, vnode *vp);
// Returns holding lk.
dirrem *newdirrem(buf *bp, inode *dp, inode *ip, int isrmdir, dirrem **prevdirremp);
// With lk held: the inode an entry names is on disk.
void diradd_inode_written(diradd *da, inodedep *id);

// The disk-write hooks the buffer layer calls through bioops, and the
// inode paths that keep the records in step with the in-core inode.
void softdep_disk_io_initiation(buf *bp);
void softdep_disk_write_complete(buf *bp);
void softdep_deallocate_dependencies(buf *bp);
void softdep_load_inodeblock(inode *ip);
void softdep_update_inodeblock(inode *ip, buf *bp, int waitfor);
// What a write of bp now would roll back (0 for a buffer without records;
// without wantcount, nonzero at the first).
int softdep_count_dependencies(buf *bp, int wantcount);
// With lk held.
void handle_allocdirect_partdone(allocdirect *adp);
void handle_allocindir_partdone(allocindir *aip);
void handle_written_mkdir(mkdir *md, int type);

// Resource control, with lk held. request_cleanup may sleep (1) or
// answer at once (0); the two clears serve the flush process.
enum : int { CLEAN_INODES = 1, CLEAN_REMOVALS = 2, CLEAN_REMOVALS_WAIT = 3 };
int request_cleanup(mount *mp, int resource);
void clear_remove(thread *td);
void clear_inodedeps(thread *td);
// Advice to truncation and removal: 1 when the caller should work
// synchronously because records are running short.
int softdep_slowdown(vnode *vp);
// With ufsm_lock held: pushes freed-block work until enough blocks are
// free, for at most tickdelay seconds; 0 when that gave up.
int softdep_request_cleanup(superblock *fs, vnode *vp);
// With the device's interlock held: 0 when nothing changed since the
// counts were read and nothing is left to write, else EAGAIN; returns
// holding the mount interlock only.
int softdep_check_suspend(mount *mp, vnode *devvp, int softdep_deps, int softdep_accdeps,
    int secondary_writes, int secondary_accwrites);
void softdep_get_depcounts(mount *mp, int *softdep_depsp, int *softdep_accdepsp);

// Synchronisation, entered without lk: the names of a file fsync wrote
// (the vnode locked), everything the vnode's dirty buffers depend on, and
// the maps waited for on a mounted device.
[[nodiscard]] int softdep_fsync(vnode *vp);
[[nodiscard]] int softdep_sync_metadata(vnode *vp);
void softdep_fsync_mountdev(vnode *vp);
// With lk held (dropped around the I/O).
int flush_inodedep_deps(mount *mp, uint32_t ino);
int flush_deplist(dep_queue<allocdirect> *q, int waitfor, int *errorp);
int flush_pagedep_deps(vnode *pvp, mount *mp, diradd **diraddhdp);

// Set-up.
void softdep_lock_init(void *);
void softdep_initialize();
void softdep_uninitialize();
[[nodiscard]] int softdep_mount(vnode *devvp, mount *mp, superblock *fs, ucred *cred);

// The handlers of the four kinds of work item, one per layer that makes
// them; tests put their own in. An empty slot is fatal as an unknown type.
struct softdep_handlers {
	void (*remove)(dirrem *dirrem, vnode *vp);
	void (*freeblocks)(freeblks *freeblks, int flags);
	void (*freefrag)(freefrag *freefrag);
	void (*freefile)(freefile *freefile);
};
extern softdep_handlers softdep_work;

} // namespace kernel
