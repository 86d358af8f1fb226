// The boot list: disks outside it are refused, a failed disk leaves it
// once, and the last boot device never leaves it.

#include <gtest/gtest.h>

#include "vlx/vlx_bootmask.h"

namespace kernel {

TEST(BootMask, FailedDiskLeavesOnceAndTheLastStays)
{
	vlx_set_bootdevs(0);
	hard_disk_only_config = 0;
	EXPECT_TRUE(vlhost_is_in_bootmask(0));
	EXPECT_TRUE(vlhost_is_in_bootmask(1));
	int before = vlhost_bootmask_get().removals;
	vlhost_remove_from_bootmask(1);
	vlhost_remove_from_bootmask(1);
	vlhost_bootmask_state s = vlhost_bootmask_get();
	EXPECT_EQ(s.removals, before + 1) << "taken out once";
	EXPECT_EQ(s.mask, 0x1u);
	EXPECT_FALSE(vlhost_is_in_bootmask(1));
	EXPECT_TRUE(vlhost_bootmask_get().excluded & 0x2);
	// Disk 0 is the last one left: it stays.
	vlhost_remove_from_bootmask(0);
	EXPECT_EQ(vlhost_bootmask_get().mask, 0x1u);
	EXPECT_EQ(vlhost_bootmask_get().removals, before + 1);
	vlx_set_bootdevs(0);
	EXPECT_TRUE(vlhost_is_in_bootmask(1));
}

TEST(BootMask, HardDiskOnlyBoardsKeepTheirDisk)
{
	vlx_set_bootdevs(0);
	hard_disk_only_config = 1;
	EXPECT_TRUE(vlhost_is_in_bootmask(4));
	EXPECT_TRUE(vlhost_is_in_bootmask(5));
	int before = vlhost_bootmask_get().removals;
	vlhost_remove_from_bootmask(5);
	EXPECT_EQ(vlhost_bootmask_get().removals, before);
	EXPECT_EQ(vlhost_bootmask_get().mask, 0u);
	hard_disk_only_config = 0;
}

} // namespace kernel
