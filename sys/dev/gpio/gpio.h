#pragma once
// The board-independent GPIO layer: two chips (the chipset's LPC bridge and
// the Super I/O) behind one operation table each, pin operations that take
// a pin descriptor and dispatch to its chip, the register helpers every
// backend uses, and the hooks through which one board handler serves the
// "gpio" device and the system-control interrupt.

#include "sys/types.h"

namespace kernel {

struct cdev;
struct thread;

enum : uint32_t {
	GPIO_CHIP_LPC = 0,	// chipset GPIO: numbers 0-63
	GPIO_CHIP_SIO = 1,	// Super I/O: group * 10 + bit
	GPIO_CHIP_NONE = 2,	// no pin: every operation does nothing
	GPIO_NCHIPS = 2,
};

// A pin descriptor as board tables hold it.
struct gpio_pin {
	uint32_t chip;
	uint8_t pin;
	uint8_t pad[3];
};
static_assert(sizeof(gpio_pin) == 8);
static_assert(offsetof(gpio_pin, pin) == 4);

constexpr gpio_pin GPIO_NO_PIN = {GPIO_CHIP_NONE, 0, {}};

enum : uint32_t { GPIO_OUTPUT = 0, GPIO_INPUT = 1 };
enum : uint32_t { GPIO_USE_GPIO = 1, GPIO_USE_LED = 2, GPIO_USE_EVENT = 3, GPIO_USE_ALT1 = 4 };
enum : uint32_t { GPIO_POL_NORMAL = 0, GPIO_POL_INVERT = 1 };
enum : uint32_t { GPIO_LED_OFF = 0, GPIO_LED_BLINK = 1, GPIO_LED_BLINK2 = 2, GPIO_LED_ON = 3 };

// Requests of sci_handle: the pin's wake/system-control-interrupt event.
enum : uint32_t {
	GPIO_SCI_ENABLE = 0,
	GPIO_SCI_DISABLE = 1,
	GPIO_SCI_DISABLE_ALL = 2,
	GPIO_SCI_ACK = 3,
	GPIO_SCI_STATUS = 4,
	GPIO_SCI_PWRBTN_ENABLE = 5,	// chipset only
	GPIO_SCI_PWRBTN_STATUS = 6,	// chipset only; acknowledges a set status
};

struct gpio_chip_ops {
	int (*select_io)(uint8_t pin, uint32_t direction);
	int (*select_usage)(uint8_t pin, uint32_t usage);
	int (*select_polarity)(uint8_t pin, uint32_t polarity);
	int (*set_level)(uint8_t pin, uint32_t level);
	int (*set_led)(uint8_t pin, uint32_t state);
	int (*get_led)(uint8_t pin, uint32_t *state);
	int (*get_level)(uint8_t pin, uint32_t *level);
	int (*sci_handle)(uint8_t pin, uint32_t request, uint32_t *out);
};

extern uint32_t gpio_iobase[GPIO_NCHIPS];
extern uint32_t gpio_pmbase[GPIO_NCHIPS];
extern const gpio_chip_ops *gpio_chip_callbacks[GPIO_NCHIPS];

using gpio_ioctl_fn = int(cdev *dev, u_long cmd, caddr_t data, int flags, thread *td);
using gpio_sci_fn = void();
using gpio_reset_fn = int(int slot);

extern gpio_ioctl_fn *gpio_platform_ioctl;
extern gpio_sci_fn *gpio_platform_sci_handler;
extern gpio_reset_fn *gpio_reset_hook;
extern const uint32_t gpio_on;

void gpio_chip_register(int index, uint32_t iobase, uint32_t pmbase, const gpio_chip_ops *ops);
void gpio_platform_register(gpio_ioctl_fn *ioctl, gpio_sci_fn *sci, gpio_reset_fn *reset);

// Pin operations. A pin of no chip returns 0 and touches nothing; a pin of
// a chip no backend registered returns ENXIO and touches nothing.
int gpio_select_io(gpio_pin pin, uint32_t direction);
int gpio_select_usage(gpio_pin pin, uint32_t usage);
int gpio_select_polarity(gpio_pin pin, uint32_t polarity);
int gpio_set_level(gpio_pin pin, uint32_t level);
int gpio_set_led(gpio_pin pin, uint32_t state);
int gpio_get_led(gpio_pin pin, uint32_t *state);
int gpio_get_level(gpio_pin pin, uint32_t *level);
int gpio_sci_handle(gpio_pin pin, uint32_t request, uint32_t *out);

// Register helpers (byte-wide I/O ports). getset_pin: bit pin % 8 of the
// byte at port + pin / 8. getset_bits: the width-bit field at shift of the
// byte at port. A get stores the bit or field; a set is read-modify-write.
void gpio_getset_pin(int set, u_int port, u_int pin, uint32_t *value);
void gpio_getset_bits(int set, u_int port, u_int shift, u_int width, uint32_t *value);

// The system-control interrupt: runs the board handler's hook.
void ichx_sci_handler(void *arg);

// The device and start-up.
extern cdev *gpio_dev;
void gpio_drvinit(void *);

} // namespace kernel
