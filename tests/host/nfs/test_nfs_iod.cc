// The I/O daemons' lives: idle daemons above the minimum leave after their
// idle time and those below it stay, a lower limit sends the highest idle
// ones away, and the file system's teardown waits for the last of them.

#include <gtest/gtest.h>
#include <vector>

#include "../vfs/vfs_boot.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_iod.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/sysctl.h"

namespace kernel {

extern vfsconf nfs_vfsconf;
extern vfsops nfs_vfsops;

namespace {

class NfsIodTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vfs_test_boot();
		static bool nodes;
		if (!nodes) {
			nodes = true;
			sysctl_register_all(nullptr);
		}
		nfs_zones_init();
		min = nfs_iodmin;
		max = nfs_iodmax;
		idle = nfs_iodmaxidle;
		nfs_iod_uninit();
	}
	void TearDown() override
	{
		nfs_iod_uninit();
		nfs_iodmin = min;
		nfs_iodmax = max;
		nfs_iodmaxidle = idle;
	}
	// Starts n daemons and lets them reach their idle sleep.
	static void start(int n)
	{
		{
			mtx_guard g(&Giant);
			for (int i = 0; i < n; i++)
				ASSERT_EQ(nfs_nfsiodnew(), i);
		}
		host_run_threads();
	}
	// The test sleeps; meanwhile the clock runs.
	static void wait_seconds(int s)
	{
		static int chan;
		EXPECT_EQ(tsleep(&chan, PWAIT, "test", s * hz), EWOULDBLOCK);
		host_run_threads();
	}
	static std::vector<int> slots()
	{
		std::vector<int> taken;
		for (int i = 0; i < NFS_MAXASYNCDAEMON; i++)
			if (nfs_asyncdaemon[i] != 0)
				taken.push_back(i);
		return taken;
	}
	static int set_uint(const char *name, unsigned v)
	{
		return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof(v), nullptr,
		    0);
	}
	unsigned min = 0, max = 0, idle = 0;
};

TEST_F(NfsIodTest, IdleDaemonsAboveTheMinimumLeaveAfterTheirIdleTime)
{
	nfs_iodmin = 2;
	nfs_iodmaxidle = 1;
	start(4);
	EXPECT_EQ(nfs_numasync, 4);
	for (int i = 0; i < 4; i++)
		EXPECT_NE(nfs_iodwant[i], nullptr) << "slot " << i << " is not idle";
	wait_seconds(2);
	EXPECT_EQ(nfs_numasync, 2);
	EXPECT_EQ(slots(), (std::vector<int>{0, 1}));
	EXPECT_EQ(nfs_iodwant[2], nullptr);
	EXPECT_EQ(nfs_iodwant[3], nullptr);
	// Below the minimum a daemon never times out.
	wait_seconds(3);
	EXPECT_EQ(slots(), (std::vector<int>{0, 1}));
}

TEST_F(NfsIodTest, ALowerLimitSendsTheHighestIdleDaemonsAway)
{
	nfs_iodmin = 0;
	nfs_iodmaxidle = 120;
	start(5);
	ASSERT_EQ(set_uint("vfs.nfs.iodmax", 2), 0);
	host_run_threads();
	EXPECT_EQ(nfs_numasync, 2);
	EXPECT_EQ(slots(), (std::vector<int>{0, 1}));
	// More than the slots there are, or a minimum above the limit: refused,
	// nothing changed.
	EXPECT_EQ(set_uint("vfs.nfs.iodmax", NFS_MAXASYNCDAEMON + 1), EINVAL);
	EXPECT_EQ(set_uint("vfs.nfs.iodmin", 3), EINVAL);
	EXPECT_EQ(nfs_iodmax, 2u);
	EXPECT_EQ(nfs_iodmin, 0u);
}

TEST_F(NfsIodTest, TeardownWaitsForTheLastDaemonAndDestroysTheZones)
{
	nfs_iodmin = 3;
	nfs_iodmaxidle = 120;
	start(3);
	ASSERT_EQ(nfs_numasync, 3);
	ASSERT_EQ(nfs_vfsops.vfs_uninit(&nfs_vfsconf), 0);
	EXPECT_EQ(nfs_numasync, 0);
	EXPECT_TRUE(slots().empty());
	for (int i = 0; i < NFS_MAXASYNCDAEMON; i++) {
		EXPECT_EQ(nfs_iodwant[i], nullptr);
		EXPECT_EQ(nfs_iodmount[i], nullptr);
	}
	EXPECT_EQ(nfsmount_zone, nullptr);
	EXPECT_EQ(nfsnode_zone, nullptr);
	// The limit is given back: a later start can make daemons again.
	EXPECT_EQ(nfs_iodmax, 20u);
	ASSERT_EQ(nfs_vfsops.vfs_init(&nfs_vfsconf), 0);
	EXPECT_NE(nfsmount_zone, nullptr);
	EXPECT_NE(nfsnode_zone, nullptr);
	start(1);
	EXPECT_EQ(nfs_numasync, 1);
}

} // namespace
} // namespace kernel
