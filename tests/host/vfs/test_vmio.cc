// Buffers over the pages of a vnode's VM object: one copy shared by the
// buffer and the page cache, per-sector validity, dirty ranges, zeroing of
// what nobody read, the bogus page on reads over valid pages (single and
// clustered), release, truncation and a page-out that must write what a
// mapping wrote. memfs files (1 KiB blocks) over the host page array.

#include "../vm/vnode_fixture.h"

#include <cstring>
#include <vector>

#include "sys/fcntl.h"
#include "sys/kthread.h"
#include "sys/sched.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

class VmioBuf : public VnodeTest {
protected:
	memfs_node *node = nullptr;
	vnode *vp = nullptr;

	void SetUp() override
	{
		VnodeTest::SetUp();
		bogus_page_init();
		ASSERT_NE(bogus_page, nullptr);
	}
	void TearDown() override
	{
		if (vp != nullptr)
			vrele(vp);
		VnodeTest::TearDown();
	}
	// A patterned file of size bytes with its object.
	void make(size_t size)
	{
		node = file("f", size);
		vp = vn_with_object(node);
		ASSERT_NE(obj(vp), nullptr);
	}
	vm_page_t lookup(vm_pindex_t i)
	{
		VM_OBJECT_LOCK(obj(vp));
		vm_page_t m = vm_page_lookup(obj(vp), i);
		VM_OBJECT_UNLOCK(obj(vp));
		return m;
	}
	// A resident page at index i filled with fill, with the given masks.
	vm_page_t resident(vm_pindex_t i, uint8_t fill, uint8_t valid, uint8_t dirty)
	{
		VM_OBJECT_LOCK(obj(vp));
		vm_page_t m = vm_page_alloc(obj(vp), i, VM_ALLOC_NORMAL | VM_ALLOC_NOBUSY);
		VM_OBJECT_UNLOCK(obj(vp));
		EXPECT_NE(m, nullptr);
		memset(host_phys_addr(m->phys_addr), fill, PAGE_SIZE);
		m->valid = valid;
		m->dirty = dirty;
		return m;
	}
	int reads() { return memfs_of(rootmp)->strategy_reads; }
	int rw(int op, void *base, int len, off_t off, int flags = 0)
	{
		EXPECT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
		int resid = 0;
		int error = vn_rdwr(op, vp, base, len, off, UIO_SYSSPACE, IO_NODELOCKED | flags,
		    td->td_ucred, nullptr, &resid, td);
		(void)VOP_UNLOCK(vp, 0, td);
		EXPECT_EQ(resid, 0);
		return error;
	}
	bool is_pattern(const uint8_t *p, size_t from, size_t len)
	{
		for (size_t i = 0; i < len; i++)
			if (p[i] != pattern(from + i))
				return false;
		return true;
	}
};

TEST_F(VmioBuf, AReadFillsTheObjectsPagesAndTheBufferSharesThem)
{
	make(16384);
	buf *bp;
	ASSERT_EQ(bread(vp, 2, 8192, nullptr, &bp), 0);	// bytes 2048..10239
	EXPECT_TRUE(bp->b_flags & B_VMIO);
	ASSERT_EQ(bp->b_npages, 3);
	EXPECT_TRUE(is_pattern(reinterpret_cast<uint8_t *>(bp->b_data), 2048, 8192));
	// The sectors the read covered are valid and clean, no others.
	EXPECT_EQ(lookup(0)->valid, 0xf0);
	EXPECT_EQ(lookup(1)->valid, 0xff);
	EXPECT_EQ(lookup(2)->valid, 0x0f);
	EXPECT_EQ(lookup(1)->dirty, 0);
	EXPECT_EQ(lookup(1)->wire_count, 1);
	EXPECT_EQ(lookup(1)->busy, 0);
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
	// One copy: a store through the page is seen in the buffer and back.
	auto *page1 = static_cast<uint8_t *>(host_phys_addr(lookup(1)->phys_addr));
	page1[100] = 0xee;
	EXPECT_EQ(uint8_t(bp->b_data[2048 + 100]), 0xee);
	bp->b_data[2048 + 200] = char(0xdd);
	EXPECT_EQ(page1[200], 0xdd);
	brelse(bp);
	// A buffer over pages that are valid needs no read.
	int before = reads();
	ASSERT_EQ(bread(vp, 4, 4096, nullptr, &bp), 0);
	EXPECT_EQ(reads(), before);
	EXPECT_EQ(uint8_t(bp->b_data[100]), 0xee);
	brelse(bp);
}

TEST_F(VmioBuf, ValidityOfAPagePartlyCoveredByBuffers)
{
	make(16384);
	// (block, size) read in order -> valid mask of page 0 after each.
	struct step { int64_t blk; int size; uint8_t valid; bool cache_hit; } steps[] = {
		{1, 1024, 0x0c, false},
		{3, 1024, 0xcc, false},
		{1, 1024, 0xcc, true},
		{0, 2048, 0xcf, false},	// grows onto a partly valid page: read again
		{2, 1024, 0xff, false},
		{0, 4096, 0xff, true},
	};
	for (const auto &s : steps) {
		int before = reads();
		buf *bp;
		ASSERT_EQ(bread(vp, s.blk, s.size, nullptr, &bp), 0);
		EXPECT_EQ(lookup(0)->valid, s.valid) << "block " << s.blk;
		EXPECT_EQ(reads() == before, s.cache_hit) << "block " << s.blk;
		EXPECT_TRUE(is_pattern(reinterpret_cast<uint8_t *>(bp->b_data),
		    size_t(s.blk) * 1024, size_t(s.size)));
		bp->b_flags |= B_RELBUF;
		brelse(bp);
	}
}

TEST_F(VmioBuf, ReadOverValidPagesLeavesThemToTheBogusPage)
{
	make(16384);
	// Page 1 holds data written through a mapping, not yet on the disk.
	vm_page_t m1 = resident(1, 0xaa, VM_PAGE_BITS_ALL, VM_PAGE_BITS_ALL);
	buf *bp;
	ASSERT_EQ(bread(vp, 0, 12288, nullptr, &bp), 0);
	ASSERT_EQ(bp->b_npages, 3);
	EXPECT_EQ(bp->b_pages[1], m1);	// restored after the transfer
	EXPECT_EQ(m1->dirty, VM_PAGE_BITS_ALL);
	auto *d = reinterpret_cast<uint8_t *>(bp->b_data);
	EXPECT_TRUE(is_pattern(d, 0, 4096));
	EXPECT_TRUE(is_pattern(d + 8192, 8192, 4096));
	for (int i = 4096; i < 8192; i++)
		ASSERT_EQ(d[i], 0xaa) << i;
	EXPECT_EQ(m1->busy, 0);
	brelse(bp);
}

TEST_F(VmioBuf, ClusterReadOverAValidPageKeepsIt)
{
	make(16384);
	memfs_of(rootmp)->bmap_run = 15;
	memfs_of(rootmp)->cluster_io = true;
	vm_page_t m2 = resident(2, 0x5c, VM_PAGE_BITS_ALL, VM_PAGE_BITS_ALL);
	std::vector<uint8_t> got(16384);
	ASSERT_EQ(rw(UIO_READ, got.data(), 16384, 0), 0);
	// The blocks arrived in clustered transfers, not one by one.
	EXPECT_LT(memfs_of(rootmp)->transfers.size(), 16u);
	EXPECT_TRUE(is_pattern(got.data(), 0, 8192));
	for (int i = 8192; i < 12288; i++)
		ASSERT_EQ(got[size_t(i)], 0x5c) << i;
	EXPECT_TRUE(is_pattern(got.data() + 12288, 12288, 4096));
	EXPECT_EQ(lookup(2), m2);
	EXPECT_EQ(lookup(3)->valid, VM_PAGE_BITS_ALL);
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
}

TEST_F(VmioBuf, ClrbufZeroesOnlyTheSectorsNobodyRead)
{
	make(16384);
	// valid mask of page 0 before -> after, and which 512-byte sectors of
	// the 2 KiB buffer at offset 0 are zeroed.
	struct row { uint8_t before, after; uint8_t zeroed; } rows[] = {
		{0x03, 0x0f, 0x0c},
		{0x00, 0x0f, 0x0f},
		{0x0f, 0x0f, 0x00},
		{0x05, 0x0f, 0x0a},
		{0xf0, 0xff, 0x0f},
	};
	for (const auto &r : rows) {
		vm_page_t m = resident(0, 0x77, r.before, 0);
		buf *bp = getblk(vp, 0, 2048, 0, 0, 0);
		ASSERT_EQ(bp->b_pages[0], m);
		vfs_bio_clrbuf(bp);
		EXPECT_EQ(m->valid, r.after) << int(r.before);
		auto *p = static_cast<uint8_t *>(host_phys_addr(m->phys_addr));
		for (int s = 0; s < 8; s++) {
			uint8_t want = (s < 4 && (r.zeroed & (1 << s))) ? 0 : 0x77;
			EXPECT_EQ(p[s * 512], want) << int(r.before) << " sector " << s;
			EXPECT_EQ(p[s * 512 + 511], want) << int(r.before) << " sector " << s;
		}
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
		VM_OBJECT_LOCK(obj(vp));
		vm_object_page_remove(obj(vp), 0, 0, false);
		VM_OBJECT_UNLOCK(obj(vp));
	}
}

TEST_F(VmioBuf, DirtyRangeWidensToThePagesTheVmKnowsDirty)
{
	make(32768);
	// dirty pages of a 16 KiB buffer at byte 1024 -> [dirtyoff, dirtyend)
	struct row { std::vector<int> dirty; int off, end; } rows[] = {
		{{}, 0, 0},
		{{1}, 3072, 7168},
		{{1, 2}, 3072, 11264},
		{{0}, 0, 3072},
		{{4}, 15360, 16384},	// limited to the buffer's end
	};
	for (const auto &r : rows) {
		buf *bp;
		ASSERT_EQ(bread(vp, 1, 16384, nullptr, &bp), 0);
		ASSERT_EQ(bp->b_npages, 5);
		bp->b_dirtyoff = bp->b_dirtyend = 0;
		vm_object_set_flag(obj(vp), OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY);
		for (int i : r.dirty)
			bp->b_pages[i]->dirty = VM_PAGE_BITS_ALL;
		vfs_setdirty(bp);
		EXPECT_EQ(bp->b_dirtyoff, r.off);
		EXPECT_EQ(bp->b_dirtyend, r.end);
		for (int i : r.dirty)
			bp->b_pages[i]->dirty = 0;
		brelse(bp);
	}
}

TEST_F(VmioBuf, DelayedWriteMakesPagesValidAndReleaseUnwiresThem)
{
	make(8192);
	std::vector<uint8_t> data(3000, 0x3d);
	ASSERT_EQ(rw(UIO_WRITE, data.data(), 3000, 5000), 0);
	// The delayed write left the data in the pages, valid and clean, so a
	// page-in finds it without reading the old disk contents.
	vm_page_t m1 = lookup(1);
	ASSERT_NE(m1, nullptr);
	EXPECT_EQ(m1->valid, VM_PAGE_BITS_ALL);
	EXPECT_EQ(static_cast<uint8_t *>(host_phys_addr(m1->phys_addr))[5000 - 4096], 0x3d);
	EXPECT_EQ(node->disk[5000], pattern(5000));	// not written yet
	EXPECT_GE(m1->wire_count, 1);
	// fsync writes it; invalidating the buffers gives the pages back,
	// still valid in the object.
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
	EXPECT_EQ(VOP_FSYNC(vp, MNT_WAIT, td), 0);
	EXPECT_EQ(vinvalbuf(vp, V_SAVE, td, 0, 0), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(node->disk[5000], 0x3d);
	EXPECT_EQ(node->disk[7999], 0x3d);
	EXPECT_EQ(node->disk[4999], pattern(4999));
	EXPECT_EQ(lookup(1), m1);
	EXPECT_EQ(m1->wire_count, 0);
	EXPECT_EQ(m1->valid, VM_PAGE_BITS_ALL);
}

TEST_F(VmioBuf, PageOutWritesWhatTheMappingWroteNotTheOldBufferBytes)
{
	make(8192);
	std::vector<uint8_t> got(8192);
	ASSERT_EQ(rw(UIO_READ, got.data(), 8192, 0), 0);	// buffers cached
	// A store through a shared mapping.
	vm_page_t m0 = lookup(0);
	ASSERT_NE(m0, nullptr);
	memset(host_phys_addr(m0->phys_addr), 0x9b, 512);
	m0->dirty = VM_PAGE_BITS_ALL;
	vm_object_set_flag(obj(vp), OBJ_WRITEABLE | OBJ_MIGHTBEDIRTY);
	// read() sees it at once.
	ASSERT_EQ(rw(UIO_READ, got.data(), 1024, 0), 0);
	EXPECT_EQ(got[0], 0x9b);
	EXPECT_EQ(got[511], 0x9b);
	EXPECT_EQ(got[512], pattern(512));
	// msync: the page-out goes through the file's write with no copy.
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
	VM_OBJECT_LOCK(obj(vp));
	vm_object_page_clean(obj(vp), 0, 0, OBJPC_SYNC);
	VM_OBJECT_UNLOCK(obj(vp));
	EXPECT_EQ(VOP_FSYNC(vp, MNT_WAIT, td), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(node->disk[0], 0x9b);
	EXPECT_EQ(node->disk[511], 0x9b);
	EXPECT_EQ(node->disk[512], pattern(512));
	EXPECT_EQ(m0->dirty, 0);
}

TEST_F(VmioBuf, TruncationClearsThePartialPageTheBufferShows)
{
	make(8192);
	buf *bp;
	ASSERT_EQ(bread(vp, 4, 4096, nullptr, &bp), 0);
	bqrelse(bp);
	vnode_pager_setsize(vp, 5000);
	ASSERT_EQ(bread(vp, 4, 4096, nullptr, &bp), 0);
	auto *d = reinterpret_cast<uint8_t *>(bp->b_data);
	EXPECT_TRUE(is_pattern(d, 4096, 5000 - 4096));
	for (int i = 5000 - 4096; i < 4096; i++)
		ASSERT_EQ(d[i], 0) << i;
	brelse(bp);
}

TEST_F(VmioBuf, AFailedReadLeavesThePagesInvalid)
{
	make(8192);
	buf *bp = getblk(vp, 0, 4096, 0, 0, 0);
	ASSERT_EQ(bp->b_flags & B_CACHE, 0u);
	vfs_busy_pages(bp, 0);
	EXPECT_EQ(bp->b_pages[0]->busy, 1);
	EXPECT_EQ(obj(vp)->paging_in_progress, 1);
	bp->b_iocmd = BIO_READ;
	bp->b_ioflags |= BIO_ERROR;
	bp->b_error = EIO;
	bp->b_resid = 4096;
	bufdone(bp);
	EXPECT_EQ(bufwait(bp), EIO);
	vm_page_t m = bp->b_pages[0];
	EXPECT_EQ(m->busy, 0);
	EXPECT_EQ(m->valid, 0);
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
	brelse(bp);
	EXPECT_EQ(incore(&vp->v_bufobj, 0), nullptr);
}

// A kernel thread that prepares a buffer's pages for a read.
struct page_preparer {
	buf *bp;
	bool done = false;
};

void
prepare_pages(void *arg)
{
	auto *p = static_cast<page_preparer *>(arg);
	vfs_busy_pages(p->bp, 0);
	p->done = true;
	kthread_exit(0);
}

TEST_F(VmioBuf, PreparingWaitsForABusyPageThenMarksEveryPage)
{
	make(16384);
	buf *bp = getblk(vp, 0, 12288, 0, 0, 0);
	ASSERT_EQ(bp->b_npages, 3);
	ASSERT_EQ(bp->b_flags & B_CACHE, 0u);
	vm_page_t m1 = bp->b_pages[1];
	VM_OBJECT_LOCK(obj(vp));
	mtx_lock(&vm_page_queue_mtx);
	vm_page_busy(m1);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj(vp));
	page_preparer pp{bp};
	proc *p;
	ASSERT_EQ(kthread_create(prepare_pages, &pp, &p, RFSTOPPED, 0, "prep"), 0);
	thread *ptd = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	sched_prio(&thread0, PRI_MAX_TIMESHARE);
	sched_prio(ptd, PVM);
	setrunqueue(ptd, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	host_run_threads();
	// It waits on the busy page before marking any.
	EXPECT_FALSE(pp.done);
	EXPECT_STREQ(ptd->td_wmesg, "vbpage");
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(bp->b_pages[i]->busy, 0) << i;
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
	VM_OBJECT_LOCK(obj(vp));
	mtx_lock(&vm_page_queue_mtx);
	vm_page_wakeup(m1);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(obj(vp));
	host_run_threads();
	ASSERT_TRUE(pp.done);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(bp->b_pages[i]->busy, 1) << i;
	EXPECT_EQ(obj(vp)->paging_in_progress, 3);
	// A whole read's completion makes every page valid and releases each
	// page's busy and paging counts.
	bp->b_iocmd = BIO_READ;
	bp->b_resid = 0;
	bufdone(bp);
	EXPECT_EQ(bufwait(bp), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(bp->b_pages[i]->busy, 0) << i;
		EXPECT_EQ(bp->b_pages[i]->valid, VM_PAGE_BITS_ALL) << i;
	}
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
	EXPECT_EQ(bp->b_xflags & BX_PAGESBUSY, 0);
	EXPECT_TRUE(bp->b_flags & B_CACHE);
	brelse(bp);
}

// Buffers of no object whose windows hold private pages of the kernel
// object: wired pages appear as the buffer grows, keep their bytes, and
// go back to the free queue as it shrinks and when it is released.
class HeldPages : public VmioBuf {
protected:
	void SetUp() override
	{
		VmioBuf::SetUp();
		host_buf_private_pages = true;
	}
	void TearDown() override
	{
		host_buf_private_pages = false;
		VmioBuf::TearDown();
	}
	static bool holds(const buf *bp, int npages)
	{
		if (bp->b_npages != npages)
			return false;
		for (int i = 0; i < npages; i++) {
			const vm_page *m = bp->b_pages[i];
			if (m == nullptr || m->object != kernel_object || m->wire_count != 1 ||
			    m->valid != VM_PAGE_BITS_ALL)
				return false;
		}
		return true;
	}
	static void fill(buf *bp, size_t len)
	{
		for (size_t i = 0; i < len; i++)
			bp->b_data[i] = char(pattern(i));
	}
	static bool kept(const buf *bp, size_t len)
	{
		for (size_t i = 0; i < len; i++)
			if (uint8_t(bp->b_data[i]) != pattern(i))
				return false;
		return true;
	}
};

TEST_F(HeldPages, GrowingAndShrinkingHoldsAndFreesWholePages)
{
	u_int before = cnt.v_free_count;
	buf *bp = geteblk(16384);
	ASSERT_TRUE(bp->b_kvamap);
	ASSERT_EQ(bp->b_flags & (B_MALLOC | B_VMIO), 0u);
	EXPECT_TRUE(holds(bp, 4));
	EXPECT_EQ(cnt.v_free_count, before - 4);
	// The window is the pages: a byte written through it is in the page.
	fill(bp, 16384);
	EXPECT_EQ(static_cast<uint8_t *>(host_phys_addr(bp->b_pages[2]->phys_addr))[5],
	    pattern(2 * 4096 + 5));
	struct step { int size; int npages; };
	for (step s : {step{6000, 2}, step{12000, 3}, step{4096, 1}, step{4097, 2}}) {
		long keep = bp->b_bcount < s.size ? bp->b_bcount : s.size;
		(void)allocbuf(bp, s.size);
		EXPECT_TRUE(holds(bp, s.npages)) << s.size;
		EXPECT_EQ(bp->b_bufsize, s.npages * 4096) << s.size;
		EXPECT_EQ(cnt.v_free_count, before - u_int(s.npages)) << s.size;
		// What the buffer had below the smaller size survives; pages
		// gained anew start from scratch.
		EXPECT_TRUE(kept(bp, size_t(keep < 4096 ? keep : 4096))) << s.size;
		fill(bp, size_t(s.size));
	}
	bp->b_flags |= B_INVAL;
	brelse(bp);
	EXPECT_EQ(bp->b_npages, 0);
	EXPECT_EQ(cnt.v_free_count, before);
}

TEST_F(HeldPages, AHeapBufferThatGrowsMovesIntoPagesWithItsBytes)
{
	u_int before = cnt.v_free_count;
	long heap = bufmallocspace;
	buf *bp = geteblk(1024);
	ASSERT_TRUE(bp->b_flags & B_MALLOC);
	EXPECT_EQ(bp->b_npages, 0);
	EXPECT_EQ(bufmallocspace, heap + 1024);
	fill(bp, 1024);
	(void)allocbuf(bp, 5000);
	EXPECT_EQ(bp->b_flags & B_MALLOC, 0u);
	EXPECT_EQ(bp->b_data, bp->b_kvabase);
	EXPECT_EQ(bufmallocspace, heap);
	EXPECT_TRUE(holds(bp, 2));
	EXPECT_TRUE(kept(bp, 1024));
	EXPECT_EQ(cnt.v_free_count, before - 2);
	bp->b_flags |= B_INVAL;
	brelse(bp);
	EXPECT_EQ(cnt.v_free_count, before);
}

} // namespace

} // namespace kernel
