// Pages behind a disk's buffers, directories and clusters: a disk vnode's
// object sized to its provider, 512-byte sector buffers sharing one page,
// invalidation dropping the VM copy, directories reading through their
// object, and cluster transfers moving the data straight into the pages.

#include "../vm/vnode_fixture.h"

#include <cstring>
#include <vector>

#include "sys/conf.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

// The bytes behind the disk vnode under test, and what reached them.
std::vector<uint8_t> *g_media;
// One entry per transfer, in the order the strategy routine was called, so the tests can tell a
// cached read from one that went to the device.
struct media_xfer { int cmd; int64_t offset; long bytes; };
std::vector<media_xfer> *g_media_xfers;

// Like a provider's strategy: the buffer's device offset, its window.
void
media_strategy(bufobj *, buf *bp)
{
	g_media_xfers->push_back({bp->b_iocmd, bp->b_iooffset, bp->b_bcount});
	uint8_t *at = g_media->data() + bp->b_iooffset;
	if (bp->b_iocmd == BIO_READ)
		memcpy(bp->b_data, at, size_t(bp->b_bcount));
	else
		memcpy(at, bp->b_data, size_t(bp->b_bcount));
	// The residual count is cleared before bufdone, which treats the transfer as complete. The
	// buffer is not touched after that call, since completion may hand it to someone else.
	bp->b_resid = 0;
	bufdone(bp);
}

// Just the strategy step is replaced; writes and syncs go through the kernel's own routines and
// reach the media from there.
buf_ops media_bufops = {"media", bufwrite, media_strategy, bufsync};

// D_DISK is the flag by which vn_isdisk tells a disk from other character devices.
cdevsw media_devsw = [] {
	cdevsw sw{};
	sw.d_flags = D_DISK;
	sw.d_name = "md";
	return sw;
}();

// Dresses a memfs vnode up as a disk: its type, device and buffer operations are swapped in SetUp
// and put back in TearDown. The bytes live in media, not in the memfs file, which is created
// empty.
class DiskVnode : public VnodeTest {
protected:
	// 1 MiB, which is 2048 sectors of 512 bytes or 256 pages of 4096.
	static constexpr off_t MEDIA = 1 << 20;
	std::vector<uint8_t> media;
	std::vector<media_xfer> xfers;
	cdev dev{};
	vnode *vp = nullptr;
	buf_ops *saved_ops = nullptr;

	void SetUp() override
	{
		VnodeTest::SetUp();
		bogus_page_init();
		media.resize(size_t(MEDIA));
		for (size_t i = 0; i < media.size(); i++)
			media[i] = pattern(i);
		g_media = &media;
		g_media_xfers = &xfers;
		dev.si_devsw = &media_devsw;
		vp = vn_of(file("md0", 0));
		vp->v_type = VCHR;
		vp->v_rdev = &dev;
		saved_ops = vp->v_bufobj.bo_ops;
		vp->v_bufobj.bo_ops = &media_bufops;
		ASSERT_TRUE(vn_isdisk(vp, nullptr));
	}
	void TearDown() override
	{
		if (vp != nullptr) {
			(void)vinvalbuf(vp, 0, td, 0, 0);
			// The buffers were invalidated while the media operations were still in place, so none
			// is left to be sent to memfs. Type and device are restored before vrele, so that
			// memfs gets back the kind of vnode it made.
			vp->v_bufobj.bo_ops = saved_ops;
			vp->v_rdev = nullptr;
			vp->v_type = VREG;
			vrele(vp);
		}
		VnodeTest::TearDown();
	}
	void size_disk(off_t size)
	{
		ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
		vnode_pager_size_disk(vp, size, td);
		(void)VOP_UNLOCK(vp, 0, td);
	}
	// Returns null when no page is resident at that index. The object lock covers just the lookup,
	// and nothing here holds the page afterwards.
	vm_page_t lookup(vm_pindex_t i)
	{
		VM_OBJECT_LOCK(obj(vp));
		vm_page_t m = vm_page_lookup(obj(vp), i);
		VM_OBJECT_UNLOCK(obj(vp));
		return m;
	}
	bool same_as_media(const char *p, int64_t off, size_t len)
	{
		return memcmp(p, media.data() + off, len) == 0;
	}
};

TEST_F(DiskVnode, TheObjectIsSizedToTheProviderAndFollowsIt)
{
	size_disk(0);
	EXPECT_EQ(obj(vp), nullptr) << "no media size, no object";
	size_disk(MEDIA);
	ASSERT_NE(obj(vp), nullptr);
	EXPECT_EQ(obj(vp)->size, vm_pindex_t(MEDIA / PAGE_SIZE));
	EXPECT_EQ(obj(vp)->pager_private.vnp.vnp_size, vm_ooffset_t(MEDIA));
	// A page past the new end goes when the provider shrinks.
	buf *bp;
	// Sector 200 * 8 = 1600 starts at byte 819200, the start of page 200. B_RELBUF then makes
	// brelse give up the buffer while its page stays in the object.
	ASSERT_EQ(bread(vp, 200 * 8, 512, nullptr, &bp), 0);
	bp->b_flags |= B_RELBUF;
	brelse(bp);
	ASSERT_NE(lookup(200), nullptr);
	vm_object_t before = obj(vp);
	size_disk(MEDIA / 2);
	EXPECT_EQ(obj(vp), before) << "resized, not replaced";
	// Half of the media is 128 pages, so page 200 now lies past the end.
	EXPECT_EQ(obj(vp)->size, vm_pindex_t(MEDIA / 2 / PAGE_SIZE));
	EXPECT_EQ(lookup(200), nullptr);
}

TEST_F(DiskVnode, SectorBuffersShareOnePageOfTheObject)
{
	size_disk(MEDIA);
	// Sectors 8..15 are page 1: (sector read) -> valid mask after it.
	struct step { int64_t sector; uint8_t valid; } steps[] = {
		{9, 0x02}, {8, 0x03}, {15, 0x83},
	};
	// The buffers are kept until all three sectors are read. Each wires the shared page once,
	// which is why the wire count below is 3.
	std::vector<buf *> held;
	for (const auto &s : steps) {
		buf *bp;
		ASSERT_EQ(bread(vp, s.sector, 512, nullptr, &bp), 0) << s.sector;
		held.push_back(bp);
		EXPECT_TRUE(bp->b_flags & B_VMIO);
		ASSERT_EQ(bp->b_npages, 1);
		EXPECT_EQ(bp->b_pages[0], lookup(1)) << s.sector;
		EXPECT_EQ(bp->b_offset, s.sector * 512);
		EXPECT_TRUE(same_as_media(bp->b_data, s.sector * 512, 512)) << s.sector;
		// Each bit of the mask stands for 512 bytes of the page. Sector 9 is the second in page 1
		// and gives 0x02, sector 8 adds 0x01, and sector 15 adds 0x80.
		EXPECT_EQ(lookup(1)->valid, s.valid) << s.sector;
		EXPECT_EQ(xfers.size(), held.size()) << "one sector read each";
	}
	EXPECT_EQ(lookup(1)->wire_count, 3u);
	for (buf *bp : held)
		brelse(bp);
	// Released sector buffers are found again without a read.
	buf *bp;
	ASSERT_EQ(bread(vp, 9, 512, nullptr, &bp), 0);
	EXPECT_EQ(xfers.size(), held.size());
	EXPECT_TRUE(same_as_media(bp->b_data, 9 * 512, 512));
	brelse(bp);
	// A sector written through its buffer reaches the device and the page.
	ASSERT_EQ(bread(vp, 10, 512, nullptr, &bp), 0);
	memset(bp->b_data, 0xa5, 512);
	// bwrite waits for the write and releases the buffer, so bp must not be used again until the
	// next bread sets it.
	ASSERT_EQ(bwrite(bp), 0);
	EXPECT_EQ(media[10 * 512 + 17], 0xa5);
	const uint8_t *page = bytes(lookup(1));
	EXPECT_EQ(page[2 * 512 + 17], 0xa5);
	// Sector 10 is the third in the page, so its bit 0x04 joins 0x83.
	EXPECT_EQ(lookup(1)->valid, 0x87);
	EXPECT_EQ(lookup(1)->dirty, 0);
	// A page-sized buffer over the same page sees every sector as it is
	// on the device.
	ASSERT_EQ(bread(vp, 8, 4096, nullptr, &bp), 0);
	EXPECT_TRUE(same_as_media(bp->b_data, 8 * 512, 4096));
	EXPECT_EQ(lookup(1)->valid, VM_PAGE_BITS_ALL);
	brelse(bp);
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
}

TEST_F(DiskVnode, InvalidationDropsTheVmCopyUnlessOnlyAlternateBlocksGo)
{
	// (flags) -> whether the sector's page is still resident after.
	struct row { int flags; bool kept; } rows[] = {
		{V_SAVE, false}, {0, false}, {V_ALT, true}, {V_NORMAL, true},
	};
	size_disk(MEDIA);
	for (const auto &r : rows) {
		buf *bp;
		// Sector 24 starts at byte 12288, which is page 3.
		ASSERT_EQ(bread(vp, 24, 512, nullptr, &bp), 0);
		brelse(bp);
		ASSERT_NE(lookup(3), nullptr);
		ASSERT_EQ(vinvalbuf(vp, r.flags, td, 0, 0), 0);
		EXPECT_EQ(lookup(3) != nullptr, r.kept) << r.flags;
		// Whatever was dropped, the next read finds the device's bytes.
		memset(media.data() + 24 * 512, r.flags + 1, 512);
		ASSERT_EQ(bread(vp, 24, 512, nullptr, &bp), 0);
		// The media was changed behind the buffers' backs. A row that kept the page may still show
		// the old bytes, so the new ones are demanded only where the page was dropped.
		if (!r.kept)
			EXPECT_EQ(uint8_t(bp->b_data[5]), uint8_t(r.flags + 1)) << r.flags;
		// The invalidation that follows uses flags 0, which also drops a page kept by V_ALT or
		// V_NORMAL, so the next row starts without it.
		brelse(bp);
		(void)vinvalbuf(vp, 0, td, 0, 0);
	}
}

class DirObject : public VnodeTest {
protected:
	// Read when the fixture is constructed, before a test can change the global, and written back
	// in TearDown even if an assertion ends the test early.
	int saved_vmiodir = vmiodirenable;
	vnode *vp = nullptr;

	void TearDown() override
	{
		vmiodirenable = saved_vmiodir;
		if (vp != nullptr)
			vrele(vp);
		VnodeTest::TearDown();
	}
};

TEST_F(DirObject, ADirectoryReadsThroughItsObjectWhenTheSettingAllowsIt)
{
	memfs_node *d = memfs_add(rootmp, memfs_of(rootmp)->root, "d", VDIR);
	d->size = 4096;
	d->disk.resize(4096);
	for (size_t i = 0; i < d->disk.size(); i++)
		d->disk[i] = pattern(i);
	vp = vn_of(d);
	// From here the vnode's operations are those of the fixture's disk, whose block size is set to
	// match the 1024-byte reads below.
	vp->v_op = &disk_vnodeops;
	disk.bsize = 1024;
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
	vmiodirenable = 0;
	// Success does not imply an object: with the setting at 0 the call returns 0 and creates
	// nothing.
	EXPECT_EQ(vnode_create_vobject(vp, 0, td), 0);
	EXPECT_EQ(obj(vp), nullptr) << "vfs.vmiodirenable 0";
	vmiodirenable = 1;
	EXPECT_EQ(vnode_create_vobject(vp, 0, td), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	ASSERT_NE(obj(vp), nullptr);
	EXPECT_EQ(obj(vp)->size, 1u);
	buf *bp;
	ASSERT_EQ(bread(vp, 0, 1024, nullptr, &bp), 0);
	EXPECT_TRUE(bp->b_flags & B_VMIO);
	EXPECT_EQ(memcmp(bp->b_data, d->disk.data(), 1024), 0);
	VM_OBJECT_LOCK(obj(vp));
	vm_page_t m = vm_page_lookup(obj(vp), 0);
	VM_OBJECT_UNLOCK(obj(vp));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(bp->b_pages[0], m);
	// The 1024 bytes read cover the first two sectors of the page, bits 0x01 and 0x02.
	EXPECT_EQ(m->valid, 0x03);
	brelse(bp);
}

class ClusterPages : public VnodeTest {
protected:
	vnode *vp = nullptr;
	memfs_node *node = nullptr;

	void SetUp() override
	{
		VnodeTest::SetUp();
		bogus_page_init();
	}
	void TearDown() override
	{
		if (vp != nullptr)
			vrele(vp);
		VnodeTest::TearDown();
	}
	vm_page_t lookup(vm_pindex_t i)
	{
		VM_OBJECT_LOCK(obj(vp));
		vm_page_t m = vm_page_lookup(obj(vp), i);
		VM_OBJECT_UNLOCK(obj(vp));
		return m;
	}
};

TEST_F(ClusterPages, AClusterReadMovesTheDataStraightIntoTheObjectsPages)
{
	node = file("f", 32768);
	vp = vn_with_object(node);
	vp->v_op = &disk_vnodeops;
	disk.bsize = MEMFS_BSIZE;
	// Fifteen blocks follow contiguously after the one asked for, so a cluster can span sixteen
	// blocks of 1 KiB, the whole 16384-byte read.
	disk.runa = 15;
	memfs_of(rootmp)->cluster_io = true;
	std::vector<uint8_t> got(16384);
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
	int resid = 0;
	// IO_NODELOCKED tells vn_rdwr that the caller already holds the vnode lock, so it must not
	// take it again.
	ASSERT_EQ(vn_rdwr(UIO_READ, vp, got.data(), 16384, 0, UIO_SYSSPACE, IO_NODELOCKED,
	    td->td_ucred, nullptr, &resid, td), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	EXPECT_EQ(resid, 0);
	// One transfer of sixteen blocks, through the four pages behind them.
	ASSERT_EQ(disk.reads.size(), 1u);
	EXPECT_EQ(disk.reads[0].offset, 0);
	EXPECT_EQ(disk.reads[0].bytes, 16384);
	EXPECT_EQ(disk.reads[0].npages, 4);
	for (size_t i = 0; i < got.size(); i++)
		ASSERT_EQ(got[i], pattern(i)) << i;
	for (vm_pindex_t i = 0; i < 4; i++) {
		ASSERT_NE(lookup(i), nullptr);
		EXPECT_EQ(lookup(i)->valid, VM_PAGE_BITS_ALL) << i;
		EXPECT_EQ(lookup(i)->busy, 0) << i;
	}
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
}

TEST_F(ClusterPages, AReadClusterStopsAtABlockWhosePageIsPartlyValid)
{
	node = file("f", 32768);
	vp = vn_with_object(node);
	vp->v_op = &disk_vnodeops;
	disk.bsize = MEMFS_BSIZE;
	disk.runa = 15;
	memfs_of(rootmp)->cluster_io = true;
	// Page 2 (blocks 8..11) holds one valid sector someone else filled.
	VM_OBJECT_LOCK(obj(vp));
	vm_page_t m = vm_page_alloc(obj(vp), 2, VM_ALLOC_NORMAL | VM_ALLOC_NOBUSY);
	VM_OBJECT_UNLOCK(obj(vp));
	ASSERT_NE(m, nullptr);
	memset(host_phys_addr(m->phys_addr), 0, PAGE_SIZE);
	// Only the first 512 bytes of block 8 count as valid. A clustered read into this page would
	// overwrite a sector that is already good, so the cluster has to end at block 7.
	m->valid = 0x01;
	buf *bp;
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
	ASSERT_EQ(cluster_read(vp, 32768, 0, MEMFS_BSIZE, nullptr, 16384, 0, &bp), 0);
	(void)VOP_UNLOCK(vp, 0, td);
	brelse(bp);
	ASSERT_GE(disk.reads.size(), 1u);
	EXPECT_EQ(disk.reads[0].bytes, 8192) << "blocks 0..7 only";
	EXPECT_EQ(disk.reads[0].npages, 2);
}

TEST_F(ClusterPages, AWriteClusterWritesTheComponentsPages)
{
	node = file("f", 32768);
	vp = vn_with_object(node);
	memfs_of(rootmp)->bmap_run = 15;
	ASSERT_EQ(vn_lock(vp, LK_EXCLUSIVE, td), 0);
	for (int64_t lbn = 0; lbn < 8; lbn++) {
		buf *bp = getblk(vp, lbn, MEMFS_BSIZE, 0, 0, 0);
		ASSERT_TRUE(bp->b_flags & B_VMIO);
		// Write clustering joins buffers whose device addresses are adjacent, so each one needs
		// its physical block before it is released.
		ASSERT_EQ(VOP_BMAP(vp, lbn, nullptr, &bp->b_blkno, nullptr, nullptr), 0);
		memset(bp->b_data, int(0x30 + lbn), MEMFS_BSIZE);
		// The whole block was just overwritten without a read, so its part of the page is marked
		// valid, and clean because the buffer now carries the dirty data.
		vfs_bio_set_validclean(bp, 0, MEMFS_BSIZE);
		bp->b_flags |= B_CLUSTEROK;
		bdwrite(bp);
	}
	// Taken after the delayed writes, so that only transfers started by cluster_wbuild are
	// counted.
	size_t before = memfs_of(rootmp)->transfers.size();
	EXPECT_EQ(cluster_wbuild(vp, MEMFS_BSIZE, 0, 8), 8 * MEMFS_BSIZE);
	(void)VOP_UNLOCK(vp, 0, td);
	const auto &t = memfs_of(rootmp)->transfers;
	ASSERT_EQ(t.size(), before + 1) << "one transfer for the eight blocks";
	EXPECT_EQ(t.back().cmd, BIO_WRITE);
	EXPECT_EQ(t.back().bytes, 8 * MEMFS_BSIZE);
	// Each block carries its own value, so a block written to the wrong place would show: byte
	// 2048 belongs to block 2 and must be 0x32.
	for (size_t i = 0; i < 8 * size_t(MEMFS_BSIZE); i++)
		ASSERT_EQ(node->disk[i], uint8_t(0x30 + i / MEMFS_BSIZE)) << i;
	for (vm_pindex_t i = 0; i < 2; i++) {
		EXPECT_EQ(lookup(i)->busy, 0) << i;
		EXPECT_EQ(lookup(i)->dirty, 0) << i;
	}
	EXPECT_EQ(obj(vp)->paging_in_progress, 0);
	EXPECT_EQ(vp->v_bufobj.bo_dirty.bv_cnt, 0);
}

} // namespace

} // namespace kernel
