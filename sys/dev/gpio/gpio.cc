// Chip and hook tables, pin dispatch and the register helpers.

#include "dev/gpio/gpio.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"

namespace kernel {

uint32_t gpio_iobase[GPIO_NCHIPS];
uint32_t gpio_pmbase[GPIO_NCHIPS];
const gpio_chip_ops *gpio_chip_callbacks[GPIO_NCHIPS];

gpio_ioctl_fn *gpio_platform_ioctl;
gpio_sci_fn *gpio_platform_sci_handler;
gpio_reset_fn *gpio_reset_hook;
const uint32_t gpio_on = 1;

void
gpio_chip_register(int index, uint32_t iobase, uint32_t pmbase, const gpio_chip_ops *ops)
{
	if (index < 0 || index >= int(GPIO_NCHIPS))
		return;
	gpio_iobase[index] = iobase;
	gpio_pmbase[index] = pmbase;
	gpio_chip_callbacks[index] = ops;
}

void
gpio_platform_register(gpio_ioctl_fn *ioctl, gpio_sci_fn *sci, gpio_reset_fn *reset)
{
	gpio_platform_ioctl = ioctl;
	gpio_platform_sci_handler = sci;
	gpio_reset_hook = reset;
}

namespace {

// The chip's table, or null with *error set: 0 for the no-pin chip,
// ENXIO for a chip without a backend, EINVAL for a bad chip number.
const gpio_chip_ops *
ops_of(gpio_pin pin, int *error)
{
	*error = 0;
	if (pin.chip == GPIO_CHIP_NONE)
		return nullptr;
	if (pin.chip >= GPIO_NCHIPS) {
		*error = EINVAL;
		return nullptr;
	}
	if (gpio_chip_callbacks[pin.chip] == nullptr)
		*error = ENXIO;
	return gpio_chip_callbacks[pin.chip];
}

} // namespace

#define GPIO_DISPATCH(slot, ...)                                       \
	int error;                                                     \
	const gpio_chip_ops *ops = ops_of(pin, &error);                \
	if (ops == nullptr || ops->slot == nullptr)                    \
		return error;                                          \
	return ops->slot(pin.pin, __VA_ARGS__)

int gpio_select_io(gpio_pin pin, uint32_t v) { GPIO_DISPATCH(select_io, v); }
int gpio_select_usage(gpio_pin pin, uint32_t v) { GPIO_DISPATCH(select_usage, v); }
int gpio_select_polarity(gpio_pin pin, uint32_t v) { GPIO_DISPATCH(select_polarity, v); }
int gpio_set_level(gpio_pin pin, uint32_t v) { GPIO_DISPATCH(set_level, v); }
int gpio_set_led(gpio_pin pin, uint32_t v) { GPIO_DISPATCH(set_led, v); }
int gpio_get_led(gpio_pin pin, uint32_t *v) { GPIO_DISPATCH(get_led, v); }
int gpio_get_level(gpio_pin pin, uint32_t *v) { GPIO_DISPATCH(get_level, v); }
int gpio_sci_handle(gpio_pin pin, uint32_t req, uint32_t *out) { GPIO_DISPATCH(sci_handle, req, out); }

#undef GPIO_DISPATCH

void
gpio_getset_pin(int set, u_int port, u_int pin, uint32_t *value)
{
	u_int at = port + pin / 8;
	uint8_t bit = uint8_t(1u << (pin % 8));
	uint8_t b = inb(at);
	if (!set) {
		*value = (b & bit) != 0;
		return;
	}
	outb(at, *value != 0 ? uint8_t(b | bit) : uint8_t(b & ~bit));
}

void
gpio_getset_bits(int set, u_int port, u_int shift, u_int width, uint32_t *value)
{
	uint8_t mask = uint8_t(((1u << width) - 1) << shift);
	uint8_t b = inb(port);
	if (!set) {
		*value = uint32_t(b & mask) >> shift;
		return;
	}
	outb(port, uint8_t((b & ~mask) | ((*value << shift) & mask)));
}

void
ichx_sci_handler(void *)
{
	if (gpio_platform_sci_handler != nullptr)
		gpio_platform_sci_handler();
}

} // namespace kernel
