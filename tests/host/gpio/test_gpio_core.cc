// The pin dispatch and the register helpers: the no-pin chip touches
// nothing, an absent backend is refused, the helpers address the byte and
// bit a pin number names and change only their own bits.
#include "gpio_fixture.h"

#include "sys/errno.h"

using namespace kernel;
using namespace gpio_test;

namespace {

using GpioCore = GpioFixture;

TEST_F(GpioCore, NoPinTouchesNothing)
{
	gpio_chip_register(GPIO_CHIP_LPC, 0x500, 0x400, &gpio_ich4_callbacks);
	gpio_chip_register(GPIO_CHIP_SIO, 0x800, 0, &gpio_smc_callbacks);
	uint32_t v = 0xdead;
	EXPECT_EQ(gpio_select_io(GPIO_NO_PIN, 1), 0);
	EXPECT_EQ(gpio_select_usage(GPIO_NO_PIN, 1), 0);
	EXPECT_EQ(gpio_select_polarity(GPIO_NO_PIN, 1), 0);
	EXPECT_EQ(gpio_set_level(GPIO_NO_PIN, 1), 0);
	EXPECT_EQ(gpio_set_led(GPIO_NO_PIN, 3), 0);
	EXPECT_EQ(gpio_get_led(GPIO_NO_PIN, &v), 0);
	EXPECT_EQ(gpio_get_level(GPIO_NO_PIN, &v), 0);
	EXPECT_EQ(gpio_sci_handle(GPIO_NO_PIN, GPIO_SCI_STATUS, &v), 0);
	EXPECT_EQ(v, 0xdeadu);
	EXPECT_TRUE(ports.log.empty());
}

TEST_F(GpioCore, ChipWithoutBackendIsRefused)
{
	uint32_t v = 7;
	EXPECT_EQ(gpio_set_level(lpc(3), 1), ENXIO);
	EXPECT_EQ(gpio_get_level(sio(42), &v), ENXIO);
	EXPECT_EQ(v, 7u);
	gpio_pin bad = {5, 1, {}};
	EXPECT_EQ(gpio_set_level(bad, 1), EINVAL);
	EXPECT_TRUE(ports.log.empty());
}

TEST_F(GpioCore, DispatchesToThePinsChip)
{
	gpio_chip_register(GPIO_CHIP_LPC, 0x500, 0x400, &gpio_ich4_callbacks);
	gpio_chip_register(GPIO_CHIP_SIO, 0x800, 0, &gpio_smc_callbacks);
	EXPECT_EQ(gpio_set_level(lpc(9), 1), 0);
	EXPECT_TRUE(ports.bit(0x500 + 0x0c + 1, 1));
	EXPECT_EQ(gpio_set_level(sio(11), 1), 0);
	EXPECT_TRUE(ports.bit(0x800 + 0x4a + 1, 1));
	EXPECT_EQ(gpio_iobase[GPIO_CHIP_LPC], 0x500u);
	EXPECT_EQ(gpio_pmbase[GPIO_CHIP_LPC], 0x400u);
}

TEST_F(GpioCore, GetsetPinAddressesByteAndBit)
{
	ports.mem[0x301] = 0x0f;
	uint32_t v = 1;
	gpio_getset_pin(1, 0x300, 13, &v);
	EXPECT_EQ(ports.mem[0x301], 0x2f);
	EXPECT_EQ(ports.mem[0x300], 0);
	gpio_getset_pin(0, 0x300, 13, &v);
	EXPECT_EQ(v, 1u);
	v = 0;
	gpio_getset_pin(1, 0x300, 8, &v);
	EXPECT_EQ(ports.mem[0x301], 0x2e);
	gpio_getset_pin(0, 0x300, 8, &v);
	EXPECT_EQ(v, 0u);
	v = 5;	// any non-zero value sets
	gpio_getset_pin(1, 0x300, 15, &v);
	EXPECT_EQ(ports.mem[0x301], 0xae);
}

TEST_F(GpioCore, GetsetBitsReplacesOnlyTheField)
{
	ports.mem[0x310] = 0xc3;
	uint32_t v = 0;
	gpio_getset_bits(0, 0x310, 2, 3, &v);
	EXPECT_EQ(v, 0u);
	v = 0xff;	// only the low width bits count
	gpio_getset_bits(1, 0x310, 2, 3, &v);
	EXPECT_EQ(ports.mem[0x310], 0xdf);
	v = 5;
	gpio_getset_bits(1, 0x310, 2, 3, &v);
	EXPECT_EQ(ports.mem[0x310], 0xd7);
	gpio_getset_bits(0, 0x310, 2, 3, &v);
	EXPECT_EQ(v, 5u);
}

int sci_runs;
void count_sci() { sci_runs++; }

TEST_F(GpioCore, InterruptRunsTheRegisteredHook)
{
	sci_runs = 0;
	ichx_sci_handler(nullptr);
	EXPECT_EQ(sci_runs, 0);
	gpio_platform_register(nullptr, count_sci, nullptr);
	ichx_sci_handler(nullptr);
	EXPECT_EQ(sci_runs, 1);
	gpio_platform_register(nullptr, nullptr, nullptr);
	ichx_sci_handler(nullptr);
	EXPECT_EQ(sci_runs, 1);
}

} // namespace
