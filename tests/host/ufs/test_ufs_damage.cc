// Damaged volumes: a mount or a read of what the damage touches fails
// with EINVAL or EIO and a console message; nothing reads past a buffer
// and nothing panics.

#include "ufs_fixture.h"

#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {
namespace {

class UfsDamageTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	void SetUp() override
	{
		UfsTest::SetUp();
		disk.image = read_image(GetParam());
		ASSERT_FALSE(disk.image.empty());
	}

	superblock *disk_sb() { return reinterpret_cast<superblock *>(disk.image.data() + SBLOCK_UFS1); }

	// Byte offset on the disk of a path's dinode, and of a directory's first block.
	uint64_t dinode_offset(const char *path)
	{
		EXPECT_EQ(mount_disk(), 0);
		vnode *vp;
		EXPECT_EQ(lookup(path, &vp, NOFOLLOW), 0);
		superblock *f = fs();
		uint32_t ino = VTOI(vp)->i_inum;
		uint64_t off = uint64_t(frag_to_sector(f, ino_to_frag(f, ino))) * DEV_BSIZE +
		    ino_in_block(f, ino) * (f->fs_magic_number == FS_UFS2_MAGIC ? 256u : 128u);
		vrele(vp);
		unmount();
		return off;
	}

	// The most bytes a file of the volume can hold.
	uint64_t file_size_limit()
	{
		EXPECT_EQ(mount_disk(), 0);
		uint64_t limit = ffs_file_size_limit(fs());
		unmount();
		disk.detach();
		return limit;
	}

	uint64_t first_block_offset(const char *path)
	{
		EXPECT_EQ(mount_disk(), 0);
		vnode *vp;
		EXPECT_EQ(lookup(path, &vp, NOFOLLOW), 0);
		int64_t daddr = -1;
		EXPECT_EQ(VOP_BMAP(vp, 0, nullptr, &daddr, nullptr, nullptr), 0);
		vrele(vp);
		unmount();
		return uint64_t(daddr) * DEV_BSIZE;
	}

	// The entry of name in the directory block at off.
	direct *find_entry(uint64_t off, const std::string &name)
	{
		for (int p = 0; p < 4096;) {
			auto *ep = reinterpret_cast<direct *>(disk.image.data() + off + uint64_t(p));
			if (ep->d_reclen == 0)
				return nullptr;
			if (ep->d_ino != 0 && std::string(ep->d_name, ep->d_namlen) == name)
				return ep;
			p += ep->d_reclen;
		}
		return nullptr;
	}

	bool console_has(const char *text)
	{
		return strstr(host_console_text(), text) != nullptr;
	}

	// Mounted again after the damage, a write of 100 bytes at off into
	// /one is refused with EIO, reports text and marks the volume as
	// needing repair.
	void expect_write_refused(uint64_t off, const char *text)
	{
		host_console_clear();
		ASSERT_EQ(mount_disk(true), 0);
		vnode *vp;
		ASSERT_EQ(lookup("/one", &vp), 0);
		EXPECT_EQ(write_pattern(vp, off, 100, 1), EIO);
		vrele(vp);
		EXPECT_TRUE(console_has(text)) << host_console_text();
		EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
		unmount();
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsDamageTest, ::testing::Values("ufs1.img", "ufs2.img"));

TEST_P(UfsDamageTest, ImpossibleSuperblocksAreRefused)
{
	struct mutation {
		const char *what;
		void (*apply)(superblock *);
		const char *message;
	} cases[] = {
	    {"block size not a power of two", [](superblock *s) { s->fs_block_size = 6144; },
	     "block size"},
	    {"fragment size not a power of two", [](superblock *s) { s->fs_frag_size = 768; },
	     "fragment size"},
	    {"fragments per block 3", [](superblock *s) { s->fs_frags_per_block = 3; },
	     "fragments per block"},
	    {"group count overflows", [](superblock *s) {
	         s->fs_cg_count = 0x40000000; s->fs_inodes_per_cg = 0x1000; }, "group counts"},
	    {"no groups", [](superblock *s) { s->fs_cg_count = 0; }, "group counts"},
	    {"summary area past the volume", [](superblock *s) {
	         s->fs_summary_frag = s->fs_total_frags;
	         s->fs_old_summary_frag = int32_t(s->fs_total_frags); }, "summary area"},
	    // Its end computed from the start overflowed 64 bits and came out
	    // inside the volume.
	    {"summary area at the last fragment address", [](superblock *s) {
	         s->fs_summary_frag = INT64_MAX;
	         s->fs_old_summary_frag = INT32_MAX; }, "summary area"},
	    {"summary area larger than the groups need", [](superblock *s) {
	         s->fs_summary_size = 1 << 30; }, "summary area"},
	    // Before, a read-write mount locked the superblock's buffer twice
	    // writing them back ("lockmgr: locking against myself").
	    {"summary area over the superblock", [](superblock *s) {
	         int64_t at = s->fs_magic_number == FS_UFS1_MAGIC ? SBLOCK_UFS1 : SBLOCK_UFS2;
	         s->fs_summary_frag = at / s->fs_frag_size;
	         s->fs_old_summary_frag = int32_t(s->fs_summary_frag); }, "summary area"},
	    {"superblock size past what was read", [](superblock *s) { s->fs_sb_size = 65536; },
	     "superblock size"},
	    {"in-inode link limit past the inode", [](superblock *s) { s->fs_max_symlink_len = 4096; },
	     "symbolic link limit"},
	    {"block shift disagrees", [](superblock *s) { s->fs_block_shift = 20; },
	     "shifts and masks"},
	    {"pointers per block disagree", [](superblock *s) { s->fs_ptrs_per_block = 1 << 20; },
	     "entries per block"},
	};
	std::vector<uint8_t> pristine = disk.image;
	for (const mutation &m : cases) {
		SCOPED_TRACE(m.what);
		disk.image = pristine;
		m.apply(disk_sb());
		host_console_clear();
		EXPECT_EQ(mount_disk(), EINVAL);
		EXPECT_TRUE(console_has("bad superblock")) << host_console_text();
		EXPECT_TRUE(console_has(m.message)) << host_console_text();
	}
	disk.image = pristine;
	EXPECT_EQ(mount_disk(), 0);
}

TEST_P(UfsDamageTest, AVolumeWithoutASuperblockIsRefused)
{
	struct { int32_t block_size; bool ok; } cases[] = {
	    {1375, false}, {65537, false}, {-4096, false}, {4096, true}};
	std::vector<uint8_t> pristine = disk.image;
	for (auto &c : cases) {
		disk.image = pristine;
		disk_sb()->fs_block_size = c.block_size;
		host_console_clear();
		int error = mount_disk();
		if (c.ok) {
			EXPECT_EQ(error, 0);
			unmount();
		} else {
			EXPECT_EQ(error, EINVAL) << c.block_size;
			EXPECT_TRUE(console_has("no UFS superblock")) << host_console_text();
		}
	}
	disk.image = pristine;
	disk_sb()->fs_magic_number = 0x12345678;
	EXPECT_EQ(mount_disk(), EINVAL);
	disk.image.resize(4096);	// smaller than any superblock place
	EXPECT_EQ(mount_disk(), EIO);
}

TEST_P(UfsDamageTest, MangledDirectoryEntriesAreSkippedAndReported)
{
	uint64_t many = first_block_offset("/many");
	std::vector<uint8_t> pristine = disk.image;
	struct mutation {
		const char *what;
		void (*apply)(direct *);
	} cases[] = {
	    {"record length 0", [](direct *ep) { ep->d_reclen = 0; }},
	    {"record length not 4-aligned", [](direct *ep) { ep->d_reclen = 14; }},
	    {"record length past the chunk", [](direct *ep) { ep->d_reclen = 2000; }},
	    {"name past the entry", [](direct *ep) { ep->d_namlen = 250; }},
	};
	// The third entry of the first chunk, after "." and "..".
	auto *dot = reinterpret_cast<direct *>(disk.image.data() + many);
	auto *third = reinterpret_cast<direct *>(disk.image.data() + many + dot->d_reclen +
	    reinterpret_cast<direct *>(disk.image.data() + many + dot->d_reclen)->d_reclen);
	std::string victim = "/many/" + std::string(third->d_name, third->d_namlen);
	size_t victim_at = size_t(reinterpret_cast<uint8_t *>(third) - disk.image.data());
	std::string last = "/many/entry_0999_" + std::string(39, 'x');
	ASSERT_NE(victim, last);
	for (const mutation &m : cases) {
		SCOPED_TRACE(m.what);
		disk.image = pristine;
		m.apply(reinterpret_cast<direct *>(disk.image.data() + victim_at));
		host_console_clear();
		ASSERT_EQ(mount_disk(), 0);
		vnode *vp;
		EXPECT_EQ(lookup(victim, &vp), ENOENT);
		EXPECT_TRUE(console_has("mangled entry")) << host_console_text();
		// The chunks after the damaged one are still searched.
		ASSERT_EQ(lookup(last, &vp), 0);
		vrele(vp);
		unmount();
	}
}

// A directory's size past the blocks it holds is damage: a search ends
// where the blocks do, reports that once instead of a "mangled entry" for
// every chunk of the holes, and finds what the blocks hold; a new entry
// goes inside the blocks or is refused, never past the size.
TEST_P(UfsDamageTest, ADirectoryLargerThanItsBlocksIsWalkedToItsBlocks)
{
	bool ufs2 = std::string(GetParam()) == "ufs2.img";
	uint64_t off = dinode_offset("/many");
	std::vector<uint8_t> pristine = disk.image;
	// (Past the limit is no size at all: AnInodeOfImpossibleSizeIsNotUsed.)
	const uint64_t sizes[] = {uint64_t(1) << 20, uint64_t(1) << 36, file_size_limit()};
	for (uint64_t size : sizes) {
		SCOPED_TRACE(size);
		disk.image = pristine;
		if (ufs2)
			reinterpret_cast<ffs2_dinode *>(disk.image.data() + off)->dn_size = size;
		else
			reinterpret_cast<ffs1_dinode *>(disk.image.data() + off)->dn_size = size;
		host_console_clear();
		ASSERT_EQ(mount_disk(true), 0);
		vnode *vp;
		EXPECT_EQ(lookup("/many/absent", &vp), ENOENT);
		EXPECT_TRUE(console_has("directory larger than its blocks")) << host_console_text();
		EXPECT_FALSE(console_has("mangled entry")) << host_console_text();
		ASSERT_EQ(lookup("/many/entry_0999_" + std::string(39, 'x'), &vp), 0);
		vrele(vp);
		// Room for a new entry is taken only inside the blocks.
		nameidata nd;
		std::string longname = "/many/" + std::string(250, 'n');
		NDINIT(&nd, CREATE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, longname.c_str(), td);
		int error = namei(&nd);
		if (error != EIO) {
			ASSERT_EQ(error, 0);
			inode *dp = VTOI(nd.ni_dvp);
			EXPECT_LE(uint64_t(dp->i_lookup_offset) + uint64_t(dp->i_lookup_count),
			    DIP_blocks(dp) * DEV_BSIZE);
			NDFREE(&nd, NDF_ONLY_PNBUF);
			vput(nd.ni_dvp);
		}
		unmount();
	}
}

// A directory claiming both a huge size and as many blocks: the walk ends
// at the first hole after its real blocks, reported once, and the names
// before it are still found.
TEST_P(UfsDamageTest, ADirectoryWalkEndsAtAHole)
{
	bool ufs2 = std::string(GetParam()) == "ufs2.img";
	uint64_t off = dinode_offset("/many");
	const uint64_t limit = file_size_limit();
	if (ufs2) {
		auto *d = reinterpret_cast<ffs2_dinode *>(disk.image.data() + off);
		d->dn_size = limit;
		d->dn_blocks = ~uint64_t(0);
	} else {
		auto *d = reinterpret_cast<ffs1_dinode *>(disk.image.data() + off);
		d->dn_size = limit;
		d->dn_blocks = INT32_MAX;
	}
	host_console_clear();
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	EXPECT_EQ(lookup("/many/absent", &vp), ENOENT);
	const char *text = host_console_text();
	const char *first = strstr(text, "hole in directory");
	ASSERT_NE(first, nullptr) << text;
	EXPECT_EQ(strstr(first + 1, "hole in directory"), nullptr) << "reported once";
	// The last real block is read whole, its tail past the old end
	// reported as mangled chunks; no more than a block holds.
	int mangled = 0;
	for (const char *p = text; (p = strstr(p, "mangled entry")) != nullptr; p++)
		mangled++;
	EXPECT_LE(mangled, MAXBSIZE_UFS / DIRBLKSIZ);
	ASSERT_EQ(lookup("/many/entry_0999_" + std::string(39, 'x'), &vp), 0);
	vrele(vp);
}

TEST_P(UfsDamageTest, InodeNumbersPastTheLastGroupAreRefused)
{
	uint64_t root = first_block_offset("/");
	direct *ep = find_entry(root, "one");
	ASSERT_NE(ep, nullptr);
	ep->d_ino = 0x7ffffff0;
	host_console_clear();
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	EXPECT_EQ(lookup("/one", &vp), EINVAL);
	EXPECT_TRUE(console_has("out of range")) << host_console_text();
}

// A root inode that is not a directory (here a link, a file, a free
// inode) refuses the mount: lookups through the mount point would
// otherwise act on the covering file system, a link being followed from
// the covered directory's parent.
TEST_P(UfsDamageTest, ARootThatIsNotADirectoryRefusesTheMount)
{
	uint64_t root = dinode_offset("/");
	for (uint16_t mode : {uint16_t(IFLNK | 0777), uint16_t(IFREG | 0644), uint16_t(0)}) {
		SCOPED_TRACE(mode);
		uint16_t was;
		memcpy(&was, disk.image.data() + root, 2);
		memcpy(disk.image.data() + root, &mode, 2);
		for (bool rw : {false, true}) {
			host_console_clear();
			EXPECT_EQ(mount_disk(rw), EINVAL);
			EXPECT_TRUE(console_has("root inode is not a directory")) << host_console_text();
		}
		memcpy(disk.image.data() + root, &was, 2);
	}
	ASSERT_EQ(mount_disk(true), 0);
}

// Sizes a file of the volume cannot have, soft updates' own "no write in
// progress" among them (all ones; on UFS2 an extended area of -1 bytes,
// or past its blocks): the inode is not used, its lookup gives EIO and
// the volume is marked for a check. The root's refuses the mount.
TEST_P(UfsDamageTest, AnInodeOfImpossibleSizeIsNotUsed)
{
	const bool ufs2 = std::string(GetParam()) == "ufs2.img";
	const uint64_t limit = file_size_limit();
	const uint64_t one = dinode_offset("/one");
	const uint64_t root = dinode_offset("/");
	const std::vector<uint8_t> clean = disk.image;
	struct {
		const char *what;
		uint64_t size;
		int32_t ext_size;	// UFS2 only
	} cases[] = {
	    {"size of all ones", UINT64_MAX, 0},
	    {"one byte past the volume's limit", limit + 1, 0},
	    {"top bit set", (uint64_t(1) << 63) + 4096 * 2 + 100, 0},
	    {"extended area of -1 bytes", 1, -1},
	    {"extended area past its blocks", 1, int32_t(UFS_NXADDR * 65536 + 1)},
	};
	for (auto &c : cases) {
		if (c.ext_size != 0 && !ufs2)
			continue;
		for (uint64_t off : {one, root}) {
			SCOPED_TRACE(std::string(c.what) + (off == root ? " (root)" : ""));
			disk.image = clean;
			if (ufs2) {
				auto *dp = reinterpret_cast<ffs2_dinode *>(disk.image.data() + off);
				dp->dn_size = c.size;
				dp->dn_ext_size = c.ext_size;
			} else {
				reinterpret_cast<ffs1_dinode *>(disk.image.data() + off)->dn_size = c.size;
			}
			host_console_clear();
			if (off == root) {
				EXPECT_EQ(mount_disk(), EIO);
				EXPECT_TRUE(console_has("impossible size")) << host_console_text();
				continue;
			}
			ASSERT_EQ(mount_disk(), 0);
			vnode *vp;
			EXPECT_EQ(lookup("/one", &vp), EIO);
			EXPECT_TRUE(console_has("impossible size")) << host_console_text();
			EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
			unmount();
			disk.detach();
		}
	}
	// At the limit the file is whole.
	disk.image = clean;
	if (ufs2)
		reinterpret_cast<ffs2_dinode *>(disk.image.data() + one)->dn_size = limit;
	else
		reinterpret_cast<ffs1_dinode *>(disk.image.data() + one)->dn_size = limit;
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/one", &vp), 0);
	EXPECT_EQ(VTOI(vp)->i_size, limit);
	vrele(vp);
}

TEST_P(UfsDamageTest, BlockPointersPastTheVolumeGiveEio)
{
	bool ufs2 = std::string(GetParam()) == "ufs2.img";
	uint64_t block_ino = dinode_offset("/block");
	uint64_t indir_ino = dinode_offset("/double_indirect");
	uint8_t *d = disk.image.data();
	if (ufs2) {
		reinterpret_cast<ffs2_dinode *>(d + block_ino)->dn_direct[0] = int64_t(1) << 40;
		reinterpret_cast<ffs2_dinode *>(d + indir_ino)->dn_indirect[1] = -5;
	} else {
		reinterpret_cast<ffs1_dinode *>(d + block_ino)->dn_direct[0] = 0x7fffff00;
		reinterpret_cast<ffs1_dinode *>(d + indir_ino)->dn_indirect[1] = -5;
	}
	host_console_clear();
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	std::vector<uint8_t> data;
	ASSERT_EQ(lookup("/block", &vp), 0);
	EXPECT_EQ(read_file(vp, 0, 100, &data), EIO);
	vrele(vp);
	EXPECT_TRUE(console_has("outside the volume")) << host_console_text();
	ASSERT_EQ(lookup("/double_indirect", &vp), 0);
	EXPECT_EQ(read_file(vp, 0, 100, &data), 0);
	EXPECT_EQ(read_file(vp, (12 + 1024 + 1) * 4096, 100, &data), EIO);
	vrele(vp);
}

// An indirect block named inside a group's metadata (here the first
// group's inodes): the write that would fill it gives EIO, is reported and
// marks the volume. Soft updates would keep the block's saved copy in the
// device's buffer of those inodes, with their own records on it.
TEST_P(UfsDamageTest, AnIndirectBlockInAGroupsMetadataIsNotUsed)
{
	const bool ufs2 = std::string(GetParam()) == "ufs2.img";
	ASSERT_EQ(mount_disk(), 0);
	const int64_t inodes = cg_sb_frag(fs(), 0) + 2 * fs()->fs_frags_per_block;
	ASSERT_LT(inodes, cg_data_start(fs(), 0));
	const uint64_t at = uint64_t(UFS_NDADDR) * uint64_t(fs()->fs_block_size);
	unmount();
	disk.detach();
	const uint64_t off = dinode_offset("/one");
	if (ufs2)
		reinterpret_cast<ffs2_dinode *>(disk.image.data() + off)->dn_indirect[0] = inodes;
	else
		reinterpret_cast<ffs1_dinode *>(disk.image.data() + off)->dn_indirect[0] =
		    int32_t(inodes);
	expect_write_refused(at, "outside the data area");
}

// A last fragment whose run would cross into the next block (the pointer
// names a block's last fragment, the size two): growing the file refuses
// with EIO and marks the volume, as moving the run would free a
// neighbour's fragment.
TEST_P(UfsDamageTest, ALastFragmentRunCrossingItsBlockIsNotExtended)
{
	const bool ufs2 = std::string(GetParam()) == "ufs2.img";
	ASSERT_EQ(mount_disk(), 0);
	const int fpb = fs()->fs_frags_per_block;
	ASSERT_GT(fpb, 1);
	const int64_t last = (cg_data_start(fs(), 0) / fpb + 4) * fpb + fpb - 1;
	const uint64_t two = 2 * uint64_t(fs()->fs_frag_size);
	unmount();
	disk.detach();
	const uint64_t off = dinode_offset("/one");
	if (ufs2) {
		auto *dp = reinterpret_cast<ffs2_dinode *>(disk.image.data() + off);
		dp->dn_direct[0] = last;
		dp->dn_size = two;
	} else {
		auto *dp = reinterpret_cast<ffs1_dinode *>(disk.image.data() + off);
		dp->dn_direct[0] = int32_t(last);
		dp->dn_size = two;
	}
	expect_write_refused(two, "fragment run crosses its block");
}

// A UFS2 block pointer with a high word, in a direct slot and in the
// inode's first indirect slot, truncated away: the release reports the bad
// block and marks the volume as needing repair, no group past the last is
// touched and the indirect block is never read.
TEST_P(UfsDamageTest, TruncatingPointersWithAHighWordReportsThem)
{
	if (std::string(GetParam()) != "ufs2.img")
		GTEST_SKIP() << "UFS1 block pointers have no high word";
	uint64_t block_ino = dinode_offset("/block");
	uint64_t indir_ino = dinode_offset("/double_indirect");
	uint8_t *d = disk.image.data();
	auto *blk = reinterpret_cast<ffs2_dinode *>(d + block_ino);
	auto *ind = reinterpret_cast<ffs2_dinode *>(d + indir_ino);
	ASSERT_NE(blk->dn_direct[0], 0);
	ASSERT_NE(ind->dn_indirect[0], 0);
	blk->dn_direct[0] |= int64_t(1) << 32;
	ind->dn_indirect[0] |= int64_t(1) << 32;
	for (const char *path : {"/block", "/double_indirect"}) {
		SCOPED_TRACE(path);
		ASSERT_EQ(mount_disk(true), 0);
		int64_t nbfree = fs()->fs_totals.cs_nbfree;
		ASSERT_EQ(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
		vnode *vp;
		ASSERT_EQ(lookup(path, &vp), 0);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		host_console_clear();
		vattr va;
		vattr_null(&va);
		va.va_size = 0;
		EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), 0);
		vput(vp);
		EXPECT_TRUE(console_has("bad block")) << host_console_text();
		EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
		EXPECT_GE(fs()->fs_totals.cs_nbfree, nbfree);
		unmount();
		disk.image = read_image("ufs2.img");
		d = disk.image.data();
		reinterpret_cast<ffs2_dinode *>(d + block_ino)->dn_direct[0] |= int64_t(1) << 32;
		reinterpret_cast<ffs2_dinode *>(d + indir_ino)->dn_indirect[0] |= int64_t(1) << 32;
	}
}

TEST_P(UfsDamageTest, IndirectBlocksPointingBackIntoTheirPathGiveEio)
{
	bool ufs2 = std::string(GetParam()) == "ufs2.img";
	ASSERT_EQ(mount_disk(), 0);
	int64_t fsize = fs()->fs_frag_size, bsize = fs()->fs_block_size;
	int64_t nptr = fs()->fs_ptrs_per_block;
	unmount();
	uint64_t indir_ino = dinode_offset("/double_indirect");
	uint8_t *d = disk.image.data();
	int64_t dbl = ufs2 ? reinterpret_cast<ffs2_dinode *>(d + indir_ino)->dn_indirect[1] :
	    reinterpret_cast<ffs1_dinode *>(d + indir_ino)->dn_indirect[1];
	ASSERT_NE(dbl, 0);
	// The double-indirect block's first entry names the block itself.
	uint8_t *blk = d + dbl * fsize;
	if (ufs2)
		reinterpret_cast<int64_t *>(blk)[0] = dbl;
	else
		reinterpret_cast<int32_t *>(blk)[0] = int32_t(dbl);
	host_console_clear();
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	std::vector<uint8_t> data;
	ASSERT_EQ(lookup("/double_indirect", &vp), 0);
	EXPECT_EQ(read_file(vp, 0, 100, &data), 0) << "the direct blocks are sound";
	EXPECT_EQ(read_file(vp, uint64_t(UFS_NDADDR + nptr) * uint64_t(bsize), 100, &data), EIO);
	vrele(vp);
	EXPECT_TRUE(console_has("indirect block loop")) << host_console_text();
}

TEST_P(UfsDamageTest, DamagedGroupBlocksLookFullAndAreReported)
{
	ASSERT_EQ(mount_disk(), 0);
	std::vector<uint64_t> headers;
	for (int c = 0; c < fs()->fs_cg_count; c++)
		headers.push_back(uint64_t(frag_to_sector(fs(), cg_header_frag(fs(), c))) * DEV_BSIZE);
	unmount();
	struct { const char *what; void (*apply)(cylgroup *); } cases[] = {
	    {"free map past the block", [](cylgroup *g) { g->cg_free_map_off = 0x7ffffff0; }},
	    {"inode map before the header's end", [](cylgroup *g) { g->cg_inode_map_off = 4; }},
	    {"rotor past the group", [](cylgroup *g) { g->cg_frag_rotor = 0xffffff00; }},
	    {"wrong magic", [](cylgroup *g) { g->cg_magic_number = 0; }},
	    {"free inodes at the lowest count", [](cylgroup *g) { g->cg_totals.cs_nifree = INT32_MIN; }},
	    {"more free blocks than the group has", [](cylgroup *g) { g->cg_totals.cs_nbfree = INT32_MAX; }},
	    {"negative free fragments", [](cylgroup *g) { g->cg_totals.cs_nffree = -1; }},
	};
	std::vector<uint8_t> pristine = disk.image;
	for (auto &m : cases) {
		SCOPED_TRACE(m.what);
		disk.image = pristine;
		for (uint64_t h : headers)
			m.apply(reinterpret_cast<cylgroup *>(disk.image.data() + h));
		ASSERT_EQ(mount_disk(true), 0);
		vnode *vp;
		ASSERT_EQ(lookup("/one", &vp), 0);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		host_console_clear();
		int64_t bno;
		mtx_lock(&VFSTOUFS(mp)->ufsm_lock);
		EXPECT_EQ(ffs_alloc(VTOI(vp), 0, 0, fs()->fs_block_size, td->td_ucred, &bno), ENOSPC);
		EXPECT_NE(strstr(host_console_text(), "bad header"), nullptr) << host_console_text();
		vnode *nvp;
		EXPECT_EQ(ffs_valloc(vp, IFREG | 0644, td->td_ucred, &nvp), ENOSPC);
		vput(vp);
		unmount();
	}
}

// A summary area whose counts no group could have is refused at mount:
// the allocators would step them past what they hold.
TEST_P(UfsDamageTest, SummaryCountsOutOfRangeAreRefused)
{
	ASSERT_EQ(mount_disk(), 0);
	const uint64_t at = uint64_t(frag_to_sector(fs(), fs()->fs_summary_frag)) * DEV_BSIZE;
	const int ncg = fs()->fs_cg_count;
	unmount();
	struct { const char *what; void (*apply)(cg_summary *); } cases[] = {
	    {"free inodes at the lowest count", [](cg_summary *c) { c->cs_nifree = INT32_MIN; }},
	    {"negative directories", [](cg_summary *c) { c->cs_ndir = -5; }},
	    {"more free blocks than a group has", [](cg_summary *c) { c->cs_nbfree = INT32_MAX; }},
	};
	std::vector<uint8_t> pristine = disk.image;
	for (auto &m : cases) {
		SCOPED_TRACE(m.what);
		disk.image = pristine;
		m.apply(reinterpret_cast<cg_summary *>(disk.image.data() + at) + (ncg - 1));
		host_console_clear();
		disk.detach();
		EXPECT_EQ(mount_disk(), EIO);
		EXPECT_NE(strstr(host_console_text(), "summary counts out of range"), nullptr)
		    << host_console_text();
		disk.detach();
	}
	disk.image = pristine;
	EXPECT_EQ(mount_disk(), 0);
}

// Superblock totals no volume of its size could have (before, the free
// space of a statfs overflowed) are taken from the summary area at mount,
// with a console line, and the volume is marked for a check; the counts
// the free space is made of are then the groups' own.
TEST_P(UfsDamageTest, SuperblockTotalsOutOfRangeAreTakenFromTheSummaries)
{
	ASSERT_EQ(mount_disk(), 0);
	const cg_summary64 good = fs()->fs_totals;
	statfs want{};
	ASSERT_EQ(VFS_STATFS(mp, &want, td), 0);
	unmount();
	struct { const char *what; void (*apply)(cg_summary64 *); } cases[] = {
	    {"free blocks near 2^60", [](cg_summary64 *t) { t->cs_nbfree = int64_t(1) << 60; }},
	    {"free fragments at the lowest count", [](cg_summary64 *t) { t->cs_nffree = INT64_MIN; }},
	    {"more free inodes than the groups hold", [](cg_summary64 *t) { t->cs_nifree = INT64_MAX; }},
	    {"negative directories", [](cg_summary64 *t) { t->cs_ndir = -1; }},
	};
	std::vector<uint8_t> pristine = disk.image;
	for (auto &m : cases) {
		SCOPED_TRACE(m.what);
		disk.image = pristine;
		superblock *s = disk_sb();
		m.apply(&s->fs_totals);
		// A UFS1 volume of the old layout widens its 32-bit totals instead.
		s->fs_old_totals = {int32_t(s->fs_totals.cs_ndir), int32_t(s->fs_totals.cs_nbfree),
		    int32_t(s->fs_totals.cs_nifree), int32_t(s->fs_totals.cs_nffree)};
		host_console_clear();
		disk.detach();
		ASSERT_EQ(mount_disk(), 0);
		EXPECT_NE(strstr(host_console_text(), "superblock totals out of range"), nullptr)
		    << host_console_text();
		EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
		EXPECT_EQ(fs()->fs_totals.cs_nbfree, good.cs_nbfree);
		EXPECT_EQ(fs()->fs_totals.cs_nifree, good.cs_nifree);
		statfs got{};
		ASSERT_EQ(VFS_STATFS(mp, &got, td), 0);
		EXPECT_EQ(got.f_bfree, want.f_bfree);
		EXPECT_EQ(got.f_bavail, want.f_bavail);
		EXPECT_EQ(got.f_ffree, want.f_ffree);
		unmount();
	}
}

// A summary size that is no multiple of four still leaves the in-core
// largest-cluster values aligned.
TEST_P(UfsDamageTest, AnOddSummarySizeKeepsTheClusterValuesAligned)
{
	ASSERT_EQ(mount_disk(), 0);
	const uint64_t sb_at = uint64_t(VFSTOUFS(mp)->ufsm_sblock_found);
	const bool clusters = fs()->fs_cluster_summary_size > 0;
	unmount();
	if (!clusters)
		GTEST_SKIP() << "no cluster summaries";
	reinterpret_cast<superblock *>(disk.image.data() + sb_at)->fs_summary_size += 1;
	disk.detach();
	ASSERT_EQ(mount_disk(), 0);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(fs()->fs_max_cluster) % alignof(int32_t), 0u);
	EXPECT_EQ(fs()->fs_max_cluster[0], fs()->fs_cluster_summary_size);
}

TEST_P(UfsDamageTest, HolesReadAsZeros)
{
	// makefs writes every block out, so the holes are made here: the
	// second direct block and the whole single-indirect range.
	bool ufs2 = std::string(GetParam()) == "ufs2.img";
	uint64_t off = dinode_offset("/double_indirect");
	if (ufs2) {
		auto *dp = reinterpret_cast<ffs2_dinode *>(disk.image.data() + off);
		dp->dn_direct[1] = 0;
		dp->dn_indirect[0] = 0;
	} else {
		auto *dp = reinterpret_cast<ffs1_dinode *>(disk.image.data() + off);
		dp->dn_direct[1] = 0;
		dp->dn_indirect[0] = 0;
	}
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/double_indirect", &vp), 0);
	int reads = disk.reads;
	std::vector<uint8_t> data;
	ASSERT_EQ(read_file(vp, 4096, 4096, &data), 0);
	EXPECT_EQ(data, std::vector<uint8_t>(4096, 0));
	EXPECT_EQ(disk.reads, reads) << "a hole costs no disk read";
	int64_t daddr = 0;
	EXPECT_EQ(VOP_BMAP(vp, 12 + 100, nullptr, &daddr, nullptr, nullptr), 0);
	EXPECT_EQ(daddr, -1);
	ASSERT_EQ(read_file(vp, (12 + 500) * 4096, 4096, &data), 0);
	EXPECT_EQ(data, std::vector<uint8_t>(4096, 0));
	ASSERT_EQ(read_file(vp, 0, 10, &data), 0);
	EXPECT_EQ(data[1], pattern_byte(8, 1));
	vrele(vp);
}

TEST_P(UfsDamageTest, ALinkLongerThanItsInodeCannotBeReadFromIt)
{
	bool ufs2 = std::string(GetParam()) == "ufs2.img";
	uint64_t off = dinode_offset("/short_link");
	if (ufs2)
		reinterpret_cast<ffs2_dinode *>(disk.image.data() + off)->dn_size = 100000;
	else
		reinterpret_cast<ffs1_dinode *>(disk.image.data() + off)->dn_size = 100000;
	ASSERT_EQ(mount_disk(), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/short_link", &vp, NOFOLLOW), 0);
	char buf[256];
	iovec iov = {buf, sizeof(buf)};
	struct uio u = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, td};
	(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
	EXPECT_EQ(VOP_READLINK(vp, &u, td->td_ucred), EIO);
	VOP_UNLOCK_VP(vp, td);
	vrele(vp);
}

} // namespace
} // namespace kernel
