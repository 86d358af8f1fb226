// A volume marked for soft updates, mounted and worked through the file
// calls: the mount orders its metadata with soft updates, the disk as it
// stands at any moment of the work (a crash there) names no free inode
// from a directory, and after the unmount every inode and block given
// back reached the maps, the summary agrees, and what was written and
// fsync'd reads back.

#include "ufs/ffs/softdep.h"
#include "../vfs/proc0_files.h"

#include "ufs_fixture.h"

#include <functional>
#include <set>

#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/resource.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ufs/dir.h"

namespace kernel {

namespace {

class SoftdepVolumeTest : public UfsTest, public ::testing::WithParamInterface<const char *> {
protected:
	Proc0Files files;
	int64_t sb_at = 0;

	void SetUp() override
	{
		UfsTest::SetUp();
		// The records' statistics, which the tests read.
		static bool registered;
		if (!registered) {
			registered = true;
			for (malloc_type *t : memtype)
				malloc_init(t);
		}
		files.open(0);
		// Mark the volume for soft updates where its superblock lies.
		ASSERT_EQ(mount_image(GetParam()), 0);
		sb_at = VFSTOUFS(mp)->ufsm_sblock_found;
		unmount();
		disk.detach();
		disk_sb()->fs_feature_flags |= FSF_SOFTDEP;
		disk_sb()->fs_old_flag_byte = int8_t(uint8_t(disk_sb()->fs_old_flag_byte) | FSF_SOFTDEP);
		ASSERT_EQ(mount_disk(true), 0);
		ASSERT_NE(mp->mnt_flag & MNT_SOFTDEP, 0u) << "mounted with soft updates";
	}

	void TearDown() override
	{
		files.close();
		UfsTest::TearDown();
	}

	// The mount ended and the image detached: group cg's block in the
	// image, to be damaged before the next mount.
	void detach_group(uint32_t cg, cylgroup **out)
	{
		buf *bp;
		ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), cg, &bp), 0);
		const uint64_t cg_at = uint64_t(bp->b_blkno) * DEV_BSIZE;
		brelse(bp);
		unmount();
		disk.detach();
		*out = reinterpret_cast<cylgroup *>(disk.image.data() + cg_at);
	}

	// Not forced: the unmount waits for every record of the mount.
	void plain_unmount()
	{
		vrele(rootvnode);
		rootvnode = nullptr;
		EXPECT_EQ(dounmount(mp, 0, td), 0) << host_console_text();
		mp = nullptr;
	}

	superblock *disk_sb() { return reinterpret_cast<superblock *>(disk.image.data() + sb_at); }

	int create(const char *path)
	{
		int error = kern_open(td, path, UIO_SYSSPACE, O_CREAT | O_EXCL | O_WRONLY, 0644);
		if (error != 0)
			return error;
		close_args a{int(td->td_retval[0])};
		return sysent[SYS_close].sy_call(td, &a);
	}

	int write_at(const char *path, uint64_t off, size_t len, int seed, bool sync = false)
	{
		vnode *vp;
		int error = lookup(path, &vp);
		if (error != 0)
			return error;
		error = write_pattern(vp, off, len, seed, sync);
		vrele(vp);
		return error;
	}

	// Every inode a directory of the volume names is marked used in its
	// group's map and has a mode, walked from the root on a read-only
	// mount of the image as it is; the names found.
	std::set<std::string> check_names_name_used_inodes(const std::string &dir = "/")
	{
		std::set<std::string> names;
		vnode *dvp;
		if (lookup(dir, &dvp) != 0) {
			ADD_FAILURE() << dir;
			return names;
		}
		std::vector<uint8_t> raw;
		EXPECT_EQ(read_file(dvp, 0, size_t(VTOI(dvp)->i_size), &raw, 65536), 0);
		vrele(dvp);
		for (size_t off = 0; off + 8 <= raw.size();) {
			auto *ep = reinterpret_cast<const direct *>(raw.data() + off);
			if (ep->d_reclen == 0)
				break;
			std::string name(ep->d_name, ep->d_namlen);
			if (ep->d_ino != 0 && name != "." && name != "..") {
				uint32_t ino = ep->d_ino;
				buf *bp;
				EXPECT_EQ(ffs_read_cg(VFSTOUFS(mp), inum_to_cg(fs(), ino), &bp), 0);
				auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
				uint32_t idx = ino % uint32_t(fs()->fs_inodes_per_cg);
				EXPECT_TRUE((cg_inodemap(cgp)[idx / 8] >> (idx % 8)) & 1)
				    << dir << name << " names inode " << ino << ", free in its map";
				brelse(bp);
				std::string path = (dir == "/" ? "/" : dir + "/") + name;
				vnode *vp;
				EXPECT_EQ(lookup(path, &vp, NOFOLLOW), 0) << path;
				if (vp != nullptr) {
					EXPECT_NE(VTOI(vp)->i_mode_bits, 0) << path << " names a free inode";
					bool isdir = vp->v_type == VDIR;
					vrele(vp);
					names.insert(path);
					if (isdir)
						for (const std::string &n : check_names_name_used_inodes(path))
							names.insert(n);
				}
			}
			off += ep->d_reclen;
		}
		return names;
	}

	// Where inode ino lies in the image.
	uint64_t inode_offset(uint32_t ino)
	{
		const bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
		return uint64_t(frag_to_sector(fs(), ino_to_frag(fs(), ino))) * DEV_BSIZE +
		    ino_in_block(fs(), ino) * (ufs2 ? sizeof(ffs2_dinode) : sizeof(ffs1_dinode));
	}

	// "/d/NNN" and 97 bytes more: four such entries fill a chunk, with no
	// room left for a fifth.
	static std::string name100(int i)
	{
		char name[8];
		snprintf(name, sizeof name, "/d/%03d", i);
		return name + std::string(97, 'x');
	}

	// Makes /d one whole block of such entries; how many.
	int fill_directory_block()
	{
		EXPECT_EQ(kern_mkdir(td, "/d", UIO_SYSSPACE, 0755), 0);
		const int entries = 4 * fs()->fs_block_size / DIRBLKSIZ;
		for (int i = 0; i < entries; i++)
			EXPECT_EQ(create(name100(i).c_str()), 0) << i;
		return entries;
	}

	// A damaged directory's refusal as the console and the volume show it:
	// the message, the mark for a check, and /d's size as it was.
	void expect_directory_refused(const char *message, uint64_t size)
	{
		EXPECT_NE(strstr(host_console_text(), message), nullptr) << host_console_text();
		EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
		vnode *vp;
		ASSERT_EQ(lookup("/d", &vp, NOFOLLOW), 0);
		EXPECT_EQ(VTOI(vp)->i_size, size) << "the directory did not grow";
		vrele(vp);
	}

	// Mounts image read-only, checks it, and unmounts.
	std::set<std::string> check_image(const std::vector<uint8_t> &image)
	{
		disk.detach();
		disk.image = image;
		EXPECT_EQ(mount_disk(false), 0);
		std::set<std::string> names = check_names_name_used_inodes();
		unmount();
		return names;
	}
};

INSTANTIATE_TEST_SUITE_P(Variants, SoftdepVolumeTest, ::testing::Values("ufs1.img", "ufs2.img"));

TEST_P(SoftdepVolumeTest, AWorkloadLeavesEveryDiskStateConsistentAndEverythingGivenBack)
{
	const cg_summary64 start = fs()->fs_totals;
	std::vector<std::vector<uint8_t>> crashes;
	auto crash_here = [&] { crashes.push_back(disk.image); };
	struct step {
		const char *what;
		std::function<int()> run;
	} steps[] = {
	    {"mkdir", [&] { return kern_mkdir(td, "/sd", UIO_SYSSPACE, 0755); }},
	    {"mkdir below", [&] { return kern_mkdir(td, "/sd/sub", UIO_SYSSPACE, 0755); }},
	    {"create", [&] { return create("/sd/a"); }},
	    {"write", [&] { return write_at("/sd/a", 0, 70000, 3); }},
	    {"create 2", [&] { return create("/sd/sub/b"); }},
	    {"write", [&] { return write_at("/sd/sub/b", 0, 5000, 4); }},
	    {"create in the root", [&] { return create("/f"); }},
	    {"write and fsync", [&] { return write_at("/f", 0, 30000, 6, true); }},
	    {"rename over a new name", [&] { return kern_rename(td, "/sd/a", "/sd/c", UIO_SYSSPACE); }},
	    {"create 3", [&] { return create("/sd/d"); }},
	    {"write far", [&] { return write_at("/sd/d", 200000, 3000, 5); }},
	    {"rename over an existing file", [&] { return kern_rename(td, "/sd/d", "/sd/c", UIO_SYSSPACE); }},
	    {"truncate", [&] { return kern_truncate(td, "/sd/c", UIO_SYSSPACE, 1000); }},
	    {"move a directory", [&] { return kern_rename(td, "/sd/sub", "/sub2", UIO_SYSSPACE); }},
	    {"unlink", [&] { return kern_unlink(td, "/sd/c", UIO_SYSSPACE); }},
	};
	for (auto &s : steps) {
		SCOPED_TRACE(s.what);
		ASSERT_EQ(s.run(), 0);
		crash_here();
	}
	// The fsync'd file and its name are on disk now, whatever follows.
	std::vector<uint8_t> after_fsync = crashes[7];
	// Everything made goes again.
	ASSERT_EQ(kern_unlink(td, "/f", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_unlink(td, "/sub2/b", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_rmdir(td, "/sub2", UIO_SYSSPACE), 0);
	ASSERT_EQ(kern_rmdir(td, "/sd", UIO_SYSSPACE), 0);
	crash_here();
	unmount();
	std::vector<uint8_t> final_image = disk.image;

	// The clean volume: every count back, the summary as the groups say.
	disk.detach();
	ASSERT_EQ(mount_disk(false), 0);
	EXPECT_EQ(fs()->fs_clean_flag, 1);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, start.cs_nifree);
	EXPECT_EQ(fs()->fs_totals.cs_nbfree, start.cs_nbfree);
	EXPECT_EQ(fs()->fs_totals.cs_nffree, start.cs_nffree);
	EXPECT_EQ(fs()->fs_totals.cs_ndir, start.cs_ndir);
	cg_summary64 sum{};
	for (int c = 0; c < fs()->fs_cg_count; c++) {
		buf *bp;
		ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), uint32_t(c), &bp), 0);
		auto *cgp = reinterpret_cast<cylgroup *>(bp->b_data);
		sum.cs_nifree += cgp->cg_totals.cs_nifree;
		sum.cs_nbfree += cgp->cg_totals.cs_nbfree;
		sum.cs_nffree += cgp->cg_totals.cs_nffree;
		sum.cs_ndir += cgp->cg_totals.cs_ndir;
		brelse(bp);
	}
	EXPECT_EQ(sum.cs_nifree, start.cs_nifree);
	EXPECT_EQ(sum.cs_nbfree, start.cs_nbfree);
	EXPECT_EQ(sum.cs_ndir, start.cs_ndir);
	unmount();

	// Each disk state along the way: no name of a free inode.
	for (size_t i = 0; i < crashes.size(); i++) {
		SCOPED_TRACE("crash after step " + std::to_string(i));
		(void)check_image(crashes[i]);
	}
	// What fsync wrote stays, names and bytes.
	disk.detach();
	disk.image = after_fsync;
	ASSERT_EQ(mount_disk(false), 0);
	EXPECT_TRUE(check_content("/f", 30000, 6)) << "fsync'd data survives the crash";
	unmount();
	disk.detach();
	disk.image = final_image;
	ASSERT_EQ(mount_disk(false), 0);
}

// A damaged map offers an inode that is in use on disk: the create is
// refused with EIO and the volume marked for a check, and the record the
// map change made goes with the refusal, so a plain unmount completes and
// no soft-updates record outlives the mount.
TEST_P(SoftdepVolumeTest, AnInUseInodeTheMapOffersLeavesNoRecordBehind)
{
	// A file where the next create looks first.
	ASSERT_EQ(create("/x"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/x", &vp, NOFOLLOW), 0);
	const uint32_t ino = VTOI(vp)->i_inum;
	vrele(vp);
	const uint32_t idx = ino % uint32_t(fs()->fs_inodes_per_cg);
	cylgroup *cgp;
	ASSERT_NO_FATAL_FAILURE(detach_group(inum_to_cg(fs(), ino), &cgp));
	cg_inodemap(cgp)[idx / 8] &= uint8_t(~(1u << (idx % 8)));
	cgp->cg_inode_rotor = idx;
	const u_int inodedeps = malloc_type_mem_used(M_INODEDEP);
	host_console_clear();
	ASSERT_EQ(mount_disk(true), 0);
	EXPECT_EQ(create("/new"), EIO);
	EXPECT_NE(strstr(host_console_text(), "inum = "), nullptr) << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	plain_unmount();
	EXPECT_EQ(malloc_type_mem_used(M_INODEDEP), inodedeps);
}

// A damaged first group whose map and counts show inodes 0 and 1 free (the
// fixture's first group is otherwise full): neither is handed out (0 read
// as "no inode" to the callers, and the record made for it outlived the
// mount), the create takes a free inode of another group, and the plain
// unmount finds no record left.
TEST_P(SoftdepVolumeTest, TheReservedInodesAreNotHandedOutWhateverTheMapSays)
{
	cylgroup *cgp;
	ASSERT_NO_FATAL_FAILURE(detach_group(0, &cgp));
	ASSERT_EQ(cgp->cg_totals.cs_nifree, 0);
	cg_inodemap(cgp)[0] &= uint8_t(~3u);
	cgp->cg_totals.cs_nifree = 2;
	cgp->cg_inode_rotor = 0;
	const u_int inodedeps = malloc_type_mem_used(M_INODEDEP);
	ASSERT_EQ(mount_disk(true), 0);
	fs()->fs_summaries[0].cs_nifree = 2;
	fs()->fs_totals.cs_nifree += 2;
	ASSERT_EQ(create("/new"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/new", &vp, NOFOLLOW), 0);
	EXPECT_GT(VTOI(vp)->i_inum, UFS_ROOTINO);
	vrele(vp);
	plain_unmount();
	EXPECT_EQ(malloc_type_mem_used(M_INODEDEP), inodedeps);
}

// A damaged first group whose map calls the volume's first fragment free:
// the group's fragment allocator refuses it (taken, its number 0 read as
// no allocation, it left the map changed and a block record that no
// pointer would ever claim), and the plain unmount finds no record left.
TEST_P(SoftdepVolumeTest, FragmentZeroIsNotHandedOutWhateverTheMapSays)
{
	cylgroup *cgp;
	ASSERT_NO_FATAL_FAILURE(detach_group(0, &cgp));
	ASSERT_EQ(cg_freemap(cgp)[0] & 1, 0);
	cg_freemap(cgp)[0] |= 1;
	cgp->cg_frag_run_counts[1]++;
	cgp->cg_totals.cs_nffree++;
	const u_int newblks = malloc_type_mem_used(M_NEWBLK);
	ASSERT_EQ(mount_disk(true), 0);
	host_console_clear();
	(void)vn_lock(rootvnode, LK_EXCLUSIVE | LK_RETRY, td);
	mtx *lock = &VFSTOUFS(mp)->ufsm_lock;
	mtx_lock(lock);
	EXPECT_EQ(ffs_alloccg(VTOI(rootvnode), 0, 1, fs()->fs_frag_size), 0);
	if (mtx_owned(lock))
		mtx_unlock(lock);
	VOP_UNLOCK_VP(rootvnode, td);
	EXPECT_NE(strstr(host_console_text(), "free map offers fragment 0,"), nullptr)
	    << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	EXPECT_EQ(malloc_type_mem_used(M_NEWBLK), newblks);
	buf *bp;
	ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), 0, &bp), 0);
	EXPECT_EQ(cg_freemap(reinterpret_cast<cylgroup *>(bp->b_data))[0] & 1, 1);
	brelse(bp);
	plain_unmount();
	EXPECT_EQ(malloc_type_mem_used(M_NEWBLK), newblks);
}

// A forced unmount goes on past a write the disk refuses; the soft-updates
// work the failed flush left queued (the removed file's name, inode and
// blocks to free) runs before the mount goes, so no record outlives it and
// the file's space is back in the maps. The work on a removed directory
// gets vnodes of its own (the directory to truncate, its parent): they are
// closed before the mount goes too, not left on it.
TEST_P(SoftdepVolumeTest, AForcedUnmountPastARefusedWriteRunsTheQueuedWork)
{
	unmount();
	disk.detach();
	const std::vector<uint8_t> image = disk.image;
	for (const bool directory : {false, true}) {
		SCOPED_TRACE(directory ? "a directory removed" : "a file removed");
		disk.image = image;
		ASSERT_EQ(mount_disk(true), 0);
		const cg_summary64 start = fs()->fs_totals;
		if (directory) {
			ASSERT_EQ(kern_mkdir(td, "/dir", UIO_SYSSPACE, 0755), 0);
			ASSERT_EQ(kern_mkdir(td, "/dir/sub", UIO_SYSSPACE, 0755), 0);
			ASSERT_EQ(create("/dir/sub/f"), 0);
			ASSERT_EQ(VFS_SYNC(mp, MNT_WAIT, td), 0);
			ASSERT_EQ(kern_unlink(td, "/dir/sub/f", UIO_SYSSPACE), 0);
			ASSERT_EQ(kern_rmdir(td, "/dir/sub", UIO_SYSSPACE), 0);
			ASSERT_EQ(kern_rmdir(td, "/dir", UIO_SYSSPACE), 0);
		} else {
			ASSERT_EQ(create("/gone"), 0);
			ASSERT_EQ(write_at("/gone", 0, 50000, 9, true), 0);
			ASSERT_EQ(kern_unlink(td, "/gone", UIO_SYSSPACE), 0);
		}
		std::vector<u_int> records;
		u_int pending = 0;
		for (malloc_type *t : memtype) {
			records.push_back(malloc_type_mem_used(t));
			pending += records.back();
		}
		ASSERT_GT(pending, 0u) << "the removal is still queued";
		// A delayed write of the volume's last 4 KiB, which the disk refuses.
		const uint64_t at = disk.image.size() - 4096;
		buf *bp = getblk(devvp, int64_t(at / DEV_BSIZE), 4096, 0, 0, 0);
		memset(bp->b_data, 0xa5, 4096);
		bdwrite(bp);
		disk.fail_writes_from = at;
		host_console_clear();
		unmount();
		EXPECT_NE(strstr(host_console_text(), "forced unmount: writes failed"), nullptr)
		    << host_console_text();
		for (int type = 0; type <= D_LAST; type++)
			EXPECT_EQ(malloc_type_mem_used(memtype[type]), 0u)
			    << TYPENAME(type) << " left after the unmount; " << records[size_t(type)]
			    << " bytes before it";
		disk.fail_writes_from = UINT64_MAX;
		disk.detach();
		ASSERT_EQ(mount_disk(false), 0);
		EXPECT_EQ(fs()->fs_totals.cs_nifree, start.cs_nifree);
		EXPECT_EQ(fs()->fs_totals.cs_nbfree, start.cs_nbfree);
		EXPECT_EQ(fs()->fs_totals.cs_ndir, start.cs_ndir);
		unmount();
		disk.detach();
	}
}

// On a soft-updates volume the suspending sync also runs every record to
// its end: none is left when the mount is suspended.
TEST_P(SoftdepVolumeTest, ASuspensionEndsWithEveryRecordDone)
{
	ASSERT_EQ(create("/s"), 0);
	check_suspension("/s");
	EXPECT_EQ(VFSTOSD(mp)->sd_deps, 0);
}

// The device's maps that records wait for, written on their own: after
// the push the group block with the new inode's map bit is on disk, the
// inode block that waits for it is still only in memory.
TEST_P(SoftdepVolumeTest, TheDevicePushWritesTheMapsRecordsWaitFor)
{
	ASSERT_EQ(create("/m"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/m", &vp), 0);
	const uint32_t ino = VTOI(vp)->i_inum;
	vrele(vp);
	buf *bp;
	ASSERT_EQ(ffs_read_cg(VFSTOUFS(mp), inum_to_cg(fs(), ino), &bp), 0);
	const uint64_t cg_at = uint64_t(bp->b_blkno) * DEV_BSIZE;
	const uint32_t idx = ino % uint32_t(fs()->fs_inodes_per_cg);
	const bool dirty = (bp->b_flags & B_DELWRI) != 0;
	brelse(bp);
	ASSERT_TRUE(dirty) << "the map change is delayed";
	const uint64_t ino_at = uint64_t(frag_to_sector(fs(), ino_to_frag(fs(), ino))) * DEV_BSIZE +
	    ino_in_block(fs(), ino) * (fs()->fs_magic_number == FS_UFS2_MAGIC ? 256u : 128u);
	auto on_disk_map = [&] {
		const auto *cgp = reinterpret_cast<const cylgroup *>(disk.image.data() + cg_at);
		return (cg_inodemap(const_cast<cylgroup *>(cgp))[idx / 8] >> (idx % 8)) & 1;
	};
	auto on_disk_mode = [&] {
		uint16_t mode;
		memcpy(&mode, disk.image.data() + ino_at, 2);
		return mode;
	};
	ASSERT_EQ(on_disk_map(), 0);
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	softdep_fsync_mountdev(devvp);
	VOP_UNLOCK_VP(devvp, td);
	EXPECT_EQ(on_disk_map(), 1);
	EXPECT_EQ(on_disk_mode(), 0) << "the inode is not written by the push";
}

// A free inode whose extended-area size a damaged disk gives as -1 (the
// value soft updates keep for "no write in progress"), and a size, is
// given out empty and with no extended area: its inode block's write completes, the file syncs and
// the volume unmounts.
TEST_P(SoftdepVolumeTest, AFreeInodesDamagedExtendedAreaIsClearedWhenGivenOut)
{
	if (fs()->fs_magic_number != FS_UFS2_MAGIC)
		GTEST_SKIP() << "UFS2 inodes have an extended area";
	ASSERT_EQ(create("/x"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/x", &vp, NOFOLLOW), 0);
	const uint32_t ino = VTOI(vp)->i_inum;
	const uint64_t at = uint64_t(frag_to_sector(fs(), ino_to_frag(fs(), ino))) * DEV_BSIZE +
	    ino_in_block(fs(), ino) * sizeof(ffs2_dinode);
	vrele(vp);
	ASSERT_EQ(kern_unlink(td, "/x", UIO_SYSSPACE), 0);
	unmount();
	disk.detach();
	auto *dp = reinterpret_cast<ffs2_dinode *>(disk.image.data() + at);
	ASSERT_EQ(dp->dn_mode, 0) << "the inode is free on disk";
	dp->dn_ext_size = -1;
	dp->dn_ext_blocks[0] = 12345;
	dp->dn_size = 5000;
	host_console_clear();
	ASSERT_EQ(mount_disk(true), 0);
	ASSERT_EQ(create("/y"), 0);
	ASSERT_EQ(lookup("/y", &vp, NOFOLLOW), 0);
	EXPECT_EQ(VTOI(vp)->i_inum, ino) << "the create took the damaged inode";
	EXPECT_EQ(VTOI(vp)->i_dinode.din2->dn_ext_size, 0);
	EXPECT_EQ(VTOI(vp)->i_dinode.din2->dn_ext_blocks[0], 0);
	EXPECT_EQ(VTOI(vp)->i_size, 0u) << "a new file starts empty";
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	EXPECT_EQ(VOP_FSYNC(vp, MNT_WAIT, td), 0);
	VOP_UNLOCK_VP(vp, td);
	vrele(vp);
	EXPECT_NE(strstr(host_console_text(), "had an extended area of -1 bytes"), nullptr)
	    << host_console_text();
	unmount();
	EXPECT_EQ(dp->dn_ext_size, 0);
}

// The blocks of a removed file come back to the maps only once soft
// updates has written the records that free them: a write that finds the
// volume full while such blocks wait asks for that flush once, and gets
// the space the removal gave back.
TEST_P(SoftdepVolumeTest, AWriteIntoTheSpaceARemovalGaveBackWaitsForItsFlush)
{
	ASSERT_EQ(create("/fill"), 0);
	const size_t chunk = 256 * 1024;
	uint64_t filled = 0;
	int error;
	while ((error = write_at("/fill", filled, chunk, 7)) == 0)
		filled += chunk;
	ASSERT_EQ(error, ENOSPC);
	ASSERT_GT(filled, 8 * chunk);
	// The removal's records reach the point where only the inode's write
	// holds its blocks back.
	ASSERT_EQ(kern_unlink(td, "/fill", UIO_SYSSPACE), 0);
	for (int i = 0; i < 8 && fs()->fs_pending_blocks == 0; i++)
		(void)softdep_process_worklist(mp, 1);
	ASSERT_GT(fs()->fs_pending_blocks, 0) << "no freed block waits for soft updates";
	ASSERT_EQ(create("/again"), 0);
	EXPECT_EQ(write_at("/again", 0, filled, 8), 0);
	EXPECT_TRUE(check_content("/again", filled, 8));
}

// A damaged directory whose inode names a block past its size (here
// another file's), the size ending a byte short of that block or at it: a
// name that needs a new chunk is refused with EIO and the volume marked
// for a check, whatever makes the name. The chunk went into the named
// block taken as new: a byte short, soft updates found no allocation for
// it and stopped the system; at the block, the directory grew into it.
TEST_P(SoftdepVolumeTest, ANewChunkIsNotPutInABlockNamedPastTheDirectorysSize)
{
	const int bsize = fs()->fs_block_size;
	const int entries = fill_directory_block();
	ASSERT_FALSE(HasFailure());
	ASSERT_EQ(create("/victim"), 0);
	ASSERT_EQ(write_at("/victim", 0, size_t(bsize), 9, true), 0);
	ASSERT_EQ(create("/r"), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/d", &vp, NOFOLLOW), 0);
	ASSERT_EQ(VTOI(vp)->i_size, uint64_t(bsize));
	ASSERT_EQ(DIP_direct(VTOI(vp), 1), 0);
	const bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
	const uint64_t at = inode_offset(VTOI(vp)->i_inum);
	vrele(vp);
	ASSERT_EQ(lookup("/victim", &vp), 0);
	int64_t daddr = -1;
	(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
	EXPECT_EQ(VOP_BMAP(vp, 0, nullptr, &daddr, nullptr, nullptr), 0);
	VOP_UNLOCK_VP(vp, td);
	vrele(vp);
	ASSERT_GT(daddr, 0);
	const int64_t victim = sector_to_frag(fs(), daddr);
	unmount();
	const std::vector<uint8_t> pristine = disk.image;
	struct maker {
		const char *what;
		std::function<int()> run;
	} makers[] = {
	    {"create", [&] { return create(name100(entries).c_str()); }},
	    {"mkdir",
		[&] { return kern_mkdir(td, name100(entries + 1).c_str(), UIO_SYSSPACE, 0755); }},
	    {"rename",
		[&] { return kern_rename(td, "/r", name100(entries + 2).c_str(), UIO_SYSSPACE); }},
	};
	for (uint64_t size : {uint64_t(bsize) - 1, uint64_t(bsize)}) {
		SCOPED_TRACE(size);
		disk.detach();
		disk.image = pristine;
		if (ufs2) {
			auto *dip = reinterpret_cast<ffs2_dinode *>(disk.image.data() + at);
			dip->dn_direct[1] = victim;
			dip->dn_size = size;
		} else {
			auto *dip = reinterpret_cast<ffs1_dinode *>(disk.image.data() + at);
			dip->dn_direct[1] = int32_t(victim);
			dip->dn_size = size;
		}
		const u_int inodedeps = malloc_type_mem_used(M_INODEDEP);
		host_console_clear();
		ASSERT_EQ(mount_disk(true), 0);
		for (auto &m : makers) {
			SCOPED_TRACE(m.what);
			EXPECT_EQ(m.run(), EIO);
		}
		expect_directory_refused("block past the directory's size", size);
		vp = nullptr;
		EXPECT_EQ(lookup("/r", &vp, NOFOLLOW), 0) << "the renamed file keeps its name";
		if (vp != nullptr)
			vrele(vp);
		EXPECT_TRUE(check_content("/victim", uint64_t(bsize), 9));
		plain_unmount();
		EXPECT_EQ(malloc_type_mem_used(M_INODEDEP), inodedeps);
		// What reached the disk: the other file's block as it was written.
		disk.detach();
		ASSERT_EQ(mount_disk(false), 0);
		EXPECT_TRUE(check_content("/victim", uint64_t(bsize), 9));
		unmount();
	}
}

// A directory whose size is past the 32-bit directory offsets, with the
// blocks to match it as far as its inode says: a name that needs a new
// chunk is refused, not written at the size's low 32 bits (the
// directory's first block, whose names it would overwrite and whose
// block soft updates has no allocation for).
TEST_P(SoftdepVolumeTest, ANewChunkPastTheDirectoryOffsetsIsRefused)
{
	const int entries = fill_directory_block();
	ASSERT_FALSE(HasFailure());
	vnode *vp;
	ASSERT_EQ(lookup("/d", &vp, NOFOLLOW), 0);
	const bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
	const uint64_t at = inode_offset(VTOI(vp)->i_inum);
	vrele(vp);
	unmount();
	// Its low 32 bits a chunk into the first block.
	const uint64_t size = (uint64_t(0x23) << 32) + DIRBLKSIZ;
	const uint64_t blocks = size / DEV_BSIZE + 8;
	if (ufs2) {
		auto *dip = reinterpret_cast<ffs2_dinode *>(disk.image.data() + at);
		dip->dn_size = size;
		dip->dn_blocks = blocks;
	} else {
		auto *dip = reinterpret_cast<ffs1_dinode *>(disk.image.data() + at);
		dip->dn_size = size;
		dip->dn_blocks = int32_t(blocks);
	}
	const u_int inodedeps = malloc_type_mem_used(M_INODEDEP);
	host_console_clear();
	ASSERT_EQ(mount_disk(true), 0);
	EXPECT_EQ(create(name100(entries).c_str()), EIO);
	EXPECT_EQ(kern_mkdir(td, name100(entries + 1).c_str(), UIO_SYSSPACE, 0755), EIO);
	expect_directory_refused("directory too large", size);
	for (int i = 0; i < entries; i++) {
		vp = nullptr;
		EXPECT_EQ(lookup(name100(i).c_str(), &vp, NOFOLLOW), 0) << i;
		if (vp != nullptr)
			vrele(vp);
	}
	plain_unmount();
	EXPECT_EQ(malloc_type_mem_used(M_INODEDEP), inodedeps);
}

// Two files whose first indirect block is one block of the disk (a block
// claimed twice): the first's growth into it makes soft updates keep the
// device's buffer of that block as its saved copy. The second's growth
// would wait for good on that buffer; it is refused with EIO, reported and
// the volume marked, and the first file's data reaches the disk.
TEST_P(SoftdepVolumeTest, AnIndirectBlockTwoFilesNameIsNotFilledForTheSecond)
{
	const uint64_t bsize = uint64_t(fs()->fs_block_size);
	const uint64_t len = uint64_t(UFS_NDADDR + 1) * bsize;
	ASSERT_EQ(create("/a"), 0);
	ASSERT_EQ(write_at("/a", 0, size_t(len), 3, true), 0);
	ASSERT_EQ(create("/b"), 0);
	ASSERT_EQ(write_at("/b", 0, size_t(len), 4, true), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/a", &vp), 0);
	const int64_t shared = DIP_indirect(VTOI(vp), 0);
	vrele(vp);
	ASSERT_NE(shared, 0);
	ASSERT_EQ(lookup("/b", &vp), 0);
	const uint64_t b_at = inode_offset(VTOI(vp)->i_inum);
	vrele(vp);
	const bool ufs2 = fs()->fs_magic_number == FS_UFS2_MAGIC;
	unmount();
	disk.detach();
	if (ufs2)
		reinterpret_cast<ffs2_dinode *>(disk.image.data() + b_at)->dn_indirect[0] = shared;
	else
		reinterpret_cast<ffs1_dinode *>(disk.image.data() + b_at)->dn_indirect[0] =
		    int32_t(shared);
	host_console_clear();
	ASSERT_EQ(mount_disk(true), 0);
	ASSERT_EQ(write_at("/a", len, size_t(bsize), 3), 0);
	EXPECT_EQ(write_at("/b", len, size_t(bsize), 4), EIO);
	EXPECT_NE(strstr(host_console_text(), "claimed twice"), nullptr) << host_console_text();
	EXPECT_NE(fs()->fs_feature_flags & FSF_NEEDS_FSCK, 0);
	ASSERT_EQ(lookup("/b", &vp), 0);
	EXPECT_EQ(VTOI(vp)->i_size, len) << "the refused write did not grow the file";
	vrele(vp);
	plain_unmount();
	disk.detach();
	ASSERT_EQ(mount_disk(false), 0);
	EXPECT_TRUE(check_content("/a", len + bsize, 3));
	unmount();
}

} // namespace
} // namespace kernel
