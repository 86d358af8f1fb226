// The CPLD mailbox against a model of the CPLD behind the secondary ATA
// channel's task-file ports: the byte order of addresses and data, the
// phase codes, the single repeat of a refused phase, the bounded wait for
// an answer, and the routing line and drive select restored on every path.
#include "gpio_fixture.h"

#include <array>
#include <deque>
#include <map>

#include "dev/gpio/gpio_cpld.h"
#include "sys/errno.h"

using namespace kernel;
using namespace gpio_test;

namespace {

constexpr u_int SIO_RT = 0x900;
constexpr u_int SELECT_DATA = SIO_RT + 0x34 + 1;	// chip 1 pin 12: group 1 bit 2

struct Cpld {
	struct answer {
		int busy_polls;	// status reads before "finished" shows
		uint8_t status;	// after that
	};
	uint8_t tf[8] = {};
	std::deque<answer> answers;	// one per phase; empty: accept everything
	std::map<uint32_t, uint32_t> regs;
	struct run {
		uint8_t p0, p1, drive, cmd;
		uint8_t bytes[4];
		bool routed;	// the board line routed the channel to the CPLD
	};
	std::vector<run> runs;
	std::vector<uint8_t> cmd_writes;
	uint32_t latched = 0;
	answer cur{0, 0};
	int reads = 0;
	static Cpld *self;
	static PortModel *ports;

	static u_int in(u_int port, bool *handled)
	{
		if (port < 0x170 || port > 0x177)
			return 0;
		*handled = true;
		Cpld &c = *self;
		if (port != 0x177)
			return c.tf[port - 0x170];
		c.reads++;
		if (c.reads <= c.cur.busy_polls)
			return c.cur.status & ~0x02u;
		return c.cur.status;
	}
	static bool out(u_int port, u_int v)
	{
		if (port < 0x170 || port > 0x177)
			return false;
		Cpld &c = *self;
		if (port != 0x177) {
			c.tf[port - 0x170] = uint8_t(v);
			return true;
		}
		c.cmd_writes.push_back(uint8_t(v));
		if (v != 0x0c && v != 0x14)
			return true;
		run r{c.tf[4], c.tf[5], c.tf[6], uint8_t(v), {c.tf[0], c.tf[1], c.tf[2], c.tf[3]},
		    !ports->bit(SELECT_DATA, 2)};
		c.runs.push_back(r);
		c.reads = 0;
		if (!c.answers.empty()) {
			c.cur = c.answers.front();
			c.answers.pop_front();
		} else {
			c.cur = {0, uint8_t(0x02 | 0x20 | (v == 0x14 ? 0x40 : 0x80))};
		}
		uint32_t word = uint32_t(c.tf[1]) << 24 | uint32_t(c.tf[0]) << 16 |
		    uint32_t(c.tf[3]) << 8 | c.tf[2];
		if (r.p0 == 0x00 || r.p0 == 0x04)
			c.latched = word;
		else if (r.p0 == 0x02)
			c.regs[c.latched] = word;
		else if (r.p0 == 0x06 && (c.cur.status & 0x40)) {
			uint32_t d = c.regs[c.latched];
			c.tf[0] = uint8_t(d >> 16);
			c.tf[1] = uint8_t(d >> 24);
			c.tf[2] = uint8_t(d);
			c.tf[3] = uint8_t(d >> 8);
		}
		return true;
	}
};
Cpld *Cpld::self;
PortModel *Cpld::ports;

struct GpioCpld : GpioFixture {
	Cpld cpld;
	GpioCpld()
	{
		Cpld::self = &cpld;
		Cpld::ports = &ports;
		ports.dev_in = Cpld::in;
		ports.dev_out = Cpld::out;
		gpio_chip_register(GPIO_CHIP_SIO, SIO_RT, 0, &gpio_smc_47M172_callbacks);
		ports.mem[SELECT_DATA] = 0x04;	// released: the channel is the disk's
		cpld.tf[6] = 0xa0;
	}
	void expect_restored()
	{
		EXPECT_TRUE(ports.bit(SELECT_DATA, 2)) << "the channel goes back to the disk";
		EXPECT_EQ(cpld.tf[6] & 0x10, 0) << "device select bit cleared";
	}
};

TEST_F(GpioCpld, WriteSpreadsBytesAndReadGathersThem)
{
	cpld_request w{0x00001234, 0x11223344};
	ASSERT_EQ(rk570_pelkor_cpld_write32(&w), 0);
	ASSERT_EQ(cpld.runs.size(), 2u);
	const Cpld::run &a = cpld.runs[0], &d = cpld.runs[1];
	EXPECT_EQ((std::array{a.p0, a.p1, a.drive, a.cmd}), (std::array<uint8_t, 4>{0x00, 0x01, 0x1f, 0x0c}));
	EXPECT_EQ((std::array{d.p0, d.p1, d.drive, d.cmd}), (std::array<uint8_t, 4>{0x02, 0x03, 0x1f, 0x0c}));
	EXPECT_EQ((std::array{d.bytes[0], d.bytes[1], d.bytes[2], d.bytes[3]}),
	    (std::array<uint8_t, 4>{0x22, 0x11, 0x44, 0x33}));
	EXPECT_TRUE(a.routed && d.routed);
	expect_restored();
	EXPECT_EQ(cpld.regs[0x1234], 0x11223344u);

	cpld.runs.clear();
	cpld_request r{0x00001234, 0};
	ASSERT_EQ(rk570_pelkor_cpld_read32(&r), 0);
	EXPECT_EQ(r.data, 0x11223344u);
	ASSERT_EQ(cpld.runs.size(), 2u);
	EXPECT_EQ(cpld.runs[0].p0, 0x04);
	EXPECT_EQ(cpld.runs[0].cmd, 0x0c);
	EXPECT_EQ(cpld.runs[1].p0, 0x06);
	EXPECT_EQ(cpld.runs[1].p1, 0x07);
	EXPECT_EQ(cpld.runs[1].cmd, 0x14);
	expect_restored();
}

TEST_F(GpioCpld, RefusedPhaseIsRepeatedOnce)
{
	cpld.regs[0x40] = 0xcafe0001;
	cpld.answers = {{0, 0x02}, {0, 0x02 | 0x20 | 0x80}};	// bit 5 clear, then accepted
	cpld_request r{0x40, 0};
	ASSERT_EQ(rk570_pelkor_cpld_read32(&r), 0);
	EXPECT_EQ(r.data, 0xcafe0001u);
	EXPECT_EQ(cpld.runs.size(), 3u);
	EXPECT_EQ((std::vector<uint8_t>{0x0c, 0x01, 0xfe, 0x0c, 0x14}), cpld.cmd_writes);
	expect_restored();
}

TEST_F(GpioCpld, Failures)
{
	struct {
		const char *what;
		std::deque<Cpld::answer> answers;
		size_t runs;
	} cases[] = {
		// Read data is judged by bit 6 alone: bit 7 does not make it valid.
		{"data phase refused twice", {{0, 0xa2}, {0, 0xa2}, {0, 0xa2}}, 3},
		{"address refused twice", {{0, 0x02}, {0, 0x02}}, 2},
		// 1 read + 20 polls, never finished: no repeat.
		{"no answer", {{21, 0x02 | 0x20 | 0x80}}, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		cpld.runs.clear();
		cpld.answers = c.answers;
		cpld_request r{0x40, 0x5a5a5a5a};
		EXPECT_EQ(rk570_pelkor_cpld_read32(&r), EIO);
		EXPECT_EQ(r.data, 0x5a5a5a5au);
		EXPECT_EQ(cpld.runs.size(), c.runs);
		expect_restored();
	}
	// The last of the 21 status reads may still bring the answer.
	cpld.runs.clear();
	cpld.answers = {{20, 0x02 | 0x20 | 0x80}};
	cpld_request w{0x40, 1};
	EXPECT_EQ(rk570_pelkor_cpld_write32(&w), 0);
	EXPECT_EQ(cpld.runs.size(), 2u);
}

TEST_F(GpioCpld, NullRequestTouchesNothing)
{
	ports.log.clear();
	EXPECT_EQ(rk570_pelkor_cpld_read32(nullptr), EFAULT);
	EXPECT_EQ(rk570_pelkor_cpld_write32(nullptr), EFAULT);
	EXPECT_TRUE(ports.log.empty());
}

} // namespace
