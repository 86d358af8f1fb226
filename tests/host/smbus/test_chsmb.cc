// The chassis SMBus operations against a model of the devices behind the
// controller interface: the mastership device (two-byte registers, a
// master bit it grants after a number of polls, a bus watchdog), the
// chassis I/O expander, the branch routers' multiplexer and the qv55
// expanders. Every transfer is recorded, so that the tests see which ones
// an operation makes and which it spares.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dev/smbus/chsmb.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "nettnp/tnp_var.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"

using namespace kernel;

namespace {

// One recorded transfer. Only the first data byte is kept, which is enough because the model
// expects the second byte of a two-byte write to be 0; a read that was told to fail is recorded
// with 0.
struct xfer {
	bool read;
	uint8_t addr, cmd, flags;
	int len;
	uint8_t b0;
	bool operator==(const xfer &o) const
	{
		return read == o.read && addr == o.addr && cmd == o.cmd && flags == o.flags &&
		    len == o.len && b0 == o.b0;
	}
};

// Registers of the mastership device are keyed by command, all other devices by address. A
// register never set reads as 0, while an address absent from bytes is a device that does not
// answer, so a test adds or erases an entry to plug or unplug it.
struct Bus {
	std::vector<xfer> log;
	std::map<uint8_t, uint8_t> regs;	// mastership device, first bytes
	std::map<uint8_t, uint8_t> bytes;	// byte-protocol devices
	// A positive count fails that many transfers and then runs out, a negative one fails for good,
	// and 0 lets transfers through.
	std::map<uint8_t, int> fail_reads, fail_writes;	// by address (or register)
	int grant_after = -1;	// conf reads before bit 4 shows; -1 never
	int conf_reads = 0;
	bool iox_sticks = false;	// the expander ignores writes

	// The mastership registers share one address, so failures there are chosen by register. Both
	// kinds of key live in the same map, so a register number equal to a device address would
	// share its entry.
	static uint8_t key(uint8_t addr, uint8_t cmd)
	{
		return addr == CHSMB_MASTERSHIP_ADDR ? cmd : addr;
	}
	int read(uint8_t addr, uint8_t cmd, uint8_t flags, int len, uint8_t *buf)
	{
		// The reference makes the countdown act on the map entry itself. Failing here, before the
		// register model, means that an injected failure is logged but does not count as a conf
		// read.
		if (int &n = fail_reads[key(addr, cmd)]; n != 0) {
			if (n > 0)
				n--;
			log.push_back({true, addr, cmd, flags, len, 0});
			return EIO;
		}
		if (addr == CHSMB_MASTERSHIP_ADDR) {
			EXPECT_EQ(flags, SMB_F_SHORT);
			EXPECT_EQ(len, 2);
			uint8_t v = regs[cmd];
			if (cmd == CHSMB_REG_MASTER_CONF) {
				// The count goes up before the comparison, so with grant_after 3 the first three
				// reads show no grant and the fourth does. Without the request in bit 0 nothing is
				// granted, and a grant is stored, so later reads see it too.
				conf_reads++;
				if (grant_after >= 0 && conf_reads > grant_after && (v & 1))
					v = regs[cmd] |= CHSMB_CONF_MASTER;
			}
			buf[0] = v;
			buf[1] = 0;
		} else {
			EXPECT_EQ(flags & SMB_F_BYTE, SMB_F_BYTE);
			EXPECT_EQ(len, 1);
			// Unlike an injected failure, a read from an absent device leaves no log entry; tests
			// that count transfers depend on this.
			if (!bytes.count(addr))
				return EIO;
			buf[0] = bytes[addr];
		}
		log.push_back({true, addr, cmd, flags, len, buf[0]});
		return 0;
	}
	int write(uint8_t addr, uint8_t cmd, uint8_t flags, int len, const uint8_t *buf)
	{
		// Logged before any failure is decided, so the log also holds writes that failed or were
		// ignored.
		log.push_back({false, addr, cmd, flags, len, buf[0]});
		if (int &n = fail_writes[key(addr, cmd)]; n != 0) {
			if (n > 0)
				n--;
			return EIO;
		}
		if (addr == CHSMB_MASTERSHIP_ADDR) {
			EXPECT_EQ(len, 2);
			EXPECT_EQ(buf[1], 0);
			// The master bit is the device's; a write only moves the request.
			uint8_t keep = regs[cmd] & (cmd == CHSMB_REG_MASTER_CONF ? 0xfe : 0);
			// Only bit 0 of a write reaches the conf register; the rest stays as it was. Writing 1
			// over 0x04 gives 0x05, and writing 0 after that gives 0x04 again. Dropping the
			// request also drops the master bit.
			regs[cmd] = cmd == CHSMB_REG_MASTER_CONF ? uint8_t(keep | (buf[0] & 1)) : buf[0];
			if (cmd == CHSMB_REG_MASTER_CONF && !(buf[0] & 1))
				regs[cmd] &= uint8_t(~CHSMB_CONF_MASTER);
		} else if (!bytes.count(addr)) {
			return EIO;
		} else if (!(addr == CHSMB_IOX_ADDR && iox_sticks)) {
			bytes[addr] = buf[0];
		}
		return 0;
	}
} bus;

// The controller hooks are plain function pointers, so these two free functions pass each call on
// to the global model.
int
bus_read(uint8_t a, uint8_t c, uint8_t f, int l, uint8_t *b)
{
	return bus.read(a, c, f, l, b);
}

int
bus_write(uint8_t a, uint8_t c, uint8_t f, int l, const uint8_t *b)
{
	return bus.write(a, c, f, l, b);
}

std::string
console()
{
	return host_console_text();
}

// Puts the model behind the controller hooks for one test and restores the hooks afterwards. The
// board is a writable copy, so tests can change its assembly number or hooks without touching the
// shared table.
struct ChassisSmb : ::testing::Test {
	smb_read_fn *saved_read = smb_ctlr_read;
	smb_write_fn *saved_write = smb_ctlr_write;
	const re_data *saved_re = this_re;
	re_data board = *vlx_re_data[0];

	void SetUp() override
	{
		// The kernel is brought up once for the whole run, while everything below the block is
		// reset for each test.
		static bool kernel_up;
		if (!kernel_up) {
			host_kernel_init();
			if (!eventhandler_lists_initted)
				eventhandler_init(nullptr);
			cninit();
		}
		kernel_up = true;
		host_console_clear();
		bus = Bus{};
		smb_ctlr_read = bus_read;
		smb_ctlr_write = bus_write;
		// The code under test remembers that it has read the expander and the multiplexer. Both
		// flags must be cleared along with the model, or the first read would be skipped and old
		// contents used.
		iox_reg_initialized = 0;
		tvr_smb_mux_initialized = 0;
		vlx_ore_present = -1;
		vlx_re_slotid = 0;
		this_re = &board;
	}
	void TearDown() override
	{
		smb_ctlr_read = saved_read;
		smb_ctlr_write = saved_write;
		// The board copy dies with the fixture, so the pointer must not be left aimed at it.
		this_re = saved_re;
		smb_hw_group_select_vector = nullptr;
		smb_hw_error_recovery_vector = nullptr;
		tnp_master_re = -1;
		vlx_re_slotid = 0;
	}
};

TEST_F(ChassisSmb, ExpanderIsReadOnceAndSparedWhenTheGroupIsSelected)
{
	bus.bytes[CHSMB_IOX_ADDR] = 0xa0;
	// The group goes into the low four bits and the upper four are kept: 0xa0 with group 3 becomes
	// 0xa3. The write is followed by a read-back that checks it.
	EXPECT_EQ(chsmb_set_group(3), 0);
	std::vector<xfer> want = {
	    {true, CHSMB_IOX_ADDR, 0, SMB_F_BYTE, 1, 0xa0},
	    {false, CHSMB_IOX_ADDR, 0, SMB_F_BYTE, 1, 0xa3},
	    {true, CHSMB_IOX_ADDR, 0, SMB_F_BYTE, 1, 0xa3}};
	EXPECT_EQ(bus.log, want);
	bus.log.clear();
	EXPECT_EQ(chsmb_set_group(3), 0);
	EXPECT_TRUE(bus.log.empty()) << "the cached group needs no traffic";
	// Four bits hold groups 0 to 15; anything else is refused before any transfer.
	EXPECT_EQ(chsmb_set_group(16), EINVAL);
	EXPECT_EQ(chsmb_set_group(-1), EINVAL);
	EXPECT_TRUE(bus.log.empty());
	EXPECT_EQ(chsmb_set_group(5), 0);
	EXPECT_EQ(bus.log.size(), 2u) << "no second read of the expander";
	EXPECT_EQ(bus.bytes[CHSMB_IOX_ADDR], 0xa5);
}

TEST_F(ChassisSmb, ExpanderFailuresAndAStubbornReadBack)
{
	bus.bytes[CHSMB_IOX_ADDR] = 0x00;
	bus.fail_reads[CHSMB_IOX_ADDR] = 1;
	EXPECT_EQ(chsmb_set_group(2), EIO);
	EXPECT_NE(console().find("IOX read failed\n"), std::string::npos);
	EXPECT_EQ(iox_reg_initialized, 0u) << "the next call reads again";
	// The single read failure is used up by now, so this call reads the expander and fails at the
	// write instead.
	bus.fail_writes[CHSMB_IOX_ADDR] = 1;
	EXPECT_EQ(chsmb_set_group(2), EIO);
	EXPECT_NE(console().find("IOX set group failed 0x2"), std::string::npos);
	// An expander that never takes the group: four read-backs, five lines,
	// and the operation still reports success.
	bus.iox_sticks = true;
	host_console_clear();
	bus.log.clear();
	EXPECT_EQ(chsmb_set_group(7), 0);
	// One write and four read-backs. The expander's first read is missing because the previous
	// call already made it.
	EXPECT_EQ(bus.log.size(), 5u);
	std::string text = console();
	size_t lines = 0;
	// Each search starts one character past the last match, so every line is counted once.
	for (size_t at = 0; (at = text.find("SET_GRP failed group 7, value 0", at)) != std::string::npos;
	     at++)
		lines++;
	EXPECT_EQ(lines, 5u) << text;
}

TEST_F(ChassisSmb, MultiplexerBytesByBoard)
{
	struct row {
		uint16_t assembly;
		int group;
		uint8_t byte;
	} rows[] = {
	    {0, 0, 0x80}, {0, 7, 0x40}, {0, 3, 0x04},
	    {447, 1, 0x10}, {449, 6, 0x02}, {447, 7, 0x00},
	    {496, 0, 0x20}, {497, 6, 0x40}, {496, 7, 0x00},
	};
	for (const row &r : rows) {
		// Groups stay below 8, so the sum names the row: assembly 447 with group 1 shows as 4471.
		SCOPED_TRACE(r.assembly * 10 + r.group);
		board.assembly_id = r.assembly;
		tvr_smb_mux_initialized = 0;
		// This filler equals none of the expected bytes, so every row needs a write. None of its
		// bits survive: the multiplexer byte is replaced as a whole, not merged as in the
		// expander.
		bus.bytes[TAVREL_MUX_ADDR] = 0x5a;
		bus.log.clear();
		EXPECT_EQ(tavrel_set_group(r.group), 0);
		// The first read and the write; the multiplexer is not read back.
		ASSERT_EQ(bus.log.size(), 2u);
		EXPECT_EQ(bus.log[1], (xfer{false, TAVREL_MUX_ADDR, 0, SMB_F_BYTE, 1, r.byte}));
		bus.log.clear();
		EXPECT_EQ(tavrel_set_group(r.group), 0);
		EXPECT_TRUE(bus.log.empty());
	}
	EXPECT_EQ(tavrel_set_group(8), EINVAL);
	tvr_smb_mux_initialized = 0;
	bus.bytes.erase(TAVREL_MUX_ADDR);
	EXPECT_EQ(tavrel_set_group(1), EIO);
	EXPECT_NE(console().find("SMB MUX read failed\n"), std::string::npos);
}

TEST_F(ChassisSmb, BecomeMasterWritesTheAliveCountThenWaitsForTheGrant)
{
	int saved = refresh_timeout;
	refresh_timeout = 0x123;	// the low byte goes to the device
	bus.grant_after = 3;
	EXPECT_EQ(chsmb_become_master(), 0);
	ASSERT_GE(bus.log.size(), 3u);
	// The order matters to the test: the alive count and the alive register are written before
	// mastership is requested.
	EXPECT_EQ(bus.log[0], (xfer{false, 0x58, 0x64, SMB_F_SHORT, 2, 0x23}));
	EXPECT_EQ(bus.log[1], (xfer{false, 0x58, 0x62, SMB_F_SHORT, 2, 1}));
	EXPECT_EQ(bus.log[2], (xfer{false, 0x58, 0x60, SMB_F_SHORT, 2, 1}));
	EXPECT_EQ(bus.conf_reads, 4);
	refresh_timeout = saved;

	struct step {
		uint8_t reg;
		const char *text;
	} failing[] = {{0x64, "Failed to write to master alive cnt register\n"},
		{0x62, "Failed to write to master alive register\n"},
		{0x60, "Failed to write to master config register\n"}};
	for (const step &s : failing) {
		bus = Bus{};
		host_console_clear();
		// Each step is made to fail in turn, and each has its own message, so the console tells
		// which write went wrong.
		bus.fail_writes[s.reg] = 1;
		EXPECT_EQ(chsmb_become_master(), EIO) << s.text;
		EXPECT_NE(console().find(s.text), std::string::npos);
	}
}

TEST_F(ChassisSmb, BecomeMasterGivesUpAfterTwentyRounds)
{
	tnp_master_re = 1;
	bus.regs[CHSMB_REG_MASTER_CONF] = 0x04;
	// The fresh model never grants. The request turns 0x04 into 0x05, the value the timeout
	// message prints, and giving up takes bit 0 away again.
	EXPECT_EQ(chsmb_become_master(), EBUSY);
	EXPECT_EQ(bus.conf_reads, 20);
	EXPECT_EQ(tnp_master_re, 0);
	EXPECT_EQ(bus.regs[CHSMB_REG_MASTER_CONF], 0x04) << "request bit cleared, slot kept";
	EXPECT_NE(console().find("mastership: timeout becoming master mstr_conf=5\n"),
	    std::string::npos) << console();
}

TEST_F(ChassisSmb, RelinquishTakesTheSlotFromTheRegister)
{
	// 0x15 has the request (bit 0), the slot (bit 2) and the master bit (bit 4) set, so the slot
	// is 1. The later value 0x01 lacks bit 2 and gives slot 0.
	bus.regs[CHSMB_REG_MASTER_CONF] = 0x15;
	bus.regs[CHSMB_REG_PRESENCE] = 0x08;
	EXPECT_EQ(chsmb_init_mastership(), 1);
	EXPECT_EQ(vlx_re_slotid, 1);
	EXPECT_EQ(vlx_get_re_slotid(), 1u) << "the slot the engines' peer code reads";
	EXPECT_EQ(bus.regs[CHSMB_REG_MASTER_CONF] & 1, 0);
	EXPECT_EQ(vlx_ore_present, 1);
	bus.regs[CHSMB_REG_PRESENCE] = 0;
	bus.regs[CHSMB_REG_MASTER_CONF] = 0x01;
	EXPECT_EQ(chsmb_init_mastership(), 0);
	EXPECT_EQ(vlx_re_slotid, 0);
	EXPECT_EQ(vlx_get_re_slotid(), 0u);
	bus.fail_reads[CHSMB_REG_MASTER_CONF] = 1;
	bus.fail_reads[CHSMB_REG_PRESENCE] = 1;
	bus.log.clear();
	EXPECT_EQ(chsmb_init_mastership(), -1);
	EXPECT_EQ(bus.log.size(), 2u) << "no write after a failed read";
	EXPECT_NE(console().find("failed to read mastership register\n"), std::string::npos);
}

TEST_F(ChassisSmb, RefreshKeepsOrLosesMastership)
{
	// Request and master bit are both set, so mastership is held and the refresh writes 1 to the
	// alive register. The later value 0x01 is a request without the grant, which counts as lost.
	bus.regs[CHSMB_REG_MASTER_CONF] = 0x11;
	bus.regs[CHSMB_REG_PRESENCE] = 0x08;
	EXPECT_EQ(chsmb_refresh_mastership(), 0);
	EXPECT_EQ(bus.regs[CHSMB_REG_MASTER_ALIVE], 1);
	EXPECT_EQ(vlx_ore_present, 1);
	// Lost: logged, the request withdrawn.
	bus.regs[CHSMB_REG_MASTER_CONF] = 0x01;
	bus.regs[CHSMB_REG_PRESENCE] = 0;
	EXPECT_EQ(chsmb_refresh_mastership(), 0);
	EXPECT_NE(console().find("Mastership lost 0x1"), std::string::npos);
	EXPECT_EQ(bus.regs[CHSMB_REG_MASTER_CONF] & 1, 0);
	EXPECT_EQ(vlx_ore_present, 0);
	// Failures are counted; the fifth in a row is reported once.
	bus.fail_reads[CHSMB_REG_MASTER_CONF] = -1;
	host_console_clear();
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(chsmb_refresh_mastership(), EIO);
	EXPECT_NE(console().find("Failed too many times to access the mastership registers\n"),
	    std::string::npos);
	host_console_clear();
	for (int i = 0; i < 4; i++)
		(void)chsmb_refresh_mastership();
	EXPECT_EQ(console().find("Failed too many times"), std::string::npos) << "count restarted";
	(void)chsmb_refresh_mastership();
	EXPECT_NE(console().find("Failed too many times"), std::string::npos);
}

TEST_F(ChassisSmb, RecoveryClearsAHangAndRepeatsTheTransferOnce)
{
	bus.bytes[0x50] = 0x42;
	uint8_t b = 0;
	const smb_handle eeprom{0x50, SMB_F_BYTE};
	// A clear bus: the device is missing, no retry.
	bus.regs[CHSMB_REG_BUS_WDOG] = CHSMB_BUS_CLEAR;
	EXPECT_EQ(chsmb_error_recovery(&eeprom, 0, 1, &b, 1), EIO);
	// Only the watchdog register was read; the transfer itself was not tried again.
	EXPECT_EQ(bus.log.size(), 1u);
	EXPECT_NE(console().find("SMB device not present?\n"), std::string::npos);
	// A hang: the watchdog bit is written, the read repeated.
	bus.regs[CHSMB_REG_BUS_WDOG] = 0x01;
	bus.log.clear();
	host_console_clear();
	EXPECT_EQ(chsmb_error_recovery(&eeprom, 0, 1, &b, 1), 0);
	EXPECT_EQ(b, 0x42);
	ASSERT_EQ(bus.log.size(), 3u);
	// The hang is cleared by writing the value just read with 0x04 added: 0x01 becomes 0x05.
	EXPECT_EQ(bus.log[1], (xfer{false, 0x58, 0x1e, SMB_F_SHORT, 2, 0x05}));
	EXPECT_EQ(bus.log[2], (xfer{true, 0x50, 0, SMB_F_BYTE, 1, 0x42}));
	EXPECT_NE(console().find("SMB bus hang was detected."), std::string::npos);
	// A write is repeated as a write; a quiet handle logs nothing.
	const smb_handle quiet{0x50, SMB_F_BYTE | SMB_F_QUIET};
	// The model stored the 0x05 written above, so the register is set back to a value that again
	// reads as a hang.
	bus.regs[CHSMB_REG_BUS_WDOG] = 0;
	host_console_clear();
	b = 0x17;
	EXPECT_EQ(chsmb_error_recovery(&quiet, 0, 1, &b, 0), 0);
	EXPECT_EQ(bus.bytes[0x50], 0x17);
	EXPECT_EQ(console(), "");
	// The watchdog register itself failing.
	bus.fail_reads[CHSMB_REG_BUS_WDOG] = 1;
	EXPECT_EQ(chsmb_error_recovery(&quiet, 0, 1, &b, 1), EIO);
	// The quiet flag silences the hang messages but not a failure of the watchdog register itself.
	EXPECT_NE(console().find("SMB bus in an unstable condition."), std::string::npos);
	bus.regs[CHSMB_REG_BUS_WDOG] = 0;
	bus.fail_writes[CHSMB_REG_BUS_WDOG] = 1;
	bus.log.clear();
	EXPECT_EQ(chsmb_error_recovery(&quiet, 0, 1, &b, 1), EIO);
	EXPECT_EQ(bus.log.size(), 2u) << "no retry after the watchdog write failed";
	EXPECT_NE(console().find("Write to CPLD watch-dog failed"), std::string::npos);
}

TEST_F(ChassisSmb, Qv55SlotAndDefaults)
{
	struct row {
		uint8_t value;
		int slot, ore;
	} rows[] = {{0x06, 1, 0}, {0x02, 1, 1}, {0x04, 0, 0}, {0x00, 0, 1}};
	// Bit 1 gives the slot. Bit 2 works the other way round: set means that the other engine is
	// absent, so 0x06 is slot 1 alone and 0x02 is slot 1 with a neighbour.
	for (const row &r : rows) {
		bus.bytes[QV55_SLOTID_ADDR] = r.value;
		EXPECT_EQ(smb_qv55_get_re_id(), r.slot) << int(r.value);
		EXPECT_EQ(vlx_ore_present, r.ore) << int(r.value);
	}
	bus.bytes.erase(QV55_SLOTID_ADDR);
	EXPECT_EQ(smb_qv55_get_re_id(), -1);
	// A failed read resets the presence to -1, unknown, instead of keeping the last row's answer.
	EXPECT_EQ(vlx_ore_present, -1);

	bus.bytes[QV55_CONTROL_ADDR] = 0x00;
	EXPECT_EQ(smb_qv55_set_default(), 0);
	EXPECT_EQ(bus.bytes[QV55_CONTROL_ADDR], 0xff);
	EXPECT_EQ(smb_qv55_set_online_default(), 0);
	// 0x9f is 0xff with bits 5 and 6 cleared. This call reads the register first, which is why its
	// failure below reports a read, while the plain default reports a write.
	EXPECT_EQ(bus.bytes[QV55_CONTROL_ADDR], 0x9f);
	bus.bytes.erase(QV55_CONTROL_ADDR);
	EXPECT_EQ(smb_qv55_set_default(), EIO);
	EXPECT_NE(console().find("Cannot write to SMB, addr 0x20 cmd 0xff\n"), std::string::npos);
	EXPECT_EQ(smb_qv55_set_online_default(), EIO);
	EXPECT_NE(console().find("Cannot read from SMB, addr 0x20\n"), std::string::npos);
}

TEST_F(ChassisSmb, InitInstallsTheBoardsHooksAndLightsTheLed)
{
	board = *vlx_re_data[3];
	board.set_group = chsmb_set_group;
	board.smb_error_recovery = chsmb_error_recovery;
	chsmb_init();
	EXPECT_EQ(smb_hw_group_select_vector, chsmb_set_group);
	EXPECT_EQ(smb_hw_error_recovery_vector, chsmb_error_recovery);
	EXPECT_EQ(bus.regs[CHSMB_REG_ONLINE_LED], CHSMB_LED_ON);
	chsmb_online_led(0);
	EXPECT_EQ(bus.regs[CHSMB_REG_ONLINE_LED], 0);
	bus.fail_writes[CHSMB_REG_ONLINE_LED] = 1;
	chsmb_online_led(1);
	EXPECT_NE(console().find("failed to set online LED to ON\n"), std::string::npos);
	chsmb_update_master_alive_interval(300);
	// An interval too large for one byte is capped at 255, whereas becoming master cuts
	// refresh_timeout to its low byte.
	EXPECT_EQ(bus.regs[CHSMB_REG_MASTER_ALIVE_CNT], 255);
	chsmb_update_master_alive_interval(30);
	EXPECT_EQ(bus.regs[CHSMB_REG_MASTER_ALIVE_CNT], 30);
}

} // namespace
