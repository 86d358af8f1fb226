// The Kontron boards' handler: the power LED on chipset pin 19, the power
// button, and the CPLD power-button line on bit 3 of chipset GPIO byte 0x39.

#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_chips.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr gpio_pin power_led = {GPIO_CHIP_LPC, 19, {}};
constexpr u_int CPLD_PWRBTN_BYTE = 0x39, CPLD_PWRBTN_BIT = 3;
constexpr int POWEROFF_PRIORITY = 20000, PROCESS_EXIT_PRIORITY = 10000;

uint32_t kontron_pwrbtn_lvl;

void
cpld_pwrbtn(int set, uint32_t *v)
{
	gpio_getset_bits(set, gpio_iobase[GPIO_CHIP_LPC] + CPLD_PWRBTN_BYTE, CPLD_PWRBTN_BIT, 1, v);
}

int
gpio_kontron_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	switch (cmd) {
	case GPIO_SET_LED: {
		auto *r = reinterpret_cast<gpio_led_req *>(data);
		return gpio_set_led(power_led, gpio_led_swap_on_off(r->state));
	}
	case GPIO_GET_LED: {
		auto *r = reinterpret_cast<gpio_led_req *>(data);
		uint32_t s = 0;
		int error = gpio_get_led(power_led, &s);
		r->state = gpio_led_swap_on_off(s);
		return error;
	}
	case GPIO_GET_BUTTON: {
		auto *r = reinterpret_cast<gpio_button_req *>(data);
		timeval t{};
		if (kontron_pwrbtn_lvl == 1)
			getmicrotime(&t);
		r->pressed = r->released = t;
		return 0;
	}
	case GPIO_REGISTER:
	case GPIO_GET_EVENTS:
		return gpio_common_ioctl(&gpio_kontron_sigps, cmd, data, td, 0);
	case GPIO_CPLD_PWRBTN_GET:
		cpld_pwrbtn(0, reinterpret_cast<uint32_t *>(data));
		return 0;
	case GPIO_CPLD_PWRBTN_SET:
		cpld_pwrbtn(1, reinterpret_cast<uint32_t *>(data));
		return 0;
	default:
		return ENOTTY;
	}
}

void
gpio_kontron_sci_handler()
{
	uint32_t v = 0;
	(void)gpio_sci_handle(power_led, GPIO_SCI_PWRBTN_STATUS, &v);
	kontron_pwrbtn_lvl = v;
	if (v != 1)
		return;
	kern_log(LOG_NOTICE, "\nPower button pressed, system will be halted now.\n");
	int sent = 0;
	for (gpio_sigp *e = gpio_kontron_sigps; e != nullptr; e = e->next) {
		if (!(e->mask & GPIO_EV_PWRBTN))
			continue;
		e->pending = GPIO_EV_PWRBTN;
		gpio_signal_sigp(e);
		sent++;
	}
	if (sent != 0)
		return;
	printf("\nPower button pressed, system will be halted now.\n");
	(void)gpio_set_led(power_led, GPIO_LED_BLINK);
	uint32_t one = 1;
	cpld_pwrbtn(1, &one);
	shutdown_nice(RB_HALT | RB_POWEROFF);
}

void
gpio_kontron_remove_sigp(void *, proc *p)
{
	gpio_remove_sigp(&gpio_kontron_sigps, p);
}

void
gpio_kontron_power_off(void *, int howto)
{
	(void)gpio_set_led(power_led, GPIO_LED_ON);
	if (howto & RB_POWEROFF)
		ichx_enter_soft_off();
}

} // namespace

int
gpio_kontron_init()
{
	gpio_platform_register(gpio_kontron_ioctl, gpio_kontron_sci_handler, nullptr);
	(void)gpio_sci_handle(power_led, GPIO_SCI_PWRBTN_ENABLE, nullptr);
	(void)gpio_set_led(power_led, GPIO_LED_OFF);
	(void)EVENTHANDLER_REGISTER(process_exit, gpio_kontron_remove_sigp,
	    static_cast<void *>(nullptr), PROCESS_EXIT_PRIORITY);
	(void)EVENTHANDLER_REGISTER(shutdown_final, gpio_kontron_power_off,
	    static_cast<void *>(nullptr), POWEROFF_PRIORITY);
	return 0;
}

} // namespace kernel
