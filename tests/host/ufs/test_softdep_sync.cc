// Soft-updates synchronisation and resource control over a mounted volume
// whose writes really go to the test disk: fsync writes the directory
// block that names a file, the metadata sync writes the maps and inodes a
// directory's entries wait for, the inode
// flush writes the maps its pointers wait for, and the limits, the
// cleanup when blocks run short and the suspension check answer as the
// counters say.

#include "softdep_fixture.h"

#include <cstring>

namespace kernel {
namespace {

class SoftdepSyncTest : public SoftdepTest {
protected:
	vnode *filevp = nullptr;

	void SetUp() override
	{
		SoftdepTest::SetUp();
		ASSERT_EQ(lookup("/one", &filevp), 0);
	}

	void TearDown() override
	{
		disk.fail_all = false;
		if (filevp != nullptr)
			vrele(filevp);
		SoftdepTest::TearDown();
	}

	inode *root() { return VTOI(rootvnode); }
	inode *file() { return VTOI(filevp); }

	inodedep *dep_of(uint32_t ino)
	{
		mtx_guard g(&lk);
		inodedep *id;
		return inodedep_lookup(mp, ino, 0, &id) ? id : nullptr;
	}

	// The root's first block, locked, as the directory code holds it.
	buf *root_block()
	{
		buf *bp = nullptr;
		(void)vn_lock(rootvnode, LK_EXCLUSIVE | LK_RETRY, td);
		EXPECT_EQ(VFSTOUFS(mp)->ufsm_blkatoff(rootvnode, 0, nullptr, &bp), 0);
		VOP_UNLOCK_VP(rootvnode, td);
		return bp;
	}

	// The file's inode, not yet on disk, copied into its delayed inode
	// block as the inode update does.
	void inode_in_delayed_block(inode *ip)
	{
		{
			mtx_guard g(&lk);
			inodedep *id;
			(void)inodedep_lookup(mp, ip->i_inum, CREATE_IF_MISSING, &id);
			id->id_list.wk_state &= ~WRITTEN;
		}
		buf *ibp;
		ASSERT_EQ(bread(devvp, frag_to_sector(fs(), ino_to_frag(fs(), ip->i_inum)),
		    fs()->fs_block_size, nullptr, &ibp), 0);
		size_t dsize = I_IS_UFS2(ip) ? sizeof(ffs2_dinode) : sizeof(ffs1_dinode);
		memcpy(ibp->b_data + dsize * ino_in_block(fs(), ip->i_inum), ip->i_dinode.any, dsize);
		softdep_update_inodeblock(ip, ibp, 0);
		bdwrite(ibp);
	}

	// Where the root's block names ino: entries are a 32-bit inode number
	// and a 16-bit record length, back to back.
	int32_t entry_of(buf *dirbp, uint32_t ino)
	{
		for (int32_t off = 0; off + 8 <= int32_t(dirbp->b_bcount);) {
			uint32_t d_ino;
			uint16_t reclen;
			memcpy(&d_ino, dirbp->b_data + off, 4);
			memcpy(&reclen, dirbp->b_data + off + 4, 2);
			if (d_ino == ino)
				return off;
			if (reclen == 0)
				break;
			off += reclen;
		}
		ADD_FAILURE() << "no entry for " << ino;
		return 0;
	}

	bool dirty(vnode *vp)
	{
		mtx_guard g(vp->v_bufobj.bo_mtx);
		return vp->v_bufobj.bo_dirty.bv_cnt != 0;
	}
};

TEST_F(SoftdepSyncTest, FsyncWritesTheDirectoryBlockThatNamesTheFile)
{
	buf *dirbp = root_block();
	ASSERT_NE(dirbp, nullptr);
	ASSERT_EQ(softdep_setup_directory_add(dirbp, root(), 64, file()->i_inum, nullptr, 0), 0);
	bdwrite(dirbp);
	ASSERT_NE(dep_of(file()->i_inum), nullptr);
	int writes = disk.writes;
	(void)vn_lock(filevp, LK_EXCLUSIVE | LK_RETRY, td);
	EXPECT_EQ(softdep_fsync(filevp), 0);
	EXPECT_EQ(dep_of(file()->i_inum), nullptr) << "the name is on disk";
	EXPECT_FALSE(dirty(rootvnode));
	EXPECT_EQ(disk.writes - writes, 1) << "the directory block alone";

	// Nothing pending: nothing written.
	writes = disk.writes;
	EXPECT_EQ(softdep_fsync(filevp), 0);
	EXPECT_EQ(disk.writes, writes);
	VOP_UNLOCK_VP(filevp, td);
}

TEST_F(SoftdepSyncTest, MetadataSyncWritesTheInodesADirectorysEntriesWaitFor)
{
	inode_in_delayed_block(file());
	buf *dirbp = root_block();
	ASSERT_NE(dirbp, nullptr);
	ASSERT_EQ(softdep_setup_directory_add(dirbp, root(), entry_of(dirbp, file()->i_inum),
	    file()->i_inum, nullptr, 0), 0);
	bdwrite(dirbp);
	EXPECT_EQ(softdep_count_dependencies(dirbp, 1), 1) << "the entry would go out as 0";

	EXPECT_TRUE(dirty(rootvnode));
	int error = -1;
	EXPECT_EQ(panic_of([&] { error = softdep_sync_metadata(rootvnode); }), "");
	EXPECT_EQ(error, 0);
	EXPECT_FALSE(dirty(rootvnode));
	inodedep *id = dep_of(file()->i_inum);
	if (id != nullptr) {
		EXPECT_NE(id->id_list.wk_state & WRITTEN, 0) << "the inode reached the disk";
		mtx_guard g(&lk);
		EXPECT_EQ(free_inodedep(id), 1);
	}

	// Without soft updates there is nothing to do.
	mp->mnt_flag &= ~MNT_SOFTDEP;
	EXPECT_EQ(softdep_sync_metadata(rootvnode), 0);
	mp->mnt_flag |= MNT_SOFTDEP;
}

TEST_F(SoftdepSyncTest, TheInodeFlushWritesTheMapsItsPointersWaitFor)
{
	for (bool fail : {true, false}) {
		SCOPED_TRACE(fail ? "failing disk" : "working disk");
		buf *cgbp;
		ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), 0, &cgbp), 0);
		int64_t nb = cg_data_start(fs(), 1) + (fail ? 0 : fs()->fs_frags_per_block);
		buf *bp = getblk(devvp, frag_to_sector(fs(), nb), fs()->fs_block_size, 0, 0, 0);
		softdep_setup_blkmapdep(cgbp, mp, nb);
		softdep_setup_allocdirect(file(), 1, nb, 0, fs()->fs_block_size, 0, bp);
		auto *adp = static_cast<allocdirect *>(bp->b_dep);
		ASSERT_NE(adp, nullptr);
		bdwrite(cgbp);
		disk.fail_all = fail;
		{
			mtx_guard g(&lk);
			EXPECT_EQ(flush_inodedep_deps(mp, file()->i_inum), fail ? EIO : 0);
			EXPECT_EQ(adp->ad_list.wk_state & DEPS_WRITTEN, fail ? 0 : DEPS_WRITTEN);
		}
		disk.fail_all = false;
		if (fail) {
			// The map is still to be written; the next flush writes it.
			mtx_guard g(&lk);
			EXPECT_EQ(flush_inodedep_deps(mp, file()->i_inum), 0);
			EXPECT_EQ(adp->ad_list.wk_state & DEPS_WRITTEN, DEPS_WRITTEN);
		}
		// Nothing else tracks the new block here: take the pointer back.
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, file()->i_inum, 0, &id), 1);
		free_allocdirect(&id->id_newinoupdt, adp, 0);
		EXPECT_EQ(free_inodedep(id), 1);
		mtx_unlock(&lk);
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
		mtx_lock(&lk);
	}
}

TEST_F(SoftdepSyncTest, SlowdownAnswersOnePastEachLimit)
{
	int saved_max = max_softdeps, saved_dirrem = num_dirrem, saved_ino = num_inodedep;
	max_softdeps = 100;	// hard limit 110
	struct {
		int dirrem, inodedeps, held, answer;
	} cases[] = {
		{0, 0, 0, 0},
		{54, 109, 49, 0},
		{55, 0, 0, 1},
		{0, 110, 0, 1},
		{0, 0, 50, 1},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(testing::Message() << k.dirrem << " " << k.inodedeps << " " << k.held);
		num_dirrem = k.dirrem;
		num_inodedep = k.inodedeps;
		sd()->sd_indirdeps_held = k.held;
		req_pending = 0;
		int hits = stat_sync_limit_hit;
		EXPECT_EQ(softdep_slowdown(filevp), k.answer);
		EXPECT_EQ(stat_sync_limit_hit - hits, k.answer);
		EXPECT_EQ(req_pending, k.held >= 50 ? 1 : 0) << "only held blocks hurry the flush";
	}
	max_softdeps = saved_max;
	num_dirrem = saved_dirrem;
	num_inodedep = saved_ino;
	sd()->sd_indirdeps_held = 0;
	req_pending = 0;
}

int64_t *pending_to_clear;

void
free_blocks_on_freefile(freefile *fx)
{
	*pending_to_clear = 0;
	record_freefile(fx);
}

TEST_F(SoftdepSyncTest, CleanupWhenBlocksRunShortPushesWorkUntilTheyAreFree)
{
	superblock *f = fs();
	ufsmount *ump = VFSTOUFS(mp);
	int64_t saved = f->fs_pending_blocks;
	pending_to_clear = &f->fs_pending_blocks;
	softdep_work.freefile = free_blocks_on_freefile;

	// Nothing pending: the inode is written and no work is done.
	f->fs_pending_blocks = 0;
	queue(&new_freefile(7)->fx_list);
	mtx_lock(&ump->ufsm_lock);
	EXPECT_EQ(softdep_request_cleanup(f, filevp), 1);
	EXPECT_TRUE(mtx_owned(&ump->ufsm_lock));
	mtx_unlock(&ump->ufsm_lock);
	EXPECT_TRUE(softdep_seen.empty());

	// Blocks pending release: work items run until they are free.
	f->fs_pending_blocks = 8;
	int pushes = stat_worklist_push;
	mtx_lock(&ump->ufsm_lock);
	EXPECT_EQ(softdep_request_cleanup(f, filevp), 1);
	EXPECT_TRUE(mtx_owned(&ump->ufsm_lock));
	mtx_unlock(&ump->ufsm_lock);
	EXPECT_EQ(softdep_seen, std::vector<std::string>{"freefile 7"});
	EXPECT_EQ(stat_worklist_push, pushes + 1);

	// The inode write fails: give up at once.
	f->fs_pending_blocks = 8;
	disk.fail_all = true;
	mtx_lock(&ump->ufsm_lock);
	EXPECT_EQ(softdep_request_cleanup(f, filevp), 0);
	mtx_unlock(&ump->ufsm_lock);
	disk.fail_all = false;
	f->fs_pending_blocks = saved;
}

TEST_F(SoftdepSyncTest, SuspensionIsRefusedWhenAnythingMovedSinceTheCountsWereRead)
{
	ASSERT_EQ(VOP_FSYNC(devvp, MNT_WAIT, td), 0);
	int deps, total;
	softdep_get_depcounts(mp, &deps, &total);
	EXPECT_EQ(deps, sd()->sd_deps);
	EXPECT_EQ(total, sd()->sd_accdeps);
	int secw = mp->mnt_secondary_accwrites;
	auto check = [&](int d, int t, int s, int st) {
		mtx_lock(devvp->v_bufobj.bo_mtx);
		int error = softdep_check_suspend(mp, devvp, d, t, s, st);
		EXPECT_TRUE(mtx_owned(&mp->mnt_mtx)) << "the mount interlock is the caller's";
		EXPECT_FALSE(mtx_owned(&lk));
		EXPECT_FALSE(mtx_owned(devvp->v_bufobj.bo_mtx));
		mtx_unlock(&mp->mnt_mtx);
		return error;
	};
	EXPECT_EQ(check(deps, total, 0, secw), 0);
	struct {
		const char *what;
		int d, t, s, st;
	} seen[] = {
		{"records alive when read", 1, total, 0, secw},
		{"records made since", deps, total - 1, 0, secw},
		{"secondary writes when read", deps, total, 1, secw},
		{"secondary writes since", deps, total, 0, secw - 1},
	};
	for (auto &k : seen)
		EXPECT_EQ(check(k.d, k.t, k.s, k.st), EAGAIN) << k.what;

	// A record made after the counts were read.
	freefile *fx = new_freefile(3);
	EXPECT_EQ(check(deps, total, 0, secw), EAGAIN);
	{
		mtx_guard g(&lk);
		workitem_free(&fx->fx_list, D_FREEFILE);
	}
	softdep_get_depcounts(mp, &deps, &total);
	EXPECT_EQ(check(deps, total, 0, secw), 0);

	// A dirty buffer on the device.
	buf *bp = getblk(devvp, frag_to_sector(fs(), cg_data_start(fs(), 1)), fs()->fs_block_size,
	    0, 0, 0);
	bdwrite(bp);
	EXPECT_EQ(check(deps, total, 0, secw), EAGAIN);
	ASSERT_EQ(VOP_FSYNC(devvp, MNT_WAIT, td), 0);
	EXPECT_EQ(check(deps, total, 0, secw), 0);
}

} // namespace
} // namespace kernel
