// The Super I/O backends against a model of the SMSC configuration ports
// and runtime registers: the pin configuration registers counted over the
// groups, the data and event registers of both layouts, the LED control
// fields, and the set-up that finds the runtime block or leaves it alone.
#include "gpio_fixture.h"

#include <cstring>

using namespace kernel;
using namespace gpio_test;

namespace {

// Checks the Super I/O GPIO callbacks and two set-up routines by the port accesses they make.
// Ports 0x2e and 0x2f reach an index and data pair that is either open or closed; the runtime
// registers sit in plain port memory. The pin tests register a callback table at RT themselves,
// while the set-up tests preload configuration registers and let the routine find the base.
constexpr u_int RT = 0x800;

// The entered and left flags stay set once raised, so a test can see afterwards that configuration
// mode was opened and closed again.
struct SioConfig {
	bool open = false;
	uint8_t index = 0;
	uint8_t regs[256] = {};
	bool entered = false, left = false;
	static SioConfig *cur;
	static u_int in(u_int port, bool *handled)
	{
		if (port != 0x2f)
			return 0;
		*handled = true;
		return cur->open ? cur->regs[cur->index] : 0xff;
	}
	static bool out(u_int port, u_int v)
	{
		if (port == 0x2e) {
			// 0x55 and 0xaa act as keys only in the state they change; otherwise they are taken as
			// index values.
			if (v == 0x55 && !cur->open) {
				cur->open = cur->entered = true;
			} else if (v == 0xaa && cur->open) {
				cur->open = false;
				cur->left = true;
			} else {
				cur->index = uint8_t(v);
			}
			return true;
		}
		if (port == 0x2f) {
			if (cur->open)
				cur->regs[cur->index] = uint8_t(v);
			return true;
		}
		return false;
	}
};
SioConfig *SioConfig::cur;

struct GpioSmc : GpioFixture {
	SioConfig conf;
	GpioSmc()
	{
		SioConfig::cur = &conf;
		ports.dev_in = SioConfig::in;
		ports.dev_out = SioConfig::out;
	}
};

TEST_F(GpioSmc, PinRegistersOfBothLayouts)
{
	// Pin 42 is group 4, bit 2. The second layout counts its status and enable registers
	// downwards, so group 4 sits at 0x0a - 4 = 0x06 and 0x0e - 4 = 0x0a.
	struct {
		const gpio_chip_ops *ops;
		u_int cfg, data, sts, en;
	} layouts[] = {
		{&gpio_smc_callbacks, 0x23, 0x4a + 4, 0x04 + 4, 0x0a + 4},
		{&gpio_smc_47M172_callbacks, 0x20, 0x34 + 4, 0x0a - 4, 0x0e - 4},
	};
	for (auto &l : layouts) {
		std::memset(ports.mem + RT, 0, 0x80);
		gpio_chip_register(GPIO_CHIP_SIO, RT, 0, l.ops);
		// Pin 42: groups 1-3 hold 8 pins each, so its register is 24 + 2 in.
		u_int cfg = RT + l.cfg + 26;
		ASSERT_EQ(gpio_select_io(sio(42), GPIO_INPUT), 0);
		ASSERT_EQ(gpio_select_polarity(sio(42), GPIO_POL_INVERT), 0);
		ASSERT_EQ(gpio_select_usage(sio(42), GPIO_USE_EVENT), 0);
		// Direction is bit 0, polarity bit 1 and the function bits 2-3, giving 0x0b; going back to
		// GPIO clears the function and keeps the other two.
		EXPECT_EQ(ports.mem[cfg], 0x01 | 0x02 | 2 << 2);
		ASSERT_EQ(gpio_select_usage(sio(42), GPIO_USE_GPIO), 0);
		EXPECT_EQ(ports.mem[cfg], 0x03);
		ASSERT_EQ(gpio_set_level(sio(42), 1), 0);
		EXPECT_EQ(ports.mem[RT + l.data], 0x04);
		uint32_t v = 0;
		ASSERT_EQ(gpio_get_level(sio(42), &v), 0);
		EXPECT_EQ(v, 1u);
		ports.w1c.insert(RT + l.sts);
		// Bits 0 and 2 are pending, and only bit 2 belongs to pin 42, so 0x01 must remain.
		ports.mem[RT + l.sts] = 0x05;
		ASSERT_EQ(gpio_sci_handle(sio(42), GPIO_SCI_ENABLE, nullptr), 0);
		EXPECT_TRUE(ports.bit(RT + l.en, 2));
		EXPECT_EQ(ports.mem[RT + l.sts], 0x01) << "enable clears only the pin's status";
		ports.mem[RT + l.sts] = 0x05;
		ASSERT_EQ(gpio_sci_handle(sio(42), GPIO_SCI_STATUS, &v), 0);
		EXPECT_EQ(v, 1u);
		ASSERT_EQ(gpio_sci_handle(sio(42), GPIO_SCI_ACK, nullptr), 0);
		EXPECT_EQ(ports.mem[RT + l.sts], 0x01);
		ports.w1c.erase(RT + l.sts);
		ASSERT_EQ(gpio_sci_handle(sio(42), GPIO_SCI_DISABLE, nullptr), 0);
		EXPECT_FALSE(ports.bit(RT + l.en, 2));
		// Wide enough for the group 4 enable register of either layout, 0x0e or 0x0a.
		for (u_int r = 0x0a; r <= 0x0e; r++)
			ports.mem[RT + r] = 0xff;
		ASSERT_EQ(gpio_sci_handle(sio(42), GPIO_SCI_DISABLE_ALL, nullptr), 0);
		for (u_int r = 0x0a; r <= 0x0e; r++)
			EXPECT_EQ(ports.mem[RT + r], 0) << r;
		size_t before = ports.writes();
		EXPECT_EQ(gpio_sci_handle(sio(42), GPIO_SCI_PWRBTN_ENABLE, nullptr), 0);
		EXPECT_EQ(ports.writes(), before);
	}
}

TEST_F(GpioSmc, PinsOutsideTheGroupsAreRefused)
{
	gpio_chip_register(GPIO_CHIP_SIO, RT, 0, &gpio_smc_callbacks);
	// The tens digit is the group, the units digit the bit: 0 and 8 have no group, nor has 70; 19
	// has no such bit; 44 and 62 lie past the ends of their groups.
	for (uint8_t p : {0, 8, 44, 62, 70, 19}) {
		EXPECT_EQ(gpio_set_level(sio(p), 1), EINVAL) << int(p);
		EXPECT_EQ(gpio_select_io(sio(p), 1), EINVAL) << int(p);
	}
	EXPECT_EQ(ports.writes(), 0u);
	// The last pins of the short groups exist.
	EXPECT_EQ(gpio_set_level(sio(43), 1), 0);
	EXPECT_EQ(gpio_set_level(sio(61), 1), 0);
}

TEST_F(GpioSmc, LedControlFields)
{
	gpio_chip_register(GPIO_CHIP_SIO, RT, 0, &gpio_smc_callbacks);
	uint32_t st = 9;
	ASSERT_EQ(gpio_set_led(sio(60), GPIO_LED_BLINK2), 0);
	ASSERT_EQ(gpio_set_led(sio(61), GPIO_LED_ON), 0);
	EXPECT_EQ(ports.mem[RT + 0x5d] & 3, 2);
	EXPECT_EQ(ports.mem[RT + 0x5e] & 3, 3);
	ASSERT_EQ(gpio_get_led(sio(60), &st), 0);
	EXPECT_EQ(st, 2u);
	// Usage LED is the LED function on 60-61, plain GPIO below.
	ASSERT_EQ(gpio_select_usage(sio(60), GPIO_USE_LED), 0);
	// Pin 60 is register 36: 24 for groups 1-3, 4 for group 4 and 8 for group 5.
	EXPECT_EQ((ports.mem[RT + 0x23 + 36 + 0] >> 2) & 3, 1);
	ASSERT_EQ(gpio_select_usage(sio(41), GPIO_USE_LED), 0);
	EXPECT_EQ((ports.mem[RT + 0x23 + 24 + 1] >> 2) & 3, 0);
	// Other pins: any non-zero state lights the LED.
	ASSERT_EQ(gpio_set_led(sio(41), GPIO_LED_BLINK), 0);
	EXPECT_TRUE(ports.bit(RT + 0x4a + 4, 1));
	ASSERT_EQ(gpio_get_led(sio(41), &st), 0);
	EXPECT_EQ(st, GPIO_LED_ON);

	gpio_chip_register(GPIO_CHIP_SIO, RT, 0, &gpio_smc_47M172_callbacks);
	ASSERT_EQ(gpio_select_usage(sio(16), GPIO_USE_LED), 0);
	EXPECT_EQ((ports.mem[RT + 0x20 + 6] >> 2) & 3, 1);
	size_t before = ports.writes();
	EXPECT_EQ(gpio_set_led(sio(28), GPIO_LED_ON), 0);
	EXPECT_EQ(gpio_select_polarity(sio(28), 1), 0);
	EXPECT_EQ(ports.writes(), before) << "pin 28 of the LPC47M172 has neither";
}

TEST_F(GpioSmc, SetUpFindsTheRuntimeBlock)
{
	conf.regs[0x20] = 0x59;
	// High byte, then low byte of the base: 0x08 and 0x00 make 0x800, which is RT.
	conf.regs[0x60] = 0x08;
	conf.regs[0x61] = 0x00;
	gpio_smc_dev_init();
	EXPECT_TRUE(conf.left);
	EXPECT_EQ(conf.regs[0x07], 0x0a);
	EXPECT_EQ(conf.regs[0x30], 1) << "the runtime block is activated";
	ASSERT_EQ(gpio_chip_callbacks[GPIO_CHIP_SIO], &gpio_smc_callbacks);
	EXPECT_EQ(gpio_iobase[GPIO_CHIP_SIO], RT);
	EXPECT_EQ(gpio_pmbase[GPIO_CHIP_SIO], 0u);
	EXPECT_EQ(ports.mem[RT + 0x23 + 26], 0 << 0 | 1 << 2) << "pin 42: output, function 1";
	EXPECT_TRUE(ports.bit(RT + 0x02, 0));
}

TEST_F(GpioSmc, SetUpStopsOnAnotherChip)
{
	conf.regs[0x20] = 0x14;	// an LPC47M172 where the generic chip is looked for
	gpio_smc_dev_init();
	EXPECT_TRUE(conf.entered);
	EXPECT_TRUE(conf.left);
	EXPECT_EQ(gpio_chip_callbacks[GPIO_CHIP_SIO], nullptr);
	// Register 0x07 still at 0 shows that the routine stopped at the chip id, before selecting
	// anything.
	EXPECT_EQ(conf.regs[0x07], 0);

	// The same chip id now meets the routine that accepts it; 0x61 is still 0, so the base is
	// 0x900.
	conf.regs[0x60] = 0x09;
	conf.regs[0x30] = 1;
	gpio_smc_47M172_init();
	ASSERT_EQ(gpio_chip_callbacks[GPIO_CHIP_SIO], &gpio_smc_47M172_callbacks);
	EXPECT_EQ(gpio_iobase[GPIO_CHIP_SIO], 0x900u);
	EXPECT_TRUE(ports.bit(0x904, 0));
	EXPECT_EQ(ports.mem[0x900 + 0x20 + 26], 0) << "no pin-42 set-up";
}

} // namespace
