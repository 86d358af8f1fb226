// The buffer cache: a model test of random reads, writes, invalidations
// and truncations of a file against a reference byte array, and the
// buffer lists, queues and state changes one at a time.

#include <cstring>
#include <unistd.h>
#include <random>
#include <vector>

#include "sys/kthread.h"
#include "sys/sched.h"
#include "sys/uio.h"
#include "sys/vmmeter.h"
#include "vfs_fixture.h"

namespace kernel {
namespace {

// Runs the buffer cache against one memfs file, made anew for each test. Tests reach the cache
// through vnode calls (rw and set_size) or take a locked buffer directly with blk, then compare
// what vp->v_bufobj holds with what reached node->disk. A buffer taken directly stays locked until
// a release or a write gives it up. Counters such as numfreebuffers and needsbuffer are global to
// the cache, so tests work from a value read beforehand or hand back what they hold.
class Buf : public VfsTest {
protected:
	memfs_node *node = nullptr;
	vnode *vp = nullptr;

	void SetUp() override
	{
		VfsTest::SetUp();
		vp = add_file("data", &node);
		ASSERT_NE(vp, nullptr);
	}

	void TearDown() override
	{
		put_file(vp);
		VfsTest::TearDown();
	}

	// Folds the result into one int, the bytes moved or the negated errno, so a single comparison
	// catches both an error and a short transfer. A 6000-byte read starting 1000 bytes before the
	// end leaves resid at 5000 and returns 1000. The zero ioflag lacks IO_NODELOCKED, so vn_rdwr
	// locks the vnode itself and the caller must not hold it.
	int rw(int dir, off_t off, void *data, int len)
	{
		int resid = 0;
		int error = vn_rdwr(dir, vp, data, len, off, UIO_SYSSPACE, 0, td->td_ucred,
		    nullptr, &resid, td);
		return error != 0 ? -error : len - resid;
	}

	int set_size(uint64_t size)
	{
		vattr va;
		// Marks every attribute as unset, so that VOP_SETATTR changes the size and nothing else.
		vattr_null(&va);
		va.va_size = size;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_SETATTR(vp, &va, td->td_ucred, td);
		(void)VOP_UNLOCK(vp, 0, td);
		return error;
	}

	// A locked buffer of block lbn with the given size.
	buf *blk(int64_t lbn, int size = MEMFS_BSIZE)
	{
		// getblk reads nothing from the disk: the contents of a block that was not cached are
		// undefined until the caller fills them.
		return getblk(vp, lbn, size, 0, 0, 0);
	}
};

TEST_F(Buf, RandomOperationsMatchAReferenceArray)
{
	constexpr size_t MAXSIZE = 150 * 1024;	// more blocks than buffers
	std::vector<uint8_t> ref;
	// The fixed seed makes the step number printed by a failure reproducible.
	std::mt19937 rng(12345);
	std::vector<uint8_t> tmp(MAXSIZE);
	for (int step = 0; step < 1500; step++) {
		// Out of ten draws five write, three read, one empties the cache and one truncates.
		int op = int(rng() % 10);
		if (op < 5) {
			size_t off = rng() % MAXSIZE;
			size_t len = 1 + rng() % 5000;
			// Keeps the file within MAXSIZE, 153600 bytes: a write of 5000 at offset 153000 is cut
			// to 600.
			if (off + len > MAXSIZE)
				len = MAXSIZE - off;
			for (size_t i = 0; i < len; i++)
				tmp[i] = uint8_t(rng());
			ASSERT_EQ(rw(UIO_WRITE, off_t(off), tmp.data(), int(len)), int(len)) << step;
			// resize fills with zeros, which models the gap left by a write beyond the end: with
			// 100 bytes in the file and a write at 5000, bytes 100 to 4999 must read back as zero.
			if (ref.size() < off + len)
				ref.resize(off + len);
			memcpy(ref.data() + off, tmp.data(), len);
		} else if (op < 8) {
			size_t off = rng() % (MAXSIZE + 100);
			size_t len = 1 + rng() % 6000;
			// Poisons the target, so a read that reports bytes without copying them cannot pass on
			// data left by an earlier step.
			memset(tmp.data(), 0xee, len < MAXSIZE ? len : MAXSIZE);
			int got = rw(UIO_READ, off_t(off), tmp.data(), int(len));
			// A read is cut at the end of the file: offset 8000 and length 6000 in a file of 10000
			// bytes give 2000, and an offset at or past the end gives 0.
			size_t want = off >= ref.size() ? 0 : std::min(len, ref.size() - off);
			ASSERT_EQ(got, int(want)) << step;
			ASSERT_EQ(memcmp(tmp.data(), ref.data() + (want ? off : 0), want), 0) << step;
		} else if (op == 8) {
			(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
			// Both variants carry V_SAVE, so delayed writes reach the disk before their buffers
			// go. Without it the file would lose data that the reference still has.
			ASSERT_EQ(vinvalbuf(vp, (rng() & 1) ? V_SAVE : V_SAVE | V_NORMAL, td, 0, 0), 0);
			(void)VOP_UNLOCK(vp, 0, td);
			EXPECT_EQ(vp->v_bufobj.bo_clean.bv_cnt + vp->v_bufobj.bo_dirty.bv_cnt, 0);
		} else {
			// The range includes the present size, so a truncation that changes nothing is tried
			// too; the file never grows here.
			size_t size = ref.empty() ? 0 : rng() % (ref.size() + 1);
			ASSERT_EQ(set_size(size), 0);
			ref.resize(size);
		}
		ASSERT_EQ(node->size, ref.size()) << step;
		ASSERT_LE(numdirtybuffers, nbuf);
	}
	// Every byte, through a cold cache as well.
	std::vector<uint8_t> all(ref.size());
	ASSERT_EQ(rw(UIO_READ, 0, all.data(), int(all.size())), int(all.size()));
	EXPECT_EQ(all, ref);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(vinvalbuf(vp, V_SAVE, td, 0, 0), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	// Clears the result of the first pass, so that the second comparison rests on bytes read after
	// the cache was emptied.
	std::fill(all.begin(), all.end(), 0);
	ASSERT_EQ(rw(UIO_READ, 0, all.data(), int(all.size())), int(all.size()));
	EXPECT_EQ(all, ref);
}

TEST_F(Buf, ListsStaySortedAndLookupSkipsMarkers)
{
	// Released out of order on purpose: the list must sort by block number, not by arrival.
	for (int64_t lbn : {5, 1, 3})
		bqrelse(blk(lbn));
	std::vector<int64_t> order;
	for (buf *bp = vp->v_bufobj.bo_clean.bv_first; bp != nullptr; bp = bp->b_bonext)
		order.push_back(bp->b_lblkno);
	EXPECT_EQ(order, (std::vector<int64_t>{1, 3, 5}));
	EXPECT_EQ(vp->v_bufobj.bo_clean.bv_cnt, 3);

	// A marker for block 3 sorts after the real block 3.
	buf marker{};
	// The marker is a bare buffer on the stack, filled in only as far as the list code needs. It
	// has to leave the list before the test returns, or the list would point into a dead frame.
	marker.b_lblkno = 3;
	marker.b_xflags = BX_BKGRDMARKER;
	marker.b_bufobj = &vp->v_bufobj;
	// The list calls and gbincore need the buffer object's mutex held. incore takes it itself,
	// which is why it is called only after the unlock below.
	mtx_lock(vp->v_bufobj.bo_mtx);
	buf_vlist_add(&marker, &vp->v_bufobj, BX_VNCLEAN);
	buf *real3 = gbincore(&vp->v_bufobj, 3);
	ASSERT_NE(real3, nullptr);
	EXPECT_EQ(real3->b_xflags & BX_BKGRDMARKER, 0);
	EXPECT_EQ(real3->b_bonext, &marker);
	buf_vlist_remove(&marker);
	EXPECT_EQ(gbincore(&vp->v_bufobj, 4), nullptr);
	mtx_unlock(vp->v_bufobj.bo_mtx);
	EXPECT_EQ(incore(&vp->v_bufobj, 5)->b_lblkno, 5);
	// Without create, a missing block gives no buffer and takes none.
	int freebefore = numfreebuffers;
	EXPECT_EQ(getblk(vp, 9, MEMFS_BSIZE, 0, 0, GB_NOCREAT), nullptr);
	EXPECT_EQ(numfreebuffers, freebefore);
}

// A kernel thread that takes an empty buffer as the test's held ones
// were taken, waiting when there is none, and gives it back.
struct buffer_waiter {
	// Stays -1 until the thread has really got a buffer, so no valid size can be mistaken for it.
	int size = -1;
	bool done = false;
};

void
take_a_buffer(void *arg)
{
	auto *w = static_cast<buffer_waiter *>(arg);
	// Sleeps here while no buffer can be had; the fields of w change only after the wait is over.
	buf *bp = geteblk(MEMFS_BSIZE);
	w->size = int(bp->b_bcount);
	brelse(bp);
	w->done = true;
	kthread_exit(0);
}

TEST_F(Buf, SleeperForAFreeBufferWakesWhenOneIsReleased)
{
	std::vector<buf *> held;
	// The variant that does not wait returns null once nothing is left, so the test empties the
	// pool without going to sleep itself.
	for (buf *bp; (bp = geteblk_nowait(MEMFS_BSIZE)) != nullptr;)
		held.push_back(bp);
	ASSERT_FALSE(held.empty());
	buffer_waiter w;
	proc *p;
	// RFSTOPPED keeps the new thread off the run queue until its priority is set below. It works
	// on w in this stack frame, so it must have finished before the test returns.
	ASSERT_EQ(kthread_create(take_a_buffer, &w, &p, RFSTOPPED, 0, "bufwait"), 0);
	thread *wtd = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	// Lower numbers run first: the test thread drops to the weakest timeshare priority and the
	// waiter gets PVM, so the waiter is preferred when threads are run. These calls need
	// sched_lock.
	sched_prio(&thread0, PRI_MAX_TIMESHARE);
	sched_prio(wtd, PVM);
	setrunqueue(wtd, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	host_run_threads();
	// No buffer to take: the thread waits on the wait word.
	EXPECT_FALSE(w.done);
	EXPECT_NE(needsbuffer, 0);
	// One buffer is enough to end the wait. It leaves held at once, so the loop at the end does
	// not release it twice.
	brelse(held.back());
	held.pop_back();
	host_run_threads();
	EXPECT_TRUE(w.done);
	EXPECT_EQ(w.size, MEMFS_BSIZE);
	EXPECT_EQ(needsbuffer & 0x9, 0);
	for (buf *bp : held)
		brelse(bp);
}

TEST_F(Buf, ARecursiveHoldIsReleasedOneLevelAtATime)
{
	buf *bp = blk(4);
	EXPECT_EQ(BUF_REFCNT(bp), 1);
	// getblk already locked the buffer for this thread; LK_CANRECURSE is what lets the same owner
	// take it a second time.
	ASSERT_EQ(BUF_LOCK(bp, LK_EXCLUSIVE | LK_CANRECURSE, nullptr), 0);
	EXPECT_EQ(BUF_REFCNT(bp), 2);
	// Each release drops one level; only the last queues the buffer.
	struct { void (*release)(buf *); int held_after; int queue_after; } steps[] = {
		{brelse, 1, QUEUE_NONE},
		{bqrelse, 0, QUEUE_CLEAN},
	};
	for (const auto &st : steps) {
		st.release(bp);
		EXPECT_EQ(BUF_REFCNT(bp), st.held_after);
		EXPECT_EQ(bp->b_qindex, st.queue_after);
	}
	EXPECT_EQ(incore(&vp->v_bufobj, 4), bp);
}

TEST_F(Buf, SplayRemovalOfARootWithOnlyARightSubtree)
{
	buf b[3]{};
	for (int i = 0; i < 3; i++) {
		b[i].b_lblkno = i;
		b[i].b_bufobj = &vp->v_bufobj;
	}
	// The mutex covers the whole sequence, so nobody else can find these stack buffers in the
	// vnode's list.
	mtx_lock(vp->v_bufobj.bo_mtx);
	for (auto &x : b)
		buf_vlist_add(&x, &vp->v_bufobj, BX_VNCLEAN);
	// Make block 0 the root: its left is empty.
	vp->v_bufobj.bo_clean.bv_root = buf_splay(0, 0, vp->v_bufobj.bo_clean.bv_root);
	// Splaying on the smallest key leaves nothing to the left of the root. Removal then has no
	// left subtree to join, and the right child must become the root as it is.
	ASSERT_EQ(vp->v_bufobj.bo_clean.bv_root, &b[0]);
	buf *right = b[0].b_right;
	buf_vlist_remove(&b[0]);
	EXPECT_EQ(vp->v_bufobj.bo_clean.bv_root, right);
	buf_vlist_remove(&b[1]);
	buf_vlist_remove(&b[2]);
	EXPECT_EQ(vp->v_bufobj.bo_clean.bv_cnt, 0);
	EXPECT_EQ(vp->v_bufobj.bo_clean.bv_first, nullptr);
	mtx_unlock(vp->v_bufobj.bo_mtx);
}

TEST_F(Buf, CachedReadStartsNoIoAndFailedWriteStaysDirty)
{
	memfs_mount *fs = memfs_of(rootmp);
	char data[MEMFS_BSIZE];
	memset(data, 'x', sizeof(data));
	ASSERT_EQ(rw(UIO_WRITE, 0, data, sizeof(data)), int(sizeof(data)));
	// Taken after the write, so that only a read started by bread could change the count.
	int reads = fs->strategy_reads;
	buf *bp;
	ASSERT_EQ(bread(vp, 0, MEMFS_BSIZE, nullptr, &bp), 0);
	EXPECT_EQ(fs->strategy_reads, reads);
	EXPECT_TRUE(bp->b_flags & B_DELWRI);
	// A write that fails keeps the buffer dirty, error bit cleared.
	fs->fail_writes = 1;
	// bwrite gives up the caller's hold even when it fails, so the buffer has to be looked up
	// again afterwards.
	EXPECT_EQ(bwrite(bp), 5 /* EIO */);
	bp = incore(&vp->v_bufobj, 0);
	ASSERT_NE(bp, nullptr);
	EXPECT_TRUE(bp->b_flags & B_DELWRI);
	EXPECT_EQ(bp->b_ioflags & BIO_ERROR, 0);
	EXPECT_EQ(bp->b_qindex, QUEUE_DIRTY);
	EXPECT_TRUE(bp->b_xflags & BX_VNDIRTY);
	// The data survived on the next successful write.
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// The single failure was used up by bwrite. MNT_WAIT returns only after the write is done, so
	// the disk can be checked straight away.
	EXPECT_EQ(VOP_FSYNC(vp, MNT_WAIT, td), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(node->disk[0], 'x');
	EXPECT_EQ(vp->v_bufobj.bo_dirty.bv_cnt, 0);
}

// A cache full of delayed writes that the disk refuses for good: a new
// buffer is still given out, the refused blocks thrown away after a
// bounded number of tries instead of written for ever.
TEST_F(Buf, WritesThatKeepFailingDoNotHoldTheCacheForEver)
{
	memfs_mount *fs = memfs_of(rootmp);
	char data[MEMFS_BSIZE];
	memset(data, 'd', sizeof(data));
	fs->fail_writes = 1 << 30;
	// Before, once every buffer was dirty, each allocation wrote the same
	// failing buffers without end.
	alarm(60);
	// Twice as many blocks as there are buffers: the later writes can only get a buffer if an
	// earlier refused one is thrown away. Each write still reports success, because its data is
	// only delayed in memory.
	for (int64_t lbn = 0; lbn < 2 * nbuf; lbn++)
		ASSERT_EQ(rw(UIO_WRITE, lbn * MEMFS_BSIZE, data, sizeof(data)), int(sizeof(data)));
	buf *bp = blk(2 * nbuf);
	// Cancels the alarm, which would otherwise end the whole test process with SIGALRM.
	alarm(0);
	ASSERT_NE(bp, nullptr);
	EXPECT_LT(numdirtybuffers, nbuf);
	// The block was never filled, so it is marked invalid to keep its contents from being cached
	// as file data.
	bp->b_flags |= B_INVAL;
	brelse(bp);
	// A buffer whose write fails only for a while keeps its data.
	fs->fail_writes = 0;
	memset(data, 'e', sizeof(data));
	ASSERT_EQ(rw(UIO_WRITE, 0, data, sizeof(data)), int(sizeof(data)));
	ASSERT_EQ(bread(vp, 0, MEMFS_BSIZE, nullptr, &bp), 0);
	fs->fail_writes = 3;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(bwrite(bp), EIO);
		bp = incore(&vp->v_bufobj, 0);
		ASSERT_NE(bp, nullptr);
		ASSERT_TRUE(bp->b_flags & B_DELWRI);
		// The failed bwrite put the buffer back on the dirty queue, unlocked. Writing it again
		// needs the lock and then bremfree, since a held buffer must not sit on a queue.
		ASSERT_EQ(BUF_LOCK(bp, LK_EXCLUSIVE, nullptr), 0);
		bremfree(bp);
	}
	// The three failures are spent, so the fourth try succeeds with the data intact.
	EXPECT_EQ(bwrite(bp), 0);
	EXPECT_EQ(node->disk[0], 'e');
}

TEST_F(Buf, ReleaseOrderAndEmptyBuffers)
{
	buf *aged = blk(1);
	buf *plain = blk(2);
	aged->b_flags |= B_AGE;
	brelse(plain);
	brelse(aged);
	// The aged buffer went to the head of the clean queue: getnewbuf's
	// clean scan would take it first. Both are still cached.
	EXPECT_EQ(aged->b_qindex, QUEUE_CLEAN);
	EXPECT_EQ(incore(&vp->v_bufobj, 1), aged);
	// A buffer released with no memory is marked invalid and empty.
	buf *e = geteblk(MEMFS_BSIZE);
	ASSERT_NE(e, nullptr);
	// A buffer from geteblk belongs to no vnode block, so it is invalid from the start.
	EXPECT_TRUE(e->b_flags & B_INVAL);
	(void)allocbuf(e, 0);
	brelse(e);
	EXPECT_TRUE(e->b_flags & B_INVAL);
	EXPECT_EQ(e->b_qindex, QUEUE_EMPTYKVA);
}

TEST_F(Buf, HeapBackedBufferGrowsOntoItsWindowKeepingData)
{
	// Asks for a window of four blocks, then shrinks the buffer to nothing, so that the next,
	// small size is served from the heap instead of from pages.
	buf *bp = geteblk(MEMFS_BSIZE * 4);
	(void)allocbuf(bp, 0);
	(void)allocbuf(bp, 1000);
	ASSERT_TRUE(bp->b_flags & B_MALLOC);
	// Heap sizes round up to multiples of 512: 1000 becomes 1024.
	EXPECT_EQ(bp->b_bufsize, 1024);
	memset(bp->b_data, 'q', 1000);
	(void)allocbuf(bp, 3000);
	EXPECT_FALSE(bp->b_flags & B_MALLOC);
	EXPECT_EQ(bp->b_data, bp->b_kvabase);
	// The larger size is backed by whole pages: 3000 rounds up to 4096.
	EXPECT_EQ(bp->b_bufsize, 4096);
	for (int i = 0; i < 1000; i++)
		ASSERT_EQ(bp->b_data[i], 'q');
	// The 1024 heap bytes were given back when the data moved to the window.
	EXPECT_EQ(bufmallocspace, 0);
	brelse(bp);
}

TEST_F(Buf, DirtyDirectorySchedulesTheSyncerAndCleanLeavesIt)
{
	memfs_add(rootmp, root(), "dir", VDIR);
	nameidata nd;
	ASSERT_EQ(lookup_path("dir", LOOKUP, 0, &nd), 0);
	vnode *dvp = nd.ni_vp;
	// The pending lists form a wheel: a directory goes dirdelay slots ahead of the current one,
	// wrapping at the end. The slot is worked out before bdirty, which uses the position of that
	// moment.
	int slot = (syncer_delayno + dirdelay) % SYNCER_MAXDELAY;
	buf *bp = getblk(dvp, 0, MEMFS_BSIZE, 0, 0, 0);
	bdirty(bp);
	EXPECT_TRUE(dvp->v_bufobj.bo_flag & BO_ONWORKLST);
	EXPECT_EQ(syncer_workitem_pending[slot].first(), &dvp->v_bufobj);
	buf *bp2 = getblk(dvp, 1, MEMFS_BSIZE, 0, 0, 0);
	bdirty(bp2);
	// A second dirty buffer must not move an object that is already scheduled.
	EXPECT_EQ(syncer_workitem_pending[slot].first(), &dvp->v_bufobj);
	bundirty(bp2);
	// The first buffer is still dirty; only when the last one is cleaned does the object leave the
	// list.
	EXPECT_TRUE(dvp->v_bufobj.bo_flag & BO_ONWORKLST);
	bundirty(bp);
	EXPECT_FALSE(dvp->v_bufobj.bo_flag & BO_ONWORKLST);
	brelse(bp);
	brelse(bp2);
	(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
	// Without V_SAVE the buffers are dropped and nothing is written. vput then unlocks the vnode
	// and drops the reference the lookup took.
	EXPECT_EQ(vinvalbuf(dvp, 0, td, 0, 0), 0);
	vput(dvp);
}

TEST_F(Buf, TruncationFreesBuffersFromTheNewEnd)
{
	for (int64_t lbn = 0; lbn < 4; lbn++) {
		buf *bp = blk(lbn, 512);
		// Blocks 1 and 3 become delayed writes, 0 and 2 stay clean, so the truncation meets both
		// kinds.
		if (lbn & 1)
			bdwrite(bp);
		else
			bqrelse(bp);
	}
	int writes = memfs_of(rootmp)->strategy_writes;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// The new length is rounded up to whole blocks: 1 byte at 512 per block still needs block 0,
	// so freeing starts at block 1. Length 0, further down, frees block 0 as well.
	EXPECT_EQ(vtruncbuf(vp, nullptr, td, 1, 512), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_NE(incore(&vp->v_bufobj, 0), nullptr);
	for (int64_t lbn = 1; lbn < 4; lbn++)
		EXPECT_EQ(incore(&vp->v_bufobj, lbn), nullptr);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	EXPECT_EQ(vtruncbuf(vp, nullptr, td, 0, 512), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(incore(&vp->v_bufobj, 0), nullptr);
	// Dirty blocks past the new end are thrown away, not written first.
	EXPECT_EQ(memfs_of(rootmp)->strategy_writes, writes);
	EXPECT_EQ(numdirtybuffers, 0);
}

TEST_F(Buf, AsynchronousWritesDrainBeforeInvalidation)
{
	memfs_mount *fs = memfs_of(rootmp);
	fs->strategy_async_hold = true;
	buf *bp = blk(0);
	memset(bp->b_data, 'a', MEMFS_BSIZE);
	// From here the buffer belongs to the write in progress, so bp is not used again until incore
	// finds it after completion.
	bawrite(bp);
	EXPECT_EQ(vp->v_bufobj.bo_numoutput, 1);
	EXPECT_EQ(fs->held.size(), 1u);
	fs->strategy_async_hold = false;
	memfs_complete_held(rootmp);
	EXPECT_EQ(vp->v_bufobj.bo_numoutput, 0);
	EXPECT_EQ(node->disk[0], 'a');
	// The completion released it to the clean queue, still cached.
	bp = incore(&vp->v_bufobj, 0);
	ASSERT_NE(bp, nullptr);
	EXPECT_EQ(bp->b_qindex, QUEUE_CLEAN);
}

// Puts the page counts below the severe mark for one scope.
struct severe_page_shortage {
	// The initializer runs before the constructor body, so this holds the old mark.
	u_int saved = cnt.v_free_severe;
	// Moves the mark instead of using up pages: with 100 free and 20 cached pages it becomes 121,
	// one more than there are.
	severe_page_shortage() { cnt.v_free_severe = cnt.v_free_count + cnt.v_cache_count + 1; }
	~severe_page_shortage() { cnt.v_free_severe = saved; }
};

TEST_F(Buf, ReleaseUnderASeverePageShortageGivesTheMemoryBack)
{
	struct {
		const char *what;
		void (*release)(buf *);
		bool shortage, dirty, bkgrd;
		int queue;	// where the buffer ends up
		bool cached;	// still found in its vnode
	} cases[] = {
		{"bqrelse, pages enough", bqrelse, false, false, false, QUEUE_CLEAN, true},
		{"bqrelse, short", bqrelse, true, false, false, QUEUE_EMPTYKVA, false},
		{"brelse, short", brelse, true, false, false, QUEUE_EMPTYKVA, false},
		{"bqrelse, short, dirty", bqrelse, true, true, false, QUEUE_DIRTY, true},
		{"brelse, short, dirty", brelse, true, true, false, QUEUE_DIRTY, true},
		{"bqrelse, short, background write", bqrelse, true, false, true, QUEUE_CLEAN, true},
		{"brelse, short, background write", brelse, true, false, true, QUEUE_CLEAN, true},
	};
	int64_t lbn = 20;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// A new block for each case, from 21 on, so no case sees a buffer state left by another.
		buf *bp = blk(++lbn);
		memset(bp->b_data, 'm', MEMFS_BSIZE);
		if (c.dirty)
			bdirty(bp);
		// Only the flag is set, no background write runs; it is cleared by hand after the release.
		if (c.bkgrd)
			bp->b_vflags |= BV_BKGRDINPROG;
		int freebefore = numfreebuffers;
		{
			severe_page_shortage s;
			// The guard has just raised the mark; zero undoes the shortage for this case, and the
			// destructor restores the saved mark either way.
			if (!c.shortage)
				cnt.v_free_severe = 0;
			c.release(bp);
		}
		bp->b_vflags &= ~BV_BKGRDINPROG;
		EXPECT_EQ(bp->b_qindex, c.queue);
		EXPECT_EQ(incore(&vp->v_bufobj, lbn) == bp, c.cached);
		EXPECT_EQ(bool(bp->b_flags & B_INVAL), !c.cached);
		EXPECT_EQ(bp->b_bufsize, c.cached ? MEMFS_BSIZE : 0);
		EXPECT_EQ(BUF_REFCNT(bp), 0);
		// Counted free exactly once, and only when not a delayed write.
		EXPECT_EQ(numfreebuffers - freebefore, c.dirty ? 0 : 1);
		EXPECT_EQ(bp->b_flags & (B_RELBUF | B_ASYNC), 0u);
	}
}

TEST_F(Buf, BlockInputsAndOutputsAreChargedToTheProcess)
{
	memfs_mount *fs = memfs_of(rootmp);
	uint32_t *ru = td->td_proc->p_stats->p_ru;
	// Shared by all cases, which run in order and depend on the blocks that earlier ones left in
	// memory.
	int64_t ra[2] = {31, 32};
	int rasize[2] = {MEMFS_BSIZE, MEMFS_BSIZE};
	struct {
		const char *what;
		bool idle;
		int (*op)(vnode *, int64_t *, int *);
		int reads, inputs, outputs;
	} cases[] = {
		{"bread of a block not in memory", false,
		    [](vnode *v, int64_t *, int *) {
			    buf *bp;
			    int e = bread(v, 30, MEMFS_BSIZE, nullptr, &bp);
			    brelse(bp);
			    return e;
		    }, 1, 1, 0},
		{"bread of a cached block", false,
		    [](vnode *v, int64_t *, int *) {
			    buf *bp;
			    int e = bread(v, 30, MEMFS_BSIZE, nullptr, &bp);
			    brelse(bp);
			    return e;
		    }, 0, 0, 0},
		{"breadn: cached main block, two read-ahead blocks read", false,
		    [](vnode *v, int64_t *r, int *rs) {
			    buf *bp;
			    int e = breadn(v, 30, MEMFS_BSIZE, r, rs, 2, nullptr, &bp);
			    brelse(bp);
			    return e;
		    }, 2, 2, 0},
		{"breadn: main and read-ahead blocks read", false,
		    [](vnode *v, int64_t *r, int *rs) {
			    buf *bp;
			    // Writes through to the shared array, so the next breadn case asks for 34 and 35
			    // again and finds them cached.
			    r[0] = 34, r[1] = 35;
			    int e = breadn(v, 33, MEMFS_BSIZE, r, rs, 2, nullptr, &bp);
			    brelse(bp);
			    return e;
		    }, 3, 3, 0},
		{"breadn: all in memory", false,
		    [](vnode *v, int64_t *r, int *rs) {
			    buf *bp;
			    int e = breadn(v, 33, MEMFS_BSIZE, r, rs, 2, nullptr, &bp);
			    brelse(bp);
			    return e;
		    }, 0, 0, 0},
		{"bwrite", false,
		    [](vnode *v, int64_t *, int *) {
			    return bwrite(getblk(v, 30, MEMFS_BSIZE, 0, 0, 0));
		    }, 0, 0, 1},
		{"bawrite", false,
		    [](vnode *v, int64_t *, int *) {
			    bawrite(getblk(v, 33, MEMFS_BSIZE, 0, 0, 0));
			    return 0;
		    }, 0, 0, 1},
		{"bdwrite starts no output", false,
		    [](vnode *v, int64_t *, int *) {
			    bdwrite(getblk(v, 34, MEMFS_BSIZE, 0, 0, 0));
			    return 0;
		    }, 0, 0, 0},
		{"the idle thread's bread", true,
		    [](vnode *v, int64_t *, int *) {
			    buf *bp;
			    int e = bread(v, 40, MEMFS_BSIZE, nullptr, &bp);
			    brelse(bp);
			    return e;
		    }, 1, 0, 0},
		{"the idle thread's bwrite", true,
		    [](vnode *v, int64_t *, int *) {
			    return bwrite(getblk(v, 40, MEMFS_BSIZE, 0, 0, 0));
		    }, 0, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		int reads = fs->strategy_reads;
		uint32_t in = ru[RU_INBLOCK], out = ru[RU_OUBLOCK];
		// The idle thread's transfers still happen but are charged to nobody: its bread counts one
		// strategy read and no input.
		if (c.idle)
			td->td_flags |= TDF_IDLETD;
		int error = c.op(vp, ra, rasize);
		td->td_flags &= ~TDF_IDLETD;
		EXPECT_EQ(error, 0);
		EXPECT_EQ(fs->strategy_reads - reads, c.reads);
		EXPECT_EQ(ru[RU_INBLOCK] - in, uint32_t(c.inputs));
		EXPECT_EQ(ru[RU_OUBLOCK] - out, uint32_t(c.outputs));
	}
}

} // namespace
} // namespace kernel
