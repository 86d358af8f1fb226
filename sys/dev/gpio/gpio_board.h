#pragma once
// The board GPIO handlers: each board's pin map, the gpio device's ioctls,
// the system-control interrupt turned into button times, event bits and
// signals to the daemons that registered for them.

#include "dev/gpio/gpio.h"
#include "sys/time.h"

namespace kernel {

struct proc;

// ioctl records and commands of the gpio device (group 'p').
struct gpio_led_req {
	uint32_t led;	// from 1
	uint32_t state;
};
static_assert(sizeof(gpio_led_req) == 8);

struct gpio_button_req {
	uint32_t button;	// 1, 2, or 3 for the power button
	timeval pressed;
	timeval released;
};
static_assert(sizeof(gpio_button_req) == 20);
static_assert(offsetof(gpio_button_req, released) == 12);

struct gpio_sig_req {
	uint32_t mask;
	uint32_t signal;
};
static_assert(sizeof(gpio_sig_req) == 8);

constexpr u_long GPIO_SET_LED = 0xc0087001;
constexpr u_long GPIO_GET_LED = 0xc0087002;
constexpr u_long GPIO_UART_SELECT = 0xc0017003;
constexpr u_long GPIO_SLOT_RESET = 0xc0017004;
constexpr u_long GPIO_GET_BUTTON = 0xc0147005;
constexpr u_long GPIO_REGISTER = 0xc0087006;
constexpr u_long GPIO_GET_EVENTS = 0xc0047007;
constexpr u_long GPIO_CF_ACK = 0x20007008;
constexpr u_long GPIO_CPLD_PWRBTN_GET = 0xc0047008;
constexpr u_long GPIO_CPLD_PWRBTN_SET = 0xc0047009;
constexpr u_long GPIO_EEPROM_ROMID = 0xc0087009;
constexpr u_long GPIO_EEPROM_MEM = 0xc080700a;
constexpr u_long GPIO_PSU_STATUS = 0xc008700d;

// Event bits.
enum : uint32_t {
	GPIO_EV_BUTTON1 = 0x01,
	GPIO_EV_BUTTON2 = 0x02,
	GPIO_EV_CF_INSERTED = 0x20,
	GPIO_EV_CF_REMOVED = 0x40,
	GPIO_EV_PWRBTN = 0x80,
	GPIO_EV_INPUT2_HIGH = 0x100,
	GPIO_EV_INPUT2_LOW = 0x200,
};

// The boards whose LED lights when its line is low swap on and off.
inline uint32_t
gpio_led_swap_on_off(uint32_t s)
{
	return s == GPIO_LED_OFF ? GPIO_LED_ON : s == GPIO_LED_ON ? GPIO_LED_OFF : s;
}

struct gpio_button {
	uint8_t pressed;
	timeval press;
	timeval release;
};

struct gpio_sigp {
	proc *p;
	uint32_t mask;
	uint32_t pending;
	int signal;
	gpio_sigp *next;
};

// Registrations of one handler's daemons: register, read and clear, the
// removal at process exit, and signalling.
int gpio_common_ioctl(gpio_sigp **list, u_long cmd, caddr_t data, thread *td,
    uint32_t shared_pending);
void gpio_remove_sigp(gpio_sigp **list, proc *p);
// Sends each entry whose mask meets events | pending its signal; returns
// how many were signalled.
int gpio_signal_sigps(gpio_sigp *list, uint32_t events, uint32_t pending);
// Sends one entry's process its signal, under the process lock.
void gpio_signal_sigp(gpio_sigp *e);

extern gpio_sigp *tavrel_gpio_sigps;
extern gpio_sigp *gpio_kontron_sigps;
extern uint32_t tavrel_pending_events;
extern gpio_button tavrel_buttons[2];
extern uint32_t tavrel_gpi[2];
extern uint32_t rk570_series_gpi[3];
extern uint32_t pwrbtn_lvl;
extern const gpio_pin *tavrel_led_pins;

// The handlers, as the descriptors' gpio_init operations run them.
int gpio_kontron_init();
int gpio_celestica_tvr1_init();
int gpio_intel_tvr1_init();
int gpio_velorin_kw740_init();
int gpio_velorin_rk570_init();

// Slot reset with the slot locks around it; EINVAL past the board's slots.
int tavrel_gpio_reset_slot(int slot);
// The boards' reset hooks, and the kw740 and rk570 ioctls' slot reset
// (slot 0 refused with EINVAL).
int gpio_celestica_tvr1_reset(int slot);
int gpio_intel_tvr1_reset(int slot);
int kw740_reset(int slot);
int rk570_reset(int slot);
int kw740_gpio_reset_slot(int slot);
int rk570_gpio_reset_slot(int slot);

// The slot-lock hooks the slot lock device installs.
extern int (*gpio_slot_lock)(int slot, int *was_locked);
extern int (*gpio_slot_unlock)(int slot);

void dumpdev_led(int unit, int on);

} // namespace kernel
