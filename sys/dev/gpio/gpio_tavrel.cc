// The branch-router boards' GPIO handlers: the Celestica and Intel boards
// and the kw740 and rk570 pairs. One board table each; the code is shared
// and a board's kind selects its few differences.

#include "dev/ata/ata_disk.h"
#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_cf.h"
#include "dev/gpio/gpio_cpld.h"
#include "dev/gpio/gpio_ds2502.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kerneldump.h"
#include "sys/libkern.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"

namespace kernel {

uint32_t tavrel_pending_events;
gpio_button tavrel_buttons[2];
uint32_t tavrel_gpi[2];
uint32_t rk570_series_gpi[3];
uint32_t pwrbtn_lvl;
const gpio_pin *tavrel_led_pins;
int (*gpio_slot_lock)(int slot, int *was_locked);
int (*gpio_slot_unlock)(int slot);

namespace {

constexpr gpio_pin L(uint8_t n) { return {GPIO_CHIP_LPC, n, {}}; }
constexpr gpio_pin S(uint8_t n) { return {GPIO_CHIP_SIO, n, {}}; }
constexpr gpio_pin NP = GPIO_NO_PIN;

enum tavrel_kind { CELESTICA, INTEL, KW740, RK570 };

struct tavrel_board {
	tavrel_kind kind;
	const gpio_pin *leds;
	int nleds;
	const gpio_pin *buttons;
	int nbuttons;
	const gpio_pin *inputs;
	int ninputs;
	gpio_pin sci;
	const gpio_pin *slots;
	int nslots;
	const gpio_pin *io_sel;	// three lines, bit 0 first; null: none
	const uint8_t *led_init, *led_shutdown;
};

constexpr gpio_pin celestica_tvr1_led_pins[] = {L(28), L(27), S(60), S(41), S(61), NP};
constexpr gpio_pin celestica_tvr1_eeti_pins[] = {S(21), NP};
constexpr gpio_pin celestica_tvr1_gpi_pins[] = {NP, NP};
constexpr gpio_pin celestica_tvr1_slot_reset_pins[] = {L(19)};
constexpr gpio_pin celestica_tvr1_gpo_pins[] = {S(17)};

constexpr gpio_pin intel_tvr1_led_pins[] = {L(28), L(27), S(60), S(41), S(61), L(25)};
constexpr gpio_pin intel_tvr1_eeti_pins[] = {S(21), S(22)};
constexpr gpio_pin intel_tvr1_gpi_pins[] = {S(10), S(33)};
constexpr gpio_pin intel_tvr1_slot_reset_pins[] = {S(14), L(19), L(20), L(21), L(22), L(23), L(24)};
constexpr gpio_pin intel_tvr1_io_sel_pins[] = {S(35), S(32), S(34)};
constexpr gpio_pin intel_tvr1_gpo_pins[] = {S(13)};	// the compact-flash enable line

constexpr gpio_pin kw740_led_pins[] = {L(28), L(27), L(25), S(16), S(17), S(10), S(12), S(14), S(15)};
constexpr gpio_pin kw740_eeti_pins[] = {L(7)};
constexpr gpio_pin kw740_gpi_pins[] = {S(21), S(20)};
constexpr gpio_pin kw740_slot_reset_pins[] = {NP, L(19), L(33), L(32), L(18), L(20), L(34)};
constexpr gpio_pin kw740_io_sel_pins[] = {S(22), S(23), S(24)};
constexpr gpio_pin kw740_io_selx_pins[] = {L(48)};
constexpr gpio_pin kw740_gpio_pins[] = {L(24)};	// the ID EEPROM line

constexpr gpio_pin rk570_led_pins[] = {L(25), L(28), S(22), L(19), L(18), L(27), S(23), S(24), S(20)};
constexpr gpio_pin rk570_eeti_pins[] = {S(21)};
constexpr gpio_pin rk570_gpi_pins[] = {L(8), L(11), L(7)};
constexpr gpio_pin rk570_slot_reset_pins[] = {L(23), L(32), L(34), L(20), L(21), L(22)};
constexpr gpio_pin rk570_io_sel_pins[] = {S(14), S(15), S(16)};
constexpr gpio_pin rk570_io_selx_pins[] = {S(13)};
constexpr gpio_pin rk570_gpo_pins[] = {L(16), S(11), S(12)};	// 1:12: CPLD access select

constexpr uint8_t led_init_state[] = {3, 1, 0, 0, 0, 0};
constexpr uint8_t led_shutdown_state[] = {3, 0, 0, 0, 0, 0};
constexpr uint8_t kw740_led_init_state[] = {0, 1, 3, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kw740_led_shutdown_state[] = {3, 3, 3, 0, 0, 0, 0, 0, 0};
constexpr uint8_t rk570_led_init_state[] = {3, 1, 3, 0, 0, 3, 3, 0, 0};
constexpr uint8_t rk570_led_shutdown_state[] = {1, 3, 3, 0, 0, 3, 3, 0, 0};

constexpr uint8_t slot_logical_to_phy_map[7] = {0, 4, 2, 0, 5, 3, 1};
constexpr uint8_t rk570_slot_logical_to_phy_map[6] = {0, 0, 1, 2, 3, 4};

constexpr gpio_pin celestica_tvr1_sci_pin = L(13), intel_tvr1_sci_pin = L(12),
	kw740_sci_pin = L(12), rk570_sci_pin = L(13);

constexpr tavrel_board celestica = {CELESTICA, celestica_tvr1_led_pins, 6,
	celestica_tvr1_eeti_pins, 2, celestica_tvr1_gpi_pins, 2, celestica_tvr1_sci_pin,
	celestica_tvr1_slot_reset_pins, 1, nullptr, led_init_state, led_shutdown_state};
constexpr tavrel_board intel = {INTEL, intel_tvr1_led_pins, 6, intel_tvr1_eeti_pins, 2,
	intel_tvr1_gpi_pins, 2, intel_tvr1_sci_pin, intel_tvr1_slot_reset_pins, 7,
	intel_tvr1_io_sel_pins, led_init_state, led_shutdown_state};
constexpr tavrel_board kw740 = {KW740, kw740_led_pins, 9, kw740_eeti_pins, 1, kw740_gpi_pins, 2,
	kw740_sci_pin, kw740_slot_reset_pins, 7, kw740_io_sel_pins, kw740_led_init_state,
	kw740_led_shutdown_state};
constexpr tavrel_board rk570 = {RK570, rk570_led_pins, 9, rk570_eeti_pins, 1, rk570_gpi_pins, 3,
	rk570_sci_pin, rk570_slot_reset_pins, 6, rk570_io_sel_pins, rk570_led_init_state,
	rk570_led_shutdown_state};

const tavrel_board *board;	// the running board's

constexpr int PROCESS_EXIT_PRIORITY = 10000;

bool
present(gpio_pin p)
{
	return p.chip != GPIO_CHIP_NONE;
}

uint32_t
level_of(gpio_pin p)
{
	uint32_t v = 0;
	(void)gpio_get_level(p, &v);
	return v;
}

uint32_t
status_of(gpio_pin p)
{
	uint32_t v = 0;
	(void)gpio_sci_handle(p, GPIO_SCI_STATUS, &v);
	return v;
}

void
set_pin(gpio_pin p, uint32_t direction, uint32_t usage)
{
	(void)gpio_select_io(p, direction);
	(void)gpio_select_usage(p, usage);
}

bool
velorin(const tavrel_board *b)
{
	return b->kind == KW740 || b->kind == RK570;
}

void
now(timeval *tv)
{
	microtime(tv);
}

int
set_led_ioctl(const tavrel_board *b, gpio_led_req *r)
{
	const gpio_pin *leds = b->leds;
	if (!velorin(b)) {
		if (r->led < 1 || r->led > 6 || r->state > GPIO_LED_ON || !present(leds[r->led - 1]))
			return EINVAL;
		return gpio_set_led(leds[r->led - 1], r->state);
	}
	uint32_t s = r->state;
	switch (r->led) {
	case 1:
	case 2:
		return gpio_set_led(leds[r->led - 1], gpio_led_swap_on_off(s));
	case 3:
		(void)gpio_set_led(leds[6], b->kind == KW740 ? gpio_led_swap_on_off(s) : s);
		return gpio_set_led(leds[2], gpio_led_swap_on_off(s));
	case 4:
		(void)gpio_set_led(leds[3], s);
		return gpio_set_led(leds[4], GPIO_LED_OFF);
	case 5:
		(void)gpio_set_led(leds[4], s);
		return gpio_set_led(leds[3], GPIO_LED_OFF);
	default:
		return EINVAL;
	}
}

int
get_led_ioctl(const tavrel_board *b, gpio_led_req *r)
{
	if (r->led < 1 || r->led > uint32_t(b->nleds) || !present(b->leds[r->led - 1]))
		return EINVAL;
	return gpio_get_led(b->leds[r->led - 1], &r->state);
}

int
uart_select_ioctl(const tavrel_board *b, uint8_t slot)
{
	uint32_t lines;
	switch (b->kind) {
	case INTEL:
		if (slot > 6)
			return EINVAL;
		lines = uint32_t(slot - 1) & 7;
		break;
	case KW740:
		if (slot < 1 || slot > 6)
			return EINVAL;
		lines = slot_logical_to_phy_map[slot];
		break;
	case RK570:
		// The map ends at slot 5: slot 6 has no UART lines to drive.
		if (slot < 1 || slot > 5)
			return EINVAL;
		lines = rk570_slot_logical_to_phy_map[slot];
		break;
	default:
		return ENOTTY;
	}
	for (int i = 0; i < 3; i++)
		(void)gpio_set_level(b->io_sel[i], (lines >> i) & 1);
	return 0;
}

int
tavrel_gpio_get_button(const tavrel_board *b, gpio_button_req *r)
{
	if (r->button == 3) {
		timeval t{};
		if (pwrbtn_lvl == 1)
			getmicrotime(&t);
		r->pressed = t;
		r->released = t;
		return 0;
	}
	if (r->button < 1 || r->button > uint32_t(b->nbuttons) ||
	    !present(b->buttons[r->button - 1]))
		return EINVAL;
	const gpio_button &bt = tavrel_buttons[r->button - 1];
	r->pressed = bt.press;
	r->released = bt.pressed ? timeval{} : bt.release;
	return 0;
}

int
board_ioctl(const tavrel_board *b, u_long cmd, caddr_t data, thread *td)
{
	switch (cmd) {
	case GPIO_SET_LED:
		return set_led_ioctl(b, reinterpret_cast<gpio_led_req *>(data));
	case GPIO_GET_LED:
		return get_led_ioctl(b, reinterpret_cast<gpio_led_req *>(data));
	case GPIO_UART_SELECT:
		return uart_select_ioctl(b, *reinterpret_cast<uint8_t *>(data));
	case GPIO_SLOT_RESET: {
		const uint8_t slot = *reinterpret_cast<uint8_t *>(data);
		if (b->kind == KW740)
			return kw740_gpio_reset_slot(slot);
		if (b->kind == RK570)
			return rk570_gpio_reset_slot(slot);
		return tavrel_gpio_reset_slot(slot);
	}
	case GPIO_GET_BUTTON:
		return tavrel_gpio_get_button(b, reinterpret_cast<gpio_button_req *>(data));
	case GPIO_REGISTER:
	case GPIO_GET_EVENTS:
		return gpio_common_ioctl(&tavrel_gpio_sigps, cmd, data, td, tavrel_pending_events);
	case GPIO_CF_ACK:
		if (b->kind == INTEL)
			return tavrel_cf_ack();
		if (b->kind == RK570)
			return rk570_cf_ack();
		return ENOTTY;
	case GPIO_EEPROM_ROMID:
	case GPIO_EEPROM_MEM:
		if (b->kind != KW740)
			return ENOTTY;
		return cmd == GPIO_EEPROM_ROMID
		    ? gpio_ds2502_get_contents(kw740_gpio_pins[0], reinterpret_cast<uint8_t *>(data), nullptr)
		    : gpio_ds2502_get_contents(kw740_gpio_pins[0], nullptr, reinterpret_cast<uint8_t *>(data));
	case GPIO_PSU_STATUS:
		if (b->kind != KW740)
			return ENOTTY;
		reinterpret_cast<uint32_t *>(data)[0] = level_of(S(21));
		reinterpret_cast<uint32_t *>(data)[1] = level_of(S(20));
		return 0;
	default:
		return ENOTTY;
	}
}

void
power_button_halt()
{
	printf("\nPower button pressed, system will be halted now.\n");
	shutdown_nice(RB_HALT | RB_POWEROFF);
}

// The interrupt's end: every daemon whose mask meets the events hears of
// them; a power-button press nobody heard halts the system.
void
signal_and_maybe_halt(uint32_t events)
{
	int sent = gpio_signal_sigps(tavrel_gpio_sigps, events, tavrel_pending_events);
	if ((events & GPIO_EV_PWRBTN) && sent == 0)
		power_button_halt();
}

void
set_pending(uint32_t set, uint32_t clear)
{
	tavrel_pending_events = (tavrel_pending_events | set) & ~clear;
}

void
toggle_button(gpio_button *bt)
{
	if (!bt->pressed) {
		bt->pressed = 1;
		now(&bt->press);
	} else {
		bt->pressed = 0;
		now(&bt->release);
	}
}

// Reads the power button; true when it was pressed.
bool
power_button_pressed()
{
	uint32_t v = 0;
	(void)gpio_sci_handle(L(0), GPIO_SCI_PWRBTN_STATUS, &v);
	pwrbtn_lvl = v;
	if (v != 1)
		return false;
	kern_log(LOG_NOTICE, "\nPower button pressed, system will be halted now.\n");
	return true;
}

void
tavrel_gpio_sci_handle(const tavrel_board *b)
{
	uint32_t events = 0;
	if (power_button_pressed()) {
		(void)gpio_set_led(b->leds[0], GPIO_LED_BLINK);
		signal_and_maybe_halt(GPIO_EV_PWRBTN);
		return;
	}
	if (status_of(b->sci) != 1)
		return;
	for (int i = 0; i < b->nbuttons; i++) {
		gpio_pin p = b->buttons[i];
		if (!present(p) || status_of(p) != 1)
			continue;
		(void)gpio_sci_handle(p, GPIO_SCI_ACK, nullptr);
		toggle_button(&tavrel_buttons[i]);
		events |= 1u << i;
	}
	for (int i = 0; i < b->ninputs; i++) {
		gpio_pin p = b->inputs[i];
		if (!present(p) || status_of(p) != 1)
			continue;
		(void)gpio_select_polarity(p, GPIO_POL_NORMAL);
		DELAY(50000);
		uint32_t state = level_of(p);
		// Left inverted while high, so the next change raises the event.
		(void)gpio_select_polarity(p, state ? GPIO_POL_INVERT : GPIO_POL_NORMAL);
		bool changed = state != tavrel_gpi[i];
		tavrel_gpi[i] = state;
		if (changed && i == 0) {
			if (state == 0) {
				set_pending(GPIO_EV_CF_INSERTED, GPIO_EV_CF_REMOVED);
			} else {
				set_pending(GPIO_EV_CF_REMOVED, GPIO_EV_CF_INSERTED);
				tavrel_cf_event(0, 0);
			}
		} else if (changed && i == 1) {
			if (state == 0)
				set_pending(GPIO_EV_INPUT2_LOW, GPIO_EV_INPUT2_HIGH);
			else
				set_pending(GPIO_EV_INPUT2_HIGH, GPIO_EV_INPUT2_LOW);
		}
		(void)gpio_sci_handle(p, GPIO_SCI_ACK, nullptr);
	}
	(void)gpio_sci_handle(b->sci, GPIO_SCI_ACK, nullptr);
	signal_and_maybe_halt(events);
}

void
velorin_sci_handle(const tavrel_board *b)
{
	uint32_t events = 0;
	if (power_button_pressed()) {
		(void)gpio_set_led(b->leds[0], GPIO_LED_BLINK);
		signal_and_maybe_halt(GPIO_EV_PWRBTN);
		return;
	}
	int wait = b->kind == KW740 ? 100 : 1000;
	gpio_pin btn = b->buttons[0];
	if (status_of(btn) == 1) {
		gpio_button *bt = &tavrel_buttons[0];
		(void)gpio_select_polarity(btn, bt->pressed ? GPIO_POL_INVERT : GPIO_POL_NORMAL);
		DELAY(wait);
		(void)gpio_sci_handle(btn, GPIO_SCI_ACK, nullptr);
		toggle_button(bt);
		events |= GPIO_EV_BUTTON1;
	}
	if (b->kind == RK570) {
		gpio_pin cf = b->inputs[2];
		if (status_of(cf) == 1) {
			uint32_t state = rk570_series_gpi[2] ? 0 : 1;
			rk570_series_gpi[2] = state;
			(void)gpio_select_polarity(cf, state ? GPIO_POL_INVERT : GPIO_POL_NORMAL);
			if (state)
				set_pending(GPIO_EV_CF_REMOVED, GPIO_EV_CF_INSERTED);
			else
				set_pending(GPIO_EV_CF_INSERTED, GPIO_EV_CF_REMOVED);
		} else {
			kern_log(LOG_WARNING, "%s: spurious removable-flash insertion/removal event\n",
			    "rk570_gpio_sci_handle");
		}
		DELAY(1000);
		(void)gpio_sci_handle(cf, GPIO_SCI_ACK, nullptr);
		DELAY(1000);
	}
	signal_and_maybe_halt(events);
}

void
gpio_celestica_tvr1_sci_handler()
{
	tavrel_gpio_sci_handle(&celestica);
}

void
gpio_intel_tvr1_sci_handler()
{
	tavrel_gpio_sci_handle(&intel);
}

void
kw740_sci_handler()
{
	velorin_sci_handle(&kw740);
}

void
rk570_sci_handler()
{
	velorin_sci_handle(&rk570);
}

int
gpio_celestica_tvr1_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	return board_ioctl(&celestica, cmd, data, td);
}

int
gpio_intel_tvr1_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	return board_ioctl(&intel, cmd, data, td);
}

int
gpio_kw740_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	return board_ioctl(&kw740, cmd, data, td);
}

int
gpio_rk570_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	return board_ioctl(&rk570, cmd, data, td);
}

void
tavrel_wakeup_init(const tavrel_board *b)
{
	for (int i = 0; i < b->nbuttons; i++)
		set_pin(b->buttons[i], GPIO_INPUT, GPIO_USE_EVENT);
	for (int i = 0; i < b->ninputs; i++)
		set_pin(b->inputs[i], GPIO_INPUT, GPIO_USE_GPIO);
	(void)gpio_sci_handle(S(10), GPIO_SCI_DISABLE_ALL, nullptr);
	for (int i = 0; i < b->ninputs; i++) {
		gpio_pin p = b->inputs[i];
		if (!present(p))
			continue;
		uint32_t state = level_of(p);
		(void)gpio_select_polarity(p, state ? GPIO_POL_INVERT : GPIO_POL_NORMAL);
		tavrel_gpi[i] = state;
		if (i == 0 && state == 1 && b->kind == INTEL)
			tavrel_cf_event(0, 1);
		(void)gpio_sci_handle(p, GPIO_SCI_ENABLE, nullptr);
	}
	for (int i = 0; i < b->nbuttons; i++)
		(void)gpio_sci_handle(b->buttons[i], GPIO_SCI_ENABLE, nullptr);
	(void)gpio_sci_handle(L(0), GPIO_SCI_PWRBTN_ENABLE, nullptr);
}

void
velorin_wakeup_init(const tavrel_board *b)
{
	gpio_pin btn = b->buttons[0];
	set_pin(btn, GPIO_INPUT, GPIO_USE_EVENT);
	(void)gpio_sci_handle(S(10), GPIO_SCI_DISABLE_ALL, nullptr);
	(void)gpio_select_polarity(btn, GPIO_POL_INVERT);
	if (b->kind == RK570)
		DELAY(100);
	(void)gpio_sci_handle(btn, GPIO_SCI_ACK, nullptr);
	(void)gpio_sci_handle(btn, GPIO_SCI_ENABLE, nullptr);
	if (b->kind == RK570) {
		gpio_pin cf = b->inputs[2];
		set_pin(cf, GPIO_INPUT, GPIO_USE_GPIO);
		uint32_t absent = status_of(cf) == 1;
		(void)gpio_select_polarity(cf, absent ? GPIO_POL_INVERT : GPIO_POL_NORMAL);
		rk570_series_gpi[2] = absent;
		if (absent)
			rk570_series_cf_event(0, 1);
		DELAY(100);
		(void)gpio_sci_handle(cf, GPIO_SCI_ACK, nullptr);
		(void)gpio_sci_handle(cf, GPIO_SCI_ENABLE, nullptr);
		rk570_access_cpld(0);
	}
	(void)gpio_sci_handle(L(0), GPIO_SCI_PWRBTN_ENABLE, nullptr);
}

void
tavrel_gpio_remove_sigp(void *, proc *p)
{
	gpio_remove_sigp(&tavrel_gpio_sigps, p);
}

void
gpio_set_led_shutdown_states(void *, int)
{
	for (int i = 0; i < board->nleds; i++)
		(void)gpio_set_led(board->leds[i], board->led_shutdown[i]);
}

void
gpio_set_cf_led_on_panic(void *arg, int howto)
{
	if (arg == nullptr) {
		(void)gpio_set_led(tavrel_led_pins[5], GPIO_LED_OFF);
		return;
	}
	if ((howto & (RB_DUMP | RB_HALT)) == RB_DUMP && !cold && dumper.dumper != nullptr)
		(void)gpio_set_led(tavrel_led_pins[5], GPIO_LED_ON);
}

int
board_init(const tavrel_board *b, gpio_ioctl_fn *ioctl, gpio_sci_fn *sci, gpio_reset_fn *reset)
{
	board = b;
	gpio_platform_register(ioctl, sci, reset);
	if (b->kind == CELESTICA)
		set_pin(celestica_tvr1_gpo_pins[0], GPIO_INPUT, GPIO_USE_GPIO);
	if (velorin(b))
		velorin_wakeup_init(b);
	else
		tavrel_wakeup_init(b);
	if (!velorin(b)) {
		set_pin(b->sci, GPIO_INPUT, GPIO_USE_GPIO);
		(void)gpio_select_polarity(b->sci, GPIO_POL_INVERT);
		(void)gpio_sci_handle(b->sci, GPIO_SCI_ENABLE, nullptr);
	}
	if (b->kind == INTEL)
		(void)gpio_select_io(intel_tvr1_gpo_pins[0], GPIO_OUTPUT);
	for (int i = 0; i < b->nleds; i++) {
		gpio_pin p = b->leds[i];
		if (!velorin(b)) {
			set_pin(p, GPIO_OUTPUT, GPIO_USE_LED);
			continue;
		}
		set_pin(p, GPIO_OUTPUT, GPIO_USE_GPIO);
		bool plain = b->kind == KW740 ? p.pin == 25 || p.pin == 27 || p.pin == 28
					      : p.pin == 25 || p.pin == 28 || p.pin == 22;
		if (!plain)
			(void)gpio_select_polarity(p, GPIO_POL_INVERT);
	}
	for (int i = 0; i < b->nslots; i++)
		set_pin(b->slots[i], GPIO_OUTPUT, GPIO_USE_GPIO);
	if (b->io_sel != nullptr)
		for (int i = 0; i < 3; i++)
			set_pin(b->io_sel[i], GPIO_OUTPUT, GPIO_USE_GPIO);
	if (b->kind == KW740) {
		set_pin(kw740_io_selx_pins[0], GPIO_OUTPUT, GPIO_USE_GPIO);
		(void)gpio_set_level(kw740_io_selx_pins[0], 1);
		set_pin(kw740_gpio_pins[0], GPIO_OUTPUT, GPIO_USE_GPIO);
		(void)gpio_select_polarity(kw740_gpio_pins[0], GPIO_POL_NORMAL);
		(void)gpio_set_level(kw740_gpio_pins[0], 1);
	}
	if (b->kind == RK570) {
		set_pin(rk570_io_selx_pins[0], GPIO_OUTPUT, GPIO_USE_GPIO);
		(void)gpio_set_level(rk570_io_selx_pins[0], 0);
		for (gpio_pin p : rk570_gpo_pins)
			set_pin(p, GPIO_OUTPUT, GPIO_USE_GPIO);
		rk570_access_cpld(0);
	}
	for (int i = 0; i < b->nleds; i++)
		(void)gpio_set_led(b->leds[i], b->led_init[i]);
	if (b->kind == INTEL && strncmp(currbootdev, "removable-compact-flash", 24) == 0)
		(void)gpio_set_led(b->leds[5], GPIO_LED_ON);
	if (b->kind == INTEL || b->kind == KW740)
		ad_set_led = dumpdev_led;
	tavrel_led_pins = b->leds;
	(void)EVENTHANDLER_REGISTER(process_exit, tavrel_gpio_remove_sigp, static_cast<void *>(nullptr),
	    PROCESS_EXIT_PRIORITY);
	(void)EVENTHANDLER_REGISTER(shutdown_final, gpio_set_led_shutdown_states,
	    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
	if (b->kind == INTEL) {
		static int post_sync = 1;
		(void)EVENTHANDLER_REGISTER(shutdown_post_sync, gpio_set_cf_led_on_panic,
		    static_cast<void *>(&post_sync), SHUTDOWN_PRI_DEFAULT);
		(void)EVENTHANDLER_REGISTER(shutdown_final, gpio_set_cf_led_on_panic,
		    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
	}
	return 0;
}

} // namespace

int
tavrel_gpio_reset_slot(int slot)
{
	if (board == nullptr || slot < 0 || slot >= board->nslots)
		return EINVAL;
	int already = 0;
	if (gpio_slot_lock != nullptr)
		if (int error = gpio_slot_lock(slot, &already))
			return error;
	gpio_pin p = board->slots[slot];
	(void)gpio_set_level(p, 0);
	DELAY(100);
	(void)gpio_set_level(p, 1);
	if (gpio_slot_unlock != nullptr && !already)
		(void)gpio_slot_unlock(slot);
	return 0;
}

// Each board's reset hook is the one slot reset; the kw740 and rk570
// ioctls also refuse slot 0, which their boards never reset from a
// request.
int gpio_celestica_tvr1_reset(int slot) { return tavrel_gpio_reset_slot(slot); }
int gpio_intel_tvr1_reset(int slot) { return tavrel_gpio_reset_slot(slot); }
int kw740_reset(int slot) { return tavrel_gpio_reset_slot(slot); }
int rk570_reset(int slot) { return tavrel_gpio_reset_slot(slot); }

int
kw740_gpio_reset_slot(int slot)
{
	return slot == 0 ? EINVAL : tavrel_gpio_reset_slot(slot);
}

int
rk570_gpio_reset_slot(int slot)
{
	return slot == 0 ? EINVAL : tavrel_gpio_reset_slot(slot);
}

void
dumpdev_led(int unit, int on)
{
	if (unit == 2 && tavrel_led_pins != nullptr)
		(void)gpio_set_led(tavrel_led_pins[5], on ? GPIO_LED_ON : GPIO_LED_OFF);
}

int
gpio_celestica_tvr1_init()
{
	return board_init(&celestica, gpio_celestica_tvr1_ioctl, gpio_celestica_tvr1_sci_handler,
	    gpio_celestica_tvr1_reset);
}

int
gpio_intel_tvr1_init()
{
	return board_init(&intel, gpio_intel_tvr1_ioctl, gpio_intel_tvr1_sci_handler,
	    gpio_intel_tvr1_reset);
}

int
gpio_velorin_kw740_init()
{
	return board_init(&kw740, gpio_kw740_ioctl, kw740_sci_handler, kw740_reset);
}

int
gpio_velorin_rk570_init()
{
	return board_init(&rk570, gpio_rk570_ioctl, rk570_sci_handler, rk570_reset);
}

} // namespace kernel
