// Snapshots of a mounted volume: the snapshot file reads as the volume at
// its instant however the live volume changes afterwards (copy-on-write and
// freed-block claims), its image mounts as a volume holding the files of
// that instant, it is linked again at the next mount and removed with its
// name; a damaged snapshot list never stops the system.

#include "ufs/ffs/ffs_snapshot.h"
#include "../vfs/proc0_files.h"

#include "ufs_fixture.h"

#include <cstring>
#include <tuple>

#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/resource.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {

namespace {

// (image, with soft updates)
class UfsSnapshotTest : public UfsTest,
			public ::testing::WithParamInterface<std::tuple<const char *, bool>> {
protected:
	Proc0Files files;
	int64_t sb_at = 0;

	void SetUp() override
	{
		UfsTest::SetUp();
		files.open(0);
		ASSERT_EQ(mount_image(std::get<0>(GetParam())), 0);
		sb_at = VFSTOUFS(mp)->ufsm_sblock_found;
		unmount();
		disk.detach();
		if (std::get<1>(GetParam())) {
			disk_sb()->fs_feature_flags |= FSF_SOFTDEP;
			disk_sb()->fs_old_flag_byte =
			    int8_t(uint8_t(disk_sb()->fs_old_flag_byte) | FSF_SOFTDEP);
		}
		ASSERT_EQ(mount_disk(true), 0);
	}

	void TearDown() override
	{
		files.close();
		UfsTest::TearDown();
	}

	superblock *disk_sb() { return reinterpret_cast<superblock *>(disk.image.data() + sb_at); }

	int64_t image_bytes() { return lbn_to_offset(fs(), snap::image_blocks(fs())); }

	int write_at(const char *path, uint64_t off, size_t len, int seed, int flags = O_WRONLY)
	{
		int error = kern_open(td, path, UIO_SYSSPACE, flags, 0644);
		if (error != 0)
			return error;
		int fd = int(td->td_retval[0]);
		vnode *vp;
		if ((error = lookup(path, &vp)) == 0) {
			error = write_pattern(vp, off, len, seed);
			vrele(vp);
		}
		close_args a{fd};
		(void)sysent[SYS_close].sy_call(td, &a);
		return error;
	}

	// The image part of the snapshot file (its hint list left out).
	std::vector<uint8_t> snapshot_image(const char *path = "/snap")
	{
		vnode *vp;
		std::vector<uint8_t> out;
		EXPECT_EQ(lookup(path, &vp), 0);
		if (vp == nullptr)
			return out;
		EXPECT_EQ(read_file(vp, 0, size_t(image_bytes()), &out, 65536), 0);
		vrele(vp);
		return out;
	}

	int sync() { return VFS_SYNC(mp, MNT_WAIT, td); }

	int64_t free_frags()
	{
		return blocks_to_frags(fs(), fs()->fs_totals.cs_nbfree) + fs()->fs_totals.cs_nffree;
	}

	// The live volume changes: a file rewritten, one cut short, one
	// removed, a new one written.
	void change_the_volume()
	{
		ASSERT_EQ(write_at("/block", 0, 4096, 77), 0);
		ASSERT_EQ(write_at("/twelve_blocks", 0, 3 * 4096, 78), 0);
		ASSERT_EQ(kern_truncate(td, "/double_indirect", UIO_SYSSPACE, 5000), 0);
		ASSERT_EQ(kern_unlink(td, "/frag_3", UIO_SYSSPACE), 0);
		ASSERT_EQ(write_at("/newfile", 0, 200000, 79, O_CREAT | O_WRONLY), 0);
		ASSERT_EQ(sync(), 0);
	}

	// Whether image block lbn is in use in the image's own maps (the
	// snapshot's own blocks are free there, and theirs to change).
	bool used_in_image(const std::vector<uint8_t> &image, int64_t lbn)
	{
		superblock *f = fs();
		int64_t frag = blocks_to_frags(f, lbn);
		int64_t cg = frag_to_cg(f, frag);
		size_t at = size_t(frag_to_sector(f, cg_header_frag(f, cg))) * DEV_BSIZE;
		auto *cgp = reinterpret_cast<cylgroup *>(const_cast<uint8_t *>(image.data()) + at);
		return !ffs_isblock(f, cg_freemap(cgp), frags_to_blocks(f, frag_in_cg(f, frag)));
	}

	// Every block in use in the image reads as it did when taken.
	void expect_same_image(const std::vector<uint8_t> &later, const std::vector<uint8_t> &taken)
	{
		ASSERT_EQ(later.size(), taken.size());
		size_t bs = size_t(fs()->fs_block_size);
		int differ = 0, used = 0;
		for (size_t b = 0; b * bs < taken.size(); b++) {
			if (!used_in_image(taken, int64_t(b)))
				continue;
			used++;
			if (memcmp(later.data() + b * bs, taken.data() + b * bs, bs) != 0 && differ++ < 5)
				ADD_FAILURE() << "image block " << b << " changed";
		}
		EXPECT_EQ(differ, 0);
		EXPECT_GT(used, 100);
	}

	// Mounts bytes as a volume read-only and checks every file of the
	// manifest against its pattern.
	void check_image_holds_manifest(const std::vector<uint8_t> &image)
	{
		unmount();
		disk.detach();
		disk.image = image;
		ASSERT_EQ(mount_disk(false), 0) << host_console_text();
		for (const manifest_entry &e : read_manifest()) {
			if (e.kind != 'f' || e.extra != "all")
				continue;
			vnode *vp;
			ASSERT_EQ(lookup("/" + e.path, &vp), 0) << e.path;
			std::vector<uint8_t> got;
			EXPECT_EQ(read_file(vp, 0, size_t(e.size) + 10, &got, 65536), 0);
			EXPECT_EQ(got.size(), e.size) << e.path;
			bool same = got.size() == e.size;
			for (size_t i = 0; same && i < got.size(); i++)
				same = got[i] == pattern_byte(e.seed, i);
			EXPECT_TRUE(same) << e.path;
			vrele(vp);
		}
		// The snapshot itself is an empty file in its own image.
		vnode *vp;
		ASSERT_EQ(lookup("/snap", &vp), 0);
		EXPECT_EQ(VTOI(vp)->i_size, 0u);
		EXPECT_EQ(VTOI(vp)->i_file_flags & FILE_SNAPSHOT, 0u);
		vrele(vp);
		unmount();
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsSnapshotTest,
    ::testing::Combine(::testing::Values("ufs1.img", "ufs2.img"), ::testing::Bool()));

TEST_P(UfsSnapshotTest, TheImageStaysAsTakenWhileTheVolumeChanges)
{
	collectsnapstats = 1;
	host_console_clear();
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	collectsnapstats = 0;
	EXPECT_NE(strstr(host_console_text(), "suspended"), nullptr) << host_console_text();
	vnode *vp;
	ASSERT_EQ(lookup("/snap", &vp), 0);
	inode *ip = VTOI(vp);
	EXPECT_NE(ip->i_file_flags & FILE_SNAPSHOT, 0u);
	EXPECT_EQ(fs()->fs_snapshot_inodes[0], ip->i_inum);
	EXPECT_NE(devvp->v_vflag & VV_COPYONWRITE, 0u);
	// The size: the image, then the hint list its first word counts.
	int64_t count = 0;
	std::vector<uint8_t> tail;
	ASSERT_EQ(read_file(vp, uint64_t(image_bytes()), 8, &tail), 0);
	ASSERT_EQ(tail.size(), 8u);
	memcpy(&count, tail.data(), 8);
	EXPECT_GT(count, 1);
	EXPECT_EQ(ip->i_size, uint64_t(image_bytes() + 8 * count));
	vrele(vp);

	std::vector<uint8_t> taken = snapshot_image();
	ASSERT_EQ(taken.size(), size_t(image_bytes()));
	// The last image block is the device's own.
	size_t bs = size_t(fs()->fs_block_size);
	ASSERT_EQ(sync(), 0);
	EXPECT_EQ(memcmp(taken.data() + taken.size() - bs, disk.image.data() + taken.size() - bs,
	    bs), 0);

	change_the_volume();
	std::vector<uint8_t> later = snapshot_image();
	ASSERT_EQ(later.size(), taken.size());
	expect_same_image(later, taken);
	check_image_holds_manifest(taken);
}

TEST_P(UfsSnapshotTest, ASnapshotIsLinkedAgainAtMountAndGoesWithItsName)
{
	ASSERT_EQ(sync(), 0);
	const int64_t before = free_frags();
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	std::vector<uint8_t> taken = snapshot_image();
	unmount();
	disk.detach();
	ASSERT_EQ(mount_disk(true), 0);
	EXPECT_NE(devvp->v_vflag & VV_COPYONWRITE, 0u) << host_console_text();
	EXPECT_EQ(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	// Rewrites only: the space they use is the space they had.
	ASSERT_EQ(write_at("/block", 0, 4096, 90), 0);
	ASSERT_EQ(write_at("/twelve_blocks", 0, 12 * 4096, 91), 0);
	ASSERT_EQ(sync(), 0);
	expect_same_image(snapshot_image(), taken);
	ASSERT_EQ(kern_unlink(td, "/snap", UIO_SYSSPACE), 0);
	EXPECT_EQ(fs()->fs_snapshot_inodes[0], 0u);
	EXPECT_EQ(devvp->v_vflag & VV_COPYONWRITE, 0u);
	EXPECT_EQ(devvp->v_rdev->si_snapdata, nullptr);
	for (int i = 0; i < 3 && free_frags() != before; i++)
		ASSERT_EQ(sync(), 0);
	EXPECT_EQ(free_frags(), before) << "the snapshot's blocks and its claims are given back";
	unmount();
	disk.detach();
	ASSERT_EQ(mount_disk(true), 0);
	EXPECT_EQ(fs()->fs_snapshot_inodes[0], 0u);
	EXPECT_EQ(free_frags(), before);
}

TEST_P(UfsSnapshotTest, AFileOpenWithNoNameIsLeftOutOfTheImage)
{
	// twelve_blocks ends in a partial block, whose fragments go back too.
	vnode *vp;
	ASSERT_EQ(lookup("/twelve_blocks", &vp), 0);
	const uint32_t ino = VTOI(vp)->i_inum;
	std::vector<int64_t> blocks;
	for (int i = 0; i < UFS_NDADDR; i++)
		if (DIP_direct(VTOI(vp), i) != 0)
			blocks.push_back(DIP_direct(VTOI(vp), i));
	ASSERT_EQ(blocks.size(), size_t(UFS_NDADDR));
	ASSERT_EQ(kern_open(td, "/twelve_blocks", UIO_SYSSPACE, O_RDONLY, 0), 0);
	const int fd = int(td->td_retval[0]);
	ASSERT_EQ(kern_unlink(td, "/twelve_blocks", UIO_SYSSPACE), 0);
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	std::vector<uint8_t> image = snapshot_image();
	close_args a{fd};
	ASSERT_EQ(sysent[SYS_close].sy_call(td, &a), 0);
	vrele(vp);
	superblock *f = fs();
	size_t at = size_t(frag_to_sector(f, cg_header_frag(f, inum_to_cg(f, ino)))) * DEV_BSIZE;
	auto *cgp = reinterpret_cast<cylgroup *>(image.data() + at);
	uint32_t idx = ino % uint32_t(f->fs_inodes_per_cg);
	EXPECT_EQ((cg_inodemap(cgp)[idx / 8] >> (idx % 8)) & 1, 0) << "the inode is free in the image";
	for (int64_t b : blocks) {
		int64_t cg = frag_to_cg(f, b);
		size_t cat = size_t(frag_to_sector(f, cg_header_frag(f, cg))) * DEV_BSIZE;
		auto *c = reinterpret_cast<cylgroup *>(image.data() + cat);
		int64_t in = frag_in_cg(f, b);
		EXPECT_EQ((cg_freemap(c)[in / 8] >> (in % 8)) & 1, 1) << "block " << b << " free in the image";
	}
	ASSERT_EQ(sync(), 0);
}

TEST_P(UfsSnapshotTest, SnapshotsThatDisagreeOnAFreedBlockMarkTheVolume)
{
	ASSERT_EQ(ffs_snapshot(mp, "/s1"), 0);
	ASSERT_EQ(ffs_snapshot(mp, "/s2"), 0);
	vnode *v1, *v2;
	ASSERT_EQ(lookup("/s1", &v1), 0);
	ASSERT_EQ(lookup("/s2", &v2), 0);
	// A block of the first snapshot is one the second counts as free.
	int64_t x = frags_to_blocks(fs(), DIP_indirect(VTOI(v1), 0));
	(void)vn_lock(v1, LK_EXCLUSIVE | LK_RETRY, td);
	buf *ibp;
	int64_t ptr;
	ASSERT_EQ(snap::ptr_get(v2, x, &ibp, &ptr), 0);
	snap::ptr_release(ibp);
	EXPECT_EQ(ptr, SNAP_BLK_SNAP);
	// Damage: the first snapshot says it still needs that block.
	ASSERT_EQ(snap::ptr_get(v1, x, &ibp, &ptr), 0);
	snap::ptr_set(v1, x, ibp, 0);
	VOP_UNLOCK_VP(v1, td);
	host_console_clear();
	EXPECT_EQ(ffs_snapblkfree(fs(), devvp, blocks_to_frags(fs(), x), fs()->fs_frag_size, 99),
	    EIO);
	EXPECT_NE(strstr(host_console_text(), "inconsistent block type"), nullptr)
	    << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	vrele(v1);
	vrele(v2);
	ASSERT_EQ(sync(), 0);
}

// A snapshot whose indirect pointers leave the volume (a damaged disk)
// made every copy-on-write fail, so every write to the volume failed; with
// soft updates their records could never settle and the unmount's flush
// threw them away ("dangling deps"). The snapshot is given up instead, the
// volume marked, and the other snapshots are still kept.
TEST_P(UfsSnapshotTest, ASnapshotWhoseMapLeavesTheVolumeIsGivenUpAndWritesGoOn)
{
	ASSERT_EQ(ffs_snapshot(mp, "/s1"), 0);
	ASSERT_EQ(ffs_snapshot(mp, "/s2"), 0);
	const std::vector<uint8_t> taken = snapshot_image("/s2");
	vnode *vp;
	ASSERT_EQ(lookup("/s1", &vp), 0);
	superblock *f = fs();
	const uint32_t ino = VTOI(vp)->i_inum;
	const bool ufs2 = f->fs_magic_number == FS_UFS2_MAGIC;
	const uint64_t dinode_at = uint64_t(frag_to_sector(f, ino_to_frag(f, ino))) * DEV_BSIZE +
	    ino_in_block(f, ino) * (ufs2 ? 256u : 128u);
	vrele(vp);
	unmount();
	disk.detach();
	for (int i = 0; i < UFS_NIADDR; i++) {
		if (ufs2)
			reinterpret_cast<ffs2_dinode *>(disk.image.data() + dinode_at)->dn_indirect[i] =
			    int64_t(1) << 40;
		else
			reinterpret_cast<ffs1_dinode *>(disk.image.data() + dinode_at)->dn_indirect[i] =
			    0x7ffffff0;
	}
	ASSERT_EQ(mount_disk(true), 0);
	ASSERT_NE(devvp->v_vflag & VV_COPYONWRITE, 0u);
	host_console_clear();
	ASSERT_EQ(write_at("/block", 0, 4096, 81), 0);
	ASSERT_EQ(write_at("/twelve_blocks", 0, 3 * 4096, 82), 0);
	EXPECT_EQ(sync(), 0) << host_console_text();
	const std::string want = "snapshot " + std::to_string(ino) + " has a damaged block map";
	EXPECT_NE(strstr(host_console_text(), want.c_str()), nullptr) << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	// Written, and read back as written.
	EXPECT_TRUE(check_content("/block", 4096, 81));
	expect_same_image(snapshot_image("/s2"), taken);
}

// A volume with a snapshot and no space left: the writes of blocks the
// snapshot still shares (a rewritten file's, the maps' and inodes') need
// copies that cannot be allocated. Failing the
// write failed every write of that buffer for good, as the buffer layer
// keeps a failed write dirty; with soft updates the unmount threw its
// records away ("dangling deps"), without them the data never reached the
// disk. The snapshot is given up, as a damaged one is, and the write goes on.
TEST_P(UfsSnapshotTest, ASnapshotWithNoSpaceForItsCopiesIsGivenUpAndWritesGoOn)
{
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/snap", &vp), 0);
	const uint32_t ino = VTOI(vp)->i_inum;
	vrele(vp);
	int error = 0;
	for (uint64_t off = 0; error == 0; off += 65536)
		error = write_at("/fill", off, 65536, 83, off == 0 ? O_CREAT | O_WRONLY : O_WRONLY);
	ASSERT_EQ(error, ENOSPC);
	ASSERT_EQ(write_at("/block", 0, 4096, 84), 0);
	// A name in a directory block the snapshot shares, with soft updates a
	// record on it.
	ASSERT_EQ(write_at("/many/late", 0, 0, 85, O_CREAT | O_WRONLY), 0);
	EXPECT_EQ(sync(), 0) << host_console_text();
	const std::string want =
	    "snapshot " + std::to_string(ino) + " has no space left for its copies";
	EXPECT_NE(strstr(host_console_text(), want.c_str()), nullptr) << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	unmount();
	disk.detach();
	ASSERT_EQ(mount_disk(false), 0) << host_console_text();
	EXPECT_TRUE(check_content("/block", 4096, 84)) << "the rewrite did not reach the disk";
	vp = nullptr;
	EXPECT_EQ(lookup("/many/late", &vp), 0) << "the new name did not reach the disk";
	if (vp != nullptr)
		vrele(vp);
}

TEST_P(UfsSnapshotTest, ASnapshotOfImpossibleSizeIsTurnedBackIntoAFileWithinItsImage)
{
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/snap", &vp), 0);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// As a damaged inode would give it: far past the image.
	VTOI(vp)->i_size = uint64_t(1) << 40;
	const uint64_t blocks = DIP_blocks(VTOI(vp));
	ffs_snapremove(vp);
	EXPECT_EQ(DIP_blocks(VTOI(vp)), blocks) << "indirect blocks made past the image";
	EXPECT_EQ(VTOI(vp)->i_file_flags & FILE_SNAPSHOT, 0u);
	EXPECT_EQ(devvp->v_vflag & VV_COPYONWRITE, 0u);
	DIP_set_size(VTOI(vp), uint64_t(image_bytes()));
	VOP_UNLOCK_VP(vp, td);
	vrele(vp);
	ASSERT_EQ(kern_unlink(td, "/snap", UIO_SYSSPACE), 0);
	ASSERT_EQ(sync(), 0);
}

TEST_P(UfsSnapshotTest, RequestsThatCannotBeServedCreateNothing)
{
	uint32_t saved[FS_MAX_SNAPSHOTS];
	memcpy(saved, fs()->fs_snapshot_inodes, sizeof(saved));
	const int32_t sbsize = fs()->fs_sb_size;
	enum { none, full, big_superblock };
	struct {
		const char *path;
		int damage;
		int error;
	} cases[] = {
	    {"/one", none, EEXIST},
	    {"/nodir/snap", none, ENOENT},
	    {"/snap21", full, ENOSPC},
	    {"/snapbig", big_superblock, EINVAL},
	};
	for (const auto &c : cases) {
		if (c.damage == full)
			for (uint32_t &s : fs()->fs_snapshot_inodes)
				s = 3;
		if (c.damage == big_superblock)
			fs()->fs_sb_size = fs()->fs_block_size + 512;
		EXPECT_EQ(ffs_snapshot(mp, c.path), c.error) << c.path;
		memcpy(fs()->fs_snapshot_inodes, saved, sizeof(saved));
		fs()->fs_sb_size = sbsize;
		vnode *vp = nullptr;
		if (c.error != EEXIST)
			EXPECT_EQ(lookup(c.path, &vp), ENOENT) << c.path;
		EXPECT_EQ(devvp->v_vflag & VV_COPYONWRITE, 0u);
	}
	EXPECT_EQ(fs()->fs_active_map, nullptr);
}

TEST_P(UfsSnapshotTest, ADamagedSnapshotListMarksTheVolumeInsteadOfStoppingIt)
{
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/snap", &vp), 0);
	const uint32_t snapino = VTOI(vp)->i_inum;
	const uint64_t snapsize = VTOI(vp)->i_size;
	const bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
	const uint64_t dinode_at = uint64_t(frag_to_sector(fs(), ino_to_frag(fs(), snapino))) *
	    DEV_BSIZE + ino_in_block(fs(), snapino) * (ufs2 ? 256u : 128u);
	vrele(vp);
	ASSERT_EQ(lookup("/one", &vp), 0);
	const uint32_t plainino = VTOI(vp)->i_inum;
	vrele(vp);
	const uint32_t ninodes = uint32_t(fs()->fs_cg_count) * uint32_t(fs()->fs_inodes_per_cg);
	const int64_t hint_at = image_bytes();
	const uint64_t limit = ffs_file_size_limit(fs());
	unmount();
	disk.detach();
	const std::vector<uint8_t> good = disk.image;
	// Where the hint-list count of the snapshot lies on the disk.
	ASSERT_EQ(mount_disk(false), 0);
	ASSERT_EQ(lookup("/snap", &vp), 0);
	int64_t dbn;
	ASSERT_EQ(VOP_BMAP(vp, lbn_of_offset(fs(), hint_at), nullptr, &dbn, nullptr, nullptr), 0);
	const size_t count_at = size_t(dbn) * DEV_BSIZE + size_t(offset_in_block(fs(), hint_at));
	vrele(vp);
	unmount();
	disk.detach();

	struct {
		const char *what;
		std::vector<uint32_t> list;
		int64_t count;	// 0: as written
		const char *message;
		bool marked;
		std::vector<uint32_t> after;
		bool linked;
		bool unnamed = false;	// its link count 0 on the disk
		uint64_t size = 0;	// the snapshot's on the disk; 0: as written
	} cases[] = {
	    {"listed twice", {snapino, snapino}, 0, "already on list", true, {snapino}, true},
	    {"past the last inode", {ninodes + 7, snapino}, 0, "out of range", true, {snapino}, true},
	    {"not a snapshot", {plainino}, 0, "non-snapshot inode", false, {}, false},
	    {"hint list past the file", {snapino}, int64_t(snapsize), "hint list of", true,
	     {snapino}, false},
	    {"empty hint list", {snapino}, -1, "hint list of", true, {snapino}, false},
	    {"without a name", {snapino}, 0, "has no name", true, {}, false, true},
	    // A file as long as the volume allows, and a count whose list would
	    // be past any memory: longer than the image has blocks.
	    {"hint list longer than the image", {snapino}, (int64_t(1) << 28) + 1, "hint list of",
	     true, {snapino}, false, false, limit},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		disk.image = good;
		for (int s = 0; s < FS_MAX_SNAPSHOTS; s++)
			disk_sb()->fs_snapshot_inodes[s] = s < int(c.list.size()) ? c.list[size_t(s)] : 0;
		if (c.count != 0)
			memcpy(disk.image.data() + count_at, &c.count, 8);
		if (c.size != 0 && ufs2)
			reinterpret_cast<ffs2_dinode *>(disk.image.data() + dinode_at)->dn_size = c.size;
		else if (c.size != 0)
			reinterpret_cast<ffs1_dinode *>(disk.image.data() + dinode_at)->dn_size = c.size;
		if (c.unnamed && ufs2)
			reinterpret_cast<ffs2_dinode *>(disk.image.data() + dinode_at)->dn_link_count = 0;
		else if (c.unnamed)
			reinterpret_cast<ffs1_dinode *>(disk.image.data() + dinode_at)->dn_link_count = 0;
		const u_long vnodes = numvnodes;
		host_console_clear();
		ASSERT_EQ(mount_disk(true), 0);
		EXPECT_NE(strstr(host_console_text(), c.message), nullptr) << host_console_text();
		EXPECT_EQ((fs()->fs_feature_flags & FSF_NEEDS_FSCK) != 0, c.marked);
		for (int s = 0; s < FS_MAX_SNAPSHOTS; s++)
			EXPECT_EQ(fs()->fs_snapshot_inodes[s],
			    s < int(c.after.size()) ? c.after[size_t(s)] : 0u) << s;
		EXPECT_EQ((devvp->v_vflag & VV_COPYONWRITE) != 0, c.linked);
		// Writing goes on either way, and the mount leaves no vnode.
		EXPECT_EQ(write_at("/block", 0, 4096, 5), 0);
		unmount();
		disk.detach();
		EXPECT_EQ(numvnodes, vnodes);
	}
	disk.image = good;
	ASSERT_EQ(mount_disk(true), 0);
}

// A listed snapshot whose size no file of the volume can have refuses the
// mount: its hint list would be sized from it.
TEST_P(UfsSnapshotTest, ASnapshotOfSizePastTheLimitRefusesTheMount)
{
	ASSERT_EQ(ffs_snapshot(mp, "/snap"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/snap", &vp), 0);
	const uint32_t snapino = VTOI(vp)->i_inum;
	const bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
	const uint64_t dinode_at = uint64_t(frag_to_sector(fs(), ino_to_frag(fs(), snapino))) *
	    DEV_BSIZE + ino_in_block(fs(), snapino) * (ufs2 ? 256u : 128u);
	const uint64_t limit = ffs_file_size_limit(fs());
	vrele(vp);
	unmount();
	disk.detach();
	const std::vector<uint8_t> good = disk.image;
	for (uint64_t size : {limit + 1, UINT64_MAX / 2}) {
		SCOPED_TRACE(size);
		disk.image = good;
		if (ufs2)
			reinterpret_cast<ffs2_dinode *>(disk.image.data() + dinode_at)->dn_size = size;
		else
			reinterpret_cast<ffs1_dinode *>(disk.image.data() + dinode_at)->dn_size = size;
		for (bool rw : {false, true}) {
			host_console_clear();
			EXPECT_EQ(mount_disk(rw), EIO);
			EXPECT_NE(strstr(host_console_text(), "impossible size"), nullptr)
			    << host_console_text();
		}
	}
	disk.image = good;
	ASSERT_EQ(mount_disk(true), 0);
}

} // namespace

} // namespace kernel
