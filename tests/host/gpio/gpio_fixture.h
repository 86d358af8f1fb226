#pragma once
// A clean GPIO layer over a port model: no chips, no hooks, no bridge.

#include <gtest/gtest.h>

#include "dev/gpio/gpio.h"
#include "dev/gpio/gpio_chips.h"
#include "port_model.h"
#include "sys/eventhandler.h"

namespace gpio_test {

struct GpioFixture : ::testing::Test {
	PortModel ports;

	GpioFixture() { clear(); }
	// The board handlers register for process exit and shutdown.
	static void events_ready()
	{
		if (!kernel::eventhandler_lists_initted)
			kernel::eventhandler_init(nullptr);
	}
	~GpioFixture() override { clear(); }
	static void clear()
	{
		events_ready();
		for (unsigned i = 0; i < kernel::GPIO_NCHIPS; i++)
			kernel::gpio_chip_register(int(i), 0, 0, nullptr);
		kernel::gpio_platform_register(nullptr, nullptr, nullptr);
		kernel::lpc_dev = nullptr;
	}
};

constexpr kernel::gpio_pin lpc(uint8_t n) { return {kernel::GPIO_CHIP_LPC, n, {}}; }
constexpr kernel::gpio_pin sio(uint8_t n) { return {kernel::GPIO_CHIP_SIO, n, {}}; }

} // namespace gpio_test
