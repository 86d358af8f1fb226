// The disks' side of the boot list on a board that keeps it in CMOS (the
// RE-Varne: mask in the low nibble of byte 0x6f, compact flash at boot
// position 6 with bit 0x04, the hard disk at position 10 with bit 0x02):
// which disks attach, a failed disk leaving the list once, the last boot
// disk staying, and the switchover and reboot a failure asks for.
#include <gtest/gtest.h>

#include <string>

#include "cmos_model.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/userret_work.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_bootmask.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"

using namespace kernel;
using namespace vlxtest;

namespace {

class DiskFail : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool up;
		if (!up)
			cninit();
		up = true;
		cmos = FakeCmos{};
		host_set_port_handler(&cmos_ports);
		this_re = &re_varne_data;
		hard_disk_only_config = 0;
		host_console_clear();
	}
	void TearDown() override
	{
		host_set_port_handler(nullptr);
		this_re = nullptr;
		vlx_re_bdevstatus = 0;
		failover_on_diskfail = 0;
		reboot_on_diskfail = 0;
		vlx_switchover_on_failure = 0;
		vlx_diskfail_reboot_asked = 0;
		vlx_reboot_on_disk_failure = 0;
		vlx_timo_master_relinquish = 0;
		vlx_timo_master_relinquish_reason = 0;
		vlx_cap_p->is_master = 0;
		callout_stop(&diskfail_reboot_callout);
		hard_disk_only_config = 1;
	}
	static void set_mask(uint8_t m) { cmos.bytes[0x6f] = uint8_t((cmos.bytes[0x6f] & 0xf0) | m); }
	static int mask() { return cmos.bytes[0x6f] & 0x0f; }
	static std::string console() { return host_console_text(); }
	static int count(const std::string &text, const char *what)
	{
		int n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}
};

} // namespace

TEST_F(DiskFail, DiskNumbersTakeTheirSlotsBootPosition)
{
	EXPECT_EQ(vlx_disk_boot_code(0), 6);
	EXPECT_EQ(vlx_disk_boot_code(1), 10);
	EXPECT_EQ(vlx_disk_boot_code(3), 11);
	// Past the descriptor's four slots, and without a descriptor: none.
	EXPECT_EQ(vlx_disk_boot_code(4), VLX_BOOTPOS_NONE);
	EXPECT_EQ(vlx_disk_boot_code(-1), VLX_BOOTPOS_NONE);
	this_re = nullptr;
	EXPECT_EQ(vlx_disk_boot_code(0), VLX_BOOTPOS_NONE);
}

TEST_F(DiskFail, WhichDisksAreInTheMask)
{
	const struct {
		uint8_t mask;
		int pos;
		int in;
		int32_t status;	// what a refusal records
	} rows[] = {
		{0x06, 6, 1, 0},
		{0x06, 10, 1, 0},
		{0x04, 10, 0, 0x400 << 8},
		{0x06, 2, 0, 0x4 << 8},		// bit 0x08 is not in the mask
		{0x06, 0, 0, 0x1 << 8},		// position 0 has no bit
		{0x00, 0, 1, 0},		// an empty mask takes every disk
		{0x06, VLX_BOOTPOS_NONE, 1, 0},	// no position: no matter of the list
	};
	for (auto &r : rows) {
		vlx_re_bdevstatus = 0;
		set_mask(r.mask);
		EXPECT_EQ(vlhost_is_in_bootmask(r.pos) != 0, r.in != 0) << int(r.mask) << "/" << r.pos;
		EXPECT_EQ(vlx_re_bdevstatus, r.status) << int(r.mask) << "/" << r.pos;
	}
	uint8_t bit = 0xee;
	int32_t status = 0;
	EXPECT_EQ(platform_is_in_bootmask(10, &bit, &status), 0);
	EXPECT_EQ(bit, 0x02);
	EXPECT_EQ(status, 0x400 << 8);
}

TEST_F(DiskFail, AFailedDiskLeavesOnceAndTheLastBootDiskStays)
{
	set_mask(0x06);
	vlhost_remove_from_bootmask(10);
	EXPECT_EQ(mask(), 0x04) << "the hard disk's bit went";
	EXPECT_EQ(vlx_re_bdevstatus, 0x400);
	vlhost_remove_from_bootmask(10);
	EXPECT_EQ(count(console(), "ad1 removed from the boot list\n"), 1);
	// The flash is the last boot disk: it stays.
	vlhost_remove_from_bootmask(6);
	EXPECT_EQ(mask(), 0x04);
	EXPECT_EQ(vlx_re_bdevstatus, 0x440);
	EXPECT_NE(console().find("ad0 not removed from the boot list as there will be no "
	    "boot device for the next boot\n"), std::string::npos) << console();
	int32_t v = 0;
	size_t len = sizeof(v);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.re.bdevstatus", &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 0x440);
}

TEST_F(DiskFail, BoardsThatKeepTheirDiskOrHaveNoFailover)
{
	set_mask(0x06);
	hard_disk_only_config = 1;
	vlhost_remove_from_bootmask(10);
	EXPECT_EQ(mask(), 0x06) << "a hard-disk-only board keeps it";
	EXPECT_NE(console().find("ad1 not removed"), std::string::npos);
	// The Sellow lacks the feature: nothing is recorded or said.
	hard_disk_only_config = 0;
	vlx_re_bdevstatus = 0;
	host_console_clear();
	this_re = &re_sellow_data;
	vlhost_remove_from_bootmask(6);
	EXPECT_EQ(vlx_re_bdevstatus, 0);
	EXPECT_EQ(console(), "");
}

TEST_F(DiskFail, AMasterSwitchesOverAndRebootsAMinuteLater)
{
	set_mask(0x06);
	vlx_cap_p->is_master = 1;
	int one = 1;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.re.failover_on_diskfail", nullptr, nullptr, &one,
	    sizeof(one), nullptr, 0), 0);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.re.reboot_on_diskfail", nullptr, nullptr, &one,
	    sizeof(one), nullptr, 0), 0);
	vlhost_remove_from_bootmask(10);
	EXPECT_EQ(vlx_switchover_on_failure, 1);
	EXPECT_EQ(vlx_timo_master_relinquish, 1) << "mastership is given up";
	EXPECT_EQ(vlx_timo_master_relinquish_reason, 0) << "with no reason";
	EXPECT_EQ(vlx_reboot_on_disk_failure, 0) << "not yet";
	ASSERT_TRUE(callout_pending(&diskfail_reboot_callout));
	EXPECT_EQ(diskfail_reboot_callout.c_time - ticks, 60 * hz);
	// A second disk asks nothing again.
	vlhost_remove_from_bootmask(6);
	EXPECT_EQ(count(console(), "Switchover requested due to disk failure\n"), 1);
	diskfail_reboot_callout.c_func(diskfail_reboot_callout.c_arg);
	EXPECT_EQ(vlx_reboot_on_disk_failure, 1);
	EXPECT_NE(console().find("Delayed reboot requested due to disk failure\n"),
	    std::string::npos);
	EXPECT_EQ(console().find("\nReboot requested"), std::string::npos);
}

TEST_F(DiskFail, ABackupOnlyReboots)
{
	set_mask(0x06);
	failover_on_diskfail = 1;
	reboot_on_diskfail = 1;
	vlhost_remove_from_bootmask(10);
	EXPECT_EQ(vlx_switchover_on_failure, 0) << "a backup has no mastership to give";
	EXPECT_EQ(vlx_timo_master_relinquish, 0);
	EXPECT_FALSE(callout_pending(&diskfail_reboot_callout));
	EXPECT_EQ(vlx_reboot_on_disk_failure, 1);
	EXPECT_EQ(count(console(), "Reboot requested due to disk failure\n"), 1);
	EXPECT_EQ(console().find("Switchover"), std::string::npos);
}

TEST_F(DiskFail, NothingIsAskedWithTheSettingsOff)
{
	set_mask(0x06);
	vlx_cap_p->is_master = 1;
	vlhost_remove_from_bootmask(10);
	EXPECT_EQ(mask(), 0x04);
	EXPECT_EQ(vlx_switchover_on_failure, 0);
	EXPECT_EQ(vlx_reboot_on_disk_failure, 0);
	EXPECT_FALSE(callout_pending(&diskfail_reboot_callout));
}
