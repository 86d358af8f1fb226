// AT24C32 transfers against a bit-level model of the EEPROMs on the two
// lines: an AT24C32 (two address bytes) as device 0 and a one-address-byte
// part as device 6. Checks the bytes that land and read back, the split
// into 4-byte pages and 4-byte sequential reads, the control bytes, and
// EIO from a device that does not answer.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "vlx/vlx_at24c32.h"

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

} // namespace
