// The board watchdogs against a model of their ports: the period tables,
// the register sequences of each variant (program once, then only pat),
// the soft countdown every variant keeps in step, the NMI check and the
// machdep.watchdog node.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/reboot.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_board.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_watchdog.h"

using namespace kernel;

namespace {

// Ports latch what was last written; the Force timer's registers sit
// behind index port 0x100 and data port 0x101; the second 8254's counter 1
// answers a read-back with the status the test gives it.
struct FakePorts {
	uint8_t latch[0x400] = {};
	uint8_t force_index = 0;
	uint8_t force_regs[8] = {};
	uint8_t i8254_status = 0xff;
	std::vector<std::pair<u_int, uint8_t>> writes;
};
FakePorts ports;

u_int
port_in(u_int port, int)
{
	if (port == 0x101)
		return ports.force_regs[ports.force_index & 7];
	if (port == 0x245)
		return ports.i8254_status;
	return port < sizeof(ports.latch) ? ports.latch[port] : 0xff;
}

void
port_out(u_int port, u_int data, int)
{
	ports.writes.emplace_back(port, uint8_t(data));
	if (port == 0x100)
		ports.force_index = uint8_t(data);
	else if (port == 0x101)
		ports.force_regs[ports.force_index & 7] = uint8_t(data);
	else if (port < sizeof(ports.latch))
		ports.latch[port] = uint8_t(data);
}

const host_port_handler fake_ports = {port_in, port_out};

using writes = std::vector<std::pair<u_int, uint8_t>>;

int
rate()
{
	return stathz != 0 ? stathz : hz;
}

class Watchdog : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		ports = FakePorts{};
		host_set_port_handler(&fake_ports);
		saved = dogreset;
		lastdogtime = 180;
		wdog_countdown = 0;
		vlx_dog_reset_state();
	}
	void TearDown() override
	{
		soft_dogreset(0);
		dogreset = saved;
		lastdogtime = 180;
		induce_watchdog_timeout = 0;
		boothowto = 0;
		this_re = nullptr;
		host_set_port_handler(nullptr);
		host_reset_panic();
	}
	void (*saved)(int) = nullptr;
};

TEST_F(Watchdog, PeriodTablesTakeTheFirstLimitAboveThePeriod)
{
	struct row {
		const dog_delay *table;
		int period;
		uint32_t code;
	};
	const row rows[] = {
		{tekdelay, 180, 127},	// the 266-second row
		{tekdelay, 10, 95},
		{tekdelay, 4, 95},	// strictly greater: 4 is not below 4
		{tekdelay, 3, 79},
		{tekdelay, 100000, 127},	// beyond the table: the last row
		{cpvdelay, 0, 4},
		{cpvdelay, 290, 7},
		{forcedelay, 63, 12},
		{forcedelay, 257, 14},
		{kon_wdog_duration, 0, 48},
		{kon_wdog_duration, 1, 64},
		{kon_wdog_duration, 261, 112},
	};
	for (const row &r : rows)
		EXPECT_EQ(dog_delay_code(r.table, r.period), r.code) << r.period;
}

TEST_F(Watchdog, TeknorTimerProgramsOnceThenOnlyPats)
{
	re_lumet_dog_drvinit();
	EXPECT_EQ(ports.writes, (writes{{0x192, 0}, {0x192, 1}}));
	ASSERT_EQ(dogreset, re_lumet_dogreset);
	ports.latch[0x192] = 0x07;
	ports.writes.clear();
	dogreset(10);
	// The 16-second code 95 with the enable bit: strobe 0xdf.
	EXPECT_EQ(ports.writes, (writes{{0x192, 0x03}, {0x197, 0x02}, {0x196, 0xdf}}));
	EXPECT_EQ(lastdogtime, 10);
	EXPECT_EQ(wdog_countdown, 10 * rate());
	ports.writes.clear();
	dogreset(10);
	EXPECT_EQ(ports.writes, (writes{{0x196, 0xdf}}));
	ports.writes.clear();
	dogreset(-1);
	EXPECT_EQ(ports.writes, (writes{{0x196, 0xdf}}));
	ports.writes.clear();
	dogreset(0);
	EXPECT_EQ(ports.writes, (writes{{0x192, 0x03}, {0x196, 0x7f}, {0x197, 0x00}, {0x192, 0x07}}));
	EXPECT_EQ(wdog_countdown, 0);
	// Disarmed, the same period programs the timer again.
	ports.writes.clear();
	dogreset(10);
	EXPECT_EQ(ports.writes.size(), 3u);
}

TEST_F(Watchdog, ForceTimerReprogramsOnTheFirstPanicPatOnly)
{
	re_varne_dog_drvinit();
	EXPECT_EQ(ports.force_regs[4], 0xff);
	dogreset(30);
	EXPECT_EQ(ports.force_regs[6], 12 | 0x30);
	ports.writes.clear();
	dogreset(-1);
	EXPECT_EQ(ports.writes, (writes{{0x100, 5}, {0x101, 0xff}}));
	ports.writes.clear();
	dogreset(-2);
	EXPECT_GT(ports.writes.size(), 2u) << "the first -2 reprograms";
	EXPECT_EQ(ports.force_regs[6], 12 | 0x30);
	EXPECT_EQ(lastdogtime, 30);
	EXPECT_EQ(wdog_countdown, 30 * rate());
	ports.writes.clear();
	dogreset(-2);
	EXPECT_EQ(ports.writes, (writes{{0x100, 5}, {0x101, 0xff}}));
	dogreset(0);
	EXPECT_EQ(ports.force_regs[6], 0xcf);
	EXPECT_EQ(wdog_countdown, 0);
}

TEST_F(Watchdog, KassoAndKontronTimers)
{
	re_kasso_dog_drvinit();
	dogreset(60);
	EXPECT_EQ(ports.writes, (writes{{0x5d, 3}, {0x5f, 6 | 0x18}, {0x5b, 0}}));
	ports.writes.clear();
	dogreset(60);
	EXPECT_EQ(ports.writes, (writes{{0x5b, 0}}));
	dogreset(0);
	EXPECT_EQ(ports.latch[0x5f], 0);

	re_morvel_dog_drvinit();
	ports.latch[0x192] = 0x04;
	ports.writes.clear();
	dogreset(20);
	EXPECT_EQ(ports.writes, (writes{{0x192, 0x00}, {0x196, 96 | 0x80}, {0x192, 0x04}}));
	ports.writes.clear();
	dogreset(0);
	EXPECT_EQ(ports.writes, (writes{{0x192, 0x00}, {0x196, 0x00}, {0x192, 0x04}}));
	EXPECT_EQ(lastdogtime, 20);
	EXPECT_EQ(wdog_countdown, 0);
}

TEST_F(Watchdog, PcTimerIsUsedOnlyWhereItAnswers)
{
	ports.i8254_status = 0xff;
	ulvar_dog_drvinit();
	EXPECT_EQ(dogreset, soft_dogreset);
	ports.i8254_status = 0xb4;	// low six bits 0x34: counter 1 in mode 2
	ulvar_dog_drvinit();
	ASSERT_EQ(dogreset, i8254_dogreset);
	ports.writes.clear();
	dogreset(180);
	// 20 * 180 + 200 = 3800 = 0x0ed8.
	EXPECT_EQ(ports.writes, (writes{{0x243, 0}, {0x247, 0xb4}, {0x246, 0xd8}, {0x246, 0x0e}, {0x243, 0x30}}));
	ports.writes.clear();
	dogreset(100000);
	// A period the counter cannot hold takes its longest, not a wrapped one.
	EXPECT_EQ(ports.writes[2].second, 0xff);
	EXPECT_EQ(ports.writes[3].second, 0xff);
	dogreset(0);
	EXPECT_EQ(ports.latch[0x243], 0);
	EXPECT_EQ(wdog_countdown, 0);
}

TEST_F(Watchdog, DriverInitArmsExceptOnASingleUserBoot)
{
	this_re = &re_lumet_data;
	vlx_dog_drvinit();
	EXPECT_EQ(dogreset, re_lumet_dogreset);
	EXPECT_EQ(wdog_countdown, 180 * rate());
	boothowto = RB_SINGLE;
	vlx_dog_drvinit();
	EXPECT_EQ(wdog_countdown, 0);
	boothowto = 0;
	// A board without a timer keeps the uninitialised routine.
	dogreset = no_dogreset;
	this_re = &ggsnc_data;
	vlx_dog_drvinit();
	EXPECT_EQ(dogreset, no_dogreset);
}

TEST_F(Watchdog, NmiCheckPanicsOnlyWhenTheBoardSaysItFired)
{
	EXPECT_EQ(panic_on_watchdog_timeout(), 0) << "no board yet";
	this_re = &re_morvel_data;
	ports.latch[0x197] = 0;
	EXPECT_EQ(panic_on_watchdog_timeout(), 0);
	ports.latch[0x197] = 1;
	try {
		(void)panic_on_watchdog_timeout();
		ADD_FAILURE() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "Hardware watchdog timeout NMI");
	}
	host_reset_panic();
	// The RE-Lumet's timer is quiet while its status and port B agree.
	this_re = &re_lumet_data;
	ports.latch[0x197] = 1;
	ports.latch[0x61] = 0x80;
	EXPECT_EQ(panic_on_watchdog_timeout(), 0);
	this_re = &re_fimbel_data;
	ports.latch[0x197] = 0;
	EXPECT_EQ(panic_on_watchdog_timeout(), 0);
}

int
set_int(const char *name, int v)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof(v), nullptr, 0);
}

int
get_int(const char *name, int *v)
{
	size_t len = sizeof(*v);
	return kernel_sysctlbyname(nullptr, name, v, &len, nullptr, 0, nullptr, 0);
}

TEST_F(Watchdog, WatchdogNodeShowsThePeriodAfterAReArm)
{
	sysctl_register_all(nullptr);
	dogreset = no_dogreset;
	EXPECT_EQ(set_int("machdep.watchdog", 30), ENXIO);
	EXPECT_EQ(wdog_countdown, 0);
	int v = 0;
	ASSERT_EQ(get_int("machdep.watchdog", &v), 0);
	dogreset = re_morvel_dogreset;
	ASSERT_EQ(set_int("machdep.watchdog", -1), 0);
	ASSERT_EQ(get_int("machdep.watchdog", &v), 0);
	EXPECT_EQ(v, 180);
	ASSERT_EQ(set_int("machdep.watchdog", 45), 0);
	ASSERT_EQ(get_int("machdep.watchdog", &v), 0);
	EXPECT_EQ(v, 45);
	EXPECT_EQ(ports.latch[0x196], 96 | 0x80);
	EXPECT_EQ(set_int("machdep.watchdog", -7), EINVAL);
	EXPECT_EQ(lastdogtime, 45);
	ASSERT_EQ(get_int("debug.induce_watchdog_timeout", &v), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(set_int("debug.induce_watchdog_timeout", 0), 0);
}

} // namespace
