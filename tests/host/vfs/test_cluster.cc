// Clustered reads and writes and the buffer daemon's flushing pass,
// against memfs, whose strategy records every transfer: which transfers
// the cluster code makes, that the data survives them byte for byte, and
// that no buffer is left busy.

#include <cstring>
#include <random>
#include <vector>

#include "sys/uio.h"
#include "vfs_fixture.h"
#include "vm/vm_pager.h"

namespace kernel {

void bufinit_limits();

namespace {

using transfer = memfs_mount::transfer;
constexpr int BS = MEMFS_BSIZE;

class Cluster : public VfsTest {
protected:
	memfs_node *node = nullptr;
	vnode *vp = nullptr;
	memfs_mount *fs = nullptr;
	long saved_malloc_space = 0;
	int saved_write_behind = 0;

	void SetUp() override
	{
		VfsTest::SetUp();
		cluster_pbuf_pool_boot();
		// Small heap-backed buffers never cluster: use windows only.
		saved_malloc_space = maxbufmallocspace;
		maxbufmallocspace = 0;
		saved_write_behind = write_behind;
		fs = memfs_of(rootmp);
		vp = add_file("data", &node);
		ASSERT_NE(vp, nullptr);
	}

	void TearDown() override
	{
		put_file(vp);
		maxbufmallocspace = saved_malloc_space;
		write_behind = saved_write_behind;
		EXPECT_EQ(cluster_pbuf_freecnt, nswbuf / 2) << "pager buffers left out";
		VfsTest::TearDown();
	}

	// Reads or writes with the sequential count the descriptor layer
	// would pass (0: random).
	int rw(int dir, off_t off, void *data, int len, int seqcount = 0)
	{
		int resid = 0;
		int error = vn_rdwr(dir, vp, data, len, off, UIO_SYSSPACE, seqcount << 16,
		    td->td_ucred, nullptr, &resid, td);
		return error != 0 ? -error : len - resid;
	}

	// A file of nblocks blocks with a known pattern, written and flushed
	// without clustering, with no buffer left in memory.
	std::vector<uint8_t> make_file(int nblocks)
	{
		std::vector<uint8_t> data(size_t(nblocks) * BS);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = uint8_t(i * 7 + i / BS);
		fs->cluster_io = false;
		EXPECT_EQ(rw(UIO_WRITE, 0, data.data(), int(data.size())), int(data.size()));
		drop_buffers();
		fs->transfers.clear();
		return data;
	}

	void drop_buffers()
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		EXPECT_EQ(vinvalbuf(vp, V_SAVE, td, 0, 0), 0);
		(void)VOP_UNLOCK(vp, 0, td);
	}

	std::vector<transfer> of(int cmd)
	{
		std::vector<transfer> out;
		for (const transfer &t : fs->transfers)
			if (t.cmd == cmd)
				out.push_back(t);
		return out;
	}
};

TEST_F(Cluster, SequentialReadsMoveRunsAndNeverPassTheEnd)
{
	std::vector<uint8_t> want = make_file(20);
	fs->cluster_io = true;
	fs->bmap_run = 63;
	std::vector<uint8_t> got(want.size());
	for (int off = 0; off < int(want.size()); off += 2 * BS)
		ASSERT_EQ(rw(UIO_READ, off, got.data() + off, 2 * BS, 8), 2 * BS) << off;
	EXPECT_EQ(got, want);
	std::vector<transfer> reads = of(BIO_READ);
	ASSERT_FALSE(reads.empty());
	EXPECT_EQ(reads[0], (transfer{BIO_READ, 0, 2 * BS}));
	long covered = 0, largest = 0;
	for (const transfer &t : reads) {
		EXPECT_LE(t.offset + t.bytes, long(want.size())) << "read-ahead past the end";
		covered += t.bytes;
		largest = t.bytes > largest ? t.bytes : largest;
	}
	// Every block read once, most of them in multi-block transfers.
	EXPECT_EQ(covered, long(want.size()));
	EXPECT_GE(largest, 4 * BS);
	EXPECT_LT(reads.size(), 10u);
}

TEST_F(Cluster, EveryStartedReadIsAnInputBlockOfTheProcess)
{
	std::vector<uint8_t> want = make_file(20);
	fs->cluster_io = true;
	fs->bmap_run = 63;
	const uint32_t *ru = td->td_proc->p_stats->p_ru;
	uint32_t before = ru[RU_INBLOCK];
	std::vector<uint8_t> got(want.size());
	for (int off = 0; off < int(want.size()); off += 2 * BS)
		ASSERT_EQ(rw(UIO_READ, off, got.data() + off, 2 * BS, 8), 2 * BS) << off;
	// The synchronous cluster and each read-ahead cluster are one input each.
	size_t reads = of(BIO_READ).size();
	ASSERT_GT(reads, 1u);
	EXPECT_EQ(ru[RU_INBLOCK] - before, reads);
	// Reading it again from the cache starts nothing and charges nothing.
	uint32_t cached = ru[RU_INBLOCK];
	ASSERT_EQ(rw(UIO_READ, 0, got.data(), 2 * BS, 8), 2 * BS);
	EXPECT_EQ(of(BIO_READ).size(), reads);
	EXPECT_EQ(ru[RU_INBLOCK], cached);
}

TEST_F(Cluster, RandomReaderGetsNoReadAhead)
{
	std::vector<uint8_t> want = make_file(16);
	fs->cluster_io = true;
	fs->bmap_run = 63;
	uint8_t b[100];
	ASSERT_EQ(rw(UIO_READ, 5 * BS + 10, b, 100), 100);
	EXPECT_EQ(memcmp(b, want.data() + 5 * BS + 10, 100), 0);
	EXPECT_EQ(fs->transfers, (std::vector<transfer>{{BIO_READ, 5 * BS, BS}}));
	// Cached now: a random reader of it causes no transfer at all.
	fs->transfers.clear();
	ASSERT_EQ(rw(UIO_READ, 5 * BS, b, 100), 100);
	EXPECT_TRUE(fs->transfers.empty());
}

TEST_F(Cluster, ReadClusterStopsAtABlockAlreadyValid)
{
	std::vector<uint8_t> want = make_file(8);
	fs->cluster_io = true;
	fs->bmap_run = 63;
	uint8_t b[BS];
	ASSERT_EQ(rw(UIO_READ, 3 * BS, b, BS), BS);	// block 3 valid in memory
	// Change the disk under block 3: a cluster that covered it would
	// overwrite the cached copy with this.
	node->disk[3 * BS] ^= 0xff;
	fs->transfers.clear();
	std::vector<uint8_t> got(8 * BS);
	ASSERT_EQ(rw(UIO_READ, 0, got.data(), 8 * BS), 8 * BS);
	EXPECT_EQ(got, want);
	ASSERT_FALSE(fs->transfers.empty());
	EXPECT_EQ(fs->transfers[0], (transfer{BIO_READ, 0, 3 * BS}));
}

// A block that cannot join the cluster (here: its new buffer comes from
// the heap, because heap space for small buffers opened up after the first
// block's buffer was made) is read on its own later, never taken for a
// cached block with the bytes its memory last held.
TEST_F(Cluster, ABlockLeftOutOfAReadClusterIsReadLater)
{
	std::vector<uint8_t> want = make_file(8);
	fs->cluster_io = true;
	fs->bmap_run = 63;
	fs->on_bmap = [] { maxbufmallocspace = bufmallocspace + 64 * BS; };
	std::vector<uint8_t> got(8 * BS);
	EXPECT_EQ(rw(UIO_READ, 0, got.data(), 8 * BS), 8 * BS);
	fs->on_bmap = nullptr;
	for (int b = 0; b < 8; b++)
		EXPECT_EQ(memcmp(got.data() + b * BS, want.data() + b * BS, BS), 0) << "block " << b;
	// Every block came from the disk.
	long covered = 0;
	for (const transfer &t : of(BIO_READ))
		covered += t.bytes;
	EXPECT_EQ(covered, 8 * BS);
}

TEST_F(Cluster, WriteBehindAsSet)
{
	struct Case {
		int write_behind;
		std::vector<transfer> writes;	// while writing, before any flush
	};
	const Case cases[] = {
		// Clusters of four blocks, the largest transfer here.
		{1, {{BIO_WRITE, 0, 4 * BS}, {BIO_WRITE, 4 * BS, 4 * BS}, {BIO_WRITE, 8 * BS, 4 * BS}}},
		// Backed off: each finished run writes the one before it.
		{2, {{BIO_WRITE, 0, 4 * BS}, {BIO_WRITE, 4 * BS, 4 * BS}}},
		// Off: the finished clusters stay delayed for the daemon.
		{0, {}},
	};
	rootmp->mnt_iosize_max = 4 * BS;
	for (const Case &c : cases) {
		std::vector<uint8_t> data = make_file(12);
		fs->cluster_io = true;
		fs->bmap_run = 63;
		write_behind = c.write_behind;
		for (auto &x : data)
			x = uint8_t(x + 1);
		for (int b = 0; b < 12; b++)
			ASSERT_EQ(rw(UIO_WRITE, b * BS, data.data() + b * BS, BS, 16), BS);
		EXPECT_EQ(of(BIO_WRITE), c.writes) << "write_behind " << c.write_behind;
		drop_buffers();
		EXPECT_EQ(std::vector<uint8_t>(node->disk.begin(), node->disk.begin() + 12 * BS), data)
		    << "write_behind " << c.write_behind;
	}
}

TEST_F(Cluster, WriteBlockZeroResetsTheClusterState)
{
	make_file(4);
	fs->cluster_io = true;
	fs->bmap_run = 3;
	vp->v_cstart = 7;
	vp->v_lastw = 9;
	vp->v_clen = 2;
	vp->v_lasta = 99;
	uint8_t b[BS] = {1};
	ASSERT_EQ(rw(UIO_WRITE, 0, b, BS, 16), BS);
	EXPECT_EQ(vp->v_cstart, 0);
	EXPECT_EQ(vp->v_lastw, 0);
	EXPECT_EQ(vp->v_clen, 3);
	EXPECT_EQ(vp->v_lasta, 0);
}

TEST_F(Cluster, WbuildOfARunWithAHoleWritesTwoClusters)
{
	std::vector<uint8_t> data = make_file(8);
	for (auto &x : data)
		x = uint8_t(~x);
	// Delayed writes of blocks 0..7, mapped; then block 4 leaves memory.
	for (int b = 0; b < 8; b++) {
		buf *bp = getblk(vp, b, BS, 0, 0, 0);
		memcpy(bp->b_data, data.data() + b * BS, BS);
		bp->b_flags |= B_CLUSTEROK;
		bdwrite(bp);
	}
	buf *hole = getblk(vp, 4, BS, 0, 0, 0);
	hole->b_flags |= B_INVAL | B_NOCACHE;
	brelse(hole);
	fs->transfers.clear();
	EXPECT_EQ(cluster_wbuild(vp, BS, 0, 8), 7 * BS);
	EXPECT_EQ(fs->transfers, (std::vector<transfer>{{BIO_WRITE, 0, 4 * BS},
	    {BIO_WRITE, 5 * BS, 3 * BS}}));
	for (int b : {0, 1, 2, 3, 5, 6, 7})
		EXPECT_EQ(memcmp(node->disk.data() + b * BS, data.data() + b * BS, BS), 0) << b;
	EXPECT_EQ(vp->v_bufobj.bo_dirty.bv_cnt, 0);
}

TEST_F(Cluster, FailedClusterWriteKeepsEveryComponentDirty)
{
	std::vector<uint8_t> data = make_file(4);
	for (int b = 0; b < 4; b++) {
		buf *bp = getblk(vp, b, BS, 0, 0, 0);
		memset(bp->b_data, 0x5a, BS);
		bp->b_flags |= B_CLUSTEROK;
		bdwrite(bp);
	}
	fs->fail_writes = 1;
	fs->transfers.clear();
	(void)cluster_wbuild(vp, BS, 0, 4);
	EXPECT_EQ(fs->transfers.size(), 1u);
	EXPECT_EQ(vp->v_bufobj.bo_dirty.bv_cnt, 4) << "a failed write lost data";
	EXPECT_EQ(numdirtybuffers, 4);
	drop_buffers();
	for (int i = 0; i < 4 * BS; i++)
		ASSERT_EQ(node->disk[size_t(i)], 0x5a) << i;
}

TEST_F(Cluster, FlushingPassWritesDownToTheLowMarkInClusters)
{
	make_file(24);
	int saved_lo = lodirtybuffers;
	for (int b = 0; b < 24; b++) {
		buf *bp = getblk(vp, b, BS, 0, 0, 0);
		memset(bp->b_data, b, BS);
		bp->b_flags |= B_CLUSTEROK;
		bdwrite(bp);
	}
	ASSERT_EQ(numdirtybuffers, 24);
	lodirtybuffers = 4;
	int flushed = flushbufqueues(0);
	lodirtybuffers = saved_lo;
	EXPECT_GT(flushed, 0);
	EXPECT_LE(numdirtybuffers, 4);
	// Neighbours went out together.
	std::vector<transfer> writes = of(BIO_WRITE);
	ASSERT_FALSE(writes.empty());
	long largest = 0;
	for (const transfer &t : writes)
		largest = t.bytes > largest ? t.bytes : largest;
	EXPECT_GT(largest, BS);
	EXPECT_LT(writes.size(), size_t(24 - 4));
	drop_buffers();
	for (int b = 0; b < 24; b++)
		ASSERT_EQ(node->disk[size_t(b) * BS + 17], uint8_t(b)) << b;
	EXPECT_EQ(runningbufspace, 0);
}

TEST_F(Cluster, RandomClusteredIoMatchesAReferenceArray)
{
	fs->cluster_io = true;
	fs->bmap_run = 15;
	constexpr size_t MAXSIZE = 96 * BS;
	std::vector<uint8_t> ref;
	std::vector<uint8_t> tmp(MAXSIZE);
	std::mt19937 rng(777);
	for (int step = 0; step < 600; step++) {
		int op = int(rng() % 10);
		int seq = (rng() & 1) ? 0 : 32;
		if (op < 5) {
			size_t off = (rng() & 1) ? (rng() % 96) * BS : rng() % MAXSIZE;
			size_t len = 1 + rng() % (8 * BS);
			if (off + len > MAXSIZE)
				len = MAXSIZE - off;
			for (size_t i = 0; i < len; i++)
				tmp[i] = uint8_t(rng());
			ASSERT_EQ(rw(UIO_WRITE, off_t(off), tmp.data(), int(len), seq), int(len)) << step;
			if (ref.size() < off + len)
				ref.resize(off + len);
			memcpy(ref.data() + off, tmp.data(), len);
		} else if (op < 8) {
			size_t off = rng() % MAXSIZE;
			size_t len = 1 + rng() % (12 * BS);
			int got = rw(UIO_READ, off_t(off), tmp.data(), int(len), seq);
			size_t want = off >= ref.size() ? 0 : std::min(len, ref.size() - off);
			ASSERT_EQ(got, int(want)) << step;
			if (want != 0)	// an empty reference's data() may be null
				ASSERT_EQ(memcmp(tmp.data(), ref.data() + off, want), 0) << step;
		} else if (op == 8) {
			(void)flushbufqueues(0);
		} else {
			drop_buffers();
		}
	}
	drop_buffers();
	std::vector<uint8_t> all(ref.size());
	ASSERT_EQ(rw(UIO_READ, 0, all.data(), int(all.size()), 32), int(all.size()));
	EXPECT_EQ(all, ref);
}

TEST(BufLimits, SizingFollowsMemory)
{
	struct Case {
		long pages;
		int nbuf, nswbuf;
	};
	const Case cases[] = {
		{16384, 1010, 252},
		{131072, 3941, 256},
		{262144, 4480, 256},	// capped by kern.maxbcache
		{1024, 50, 16},
	};
	int saved_nbuf = nbuf, saved_nswbuf = nswbuf;
	for (const Case &c : cases) {
		nbuf = 0;
		(void)kern_vfs_bio_buffer_alloc(0, c.pages);
		EXPECT_EQ(nbuf, c.nbuf) << c.pages;
		EXPECT_EQ(nswbuf, c.nswbuf) << c.pages;
	}
	nbuf = saved_nbuf;
	nswbuf = saved_nswbuf;
}

TEST(BufLimits, MarksFollowTheBufferCount)
{
	vfs_test_boot();
	int saved_nbuf = nbuf;
	long s_max = maxbufspace, s_hi = hibufspace, s_lo = lobufspace, s_malloc = maxbufmallocspace;
	int s_hid = hidirtybuffers, s_lod = lodirtybuffers, s_thresh = dirtybufthresh;
	int s_lof = lofreebuffers, s_hif = hifreebuffers;
	nbuf = 1010;
	bufinit_limits();
	EXPECT_EQ(maxbufspace, 16547840);
	EXPECT_EQ(hibufspace, 15892480);
	EXPECT_EQ(lobufspace, 15826944);
	EXPECT_EQ(hidirtybuffers, 272);
	EXPECT_EQ(dirtybufthresh, 244);
	EXPECT_EQ(lodirtybuffers, 136);
	EXPECT_EQ(maxbufmallocspace, 794624);
	EXPECT_EQ(lofreebuffers, 61);
	EXPECT_EQ(hifreebuffers, 122);
	EXPECT_EQ(lorunningspace, 524288);
	EXPECT_EQ(hirunningspace, 1048576);
	nbuf = saved_nbuf;
	maxbufspace = s_max;
	hibufspace = s_hi;
	lobufspace = s_lo;
	maxbufmallocspace = s_malloc;
	hidirtybuffers = s_hid;
	lodirtybuffers = s_lod;
	dirtybufthresh = s_thresh;
	lofreebuffers = s_lof;
	hifreebuffers = s_hif;
}

} // namespace
} // namespace kernel
