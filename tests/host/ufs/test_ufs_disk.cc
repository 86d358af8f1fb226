// UFS on its disk through the storage graph: the mount holds the provider
// exclusively (for writing only when mounted writable), learns the media
// size from it, refuses anything that is not a disk's device node, and a
// failed request reaches the reader as EIO with a console report.

#include "ufs_fixture.h"

#include "geom/geom.h"
#include "geom/geom_vfs.h"
#include "sys/systm.h"

namespace kernel {
namespace {

class UfsDiskTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	void SetUp() override
	{
		UfsTest::SetUp();
		disk.image = read_image(GetParam());
		ASSERT_FALSE(disk.image.empty());
	}

	// A second mount of devvp, not the root; its error (it is undone).
	int mount_second(vnode *vp, bool rw)
	{
		struct mount *m2 = vfs_mount_alloc(nullptr, &ufs_vfsconf, "/again", td);
		if (!rw)
			m2->mnt_flag |= MNT_RDONLY;
		vref(vp);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = ffs_mountfs(vp, m2, td);
		EXPECT_NE(error, 0) << "mounted twice";
		vrele(vp);
		vfs_unbusy(m2, td);
		vfs_mount_destroy(m2, td);
		return error;
	}

	void drop(vnode *vp)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		vgone(vp);
		vput(vp);
	}

	static bool console_has(const char *text)
	{
		return strstr(host_console_text(), text) != nullptr;
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsDiskTest, ::testing::Values("ufs1.img", "ufs2.img"));

TEST_P(UfsDiskTest, ASuspensionSyncsTheVolumeAndHoldsWritersUntilTheResume)
{
	ASSERT_EQ(mount_disk(true), 0);
	check_suspension("/block");
}

TEST_P(UfsDiskTest, TheMountHoldsTheDiskExclusively)
{
	// Readers may share a disk, but nobody writes behind a mount and a
	// writable mount shares it with nobody.
	struct { bool rw; int writers; } cases[] = {{false, 0}, {true, 1}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.rw ? "mounted read-write" : "mounted read-only");
		ASSERT_EQ(mount_disk(c.rw), 0);
		g_provider *pp = disk.provider;
		EXPECT_EQ(pp->acr, 1);
		EXPECT_EQ(pp->acw, c.writers);
		EXPECT_EQ(pp->ace, 1);
		EXPECT_EQ(VFSTOUFS(mp)->ufsm_volume_bytes, int64_t(disk.image.size()));
		g_geom *gp = g_vfs_class.geom.first();
		ASSERT_NE(gp, nullptr);
		EXPECT_STREQ(gp->name, "ffs.md9");

		// The same disk through another vnode on its node.
		vnode *other = test_device_vnode(disk.node);
		EXPECT_EQ(mount_second(other, !c.rw), EPERM);
		drop(other);

		unmount();
		test_disk_settle();
		EXPECT_TRUE(g_vfs_class.geom.empty()) << "the attachment outlived the mount";
		EXPECT_EQ(pp->acr + pp->acw + pp->ace, 0);
	}
	EXPECT_EQ(mount_disk(), 0) << "the disk is free again after unmount";
}

TEST_P(UfsDiskTest, OnlyADisksDeviceNodeCanBeMounted)
{
	cdev plain{};
	strlcpy(plain.si_namebuf, "null", sizeof(plain.si_namebuf));
	plain.si_name = plain.si_namebuf;
	vnode *vp = test_device_vnode(&plain);
	EXPECT_EQ(mount_second(vp, false), ENOENT);
	drop(vp);
	EXPECT_TRUE(g_vfs_class.geom.empty());
}

TEST_P(UfsDiskTest, AVolumeLargerThanItsDiskIsRefused)
{
	disk.image.resize(disk.image.size() / 2);
	host_console_clear();
	EXPECT_EQ(mount_disk(), EINVAL);
	EXPECT_TRUE(console_has("volume size")) << host_console_text();
}

TEST_P(UfsDiskTest, AFailedReadIsReportedAndGivesEio)
{
	ASSERT_EQ(mount_disk(), 0);
	const manifest_entry *file = nullptr;
	std::vector<manifest_entry> all = read_manifest();
	for (const manifest_entry &e : all)
		if (e.kind == 'f' && e.size > 0 && e.extra == "all")
			file = &e;
	ASSERT_NE(file, nullptr);
	vnode *vp;
	ASSERT_EQ(lookup("/" + file->path, &vp), 0);
	disk.fail_all = true;
	host_console_clear();
	std::vector<uint8_t> data;
	EXPECT_EQ(read_file(vp, 0, 100, &data), EIO);
	EXPECT_TRUE(console_has("g_vfs_done():")) << host_console_text();
	EXPECT_TRUE(console_has("error = 5\n")) << host_console_text();
	disk.fail_all = false;
	EXPECT_EQ(read_file(vp, 0, 100, &data), 0) << "a failed block is read again";
	vrele(vp);
}

TEST_P(UfsDiskTest, AForcedUnmountDropsWritesTheDiskRefusesAndAsksForACheck)
{
	ASSERT_EQ(mount_disk(true), 0);
	const int64_t sb_at = VFSTOUFS(mp)->ufsm_sblock_found;
	// A delayed write of the volume's last 4 KiB, which the disk then
	// refuses; the superblock before it still goes out.
	const uint64_t at = disk.image.size() - 4096;
	buf *bp = getblk(devvp, int64_t(at / DEV_BSIZE), 4096, 0, 0, 0);
	memset(bp->b_data, 0xa5, 4096);
	bdwrite(bp);
	disk.fail_writes_from = at;
	host_console_clear();
	unmount();
	EXPECT_TRUE(console_has("forced unmount: writes failed with error")) << host_console_text();
	EXPECT_FALSE(console_has("unmount of")) << host_console_text();
	auto *sb = reinterpret_cast<const superblock *>(disk.image.data() + sb_at);
	EXPECT_EQ(sb->fs_clean_flag, 0);
	EXPECT_TRUE(sb->fs_feature_flags & FSF_NEEDS_FSCK);
	EXPECT_EQ(disk.image[at], 0) << "the refused block never reached the disk";
	// The volume asks for a check: read-write is refused, read-only mounts.
	disk.fail_writes_from = UINT64_MAX;
	disk.detach();
	EXPECT_EQ(mount_disk(true), EPERM);
	disk.detach();
	EXPECT_EQ(mount_disk(false), 0);
}

// A location field pointing far past the disk, on a superblock found at
// its standard place: the write goes to the standard place, corrected,
// and nothing is written out there.
TEST_P(UfsDiskTest, ASuperblockWithAWrongLocationIsWrittenAtTheCorrectedPlace)
{
	auto *sb = reinterpret_cast<superblock *>(disk.image.data() + SBLOCK_UFS1);
	if (std::string(GetParam()) != "ufs1.img" || sb->fs_magic_number != FS_UFS1_MAGIC)
		GTEST_SKIP() << "a UFS1 volume at the standard place";
	sb->fs_old_flag_byte = int8_t(uint8_t(sb->fs_old_flag_byte) | FSF_FLAGS_MOVED);
	sb->fs_feature_flags &= ~FSF_FLAGS_MOVED;
	sb->fs_sblockloc = int64_t(1) << 40;
	host_console_clear();
	ASSERT_EQ(mount_disk(true), 0);
	unmount();
	EXPECT_TRUE(console_has("correcting fs_sblockloc")) << host_console_text();
	EXPECT_FALSE(console_has("g_vfs_done()")) << host_console_text();
	EXPECT_FALSE(console_has("forced unmount")) << host_console_text();
	EXPECT_EQ(sb->fs_sblockloc, SBLOCK_UFS1);
	EXPECT_EQ(sb->fs_clean_flag, 1);
}

// With its flags moved the location field is the only word on where the
// superblock lives, and a damaged one could name any place: every
// superblock write went there, over whatever lay there inside the volume.
// Only where it was found or its standard place is believed; any other
// place is replaced by where it was found, and the volume is to be checked.
TEST_P(UfsDiskTest, ASuperblockNamingAnotherPlaceIsWrittenWhereItWasFound)
{
	auto *sb = reinterpret_cast<superblock *>(disk.image.data() + SBLOCK_UFS1);
	if (std::string(GetParam()) != "ufs1.img" || sb->fs_magic_number != FS_UFS1_MAGIC)
		GTEST_SKIP() << "a UFS1 volume at the standard place";
	const std::vector<uint8_t> good = disk.image;
	const int64_t inside = int64_t(good.size()) - 65536;
	struct {
		const char *what;
		int64_t loc;
		bool believed;
	} cases[] = {
	    {"its own place", SBLOCK_UFS1, true},
	    {"inside the volume", inside, false},
	    {"past the disk", int64_t(1) << 40, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		disk.image = good;
		sb = reinterpret_cast<superblock *>(disk.image.data() + SBLOCK_UFS1);
		sb->fs_old_flag_byte = int8_t(uint8_t(sb->fs_old_flag_byte) | FSF_FLAGS_MOVED);
		sb->fs_feature_flags |= FSF_FLAGS_MOVED;
		sb->fs_sblockloc = c.loc;
		host_console_clear();
		ASSERT_EQ(mount_disk(true), 0);
		EXPECT_EQ(fs()->fs_sblockloc, SBLOCK_UFS1);
		unmount();
		disk.detach();
		EXPECT_EQ(console_has("superblock names"), !c.believed) << host_console_text();
		EXPECT_FALSE(console_has("g_vfs_done()")) << host_console_text();
		EXPECT_FALSE(console_has("forced unmount")) << host_console_text();
		EXPECT_EQ(memcmp(disk.image.data() + inside, good.data() + inside, 65536), 0)
		    << "written over what lies inside the volume";
		EXPECT_EQ(sb->fs_sblockloc, SBLOCK_UFS1);
		EXPECT_EQ((sb->fs_feature_flags & FSF_NEEDS_FSCK) != 0, !c.believed);
		EXPECT_EQ(sb->fs_clean_flag, c.believed ? 1 : 0);
	}
}

} // namespace
} // namespace kernel
