// Directory dependencies over a mounted volume: where a new entry's
// record waits, a create and remove that cancel before any write, a
// removal that waits for its directory block, entries moved by
// compaction, a new directory's extra conditions, the untracked blocks
// beyond the direct ones and whiteouts. The directory block is held by
// the test and never written; the test takes the records off it itself.

#include "softdep_fixture.h"

namespace kernel {
namespace {

// Each test calls the softdep setup routines on the buffer in dirbp and then inspects the lists
// hanging off its b_dep. No write completes here, so nothing retires the records by itself. Tests
// put back inode state they changed and set WRITTEN again where they cleared it, and TearDown then
// dismantles records, work list and inodedeps before releasing the buffers and vnodes. A test that
// takes another buffer pushes it on extra to get the same treatment.
class SoftdepDirTest : public SoftdepTest {
protected:
	buf *dirbp = nullptr;
	vnode *filevp = nullptr;
	vnode *secondvp = nullptr;
	std::vector<buf *> extra;

	void SetUp() override
	{
		SoftdepTest::SetUp();
		softdep_work = saved_work;
		ASSERT_EQ(lookup("/one", &filevp), 0);
		ASSERT_EQ(lookup("/block", &secondvp), 0);	// before the block is held
		(void)vn_lock(rootvnode, LK_EXCLUSIVE | LK_RETRY, td);
		// A failed ASSERT inside the lambda returns only from the lambda, so the root vnode is
		// still unlocked below; the panic text is checked after that.
		std::string msg = panic_of([&] {
			ASSERT_EQ(VFSTOUFS(mp)->ufsm_blkatoff(rootvnode, 0, nullptr, &dirbp), 0);
		});
		VOP_UNLOCK_VP(rootvnode, td);
		ASSERT_EQ(msg, "");
	}

	void TearDown() override
	{
		// gtest runs TearDown even when SetUp failed. dirbp is the last thing SetUp obtains, so
		// non-null means both vnodes are held too.
		if (dirbp != nullptr) {
			mtx_lock(&lk);
			// Records go first: freeing entries can put removals on the work list, and an inodedep
			// can only be freed once nothing waits on it.
			drop_records(dirbp);
			for (buf *b : extra)
				drop_records(b);
			// Removals that dropping the entries committed are not run.
			while (worklist *wk = sd()->sd_worklist) {
				worklist_remove(wk);
				if (wk->wk_type == D_DIRREM)
					num_dirrem -= 1;
				workitem_free(wk, wk->wk_type);
			}
			// The items were unlinked directly, so the tail and the count are reset by hand to
			// match the empty list.
			sd()->sd_worklist_tail = nullptr;
			sd()->sd_on_worklist = 0;
			for (uint32_t ino : {uint32_t(UFS_ROOTINO), file()->i_inum}) {
				// UFS_ROOTINO also stands for any other number a test used.
				inodedep *id;
				if (inodedep_lookup(mp, ino, 0, &id) != 0) {
					// A non-zero link delta would keep free_inodedep from releasing the record.
					id->id_nlinkdelta = 0;
					while (worklist *wk = id->id_bufwait) {
						worklist_remove(wk);
						drop(wk);
					}
					while (worklist *wk = reinterpret_cast<worklist *>(id->id_pendinghd))
						worklist_remove(wk);
					EXPECT_EQ(free_inodedep(id), 1) << ino;
				}
			}
			mtx_unlock(&lk);
			brelse(dirbp);
			for (buf *b : extra) {
				// Tests take these buffers at arbitrary device addresses, so their contents are
				// thrown away instead of being cached or written.
				b->b_flags |= B_INVAL | B_NOCACHE;
				brelse(b);
			}
			vrele(filevp);
			vrele(secondvp);
		}
		SoftdepTest::TearDown();
	}

	// Frees a record the caller has already taken off its worklist. A mkdir is also linked on
	// mkdirlisthd and must leave that list first, or the list would point at freed memory.
	void drop(worklist *wk)
	{
		if (wk->wk_type == D_MKDIR) {
			auto *md = reinterpret_cast<mkdir *>(wk);
			*md->md_mkdirs.le_prev = md->md_mkdirs.le_next;
			if (md->md_mkdirs.le_next)
				md->md_mkdirs.le_next->md_mkdirs.le_prev = md->md_mkdirs.le_prev;
		}
		workitem_free(wk, wk->wk_type);
	}

	// Empties a buffer's dependency list with lk held. A pagedep owns further lists, so its
	// entries and removals are freed and it leaves its hash chain before drop() frees the pagedep
	// itself.
	void drop_records(buf *bp)
	{
		while (auto *wk = static_cast<worklist *>(bp->b_dep)) {
			worklist_remove(wk);
			if (wk->wk_type == D_PAGEDEP) {
				auto *pd = reinterpret_cast<pagedep *>(wk);
				// h is a reference to the list head, so the inner loop sees the new head after
				// each free_diradd.
				for (diradd *&h : pd->pd_diraddhd)
					while (h != nullptr)
						free_diradd(h);
				while (pd->pd_pendinghd != nullptr)
					free_diradd(pd->pd_pendinghd);
				// The head is moved on before the dirrem is freed; num_dirrem is lowered by hand
				// because the normal removal path is bypassed.
				while (dirrem *dm = pd->pd_dirremhd) {
					pd->pd_dirremhd = dm->dm_next.le_next;
					num_dirrem -= 1;
					workitem_free(&dm->dm_list, D_DIRREM);
				}
				*pd->pd_hash.le_prev = pd->pd_hash.le_next;
				if (pd->pd_hash.le_next)
					pd->pd_hash.le_next->pd_hash.le_prev = pd->pd_hash.le_prev;
			}
			drop(wk);
		}
	}

	inode *root() { return VTOI(rootvnode); }
	inode *file() { return VTOI(filevp); }

	// Looks up without creating and gives null when the block has no pagedep. It takes lk itself,
	// so tests call it before taking their own guard.
	pagedep *page(int64_t lbn)
	{
		mtx_guard g(&lk);
		pagedep *pd;
		return pagedep_lookup(root(), lbn, 0, &pd) ? pd : nullptr;
	}

	static int count(diradd *da)
	{
		int n = 0;
		for (; da != nullptr; da = da->da_pdlist.le_next)
			n++;
		return n;
	}
};

TEST_F(SoftdepDirTest, AnEntryForAnInodeOnDiskWaitsOnlyForItsBlock)
{
	EXPECT_EQ(softdep_setup_directory_add(dirbp, root(), 64, file()->i_inum, nullptr, 0), 0);
	pagedep *pd = page(0);
	ASSERT_NE(pd, nullptr);
	EXPECT_EQ(static_cast<worklist *>(dirbp->b_dep), &pd->pd_list);
	ASSERT_EQ(count(pd->pd_pendinghd), 1) << "the named inode has nothing left to write";
	diradd *da = pd->pd_pendinghd;
	// ALL_DONE is a mask of several bits, so the whole mask is compared; a non-zero test would
	// pass with only some set.
	EXPECT_EQ(da->da_list.wk_state & ALL_DONE, ALL_DONE);
	EXPECT_EQ(da->da_offset, 64);
	EXPECT_EQ(da->da_newinum, file()->i_inum);
}

TEST_F(SoftdepDirTest, AnEntryForAnUnwrittenInodeWaitsInItsAdditionsList)
{
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, file()->i_inum, CREATE_IF_MISSING, &id), 0);
		// A fresh inodedep counts as written; without clearing the bit the entry would land on
		// pd_pendinghd as in the test above.
		id->id_list.wk_state &= ~WRITTEN;	// its image is still to be written
	}
	EXPECT_EQ(softdep_setup_directory_add(dirbp, root(), 12, file()->i_inum, nullptr, 0), 0);
	pagedep *pd = page(0);
	ASSERT_NE(pd, nullptr);
	EXPECT_EQ(count(pd->pd_diraddhd[DIRADDHASH(12)]), 1);
	EXPECT_EQ(pd->pd_pendinghd, nullptr);

	// Compaction moves the record to the entry's new place and list.
	root()->i_lookup_offset = 0;
	char block[64] = "............entry.......";
	char orig[64];
	memcpy(orig, block, sizeof(block));
	// With the lookup offset at 0, the pointers stand for directory offsets 12 and 40. The checks
	// below need those two to hash to different lists.
	softdep_change_directoryentry_offset(root(), block, block + 12, block + 40, 8);
	EXPECT_EQ(pd->pd_diraddhd[DIRADDHASH(12)], nullptr);
	ASSERT_EQ(count(pd->pd_diraddhd[DIRADDHASH(40)]), 1);
	EXPECT_EQ(pd->pd_diraddhd[DIRADDHASH(40)]->da_offset, 40);
	EXPECT_EQ(memcmp(block + 40, orig + 12, 8), 0) << "the bytes move too";
	mtx_guard g(&lk);
	inodedep *id;
	ASSERT_EQ(inodedep_lookup(mp, file()->i_inum, 0, &id), 1);
	// TearDown expects free_inodedep to succeed, which it does not while WRITTEN is clear.
	id->id_list.wk_state |= WRITTEN;
}

TEST_F(SoftdepDirTest, ACreateAndARemoveBeforeAnyWriteCancel)
{
	int16_t links = file()->i_links;
	EXPECT_EQ(softdep_setup_directory_add(dirbp, root(), 96, file()->i_inum, nullptr, 0), 0);
	// The removal finds the entry by this offset, so it must equal the 96 used for the add.
	root()->i_lookup_offset = 96;
	// The directory code drops the effective count first and says so.
	file()->i_eff_links -= 1;
	softdep_change_linkcnt(file());
	(void)vn_lock(filevp, LK_EXCLUSIVE | LK_RETRY, td);
	int deps = num_dirrem;
	softdep_setup_remove(dirbp, root(), file(), 0);
	VOP_UNLOCK_VP(filevp, td);
	EXPECT_EQ(file()->i_links, links - 1) << "the link drops at once";
	EXPECT_EQ(num_dirrem, deps);
	pagedep *pd = page(0);
	ASSERT_NE(pd, nullptr);
	EXPECT_EQ(pd->pd_pendinghd, nullptr);
	EXPECT_EQ(pd->pd_dirremhd, nullptr) << "no directory write needed";
	file()->i_eff_links += 1;
	DIP_set_links(file(), links);
}

TEST_F(SoftdepDirTest, ARemovedEntryOnDiskWaitsForItsDirectoryBlock)
{
	int16_t links = file()->i_links;
	// No record was set up for offset 24, so the entry there counts as already on disk.
	root()->i_lookup_offset = 24;
	softdep_setup_remove(dirbp, root(), file(), 0);
	pagedep *pd = page(0);
	ASSERT_NE(pd, nullptr);
	ASSERT_NE(pd->pd_dirremhd, nullptr);
	EXPECT_EQ(pd->pd_dirremhd->dm_oldinum, file()->i_inum);
	EXPECT_EQ(sd()->sd_on_worklist, 0);
	EXPECT_EQ(file()->i_links, links) << "the count stays until the block is written";
	EXPECT_EQ(panic_of([&] {
		dirrem *prev;
		(void)newdirrem(dirbp, root(), nullptr, 0, &prev);
	}), "newdirrem: whiteout");
}

TEST_F(SoftdepDirTest, ANewDirectorysEntryWaitsForItsBodyAndItsParent)
{
	buf *body = getblk(devvp, 1 << 20, fs()->fs_frag_size, 0, 0, 0);
	// The parent's raised count is still to be written.
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, UFS_ROOTINO, CREATE_IF_MISSING, &id), 0);
		id->id_list.wk_state &= ~WRITTEN;
	}
	EXPECT_EQ(softdep_setup_directory_add(dirbp, root(), 128, file()->i_inum, body, 0), 0);
	// The body went out as a delayed write; the test takes it back.
	EXPECT_EQ(getblk(devvp, 1 << 20, fs()->fs_frag_size, 0, 0, 0), body);
	extra.push_back(body);
	pagedep *pd = page(0);
	ASSERT_NE(pd, nullptr);
	// The entry may sit on either list; what matters here is its state bits.
	diradd *da = pd->pd_pendinghd != nullptr ? pd->pd_pendinghd : pd->pd_diraddhd[DIRADDHASH(128)];
	ASSERT_NE(da, nullptr);
	// Both waiting bits must be set and DEPS_WRITTEN clear, so all three are masked and compared
	// together.
	EXPECT_EQ(da->da_list.wk_state & (MKDIR_BODY | MKDIR_PARENT | DEPS_WRITTEN),
	    MKDIR_BODY | MKDIR_PARENT);
	ASSERT_NE(body->b_dep, nullptr);
	EXPECT_EQ(static_cast<worklist *>(body->b_dep)->wk_type, D_MKDIR);
	int n = 0;
	// Each comparison adds 0 or 1. The expected 2 is one mkdir for the body and one for the
	// parent, both pointing at this entry.
	for (mkdir *md = mkdirlisthd; md != nullptr; md = md->md_mkdirs.le_next)
		n += md->md_diradd == da;
	EXPECT_EQ(n, 2);
	mtx_guard g(&lk);
	inodedep *id;
	ASSERT_EQ(inodedep_lookup(mp, UFS_ROOTINO, 0, &id), 1);
	id->id_list.wk_state |= WRITTEN;
	ASSERT_NE(id->id_bufwait, nullptr);
	EXPECT_EQ(id->id_bufwait->wk_type, D_MKDIR);
}

TEST_F(SoftdepDirTest, TwoRenamesOverOneNameRollBackToWhatTheDiskShows)
{
	inode *second = VTOI(secondvp);
	uint32_t third = VTOI(rootvnode)->i_inum;	// any inode number on disk
	root()->i_lookup_offset = 48;
	// The disk names file() at offset 48. This call changes the name to second, the next one to
	// third, so a rollback must still produce file(), never second.
	softdep_setup_directory_change(dirbp, root(), file(), second->i_inum, 0);
	pagedep *pd = page(0);
	ASSERT_NE(pd, nullptr);
	EXPECT_EQ(pd->pd_dirremhd, nullptr) << "the removal waits with the new entry";
	ASSERT_EQ(count(pd->pd_pendinghd), 1);
	dirrem *first = pd->pd_pendinghd->da_un.dau_previous;
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->dm_oldinum, file()->i_inum);
	EXPECT_EQ(first->dm_list.wk_state & WRITTEN, 0) << "the old entry is on disk";
	ASSERT_EQ(count(pd->pd_pendinghd), 1);
	EXPECT_EQ(pd->pd_pendinghd->da_un.dau_previous, first);

	// The second rename replaces an entry that never reached the disk.
	softdep_setup_directory_change(dirbp, root(), second, third, 0);
	ASSERT_EQ(count(pd->pd_pendinghd), 1);
	diradd *da = pd->pd_pendinghd;
	EXPECT_EQ(da->da_newinum, third);
	EXPECT_NE(da->da_list.wk_state & REPLACES_ENTRY, 0);
	EXPECT_EQ(da->da_un.dau_previous, first) << "rolled back to the first inode";
	EXPECT_EQ(pd->pd_dirremhd, nullptr);
	ASSERT_EQ(sd()->sd_on_worklist, 1) << "the second inode's link may drop at once";
	auto *dm = reinterpret_cast<dirrem *>(sd()->sd_worklist);
	EXPECT_EQ(dm->dm_oldinum, second->i_inum);
	EXPECT_EQ(dm->dm_un.dmu_dirinum, root()->i_inum);
	mtx_guard g(&lk);
	// Taken off by hand so that the second inode's link is not really dropped.
	worklist_remove(&dm->dm_list);
	sd()->sd_worklist_tail = nullptr;
	sd()->sd_on_worklist = 0;
	num_dirrem -= 1;
	workitem_free(&dm->dm_list, D_DIRREM);
	inodedep *id;
	EXPECT_EQ(inodedep_lookup(mp, second->i_inum, 0, &id), 0) << "nothing waits on it any more";
}

TEST_F(SoftdepDirTest, BlocksBeyondTheDirectOnesAreLeftToTheCaller)
{
	// First byte past the direct blocks: with 12 direct blocks of 8192 bytes, 98304.
	int64_t base = int64_t(UFS_NDADDR) * fs()->fs_block_size;
	buf *b = getblk(devvp, 1 << 21, fs()->fs_block_size, 0, 0, 0);
	extra.push_back(b);
	// Both calls pass 1 as the last argument, yet only the offset at the very start of the block
	// returns 1; 512 bytes further in gives 0.
	EXPECT_EQ(softdep_setup_directory_add(b, root(), base, file()->i_inum, nullptr, 1), 1);
	EXPECT_EQ(softdep_setup_directory_add(b, root(), base + 512, file()->i_inum, nullptr, 1), 0);
}

TEST_F(SoftdepDirTest, AWhiteoutEntryCarriesNoRecords)
{
	int deps = sd()->sd_deps;
	// Inode number 1 marks a whiteout, which names no real inode, so there is nothing for the
	// entry to wait on.
	EXPECT_EQ(softdep_setup_directory_add(dirbp, root(), 200, 1, nullptr, 0), 0);
	EXPECT_EQ(sd()->sd_deps, deps);
	EXPECT_EQ(dirbp->b_dep, nullptr);
}

} // namespace
} // namespace kernel
