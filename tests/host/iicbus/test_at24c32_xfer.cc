// AT24C32 transfers, and the "tekiic" device over them, against a bit-level model of the EEPROMs on the two
// lines: an AT24C32 (two address bytes) as device 0 and a one-address-byte
// part as device 6. Checks the bytes that land and read back, the split
// into 4-byte pages and 4-byte sequential reads, the control bytes, and
// EIO from a device that does not answer.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "cdev_io.h"
#include "dev/iicbus/tekiic_dev.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/proc.h"
#include "sys/uio.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_re_ident.h"

using namespace kernel;

namespace {

// An I2C slave as the data sheet clocks it: bits taken on SCL rising,
// the device's own SDA changed only while SCL is low.
struct Eeproms {
	std::map<int, std::vector<uint8_t>> mem;	// device -> bytes
	int msda = 1, ssda = 1, scl = 1;
	enum { IDLE, ADDR, RX, TX } state = IDLE;
	int bit = 0, dev = -1, addr_left = 0;
	uint8_t shift = 0;
	uint32_t ptr = 0;
	bool master_nak = false;
	bool rose = false;	// a clock since the start
	std::vector<uint8_t> controls;			// control bytes seen
	std::vector<std::pair<uint32_t, int>> pages;	// (address, bytes) of each write
	std::vector<std::pair<uint32_t, int>> reads;	// (address, bytes) of each read
	int page_bytes = 0;
	uint32_t page_at = 0;

	int line() const { return msda & ssda; }
	uint8_t &cell() { auto &m = mem[dev]; return m[ptr % m.size()]; }
	void drive_tx_bit() { ssda = (cell() >> (7 - bit)) & 1; }

	void sda(int v)
	{
		if (scl && msda && !v) {		// start
			state = ADDR;
			rose = false;
			bit = 0;
			shift = 0;
			ssda = 1;
		} else if (scl && !msda && v) {		// stop
			if (state == RX && page_bytes > 0)
				pages.push_back({page_at, page_bytes});
			state = IDLE;
			page_bytes = 0;
			ssda = 1;
		}
		msda = v;
	}
	void clock(int v)
	{
		if (v && !scl) {	// rising: sample
			rose = true;
			if (bit < 8 && state != TX && state != IDLE)
				shift = uint8_t(shift << 1 | msda);
			if (bit == 8 && state == TX)
				master_nak = msda;
		}
		if (!v && scl && state != IDLE && rose) {	// falling: advance
			rose = false;
			bit++;
			if (bit == 8) {
				if (state == TX)
					ssda = 1;
				else
					ssda = take(shift) ? 0 : 1;
			} else if (bit == 9) {
				bit = 0;
				shift = 0;
				ssda = 1;
				if (state == TX) {
					if (start_tx) {
						start_tx = false;
						reads.push_back({ptr, 1});
						drive_tx_bit();
					} else if (master_nak) {
						state = IDLE;
					} else {
						ptr++;
						reads.back().second++;
						drive_tx_bit();
					}
				}
			} else if (state == TX) {
				drive_tx_bit();
			}
		}
		scl = v;
	}
	bool start_tx = false;
	// A byte received; true to acknowledge it.
	bool take(uint8_t b)
	{
		if (state == ADDR) {
			controls.push_back(b);
			int d = (b >> 1) & 7;
			if ((b & 0xf0) != 0xa0 || !mem.count(d)) {
				state = IDLE;
				return false;
			}
			dev = d;
			if (b & 1) {
				state = TX;
				start_tx = true;
			} else {
				state = RX;
				addr_left = d == 0 ? 2 : 1;
				ptr = 0;
			}
			return true;
		}
		if (addr_left > 0) {
			ptr = (ptr << 8 | b) & 0xffff;
			addr_left--;
			page_at = ptr;
			return true;
		}
		cell() = b;
		ptr++;
		page_bytes++;
		return true;
	}
} *ee;

void put_sda(int v) { ee->sda(v ? 1 : 0); }
void put_scl(int v) { ee->clock(v ? 1 : 0); }
int get_sda() { return ee->line(); }
const at24c32_io_prims model_prims = {put_sda, put_scl, get_sda};

class At24c32Xfer : public ::testing::Test {
protected:
	Eeproms m;
	void SetUp() override
	{
		host_kernel_init();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);	// the devices' exit hooks
		this_re = nullptr;	// no shared SMBus host
		ee = &m;
		m.mem[0] = std::vector<uint8_t>(4096, 0xff);
		m.mem[6] = std::vector<uint8_t>(256, 0xff);
		at24c32_io_primitives = &model_prims;
	}
	void TearDown() override { at24c32_io_primitives = nullptr; }
};

TEST_F(At24c32Xfer, SixBytesGoInPagesOfFourAndTwoAndReadBack)
{
	const uint8_t out[6] = {1, 2, 3, 4, 5, 6};
	ASSERT_EQ(at24c32_write(0, 0x123, 0, 6, out), 0);
	EXPECT_EQ(m.pages, (std::vector<std::pair<uint32_t, int>>{{0x123, 4}, {0x127, 2}}));
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(m.mem[0][size_t(0x123 + i)], out[i]);
	EXPECT_EQ(m.mem[0][0x129], 0xff);
	// Ten bytes back: sequential reads of 4, 4 and 2.
	uint8_t in[10] = {};
	m.controls.clear();
	ASSERT_EQ(at24c32_read(0, 0x121, 0, 10, in), 0);
	EXPECT_EQ(m.reads, (std::vector<std::pair<uint32_t, int>>{{0x121, 4}, {0x125, 4}, {0x129, 2}}));
	const uint8_t want[10] = {0xff, 0xff, 1, 2, 3, 4, 5, 6, 0xff, 0xff};
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(in[i], want[i]) << i;
	// Each read: the write control byte, then the read one (a repeated start).
	EXPECT_EQ(m.controls, (std::vector<uint8_t>{0xa0, 0xa1, 0xa0, 0xa1, 0xa0, 0xa1}));
	EXPECT_EQ(m.scl, 0);
	EXPECT_EQ(m.state, Eeproms::IDLE);
}

TEST_F(At24c32Xfer, DeviceSixTakesOneAddressByte)
{
	const uint8_t id[2] = {0x0a, 0x5c};
	ASSERT_EQ(at24c32_write(6, 4, 0, 2, id), 0);
	EXPECT_EQ(m.mem[6][4], 0x0a);
	EXPECT_EQ(m.mem[6][5], 0x5c);
	uint8_t in[2] = {};
	ASSERT_EQ(at24c32_read(6, 4, 0, 2, in), 0);
	EXPECT_EQ(in[0], 0x0a);
	EXPECT_EQ(in[1], 0x5c);
	EXPECT_EQ(m.controls.front(), 0xac);
	EXPECT_EQ(m.mem[0][4], 0xff);
}

// The routing engine's name from the assembly id: the descriptor's, or
// when it has none the two bytes at address 4 of EEPROM device 6.
TEST_F(At24c32Xfer, AssemblyIdNamesTheEngine)
{
	cninit();
	m.mem[6][4] = 0x01;	// 449
	m.mem[6][5] = 0xc1;
	set_re_name();
	EXPECT_STREQ(re_name, "RE-Dunmel");
	EXPECT_EQ(m.controls, (std::vector<uint8_t>{0xac, 0xad}));
	// A descriptor's own id asks nothing of the EEPROM.
	re_data own{};
	own.assembly_id = 447;
	this_re = &own;
	m.controls.clear();
	set_re_name();
	EXPECT_STREQ(re_name, "RE-Effrin");
	EXPECT_TRUE(m.controls.empty());
	this_re = nullptr;
	// A device that does not answer: said with the bytes the lines gave,
	// and the id is 0.
	m.mem.erase(6);
	host_console_clear();
	set_re_name();
	EXPECT_STREQ(re_name, "unknown");
	EXPECT_NE(std::string(host_console_text()).find("tekiic: cannot read ass. id ff - ff\n"),
	    std::string::npos) << host_console_text();
	// No lines: no read and nothing said.
	at24c32_io_primitives = nullptr;
	host_console_clear();
	m.controls.clear();
	set_re_name();
	EXPECT_STREQ(re_name, "unknown");
	EXPECT_STREQ(host_console_text(), "");
}

TEST_F(At24c32Xfer, AnAbsentDeviceIsEIOAndNothingIsNoOp)
{
	uint8_t b[3] = {9, 9, 9};
	EXPECT_EQ(at24c32_read(3, 0, 0, 3, b), EIO);
	EXPECT_EQ(at24c32_write(3, 0, 0, 3, b), EIO);
	EXPECT_EQ(m.controls, (std::vector<uint8_t>{0xa6, 0xa7, 0xa6}));
	m.controls.clear();
	EXPECT_EQ(at24c32_read(0, 0, 0, 0, b), 0);
	EXPECT_EQ(at24c32_write(0, 0, 0, 0, b), 0);
	EXPECT_TRUE(m.controls.empty());
	at24c32_io_primitives = nullptr;
	EXPECT_EQ(at24c32_read(0, 0, 0, 1, b), EIO);
}

// The slot-LED controller's registers behind index port 0x100.
struct LedPorts {
	uint8_t index = 0;
	uint8_t regs[256] = {};
} leds;

u_int
led_in(u_int port, int)
{
	return port == 0x101 ? leds.regs[leds.index] : 0xff;
}

void
led_out(u_int port, u_int v, int)
{
	if (port == 0x100)
		leds.index = uint8_t(v);
	else if (port == 0x101)
		leds.regs[leds.index] = uint8_t(v);
}

const host_port_handler led_ports = {led_in, led_out};

// A board with the lines and the slot LEDs, its lines the model's.
re_data board = [] {
	re_data d = re_dossa_data;
	d.features |= RE_F_TEKIIC | RE_F_SLOT_LED;
	d.features &= ~uint32_t(RE_F_SMB_SHARED);
	d.io_primitives = &model_prims;
	return d;
}();

class TekiicDev : public At24c32Xfer {
protected:
	proc me_proc{};
	thread me{};
	cdev *dev = nullptr;
	void SetUp() override
	{
		At24c32Xfer::SetUp();
		leds = LedPorts{};
		host_set_port_handler(&led_ports);
		this_re = &board;
		tekiic_drvinit(nullptr);
		dev = tekiic_node;
		ASSERT_NE(dev, nullptr);
		test::enter_caller(&me_proc, &me, 6161);
		cninit();
		host_console_clear();
	}
	void TearDown() override
	{
		if (tekiic_sc_head != nullptr)
			(void)dev->si_devsw->d_close(dev, 0, 0, &me);
		test::leave_caller(&me_proc);
		host_set_port_handler(nullptr);
		this_re = nullptr;
		tekiic_busy = 0;
		tekiic_trace = 0;
		At24c32Xfer::TearDown();
	}
	int ioctl(u_long cmd, void *arg)
	{
		return dev->si_devsw->d_ioctl(dev, cmd, static_cast<caddr_t>(arg), 0, &me);
	}
	int set(u_long cmd, int v) { return ioctl(cmd, &v); }
	// Bytes moved, or minus the error.
	int io(bool read, uint8_t *buf, int len, int64_t off)
	{
		int moved = 0;
		int e = kernel::test::cdev_rw(dev, &me, read, buf, len, off, &moved);
		return e != 0 ? -e : moved;
	}
};

TEST_F(TekiicDev, EepromBytesAtTheFileOffsetOrTheHandlesAddress)
{
	ASSERT_EQ(dev->si_devsw->d_open(dev, 0, 0, &me), 0);
	const uint8_t out[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
	ASSERT_EQ(io(false, const_cast<uint8_t *>(out), 6, 0x10020), 6);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(m.mem[0][size_t(0x20 + i)], out[i]);	// the low 16 bits
	ASSERT_EQ(set(TEKIIC_IOC_ADDR, 0x22), 0);
	ASSERT_EQ(set(TEKIIC_IOC_USE_ADDR, 1), 0);
	uint8_t in[3] = {};
	ASSERT_EQ(io(true, in, 3, 0), 3);
	EXPECT_EQ(in[0], 0x33);
	EXPECT_EQ(in[2], 0x55);
	// The handle's address stays in use.
	ASSERT_EQ(io(true, in, 1, 0x700), 1);
	EXPECT_EQ(in[0], 0x33);
	// Device 6, one address byte.
	uint8_t d6 = 0;
	m.mem[6][0x22] = 0x9c;
	uint8_t six = 6;
	ASSERT_EQ(ioctl(TEKIIC_IOC_DEVICE, &six), 0);
	ASSERT_EQ(io(true, &d6, 1, 0), 1);
	EXPECT_EQ(d6, 0x9c);
	EXPECT_EQ(tekiic_busy, 0u);
}

TEST_F(TekiicDev, RangesHandlesAndErrors)
{
	uint8_t b = 0;
	EXPECT_EQ(set(TEKIIC_IOC_NOWAIT, 1), EINVAL);	// no handle yet
	EXPECT_EQ(io(true, &b, 1, 0), -EINVAL);
	ASSERT_EQ(dev->si_devsw->d_open(dev, 0, 0, &me), 0);
	ASSERT_EQ(dev->si_devsw->d_open(dev, 0, 0, &me), 0);	// a second handle
	EXPECT_EQ(tekiic_sc_head->handles[1].pid, 6161u);
	EXPECT_EQ(tekiic_get_scp(&me), &tekiic_sc_head->handles[0]);
	uint8_t eight = 8;
	EXPECT_EQ(ioctl(TEKIIC_IOC_DEVICE, &eight), EINVAL);
	EXPECT_NE(std::string(host_console_text()).find(
	    "tekiic: ID EEPROM device 8 out of range (0..7)"), std::string::npos);
	EXPECT_EQ(set(TEKIIC_IOC_ADDR, 4097), EINVAL);
	EXPECT_NE(std::string(host_console_text()).find(
	    "tekiic: ID EEPROM address 4097 out of range (0..4096)"), std::string::npos);
	EXPECT_EQ(set(TEKIIC_IOC_ADDR, 4096), 0);
	EXPECT_EQ(set(TEKIIC_IOC_ADDR, -2), 0);
	EXPECT_EQ(tekiic_sc_head->handles[0].addr_lo, 0xfffffffeu);
	EXPECT_EQ(tekiic_sc_head->handles[0].addr_hi, 0xffffffffu);
	EXPECT_EQ(set(0x80017a09, 0), ENODEV);
	// A busy bus and a non-waiting handle.
	ASSERT_EQ(set(TEKIIC_IOC_NOWAIT, 1), 0);
	tekiic_busy = 1;
	EXPECT_EQ(io(true, &b, 1, 0), -EWOULDBLOCK);
	tekiic_busy = 0;
	// A device that does not answer.
	uint8_t three = 3;
	ASSERT_EQ(ioctl(TEKIIC_IOC_DEVICE, &three), 0);
	EXPECT_EQ(io(true, &b, 1, 0), -EIO);
	EXPECT_EQ(tekiic_busy, 0u);
}

TEST_F(TekiicDev, SlotLeds)
{
	ASSERT_EQ(dev->si_devsw->d_open(dev, 0, 0, &me), 0);
	// Setting up the lines sets the controller up with both LEDs off (the
	// node, made once per test program, ran it for the first test).
	at24c32_init();
	EXPECT_EQ(leds.regs[0x0d], 0xb6);
	EXPECT_EQ(leds.regs[0x03], 0x44);
	leds.regs[0x03] = 0x00;
	int arg[2] = {1, 6};
	ASSERT_EQ(ioctl(TEKIIC_IOC_LED_SET, arg), 0);
	EXPECT_EQ(arg[1], 2);			// the state as set
	EXPECT_EQ(leds.regs[0x03], 0x60);
	uint8_t r = 0;
	ASSERT_EQ(ioctl(TEKIIC_IOC_LED_GET, &r), 0);
	EXPECT_EQ(r, 0x60);
	int bad[2] = {2, 1};
	EXPECT_EQ(ioctl(TEKIIC_IOC_LED_SET, bad), ENXIO);
	board.features &= ~uint32_t(RE_F_SLOT_LED);
	EXPECT_EQ(ioctl(TEKIIC_IOC_LED_GET, &r), ENXIO);
	EXPECT_EQ(ioctl(TEKIIC_IOC_LED_SET, arg), ENXIO);
	board.features |= RE_F_SLOT_LED;
}

} // namespace
