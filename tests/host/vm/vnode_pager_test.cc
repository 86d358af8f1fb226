// The vnode pager over memfs files with a disk personality: objects and
// their sizes, has-page answers from the block map, the three page-in
// paths, size changes and page-out.

#include "vnode_fixture.h"

#include <string>

#include "machine/host_console.h"
#include "sys/bio.h"
#include "vm/swap_pager.h"
#include "vm/vm_pageout.h"

namespace kernel {

namespace {

class VnodePager : public VnodeTest {
protected:
	// vp under the disk personality with I/O size bsize.
	void use_disk(vnode *vp, int bsize)
	{
		disk.bsize = bsize;
		rootmp->mnt_stat.f_iosize = uint32_t(bsize);
		vp->v_op = &disk_vnodeops;
	}
	vm_page_t page(vm_object_t o, vm_pindex_t i, uint8_t fill)
	{
		VM_OBJECT_LOCK(o);
		vm_page_t m = vm_page_alloc(o, i, VM_ALLOC_NORMAL);
		VM_OBJECT_UNLOCK(o);
		EXPECT_NE(m, nullptr);
		memset(host_phys_addr(m->phys_addr), fill, PAGE_SIZE);
		return m;
	}
	int getpages(vm_object_t o, vm_page_t *m, int count, int req)
	{
		VM_OBJECT_LOCK(o);
		int r = vm_pager_get_pages(o, m, count, req);
		VM_OBJECT_UNLOCK(o);
		return r;
	}
	// What the fault does with the requested page once it is in.
	void wake(vm_object_t o, vm_page_t m)
	{
		VM_OBJECT_LOCK(o);
		mtx_lock(&vm_page_queue_mtx);
		if (m->flags & PG_BUSY)
			vm_page_wakeup(m);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(o);
	}
	void done_with(vnode *vp)
	{
		vp->v_op = &memfs_vnodeops;
		vrele(vp);
	}
};

} // namespace

TEST_F(VnodePager, ObjectsFollowTheFileAndOnlyRegularFilesAndDirectoriesGetThem)
{
	struct {
		const char *name;
		vtype type;
		int vmiodir;
		bool object;
	} cases[] = {
		{"file", VREG, 0, true},
		{"directory, VM off", VDIR, 0, false},
		{"directory, VM on", VDIR, 1, true},
		{"link", VLNK, 1, false},
	};
	int saved = vmiodirenable;
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		vmiodirenable = c.vmiodir;
		memfs_node *n = memfs_add(rootmp, memfs_of(rootmp)->root, c.name, c.type, "x");
		n->size = 10000;
		vnode *vp = vn_with_object(n);
		int uses = vp->v_usecount;
		ASSERT_EQ(obj(vp) != nullptr, c.object);
		if (c.object) {
			vm_object_t o = obj(vp);
			EXPECT_EQ(o->type, OBJT_VNODE);
			EXPECT_EQ(o->size, 3u);
			EXPECT_EQ(o->pager_private.vnp.vnp_size, 10000u);
			EXPECT_EQ(o->ref_count, 0) << "the vnode's link is the only owner";
			// Again: the same object; the allocator adds one of each
			// reference, and dropping the object drops the vnode's.
			EXPECT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
			EXPECT_EQ(vnode_create_vobject(vp, 0, td), 0);
			(void)VOP_UNLOCK(vp, 0, td);
			EXPECT_EQ(obj(vp), o);
			vm_object_t again = vm_pager_allocate(OBJT_VNODE, vp, 10000, VM_PROT_READ, 0);
			EXPECT_EQ(again, o);
			EXPECT_EQ(o->ref_count, 1);
			EXPECT_EQ(vp->v_usecount, uses + 1);
			vm_object_deallocate(o);
			EXPECT_EQ(vp->v_usecount, uses);
		}
		vrele(vp);
	}
	vmiodirenable = saved;
}

TEST_F(VnodePager, ReclaimWithMappingsLeavesADeadObject)
{
	vnode *vp = vn_with_object(file("f", 8192));
	vm_object_t o = vm_pager_allocate(OBJT_VNODE, vp, 8192, VM_PROT_READ, 0);
	ASSERT_EQ(o, obj(vp));
	vrele(vp);	// the object's reference keeps the vnode
	vgone(vp);
	EXPECT_EQ(obj(vp), nullptr);
	EXPECT_EQ(o->type, OBJT_DEAD);
	EXPECT_EQ(o->handle, nullptr);
	int before = 0, after = 0;
	VM_OBJECT_LOCK(o);
	EXPECT_FALSE(vm_pager_has_page(o, 0, &before, &after));
	VM_OBJECT_UNLOCK(o);
	vm_object_deallocate(o);
	// A dead object no longer speaks for the vnode: the reference its
	// mapping took goes back by hand.
	EXPECT_EQ(vp->v_usecount, 1);
	vrele(vp);
}

TEST_F(VnodePager, HasPageCountsNeighboursInTheBlockMapRun)
{
	struct {
		const char *name;
		int bsize, runb, runa;
		uint64_t filesize;
		vm_pindex_t pindex;
		bool hole;
		bool has;
		int before, after;
	} cases[] = {
		// Four pages a block, page 5 is the second of block 1.
		{"big blocks", 16384, 0, 1, 100000, 5, false, true, 1, 6},
		{"big blocks, file ends in the block", 16384, 0, 1, 6 * 4096 + 1, 5, false, true, 1, 5},
		{"big blocks, run before", 16384, 2, 0, 100000, 4, false, true, 8, 3},
		{"small blocks", 1024, 4, 8, 100000, 3, false, true, 1, 2},
		{"a hole", 16384, 0, 1, 100000, 5, true, false, 0, 0},
		{"past the end", 4096, 0, 0, 8192, 2, false, false, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		vnode *vp = vn_with_object(file(c.name, c.filesize));
		use_disk(vp, c.bsize);
		disk.runa = c.runa;
		disk.runb = c.runb;
		disk.holes.clear();
		if (c.hole)
			disk.holes.insert(int64_t(c.pindex * PAGE_SIZE / c.bsize));
		int before = -1, after = -1;
		vm_object_t o = obj(vp);
		VM_OBJECT_LOCK(o);
		bool has = vm_pager_has_page(o, c.pindex, &before, &after);
		VM_OBJECT_UNLOCK(o);
		EXPECT_EQ(has, c.has);
		EXPECT_EQ(vp->v_usecount, 1);
		if (c.has) {
			EXPECT_EQ(before, c.before);
			EXPECT_EQ(after, c.after);
		}
		done_with(vp);
	}
}

TEST_F(VnodePager, ARunIsReadInOneTransferAndTheWindowPastTheEndIsZeroed)
{
	vnode *vp = vn_with_object(file("f", 10000));
	use_disk(vp, 16384);
	vp->v_bufobj.bo_bsize = 512;	// the device's sector
	vm_object_t o = obj(vp);
	vm_page_t m[3] = {page(o, 0, 0xff), page(o, 1, 0xff), page(o, 2, 0xff)};
	ASSERT_EQ(getpages(o, m, 3, 1), VM_PAGER_OK);
	ASSERT_EQ(disk.reads.size(), 1u);
	EXPECT_EQ(disk.reads[0].offset, 0);
	EXPECT_EQ(disk.reads[0].bytes, 10240);
	EXPECT_EQ(disk.reads[0].npages, 3);
	for (int i = 0; i < 3; i++)
		for (int b = 0; b < PAGE_SIZE; b++) {
			size_t off = size_t(i) * PAGE_SIZE + b;
			uint8_t want = off < 10000 ? pattern(off) : 0;
			ASSERT_EQ(bytes(m[i])[b], want) << "page " << i << " byte " << b;
		}
	EXPECT_EQ(m[0]->valid, VM_PAGE_BITS_ALL);
	EXPECT_EQ(m[1]->valid, VM_PAGE_BITS_ALL);
	EXPECT_EQ(m[2]->valid, 0x0f) << "valid only before the file end";
	EXPECT_EQ(m[0]->flags & PG_BUSY, 0) << "the neighbours are woken";
	EXPECT_NE(m[1]->flags & PG_BUSY, 0) << "the requested page stays busy for the fault";
	VM_OBJECT_LOCK(o);
	mtx_lock(&vm_page_queue_mtx);
	vm_page_wakeup(m[1]);
	mtx_unlock(&vm_page_queue_mtx);
	VM_OBJECT_UNLOCK(o);
	done_with(vp);
}

TEST_F(VnodePager, ARunEndsWhereTheDiskBlocksStopBeingContiguous)
{
	// 4 KiB blocks, no run: page 1 is read alone, its neighbours freed.
	vnode *vp = vn_with_object(file("f", 4 * 4096));
	use_disk(vp, 4096);
	vm_object_t o = obj(vp);
	vm_page_t m[3] = {page(o, 0, 0xff), page(o, 1, 0xff), page(o, 2, 0xff)};
	ASSERT_EQ(getpages(o, m, 3, 1), VM_PAGER_OK);
	ASSERT_EQ(disk.reads.size(), 1u);
	EXPECT_EQ(disk.reads[0].offset, 4096);
	EXPECT_EQ(disk.reads[0].bytes, 4096);
	VM_OBJECT_LOCK(o);
	EXPECT_EQ(vm_page_lookup(o, 0), nullptr);
	EXPECT_EQ(vm_page_lookup(o, 2), nullptr);
	vm_page_t got = vm_page_lookup(o, 1);
	VM_OBJECT_UNLOCK(o);
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(bytes(got)[5], pattern(4096 + 5));
	wake(o, got);
	// A hole under the requested page is a zero-filled page, without I/O.
	disk.holes.insert(3);
	vm_page_t h = page(o, 3, 0xff);
	ASSERT_EQ(getpages(o, &h, 1, 0), VM_PAGER_OK);
	EXPECT_EQ(disk.reads.size(), 1u);
	EXPECT_EQ(h->valid, VM_PAGE_BITS_ALL);
	EXPECT_EQ(bytes(h)[100], 0);
	wake(o, h);
	// A doomed vnode reads nothing.
	vm_page_t d = page(o, 2, 0);
	vp->v_iflag |= VI_DOOMED;
	EXPECT_EQ(getpages(o, &d, 1, 0), VM_PAGER_BAD);
	vp->v_iflag &= ~VI_DOOMED;
	wake(o, d);
	done_with(vp);
}

TEST_F(VnodePager, SmallBlocksAreReadOneByOneAroundHoles)
{
	vnode *vp = vn_with_object(file("f", 8192));
	use_disk(vp, 1024);
	disk.holes.insert(1);	// the page's second block
	vm_object_t o = obj(vp);
	vm_page_t m[2] = {page(o, 0, 0xff), page(o, 1, 0xff)};
	ASSERT_EQ(getpages(o, m, 2, 0), VM_PAGER_OK);
	ASSERT_EQ(disk.reads.size(), 3u);
	EXPECT_EQ(disk.reads[0].offset, 0);
	EXPECT_EQ(disk.reads[1].offset, 2048);
	EXPECT_EQ(disk.reads[2].offset, 3072);
	EXPECT_EQ(disk.reads[0].bytes, 1024);
	EXPECT_EQ(m[0]->valid, VM_PAGE_BITS_ALL);
	for (int b = 0; b < PAGE_SIZE; b++)
		ASSERT_EQ(bytes(m[0])[b], b >= 1024 && b < 2048 ? 0 : pattern(size_t(b))) << b;
	VM_OBJECT_LOCK(o);
	EXPECT_EQ(vm_page_lookup(o, 1), nullptr) << "only the requested page is kept";
	VM_OBJECT_UNLOCK(o);
	wake(o, m[0]);
	done_with(vp);
}

TEST_F(VnodePager, WithoutABlockMapTheFileIsReadThroughItsReadOperation)
{
	vnode *vp = vn_with_object(file("f", 5000));
	use_disk(vp, 4096);
	disk.no_bmap = true;
	vm_object_t o = obj(vp);
	vm_page_t m = page(o, 1, 0xff);
	ASSERT_EQ(getpages(o, &m, 1, 0), VM_PAGER_OK);
	EXPECT_EQ(m->valid, VM_PAGE_BITS_ALL);
	for (int b = 0; b < PAGE_SIZE; b++)
		ASSERT_EQ(bytes(m)[b], b < 904 ? pattern(4096 + size_t(b)) : 0) << b;
	// A page past the end is refused.
	vm_page_t past = page(o, 2, 0);
	EXPECT_EQ(getpages(o, &past, 1, 0), VM_PAGER_BAD);
	wake(o, m);
	wake(o, past);
	done_with(vp);
}

TEST_F(VnodePager, ShrinkingZeroesTheNewLastPageAndDropsThoseBeyond)
{
	vnode *vp = vn_with_object(file("f", 20000));
	vm_object_t o = obj(vp);
	vm_page_t p1 = nullptr;
	for (vm_pindex_t i = 0; i < 5; i++) {
		vm_page_t m = page(o, i, uint8_t(0x10 + i));
		m->valid = VM_PAGE_BITS_ALL;
		m->dirty = i == 1 ? 0x01 : 0;
		VM_OBJECT_LOCK(o);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_wakeup(m);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(o);
		if (i == 1)
			p1 = m;
	}
	vnode_pager_setsize(vp, 5000);
	EXPECT_EQ(o->size, 2u);
	EXPECT_EQ(o->pager_private.vnp.vnp_size, 5000u);
	VM_OBJECT_LOCK(o);
	for (vm_pindex_t i = 2; i < 5; i++)
		EXPECT_EQ(vm_page_lookup(o, i), nullptr) << i;
	EXPECT_EQ(vm_page_lookup(o, 1), p1);
	VM_OBJECT_UNLOCK(o);
	for (int b = 0; b < PAGE_SIZE; b++)
		ASSERT_EQ(bytes(p1)[b], b < 904 ? 0x11 : 0) << b;
	EXPECT_EQ(p1->dirty, VM_PAGE_BITS_ALL) << "a partly dirty page becomes wholly dirty";
	// Growing only records the size.
	vnode_pager_setsize(vp, 70000);
	EXPECT_EQ(o->size, 18u);
	vrele(vp);
}

TEST_F(VnodePager, PageOutWritesThroughTheFileUpToItsEnd)
{
	vnode *vp = vn_with_object(file("f", 10000));
	use_disk(vp, 4096);
	vm_object_t o = obj(vp);
	vm_page_t m[4];
	for (int i = 0; i < 4; i++) {
		m[i] = page(o, vm_pindex_t(i), 0);
		m[i]->valid = m[i]->dirty = VM_PAGE_BITS_ALL;
	}
	struct {
		const char *name;
		int flags;
		int ioflag;
	} cases[] = {
		{"asynchronous", 0, IO_VMIO | IO_ASYNC_PAGER},
		{"clustered", VM_PAGER_CLUSTER_OK, IO_VMIO},
		{"synchronous", VM_PAGER_PUT_SYNC, int(IO_VMIO) | IO_SYNC},
		{"invalidating", VM_PAGER_PUT_INVAL, int(IO_VMIO) | IO_SYNC | IO_INVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		disk.writes.clear();
		int rt[4] = {-1, -1, -1, -1};
		VM_OBJECT_LOCK(o);
		vm_pager_put_pages(o, m, 4, c.flags, rt);
		VM_OBJECT_UNLOCK(o);
		ASSERT_EQ(disk.writes.size(), 1u);
		EXPECT_EQ(disk.writes[0].offset, 0);
		EXPECT_EQ(disk.writes[0].resid, 10000);
		EXPECT_EQ(disk.writes[0].ioflag, c.ioflag | (0x7f << 16));
		EXPECT_EQ(disk.writes[0].segflg, UIO_NOCOPY);
		EXPECT_EQ(rt[0], VM_PAGER_OK);
		EXPECT_EQ(rt[2], VM_PAGER_OK);
		EXPECT_EQ(rt[3], VM_PAGER_BAD) << "past the end";
		// The blocks from the one holding the end on are clean now; the
		// write covers the bytes before the end.
		EXPECT_EQ(m[2]->dirty, 0x07) << "the dirty tail past the end is cleared";
	}
	// A negative index names metadata: refused with a message.
	vm_page fake = *m[0];
	fake.pindex = vm_pindex_t(-16);
	fake.dirty = 0x3;
	vm_page_t mp = &fake;
	int rt = -1;
	host_console_clear();
	EXPECT_EQ(vnode_pager_generic_putpages(vp, &mp, PAGE_SIZE, 0, &rt), VM_PAGER_BAD);
	EXPECT_EQ(rt, VM_PAGER_BAD);
	EXPECT_NE(std::string(host_console_text()).find(
	    "vnode_pager_putpages: attempt to write meta-data!!! -- 0xfffffff0(3)"),
	    std::string::npos);
	for (auto *p : m) {
		VM_OBJECT_LOCK(o);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_wakeup(p);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(o);
	}
	done_with(vp);
}

TEST_F(VnodePager, ThePageDaemonLaundersDirtyFilePagesUnderTheVnodeLock)
{
	vnode *vp = vn_with_object(file("f", 5 * PAGE_SIZE));
	use_disk(vp, 4096);
	vm_object_t o = obj(vp);
	vm_page_t m[5];
	for (int i = 0; i < 5; i++) {
		m[i] = page(o, vm_pindex_t(i), 0x5a);
		m[i]->valid = m[i]->dirty = VM_PAGE_BITS_ALL;
		VM_OBJECT_LOCK(o);
		mtx_lock(&vm_page_queue_mtx);
		vm_page_flag_clear(m[i], PG_REFERENCED);
		vm_page_wakeup(m[i]);
		vm_page_deactivate(m[i]);
		mtx_unlock(&vm_page_queue_mtx);
		VM_OBJECT_UNLOCK(o);
	}
	drain_free_to(10);	// well short of the free target
	int misses = vm_pageout_lock_miss;

	// A suspended file system takes no writes: the vnode is skipped.
	rootmp->mnt_kern_flag |= MNTK_SUSPEND;
	(void)vm_pageout_scan(1);
	rootmp->mnt_kern_flag &= ~MNTK_SUSPEND;
	EXPECT_TRUE(disk.writes.empty());
	EXPECT_EQ(vm_pageout_lock_miss, misses + 5) << "a miss for each page";
	for (vm_page_t p : m) {
		EXPECT_EQ(p->queue, PQ_INACTIVE);
		EXPECT_EQ(p->dirty, VM_PAGE_BITS_ALL);
	}

	// Otherwise the whole run goes out in one write from its first page,
	// and the vnode lock and the mount's write count are given back.
	(void)vm_pageout_scan(1);
	// (The test's file system leaves written pages dirty: later pages of
	// the scan go out again.)
	ASSERT_GE(disk.writes.size(), 1u);
	EXPECT_EQ(disk.writes[0].offset, 0);
	EXPECT_EQ(disk.writes[0].resid, 5 * int(PAGE_SIZE));
	EXPECT_EQ(vm_pageout_lock_miss, misses + 5);
	EXPECT_EQ(VOP_ISLOCKED(vp, nullptr), 0);
	EXPECT_EQ(rootmp->mnt_writeopcount, 0);
	done_with(vp);
}

TEST_F(VnodePager, SwapOnAFileMovesPagesAtTheBlocksFileOffset)
{
	memfs_node *n = file("swapfile", 64 * PAGE_SIZE);
	vnode *vp = vn_of(n);
	use_disk(vp, 4096);
	int use = vp->v_usecount, hold = vp->v_holdcnt;
	EXPECT_EQ(swaponvp(td, vp, 0), ENXIO);
	ASSERT_EQ(swaponvp(td, vp, 64 * 8), 0);
	EXPECT_EQ(swaponvp(td, vp, 64 * 8), EBUSY);
	swap_device *sp = swtailq.last();
	ASSERT_NE(sp, nullptr);
	EXPECT_EQ(sp->sw_id, vp);
	EXPECT_EQ(sp->sw_vp, vp);
	EXPECT_EQ(sp->sw_dev, 0xffffffffu);
	EXPECT_EQ(sp->sw_nblks, 64);

	// Block 3 of the device is page 3 of the file, whichever way the
	// transfer goes; the buffer leaves the file's buffer object after.
	vm_page_t m = alloc(nullptr, 0, VM_ALLOC_WIRED);
	for (int cmd : {BIO_READ, BIO_WRITE}) {
		SCOPED_TRACE(cmd);
		disk.reads.clear();
		buf *bp = getpbuf(nullptr);
		pmap_qenter(vm_offset_t(bp->b_data), &m, 1);
		bp->b_pages[0] = m;
		bp->b_npages = 1;
		bp->b_bcount = bp->b_bufsize = PAGE_SIZE;
		bp->b_iocmd = cmd;
		bp->b_blkno = sp->sw_first + 3;
		bp->b_iodone = nullptr;
		bp->b_flags |= B_PAGING;
		EXPECT_EQ(swp_pager_strategy(bp), 0);
		ASSERT_EQ(disk.reads.size(), 1u);
		EXPECT_EQ(disk.reads[0].offset, 3 * int64_t(PAGE_SIZE));
		EXPECT_EQ(bp->b_blkno, sp->sw_first + 3);
		EXPECT_EQ(bp->b_vp, nullptr);
		EXPECT_EQ(bp->b_bufobj, nullptr);
		EXPECT_EQ(vp->v_bufobj.bo_numoutput, 0);
		EXPECT_EQ(vp->v_holdcnt, hold);
		EXPECT_EQ(bytes(m)[0], pattern(3 * PAGE_SIZE));
		pmap_qremove(vm_offset_t(bp->b_data), 1);
		bp->b_npages = 0;
		bp->b_flags &= ~B_PAGING;
		relpbuf(bp, nullptr);
	}
	mtx_lock(&vm_page_queue_mtx);
	vm_page_unwire(m, 0);
	vm_page_free(m);
	mtx_unlock(&vm_page_queue_mtx);

	// Removal closes the file and drops the reference swap-on kept.
	vref(vp);
	EXPECT_EQ(swap_dev_remove(nullptr, sp), 0);
	EXPECT_EQ(vp->v_usecount, use);
	done_with(vp);
}

} // namespace kernel
