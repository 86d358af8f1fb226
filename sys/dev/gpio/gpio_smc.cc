// Chip 1: the runtime GPIO registers of the Super I/O, in the generic
// layout and in the LPC47M172's. Pins are numbered group * 10 + bit; each
// has a configuration register (direction, polarity, function), each group
// a data register and an event status and enable register.

#include "dev/gpio/gpio_chips.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"

namespace kernel {

namespace {

constexpr u_int SIO_INDEX = 0x2e, SIO_DATA = 0x2f;
constexpr uint8_t SIO_ENTER = 0x55, SIO_EXIT = 0xaa;
constexpr uint8_t SIO_DEVID = 0x20, SIO_LDN = 0x07, SIO_ACTIVATE = 0x30, SIO_BASE_HI = 0x60,
	SIO_BASE_LO = 0x61;
constexpr uint8_t SIO_LDN_RUNTIME = 0x0a;

constexpr uint8_t smc_pins_count[6] = {8, 8, 8, 4, 8, 2};

enum : uint8_t { CFG_INPUT = 0x01, CFG_INVERT = 0x02 };
constexpr u_int CFG_FUNC_SHIFT = 2, CFG_FUNC_WIDTH = 2;
constexpr u_int GLOBAL_EVENT = 0x00;
constexpr uint8_t LED_PINS = 60;	// the generic chip's pins 60 and 61 drive LEDs

struct smc_layout {
	u_int cfg;
	u_int data;		// + group
	int sts, sts_step;	// status at sts + step * group
	int en, en_step;	// enable at en + step * group
	uint8_t no_pol_led;	// a pin without polarity or LED control (0: none)
	bool led_field;		// pins 60-61 have an LED control field
	uint8_t devid;
};
constexpr smc_layout GENERIC = {0x23, 0x4a, 0x04, 1, 0x0a, 1, 0, true, 0x59};
constexpr smc_layout M172 = {0x20, 0x34, 0x0a, -1, 0x0e, -1, 28, false, 0x14};

u_int
rt()
{
	return gpio_iobase[GPIO_CHIP_SIO];
}

// Splits a pin number; false for a group or bit the chip does not have.
bool
split(uint8_t pin, u_int *group, u_int *bit)
{
	*group = pin / 10;
	*bit = pin % 10;
	return *group >= 1 && *group <= 6 && *bit < smc_pins_count[*group - 1];
}

template <const smc_layout &L>
bool
cfg_port(uint8_t pin, u_int *port)
{
	u_int group, bit;
	if (!split(pin, &group, &bit))
		return false;
	u_int before = 0;
	for (u_int g = 1; g < group; g++)
		before += smc_pins_count[g - 1];
	*port = rt() + L.cfg + before + bit;
	return true;
}

template <const smc_layout &L>
int
cfg_bits(uint8_t pin, u_int shift, u_int width, uint32_t value)
{
	u_int port;
	if (!cfg_port<L>(pin, &port))
		return EINVAL;
	gpio_getset_bits(1, port, shift, width, &value);
	return 0;
}

template <const smc_layout &L>
int
select_io(uint8_t pin, uint32_t direction)
{
	return cfg_bits<L>(pin, 0, 1, direction != 0);
}

template <const smc_layout &L>
int
select_polarity(uint8_t pin, uint32_t polarity)
{
	if (L.no_pol_led != 0 && pin == L.no_pol_led)
		return 0;
	return cfg_bits<L>(pin, 1, 1, polarity != 0);
}

template <const smc_layout &L>
int
select_usage(uint8_t pin, uint32_t usage)
{
	uint32_t func;
	switch (usage) {
	case GPIO_USE_GPIO: func = 0; break;
	case GPIO_USE_LED: func = L.led_field && pin < LED_PINS ? 0 : 1; break;
	case GPIO_USE_ALT1: func = 1; break;
	case GPIO_USE_EVENT: func = 2; break;
	default: func = usage;
	}
	return cfg_bits<L>(pin, CFG_FUNC_SHIFT, CFG_FUNC_WIDTH, func);
}

template <const smc_layout &L>
int
data_bit(int set, uint8_t pin, uint32_t *value)
{
	u_int group, bit;
	if (!split(pin, &group, &bit))
		return EINVAL;
	gpio_getset_pin(set, rt() + L.data + group, bit, value);
	return 0;
}

template <const smc_layout &L>
int
set_level(uint8_t pin, uint32_t level)
{
	uint32_t v = level != 0;
	return data_bit<L>(1, pin, &v);
}

template <const smc_layout &L>
int
get_level(uint8_t pin, uint32_t *level)
{
	return data_bit<L>(0, pin, level);
}

u_int
led_port(uint8_t pin)
{
	return rt() + pin + 0x21;
}

template <const smc_layout &L>
int
set_led(uint8_t pin, uint32_t state)
{
	if (L.no_pol_led != 0 && pin == L.no_pol_led)
		return 0;
	u_int group, bit;
	if (!split(pin, &group, &bit))
		return EINVAL;
	if (L.led_field && pin >= LED_PINS) {
		gpio_getset_bits(1, led_port(pin), 0, 2, &state);
		return 0;
	}
	return set_level<L>(pin, state != GPIO_LED_OFF);
}

template <const smc_layout &L>
int
get_led(uint8_t pin, uint32_t *state)
{
	u_int group, bit;
	if (!split(pin, &group, &bit))
		return EINVAL;
	if (L.led_field && pin >= LED_PINS) {
		gpio_getset_bits(0, led_port(pin), 0, 2, state);
		return 0;
	}
	uint32_t level = 0;
	(void)get_level<L>(pin, &level);
	*state = level ? GPIO_LED_ON : GPIO_LED_OFF;
	return 0;
}

// Status bits are write-1-to-clear: only the pin's bit is written.
template <const smc_layout &L>
int
sci_handle(uint8_t pin, uint32_t request, uint32_t *out)
{
	if (request == GPIO_SCI_DISABLE_ALL) {
		for (u_int r = 0x0a; r <= 0x0e; r++)
			outb(rt() + r, 0);
		return 0;
	}
	if (request == GPIO_SCI_PWRBTN_ENABLE || request == GPIO_SCI_PWRBTN_STATUS)
		return 0;
	u_int group, bit;
	if (!split(pin, &group, &bit))
		return EINVAL;
	u_int sts = rt() + u_int(L.sts + L.sts_step * int(group));
	u_int en = rt() + u_int(L.en + L.en_step * int(group));
	uint32_t v;
	switch (request) {
	case GPIO_SCI_ENABLE:
		outb(sts, uint8_t(1u << bit));
		outb(rt() + GLOBAL_EVENT, 0x01);
		v = 1;
		gpio_getset_pin(1, en, bit, &v);
		break;
	case GPIO_SCI_DISABLE:
		v = 0;
		gpio_getset_pin(1, en, bit, &v);
		break;
	case GPIO_SCI_ACK:
		outb(sts, uint8_t(1u << bit));
		outb(rt() + GLOBAL_EVENT, 0x01);
		break;
	case GPIO_SCI_STATUS:
		if (out != nullptr)
			gpio_getset_pin(0, sts, bit, out);
		break;
	default:
		return EINVAL;
	}
	return 0;
}

uint8_t
sio_read(uint8_t reg)
{
	outb(SIO_INDEX, reg);
	return inb(SIO_DATA);
}

void
sio_write(uint8_t reg, uint8_t v)
{
	outb(SIO_INDEX, reg);
	outb(SIO_DATA, v);
}

// Finds the runtime block in configuration space; 0 when the chip is not
// the expected one.
u_int
find_runtime(uint8_t devid)
{
	outb(SIO_INDEX, SIO_ENTER);
	if (sio_read(SIO_DEVID) != devid) {
		outb(SIO_INDEX, SIO_EXIT);
		return 0;
	}
	sio_write(SIO_LDN, SIO_LDN_RUNTIME);
	if (sio_read(SIO_ACTIVATE) == 0)
		sio_write(SIO_ACTIVATE, 1);
	u_int b = u_int(sio_read(SIO_BASE_HI)) << 8 | sio_read(SIO_BASE_LO);
	outb(SIO_INDEX, SIO_EXIT);
	return b;
}

} // namespace

#define SMC_OPS(L) {select_io<L>, select_usage<L>, select_polarity<L>, set_level<L>, \
	set_led<L>, get_led<L>, get_level<L>, sci_handle<L>}

const gpio_chip_ops gpio_smc_callbacks = SMC_OPS(GENERIC);
const gpio_chip_ops gpio_smc_47M172_callbacks = SMC_OPS(M172);

#undef SMC_OPS

void
gpio_smc_dev_init()
{
	u_int b = find_runtime(GENERIC.devid);
	if (b == 0)
		return;
	gpio_chip_register(GPIO_CHIP_SIO, b, 0, &gpio_smc_callbacks);
	constexpr gpio_pin pin42 = {GPIO_CHIP_SIO, 42, {}};
	(void)gpio_select_io(pin42, GPIO_OUTPUT);
	(void)gpio_select_usage(pin42, GPIO_USE_ALT1);
	uint32_t v = 1;
	gpio_getset_pin(1, b + 0x02, 0, &v);
}

void
gpio_smc_47M172_init()
{
	u_int b = find_runtime(M172.devid);
	if (b == 0)
		return;
	gpio_chip_register(GPIO_CHIP_SIO, b, 0, &gpio_smc_47M172_callbacks);
	uint32_t v = 1;
	gpio_getset_pin(1, b + 0x04, 0, &v);
}

} // namespace kernel
