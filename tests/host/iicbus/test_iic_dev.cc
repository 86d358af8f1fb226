// The "iic" device over the PCF8584 model: one handle per process, the
// register byte (one-shot, file offset, or none when raw), the transfer
// caps, bus ownership and the ioctls' errors, the statistics, the ID
// EEPROM commands' hook, and ENOENT without the controller's hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/iicbus/iic_dev.h"
#include "machine/host_sched.h"
#include "cdev_io.h"
#include "pcf8584_model.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/proc.h"
#include "sys/uio.h"

using namespace kernel;
using namespace kernel::test;

namespace {

u_long id_cmd_seen;

int
id_hook(cdev *, u_long cmd, caddr_t, int, thread *)
{
	id_cmd_seen = cmd;
	return 42;
}

class IicDev : public ::testing::Test {
protected:
	Model m;
	cdev *dev = nullptr;
	proc me_proc{}, other_proc{};
	thread me{}, other{};
	proc gone_proc{};
	thread gone{};
	void SetUp() override
	{
		host_kernel_init();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);	// the devices' exit hooks
		pcf_model_install(&m);
		m.devices[0x50] = std::vector<uint8_t>(256);
		for (int i = 0; i < 256; i++)
			m.devices[0x50][i] = uint8_t(i ^ 0x5a);
		dev = iic_attach();
		ASSERT_NE(dev, nullptr);
		EXPECT_EQ(m.inits, 1);
		test::enter_caller(&me_proc, &me, 5151);
		test::enter_caller(&other_proc, &other, 5152);
		gone_proc.p_pid = 88888;
		gone.td_proc = &gone_proc;
	}
	void TearDown() override
	{
		if (iic_sc_head != nullptr)
			(void)dev->si_devsw->d_close(dev, 0, 0, &me);
		test::leave_caller(&me_proc);
		test::leave_caller(&other_proc);
		iic_busy = 0;
		iic_ds2502_vect = nullptr;
		pcf_model_remove();
	}
	int open(thread *td) { return dev->si_devsw->d_open(dev, 0, 0, td); }
	int ioctl(u_long cmd, void *arg, thread *td = nullptr)
	{
		return dev->si_devsw->d_ioctl(dev, cmd, static_cast<caddr_t>(arg), 0, td ? td : &me);
	}
	int set(u_long cmd, int v) { return ioctl(cmd, &v); }
	int set8(u_long cmd, uint8_t v) { return ioctl(cmd, &v); }
	int io(bool read, uint8_t *buf, int len, int64_t off, int *moved, thread *td = nullptr)
	{
		return cdev_rw(dev, td ? td : &me, read, buf, len, off, moved);
	}
	uint8_t mem(int i) { return m.devices[0x50][size_t(i)]; }
};

TEST_F(IicDev, OneHandlePerProcessTheRegisterByteAndRaw)
{
	ASSERT_EQ(open(&me), 0);
	ASSERT_EQ(open(&me), 0);	// the same handle
	ASSERT_EQ(set8(IIC_IOC_ADDR, 0x50), 0);
	ASSERT_EQ(set8(IIC_IOC_GROUP, 6), 0);
	EXPECT_EQ(iic_get_scp(&me), &iic_sc_head->handles[0]);
	EXPECT_EQ(iic_sc_head->handles[1].pid, 0u);
	uint8_t b[4] = {}, w[2] = {0x11, 0x22};
	int n = 0;
	// The file offset's low byte is the register.
	ASSERT_EQ(io(true, b, 2, 0x130, &n), 0);
	EXPECT_EQ(n, 2);
	EXPECT_EQ(b[0], mem(0x30));
	EXPECT_EQ(b[1], mem(0x31));
	EXPECT_EQ(m.last_group, 6);
	// A one-shot register: this transfer only.
	ASSERT_EQ(set(IIC_IOC_REG, 0x180), 0);
	ASSERT_EQ(io(false, w, 2, 0x40, &n), 0);
	EXPECT_EQ(mem(0x80), 0x11);
	EXPECT_EQ(mem(0x81), 0x22);
	ASSERT_EQ(io(false, w, 1, 0x40, &n), 0);
	EXPECT_EQ(mem(0x40), 0x11);
	// Raw: no register byte; the device continues where it stood.
	ASSERT_EQ(set(IIC_IOC_RAW, 1), 0);
	m.trace.clear();
	ASSERT_EQ(io(true, b, 1, 0x10, &n), 0);
	EXPECT_EQ(b[0], mem(0x41));
	EXPECT_EQ(m.trace, "Wa1 Cc5 C40 R Cc3 R ");
	ASSERT_EQ(set(IIC_IOC_RAW, 0), 0);
	// The last close takes the table; a later open starts from defaults.
	ASSERT_EQ(dev->si_devsw->d_close(dev, 0, 0, &me), 0);
	EXPECT_EQ(iic_sc_head, nullptr);
	ASSERT_EQ(open(&me), 0);
	EXPECT_EQ(iic_get_scp(&me)->addr, 0);
	EXPECT_EQ(iic_get_scp(&me)->group, 0);
}

TEST_F(IicDev, TransfersAreCapped)
{
	ASSERT_EQ(open(&me), 0);
	ASSERT_EQ(set8(IIC_IOC_ADDR, 0x50), 0);
	std::vector<uint8_t> big(300, 0xc3);
	int n = 0;
	m.trace.clear();
	ASSERT_EQ(io(false, big.data(), 300, 0, &n), 0);
	EXPECT_EQ(n, 255);
	// The address, the register byte and 255 data bytes.
	int data_writes = 0;
	for (size_t at = m.trace.find('W'); at != std::string::npos; at = m.trace.find('W', at + 1))
		data_writes++;
	EXPECT_EQ(data_writes, 1 + 1 + 255);
	EXPECT_EQ(mem(254), 0xc3);
	EXPECT_EQ(mem(255), 0xff ^ 0x5a);	// untouched
	std::vector<uint8_t> in(300, 0);
	ASSERT_EQ(io(true, in.data(), 300, 0, &n), 0);
	EXPECT_EQ(n, 256);
	EXPECT_EQ(in[254], 0xc3);
	EXPECT_EQ(in[255], 0xff ^ 0x5a);
	EXPECT_EQ(in[256], 0);
}

TEST_F(IicDev, OwnershipAndHandleErrors)
{
	int n = 0;
	uint8_t b[2] = {};
	// No handle yet.
	EXPECT_EQ(set(IIC_IOC_NOWAIT, 1), EINVAL);
	EXPECT_EQ(io(true, b, 1, 0, &n), EINVAL);
	ASSERT_EQ(open(&me), 0);
	EXPECT_EQ(set(0x80047a09, 1), ENODEV);	// the smb device's, not ours
	EXPECT_EQ(set(0x80047a05, 1), ENODEV);
	// A busy bus: a non-waiting handle fails at once and sends nothing.
	ASSERT_EQ(set(IIC_IOC_NOWAIT, 1), 0);
	iic_busy = 1;
	m.trace.clear();
	EXPECT_EQ(io(true, b, 1, 0, &n), EWOULDBLOCK);
	EXPECT_EQ(io(false, b, 1, 0, &n), EWOULDBLOCK);
	EXPECT_EQ(m.trace, "");
	// Only the owner gives the bus back.
	EXPECT_EQ(iic_release_bus(iic_get_scp(&me)), EACCES);
	iic_busy = 0;
	ASSERT_EQ(iic_request_bus(iic_get_scp(&me)), 0);
	EXPECT_EQ(iic_busy, 1u);
	EXPECT_EQ(iic_release_bus(iic_get_scp(&me)), 0);
	EXPECT_EQ(iic_release_bus(iic_get_scp(&me)), EACCES);
	// A failed transfer gives the bus back too.
	ASSERT_EQ(set8(IIC_IOC_ADDR, 0x33), 0);
	EXPECT_EQ(io(true, b, 1, 0, &n), EIO);
	EXPECT_EQ(iic_busy, 0u);
	EXPECT_EQ(iic_get_scp(&me)->flags & IIC_SC_OWNER, 0u);
}

TEST_F(IicDev, HandlesOfGoneProcessesAreReusedAndNotCounted)
{
	ASSERT_EQ(open(&gone), 0);
	for (int i = 1; i < IIC_HANDLES; i++) {
		iic_sc_head->handles[i].pid = uint32_t(me_proc.p_pid);	// stand-ins
	}
	iic_sc_head->handles[1].pid = uint32_t(other_proc.p_pid) + 1000;	// gone
	iic_sc_head->handles[2].pid = uint32_t(other_proc.p_pid);
	// The gone process's handle (the first) goes to the next opener, reset.
	iic_sc_head->handles[0].addr = 0x77;
	iic_sc_head->handles[0].flags = IIC_SC_RAW;
	ASSERT_EQ(open(&other), 0);
	EXPECT_EQ(iic_get_scp(&other), &iic_sc_head->handles[0]);
	EXPECT_EQ(iic_get_scp(&other)->addr, 0);
	EXPECT_EQ(iic_get_scp(&other)->flags, 0u);
	EXPECT_EQ(iic_get_scp(&gone), nullptr);
	uint32_t where_buf[9];
	memset(where_buf, 0xee, sizeof where_buf);
	uint32_t where = uint32_t(uintptr_t(where_buf));
	ASSERT_EQ(ioctl(IIC_IOC_STATS, &where, &other), 0);
	EXPECT_EQ(where_buf[7], 0u);				// collisions
	EXPECT_EQ(where_buf[8], uint32_t(IIC_HANDLES - 1));	// all but the gone one
}

TEST_F(IicDev, StatisticsAndTheIdEepromCommands)
{
	ASSERT_EQ(open(&me), 0);
	ASSERT_EQ(set8(IIC_IOC_ADDR, 0x50), 0);
	uint8_t b[5] = {};
	int n = 0;
	ASSERT_EQ(io(true, b, 5, 0, &n), 0);
	bus_stats st;
	memset(&st, 0xee, sizeof st);
	uint32_t where = uint32_t(uintptr_t(&st));
	ASSERT_EQ(ioctl(IIC_IOC_STATS, &where), 0);
	EXPECT_EQ(st.read_bytes, 5u);
	EXPECT_EQ(st.write_bytes, 1u);	// the register byte's transfer
	EXPECT_EQ(st.collisions, 0u);
	EXPECT_EQ(st.open_handles, 1u);
	int arg = 0;
	EXPECT_EQ(ioctl(IIC_IOC_ID_MEM, &arg), 0);	// no reader: nothing done
	iic_ds2502_vect = id_hook;
	EXPECT_EQ(ioctl(IIC_IOC_ID_ROM, &arg), 42);
	EXPECT_EQ(id_cmd_seen, IIC_IOC_ID_ROM);
	EXPECT_EQ(ioctl(IIC_IOC_ID_MEM, &arg), 42);
	EXPECT_EQ(id_cmd_seen, IIC_IOC_ID_MEM);
}

TEST_F(IicDev, WithoutTheControllerEveryTransferIsENOENT)
{
	pcf_model_remove();
	ASSERT_EQ(open(&me), 0);
	uint8_t b[3] = {1, 2, 3};
	int n = 0;
	EXPECT_EQ(io(true, b, 3, 0, &n), ENOENT);
	EXPECT_EQ(io(false, b, 3, 0, &n), ENOENT);
	EXPECT_EQ(iic_busy, 0u);
}

// A process that exits leaves no handle for a later one given its id.
TEST_F(IicDev, AnExitingProcessLeavesNoHandle)
{
	ASSERT_EQ(open(&me), 0);
	ASSERT_EQ(open(&other), 0);
	ASSERT_EQ(set8(IIC_IOC_ADDR, 0x50), 0);
	ASSERT_EQ(set(IIC_IOC_RAW, 1), 0);
	EVENTHANDLER_INVOKE(process_exit, &me_proc);
	EXPECT_EQ(iic_get_scp(&me), nullptr);
	EXPECT_NE(iic_get_scp(&other), nullptr);
	// The id's next process opens to defaults.
	ASSERT_EQ(open(&me), 0);
	EXPECT_EQ(iic_get_scp(&me)->addr, 0);
	EXPECT_EQ(iic_get_scp(&me)->flags, 0u);
}

} // namespace
