// The chipset backend against a model of the ICH GPIO and power-management
// registers and of the LPC bridge's configuration space: pin registers of
// both blocks, the blinking LEDs, the GPIO and power-button events with
// their write-1-to-clear status, and the soft power-off.
#include "gpio_fixture.h"

#include <cstring>

#include "sys/reboot.h"

using namespace kernel;
using namespace gpio_test;

namespace {

// Drives the chipset callbacks through the generic gpio_* calls and checks which bits land in port
// memory and in a 256-byte configuration space. The fixture swaps in the model's configuration
// accessors and gives the power-management status bytes their clearing rule, so a test registers a
// callback table with use() before its first GPIO call. Tests write ports.mem and cfg directly to
// stage a hardware state, then read them back after the call.
constexpr u_int GB = 0x500, PM = 0x400;

// The accessor table holds plain function pointers, so the model's functions are static and find
// their instance through cur, which the fixture sets before any access.
struct LpcModel {
	uint8_t cfg[256] = {};
	uint16_t devid = ICH4_LPC;
	static LpcModel *cur;
	static uint32_t read(device_t, int reg, int width)
	{
		// Zeroed first because a 1- or 2-byte read fills only the low bytes.
		uint32_t v = 0;
		std::memcpy(&v, cur->cfg + reg, size_t(width));
		return v;
	}
	static void write(device_t, int reg, uint32_t v, int width)
	{
		std::memcpy(cur->cfg + reg, &v, size_t(width));
	}
	static uint16_t device(device_t) { return cur->devid; }
};
LpcModel *LpcModel::cur;
constexpr gpio_lpc_cfg lpc_model_ops = {LpcModel::read, LpcModel::write, LpcModel::device};
// Only its address matters: it makes lpc_dev non-null, and the model's accessors ignore the device
// argument.
int bridge_stub;

struct GpioIch : GpioFixture {
	LpcModel cfg;
	// Initialised before the constructor body replaces gpio_lpc, so the destructor can put the
	// earlier table back.
	const gpio_lpc_cfg *saved = gpio_lpc;
	GpioIch()
	{
		LpcModel::cur = &cfg;
		gpio_lpc = &lpc_model_ops;
		lpc_dev = reinterpret_cast<device_t>(&bridge_stub);
		for (u_int p : {PM + PM1_STS, PM + PM1_STS + 1, PM + GPE0_STS_ICH2, PM + GPE0_STS_ICH2 + 1,
			 PM + GPE0_STS_ICH4, PM + GPE0_STS_ICH4 + 1})
			ports.w1c.insert(p);
	}
	~GpioIch() override { gpio_lpc = saved; }
	void use(const gpio_chip_ops *ops) { gpio_chip_register(GPIO_CHIP_LPC, GB, PM, ops); }
};

TEST_F(GpioIch, FirstBlockPinRegisters)
{
	use(&gpio_ich4_callbacks);
	ASSERT_EQ(gpio_select_usage(lpc(12), GPIO_USE_LED), 0);	// any non-zero: GPIO
	ASSERT_EQ(gpio_select_io(lpc(12), GPIO_INPUT), 0);
	ASSERT_EQ(gpio_select_polarity(lpc(12), GPIO_POL_INVERT), 0);
	// Pin 12 is byte 12 / 8 = 1, bit 12 % 8 = 4, of the registers at 0x00, 0x04 and 0x2c.
	EXPECT_TRUE(ports.bit(GB + 0x01, 4));
	EXPECT_TRUE(ports.bit(GB + 0x05, 4));
	EXPECT_TRUE(ports.bit(GB + 0x2d, 4));
	ports.mem[GB + 0x0d] = 0x10;
	uint32_t lvl = 0;
	ASSERT_EQ(gpio_get_level(lpc(12), &lvl), 0);
	EXPECT_EQ(lvl, 1u);
	ASSERT_EQ(gpio_select_io(lpc(12), GPIO_OUTPUT), 0);
	EXPECT_FALSE(ports.bit(GB + 0x05, 4));
}

// Pin 40 is 8 into the second block, hence byte 1, bit 0, of the registers at 0x30, 0x34 and 0x38.
// The polarity call succeeds there but writes nothing.
TEST_F(GpioIch, Ich6SecondBlock)
{
	use(&gpio_ich6_callbacks);
	ASSERT_EQ(gpio_select_io(lpc(40), GPIO_INPUT), 0);
	EXPECT_TRUE(ports.bit(GB + 0x35, 0));
	ASSERT_EQ(gpio_set_level(lpc(40), 1), 0);
	EXPECT_TRUE(ports.bit(GB + 0x39, 0));
	ASSERT_EQ(gpio_select_usage(lpc(40), GPIO_USE_GPIO), 0);
	EXPECT_TRUE(ports.bit(GB + 0x31, 0));
	size_t before = ports.writes();
	ASSERT_EQ(gpio_select_polarity(lpc(40), GPIO_POL_INVERT), 0);
	EXPECT_EQ(ports.writes(), before);
	// The first block stays where it is.
	EXPECT_EQ(ports.mem[GB + 0x05], 0);
	EXPECT_EQ(ports.mem[GB + 0x0d], 0);
}

TEST_F(GpioIch, BlinkingLeds)
{
	struct {
		const gpio_chip_ops *ops;
		uint8_t pin;
		bool blinks;
	} cases[] = {
		{&gpio_ich4_callbacks, 27, true},
		{&gpio_ich2_callbacks, 18, true},
		{&gpio_ich6_callbacks, 18, false},
		{&gpio_ich6_callbacks, 28, true},
		{&gpio_ich4_callbacks, 20, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(int(c.pin));
		std::memset(ports.mem + GB, 0, 0x40);
		use(c.ops);
		u_int lvl = GB + 0x0c + c.pin / 8, blink = GB + 0x18 + c.pin / 8, bit = c.pin % 8;
		uint32_t st = 9;
		ASSERT_EQ(gpio_set_led(lpc(c.pin), GPIO_LED_BLINK2), 0);
		// A blinking pin has its blink bit set and its level bit clear; a pin that cannot blink
		// falls back to steady on. One blink bit holds no rate, so BLINK2 reads back as BLINK.
		EXPECT_EQ(ports.bit(lvl, bit), !c.blinks);
		EXPECT_EQ(ports.bit(blink, bit), c.blinks);
		ASSERT_EQ(gpio_get_led(lpc(c.pin), &st), 0);
		EXPECT_EQ(st, c.blinks ? GPIO_LED_BLINK : GPIO_LED_ON);
		ASSERT_EQ(gpio_set_led(lpc(c.pin), GPIO_LED_ON), 0);
		EXPECT_TRUE(ports.bit(lvl, bit));
		EXPECT_FALSE(ports.bit(blink, bit));
		ASSERT_EQ(gpio_get_led(lpc(c.pin), &st), 0);
		EXPECT_EQ(st, GPIO_LED_ON);
		ASSERT_EQ(gpio_set_led(lpc(c.pin), GPIO_LED_OFF), 0);
		ASSERT_EQ(gpio_get_led(lpc(c.pin), &st), 0);
		EXPECT_EQ(st, GPIO_LED_OFF);
	}
}

TEST_F(GpioIch, GpioEventsEnableRouteAndAcknowledge)
{
	for (auto [ops, sts] : {std::pair{&gpio_ich2_callbacks, PM + GPE0_STS_ICH2},
		 std::pair{&gpio_ich4_callbacks, PM + GPE0_STS_ICH4}}) {
		std::memset(ports.mem + PM, 0, 0x40);
		std::memset(cfg.cfg, 0, sizeof(cfg.cfg));
		use(ops);
		ASSERT_EQ(gpio_sci_handle(lpc(13), GPIO_SCI_ENABLE, nullptr), 0);
		EXPECT_TRUE(ports.bit(PM + GPE0_EN + 1, 5));
		uint32_t rout;
		std::memcpy(&rout, cfg.cfg + 0xb8, 4);
		// Two routing bits per pin: pin 13 owns bits 26 and 27.
		EXPECT_EQ(rout, 2u << 26);
		ports.mem[sts + 1] = 0x30;	// pins 12 and 13 pending
		uint32_t st = 0;
		ASSERT_EQ(gpio_sci_handle(lpc(13), GPIO_SCI_STATUS, &st), 0);
		EXPECT_EQ(st, 1u);
		ASSERT_EQ(gpio_sci_handle(lpc(13), GPIO_SCI_ACK, nullptr), 0);
		// Writing back 0x30 as read would clear pin 12 too; writing 0x20 alone leaves 0x10.
		EXPECT_EQ(ports.mem[sts + 1], 0x10) << "only pin 13's status is cleared";
		ASSERT_EQ(gpio_sci_handle(lpc(13), GPIO_SCI_DISABLE, nullptr), 0);
		EXPECT_FALSE(ports.bit(PM + GPE0_EN + 1, 5));
		ports.mem[PM + GPE0_EN] = 0xff;
		ports.mem[PM + GPE0_EN + 1] = 0xff;
		ASSERT_EQ(gpio_sci_handle(lpc(0), GPIO_SCI_DISABLE_ALL, nullptr), 0);
		EXPECT_EQ(ports.mem[PM + GPE0_EN] | ports.mem[PM + GPE0_EN + 1], 0);
	}
	// No event register past pin 15: nothing is touched.
	size_t before = ports.writes();
	ASSERT_EQ(gpio_sci_handle(lpc(20), GPIO_SCI_ENABLE, nullptr), 0);
	EXPECT_EQ(ports.writes(), before);
}

TEST_F(GpioIch, PowerButton)
{
	use(&gpio_ich4_callbacks);
	// Enable bits set beforehand must go: bit 8, the power button's, ends up as the only one
	// enabled.
	ports.mem[PM + PM1_EN] = 0x21;
	ASSERT_EQ(gpio_sci_handle(lpc(0), GPIO_SCI_PWRBTN_ENABLE, nullptr), 0);
	EXPECT_EQ(ports.mem[PM + PM1_EN], 0);
	EXPECT_EQ(ports.mem[PM + PM1_EN + 1], 0x01);
	EXPECT_TRUE(ports.bit(PM + PM1_CNT, 0));
	uint32_t st = 9;
	ASSERT_EQ(gpio_sci_handle(lpc(0), GPIO_SCI_PWRBTN_STATUS, &st), 0);
	EXPECT_EQ(st, 0u);
	ports.mem[PM + PM1_STS + 1] = 0x81;	// power button and wake
	ASSERT_EQ(gpio_sci_handle(lpc(0), GPIO_SCI_PWRBTN_STATUS, &st), 0);
	EXPECT_EQ(st, 1u);
	// The status query also acknowledges: it clears bit 0 of this byte and keeps the wake bit, so
	// the next query gives 0.
	EXPECT_EQ(ports.mem[PM + PM1_STS + 1], 0x80);
	ASSERT_EQ(gpio_sci_handle(lpc(0), GPIO_SCI_PWRBTN_STATUS, &st), 0);
	EXPECT_EQ(st, 0u);
}

TEST_F(GpioIch, SoftPowerOff)
{
	struct {
		uint16_t dev;
		int howto;
		bool off;
	} cases[] = {
		{ICH4_LPC, RB_POWEROFF | RB_HALT, true},
		{ICH6_LPC, RB_POWEROFF, true},
		{ICH2_LPC, RB_POWEROFF, true},
		{ICH4_LPC, RB_HALT, false},
		{ESB_LPC, RB_POWEROFF, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.dev);
		std::memset(ports.mem + PM, 0, 0x40);
		ports.mem[PM + GPE0_EN] = 0x0f;
		ports.mem[PM + PM1_CNT + 1] = 0x01;
		// The callback table is the same in every case, so the device id and howto alone decide.
		cfg.devid = c.dev;
		use(&gpio_ich4_callbacks);
		ports.log.clear();
		ichx_power_off(nullptr, c.howto);
		if (!c.off) {
			EXPECT_TRUE(ports.log.empty());
			continue;
		}
		EXPECT_EQ(ports.mem[PM + GPE0_EN], 0);
		// The bit already set survives: 0x01 | 0x1c | 0x20 = 0x3d.
		EXPECT_EQ(ports.mem[PM + PM1_CNT + 1], 0x01 | 7 << 2 | 1 << 5);
		// Sleep enable is written last, after the sleep type is in.
		ASSERT_FALSE(ports.log.empty());
		EXPECT_EQ(ports.log.back(), (PortModel::access{true, PM + PM1_CNT + 1, 0x3d}));
	}
}

} // namespace
