// Truncation and file freeing under soft updates over a mounted volume:
// blocks of an inode that is on disk wait for the zeroed inode's write,
// those of an inode never written go at once, an inode created and freed
// before it reached the disk is released without a write, and the
// pending counts and link-count deltas keep their rules. The write of the
// inode block is played by the test: it hands the waiting work on as the
// write-completion hook will.

#include "softdep_fixture.h"

#include <cstring>
#include <functional>

namespace kernel {
namespace {

class SoftdepFreeTest : public SoftdepTest {
protected:
	void SetUp() override
	{
		SoftdepTest::SetUp();
		softdep_work = saved_work;	// the real releases
	}

	int64_t free_frags()
	{
		return fs()->fs_totals.cs_nbfree * fs()->fs_frags_per_block + fs()->fs_totals.cs_nffree;
	}

	vnode *locked(const char *path)
	{
		vnode *vp = nullptr;
		EXPECT_EQ(lookup(path, &vp), 0) << path;
		if (vp != nullptr)
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		return vp;
	}

	inodedep *dep_of(uint32_t ino)
	{
		mtx_guard g(&lk);
		inodedep *id;
		return inodedep_lookup(mp, ino, 0, &id) ? id : nullptr;
	}

	// What the write of the inode block will do: the work waiting for it
	// becomes written, and what is complete goes to the work list.
	void inode_block_written(uint32_t ino)
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, ino, 0, &id), 1);
		while (worklist *wk = id->id_bufwait) {
			worklist_remove(wk);
			wk->wk_state |= WRITTEN;
			if ((wk->wk_state & ALL_DONE) == ALL_DONE)
				add_to_worklist(wk);
		}
		EXPECT_EQ(free_inodedep(id), 1);
	}

	int64_t sectors_per_frag() { return fs()->fs_frag_size / DEV_BSIZE; }
};

TEST_F(SoftdepFreeTest, BlocksOfAnInodeOnDiskWaitForTheZeroedInodesWrite)
{
	vnode *vp = locked("/double_indirect");
	inode *ip = VTOI(vp);
	int64_t blocks = int64_t(DIP_blocks(ip));
	ASSERT_GT(blocks, 0);
	ASSERT_NE(DIP_indirect(ip, 1), 0) << "the file reaches the double indirect level";
	int64_t before = free_frags(), pending = fs()->fs_pending_blocks;
	host_console_clear();
	softdep_setup_freeblocks(ip, 0, IOF_NORMAL);
	EXPECT_EQ(ip->i_size, 0u);
	EXPECT_EQ(DIP_direct(ip, 0), 0);
	EXPECT_EQ(DIP_indirect(ip, 1), 0);
	EXPECT_EQ(DIP_blocks(ip), 0u);
	EXPECT_EQ(free_frags(), before) << "nothing is released before the inode is written";
	EXPECT_EQ(fs()->fs_pending_blocks, pending + blocks);
	inodedep *id = dep_of(ip->i_inum);
	ASSERT_NE(id, nullptr);
	ASSERT_NE(id->id_bufwait, nullptr);
	EXPECT_EQ(id->id_bufwait->wk_type, D_FREEBLKS);
	EXPECT_EQ(sd()->sd_on_worklist, 0);

	inode_block_written(ip->i_inum);
	EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
	EXPECT_EQ(free_frags(), before + blocks / sectors_per_frag());
	EXPECT_EQ(fs()->fs_pending_blocks, pending);
	EXPECT_EQ(strstr(host_console_text(), "block count"), nullptr) << host_console_text();
	EXPECT_EQ(sd()->sd_indirdeps_held, 0);
	vput(vp);
}

TEST_F(SoftdepFreeTest, BlocksOfAnInodeNeverWrittenGoAtOnce)
{
	vnode *vp = locked("/twelve_blocks");
	inode *ip = VTOI(vp);
	int64_t blocks = int64_t(DIP_blocks(ip));
	// The inode's map change is still pending: no image of it is on disk.
	buf *mapbp = getblk(devvp, 1 << 20, fs()->fs_cg_size, 0, 0, 0);
	softdep_setup_inomapdep(mapbp, ip, ip->i_inum);
	int64_t before = free_frags(), pending = fs()->fs_pending_blocks;
	softdep_setup_freeblocks(ip, 0, IOF_NORMAL);
	EXPECT_EQ(free_frags(), before + blocks / sectors_per_frag());
	EXPECT_EQ(fs()->fs_pending_blocks, pending);
	EXPECT_EQ(sd()->sd_on_worklist, 0);

	// The unwritten, empty inodedep is disposed of with its map record.
	mtx_lock(&lk);
	inodedep *id;
	ASSERT_EQ(inodedep_lookup(mp, ip->i_inum, 0, &id), 1);
	EXPECT_EQ(check_inode_unwritten(id), 1);
	EXPECT_EQ(inodedep_lookup(mp, ip->i_inum, 0, &id), 0);
	auto *bm = static_cast<bmsafemap *>(mapbp->b_dep);
	EXPECT_EQ(bm->sm_inodedephd, nullptr);
	worklist_remove(&bm->sm_list);
	workitem_free(&bm->sm_list, D_BMSAFEMAP);
	mtx_unlock(&lk);
	mapbp->b_flags |= B_INVAL | B_NOCACHE;
	brelse(mapbp);
	vput(vp);
	EXPECT_EQ(panic_of([&] { softdep_setup_freeblocks(ip, 1, IOF_NORMAL); }),
	    "softdep_setup_freeblocks: non-zero length");
}

TEST_F(SoftdepFreeTest, AnInodeFreedBeforeItReachedTheDiskIsReleasedWithoutAWrite)
{
	vnode *vp = nullptr;
	(void)vn_lock(rootvnode, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VFSTOUFS(mp)->ufsm_valloc(rootvnode, IFREG | 0644, td->td_ucred, &vp), 0);
	VOP_UNLOCK_VP(rootvnode, td);
	inode *ip = VTOI(vp);
	uint32_t ino = ip->i_inum;
	int64_t nifree = fs()->fs_totals.cs_nifree;
	int32_t pending = fs()->fs_pending_inodes;
	// The allocation recorded the map change, which is not on disk yet.
	inodedep *id = dep_of(ino);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(id->id_list.wk_state & DEPS_WRITTEN, 0);
	softdep_freefile(vp, ino, IFREG);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, nifree + 1) << "released at once";
	EXPECT_EQ(fs()->fs_pending_inodes, pending);
	EXPECT_EQ(dep_of(ino), nullptr);
	DIP_set_mode(ip, 0);	// freed: inactivation leaves it be
	vput(vp);
	// The map's own record goes with the group block's write.
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	EXPECT_EQ(VOP_FSYNC(devvp, MNT_WAIT, td), 0);
	VOP_UNLOCK_VP(devvp, td);
}

TEST_F(SoftdepFreeTest, AnInodeOnDiskIsReleasedOnlyAfterItsZeroedImageIsWritten)
{
	vnode *vp = locked("/one");
	inode *ip = VTOI(vp);
	uint32_t ino = ip->i_inum;
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, ino, CREATE_IF_MISSING, &id), 0);
		id->id_nlinkdelta = 1;	// something still to write
	}
	int64_t nifree = fs()->fs_totals.cs_nifree;
	softdep_freefile(vp, ino, IFREG);
	inodedep *id = dep_of(ino);
	ASSERT_NE(id, nullptr);
	ASSERT_NE(id->id_inowait, nullptr);
	EXPECT_EQ(id->id_inowait->wk_type, D_FREEFILE);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, nifree);
	EXPECT_EQ(panic_of([&] {
		auto *fx = reinterpret_cast<freefile *>(id->id_inowait);
		handle_workitem_freefile(fx);
	}), "handle_workitem_freefile: inodedep survived");
	if (mtx_owned(&lk))
		mtx_unlock(&lk);
	{
		mtx_guard g(&lk);
		worklist *wk = id->id_inowait;
		worklist_remove(wk);
		id->id_nlinkdelta = 0;
		EXPECT_EQ(free_inodedep(id), 1);
		fs()->fs_pending_inodes -= 1;	// the stopped release's count
		workitem_free(wk, D_FREEFILE);
	}
	vput(vp);
}

TEST_F(SoftdepFreeTest, ReleasingAFileCountsItsSpaceOnce)
{
	vnode *vp = locked("/twelve_blocks");
	inode *ip = VTOI(vp);
	int64_t pending = fs()->fs_pending_blocks;
	int32_t pendingi = fs()->fs_pending_inodes;
	int16_t links = ip->i_links, eff = int16_t(ip->i_eff_links);
	EXPECT_EQ(panic_of([&] { softdep_releasefile(ip); }),
	    "softdep_filerelease: file still referenced");
	ip->i_eff_links = 0;
	softdep_releasefile(ip);
	softdep_releasefile(ip);
	EXPECT_EQ(fs()->fs_pending_blocks, pending + int64_t(DIP_blocks(ip)));
	EXPECT_EQ(fs()->fs_pending_inodes, pendingi + 1);
	EXPECT_NE(ip->i_state & INF_SPACECOUNTED, 0u);
	fs()->fs_pending_blocks = pending;
	fs()->fs_pending_inodes = pendingi;
	ip->i_state &= ~INF_SPACECOUNTED;
	ip->i_eff_links = eff;
	ip->i_links = links;
	vput(vp);
}

TEST_F(SoftdepFreeTest, TheLinkCountDeltaFollowsTheInode)
{
	vnode *vp = locked("/one");
	inode *ip = VTOI(vp);
	int16_t links = ip->i_links;
	int32_t eff = ip->i_eff_links;
	ip->i_links = int16_t(eff + 2);
	softdep_change_linkcnt(ip);
	inodedep *id = dep_of(ip->i_inum);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(id->id_nlinkdelta, 2);
	{
		mtx_guard g(&lk);
		EXPECT_EQ(free_inodedep(id), 0) << "a delta keeps the record";
	}
	ip->i_links = int16_t(eff);
	softdep_change_linkcnt(ip);
	EXPECT_EQ(id->id_nlinkdelta, 0);
	ip->i_links = int16_t(eff - 1);
	EXPECT_EQ(panic_of([&] { softdep_change_linkcnt(ip); }), "softdep_change_linkcnt: bad delta");
	if (mtx_owned(&lk))
		mtx_unlock(&lk);
	ip->i_links = links;
	{
		mtx_guard g(&lk);
		EXPECT_EQ(free_inodedep(id), 1);
	}
	vput(vp);
}

TEST_F(SoftdepFreeTest, AReleaseThatMissesTheExpectedCountSaysSoOnACleanVolume)
{
	vnode *vp = locked("/block");
	inode *ip = VTOI(vp);
	int64_t before = free_frags();
	int64_t blocks = int64_t(DIP_blocks(ip));
	auto *fb = static_cast<freeblks *>(malloc(sizeof(freeblks), M_FREEBLKS, M_WAITOK | M_ZERO));
	workitem_alloc(&fb->fb_list, D_FREEBLKS, mp);
	fb->fb_previousinum = ip->i_inum;
	fb->fb_devvp = devvp;
	fb->fb_oldsize = int64_t(ip->i_size);
	fb->fb_chkcnt = blocks + 8;	// more than the file holds
	fb->fb_dblks[0] = DIP_direct(ip, 0);
	DIP_set_direct(ip, 0, 0);
	{
		mtx_guard g(&ip->i_mount_rec->ufsm_lock);
		fs()->fs_pending_blocks += blocks;
	}
	host_console_clear();
	handle_workitem_freeblocks(fb, 0);
	EXPECT_NE(strstr(host_console_text(), "handle_workitem_freeblocks: block count\n"), nullptr)
	    << host_console_text();
	EXPECT_EQ(free_frags(), before + blocks / sectors_per_frag());
	EXPECT_EQ(int64_t(DIP_blocks(ip)), blocks) << "the inode's count stays on a clean volume";
	DIP_set_size(ip, 0);
	DIP_set_blocks(ip, 0);
	vput(vp);
}

TEST_F(SoftdepFreeTest, AnInodedepGoesOnlyWhenNothingIsLeftOnIt)
{
	struct {
		const char *what;
		std::function<void(inodedep *)> dirty, clean;
	} cases[] = {
		{"not all done", [](inodedep *id) { id->id_list.wk_state &= ~WRITTEN; },
		    [](inodedep *id) { id->id_list.wk_state |= WRITTEN; }},
		{"saved dinode", [](inodedep *id) { id->id_savedino = id; },
		    [](inodedep *id) { id->id_savedino = nullptr; }},
		{"link delta", [](inodedep *id) { id->id_nlinkdelta = -1; },
		    [](inodedep *id) { id->id_nlinkdelta = 0; }},
	};
	mtx_guard g(&lk);
	for (auto &k : cases) {
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, 30, CREATE_IF_MISSING, &id), 0);
		k.dirty(id);
		EXPECT_EQ(free_inodedep(id), 0) << k.what;
		EXPECT_EQ(check_inode_unwritten(id), 0) << k.what;
		k.clean(id);
		EXPECT_EQ(free_inodedep(id), 1) << k.what;
	}
}

// Damage that names one indirect block from every slot of the block above
// it: the walk that frees the blocks goes down that block once, reports
// the other names and frees each block once.
TEST_F(SoftdepFreeTest, AnIndirectBlockNamedTwiceIsWalkedAndFreedOnce)
{
	vnode *vp = locked("/twelve_blocks");
	inode *ip = VTOI(vp);
	// Three blocks of the file play a double indirect block, the single
	// indirect block it names in every slot, and the data block that one
	// names.
	int64_t top = DIP_direct(ip, 0), mid = DIP_direct(ip, 1), data = DIP_direct(ip, 2);
	vput(vp);
	ASSERT_TRUE(top != 0 && mid != 0 && data != 0);
	bool ufs1 = fs()->fs_magic_number == FS_UFS1_MAGIC;
	auto fill = [&](int64_t frag, int64_t ptr, bool every) {
		buf *bp = getblk(devvp, frag_to_sector(fs(), frag), fs()->fs_block_size, 0, 0, 0);
		memset(bp->b_data, 0, size_t(bp->b_bcount));
		for (int32_t i = 0; i < (every ? fs()->fs_ptrs_per_block : 1); i++) {
			if (ufs1)
				reinterpret_cast<int32_t *>(bp->b_data)[i] = int32_t(ptr);
			else
				reinterpret_cast<int64_t *>(bp->b_data)[i] = ptr;
		}
		ASSERT_EQ(bwrite(bp), 0);
	};
	fill(top, mid, true);
	fill(mid, data, false);

	freeblks fb{};
	fb.fb_list.wk_mp = mp;
	fb.fb_devvp = devvp;
	fb.fb_previousinum = ip->i_inum;
	int64_t nbfree = fs()->fs_totals.cs_nbfree, pending = fs()->fs_pending_blocks;
	fs()->fs_pending_blocks += 2 * (fs()->fs_block_size / DEV_BSIZE);
	host_console_clear();
	int64_t count = 0;
	EXPECT_EQ(indir_trunc(&fb, frag_to_sector(fs(), top), 1, &count), 0);
	EXPECT_EQ(count, 2 * (fs()->fs_block_size / DEV_BSIZE)) << "the middle and data blocks, once";
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, nbfree + 2);
	EXPECT_EQ(fs()->fs_pending_blocks, pending);
	EXPECT_NE(strstr(host_console_text(), "bad block in indirect block"), nullptr)
	    << host_console_text();
	EXPECT_EQ(strstr(host_console_text(), "freeing free block"), nullptr)
	    << "a block freed twice";
}

} // namespace
} // namespace kernel
