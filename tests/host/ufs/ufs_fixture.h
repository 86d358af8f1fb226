#pragma once
// Mounts a UFS volume image as the root file system of a test process. The
// volume sits on the test disk, an in-memory copy of the image behind a
// storage-graph provider, so a test can damage the copy before it mounts
// it.

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../vfs/disk_fixture.h"
#include "../vfs/vfs_fixture.h"
#include "machine/host_console.h"
#include "machine/md_shutdown.h"
#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/uio.h"
#include "vm/vm_pager.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"
#include "../kern/kernel_namei.h"

namespace kernel {

inline std::vector<uint8_t>
read_image(const std::string &name)
{
	return read_file(std::string(UFS_IMAGE_DIR) + '/' + name);
}

// One line of the image's manifest.
struct manifest_entry {
	std::string path;
	char kind;	// f, d, l
	uint64_t size;
	int seed;
	int mode;
	int64_t mtime;
	std::string extra;	// file: "all" or the written spans; link: target
};

inline std::vector<manifest_entry>
read_manifest()
{
	std::ifstream f(UFS_IMAGE_DIR "/manifest.txt");
	std::vector<manifest_entry> out;
	std::string line;
	while (std::getline(f, line)) {
		std::istringstream s(line);
		manifest_entry e;
		std::string mode;
		s >> e.path >> e.kind >> e.size >> e.seed >> mode >> e.mtime >> e.extra;
		e.mode = int(std::stol(mode, nullptr, 8));
		out.push_back(e);
	}
	return out;
}

inline uint8_t
pattern_byte(int seed, uint64_t o)
{
	return uint8_t((o * 131 + uint64_t(seed) * 7 + (o >> 9)) & 0xff);
}

class UfsTest : public ::testing::Test {
protected:
	thread *td = &thread0;
	test_disk disk;
	vnode *devvp = nullptr;
	struct mount *mp = nullptr;

	void SetUp() override
	{
		vfs_test_boot();
		static bool registered;
		if (!registered) {
			registered = true;
			cninit();
			// The soft-updates lock, which the kernel's start-up makes:
			// every sync reads the mount's record counts under it.
			softdep_lock_init(nullptr);
			ASSERT_EQ(vfs_register(&ufs_vfsconf), 0);
			test_disk_boot();
			cluster_pbuf_pool_boot();
		}
		host_reset_panic();
	}

	void TearDown() override
	{
		host_reset_panic();
		if (mp != nullptr)
			unmount();
		disk.detach();
		devvp = nullptr;
		EXPECT_EQ(numdirtybuffers, 0);
		EXPECT_EQ(numfreebuffers, nbuf) << "buffers left busy";
		EXPECT_EQ(td->td_locks, 0) << "locks left held";
	}

	void new_devvp()
	{
		devvp = disk.attach("md9");
	}

	// Mounts the disk as the root, read-only unless asked; the mount's
	// error.
	int mount_disk(bool rw = false)
	{
		new_devvp();	// sized to the image as it is now
		mp = vfs_mount_alloc(nullptr, &ufs_vfsconf, "/", td);
		mp->mnt_flag |= MNT_ROOTFS | (rw ? 0 : MNT_RDONLY);
		vref(devvp);
		(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = ffs_mountfs(devvp, mp, td);
		if (error != 0) {
			vrele(devvp);
			vfs_unbusy(mp, td);
			vfs_mount_destroy(mp, td);
			mp = nullptr;
			return error;
		}
		mountlist.insert_tail(mp);
		vnode *vp;
		EXPECT_EQ(VFS_ROOT(mp, LK_EXCLUSIVE, &vp, td), 0);
		rootvnode = vp;
		VOP_UNLOCK_VP(vp, td);
		vfs_unbusy(mp, td);
		return 0;
	}

	int mount_image(const std::string &name, bool rw = false)
	{
		disk.image = read_image(name);
		EXPECT_FALSE(disk.image.empty()) << name;
		return mount_disk(rw);
	}

	void unmount()
	{
		vfs_unmountall();
		mp = nullptr;
		EXPECT_TRUE(mountlist.empty());
		EXPECT_EQ(rootvnode, nullptr);
	}

	// The vnode of a path, referenced and unlocked; or the lookup error.
	int lookup(const std::string &path, vnode **vpp, u_long follow = FOLLOW)
	{
		int error = kernel_lookup(path.c_str(), follow | LOCKLEAF, td, vpp);
		if (error == 0)
			VOP_UNLOCK_VP(*vpp, td);
		return error;
	}

	// Reads len bytes at off through the vnode, chunk bytes at a time.
	int read_file(vnode *vp, uint64_t off, size_t len, std::vector<uint8_t> *out,
	    size_t chunk = 3000)
	{
		out->assign(len, 0);
		size_t done = 0;
		(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
		int error = 0;
		while (done < len) {
			size_t n = std::min(chunk, len - done);
			iovec iov = {out->data() + done, n};
			struct uio u = {&iov, 1, off_t(off + done), int(n), UIO_SYSSPACE, UIO_READ, td};
			error = VOP_READ(vp, &u, 0, td->td_ucred);
			if (error != 0 || u.uio_resid == int(n))
				break;
			done += n - size_t(u.uio_resid);
		}
		VOP_UNLOCK_VP(vp, td);
		out->resize(done);
		return error;
	}

	// Writes len bytes of the seed's pattern at off through the vnode,
	// locked around the write, and fsyncs it when sync: the error.
	int write_pattern(vnode *vp, uint64_t off, size_t len, int seed, bool sync = false)
	{
		std::vector<uint8_t> data(len);
		for (size_t i = 0; i < len; i++)
			data[i] = pattern_byte(seed, off + i);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		iovec iov = {data.data(), len};
		struct uio u = {&iov, 1, off_t(off), int(len), UIO_SYSSPACE, UIO_WRITE, td};
		int error = VOP_WRITE(vp, &u, 0, td->td_ucred);
		if (error == 0 && sync)
			error = VOP_FSYNC(vp, MNT_WAIT, td);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	// The file's bytes match the seed's pattern up to len, and it is len
	// long.
	bool check_content(const char *path, uint64_t len, int seed)
	{
		vnode *vp;
		if (lookup(path, &vp) != 0)
			return false;
		std::vector<uint8_t> got;
		bool ok = read_file(vp, 0, size_t(len) + 100, &got, 65536) == 0 && got.size() == len;
		for (size_t i = 0; ok && i < got.size(); i++)
			ok = got[i] == pattern_byte(seed, i);
		vrele(vp);
		return ok;
	}

	superblock *fs() { return VFSTOUFS(mp)->ufsm_super; }

	// Suspends the writable mount with the file at path just written and
	// not synced: the suspending sync writes the file and every metadata
	// block, the mount ends suspended and new writers are refused until
	// the resume.
	void check_suspension(const char *path)
	{
		vnode *vp;
		ASSERT_EQ(lookup(path, &vp), 0);
		std::vector<uint8_t> data(10000, 0x5a);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		iovec iov = {data.data(), data.size()};
		struct uio u = {&iov, 1, 0, int(data.size()), UIO_SYSSPACE, UIO_WRITE, td};
		ASSERT_EQ(VOP_WRITE(vp, &u, 0, td->td_ucred), 0);
		VOP_UNLOCK_VP(vp, td);
		ASSERT_GT(vp->v_bufobj.bo_dirty.bv_cnt, 0) << "the write is delayed";
		ASSERT_EQ(vfs_write_suspend(mp), 0);
		EXPECT_NE(mp->mnt_kern_flag & MNTK_SUSPENDED, 0);
		EXPECT_EQ(vp->v_bufobj.bo_dirty.bv_cnt, 0);
		EXPECT_EQ(VTOI(vp)->i_state & INF_MODIFIED, 0u);
		EXPECT_EQ(devvp->v_bufobj.bo_dirty.bv_cnt, 0);
		EXPECT_EQ(devvp->v_bufobj.bo_numoutput, 0);
		EXPECT_EQ(fs()->fs_modified, 0);
		struct mount *wmp = mp;
		EXPECT_EQ(vn_start_write(nullptr, &wmp, V_NOWAIT), EWOULDBLOCK);
		vfs_write_resume(mp);
		EXPECT_EQ(mp->mnt_kern_flag & (MNTK_SUSPEND | MNTK_SUSPENDED), 0);
		wmp = mp;
		EXPECT_EQ(vn_start_write(nullptr, &wmp, V_NOWAIT), 0);
		vn_finished_write(wmp);
		vrele(vp);
	}
};

} // namespace kernel
