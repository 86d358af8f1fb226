// A read-only mount re-read after the volume changed underneath it (as a
// checker repairing it would): the superblock and every in-core inode come
// from the disk again, and a superblock the mount could not use is refused
// with the old metadata kept.

#include "ufs_fixture.h"

namespace kernel {
namespace {

class UfsReloadTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	// The on-disk inode of ino, inside the test disk's image.
	uint8_t *disk_inode(uint32_t ino)
	{
		superblock *sb = fs();
		size_t size = VFSTOUFS(mp)->ufsm_variant == 1 ? sizeof(ffs1_dinode)
		                                              : sizeof(ffs2_dinode);
		return disk.image.data() + frag_to_sector(sb, ino_to_frag(sb, ino)) * DEV_BSIZE +
		    ino_in_block(sb, ino) * size;
	}

	superblock *disk_super()
	{
		return reinterpret_cast<superblock *>(disk.image.data() +
		    VFSTOUFS(mp)->ufsm_sblock_found);
	}

	int reload()
	{
		mp->mnt_flag |= MNT_UPDATE | MNT_RELOAD;
		int error = ffs_mount_update(mp, true, td);
		mp->mnt_flag &= ~(MNT_UPDATE | MNT_RELOAD);
		return error;
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, UfsReloadTest, ::testing::Values("ufs1.img", "ufs2.img"));

void
set_size_and_mode(uint8_t *dp, int variant, uint64_t size, uint16_t mode)
{
	if (variant == 1) {
		auto *d = reinterpret_cast<ffs1_dinode *>(dp);
		d->dn_size = size;
		d->dn_mode = mode;
	} else {
		auto *d = reinterpret_cast<ffs2_dinode *>(dp);
		d->dn_size = size;
		d->dn_mode = mode;
	}
}

TEST_P(UfsReloadTest, AReloadTakesInTheOutsideChangeAndRefusesAnUnusableSuperblock)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/block", &vp), 0);
	inode *ip = VTOI(vp);
	int variant = VFSTOUFS(mp)->ufsm_variant;
	int32_t bsize = fs()->fs_block_size;
	ASSERT_EQ(ip->i_size, uint64_t(bsize));
	// The outside change: a shorter file with another mode, a new volume
	// label and another free-space reserve.
	set_size_and_mode(disk_inode(ip->i_inum), variant, 100, IFREG | 0600);
	memcpy(disk_super()->fs_volume_name, "relabelled", sizeof("relabelled"));
	disk_super()->fs_min_free_pct = 3;
	ASSERT_EQ(reload(), 0);
	EXPECT_EQ(ip->i_size, 100u);
	EXPECT_EQ(ip->i_mode_bits, IFREG | 0600);
	EXPECT_STREQ(fs()->fs_volume_name, "relabelled");
	EXPECT_EQ(fs()->fs_min_free_pct, 3);
	EXPECT_EQ(fs()->fs_read_only, 1);
	EXPECT_NE(fs()->fs_summaries, nullptr);
	std::vector<uint8_t> data;
	ASSERT_EQ(read_file(vp, 0, 4096, &data), 0);
	EXPECT_EQ(data.size(), 100u);

	// Superblocks the mount cannot use: nothing of them is taken.
	struct {
		const char *what;
		void (*damage)(superblock *);
	} const cases[] = {
		{"block size not a power of two", [](superblock *s) { s->fs_block_size = 3000; }},
		{"no magic number", [](superblock *s) { s->fs_magic_number = 0; }},
		{"more groups than the volume holds", [](superblock *s) { s->fs_cg_count *= 1000; }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		superblock saved = *disk_super();
		c.damage(disk_super());
		set_size_and_mode(disk_inode(ip->i_inum), variant, 7, IFREG | 0644);
		EXPECT_EQ(reload(), EIO);
		EXPECT_EQ(fs()->fs_block_size, bsize);
		EXPECT_STREQ(fs()->fs_volume_name, "relabelled");
		EXPECT_EQ(ip->i_size, 100u);
		*disk_super() = saved;
		set_size_and_mode(disk_inode(ip->i_inum), variant, 100, IFREG | 0600);
	}
	vrele(vp);
}

TEST_P(UfsReloadTest, OnlyAReadOnlyMountIsReloaded)
{
	ASSERT_EQ(mount_image(GetParam(), true), 0);
	EXPECT_EQ(ffs_reload(mp, td), EINVAL);
	EXPECT_EQ(fs()->fs_read_only, 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Two cached buffers covering common sectors of the volume stop the
// system; buffers side by side do not. The boot area (sectors 0-15) holds
// no other buffer.
TEST_P(UfsReloadTest, OverlappingDiskBuffersAreCaught)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/block", &vp), 0);
	vnode *dev = VFSTOUFS(mp)->ufsm_devvnode;
	struct {
		int64_t first, second;
		bool overlap;
	} const cases[] = {{0, 8, false}, {0, 4, true}, {2, 6, true}, {8, 0, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.second);
		buf *a, *b;
		ASSERT_EQ(bread(dev, c.first, 4096, nullptr, &a), 0);
		ASSERT_EQ(bread(dev, c.second, 4096, nullptr, &b), 0);
		if (c.overlap) {
			EXPECT_THROW(ffs_checkoverlap(a, VTOI(vp)), host_panic);
			host_reset_panic();
		} else {
			EXPECT_NO_THROW(ffs_checkoverlap(a, VTOI(vp)));
		}
		a->b_flags |= B_INVAL | B_NOCACHE;
		b->b_flags |= B_INVAL | B_NOCACHE;
		brelse(a);
		brelse(b);
	}
	vrele(vp);
}

} // namespace
} // namespace kernel
