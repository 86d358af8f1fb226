#pragma once
// A memory file system's mount carrying an NFS mount record, for tests of
// the client's nodes and vnode operations without a server.

#include <gtest/gtest.h>

#include "../vfs/vfs_boot.h"
#include "nfsclient/nfsmount.h"

class NfsMountTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		using namespace kernel;
		vfs_test_boot();
		td = curthread;
		mp = vfs_mount_alloc(nullptr, &memfs_vfsconf, "/nfs", td);
		nm = {};
		nm.rsize = nm.wsize = 8192;
		mp->mnt_data = &nm;
	}
	void TearDown() override
	{
		using namespace kernel;
		EXPECT_EQ(vflush(mp, 0, FORCECLOSE, td), 0);
		vfs_mount_destroy(mp, td);
	}
	kernel::thread *td = nullptr;
	struct kernel::mount *mp = nullptr;
	kernel::nfsmount nm{};
};
