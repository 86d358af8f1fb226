// Sizing parameters from their defaults and from tunables.

#include <gtest/gtest.h>

#include "env_fixture.h"
#include "sys/kernel.h"

using namespace kernel;

// Checks how the kernel sizes its tables in three steps: init_param1 takes no argument, while
// init_param2 and init_param3 take a page count. Each StaticEnv supplies the tunables read by the
// init calls after it, so it must be built first. Results land in globals.
TEST(Param, Defaults)
{
	StaticEnv env({});
	init_param1();
	EXPECT_EQ(hz, 1000);
	EXPECT_EQ(tick, 1000);
	EXPECT_EQ(maxswzone, 0x2000000);
	EXPECT_EQ(maxbcache, 0x4600000);
	EXPECT_EQ(maxtsiz, 0x8000000UL);
	EXPECT_EQ(dfldsiz, 0x8000000UL);
	EXPECT_EQ(maxdsiz, 0x40000000UL);
	EXPECT_EQ(dflssiz, 0x800000UL);
	EXPECT_EQ(maxssiz, 0x4000000UL);
	EXPECT_EQ(sgrowsiz, 0x20000UL);
	init_param2(300000);
	EXPECT_EQ(maxusers, 8);	// unset: not sized from memory
	// 16 * 8 + 20 = 148, the number behind maxprocperuid and ncallout below.
	EXPECT_EQ(maxproc, 16 * 8 + 20);
	EXPECT_EQ(maxfiles, 1500);
	EXPECT_EQ(maxprocperuid, 148 * 9 / 10);
	EXPECT_EQ(maxfilesperproc, 1500);
	EXPECT_EQ(nbuf, 0);
	EXPECT_EQ(ncallout, 148 + 1500 + 16);
	EXPECT_EQ(lockable_mem_ratio, 1);
	init_param3(1000);
	EXPECT_EQ(maxpipekva, 0x80000);	// the floor
	init_param3(100000);
	// 100000 / 20 = 5000 pages of 4096 bytes; 1000 pages gave only 204800 bytes, under the floor.
	EXPECT_EQ(maxpipekva, (100000 / 20) * 4096);
}

TEST(Param, TunablesReplaceDefaults)
{
	StaticEnv env({"kern.hz=100", "kern.maxfiles=4000", "kern.maxdsiz=0x20000000",
	    "kern.ncallout=77", "kern.ipc.maxpipekva=1m"});
	init_param1();
	EXPECT_EQ(hz, 100);
	EXPECT_EQ(tick, 10000);
	EXPECT_EQ(maxdsiz, 0x20000000UL);
	init_param2(8192);
	EXPECT_EQ(maxfiles, 4000);
	EXPECT_EQ(maxfilesperproc, 4000);
	EXPECT_EQ(ncallout, 77);
	init_param3(100000);
	EXPECT_EQ(maxpipekva, 1 << 20);
}

TEST(Param, MaxusersSizedFromMemoryOnlyWhenZero)
{
	struct {
		long pages;
		int want;
	} cases[] = {{8192, 32}, {300000, 384}, {100000, 195}};
	for (auto &c : cases) {
		StaticEnv env({"kern.maxusers=0"});
		init_param2(c.pages);
		EXPECT_EQ(maxusers, c.want) << c.pages;
	}
}

TEST(Param, MaxprocCappedByMemory)
{
	StaticEnv env({"kern.maxproc=100000"});
	init_param2(12000);
	// 12000 / 12 = 1000 replaces the tunable's 100000.
	EXPECT_EQ(maxproc, 1000);
	EXPECT_EQ(maxprocperuid, 900);
}
