// Block and fragment placement on a makefs volume mounted read-write: the
// group block's maps and counts, the in-core summaries and the superblock
// totals stay in step through allocations, releases and running out of
// space; and the probe order and map searches on small fixtures.

#include "ufs_fixture.h"

#include <set>

#include "sys/priv.h"
#include "ufs/ffs/ffs_alloc.h"

namespace kernel {
namespace {

class UfsAllocTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	vnode *file = nullptr;

	void SetUp() override
	{
		UfsTest::SetUp();
		ASSERT_EQ(mount_image(GetParam(), true), 0);
		ASSERT_EQ(lookup("/one", &file), 0);
		(void)vn_lock(file, LK_EXCLUSIVE | LK_RETRY, td);
	}

	void TearDown() override
	{
		if (file != nullptr)
			vput(file);
		UfsTest::TearDown();
	}

	inode *ip() { return VTOI(file); }
	ufsmount *ump() { return VFSTOUFS(mp); }

	int alloc(int size, int64_t pref, int64_t *bno, ucred *cred = nullptr)
	{
		mtx_lock(&ump()->ufsm_lock);
		return ffs_alloc(ip(), 0, pref, size, cred != nullptr ? cred : td->td_ucred, bno);
	}

	// Recounts group cg from its free map and compares the group's counts,
	// the summaries and the fragment-run counts with what the map says.
	void expect_group_consistent(uint32_t cg)
	{
		superblock *f = fs();
		buf *bp;
		ASSERT_EQ(ffs_read_cg(ump(), cg, &bp), 0);
		auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
		uint8_t *map = cg_freemap(cgp);
		int64_t nblocks = f->fs_frags_per_cg / f->fs_frags_per_block;
		int64_t dataend = cgp->cg_data_frag_count / uint32_t(f->fs_frags_per_block);
		if (dataend < nblocks)
			nblocks = dataend;
		int32_t nbfree = 0, nffree = 0;
		uint32_t runs[8] = {};
		for (int64_t b = 0; b < nblocks; b++) {
			if (ffs_isblock(f, map, b)) {
				nbfree++;
				continue;
			}
			int bits = 0;
			for (int i = 0; i < f->fs_frags_per_block; i++) {
				int64_t fr = b * f->fs_frags_per_block + i;
				int set = (map[fr / 8] >> (fr % 8)) & 1;
				bits |= set << i;
				nffree += set;
			}
			ffs_fragacct(f, bits, runs, 1);
		}
		EXPECT_EQ(cgp->cg_totals.cs_nbfree, nbfree) << "group " << cg;
		EXPECT_EQ(cgp->cg_totals.cs_nffree, nffree) << "group " << cg;
		for (int n = 1; n < f->fs_frags_per_block; n++)
			EXPECT_EQ(cgp->cg_frag_run_counts[n], runs[n]) << "group " << cg << " run " << n;
		EXPECT_EQ(f->fs_summaries[cg].cs_nbfree, nbfree);
		EXPECT_EQ(f->fs_summaries[cg].cs_nffree, nffree);
		brelse(bp);
	}

	void expect_totals_consistent()
	{
		superblock *f = fs();
		int64_t nb = 0, nf = 0;
		for (int c = 0; c < f->fs_cg_count; c++) {
			nb += f->fs_summaries[c].cs_nbfree;
			nf += f->fs_summaries[c].cs_nffree;
			expect_group_consistent(uint32_t(c));
		}
		EXPECT_EQ(f->fs_totals.cs_nbfree, nb);
		EXPECT_EQ(f->fs_totals.cs_nffree, nf);
	}

	bool frag_free(int64_t bno)
	{
		buf *bp;
		EXPECT_EQ(ffs_read_cg(ump(), uint32_t(frag_to_cg(fs(), bno)), &bp), 0);
		uint8_t *map = cg_freemap(reinterpret_cast<cylgroup *>(bp->b_data));
		int64_t f = frag_in_cg(fs(), bno);
		bool free = (map[f / 8] >> (f % 8)) & 1;
		brelse(bp);
		return free;
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsAllocTest, ::testing::Values("ufs1.img", "ufs2.img"));

TEST_P(UfsAllocTest, BlocksAndFragmentsKeepEveryCountInStep)
{
	expect_totals_consistent();
	superblock *f = fs();
	cg_summary64 before = f->fs_totals;
	uint64_t sectors = DIP_blocks(ip());
	int64_t blk;
	ASSERT_EQ(alloc(f->fs_block_size, 0, &blk), 0);
	EXPECT_EQ(frag_in_block(f, blk), 0);
	EXPECT_FALSE(frag_free(blk));
	EXPECT_EQ(f->fs_totals.cs_nbfree, before.cs_nbfree - 1);
	EXPECT_EQ(DIP_blocks(ip()), sectors + uint64_t(f->fs_block_size / DEV_BSIZE));
	// Preferring the block after it lays the file out contiguously.
	int64_t next;
	ASSERT_EQ(alloc(f->fs_block_size, blk + f->fs_frags_per_block, &next), 0);
	EXPECT_EQ(next, blk + f->fs_frags_per_block);
	int64_t frag;
	ASSERT_EQ(alloc(2 * f->fs_frag_size, 0, &frag), 0);
	EXPECT_FALSE(frag_free(frag));
	EXPECT_FALSE(frag_free(frag + 1));
	expect_totals_consistent();
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, frag, 2 * f->fs_frag_size, ip()->i_inum);
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, next, f->fs_block_size, ip()->i_inum);
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, blk, f->fs_block_size, ip()->i_inum);
	EXPECT_EQ(f->fs_totals.cs_nbfree, before.cs_nbfree);
	EXPECT_EQ(f->fs_totals.cs_nffree, before.cs_nffree);
	EXPECT_TRUE(frag_free(blk));
	expect_totals_consistent();
}

// A run of whole blocks comes from the first stretch of free blocks long
// enough, walking from the preference; the cluster map keeps mirroring the
// free map. A run of 8 with holes of 1, 2 and 1 blocks punched into it
// serves requests of 2 and 1 from its holes, and one of 3 from elsewhere.
TEST_P(UfsAllocTest, ClusterAllocationTakesTheFirstFreeRunLongEnough)
{
	superblock *f = fs();
	int64_t fpb = f->fs_frags_per_block;
	auto cluster = [&](int64_t pref, int len) {
		mtx_lock(&ump()->ufsm_lock);
		int64_t r = ffs_clusteralloc(ip(), 0, pref, len);
		if (r == 0)
			mtx_unlock(&ump()->ufsm_lock);
		return r;
	};
	auto expect_maps_agree = [&]() {
		buf *bp;
		ASSERT_EQ(ffs_read_cg(ump(), 0, &bp), 0);
		auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
		for (int64_t b = 0; b < int64_t(cgp->cg_cluster_block_count); b++)
			ASSERT_EQ((cg_clustermap(cgp)[b / 8] >> (b % 8)) & 1,
			    ffs_isblock(f, cg_freemap(cgp), b)) << "block " << b;
		brelse(bp);
	};
	int64_t r = cluster(0, 8);
	ASSERT_NE(r, 0);
	for (int i = 0; i < 8; i++)
		EXPECT_FALSE(frag_free(r + i * fpb)) << i;
	for (int hole : {1, 3, 4, 6})
		ffs_blkfree(ump(), f, ump()->ufsm_devvnode, r + hole * fpb, f->fs_block_size, 0);
	expect_maps_agree();
	struct {
		int len;
		int64_t at;	// blocks from r; -1: past the run
	} const cases[] = {{2, 3}, {1, 1}, {3, -1}, {1, 6}};
	std::vector<std::pair<int64_t, int>> taken;
	for (auto c : cases) {
		int64_t got = cluster(r, c.len);
		ASSERT_NE(got, 0) << c.len;
		if (c.at >= 0)
			EXPECT_EQ(got, r + c.at * fpb) << c.len;
		else
			EXPECT_GE(got, r + 8 * fpb) << c.len;
		for (int i = 0; i < c.len; i++)
			EXPECT_FALSE(frag_free(got + i * fpb));
		taken.push_back({got, c.len});
	}
	expect_maps_agree();
	expect_totals_consistent();
	// The run can be asked no longer than the longest counted cluster.
	EXPECT_EQ(cluster(0, f->fs_cluster_summary_size + 1), 0);
	taken.push_back({r, 1});
	for (int i : {2, 5, 7})
		taken.push_back({r + i * fpb, 1});
	for (auto [bno, len] : taken)
		for (int i = 0; i < len; i++)
			ffs_blkfree(ump(), f, ump()->ufsm_devvnode, bno + i * fpb, f->fs_block_size, 0);
	expect_maps_agree();
	expect_totals_consistent();
}

// A group whose counts hold no run as long as asked lowers its recorded
// longest run to the longest it has, and later requests longer than that
// are refused without looking at the group again.
TEST_P(UfsAllocTest, AGroupWithoutALongEnoughRunLowersItsLongestRun)
{
	superblock *f = fs();
	int csize = f->fs_cluster_summary_size;
	ASSERT_GE(csize, 3);
	auto cluster = [&](int len) {
		mtx_lock(&ump()->ufsm_lock);
		int64_t r = ffs_clusteralloc(ip(), 0, 0, len);
		if (r == 0)
			mtx_unlock(&ump()->ufsm_lock);
		return r;
	};
	// The group's counts, changed in its cached block: runs of 2 at most.
	buf *bp;
	ASSERT_EQ(ffs_read_cg(ump(), 0, &bp), 0);
	int32_t *sump = cg_clustersum(reinterpret_cast<cylgroup *>(bp->b_data));
	std::vector<int32_t> saved(sump, sump + csize + 1);
	for (int i = 3; i <= csize; i++)
		sump[i] = 0;
	sump[2] = 1;
	brelse(bp);
	int32_t before = f->fs_max_cluster[0];
	EXPECT_EQ(cluster(csize), 0);
	EXPECT_EQ(f->fs_max_cluster[0], 2);
	// The real counts back: a request of 3 is still refused on the record
	// alone, one of 2 looks and finds a run.
	ASSERT_EQ(ffs_read_cg(ump(), 0, &bp), 0);
	sump = cg_clustersum(reinterpret_cast<cylgroup *>(bp->b_data));
	std::copy(saved.begin(), saved.end(), sump);
	brelse(bp);
	EXPECT_EQ(cluster(3), 0);
	int64_t got = cluster(2);
	ASSERT_NE(got, 0);
	for (int i = 0; i < 2; i++)
		ffs_blkfree(ump(), f, ump()->ufsm_devvnode, got + i * f->fs_frags_per_block,
		    f->fs_block_size, 0);
	mtx_lock(&ump()->ufsm_lock);
	f->fs_max_cluster[0] = before;
	mtx_unlock(&ump()->ufsm_lock);
	expect_totals_consistent();
}

// A damaged free map that calls free what is no data, the group's first
// inode block or the volume's first block (fragment 0, which a pointer
// takes for no block), does not hand it out as a block, a fragment or a
// run of blocks: the request is refused there (ENOSPC, or space from
// another group), the map keeps its bits, and the volume is marked for a
// check with a console line.
TEST_P(UfsAllocTest, AFreeMapOfferingWhatIsNoDataIsNotHandedOut)
{
	superblock *f = fs();
	ASSERT_EQ(cg_meta_start(f, 0), 0);
	enum kind { whole, fragment, run };
	struct {
		const char *what;
		int64_t frag;	// in group 0, the start of a block
		int64_t pref;
	} const places[] = {
	    {"first inode block", cg_inode_start(f, 0), cg_inode_start(f, 0)},
	    {"first block of the volume", 0, 1},
	};
	for (auto &p : places)
		for (kind k : {whole, fragment, run}) {
			SCOPED_TRACE(std::string(p.what) + " " + std::to_string(k));
			ASSERT_EQ(frag_in_block(f, p.frag), 0);
			const int64_t blk = frags_to_blocks(f, p.frag);
			// The damage, in the group's cached block.
			buf *bp;
			ASSERT_EQ(ffs_read_cg(ump(), 0, &bp), 0);
			auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
			std::vector<char> saved(bp->b_data, bp->b_data + bp->b_bcount);
			if (k == fragment) {
				cg_freemap(cgp)[p.frag / 8] |= uint8_t(1u << (p.frag % 8));
				cgp->cg_frag_run_counts[1]++;
			} else {
				ffs_setblock(f, cg_freemap(cgp), blk);
				cg_clustermap(cgp)[blk / 8] |= uint8_t(1u << (blk % 8));
			}
			std::vector<uint8_t> map(cg_freemap(cgp),
			    cg_freemap(cgp) + f->fs_frags_per_cg / 8);
			brelse(bp);
			host_console_clear();
			int64_t got = 0;
			int error = 0;
			int size = k == fragment ? f->fs_frag_size : f->fs_block_size;
			if (k == run) {
				mtx_lock(&ump()->ufsm_lock);
				got = ffs_clusteralloc(ip(), 0, p.pref, 1);
				if (got == 0)
					mtx_unlock(&ump()->ufsm_lock);
				error = got == 0 ? ENOSPC : 0;
			} else {
				error = alloc(size, p.pref, &got);
			}
			if (error == 0) {
				EXPECT_FALSE(ffs_frag_in_group_metadata(f, got)) << got;
				EXPECT_GE(got, cg_sb_frag(f, 0)) << got;
				ffs_blkfree(ump(), f, ump()->ufsm_devvnode, got, size, ip()->i_inum);
			} else {
				EXPECT_EQ(error, ENOSPC);
			}
			EXPECT_NE(strstr(host_console_text(), "free map offers fragment"), nullptr)
			    << host_console_text();
			EXPECT_NE(f->fs_feature_flags & FSF_NEEDS_FSCK, 0);
			f->fs_feature_flags &= ~FSF_NEEDS_FSCK;
			ASSERT_EQ(ffs_read_cg(ump(), 0, &bp), 0);
			cgp = reinterpret_cast<cylgroup *>(bp->b_data);
			// Space taken from this group was given back above.
			if (error == 0 && frag_to_cg(f, got) == 0)
				EXPECT_TRUE(std::equal(map.begin(), map.end(), cg_freemap(cgp)));
			EXPECT_EQ(cg_freemap(cgp)[p.frag / 8] >> (p.frag % 8) & 1, 1)
			    << "the damaged bit went";
			memcpy(bp->b_data, saved.data(), saved.size());
			brelse(bp);
		}
	expect_totals_consistent();
}

TEST_P(UfsAllocTest, ReleasingTheLastFragmentOfABlockFreesTheBlock)
{
	superblock *f = fs();
	cg_summary64 before = f->fs_totals;
	int64_t a, b;
	// Take fragments until one comes out of a freshly broken block.
	ASSERT_EQ(alloc(f->fs_frag_size, 0, &a), 0);
	ASSERT_EQ(alloc(f->fs_frag_size, a + 1, &b), 0);
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, a, f->fs_frag_size, 0);
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, b, f->fs_frag_size, 0);
	EXPECT_EQ(f->fs_totals.cs_nbfree, before.cs_nbfree);
	EXPECT_EQ(f->fs_totals.cs_nffree, before.cs_nffree);
	expect_totals_consistent();
	// Freeing a free block is detected, reported and refused; the volume
	// is marked to be checked.
	host_console_clear();
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, a, f->fs_frag_size, 0);
	EXPECT_NE(strstr(host_console_text(), "freeing free frag"), nullptr) << host_console_text();
	EXPECT_NE(f->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	EXPECT_EQ(f->fs_totals.cs_nffree, before.cs_nffree);
	f->fs_feature_flags &= ~FSF_NEEDS_FSCK;
	ffs_blkfree(ump(), f, ump()->ufsm_devvnode, f->fs_total_frags + 5, f->fs_frag_size, 0);
	EXPECT_NE(strstr(host_console_text(), "bad block"), nullptr);
}

// A preference made from a damaged pointer (negative, or past the volume)
// is dropped for the inode's own group, for a fragment and a block alike.
TEST_P(UfsAllocTest, APreferenceOutsideTheVolumeIsIgnored)
{
	superblock *f = fs();
	const int64_t prefs[] = {-22, -int64_t(f->fs_frags_per_cg) - 3, INT64_MIN, f->fs_total_frags};
	for (int64_t pref : prefs)
		for (int size : {int(f->fs_frag_size), int(f->fs_block_size)}) {
			SCOPED_TRACE(std::to_string(pref) + " " + std::to_string(size));
			int64_t bno = -1;
			ASSERT_EQ(alloc(size, pref, &bno), 0);
			EXPECT_GT(bno, 0);
			EXPECT_LT(bno, f->fs_total_frags);
			ffs_blkfree(ump(), f, ump()->ufsm_devvnode, bno, size, ip()->i_inum);
		}
	expect_totals_consistent();
}

TEST_P(UfsAllocTest, RunningOutOfSpaceGivesEnospcAndKeepsTheReserve)
{
	superblock *f = fs();
	ucred *user = user_cred(1000, 1000);
	std::vector<std::pair<int64_t, int>> taken;
	int64_t bno;
	int error;
	while ((error = alloc(f->fs_block_size, 0, &bno, user)) == 0)
		taken.push_back({bno, f->fs_block_size});
	EXPECT_EQ(error, ENOSPC);
	int64_t reserve = f->fs_data_frags * f->fs_min_free_pct / 100;
	int64_t avail = blocks_to_frags(f, f->fs_totals.cs_nbfree) + f->fs_totals.cs_nffree;
	EXPECT_GE(avail, reserve - f->fs_frags_per_block);
	EXPECT_LT(avail, reserve + f->fs_frags_per_block);
	// The superuser may use the reserve, to the last fragment.
	while (alloc(f->fs_block_size, 0, &bno) == 0)
		taken.push_back({bno, f->fs_block_size});
	while (alloc(f->fs_frag_size, 0, &bno) == 0)
		taken.push_back({bno, f->fs_frag_size});
	EXPECT_EQ(f->fs_totals.cs_nbfree, 0);
	EXPECT_EQ(f->fs_totals.cs_nffree, 0);
	EXPECT_EQ(alloc(f->fs_frag_size, 0, &bno), ENOSPC);
	EXPECT_EQ(bno, 0);
	expect_totals_consistent();
	for (auto &[b, size] : taken)
		ffs_blkfree(ump(), f, ump()->ufsm_devvnode, b, size, 0);
	expect_totals_consistent();
	crfree(user);
	// The counts written at unmount are those a fresh mount reads.
	cg_summary64 totals = f->fs_totals;
	vput(file);
	file = nullptr;
	unmount();
	ASSERT_EQ(mount_disk(), 0);
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, totals.cs_nbfree);
	EXPECT_EQ(fs()->fs_totals.cs_nffree, totals.cs_nffree);
	EXPECT_EQ(fs()->fs_clean_flag, 1);
	int64_t nb = 0;
	for (int c = 0; c < fs()->fs_cg_count; c++)
		nb += fs()->fs_summaries[c].cs_nbfree;
	EXPECT_EQ(nb, totals.cs_nbfree);
}

TEST_P(UfsAllocTest, PreferencesFollowTheFileAndItsGroup)
{
	superblock *f = fs();
	mtx_lock(&ump()->ufsm_lock);
	int64_t first = cg_first_frag(f, inum_to_cg(f, ip()->i_inum)) + f->fs_frags_per_block;
	if (I_IS_UFS2(ip())) {
		int64_t ptrs[3] = {0, 5000, 0};
		EXPECT_EQ(ffs_blkpref_ufs2(ip(), 0, 0, ptrs), first);
		EXPECT_EQ(ffs_blkpref_ufs2(ip(), 2, 2, ptrs), 5000 + f->fs_frags_per_block);
		EXPECT_EQ(ffs_blkpref_ufs2(ip(), 1, 1, ptrs), first);
	} else {
		int32_t ptrs[3] = {0, 5000, 0};
		EXPECT_EQ(ffs_blkpref_ufs1(ip(), 0, 0, ptrs), first);
		EXPECT_EQ(ffs_blkpref_ufs1(ip(), 2, 2, ptrs), 5000 + f->fs_frags_per_block);
		EXPECT_EQ(ffs_blkpref_ufs1(ip(), 1, 1, ptrs), first);
	}
	mtx_unlock(&ump()->ufsm_lock);
}

// Inode maps agree with the counts in every group.
void
expect_inodes_consistent(UfsTest *, ufsmount *ump)
{
	superblock *f = ump->ufsm_super;
	int64_t nifree = 0, ndir = 0;
	for (int c = 0; c < f->fs_cg_count; c++) {
		buf *bp;
		ASSERT_EQ(ffs_read_cg(ump, uint32_t(c), &bp), 0);
		auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
		uint8_t *map = cg_inodemap(cgp);
		int32_t used = 0;
		for (int i = 0; i < f->fs_inodes_per_cg; i++)
			used += (map[i / 8] >> (i % 8)) & 1;
		EXPECT_EQ(cgp->cg_totals.cs_nifree, f->fs_inodes_per_cg - used) << "group " << c;
		EXPECT_EQ(f->fs_summaries[c].cs_nifree, cgp->cg_totals.cs_nifree);
		EXPECT_EQ(f->fs_summaries[c].cs_ndir, cgp->cg_totals.cs_ndir);
		nifree += cgp->cg_totals.cs_nifree;
		ndir += cgp->cg_totals.cs_ndir;
		brelse(bp);
	}
	EXPECT_EQ(f->fs_totals.cs_nifree, nifree);
	EXPECT_EQ(f->fs_totals.cs_ndir, ndir);
}

TEST_P(UfsAllocTest, InodesAreTakenAndGivenBackWithTheirCounts)
{
	expect_inodes_consistent(this, ump());
	superblock *f = fs();
	cg_summary64 before = f->fs_totals;
	vnode *dvp;
	ASSERT_EQ(lookup("/many", &dvp), 0);
	(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
	uint32_t pcg = inum_to_cg(f, VTOI(dvp)->i_inum);
	bool room_near = f->fs_summaries[pcg].cs_nifree > 0;
	vnode *vp;
	ASSERT_EQ(ffs_valloc(dvp, IFREG | 0644, td->td_ucred, &vp), 0);
	inode *nip = VTOI(vp);
	uint32_t ino = nip->i_inum;
	EXPECT_EQ(nip->i_mode_bits, 0);
	EXPECT_NE(nip->i_generation, 0);
	EXPECT_EQ(vp->v_type, VNON);
	// A file goes to its directory's group while that has room.
	EXPECT_EQ(inum_to_cg(f, ino) == pcg, room_near);
	EXPECT_EQ(ffs_checkfreefile(ump(), f, ino), 0);
	EXPECT_EQ(f->fs_totals.cs_nifree, before.cs_nifree - 1);
	vnode *dir;
	ASSERT_EQ(ffs_valloc(dvp, IFDIR | 0755, td->td_ucred, &dir), 0);
	uint32_t dino = VTOI(dir)->i_inum;
	EXPECT_EQ(f->fs_totals.cs_ndir, before.cs_ndir + 1);
	expect_inodes_consistent(this, ump());
	vput(vp);
	vput(dir);
	EXPECT_EQ(ffs_vfree(dvp, ino, IFREG), 0);
	EXPECT_EQ(ffs_vfree(dvp, dino, IFDIR), 0);
	EXPECT_EQ(ffs_checkfreefile(ump(), f, ino), 1);
	EXPECT_EQ(f->fs_totals.cs_nifree, before.cs_nifree);
	EXPECT_EQ(f->fs_totals.cs_ndir, before.cs_ndir);
	expect_inodes_consistent(this, ump());
	// A second release is reported, refused and has the volume checked.
	host_console_clear();
	EXPECT_EQ(ffs_vfree(dvp, ino, IFREG), 0);
	EXPECT_NE(strstr(host_console_text(), "ino = "), nullptr);
	EXPECT_EQ(f->fs_totals.cs_nifree, before.cs_nifree);
	EXPECT_NE(f->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	f->fs_feature_flags &= ~FSF_NEEDS_FSCK;
	vput(dvp);
}

TEST_P(UfsAllocTest, RunningOutOfInodesGivesEnospc)
{
	superblock *f = fs();
	std::vector<uint32_t> taken;
	vnode *vp;
	int error;
	while ((error = ffs_valloc(file, IFREG | 0644, td->td_ucred, &vp)) == 0) {
		taken.push_back(VTOI(vp)->i_inum);
		vput(vp);
	}
	EXPECT_EQ(error, ENOSPC);
	EXPECT_EQ(f->fs_totals.cs_nifree, 0);
	EXPECT_EQ(taken.size(), std::set<uint32_t>(taken.begin(), taken.end()).size());
	expect_inodes_consistent(this, ump());
	for (uint32_t ino : taken)
		EXPECT_EQ(ffs_vfree(file, ino, IFREG), 0);
	expect_inodes_consistent(this, ump());
}

TEST(UfsAllocPolicy, DirectoriesSpreadOverGroupsBelowTheirLimits)
{
	// Four groups of 1024 inodes; the parent directory lives in group 1.
	superblock fs{};
	fs.fs_cg_count = 4;
	fs.fs_inodes_per_cg = 1024;
	fs.fs_frag_size = 1024;
	fs.fs_block_size = 8192;
	fs.fs_frags_per_cg = 8192;
	fs.fs_avg_file_size = 16384;
	fs.fs_avg_files_per_dir = 64;
	cg_summary cs[4];
	uint8_t contig[4];
	fs.fs_summaries = cs;
	fs.fs_contig_dirs = contig;
	auto reset = [&] {
		for (auto &c : cs)
			c = {10, 500, 900, 0};
		memset(contig, 0, sizeof(contig));
	};
	auto totals = [&] {
		fs.fs_totals = {};
		for (auto &c : cs) {
			fs.fs_totals.cs_ndir += c.cs_ndir;
			fs.fs_totals.cs_nbfree += c.cs_nbfree;
			fs.fs_totals.cs_nifree += c.cs_nifree;
		}
	};
	inode parent{};
	parent.i_super = &fs;
	parent.i_inum = 1024 + 5;
	struct { const char *what; void (*change)(cg_summary *, uint8_t *); uint32_t group; } cases[] = {
	    {"the parent's group while it has room", [](cg_summary *, uint8_t *) {}, 1},
	    {"past a group full of directories", [](cg_summary *c, uint8_t *) { c[1].cs_ndir = 200; }, 2},
	    {"past a run of directories", [](cg_summary *, uint8_t *d) { d[1] = 255; }, 2},
	    {"past groups short of blocks", [](cg_summary *c, uint8_t *) {
	         c[1].cs_nbfree = 10; c[2].cs_nbfree = 10; }, 3},
	    {"wrapping to group 0", [](cg_summary *c, uint8_t *) {
	         c[1].cs_nifree = 1; c[2].cs_nifree = 1; c[3].cs_nifree = 1; }, 0},
	};
	for (auto &c : cases) {
		reset();
		c.change(cs, contig);
		totals();
		EXPECT_EQ(ffs_dirpref(&parent), c.group * 1024) << c.what;
	}
}

std::vector<uint32_t> probes;

int64_t
record_probe(inode *, uint32_t cg, int64_t, int)
{
	probes.push_back(cg);
	return 0;
}

TEST(UfsAllocPolicy, GroupsAreProbedQuadraticallyThenInTurn)
{
	struct { int ncg; uint32_t start; std::vector<uint32_t> order; } cases[] = {
	    {1, 0, {0}},
	    {2, 1, {1, 0}},
	    {8, 3, {3, 4, 6, 2, 5, 6, 7, 0, 1, 2}},
	    {5, 4, {4, 0, 2, 1, 1, 2, 3}},
	};
	for (auto &c : cases) {
		superblock fs{};
		fs.fs_cg_count = c.ncg;
		inode ip{};
		ip.i_super = &fs;
		probes.clear();
		EXPECT_EQ(ffs_hashalloc(&ip, c.start, 0, 512, record_probe), 0);
		EXPECT_EQ(probes, c.order) << c.ncg;
	}
}

TEST(UfsAllocPolicy, MapSearchFindsTheFirstRunOfTheLength)
{
	struct {
		std::vector<uint8_t> map;	// 8 fragments per block
		int len;
		int64_t found;
	} cases[] = {
	    {{0x00, 0x06, 0xff}, 2, 9},	// a run of 2 in block 1
	    {{0x00, 0x06, 0xff}, 3, -1},	// a whole free block is no run of 3
	    {{0x01, 0x06, 0xff}, 1, 0},
	    {{0x80, 0x00, 0x00}, 1, 7},
	    {{0xf0, 0x0f, 0x00}, 4, 4},
	};
	for (auto &c : cases) {
		std::vector<uint8_t> cg(sizeof(cylgroup) + 8, 0);
		auto *cgp = reinterpret_cast<cylgroup *>(cg.data());
		cgp->cg_free_map_off = sizeof(cylgroup);
		memcpy(cg.data() + sizeof(cylgroup), c.map.data(), c.map.size());
		superblock fs{};
		fs.fs_frags_per_block = 8;
		fs.fs_frags_per_cg = 24;
		EXPECT_EQ(ffs_mapsearch(&fs, cgp, 0, c.len), c.found) << c.len;
	}
}

TEST(UfsAllocPolicy, ClusterCountsFollowRunsOfFreeBlocks)
{
	std::vector<uint8_t> cg(sizeof(cylgroup) + 64, 0);
	auto *cgp = reinterpret_cast<cylgroup *>(cg.data());
	cgp->cg_cluster_sum_off = sizeof(cylgroup);
	cgp->cg_cluster_map_off = sizeof(cylgroup) + 40;
	cgp->cg_cluster_block_count = 16;
	superblock fs{};
	fs.fs_cluster_summary_size = 4;
	int32_t maxc[1] = {0};
	fs.fs_max_cluster = maxc;
	int32_t *sum = cg_clustersum(cgp);
	for (int b : {0, 1, 2})
		ffs_clusteracct(nullptr, &fs, cgp, b, 1);
	EXPECT_EQ(sum[3], 1);
	EXPECT_EQ(sum[1] + sum[2], 0);
	EXPECT_EQ(maxc[0], 3);
	for (int b : {5, 4, 3})	// joins 0-2 into one run of 6, counted as 4
		ffs_clusteracct(nullptr, &fs, cgp, b, 1);
	EXPECT_EQ(sum[4], 1);
	EXPECT_EQ(sum[1] + sum[2] + sum[3], 0);
	ffs_clusteracct(nullptr, &fs, cgp, 2, -1);	// splits it into 2 and 3
	EXPECT_EQ(sum[2], 1);
	EXPECT_EQ(sum[3], 1);
	EXPECT_EQ(sum[4], 0);
	EXPECT_EQ(maxc[0], 3);
}

} // namespace
} // namespace kernel
