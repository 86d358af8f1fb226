// Test module: two memory-backed GPIO chips in place of the board's, with
// the descriptor's board handler run again over them, and the sysctl
// debug.gpio_test_event that raises a pin's event (chip * 100 + pin; 999
// the power button) and runs the system-control interrupt, so user
// programs drive the gpio device, its board hooks and its events.

#include "dev/gpio/gpio.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

struct mem_chip {
	uint8_t dir[64], usage[64], pol[64], level[64], led[64], status[64], enable[64];
};
mem_chip chips[2];
uint8_t pwrbtn_status;

template <int C>
int
select_io(uint8_t pin, uint32_t v)
{
	chips[C].dir[pin & 63] = uint8_t(v);
	return 0;
}

template <int C>
int
select_usage(uint8_t pin, uint32_t v)
{
	chips[C].usage[pin & 63] = uint8_t(v);
	return 0;
}

template <int C>
int
select_polarity(uint8_t pin, uint32_t v)
{
	chips[C].pol[pin & 63] = uint8_t(v);
	return 0;
}

template <int C>
int
set_level(uint8_t pin, uint32_t v)
{
	chips[C].level[pin & 63] = v != 0;
	return 0;
}

template <int C>
int
set_led(uint8_t pin, uint32_t v)
{
	chips[C].led[pin & 63] = uint8_t(v);
	return 0;
}

template <int C>
int
get_led(uint8_t pin, uint32_t *v)
{
	*v = chips[C].led[pin & 63];
	return 0;
}

template <int C>
int
get_level(uint8_t pin, uint32_t *v)
{
	*v = chips[C].level[pin & 63];
	return 0;
}

template <int C>
int
sci_handle(uint8_t pin, uint32_t req, uint32_t *out)
{
	mem_chip &c = chips[C];
	switch (req) {
	case GPIO_SCI_ENABLE: c.enable[pin & 63] = 1; break;
	case GPIO_SCI_DISABLE: c.enable[pin & 63] = 0; break;
	case GPIO_SCI_DISABLE_ALL:
		for (uint8_t &e : c.enable)
			e = 0;
		break;
	case GPIO_SCI_ACK: c.status[pin & 63] = 0; break;
	case GPIO_SCI_STATUS:
		if (out != nullptr)
			*out = c.status[pin & 63];
		break;
	case GPIO_SCI_PWRBTN_STATUS:
		if (out != nullptr) {
			*out = pwrbtn_status;
			pwrbtn_status = 0;
		}
		break;
	default: break;
	}
	return 0;
}

template <int C>
constexpr gpio_chip_ops mem_ops = {select_io<C>, select_usage<C>, select_polarity<C>,
	set_level<C>, set_led<C>, get_led<C>, get_level<C>, sci_handle<C>};

int
event_sysctl(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = 0;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v == 999) {
		pwrbtn_status = 1;
	} else {
		int chip = v / 100, pin = v % 100;
		if (chip < 0 || chip > 1 || pin > 63)
			return EINVAL;
		if (!chips[chip].enable[pin])
			return ENXIO;
		chips[chip].status[pin] = 1;
	}
	ichx_sci_handler(nullptr);
	return 0;
}

int
gpiotest_modevent(module_t, int what, void *)
{
	if (what != MOD_LOAD)
		return what == MOD_UNLOAD ? EBUSY : EOPNOTSUPP;
	gpio_chip_register(GPIO_CHIP_LPC, 0, 0, &mem_ops<0>);
	gpio_chip_register(GPIO_CHIP_SIO, 0, 0, &mem_ops<1>);
	int error = this_re != nullptr && this_re->gpio_init != nullptr ? this_re->gpio_init() : ENXIO;
	printf("kldtest_gpio: memory chips, board handler %d\n", error);
	return 0;
}

moduledata_t gpiotest_mod = {"kldtest_gpio", gpiotest_modevent, nullptr};

} // namespace

} // namespace kernel

SYSCTL_PROC(_debug, ::kernel::OID_AUTO, gpio_test_event,
    ::kernel::CTLTYPE_INT | ::kernel::CTLFLAG_WR, nullptr, 0, ::kernel::event_sysctl, "I",
    "raise a GPIO event on the test module's memory chips");

DECLARE_MODULE(kldtest_gpio, ::kernel::gpiotest_mod, ::kernel::SI_SUB_PSEUDO,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(kldtest_gpio, 1);
