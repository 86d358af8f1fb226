// The TCO watchdog against a model of the chipset: the LPC bridge's
// configuration registers, the root-complex block, and the power-management
// and TCO ports (which latch what was written, the write-one-to-clear
// status bits aside). The timer values of both styles, the no-reboot
// repairs, halting and patting, and the NMI check's count of ignored
// timeouts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "machine/cpufunc.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/clock.h"
#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/shutdown.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_dog_ich.h"
#include "vlx/vlx_mastership.h"

using namespace kernel;

namespace {

constexpr u_int PMBASE = 0x400, TCO = PMBASE + 0x60;

struct Chipset {
	bool present = true;
	uint32_t pmbase_reg = PMBASE | 1;	// bit 0 is the I/O-space flag
	uint8_t gen_sta = 0;
	bool strapped = false;			// the no-reboot bit cannot be cleared
	uint32_t rcba_reg = 0xfed1c001;
	bool mappable = true;
	uint8_t rcba[16 * 1024] = {};
	uint8_t ports[0x100] = {};		// from PMBASE
	std::vector<std::pair<u_int, uint8_t>> writes;	// TCO ports only
	uint32_t mapped_pa = 0;
} chip;

bool present() { return chip.present; }

uint32_t
bridge_read(int reg, int)
{
	switch (reg) {
	case 0x40: return chip.pmbase_reg;
	case 0xd4: return chip.gen_sta;
	case 0xf0: return chip.rcba_reg;
	default: return 0xffffffffu;
	}
}

void
bridge_write(int reg, uint32_t v, int)
{
	if (reg == 0xd4)
		chip.gen_sta = uint8_t(chip.strapped ? (v | 0x02) : v);
}

uint32_t lpc_read(int reg, int w) { return bridge_read(reg, w); }

void *
map(uint32_t pa, uint32_t len)
{
	if (!chip.mappable || len != sizeof(chip.rcba))
		return nullptr;
	chip.mapped_pa = pa;
	return chip.rcba;
}

void unmap(void *, uint32_t) { chip.mapped_pa = 0; }

const tco_chipset model = {present, bridge_read, bridge_write, lpc_read, map, unmap};

u_int
tco_port_in(u_int port, int)
{
	return port >= PMBASE && port < PMBASE + 0x100 ? chip.ports[port - PMBASE] : 0xff;
}

void
tco_port_out(u_int port, u_int v, int)
{
	if (port < PMBASE || port >= PMBASE + 0x100)
		return;
	uint8_t &r = chip.ports[port - PMBASE];
	if (port >= TCO)
		chip.writes.emplace_back(port - TCO, uint8_t(v));
	if (port == TCO + 4)
		r = uint8_t(r & ~v);		// status: write one to clear
	else if (port == TCO + 9)
		r = uint8_t((v & ~1u) | (r & ~v & 1u));	// NMI now: write one to clear
	else
		r = uint8_t(v);
}

const host_port_handler tco_ports = {tco_port_in, tco_port_out};

uint8_t tco(u_int off) { return chip.ports[0x60 + off]; }

std::string console() { return host_console_text(); }

int stat_ticks() { return stathz != 0 ? stathz : hz; }



class Tco : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		static bool up;
		if (!up)
			cninit();
		up = true;
		host_console_clear();
		chip = Chipset{};
		chip.ports[0x31] = 0x20;	// the BIOS enabled the TCO SMI
		chip.rcba[0x3410] = 0x00;
		host_set_port_handler(&tco_ports);
		tco_chipset_ops = &model;
		tco_reset_state();
		saved = dogreset;
		lastdogtime = 180;
		wdog_countdown = 0;
	}
	void TearDown() override
	{
		tco_chipset_ops = saved_ops;
		tco_reset_state();
		dogreset = saved;
		lastdogtime = 180;
		wdog_countdown = 0;
		vlx_rebooting = 0;
		vlx_re_bootsuccess = 0;
		rebooting = 0;
		host_set_port_handler(nullptr);
		host_reset_panic();
	}
	void (*saved)(int) = nullptr;
	const tco_chipset *saved_ops = tco_chipset_ops;
};

TEST_F(Tco, PeriodsBecomeTimerValuesOfEachStyle)
{
	struct row {
		void (*reset)(int);
		int period, kept;
		uint16_t value;
	} rows[] = {
	    {re_sellow_dogreset, 180, 38, 0x3f}, {re_dunmel_dogreset, 180, 38, 67},
	    {re_sellow_dogreset, 1, 3, 9}, {re_dunmel_dogreset, 1, 3, 9},
	    {re_rk570_dogreset, 30, 30, 54}, {re_dunmel_dogreset, 10, 10, 20},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.period);
		chip.writes.clear();
		wdog_countdown = 0;
		chip.ports[0x69] = 0x08;	// halted
		r.reset(r.period);
		EXPECT_EQ(lastdogtime, r.kept);
		EXPECT_EQ(wdog_countdown, r.kept * stat_ticks());
		EXPECT_EQ(tco(9) & 0x08, 0) << "running";
		if (r.reset == re_dunmel_dogreset) {
			EXPECT_EQ(tco(0x12) | tco(0x13) << 8, r.value);
			EXPECT_EQ(tco(1), 0);
		} else {
			EXPECT_EQ(tco(1), r.value);
		}
		ASSERT_FALSE(chip.writes.empty());
		EXPECT_EQ(chip.writes.back(), (std::pair<u_int, uint8_t>(0, 1))) << "reload last";
	}
}

TEST_F(Tco, PatsOnlyWhileRunningAndHaltsOnZero)
{
	re_sellow_dogreset(20);
	chip.writes.clear();
	re_sellow_dogreset(-1);
	EXPECT_EQ(chip.writes, (std::vector<std::pair<u_int, uint8_t>>{{0, 1}})) << "a pat";
	re_sellow_dogreset(0);
	EXPECT_EQ(tco(9) & 0x08, 0x08);
	EXPECT_EQ(wdog_countdown, 0);
	// Stopped, -2 programs the last period again.
	chip.writes.clear();
	re_sellow_dogreset(-2);
	EXPECT_EQ(tco(1), 20 * 10 / 6 + 4);
	EXPECT_EQ(tco(9) & 0x08, 0);
	EXPECT_EQ(wdog_countdown, 20 * stat_ticks());
}

TEST_F(Tco, FirstUseFindsTheBlockAndRepairsTheNoRebootBit)
{
	chip.ports[0x31] = 0;
	chip.gen_sta = 0x02;
	re_sellow_dogreset(10);
	EXPECT_EQ(tco_iobase, TCO);
	EXPECT_NE(console().find("BIOS bug: SMI generation not enabled on TCO events\n"),
	    std::string::npos);
	EXPECT_NE(console().find("BIOS bug: Second stage watchdog reset disabled\n"),
	    std::string::npos);
	EXPECT_EQ(chip.gen_sta, 0);
	EXPECT_EQ(console().find("Unable to enable"), std::string::npos);

	tco_reset_state();
	chip.gen_sta = 0x02;
	chip.strapped = true;
	host_console_clear();
	re_sellow_dogreset(10);
	EXPECT_NE(console().find("Unable to enable second stage watchdog in ICHx\n"
	    "NO_REBOOT bit boot strapped at PWRKOK\n"), std::string::npos) << console();

	// The ICH6 style: the bit in the root-complex block.
	tco_reset_state();
	chip.rcba[0x3410] = 0x21;
	host_console_clear();
	re_dunmel_dogreset(10);
	EXPECT_EQ(chip.rcba[0x3410], 0x01);
	EXPECT_NE(console().find("BIOS bug: Second stage watchdog reset disabled, 0x00000021\n"),
	    std::string::npos) << console();
	EXPECT_EQ(chip.mapped_pa, 0u) << "unmapped again";

	tco_reset_state();
	chip.mappable = false;
	host_console_clear();
	re_dunmel_dogreset(10);
	EXPECT_NE(console().find("BIOS bug: Could not map Config Space"), std::string::npos);
	EXPECT_EQ(tco(0x12), 20) << "the timer is used anyway";
}

// The soft countdown runs from start-up, before the bridge is known; the
// first -1 that reaches the timer still programs it, so that it never
// runs on the count the firmware left.
TEST_F(Tco, FirstPatProgramsTheTimer)
{
	soft_dogreset(180);
	chip.ports[0x69] = 0x08;
	re_dunmel_dogreset(-1);
	EXPECT_EQ(tco(0x12), 67);
	EXPECT_EQ(tco(9) & 0x08, 0);
	chip.writes.clear();
	re_dunmel_dogreset(-1);
	EXPECT_EQ(chip.writes, (std::vector<std::pair<u_int, uint8_t>>{{0, 1}}));
}

TEST_F(Tco, WithoutTheBridgeOnlyTheSoftCountdown)
{
	chip.present = false;
	re_dunmel_dogreset(30);
	EXPECT_EQ(tco_iobase, 0u);
	EXPECT_TRUE(chip.writes.empty());
	EXPECT_EQ(wdog_countdown, 30 * stat_ticks());
}

TEST_F(Tco, NmiCheckIgnoresTwoTimeoutsOfABootThenPanics)
{
	dogreset = re_sellow_dogreset;
	re_sellow_dogreset(20);
	chip.ports[0x31] = 0;	// the SMI enable lost: the check sets it again
	auto nmi = [] {
		chip.ports[0x69] |= 0x01;
		chip.ports[0x64] |= 0x08;
		int fired = 0;
		int r = re_sellow_panic_on_wdog_timeout(&fired);
		return std::pair<int, int>(r, fired);
	};
	for (int i = 0; i < 2; i++) {
		host_console_clear();
		EXPECT_EQ(nmi(), (std::pair<int, int>(1, 0))) << i;
		EXPECT_NE(console().find("Ignoring watchdog timeout during boot/reboot\n"),
		    std::string::npos);
		EXPECT_EQ(tco(4) & 0x08, 0) << "status cleared";
		EXPECT_EQ(tco(9) & 0x01, 0) << "NMI now cleared";
		EXPECT_EQ(chip.ports[0x31] & 0x20, 0x20);
	}
	EXPECT_EQ(nmi(), (std::pair<int, int>(0, 1))) << "the third: the caller panics";
	// No NMI request: nothing fired.
	int fired = 0;
	EXPECT_EQ(re_sellow_panic_on_wdog_timeout(&fired), 0);
	EXPECT_EQ(fired, 0);
}

TEST_F(Tco, AfterBootSuccessTheFirstTimeoutCountsAndRebootsAreForgiven)
{
	re_sellow_dogreset(20);
	vlx_re_bootsuccess = 1;
	chip.ports[0x69] |= 0x01;
	chip.ports[0x64] |= 0x08;
	int fired = 0;
	EXPECT_EQ(re_sellow_panic_on_wdog_timeout(&fired), 0);
	EXPECT_EQ(fired, 1);
	// While rebooting two more are survived, then success decides again.
	vlx_rebooting = 1;
	for (int i = 0; i < 3; i++) {
		chip.ports[0x69] |= 0x01;
		chip.ports[0x64] |= 0x08;
		fired = 0;
		EXPECT_EQ(re_sellow_panic_on_wdog_timeout(&fired), i < 2 ? 1 : 0) << i;
		EXPECT_EQ(fired, i < 2 ? 0 : 1) << i;
	}
}

TEST_F(Tco, NmiWithoutATimeoutIsBogus)
{
	re_rk570_dogreset(20);
	chip.ports[0x69] |= 0x01;
	int fired = 0;
	try {
		(void)re_rk570_panic_on_wdog_timeout(&fired);
		ADD_FAILURE() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_NE(std::string(p.message).find("Bogus NMI from BIOS SMI handler"),
		    std::string::npos);
	}
}

// Where no firmware sets the control register's "NMI now", whatever stands
// in for it raises the kernel's own: the check takes it the same way,
// clears it, and leaves the register alone.
TEST_F(Tco, TheKernelsNmiNowStandsForTheRegisters)
{
	re_sellow_dogreset(20);
	chip.ports[0x64] |= 0x08;
	tco_nmi_now_raised = 1;
	chip.writes.clear();
	int fired = 0;
	EXPECT_EQ(re_sellow_panic_on_wdog_timeout(&fired), 1) << "ignored during boot";
	EXPECT_EQ(tco_nmi_now_raised, 0);
	EXPECT_EQ(tco(4) & 0x08, 0) << "status cleared";
	for (const auto &w : chip.writes)
		EXPECT_NE(w.first, 9u) << "the control register was written";
	// Raised without a timeout: the same bogus NMI.
	tco_nmi_now_raised = 1;
	fired = 0;
	try {
		(void)re_sellow_panic_on_wdog_timeout(&fired);
		ADD_FAILURE() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_NE(std::string(p.message).find("Bogus NMI from BIOS SMI handler"),
		    std::string::npos);
	}
	tco_nmi_now_raised = 0;
}

TEST_F(Tco, NmiCheckFindsTheBlockBeforeFirstUse)
{
	int fired = 0;
	EXPECT_EQ(re_rk570_panic_on_wdog_timeout(&fired), 0);
	EXPECT_EQ(tco_iobase, TCO) << "from 0:1f.0";
	tco_reset_state();
	EXPECT_EQ(re_sellow_panic_on_wdog_timeout(&fired), 0);
	EXPECT_EQ(tco_iobase, 0x460u) << "the board's fixed block";
}

} // namespace
