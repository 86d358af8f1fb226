// Background writes of group blocks: an asynchronous write of a block that
// allocation marks goes out as a copy, the block itself stays cached and
// can be changed again meanwhile, and a second asynchronous write while
// the copy is out becomes a delayed write; with no free header for the
// copy the buffer itself goes out rather than wait for one. The volume's writes are held
// here until the test lets them go, so the copy is seen in flight.

#include "ufs_fixture.h"

#include "sys/sysctl.h"
#include "ufs/ffs/ffs_alloc.h"

namespace kernel {

extern int ffs_dobkgrdwrite;

namespace {

std::vector<buf *> held_writes;

// The volume's strategy with its writes kept back; reads go through.
void
held_strategy(bufobj *bo, buf *bp)
{
	if (bp->b_iocmd == BIO_WRITE) {
		held_writes.push_back(bp);
		return;
	}
	ffs_geom_strategy(bo, bp);
}

buf_ops held_ops = {"held", ffs_bufwrite, held_strategy, bufsync};

class UfsBackgroundWriteTest : public UfsTest {
protected:
	bufobj *bo = nullptr;
	buf_ops *saved_ops = nullptr;
	int saved_dobkgrdwrite = 1;

	void SetUp() override
	{
		UfsTest::SetUp();
		ASSERT_EQ(mount_image("ufs2.img", true), 0);
		bo = &VFSTOUFS(mp)->ufsm_devvnode->v_bufobj;
		saved_ops = bo->bo_ops;
		bo->bo_ops = &held_ops;
		saved_dobkgrdwrite = ffs_dobkgrdwrite;
		held_writes.clear();
	}

	void TearDown() override
	{
		release_held();
		bo->bo_ops = saved_ops;
		ffs_dobkgrdwrite = saved_dobkgrdwrite;
		UfsTest::TearDown();
	}

	void release_held()
	{
		std::vector<buf *> w;
		w.swap(held_writes);
		for (buf *bp : w)
			ffs_geom_strategy(bp->b_bufobj, bp);
		mtx_lock(bo->bo_mtx);
		(void)bufobj_wwait(bo, 0, 0);
		mtx_unlock(bo->bo_mtx);
	}

	// Group 0's block, locked, with its write time set to stamp and the
	// background-write request on it.
	buf *stamped_group(int32_t stamp)
	{
		buf *bp = nullptr;
		EXPECT_EQ(ffs_read_cg(VFSTOUFS(mp), 0, &bp), 0);
		if (bp == nullptr)
			return nullptr;
		reinterpret_cast<cylgroup *>(bp->b_data)->cg_old_write_time = stamp;
		bp->b_xflags |= BX_BKGRDWRITE;
		return bp;
	}

	int32_t disk_stamp()
	{
		int64_t sector = frag_to_sector(fs(), cg_header_frag(fs(), 0));
		int32_t v;
		memcpy(&v, disk.image.data() + sector * DEV_BSIZE + offsetof(cylgroup, cg_old_write_time),
		    sizeof v);
		return v;
	}

	buf *cached_group()
	{
		mtx_lock(bo->bo_mtx);
		buf *bp = gbincore(bo, frag_to_sector(fs(), cg_header_frag(fs(), 0)));
		mtx_unlock(bo->bo_mtx);
		return bp;
	}
};

TEST_F(UfsBackgroundWriteTest, AnAsynchronousWriteGoesOutAsACopyOnlyWhenSwitchedOn)
{
	struct {
		int dobkgrdwrite;
		bool copy;
	} cases[] = {{1, true}, {0, false}};
	int32_t stamp = 0x5a5a0000;
	for (auto &c : cases) {
		SCOPED_TRACE(c.dobkgrdwrite);
		ffs_dobkgrdwrite = c.dobkgrdwrite;
		buf *bp = stamped_group(++stamp);
		ASSERT_NE(bp, nullptr);
		bawrite(bp);
		ASSERT_EQ(held_writes.size(), 1u);
		buf *out = held_writes[0];
		EXPECT_EQ(out != bp, c.copy);
		EXPECT_EQ((out->b_xflags & BX_BKGRDMARKER) != 0, c.copy);
		buf *cached = cached_group();
		ASSERT_EQ(cached, bp) << "the block left the cache";
		EXPECT_EQ((cached->b_vflags & BV_BKGRDINPROG) != 0, c.copy);
		EXPECT_EQ(cached->b_flags & B_DELWRI, 0u);
		if (c.copy) {
			// The block is free to be changed while its copy is out.
			EXPECT_EQ(BUF_LOCK(cached, LK_EXCLUSIVE | LK_NOWAIT, nullptr), 0);
			BUF_UNLOCK(cached);
		}
		EXPECT_NE(disk_stamp(), stamp);
		release_held();
		EXPECT_EQ(disk_stamp(), stamp);
		EXPECT_EQ(cached_group()->b_vflags & (BV_BKGRDINPROG | BV_BKGRDWAIT), 0u);
		EXPECT_EQ(bo->bo_numoutput, 0);
	}
	// The copies were discarded: only the block itself is on the lists.
	int markers = 0;
	for (buf *b = bo->bo_clean.bv_first; b != nullptr; b = b->b_bonext)
		markers += (b->b_xflags & BX_BKGRDMARKER) != 0;
	EXPECT_EQ(markers, 0);
}

TEST_F(UfsBackgroundWriteTest, AWriteWhileTheCopyIsOutBecomesADelayedWrite)
{
	buf *bp = stamped_group(0x1111);
	ASSERT_NE(bp, nullptr);
	bawrite(bp);
	ASSERT_EQ(held_writes.size(), 1u);
	// Changed again and written again while the first copy is out.
	buf *again = stamped_group(0x2222);
	ASSERT_EQ(again, bp);
	bawrite(again);
	EXPECT_EQ(held_writes.size(), 1u) << "a second copy went out";
	EXPECT_NE(bp->b_flags & B_DELWRI, 0u);
	release_held();
	EXPECT_EQ(disk_stamp(), 0x1111);
	// The delayed write carries the second change once it is written.
	buf *later = stamped_group(0x2222);
	ASSERT_EQ(later, bp);
	bo->bo_ops = saved_ops;
	EXPECT_EQ(bwrite(later), 0);
	EXPECT_EQ(disk_stamp(), 0x2222);
}

TEST_F(UfsBackgroundWriteTest, WithNoFreeHeaderTheBufferItselfGoesOutAtOnce)
{
	// Every free header taken: a copy could only be had by waiting for
	// writes to finish, and this write may be the one that would.
	buf *bp = stamped_group(0x3333);
	ASSERT_NE(bp, nullptr);
	std::vector<buf *> taken;
	for (buf *b; (b = geteblk_nowait(DEV_BSIZE)) != nullptr;)
		taken.push_back(b);
	ASSERT_FALSE(taken.empty());
	bawrite(bp);
	ASSERT_EQ(held_writes.size(), 1u);
	EXPECT_EQ(held_writes[0], bp) << "a copy was made";
	EXPECT_EQ(bp->b_vflags & BV_BKGRDINPROG, 0u);
	for (buf *b : taken)
		brelse(b);
	release_held();
	EXPECT_EQ(disk_stamp(), 0x3333);
}

} // namespace
} // namespace kernel
