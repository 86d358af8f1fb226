// The ID EEPROM lines of the Teknor and Force lines_boards against a model of
// their lines_ports: a Teknor port at 0x193 and the Force lines_boards' indexed
// registers, with a device on the bus that may hold SDA low for a number
// of clocks. Checks what each lines_board's primitives drive, the bus release,
// the stuck-bus reset, and the PIIX4 recovery's release of the lines.
#include <gtest/gtest.h>

#include <map>

#include "dev/smbus/piix_smb.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"

using namespace kernel;

namespace {

// Where a lines_board keeps its two lines: a plain port (Teknor) or a register
// behind an index port (Force); masks of the bits.
struct LineBits {
	u_int index_port = 0, data_port = 0;
	uint8_t index = 0;
	uint8_t sda_out = 0, sda_in = 0, scl = 0;
};

struct LinesBoard {
	LineBits lines;
	uint8_t plain = 0;			// the Teknor port
	std::map<std::pair<u_int, uint8_t>, uint8_t> regs;	// (data port, index)
	std::map<u_int, uint8_t> index_of;
	int holds_low = 0;			// clocks the device still holds SDA low
	int rising_clocks = 0;
	int data_writes = 0;
	int touched = 0;

	uint8_t &reg()
	{
		if (lines.index_port == 0)
			return plain;
		return regs[{lines.data_port, index_of[lines.index_port]}];
	}
	// The device lets SDA go after its last held clock's falling edge.
	void wrote(uint8_t old, uint8_t v)
	{
		data_writes++;
		if ((v & lines.scl) && !(old & lines.scl))
			rising_clocks++;
		if (!(v & lines.scl) && (old & lines.scl) && holds_low > 0)
			holds_low--;
	}
};
LinesBoard lines_board;

u_int
lines_in(u_int port, int)
{
	lines_board.touched++;
	if (port == lines_board.lines.data_port) {
		uint8_t v = lines_board.reg();
		// The input bit reads the wired AND of what we drive and the device.
		bool sda = (v & lines_board.lines.sda_out) != 0 && lines_board.holds_low == 0;
		return sda ? (v | lines_board.lines.sda_in) : (v & ~lines_board.lines.sda_in);
	}
	return 0xff;
}

void
lines_out(u_int port, u_int data, int)
{
	lines_board.touched++;
	if (lines_board.lines.index_port != 0 && port == lines_board.lines.index_port) {
		lines_board.index_of[port] = uint8_t(data);
		return;
	}
	if (port == lines_board.lines.data_port) {
		uint8_t old = lines_board.reg();
		// A separate input bit is read-only: a write leaves it alone.
		uint8_t in = lines_board.lines.sda_in;
		if (in != lines_board.lines.sda_out)
			data = (data & ~in) | (old & in);
		lines_board.reg() = uint8_t(data);
		lines_board.wrote(old, uint8_t(data));
	}
}

const host_port_handler lines_ports = {lines_in, lines_out};

struct LinesRow {
	const char *what;
	const re_data *re;
	LineBits lines;
};
const LinesRow lines_boards[] = {
	{"RE-Lumet", &re_lumet_data, {0, 0x193, 0, 0x01, 0x01, 0x02}},
	{"RE-Morvel", &re_morvel_data, {0, 0x193, 0, 0x01, 0x01, 0x02}},
	{"RE-Varne", &re_varne_data, {0x0c50, 0x0c51, 0x12, 0x08, 0x02, 0x04}},
	{"RE-Dossa", &re_dossa_data, {0x0100, 0x0101, 0x0b, 0x04, 0x01, 0x02}},
};

class At24c32Lines : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		host_set_port_handler(&lines_ports);
	}
	void TearDown() override
	{
		host_set_port_handler(nullptr);
		this_re = nullptr;
		at24c32_init();
	}
	void use(const LinesRow &row, uint8_t initial)
	{
		lines_board = LinesBoard{};
		lines_board.lines = row.lines;
		this_re = row.re;
		at24c32_init();
		lines_board.index_of[row.lines.index_port] = row.lines.index;
		lines_board.reg() = initial;
		lines_board.touched = 0;
	}
};

} // namespace

TEST_F(At24c32Lines, TristateReleasesBothLinesAndKeepsTheOtherBits)
{
	for (const LinesRow &row : lines_boards) {
		SCOPED_TRACE(row.what);
		use(row, 0xa0);
		at24c32_tristate();
		uint8_t both = uint8_t(row.lines.sda_out | row.lines.scl);
		EXPECT_EQ(lines_board.reg(), uint8_t(0xa0 | both));
		// Driven low, then released again: the bits follow.
		at24c32_io_primitives->put_sda(0);
		at24c32_io_primitives->put_scl(0);
		EXPECT_EQ(lines_board.reg(), 0xa0);
		EXPECT_EQ(at24c32_io_primitives->get_sda(), 0);
		at24c32_tristate();
		EXPECT_EQ(at24c32_io_primitives->get_sda(), 1);
	}
}

// A put of SCL drives SDA with the value last put, whatever the port reads.
TEST_F(At24c32Lines, SclKeepsTheRememberedSda)
{
	for (const LinesRow &row : lines_boards) {
		SCOPED_TRACE(row.what);
		use(row, 0);
		at24c32_io_primitives->put_sda(1);
		lines_board.reg() = uint8_t(lines_board.reg() & ~row.lines.sda_out);
		at24c32_io_primitives->put_scl(1);
		EXPECT_EQ(lines_board.reg(), uint8_t(row.lines.sda_out | row.lines.scl));
	}
}

TEST_F(At24c32Lines, ResetClocksUntilTheDeviceLetsGo)
{
	// Each put is one write of the register: SCL low, two per clock, and a
	// last put of SDA when the device never let go.
	const struct {
		int holds_low;
		int clocks;
		int writes;
	} rows[] = {
		{0, 1, 3},	// SDA already high: one clock only
		{3, 4, 9},
		{20, 9, 20},	// still low after nine clocks: SDA put high
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.holds_low);
		use(lines_boards[2], 0);
		at24c32_io_primitives->put_sda(1);
		lines_board.reg() = 0;
		lines_board.holds_low = r.holds_low;
		lines_board.rising_clocks = lines_board.data_writes = 0;
		at24c32_reset();
		EXPECT_EQ(lines_board.rising_clocks, r.clocks);
		EXPECT_EQ(lines_board.data_writes, r.writes);
		EXPECT_EQ(lines_board.reg() & lines_board.lines.scl, 0);
		EXPECT_NE(lines_board.reg() & lines_board.lines.sda_out, 0);
	}
}

// Boards without lines: nothing is driven.
TEST_F(At24c32Lines, BoardsWithoutLinesTouchNoPort)
{
	for (const re_data *re : {&ulvar_data, &re_sellow_data, &re_brastel_data}) {
		use({"none", re, {0, 0x193, 0, 0x01, 0x01, 0x02}}, 0);
		EXPECT_EQ(at24c32_io_primitives, nullptr);
		at24c32_tristate();
		at24c32_reset();
		EXPECT_EQ(lines_board.touched, 0);
	}
}

// The PIIX4 recovery of the lines_board whose host shares the lines releases
// them before it repeats the transfer once; the retry's result is its result.
TEST_F(At24c32Lines, PiixRecoveryReleasesTheSharedLines)
{
	use(lines_boards[2], 0);
	gblsc = nullptr;
	piix_smb_ctlr_initialized = 0;
	uint8_t b = 0;
	const smb_handle h{0x52, SMB_F_QUIET};
	EXPECT_EQ(piix_smb_error_recovery(&h, 1, 1, &b, 1), ENXIO);
	EXPECT_EQ(lines_board.reg(), uint8_t(lines_boards[2].lines.sda_out | lines_boards[2].lines.scl));
}
