// Soft-updates set-up: the lock, the limits and counters, the tables made
// at file-system type initialisation, the flush process, and what a
// read-write mount with soft updates starts from.

#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"

namespace kernel {

// Prepares soft updates in stages: boot-time hooks create lk and later start the flush process,
// softdep_initialize builds the hash tables and installs the buffer callbacks, and softdep_mount
// resets one mount's state. The lock has to exist before anything else here runs, and the tables
// before the first lookup. The limits and counters are exported as writable sysctls.
int max_softdeps;
int tickdelay = 2;
int maxindirdeps = 50;
int compute_summary_at_mount;
int stat_worklist_push, stat_blk_limit_push, stat_ino_limit_push, stat_blk_limit_hit,
    stat_ino_limit_hit, stat_sync_limit_hit, stat_indir_blk_ptrs, stat_inode_bitmap,
    stat_direct_blk_ptrs, stat_dir_entry;

// Can be changed on a running system, but softdep_initialize overwrites whatever was set before
// it.
SYSCTL_INT(_debug, OID_AUTO, max_softdeps, CTLFLAG_RW, &max_softdeps, 0, "");
SYSCTL_INT(_debug, OID_AUTO, tickdelay, CTLFLAG_RW, &tickdelay, 0, "");
SYSCTL_INT(_debug, OID_AUTO, maxindirdeps, CTLFLAG_RW, &maxindirdeps, 0, "");
SYSCTL_INT(_debug, OID_AUTO, worklist_push, CTLFLAG_RW, &stat_worklist_push, 0, "");
SYSCTL_INT(_debug, OID_AUTO, blk_limit_push, CTLFLAG_RW, &stat_blk_limit_push, 0, "");
SYSCTL_INT(_debug, OID_AUTO, ino_limit_push, CTLFLAG_RW, &stat_ino_limit_push, 0, "");
SYSCTL_INT(_debug, OID_AUTO, blk_limit_hit, CTLFLAG_RW, &stat_blk_limit_hit, 0, "");
SYSCTL_INT(_debug, OID_AUTO, ino_limit_hit, CTLFLAG_RW, &stat_ino_limit_hit, 0, "");
SYSCTL_INT(_debug, OID_AUTO, sync_limit_hit, CTLFLAG_RW, &stat_sync_limit_hit, 0, "");
SYSCTL_INT(_debug, OID_AUTO, indir_blk_ptrs, CTLFLAG_RW, &stat_indir_blk_ptrs, 0, "");
SYSCTL_INT(_debug, OID_AUTO, inode_bitmap, CTLFLAG_RW, &stat_inode_bitmap, 0, "");
SYSCTL_INT(_debug, OID_AUTO, direct_blk_ptrs, CTLFLAG_RW, &stat_direct_blk_ptrs, 0, "");
SYSCTL_INT(_debug, OID_AUTO, dir_entry, CTLFLAG_RW, &stat_dir_entry, 0, "");
SYSCTL_DECL(_vfs_ffs);
SYSCTL_INT(_vfs_ffs, OID_AUTO, compute_summary_at_mount, CTLFLAG_RW, &compute_summary_at_mount,
    0, "Recompute summary at mount");

void
softdep_lock_init(void *)
{
	mtx_init(&lk, "Softdep Lock", nullptr, MTX_DEF);
}
// SI_SUB_LOCK comes well before SI_SUB_KTHREAD_UPDATE, so the flush process finds lk ready.
SYSINIT(softdep_lock, SI_SUB_LOCK, SI_ORDER_MIDDLE, softdep_lock_init, nullptr);

namespace {
// Static, because kproc_start receives its address later in boot; it stores the new process in
// softdepproc.
const kproc_desc softdep_kp = {"softdepflush", softdep_flush, &softdepproc};
} // namespace
SYSINIT(sdproc, SI_SUB_KTHREAD_UPDATE, SI_ORDER_SECOND, kproc_start, &softdep_kp);

void
softdep_initialize()
{
	mkdirlisthd = nullptr;
	// With desiredvnodes at 100000 the limit is 400000 records. hashinit rounds down to a power of
	// two, so the page table gets 16384 buckets from 20000 and the inode table 65536.
	max_softdeps = desiredvnodes * 4;
	pagedep_hashtbl = hashinit(desiredvnodes / 5, M_PAGEDEP, &pagedep_hash);
	inodedep_hashtbl = hashinit(desiredvnodes, M_INODEDEP, &inodedep_hash);
	newblk_hashtbl = hashinit(64, M_NEWBLK, &newblk_hash);
	// The buffer layer calls these only for buffers that carry records,
	// which only a soft-updates mount makes; the count answers 0 for the
	// rest.
	bioops.io_start = softdep_disk_io_initiation;
	bioops.io_complete = softdep_disk_write_complete;
	bioops.io_deallocate = softdep_deallocate_dependencies;
	bioops.io_countdeps = softdep_count_dependencies;
}

// The hooks stay set: buffers of another mount may still carry records.
void
softdep_uninitialize()
{
	// The chains must be empty by now: hashdestroy frees the bucket arrays, not the records. Each
	// mask must be the one hashinit returned for that table.
	hashdestroy(pagedep_hashtbl, M_PAGEDEP, pagedep_hash);
	hashdestroy(inodedep_hashtbl, M_INODEDEP, inodedep_hash);
	hashdestroy(newblk_hashtbl, M_NEWBLK, newblk_hash);
	pagedep_hashtbl = inodedep_hashtbl = newblk_hashtbl = nullptr;
}

// Returns 0 or an errno. The summary is rebuilt only when the sysctl asks for it and the file
// system is not marked clean.
int
softdep_mount(vnode *devvp, mount *mp, superblock *fs, ucred *cred)
{
	{
		mtx_guard g(&mp->mnt_mtx);
		// Asynchronous metadata writes would defeat the ordering soft updates depend on, so
		// MNT_ASYNC is dropped in the same locked update that sets MNT_SOFTDEP.
		mp->mnt_flag = (mp->mnt_flag & ~MNT_ASYNC) | MNT_SOFTDEP;
	}
	{
		mtx_guard g(&lk);
		softdep_mount_state *sd = VFSTOSD(mp);
		// Starts the mount with an empty worklist; records still linked or counted here would be
		// forgotten.
		sd->sd_worklist = nullptr;
		sd->sd_worklist_tail = nullptr;
		sd->sd_on_worklist = 0;
		sd->sd_deps = 0;
	}
	if (compute_summary_at_mount == 0 || fs->fs_clean_flag != 0)
		return 0;
	// The groups' own counts are what a crash leaves right.
	cg_summary64 cstotal = {};
	for (int32_t cyl = 0; cyl < fs->fs_cg_count; cyl++) {
		buf *bp;
		int error = bread(devvp, frag_to_sector(fs, cg_header_frag(fs, cyl)),
		    fs->fs_cg_size, cred, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
		// The header is checked before its counts are used, so a damaged group fails the mount
		// with EIO instead of entering the totals.
		if (ffs_cg_check(fs, cgp, fs->fs_cg_size, uint32_t(cyl)) != 0) {
			printf("%s: cylinder group %d: bad header\n", fs->fs_mount_point, cyl);
			brelse(bp);
			return EIO;
		}
		cstotal.cs_nffree += cgp->cg_totals.cs_nffree;
		cstotal.cs_nbfree += cgp->cg_totals.cs_nbfree;
		cstotal.cs_nifree += cgp->cg_totals.cs_nifree;
		cstotal.cs_ndir += cgp->cg_totals.cs_ndir;
		fs->fs_summaries[cyl] = cgp->cg_totals;
		brelse(bp);
	}
	// The comparison only decides whether to print. It covers the whole structure, which is why
	// cstotal starts zeroed.
	if (memcmp(&cstotal, &fs->fs_totals, sizeof(cstotal)) != 0)
		printf("%s: superblock summary recomputed\n", fs->fs_mount_point);
	// Assigned only after all groups were read, so an error return leaves the old totals in place.
	fs->fs_totals = cstotal;
	return 0;
}

} // namespace kernel
