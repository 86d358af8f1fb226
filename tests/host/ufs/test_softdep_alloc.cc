// Allocation dependencies over a mounted volume: the records a map change
// and a pointer change leave on the group buffer, the new block's buffer
// and the inode, the merge of two unwritten changes of one pointer, and
// the safe copy of an indirect block. The buffers are never written here:
// the test takes the records off them itself before it lets them go.

#include "softdep_fixture.h"

#include "ufs/ffs/ffs_alloc.h"

namespace kernel {
namespace {

class SoftdepAllocTest : public SoftdepTest {
protected:
	buf *cgbp = nullptr;
	std::vector<buf *> held;
	std::vector<uint32_t> inodes;
	vnode *filevp = nullptr;

	void SetUp() override
	{
		SoftdepTest::SetUp();
		ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), 0, &cgbp), 0);
		held.push_back(cgbp);
		ASSERT_EQ(lookup("/block", &filevp), 0);
	}

	void TearDown() override
	{
		if (filevp != nullptr) {
			for (buf *bp : held)
				strip(bp);
			strip_inodedeps();
			EXPECT_EQ(softdep_process_worklist(mp, 1), int(softdep_seen.size()));
			for (buf *bp : held) {
				bp->b_flags |= B_INVAL | B_NOCACHE;
				brelse(bp);
			}
			vrele(filevp);
		}
		SoftdepTest::TearDown();
	}

	inode *file() { return VTOI(filevp); }
	inode *rootdir() { return VTOI(rootvnode); }

	// A locked buffer of the device at fragment frag, kept to the end.
	buf *devbuf(int64_t frag)
	{
		buf *bp = getblk(devvp, frag_to_sector(fs(), frag), fs()->fs_block_size, 0, 0, 0);
		held.push_back(bp);
		return bp;
	}

	// A locked indirect-block buffer of the file at device fragment frag.
	buf *indirbuf(int64_t lbn, int64_t frag)
	{
		buf *bp = getblk(filevp, lbn, fs()->fs_block_size, 0, 0, 0);
		bp->b_blkno = frag_to_sector(fs(), frag);
		memset(bp->b_data, 0, size_t(bp->b_bcount));
		held.push_back(bp);
		return bp;
	}

	// A block number well inside the volume that no test reuses.
	int64_t fresh(int i) { return cg_data_start(fs(), 1) + int64_t(i) * fs()->fs_frags_per_block; }

	// The map change and then the pointer change of a direct pointer.
	void alloc_direct(inode *ip, int64_t lbn, int64_t nb, int64_t ob, long nsize, long osize,
	    buf *bp)
	{
		softdep_setup_blkmapdep(cgbp, mp, nb);
		softdep_setup_allocdirect(ip, lbn, nb, ob, nsize, osize, bp);
		note(ip->i_inum);
	}

	void note(uint32_t ino)
	{
		if (std::find(inodes.begin(), inodes.end(), ino) == inodes.end())
			inodes.push_back(ino);
	}

	inodedep *dep_of(uint32_t ino)
	{
		mtx_guard g(&lk);
		inodedep *id;
		return inodedep_lookup(mp, ino, 0, &id) ? id : nullptr;
	}

	std::vector<int> types_on(buf *bp)
	{
		std::vector<int> out;
		mtx_guard g(&lk);
		for (auto *wk = static_cast<worklist *>(bp->b_dep); wk != nullptr; wk = wk->wk_next)
			out.push_back(wk->wk_type);
		return out;
	}

	std::vector<int64_t> queue_lbns(dep_queue<allocdirect> *q)
	{
		std::vector<int64_t> out;
		for (allocdirect *a = q->tqh_first; a != nullptr; a = a->ad_next.le_next)
			out.push_back(a->ad_lbn);
		return out;
	}

	// What the write hooks will do one day: take every record off bp.
	void strip(buf *bp)
	{
		mtx_guard g(&lk);
		while (auto *wk = static_cast<worklist *>(bp->b_dep)) {
			switch (wk->wk_type) {
			case D_ALLOCDIRECT: {
				auto *adp = reinterpret_cast<allocdirect *>(wk);
				inodedep *id = adp->ad_inodedep;
				free_allocdirect((wk->wk_state & EXT_AREA) ? &id->id_newextupdt :
				    &id->id_newinoupdt, adp, 0);
				break;
			}
			case D_ALLOCINDIR:
				free_allocindir(reinterpret_cast<allocindir *>(wk), nullptr);
				break;
			case D_PAGEDEP: {
				auto *pd = reinterpret_cast<pagedep *>(wk);
				worklist_remove(wk);
				*pd->pd_hash.le_prev = pd->pd_hash.le_next;
				if (pd->pd_hash.le_next)
					pd->pd_hash.le_next->pd_hash.le_prev = pd->pd_hash.le_prev;
				workitem_free(wk, D_PAGEDEP);
				break;
			}
			case D_INDIRDEP: {
				auto *ir = reinterpret_cast<indirdep *>(wk);
				// Its pointer changes are linked into it: they go first.
				while (allocindir *a = ir->ir_deplisthd)
					free_allocindir(a, nullptr);
				while (allocindir *a = ir->ir_donehd)
					free_allocindir(a, nullptr);
				worklist_remove(wk);
				held.push_back(ir->ir_savebp);
				workitem_free(wk, D_INDIRDEP);
				break;
			}
			case D_BMSAFEMAP: {
				auto *bm = reinterpret_cast<bmsafemap *>(wk);
				while (inodedep *id = bm->sm_inodedephd) {
					bm->sm_inodedephd = id->id_deps.le_next;
					id->id_deps = {};
					id->id_buf = nullptr;
				}
				// As the map's write will: what waited on it is satisfied
				// and off its lists before the map goes.
				while (allocdirect *a = bm->sm_allocdirecthd) {
					bm->sm_allocdirecthd = a->ad_deps.le_next;
					a->ad_deps = {};
					a->ad_list.wk_state |= DEPS_WRITTEN;
				}
				while (allocindir *a = bm->sm_allocindirhd) {
					bm->sm_allocindirhd = a->ai_deps.le_next;
					a->ai_deps = {};
					a->ai_list.wk_state |= DEPS_WRITTEN;
				}
				EXPECT_EQ(bm->sm_newblkhd, nullptr) << "a map change nobody pointed at";
				while (newblk *nb = bm->sm_newblkhd) {
					bm->sm_newblkhd = nb->nb_deps.le_next;
					*nb->nb_hash.le_prev = nb->nb_hash.le_next;
					if (nb->nb_hash.le_next)
						nb->nb_hash.le_next->nb_hash.le_prev = nb->nb_hash.le_prev;
					free(nb, M_NEWBLK);
				}
				worklist_remove(wk);
				workitem_free(wk, D_BMSAFEMAP);
				break;
			}
			default:
				ADD_FAILURE() << "unexpected record " << TYPENAME(wk->wk_type);
				worklist_remove(wk);
			}
		}
	}

	void strip_inodedeps()
	{
		mtx_guard g(&lk);
		for (uint32_t ino : inodes) {
			inodedep *id;
			if (inodedep_lookup(mp, ino, 0, &id) == 0)
				continue;
			EXPECT_EQ(id->id_newinoupdt.tqh_first, nullptr);
			*id->id_hash.le_prev = id->id_hash.le_next;
			if (id->id_hash.le_next)
				id->id_hash.le_next->id_hash.le_prev = id->id_hash.le_prev;
			num_inodedep -= 1;
			workitem_free(&id->id_list, D_INODEDEP);
		}
	}
};

TEST_F(SoftdepAllocTest, AnInodeMapChangeHoldsTheNewInodeBackUntilTheMapIsWritten)
{
	softdep_setup_inomapdep(cgbp, rootdir(), 40);
	softdep_setup_inomapdep(cgbp, rootdir(), 41);
	note(40);
	note(41);
	EXPECT_EQ(types_on(cgbp), std::vector<int>{D_BMSAFEMAP}) << "one map record per buffer";
	inodedep *id = dep_of(40);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(id->id_list.wk_state & DEPS_WRITTEN, 0);
	EXPECT_EQ(id->id_buf, cgbp);
	auto *bm = static_cast<bmsafemap *>(cgbp->b_dep);
	EXPECT_EQ(bm->sm_inodedephd, dep_of(41));
	EXPECT_EQ(bm->sm_inodedephd->id_deps.le_next, id);
	// A map offering an inode soft updates tracks is damaged: reported,
	// the volume marked, the record left as it was.
	host_console_clear();
	softdep_setup_inomapdep(cgbp, rootdir(), 40);
	EXPECT_NE(strstr(host_console_text(), "softdep_setup_inomapdep: found inode 40"), nullptr)
	    << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	fs()->fs_feature_flags &= ~FSF_NEEDS_FSCK;
	EXPECT_EQ(bm->sm_inodedephd->id_deps.le_next, id);
	EXPECT_EQ(id->id_deps.le_next, nullptr) << "linked once";
}

TEST_F(SoftdepAllocTest, APointerChangeTakesOverTheMapStateOfItsBlock)
{
	int64_t nb = fresh(0);
	buf *bp = devbuf(nb);
	alloc_direct(file(), 1, nb, 0, fs()->fs_block_size, 0, bp);
	EXPECT_EQ(types_on(bp), std::vector<int>{D_ALLOCDIRECT});
	auto *adp = static_cast<allocdirect *>(bp->b_dep);
	EXPECT_EQ(adp->ad_list.wk_state, ATTACHED | ON_WORKLIST);
	EXPECT_EQ(adp->ad_buf, cgbp);
	EXPECT_EQ(adp->ad_freefrag, nullptr) << "an empty pointer frees nothing";
	auto *bm = static_cast<bmsafemap *>(cgbp->b_dep);
	EXPECT_EQ(bm->sm_allocdirecthd, adp);
	EXPECT_EQ(bm->sm_newblkhd, nullptr) << "the newblk is used up";
	{
		mtx_guard g(&lk);
		newblk *n;
		EXPECT_EQ(newblk_lookup(fs(), nb, 0, &n), 0);
	}
	inodedep *id = dep_of(file()->i_inum);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(adp->ad_inodedep, id);
	EXPECT_EQ(id->id_newinoupdt.tqh_first, adp);

	// Errors: a pointer change without a map change, and an indirect
	// pointer that replaces another.
	struct {
		int64_t lbn, oldblk;
		const char *message;
	} cases[] = {
		{2, 0, "softdep_setup_allocdirect: lost block"},
		{UFS_NDADDR, 8, "softdep_setup_allocdirect: non-zero indir"},
	};
	int i = 1;
	for (auto &k : cases) {
		int64_t blk = fresh(i++);
		buf *b2 = devbuf(blk);
		int deps = sd()->sd_deps;
		EXPECT_EQ(panic_of([&] {
			softdep_setup_allocdirect(file(), k.lbn, blk, k.oldblk,
			    fs()->fs_block_size, 0, b2);
		}), k.message);
		if (mtx_owned(&lk))
			mtx_unlock(&lk);
		EXPECT_EQ(types_on(b2), std::vector<int>{}) << "stopped before the buffer";
		// A panic stops the system: the records it strands are not counted.
		sd()->sd_deps = deps;
	}
}

TEST_F(SoftdepAllocTest, AMapAlreadyOnDiskLeavesThePointerChangeFreeOfIt)
{
	int64_t nb = fresh(2);
	softdep_setup_blkmapdep(cgbp, mp, nb);
	{
		mtx_guard g(&lk);
		newblk *n;
		ASSERT_EQ(newblk_lookup(fs(), nb, 0, &n), 1);
		// As the group's write completion will leave it.
		n->nb_state = DEPS_WRITTEN;
		auto *bm = static_cast<bmsafemap *>(cgbp->b_dep);
		bm->sm_newblkhd = nullptr;
		n->nb_bmsafemap = nullptr;
	}
	buf *bp = devbuf(nb);
	softdep_setup_allocdirect(file(), 3, nb, 0, fs()->fs_block_size, 0, bp);
	note(file()->i_inum);
	auto *adp = static_cast<allocdirect *>(bp->b_dep);
	EXPECT_NE(adp->ad_list.wk_state & DEPS_WRITTEN, 0);
	EXPECT_EQ(adp->ad_buf, nullptr);
	EXPECT_EQ(static_cast<bmsafemap *>(cgbp->b_dep)->sm_allocdirecthd, nullptr);
}

TEST_F(SoftdepAllocTest, ThePointerQueueStaysInLogicalBlockOrder)
{
	for (int64_t lbn : {5, 1, 3, 7, 0}) {
		int64_t nb = fresh(int(lbn) + 3);
		alloc_direct(file(), lbn, nb, 0, fs()->fs_block_size, 0, devbuf(nb));
	}
	inodedep *id = dep_of(file()->i_inum);
	EXPECT_EQ(queue_lbns(&id->id_newinoupdt), (std::vector<int64_t>{0, 1, 3, 5, 7}));
}

TEST_F(SoftdepAllocTest, TwoUnwrittenChangesOfOnePointerMerge)
{
	// The pointer held nothing, or a block already on disk: the block of
	// the first change never reached the disk and goes at once; what is
	// on disk waits for the write that drops it.
	int32_t bsize = fs()->fs_block_size;
	struct {
		int64_t ondisk;
		size_t released_now;
	} cases[] = {{0, 1}, {fresh(20), 1}};
	int lbn = 4;
	for (auto &k : cases) {
		int64_t a = fresh(21 + lbn), b = fresh(40 + lbn);
		buf *abp = devbuf(a), *bbp = devbuf(b);
		alloc_direct(file(), lbn, a, k.ondisk, bsize, k.ondisk ? bsize : 0, abp);
		alloc_direct(file(), lbn, b, a, bsize, bsize, bbp);
		inodedep *id = dep_of(file()->i_inum);
		std::vector<int64_t> lbns = queue_lbns(&id->id_newinoupdt);
		EXPECT_EQ(std::count(lbns.begin(), lbns.end(), lbn), 1) << "one record per pointer";
		auto *adp = id->id_newinoupdt.tqh_first;
		while (adp != nullptr && adp->ad_lbn != lbn)
			adp = adp->ad_next.le_next;
		ASSERT_NE(adp, nullptr);
		EXPECT_EQ(adp->ad_oldblkno, k.ondisk);
		EXPECT_EQ(adp->ad_oldsize, k.ondisk ? bsize : 0);
		EXPECT_EQ(adp->ad_newblkno, b);
		EXPECT_EQ(types_on(abp), std::vector<int>{}) << "the older record is gone";
		EXPECT_EQ(sd()->sd_on_worklist, int(k.released_now));
		auto *ff = reinterpret_cast<freefrag *>(sd()->sd_worklist);
		ASSERT_NE(ff, nullptr);
		EXPECT_EQ(ff->ff_blkno, a);
		if (k.ondisk) {
			ASSERT_NE(adp->ad_freefrag, nullptr);
			EXPECT_EQ(adp->ad_freefrag->ff_blkno, k.ondisk) << "waits for the inode write";
		} else {
			EXPECT_EQ(adp->ad_freefrag, nullptr);
		}
		softdep_seen.clear();
		EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
		lbn++;
	}
}

TEST_F(SoftdepAllocTest, ExtendingAFragmentInPlaceReleasesNothing)
{
	int64_t nb = fresh(60);
	buf *bp = devbuf(nb);
	alloc_direct(file(), 0, nb, 0, fs()->fs_frag_size, 0, bp);
	alloc_direct(file(), 0, nb, nb, 2 * fs()->fs_frag_size, fs()->fs_frag_size, bp);
	inodedep *id = dep_of(file()->i_inum);
	auto *adp = id->id_newinoupdt.tqh_first;
	EXPECT_EQ(adp->ad_freefrag, nullptr);
	EXPECT_EQ(adp->ad_newsize, 2 * fs()->fs_frag_size);
	EXPECT_EQ(adp->ad_oldsize, 0);
	EXPECT_EQ(sd()->sd_on_worklist, 0);
	EXPECT_EQ(panic_of([&] { (void)newfreefrag(file(), fs()->fs_frags_per_block - 1,
	    2 * fs()->fs_frag_size); }), "newfreefrag: frag size");
}

TEST_F(SoftdepAllocTest, ADirectoryBlockGetsAPageRecordAndAFileBlockDoesNot)
{
	int64_t d = fresh(70), f = fresh(71);
	buf *dbp = devbuf(d), *fbp = devbuf(f);
	alloc_direct(rootdir(), 1, d, 0, fs()->fs_block_size, 0, dbp);
	alloc_direct(file(), 1, f, 0, fs()->fs_block_size, 0, fbp);
	EXPECT_EQ(types_on(dbp), (std::vector<int>{D_ALLOCDIRECT, D_PAGEDEP}));
	EXPECT_EQ(types_on(fbp), std::vector<int>{D_ALLOCDIRECT});
}

TEST_F(SoftdepAllocTest, ExtendedAreaPointersHaveTheirOwnQueueAndRange)
{
	int64_t nb = fresh(80);
	buf *bp = devbuf(nb);
	softdep_setup_blkmapdep(cgbp, mp, nb);
	softdep_setup_allocext(file(), 1, nb, 0, fs()->fs_block_size, 0, bp);
	note(file()->i_inum);
	inodedep *id = dep_of(file()->i_inum);
	ASSERT_NE(id->id_newextupdt.tqh_first, nullptr);
	EXPECT_NE(id->id_newextupdt.tqh_first->ad_list.wk_state & EXT_AREA, 0);
	EXPECT_EQ(id->id_newinoupdt.tqh_first, nullptr);
	mtx_lock(&lk);
	free_allocdirect(&id->id_newextupdt, id->id_newextupdt.tqh_first, 0);
	mtx_unlock(&lk);
	int64_t nb2 = fresh(81);
	buf *bp2 = devbuf(nb2);
	softdep_setup_blkmapdep(cgbp, mp, nb2);
	EXPECT_EQ(panic_of([&] { softdep_setup_allocext(file(), 2, nb2, 0,
	    fs()->fs_block_size, 0, bp2); }), "softdep_setup_allocext: lbn 2 > NXADDR");
	if (!mtx_owned(&lk))
		mtx_lock(&lk);
	// The check comes once the record is on the buffer, before the queue.
	auto *stranded = static_cast<allocdirect *>(bp2->b_dep);
	ASSERT_NE(stranded, nullptr);
	EXPECT_EQ(id->id_newextupdt.tqh_first, nullptr);
	worklist_remove(&stranded->ad_list);
	*stranded->ad_deps.le_prev = stranded->ad_deps.le_next;
	if (stranded->ad_deps.le_next)
		stranded->ad_deps.le_next->ad_deps.le_prev = stranded->ad_deps.le_prev;
	workitem_free(&stranded->ad_list, D_ALLOCDIRECT);
	mtx_unlock(&lk);
}

TEST_F(SoftdepAllocTest, AnIndirectBlockKeepsASafeCopyWithTheOnDiskPointers)
{
	// The block the second change releases is a real one of group 1,
	// taken without the allocator's record: the test makes its own.
	mtx_lock(&VFSTOUFS(mp)->ufsm_lock);
	mp->mnt_flag &= ~MNT_SOFTDEP;
	int64_t first = ffs_alloccg(file(), 1, 0, fs()->fs_block_size);
	mp->mnt_flag |= MNT_SOFTDEP;
	ASSERT_NE(first, 0);
	int64_t indir = fresh(90), second = fresh(92);
	buf *ibp = indirbuf(-UFS_NDADDR, indir);
	bool ufs1 = !I_IS_UFS2(file());
	auto put = [&](buf *bp, int i, int64_t v) {
		if (ufs1)
			reinterpret_cast<int32_t *>(bp->b_data)[i] = int32_t(v);
		else
			reinterpret_cast<int64_t *>(bp->b_data)[i] = v;
	};
	auto get = [&](buf *bp, int i) {
		return ufs1 ? int64_t(reinterpret_cast<int32_t *>(bp->b_data)[i]) :
		    reinterpret_cast<int64_t *>(bp->b_data)[i];
	};
	// The first change makes the indirdep and its copy.
	softdep_setup_blkmapdep(cgbp, mp, first);
	buf *d1 = devbuf(first);
	softdep_setup_allocindir_page(file(), UFS_NDADDR + 5, ibp, 5, first, 0, d1);
	put(ibp, 5, first);
	EXPECT_EQ(types_on(ibp), std::vector<int>{D_INDIRDEP});
	auto *ir = static_cast<indirdep *>(ibp->b_dep);
	ASSERT_NE(ir->ir_savebp, nullptr);
	EXPECT_EQ(ir->ir_savebp->b_blkno, ibp->b_blkno);
	EXPECT_EQ(get(ir->ir_savebp, 5), 0) << "the safe copy holds the old pointer";
	EXPECT_EQ(types_on(d1), std::vector<int>{D_ALLOCINDIR});

	// A second change at the same index before any write: one record,
	// the disk's pointer kept, the first block released at once.
	softdep_seen.clear();
	softdep_setup_blkmapdep(cgbp, mp, second);
	buf *d2 = devbuf(second);
	softdep_work.freefrag = record_freefrag;
	int64_t freed_before = fs()->fs_totals.cs_nbfree;
	softdep_setup_allocindir_page(file(), UFS_NDADDR + 5, ibp, 5, second, first, d2);
	put(ibp, 5, second);
	EXPECT_EQ(types_on(d1), std::vector<int>{}) << "the older record is gone";
	ASSERT_EQ(types_on(d2), std::vector<int>{D_ALLOCINDIR});
	auto *aip = static_cast<allocindir *>(d2->b_dep);
	EXPECT_EQ(aip->ai_oldblkno, 0);
	EXPECT_EQ(aip->ai_freefrag, nullptr);
	EXPECT_EQ(ir->ir_deplisthd, aip);
	EXPECT_EQ(aip->ai_next.le_next, nullptr);
	EXPECT_EQ(get(ir->ir_savebp, 5), 0);
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, freed_before + 1) << "the first block is free again";

	// A meta pointer (a new indirect block below this one).
	int64_t sub = fresh(93);
	softdep_setup_blkmapdep(cgbp, mp, sub);
	buf *sbp = devbuf(sub);
	softdep_setup_allocindir_meta(sbp, file(), ibp, 6, sub);
	EXPECT_EQ(ir->ir_deplisthd->ai_offset, 6);
	EXPECT_EQ(types_on(ibp), std::vector<int>{D_INDIRDEP}) << "one indirdep per block";

	// A buffer that is not an indirect block.
	allocindir *bad = newallocindir(file(), 1, sub, 0);
	mtx_lock(&lk);
	EXPECT_EQ(panic_of([&] { setup_allocindir_phase2(d1, file(), bad); }),
	    "setup_allocindir_phase2: not indir blk");
	if (!mtx_owned(&lk))
		mtx_lock(&lk);
	workitem_free(&bad->ai_list, D_ALLOCINDIR);
	mtx_unlock(&lk);
	note(file()->i_inum);
}

} // namespace
} // namespace kernel
