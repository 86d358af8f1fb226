// The DS2502 checks and its reader behind the I2C-to-1-wire bridge, over
// the PCF8584 model with the bridge and a 1-wire chip model behind it: the
// CRCs' fixed values, the command sequence of a whole read, the busy,
// presence, CRC and bus failures with their reports, and the iic device's
// ID EEPROM commands (master only, kept once read, a failed read retried).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "dev/iicbus/ds2502.h"
#include "dev/iicbus/iic_dev.h"
#include "cdev_io.h"
#include "ds2502_model.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/proc.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_serialid.h"

using namespace kernel;
using namespace kernel::test;

namespace {

std::string reports;

void
report(const char *fmt, ...)
{
	char b[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(b, sizeof b, fmt, ap);
	va_end(ap);
	reports += b;
}

TEST(Ds2502Crc, FixedValues)
{
	const uint8_t read_memory[3] = {0xf0, 0x00, 0x00};
	EXPECT_EQ(dallas_crc(read_memory, 3), 0x8d);
	init_crc_table(0x8005, 16);
	EXPECT_EQ(crc_table[0], 0u);
	EXPECT_EQ(crc_table[1], 0x8005u);
	uint8_t page[32] = {};
	EXPECT_EQ(ds2502_gen_crc(page, 30, 16), 0x0000u);
	for (int i = 0; i < 30; i++)
		page[i] = uint8_t(i);
	EXPECT_EQ(ds2502_gen_crc(page, 30, 16), 0x7170u);
	EXPECT_EQ(page_crc16(page), 0x7170) << "the model's bitwise CRC agrees";
	// A whole image passes; each page's damage and the ROM's fail it.
	Ds2502Chip chip;
	EXPECT_TRUE(ds2502_contents_valid(chip.rom, chip.mem));
	for (int at : {0, 29, 30, 31, 64, 127}) {
		chip.mem[at] ^= 0x10;
		EXPECT_FALSE(ds2502_contents_valid(chip.rom, chip.mem)) << "memory byte " << at;
		chip.mem[at] ^= 0x10;
	}
	chip.rom[3] ^= 1;
	EXPECT_FALSE(ds2502_contents_valid(chip.rom, chip.mem));
	// All zeros is a line held low, not a chip, though both CRCs hold.
	uint8_t zrom[8] = {}, zmem[128] = {};
	EXPECT_FALSE(ds2502_contents_valid(zrom, zmem));
}

class Ds2502Bridged : public ::testing::Test {
protected:
	Model m;
	Ds2502Chip chip;
	Ds2502Bridge bridge{&chip};
	uint8_t rom[8], mem[128];
	void SetUp() override
	{
		host_kernel_init();
		pcf_model_install(&m);
		m.peers[DS2502_BRIDGE_ADDR] = &bridge;
		reports.clear();
		ds2502_error_vect = report;
		memset(rom, 0xee, sizeof rom);
		memset(mem, 0xee, sizeof mem);
	}
	void TearDown() override
	{
		ds2502_error_vect = nullptr;
		pcf_model_remove();
	}
};

TEST_F(Ds2502Bridged, AWholeRead)
{
	bridge.busy_reads = 2;	// each 1-wire command keeps the bridge busy two polls
	ASSERT_EQ(ds2502_read_contents(0, rom, mem), 0);
	EXPECT_EQ(memcmp(rom, chip.rom, 8), 0);
	EXPECT_EQ(memcmp(mem, chip.mem, 128), 0);
	EXPECT_EQ(chip.heard, (std::vector<uint8_t>{0x33, 0xf0, 0x00, 0x00}));
	EXPECT_EQ(chip.resets, 1);
	EXPECT_EQ(m.last_group, DS2502_BRIDGE_GROUP);
	// Reset, then each byte: the status pointer before every wait, the
	// data pointer before each byte read.
	EXPECT_EQ(bridge.trace.substr(0, 30), "b4 e1f0 e1f0 a533 e1f0 96 e1f0");
	EXPECT_EQ(bridge.trace.substr(30, 10), " e1e1 e1f0");
	EXPECT_EQ(reports, "");
}

TEST_F(Ds2502Bridged, FailuresEndTheReadAndSayWhy)
{
	struct Case {
		const char *what;
		int busy_after_polls;	// -1: never busy for good
		bool present;
		uint8_t corrupt;
		bool no_bridge;
		int result;
		const char *report;
	} cases[] = {
		{"busy after reset", 0, true, 0, false, -1, "DS2502: ds2502_reset : device busy after reset\n"},
		{"no presence", -1, false, 0, false, -1,
		    "DS2502: ds2502_reset : presence pulse detection failed\n"},
		{"busy before a write", 1, true, 0, false, -1, "DS2502: ds2502_write_byte : device busy\n"},
		{"busy before a read", 2, true, 0, false, -1, "DS2502: ds2502_read_byte : device busy\n"},
		{"busy after a read command", 3, true, 0, false, -1,
		    "DS2502: ds2502_read_byte : device busy after read command\n"},
		{"command CRC", -1, true, 0x01, false, -1,
		    "DS2502: ds2502_read_contents : CRC mismatch expected 0x8d, got 0x8c\n"},
		{"no bridge", -1, true, 0, true, -EIO, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		chip = Ds2502Chip();
		chip.present = c.present;
		bridge = Ds2502Bridge(&chip);
		bridge.busy_after_polls = c.busy_after_polls;
		bridge.corrupt_first_read = c.corrupt;
		if (c.no_bridge)
			m.peers.clear();
		else
			m.peers[DS2502_BRIDGE_ADDR] = &bridge;
		reports.clear();
		EXPECT_EQ(ds2502_read_contents(0, rom, mem), c.result);
		EXPECT_EQ(reports, c.report);
		EXPECT_EQ(mem[0], 0xee) << "the memory was never reached";
	}
	reports.clear();
	EXPECT_EQ(ds2502_read_contents(0, nullptr, mem), -1);
	EXPECT_EQ(reports, "DS2502: ds2502_read_contents : Invalid arguments\n");
	// Without a reporter nothing is said, and nothing breaks.
	ds2502_error_vect = nullptr;
	chip.present = false;
	m.peers[DS2502_BRIDGE_ADDR] = &bridge;
	EXPECT_EQ(ds2502_read_contents(0, rom, mem), -1);
}

TEST_F(Ds2502Bridged, ABusyWaitPollsThreeTimes)
{
	bridge.busy_forever = true;
	uint8_t status = 0xff;
	int before = m.trace.size();
	EXPECT_EQ(ds2502_busy(0, &status), 1);
	std::string t = m.trace.substr(size_t(before));
	// One pointer write, three one-byte reads.
	size_t reads = 0;
	for (size_t at = t.find("W31 "); at != std::string::npos; at = t.find("W31 ", at + 1))
		reads++;
	EXPECT_EQ(reads, 3u);
	bridge.busy_forever = false;
	bridge.busy_left = 1;
	EXPECT_EQ(ds2502_busy(0, &status), 0);
	EXPECT_EQ(status & DS2502_BR_BUSY, 0);
}

// The ioctls through the iic device: one kept copy for the process.
class Ds2502Ioctls : public Ds2502Bridged {
protected:
	cdev *dev = nullptr;
	proc me_proc{};
	thread me{};
	vlx_kernel_caps caps{};
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	int saved_type = vlx_product_type;
	void SetUp() override
	{
		Ds2502Bridged::SetUp();
		dev = iic_attach();
		me_proc.p_pid = 6161;
		me_proc.p_state = PRS_NORMAL;
		me.td_proc = &me_proc;
		vlx_cap_p = &caps;
		cninit();
		host_console_clear();
	}
	void TearDown() override
	{
		if (iic_sc_head != nullptr)
			(void)dev->si_devsw->d_close(dev, 0, 0, &me);
		iic_ds2502_vect = nullptr;
		iic_busy = 0;
		vlx_cap_p = saved_caps;
		vlx_product_type = saved_type;
		Ds2502Bridged::TearDown();
	}
	int ioctl(u_long cmd, void *to)
	{
		uint32_t where = uint32_t(uintptr_t(to));
		return dev->si_devsw->d_ioctl(dev, cmd, reinterpret_cast<caddr_t>(&where), 0, &me);
	}
};

TEST_F(Ds2502Ioctls, MasterOnlyKeptOnceRead)
{
	// Only the bridge's product installs the reader.
	for (int type : {21, 33, 2}) {
		vlx_product_type = type;
		iic_ds2502_platform_init(nullptr);
		EXPECT_EQ(iic_ds2502_vect, nullptr) << type;
	}
	vlx_product_type = 20;
	iic_ds2502_platform_init(nullptr);
	ASSERT_EQ(iic_ds2502_vect, iic_ds2502_read_vector);
	ASSERT_EQ(dev->si_devsw->d_open(dev, 0, 0, &me), 0);

	// A backup engine answers the zero copy without a bus transfer.
	caps.is_master = 0;
	EXPECT_EQ(ioctl(IIC_IOC_ID_ROM, rom), 0);
	EXPECT_EQ(memcmp(rom, "\0\0\0\0\0\0\0\0", 8), 0);
	EXPECT_EQ(bridge.trace, "");
	// The master reads; a failed read is said, its error returned, and
	// nothing kept.
	caps.is_master = 1;
	chip.present = false;
	EXPECT_EQ(ioctl(IIC_IOC_ID_MEM, mem), 1);
	EXPECT_NE(std::string(host_console_text()).find("Unable to read ds2502 error - 1\n"),
	    std::string::npos);
	EXPECT_EQ(iic_busy, 0u) << "the bus is released";
	EXPECT_EQ(ioctl(IIC_IOC_ID_ROM, rom), 1);
	chip.present = true;
	ASSERT_EQ(ioctl(IIC_IOC_ID_MEM, mem), 0);
	EXPECT_EQ(memcmp(mem, chip.mem, 128), 0);
	int resets = chip.resets;
	chip.rom[1] ^= 0xff;	// kept: a later change is not seen
	ASSERT_EQ(ioctl(IIC_IOC_ID_ROM, rom), 0);
	EXPECT_EQ(rom[1], uint8_t(chip.rom[1] ^ 0xff));
	EXPECT_EQ(chip.resets, resets);
	EXPECT_EQ(iic_ds2502_read_vector(dev, 0xc0047a09, reinterpret_cast<caddr_t>(&resets), 0, &me),
	    ENODEV);
}

} // namespace
