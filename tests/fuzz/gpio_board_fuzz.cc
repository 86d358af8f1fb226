// Fuzz target for the board GPIO handlers: the gpio device's requests as a
// process makes them, with any argument record, and the system-control
// interrupt over chips whose status and level registers read what the
// input sets (a button, the compact-flash slot or the power button that
// bounces, or a chip that reports what it likes). The first byte picks
// the board whose handler is set up; then each step is four bytes: an
// operation (a request, a register of one of the two chips set to a value,
// or the interrupt) and three argument bytes, a request's record filled
// from the input after it. Every record is exactly as long as its request,
// so the sanitizers see a byte read or written past it; the events a
// daemon reads must be event bits, and the power button that nobody hears
// halts (the host's halt, caught here).
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/gpio/port_model.h"
#include "../host/gpio/no_ata.h"
#include "dev/gpio/gpio.h"
#include "dev/gpio/gpio_board.h"
#include "dev/gpio/gpio_cf.h"
#include "dev/gpio/gpio_chips.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/proc.h"
#include "sys/signal.h"

using namespace kernel;
using gpio_test::no_ata;
using gpio_test::PortModel;

namespace {

constexpr u_int B_GB = 0x500, B_PM = 0x400, B_RT = 0x800;


PortModel *ports;

void
build()
{
	host_kernel_init();
	cninit();
	eventhandler_init(nullptr);
	ports = new PortModel;
	cf_ata = &no_ata;
}

int (*const boards[])() = {
	gpio_intel_tvr1_init, gpio_celestica_tvr1_init, gpio_velorin_kw740_init,
	gpio_velorin_rk570_init, gpio_kontron_init,
};

constexpr u_long requests[] = {
	GPIO_SET_LED, GPIO_GET_LED, GPIO_UART_SELECT, GPIO_SLOT_RESET, GPIO_GET_BUTTON,
	GPIO_REGISTER, GPIO_GET_EVENTS, GPIO_CF_ACK, GPIO_CPLD_PWRBTN_GET, GPIO_CPLD_PWRBTN_SET,
	GPIO_EEPROM_ROMID, GPIO_EEPROM_MEM, GPIO_PSU_STATUS, 0xc0047099,
};

// Signals whose default action leaves the process that registered (the
// host's process 0) alone, and numbers no signal has.
constexpr uint32_t signals[] = {SIGNO_CHLD, SIGNO_URG, SIGNO_WINCH, SIGNO_INFO, 0,
				uint32_t(SIGNO_MAX) + 1, 0xffffffffu};

constexpr uint32_t EVENT_BITS = GPIO_EV_BUTTON1 | GPIO_EV_BUTTON2 | GPIO_EV_CF_INSERTED |
				GPIO_EV_CF_REMOVED | GPIO_EV_PWRBTN | GPIO_EV_INPUT2_HIGH |
				GPIO_EV_INPUT2_LOW;

void
interrupt()
{
	if (gpio_platform_sci_handler == nullptr)
		return;
	try {
		gpio_platform_sci_handler();
	} catch (...) {
		// The unheard power button halted the host kernel.
	}
}

// Each input is one boot: the handlers a board's set-up registered for
// process exit and shutdown go with it.
void
forget_board_events()
{
	for (const char *name : {"process_exit", "shutdown_post_sync", "shutdown_final"})
		if (eventhandler_list *list = eventhandler_find_list(name))
			eventhandler_deregister(list, nullptr);
}

} // namespace

FUZZ_TARGET(build, 1, 2048)
{
	forget_board_events();
	memset(ports->mem, 0, sizeof ports->mem);
	ports->w1c.clear();
	for (u_int p : {B_PM + PM1_STS + 1, B_PM + GPE0_STS_ICH4, B_PM + GPE0_STS_ICH4 + 1})
		ports->w1c.insert(p);
	for (u_int g = 1; g <= 6; g++)
		ports->w1c.insert(B_RT + 0x04 + g);
	for (unsigned i = 0; i < GPIO_NCHIPS; i++)
		gpio_chip_register(int(i), 0, 0, nullptr);
	gpio_platform_register(nullptr, nullptr, nullptr);
	gpio_chip_register(GPIO_CHIP_LPC, B_GB, B_PM, &gpio_ich4_callbacks);
	gpio_chip_register(GPIO_CHIP_SIO, B_RT, 0, &gpio_smc_callbacks);
	memset(tavrel_buttons, 0, sizeof tavrel_buttons);
	tavrel_pending_events = 0;
	gpio_slot_lock = nullptr;
	gpio_slot_unlock = nullptr;
	if (boards[data[0] % (sizeof boards / sizeof boards[0])]() != 0 ||
	    gpio_platform_ioctl == nullptr) {
		ports->log.clear();
		return;
	}
	size_t at = 1;
	// The ID EEPROM is read bit by bit over a pin, thousands of pin
	// accesses a read (its reader has a target of its own): once an input.
	bool eeprom_read = false;
	while (at + 4 <= size) {
		uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
		at += 4;
		switch (op % 4) {
		case 0: {
			u_long cmd = requests[a % (sizeof requests / sizeof requests[0])];
			if (cmd == GPIO_EEPROM_ROMID || cmd == GPIO_EEPROM_MEM) {
				if (eeprom_read)
					break;
				eeprom_read = true;
			}
			std::vector<uint8_t> arg((cmd >> 16) & 0x1fff);
			size_t n = arg.size() < size - at ? arg.size() : size - at;
			if (n > 0)
				memcpy(arg.data(), data + at, n);
			at += n;
			if (cmd == GPIO_REGISTER && arg.size() >= 8) {
				uint32_t sig = signals[b % (sizeof signals / sizeof signals[0])];
				memcpy(arg.data() + 4, &sig, 4);
			}
			int e = gpio_platform_ioctl(nullptr, cmd, reinterpret_cast<caddr_t>(arg.data()),
						    0, curthread);
			if (e == 0 && cmd == GPIO_GET_EVENTS) {
				uint32_t ev;
				memcpy(&ev, arg.data(), 4);
				if (ev & ~EVENT_BITS)
					abort();	// a daemon read bits no event has
			}
			break;
		}
		case 1:
			// A register of the LPC bridge's GPIO block or power
			// management, or of the Super I/O's runtime block.
			ports->mem[(b & 1 ? B_RT : a & 0x80 ? B_PM : B_GB) + (a & 0x7f)] = c;
			break;
		case 2:
			interrupt();
			break;
		default:
			gpio_remove_sigp(&tavrel_gpio_sigps, curproc);
			gpio_remove_sigp(&gpio_kontron_sigps, curproc);
			break;
		}
	}
	gpio_remove_sigp(&tavrel_gpio_sigps, curproc);
	gpio_remove_sigp(&gpio_kontron_sigps, curproc);
	ports->log.clear();
	host_console_clear();
}
