// The "smb" device over a recording controller: per-process handles,
// the one-shot register offset, the transfer cap, the group select and the
// bus recovery hooks, bus ownership, the ioctls' errors and the statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/smbus/smb_dev.h"
#include "machine/host_sched.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "../iicbus/cdev_io.h"

using namespace kernel;

namespace {

struct SmbCall {
	bool read;
	uint8_t addr, cmd, flags;
	int len;
	bool operator==(const SmbCall &) const = default;
};

struct SmbModel {
	std::vector<SmbCall> calls;
	int fail_next = 0;		// the error of the next transfer
	int recovery_result = 0;
	int recoveries = 0;
	std::vector<int> groups;
	int group_error = 0;
	int stats_error = 0;
	uint8_t written[256] = {};
} smbm;

int
model_read(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf)
{
	smbm.calls.push_back({true, addr, cmd, flags, len});
	for (int i = 0; i < len; i++)
		buf[i] = uint8_t(cmd + i);
	return std::exchange(smbm.fail_next, 0);
}

int
model_write(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf)
{
	smbm.calls.push_back({false, addr, cmd, flags, len});
	std::memcpy(smbm.written, buf, size_t(len));
	return std::exchange(smbm.fail_next, 0);
}

int
model_stats(bus_stats *st)
{
	st->read_bytes = 77;
	return smbm.stats_error;
}

int
model_recovery(const smb_handle *, uint8_t, int, uint8_t *, int)
{
	smbm.recoveries++;
	return smbm.recovery_result;
}

int
model_group(int group)
{
	smbm.groups.push_back(group);
	return smbm.group_error;
}

class SmbDev : public ::testing::Test {
protected:
	cdev *dev = nullptr;
	smb_read_fn *saved_read = smb_ctlr_read;
	smb_write_fn *saved_write = smb_ctlr_write;
	smb_stats_fn *saved_stats = smb_ctlr_get_stats;
	// The calling process (in the process table) and one that has exited.
	proc me_proc{};
	thread me{};
	proc gone_proc{};
	thread gone{};
	void SetUp() override
	{
		host_kernel_init();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);	// the devices' exit hooks
		smbm = SmbModel{};
		smb_ctlr_read = model_read;
		smb_ctlr_write = model_write;
		smb_ctlr_get_stats = model_stats;
		dev = smb_drvinit();
		ASSERT_NE(dev, nullptr);
		test::enter_caller(&me_proc, &me, 4242);
		gone_proc.p_pid = 99999;
		gone.td_proc = &gone_proc;
	}
	void TearDown() override
	{
		if (smb_sc_head != nullptr)
			(void)dev->si_devsw->d_close(dev, 0, 0, &me);
		test::leave_caller(&me_proc);
		smb_hw_error_recovery_vector = nullptr;
		smb_hw_group_select_vector = nullptr;
		smb_busy = 0;
		smb_ctlr_read = saved_read;
		smb_ctlr_write = saved_write;
		smb_ctlr_get_stats = saved_stats;
	}
	int open(thread *td = nullptr) { return dev->si_devsw->d_open(dev, 0, 0, td ? td : &me); }
	int ioctl(u_long cmd, void *arg)
	{
		thread *td = &me;
		return dev->si_devsw->d_ioctl(dev, cmd, static_cast<caddr_t>(arg), 0, td);
	}
	int io(bool read, uint8_t *buf, int len, int64_t off, int *moved)
	{
		return test::cdev_rw(dev, &me, read, buf, len, off, moved);
	}
};

} // namespace

// Two opens by one process share one handle; a register offset holds for
// the next transfer only, which becomes a short register transfer.
TEST_F(SmbDev, OneHandlePerProcessAndAOneShotRegister)
{
	ASSERT_EQ(open(), 0);
	ASSERT_EQ(open(), 0);
	uint8_t addr = 0x52;
	ASSERT_EQ(ioctl(SMB_IOC_ADDR, &addr), 0);
	int reg = 0x40;
	ASSERT_EQ(ioctl(SMB_IOC_REG, &reg), 0);
	uint8_t buf[300];
	int moved;
	ASSERT_EQ(io(true, buf, 2, 0x10, &moved), 0);
	EXPECT_EQ(moved, 2);
	EXPECT_EQ(buf[0], 0x40);
	ASSERT_EQ(io(true, buf, 300, 0x110, &moved), 0);
	EXPECT_EQ(moved, 256);			// one buffer's worth
	const std::vector<SmbCall> want = {
		{true, 0x52, 0x40, SMB_SC_OWNER | SMB_SC_REG, 2},
		{true, 0x52, 0x10, SMB_SC_OWNER, 256},	// the offset's low byte
	};
	EXPECT_EQ(smbm.calls, want);
	EXPECT_EQ(smb_busy, 0u);
}

TEST_F(SmbDev, WritesTakeTheCallersBytes)
{
	ASSERT_EQ(open(), 0);
	int on = 1;
	ASSERT_EQ(ioctl(SMB_IOC_BYTE, &on), 0);
	uint8_t quiet = 1;
	ASSERT_EQ(ioctl(SMB_IOC_QUIET, &quiet), 0);
	uint8_t data[3] = {7, 8, 9};
	int moved;
	ASSERT_EQ(io(false, data, 3, 5, &moved), 0);
	EXPECT_EQ(moved, 3);
	ASSERT_EQ(smbm.calls.size(), 1u);
	EXPECT_EQ(smbm.calls[0].flags, SMB_SC_OWNER | SMB_SC_BYTE | SMB_SC_QUIET);
	EXPECT_EQ(smbm.calls[0].cmd, 5);
	EXPECT_EQ(smbm.written[2], 9);
}

TEST_F(SmbDev, GroupSelectAndRecovery)
{
	smb_hw_group_select_vector = model_group;
	smb_hw_error_recovery_vector = model_recovery;
	ASSERT_EQ(open(), 0);
	uint8_t buf[4];
	int moved;
	// Group 127 is no group: the hook is not called.
	ASSERT_EQ(io(true, buf, 1, 0, &moved), 0);
	EXPECT_TRUE(smbm.groups.empty());
	uint8_t group = 3;
	ASSERT_EQ(ioctl(SMB_IOC_GROUP, &group), 0);
	ASSERT_EQ(io(true, buf, 1, 0, &moved), 0);
	EXPECT_EQ(smbm.groups, std::vector<int>{3});
	// A failed select ends the transfer with its error and frees the bus.
	smbm.group_error = EIO;
	smbm.calls.clear();
	EXPECT_EQ(io(true, buf, 1, 0, &moved), EIO);
	EXPECT_TRUE(smbm.calls.empty());
	EXPECT_EQ(smb_busy, 0u);
	smbm.group_error = 0;
	// A failed transfer is repeated by the recovery; its result stands.
	const struct {
		int recovery, result;
	} rows[] = {{0, 0}, {EIO, EIO}};
	for (const auto &r : rows) {
		smbm.fail_next = EIO;
		smbm.recovery_result = r.recovery;
		smbm.recoveries = 0;
		EXPECT_EQ(io(true, buf, 1, 0, &moved), r.result);
		EXPECT_EQ(smbm.recoveries, 1);
		EXPECT_EQ(moved, r.result == 0 ? 1 : 0);
	}
}

TEST_F(SmbDev, OwnershipAndHandleErrors)
{
	uint8_t addr = 1;
	int v = 1;
	// No handle before the open; unknown commands.
	EXPECT_EQ(ioctl(SMB_IOC_ADDR, &addr), EINVAL);
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(ioctl(0x80047a07, &v), ENODEV);
	smb_sc *scp = smb_get_scp(&me);
	ASSERT_NE(scp, nullptr);
	EXPECT_EQ(smb_release_bus(scp), EACCES);
	// A non-waiting handle on a busy bus.
	ASSERT_EQ(ioctl(SMB_IOC_NOWAIT, &v), 0);
	smb_busy = 1;
	uint8_t buf[1];
	int moved;
	EXPECT_EQ(io(true, buf, 1, 0, &moved), EWOULDBLOCK);
	EXPECT_TRUE(smbm.calls.empty());
	EXPECT_EQ(smb_release_bus(scp), EACCES);
	smb_busy = 0;
}

// A handle whose process has gone is taken by the next opener and is not
// counted among the open handles; the controller's statistics error is
// returned unchanged.
TEST_F(SmbDev, StatisticsAndHandlesOfGoneProcesses)
{
	ASSERT_EQ(open(&gone), 0);
	smb_sc *dead = &smb_sc_head->handles[0];
	EXPECT_EQ(dead->pid, 99999u);
	ASSERT_EQ(open(), 0);
	EXPECT_EQ(smb_get_scp(&me), dead);	// reused
	ASSERT_EQ(open(&gone), 0);			// a later one takes the next
	bus_stats st{};
	uint32_t where = uint32_t(uintptr_t(&st));
	ASSERT_EQ(ioctl(SMB_IOC_STATS, &where), 0);
	EXPECT_EQ(st.read_bytes, 77u);
	EXPECT_EQ(st.open_handles, 1u);
	smbm.stats_error = EIO;
	EXPECT_EQ(ioctl(SMB_IOC_STATS, &where), EIO);
}
