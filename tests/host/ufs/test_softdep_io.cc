// The disk-write hooks over a mounted volume, with the writes played by
// the test: the hooks run on the held buffers as the buffer layer runs
// them around a write, and the test looks at the image each write would
// put on disk and at the buffer afterwards. An inode whose map is not on
// disk goes out as zeros; a pointer whose block is not written goes out
// as the old one with the size cut back; an entry naming an unwritten
// inode goes out as 0; each comes back once the write is done, and the
// records go once everything they wait for is on disk.

#include "softdep_fixture.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kernel {
namespace {

class SoftdepIoTest : public SoftdepTest {
protected:
	vnode *filevp = nullptr;
	std::vector<buf *> held;

	void SetUp() override
	{
		SoftdepTest::SetUp();
		softdep_work = saved_work;
		ASSERT_EQ(lookup("/twelve_blocks", &filevp), 0);
	}

	void TearDown() override
	{
		if (filevp != nullptr) {
			for (buf *bp : held) {
				EXPECT_EQ(bp->b_dep, nullptr) << "records left on a buffer";
				bp->b_dep = nullptr;
				bp->b_flags |= B_INVAL | B_NOCACHE;
				bundirty(bp);
				brelse(bp);
			}
			vrele(filevp);
		}
		SoftdepTest::TearDown();
	}

	inode *file() { return VTOI(filevp); }
	bool ufs1() { return !I_IS_UFS2(file()); }

	// The file's last direct block given a new place, not yet written: the
	// map's and the new block's buffers held, the records set up and the
	// inode's block updated with the new pointer.
	struct moved_block {
		static constexpr int lbn = 11;
		int64_t old = 0, nb = 0;
		uint64_t oldsize = 0;
		long osize = 0;
		buf *cgbp = nullptr, *dbp = nullptr, *ibp = nullptr;
	};
	void move_last_block(moved_block *mv)
	{
		inode *ip = file();
		const int32_t bsize = fs()->fs_block_size;
		const int lbn = moved_block::lbn;
		mv->old = DIP_direct(ip, lbn);
		ASSERT_NE(mv->old, 0);
		mv->oldsize = ip->i_size;
		mv->osize = long(std::min<uint64_t>(uint64_t(bsize),
		    mv->oldsize - uint64_t(lbn) * uint64_t(bsize)));
		mv->cgbp = hold(getblk(devvp, 1 << 20, fs()->fs_cg_size, 0, 0, 0));
		mv->nb = cg_data_start(fs(), 1) + 4 * fs()->fs_frags_per_block;
		mv->dbp = hold(getblk(devvp, frag_to_sector(fs(), mv->nb), bsize, 0, 0, 0));
		softdep_setup_blkmapdep(mv->cgbp, mp, mv->nb);
		softdep_setup_allocdirect(ip, lbn, mv->nb, mv->old, bsize, mv->osize, mv->dbp);
		DIP_set_direct(ip, lbn, mv->nb);
		mv->ibp = inode_block(ip);
		softdep_update_inodeblock(ip, mv->ibp, 0);
	}

	buf *hold(buf *bp)
	{
		held.push_back(bp);
		return bp;
	}

	// The inode's block, read and held, with the in-core dinode copied in
	// as the inode update does.
	buf *inode_block(inode *ip)
	{
		buf *bp;
		EXPECT_EQ(bread(devvp, frag_to_sector(fs(), ino_to_frag(fs(), ip->i_inum)),
		    fs()->fs_block_size, nullptr, &bp), 0);
		memcpy(slot(bp, ip), ip->i_dinode.any, dsize());
		return hold(bp);
	}

	size_t dsize() { return ufs1() ? sizeof(ffs1_dinode) : sizeof(ffs2_dinode); }
	char *slot(buf *bp, inode *ip) { return bp->b_data + dsize() * ino_in_block(fs(), ip->i_inum); }
	int64_t direct(buf *bp, inode *ip, int i)
	{
		char *s = slot(bp, ip);
		return ufs1() ? int64_t(reinterpret_cast<ffs1_dinode *>(s)->dn_direct[i]) :
		    reinterpret_cast<ffs2_dinode *>(s)->dn_direct[i];
	}
	uint64_t size(buf *bp, inode *ip)
	{
		char *s = slot(bp, ip);
		return ufs1() ? reinterpret_cast<ffs1_dinode *>(s)->dn_size :
		    reinterpret_cast<ffs2_dinode *>(s)->dn_size;
	}

	// One write of bp as the buffer layer brackets it.
	void write(buf *bp, const std::function<void()> &on_disk)
	{
		bp->b_iocmd = BIO_WRITE;
		bundirty(bp);
		if (bp->b_dep != nullptr)
			softdep_disk_io_initiation(bp);
		on_disk();
		bp->b_ioflags &= ~BIO_ERROR;
		if (bp->b_dep != nullptr)
			softdep_disk_write_complete(bp);
	}

	// One write of bp that the disk refuses.
	void failed_write(buf *bp, const std::function<void()> &on_disk)
	{
		bp->b_iocmd = BIO_WRITE;
		bundirty(bp);
		if (bp->b_dep != nullptr)
			softdep_disk_io_initiation(bp);
		on_disk();
		bp->b_ioflags |= BIO_ERROR;
		if (bp->b_dep != nullptr)
			softdep_disk_write_complete(bp);
		bp->b_ioflags &= ~BIO_ERROR;
		bdirty(bp);	// as the buffer layer keeps a failed write
	}

	inodedep *dep_of(uint32_t ino)
	{
		mtx_guard g(&lk);
		inodedep *id;
		return inodedep_lookup(mp, ino, 0, &id) ? id : nullptr;
	}
};

TEST_F(SoftdepIoTest, AnInodeWhoseMapIsNotOnDiskGoesOutAsZeros)
{
	buf *cgbp = hold(getblk(devvp, 1 << 20, fs()->fs_cg_size, 0, 0, 0));
	softdep_setup_inomapdep(cgbp, file(), file()->i_inum);
	buf *ibp = inode_block(file());
	softdep_update_inodeblock(file(), ibp, 0);
	ASSERT_NE(ibp->b_dep, nullptr);
	std::vector<char> before(slot(ibp, file()), slot(ibp, file()) + dsize());
	int64_t gen = file()->i_generation;
	int counted = stat_inode_bitmap;
	write(ibp, [&] {
		std::vector<char> zeros(dsize(), 0);
		char *s = slot(ibp, file());
		int64_t g = ufs1() ? reinterpret_cast<ffs1_dinode *>(s)->dn_generation :
		    reinterpret_cast<ffs2_dinode *>(s)->dn_generation;
		EXPECT_EQ(g, gen) << "the generation stays";
		EXPECT_EQ(size(ibp, file()), 0u);
		EXPECT_EQ(direct(ibp, file(), 0), 0);
	});
	EXPECT_EQ(memcmp(before.data(), slot(ibp, file()), dsize()), 0) << "rolled forward";
	EXPECT_NE(ibp->b_flags & B_DELWRI, 0u) << "the real inode is still to be written";
	EXPECT_EQ(stat_inode_bitmap, counted + 1);
	ASSERT_NE(ibp->b_dep, nullptr);

	// The map reaches the disk; the next write carries the inode itself.
	write(cgbp, [] {});
	EXPECT_EQ(cgbp->b_dep, nullptr);
	inodedep *id = dep_of(file()->i_inum);
	ASSERT_NE(id, nullptr);
	EXPECT_NE(id->id_list.wk_state & DEPS_WRITTEN, 0);
	write(ibp, [&] {
		EXPECT_EQ(memcmp(before.data(), slot(ibp, file()), dsize()), 0);
	});
	EXPECT_EQ(ibp->b_dep, nullptr) << "nothing left to wait for";
	EXPECT_EQ(dep_of(file()->i_inum), nullptr);
}

TEST_F(SoftdepIoTest, APointerToAnUnwrittenBlockGoesOutAsTheOldOneWithTheSizeCutBack)
{
	inode *ip = file();
	int32_t bsize = fs()->fs_block_size;
	ASSERT_GE(ip->i_size, uint64_t(12) * uint64_t(bsize) - uint64_t(bsize));
	// The file's last direct block is given a new place, not yet written.
	moved_block mv;
	ASSERT_NO_FATAL_FAILURE(move_last_block(&mv));
	const int lbn = mv.lbn;
	const int64_t old = mv.old, nb = mv.nb;
	const uint64_t oldsize = mv.oldsize;
	const long osize = mv.osize;
	buf *cgbp = mv.cgbp, *dbp = mv.dbp, *ibp = mv.ibp;
	write(ibp, [&] {
		EXPECT_EQ(direct(ibp, ip, lbn), old);
		if (osize == bsize)
			EXPECT_EQ(size(ibp, ip), oldsize) << "a whole old block keeps the size";
		else
			EXPECT_EQ(size(ibp, ip), uint64_t(lbn) * uint64_t(bsize) + uint64_t(osize));
	});
	EXPECT_EQ(direct(ibp, ip, lbn), nb) << "rolled forward";
	EXPECT_EQ(size(ibp, ip), oldsize);
	EXPECT_NE(ibp->b_flags & B_DELWRI, 0u);

	// The map and the new block reach the disk: the record completes, the
	// old block waits for the inode write that drops it.
	write(cgbp, [] {});
	write(dbp, [] {});
	EXPECT_EQ(dbp->b_dep, nullptr);
	inodedep *id = dep_of(ip->i_inum);
	ASSERT_NE(id, nullptr);
	EXPECT_EQ(id->id_inoupdt.tqh_first, nullptr) << "the allocdirect is done";
	ASSERT_NE(id->id_bufwait, nullptr);
	EXPECT_EQ(id->id_bufwait->wk_type, D_FREEFRAG);
	softdep_work.freefrag = record_freefrag;	// the old block stays in use here
	write(ibp, [&] { EXPECT_EQ(direct(ibp, ip, lbn), nb); });
	EXPECT_EQ(ibp->b_dep, nullptr);
	EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
	std::vector<std::string> want = {"freefrag " + std::to_string(ip->i_inum)};
	EXPECT_EQ(softdep_seen, want);
	DIP_set_direct(ip, lbn, old);
}

TEST_F(SoftdepIoTest, AnEntryNamingAnUnwrittenInodeGoesOutAsZero)
{
	vnode *rootvp = rootvnode;
	buf *dirbp;
	(void)vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VFSTOUFS(mp)->ufsm_blkatoff(rootvp, 0, nullptr, &dirbp), 0);
	VOP_UNLOCK_VP(rootvp, td);
	hold(dirbp);
	// An entry already in the block names the file; its inode is new.
	int32_t off = 0;
	uint32_t ino = *reinterpret_cast<uint32_t *>(dirbp->b_data + off);
	ASSERT_NE(ino, 0u);
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, ino, CREATE_IF_MISSING, &id), 0);
		id->id_list.wk_state &= ~WRITTEN;
	}
	ASSERT_EQ(softdep_setup_directory_add(dirbp, VTOI(rootvp), off, ino, nullptr, 0), 0);
	int counted = stat_dir_entry;
	write(dirbp, [&] {
		EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data + off), 0u);
	});
	EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data + off), ino);
	EXPECT_EQ(stat_dir_entry, counted + 1);
	ASSERT_NE(dirbp->b_dep, nullptr);

	// The inode is written: the next write carries the entry and the
	// records go.
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, ino, 0, &id), 1);
		id->id_list.wk_state |= WRITTEN;
		auto *da = reinterpret_cast<diradd *>(id->id_bufwait);
		ASSERT_NE(da, nullptr);
		worklist_remove(&da->da_list);
		diradd_inode_written(da, id);
	}
	write(dirbp, [&] { EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data + off), ino); });
	EXPECT_EQ(dirbp->b_dep, nullptr);
	EXPECT_EQ(dep_of(ino), nullptr);
}

TEST_F(SoftdepIoTest, AFailedWriteLeavesTheRecordsAsTheyWere)
{
	buf *cgbp = hold(getblk(devvp, 1 << 20, fs()->fs_cg_size, 0, 0, 0));
	softdep_setup_inomapdep(cgbp, file(), file()->i_inum);
	cgbp->b_iocmd = BIO_WRITE;
	softdep_disk_io_initiation(cgbp);
	cgbp->b_ioflags |= BIO_ERROR;
	softdep_disk_write_complete(cgbp);
	ASSERT_NE(cgbp->b_dep, nullptr);
	EXPECT_EQ(dep_of(file()->i_inum)->id_list.wk_state & DEPS_WRITTEN, 0);
	EXPECT_EQ(panic_of([&] { softdep_deallocate_dependencies(cgbp); }),
	    "softdep_deallocate_dependencies: unrecovered I/O error");
	cgbp->b_ioflags &= ~BIO_ERROR;
	EXPECT_EQ(panic_of([&] { softdep_deallocate_dependencies(cgbp); }),
	    "softdep_deallocate_dependencies: dangling deps");
	cgbp->b_iocmd = BIO_READ;
	EXPECT_EQ(panic_of([&] { softdep_disk_io_initiation(cgbp); }),
	    "softdep_disk_io_initiation: not write");
	write(cgbp, [] {});
	EXPECT_EQ(cgbp->b_dep, nullptr);
	mtx_guard g(&lk);
	inodedep *id;
	ASSERT_EQ(inodedep_lookup(mp, file()->i_inum, 0, &id), 1);
	EXPECT_EQ(free_inodedep(id), 1);
}

// A refused write of rolled-back blocks: the buffer gets its up-to-date
// contents back, nothing is taken as written, and the next write rolls
// back again as the first did (not "already started").
TEST_F(SoftdepIoTest, AFailedWriteRollsForwardAndMarksNothingWritten)
{
	inode *ip = file();
	moved_block mv;
	ASSERT_NO_FATAL_FAILURE(move_last_block(&mv));
	const int lbn = mv.lbn;
	const int64_t old = mv.old, nb = mv.nb;
	buf *cgbp = mv.cgbp, *dbp = mv.dbp, *ibp = mv.ibp;
	std::vector<char> current(slot(ibp, ip), slot(ibp, ip) + dsize());
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		failed_write(ibp, [&] { EXPECT_EQ(direct(ibp, ip, lbn), old); });
		EXPECT_EQ(memcmp(current.data(), slot(ibp, ip), dsize()), 0) << "rolled forward";
		inodedep *id = dep_of(ip->i_inum);
		ASSERT_NE(id, nullptr);
		EXPECT_EQ(id->id_list.wk_state & (WRITE_STARTED | WRITTEN), 0);
		EXPECT_EQ(id->id_savedsize, -1);
		ASSERT_NE(id->id_inoupdt.tqh_first, nullptr);
		EXPECT_NE(id->id_inoupdt.tqh_first->ad_list.wk_state & ATTACHED, 0);
	}
	// A good write now rolls back as the first did.
	write(ibp, [&] { EXPECT_EQ(direct(ibp, ip, lbn), old); });
	EXPECT_EQ(direct(ibp, ip, lbn), nb);

	// A directory block naming an unwritten inode, refused once.
	vnode *rootvp = rootvnode;
	buf *dirbp;
	(void)vn_lock(rootvp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VFSTOUFS(mp)->ufsm_blkatoff(rootvp, 0, nullptr, &dirbp), 0);
	VOP_UNLOCK_VP(rootvp, td);
	hold(dirbp);
	uint32_t ino = *reinterpret_cast<uint32_t *>(dirbp->b_data);
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, ino, CREATE_IF_MISSING, &id), 0);
		id->id_list.wk_state &= ~WRITTEN;
	}
	ASSERT_EQ(softdep_setup_directory_add(dirbp, VTOI(rootvp), 0, ino, nullptr, 0), 0);
	failed_write(dirbp, [&] { EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data), 0u); });
	EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data), ino);
	write(dirbp, [&] { EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data), 0u); });
	EXPECT_EQ(*reinterpret_cast<uint32_t *>(dirbp->b_data), ino);

	// Everything reaches the disk; the records go.
	{
		mtx_guard g(&lk);
		inodedep *id;
		ASSERT_EQ(inodedep_lookup(mp, ino, 0, &id), 1);
		id->id_list.wk_state |= WRITTEN;
		auto *da = reinterpret_cast<diradd *>(id->id_bufwait);
		ASSERT_NE(da, nullptr);
		worklist_remove(&da->da_list);
		diradd_inode_written(da, id);
	}
	write(dirbp, [] {});
	EXPECT_EQ(dirbp->b_dep, nullptr);
	write(cgbp, [] {});
	write(dbp, [] {});
	softdep_work.freefrag = record_freefrag;
	write(ibp, [&] { EXPECT_EQ(direct(ibp, ip, lbn), nb); });
	EXPECT_EQ(ibp->b_dep, nullptr);
	EXPECT_EQ(softdep_process_worklist(mp, 1), 1);
	DIP_set_direct(ip, lbn, old);
}

TEST_F(SoftdepIoTest, TheBufferLayerRunsTheHooksAroundARealWrite)
{
	// A real group block, written through the volume's strategy routine.
	buf *cgbp;
	ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), 0, &cgbp), 0);
	softdep_setup_inomapdep(cgbp, file(), file()->i_inum);
	ASSERT_EQ(bwrite(cgbp), 0);
	inodedep *id = dep_of(file()->i_inum);
	ASSERT_NE(id, nullptr);
	EXPECT_NE(id->id_list.wk_state & DEPS_WRITTEN, 0) << "the completion saw the map written";
	EXPECT_EQ(id->id_buf, nullptr);
	mtx_guard g(&lk);
	EXPECT_EQ(free_inodedep(id), 1);
}

TEST_F(SoftdepIoTest, TheCountSaysWhatAWriteWouldRollBack)
{
	buf *cgbp = hold(getblk(devvp, 1 << 20, fs()->fs_cg_size, 0, 0, 0));
	EXPECT_EQ(softdep_count_dependencies(cgbp, 1), 0) << "a buffer without records";
	softdep_setup_inomapdep(cgbp, file(), file()->i_inum);
	EXPECT_EQ(softdep_count_dependencies(cgbp, 1), 0) << "a map rolls nothing back";
	buf *ibp = inode_block(file());
	softdep_update_inodeblock(file(), ibp, 0);
	EXPECT_EQ(softdep_count_dependencies(ibp, 1), 1) << "the inode would go out as zeros";
	write(cgbp, [] {});
	EXPECT_EQ(softdep_count_dependencies(ibp, 1), 0);
	write(ibp, [] {});
	EXPECT_EQ(ibp->b_dep, nullptr);
}

} // namespace
} // namespace kernel
