// Chip 0: the GPIO block and power-management registers of the I/O
// controller hub's LPC bridge. ICH2 and ICH4 have one 32-pin block; the
// ICH6 adds a second block for pins 32-63. A few pins of the first block
// can blink by themselves.

#include "dev/gpio/gpio_chips.h"
#include "dev/pci/pcivar.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/interrupt.h"
#include "sys/reboot.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

device_t lpc_dev;

uint32_t
gpio_pci_cfg_read(device_t dev, int reg, int width)
{
	return pci_read_config(dev, reg, width);
}

void
gpio_pci_cfg_write(device_t dev, int reg, uint32_t value, int width)
{
	pci_write_config(dev, reg, value, width);
}

namespace {

uint16_t
pci_cfg_device(device_t bridge)
{
	return pci_get_device(bridge);
}

constexpr gpio_lpc_cfg pci_lpc = {gpio_pci_cfg_read, gpio_pci_cfg_write, pci_cfg_device};

// GPIO registers (offsets from the GPIO base).
enum : u_int {
	GPIO_USE_SEL = 0x00,
	GP_IO_SEL = 0x04,
	GP_LVL = 0x0c,
	GPO_BLINK = 0x18,
	GPI_INV = 0x2c,
	GPIO_USE_SEL2 = 0x30,
	GP_IO_SEL2 = 0x34,
	GP_LVL2 = 0x38,
};

// LPC bridge configuration registers.
enum : int { LPC_PMBASE = 0x40, LPC_ACPI_CNTL = 0x44, LPC_GPIOBASE_ICH6 = 0x48,
	LPC_GPIOBASE = 0x58, LPC_GPI_ROUT = 0xb8 };

constexpr u_int SCI_IRQ = 11;
constexpr int POWEROFF_PRIORITY = 20010;
constexpr uint32_t EVENT_PINS = 16;	// GPE enable and status cover pins 0-15

// Variant of the chipset: where its second block starts (64: none) and
// which pins blink.
struct ich_variant {
	u_int split;
	uint32_t blink_pins;
};
constexpr ich_variant ICHX = {64, 1u << 18 | 1u << 19 | 1u << 25 | 1u << 27 | 1u << 28};
constexpr ich_variant ICH6 = {32, 1u << 25 | 1u << 27 | 1u << 28};

u_int
base()
{
	return gpio_iobase[GPIO_CHIP_LPC];
}

u_int
pmbase()
{
	return gpio_pmbase[GPIO_CHIP_LPC];
}

// The register of the pin's block; false for a second-block pin of a
// register that has no second block (-1).
template <const ich_variant &V>
bool
locate(u_int first, int second, uint8_t pin, u_int *port, u_int *bit)
{
	if (pin < V.split) {
		*port = base() + first;
		*bit = pin;
		return true;
	}
	if (second < 0)
		return false;
	*port = base() + u_int(second);
	*bit = pin - V.split;
	return true;
}

template <const ich_variant &V>
int
set_bit(u_int first, int second, uint8_t pin, uint32_t value)
{
	u_int port, bit;
	uint32_t v = value != 0;
	if (locate<V>(first, second, pin, &port, &bit))
		gpio_getset_pin(1, port, bit, &v);
	return 0;
}

template <const ich_variant &V>
uint32_t
get_bit(u_int first, int second, uint8_t pin)
{
	u_int port, bit;
	uint32_t v = 0;
	if (locate<V>(first, second, pin, &port, &bit))
		gpio_getset_pin(0, port, bit, &v);
	return v;
}

template <const ich_variant &V>
bool
blinks(uint8_t pin)
{
	return pin < 32 && (V.blink_pins & (1u << pin)) != 0;
}

template <const ich_variant &V>
int
select_io(uint8_t pin, uint32_t direction)
{
	return set_bit<V>(GP_IO_SEL, GP_IO_SEL2, pin, direction);
}

template <const ich_variant &V>
int
select_usage(uint8_t pin, uint32_t usage)
{
	return set_bit<V>(GPIO_USE_SEL, GPIO_USE_SEL2, pin, usage);
}

template <const ich_variant &V>
int
select_polarity(uint8_t pin, uint32_t polarity)
{
	return set_bit<V>(GPI_INV, -1, pin, polarity);
}

template <const ich_variant &V>
int
set_level(uint8_t pin, uint32_t level)
{
	return set_bit<V>(GP_LVL, GP_LVL2, pin, level);
}

template <const ich_variant &V>
int
get_level(uint8_t pin, uint32_t *level)
{
	*level = get_bit<V>(GP_LVL, GP_LVL2, pin);
	return 0;
}

template <const ich_variant &V>
int
set_led(uint8_t pin, uint32_t state)
{
	if (!blinks<V>(pin))
		return set_level<V>(pin, state);
	set_level<V>(pin, state == GPIO_LED_ON);
	return set_bit<V>(GPO_BLINK, -1, pin, state == GPIO_LED_BLINK || state == GPIO_LED_BLINK2);
}

template <const ich_variant &V>
int
get_led(uint8_t pin, uint32_t *state)
{
	if (blinks<V>(pin) && get_bit<V>(GPO_BLINK, -1, pin)) {
		*state = GPIO_LED_BLINK;
		return 0;
	}
	*state = get_bit<V>(GP_LVL, GP_LVL2, pin) ? GPIO_LED_ON : GPIO_LED_OFF;
	return 0;
}

// The event status and enable registers are write-1-to-clear and plain:
// a status bit is cleared by writing that bit alone, so an acknowledge
// never swallows another pin's pending event.
void
clear_status_bit(u_int port, u_int bit)
{
	outb(port + bit / 8, uint8_t(1u << (bit % 8)));
}

template <u_int GPE_STS>
int
sci_handle(uint8_t pin, uint32_t request, uint32_t *out)
{
	u_int pm = pmbase();
	uint32_t v;
	switch (request) {
	case GPIO_SCI_ENABLE:
		if (pin >= EVENT_PINS)
			break;
		v = 1;
		gpio_getset_pin(1, pm + GPE0_EN, pin, &v);
		if (lpc_dev != nullptr) {
			uint32_t rout = gpio_lpc->read(lpc_dev, LPC_GPI_ROUT, 4);
			gpio_lpc->write(lpc_dev, LPC_GPI_ROUT, rout | 2u << (2 * pin), 4);
		}
		break;
	case GPIO_SCI_DISABLE:
		if (pin >= EVENT_PINS)
			break;
		v = 0;
		gpio_getset_pin(1, pm + GPE0_EN, pin, &v);
		break;
	case GPIO_SCI_DISABLE_ALL:
		outb(pm + GPE0_EN, 0);
		outb(pm + GPE0_EN + 1, 0);
		break;
	case GPIO_SCI_ACK:
		if (pin < EVENT_PINS)
			clear_status_bit(pm + GPE_STS, pin);
		break;
	case GPIO_SCI_STATUS:
		if (pin < EVENT_PINS && out != nullptr)
			gpio_getset_pin(0, pm + GPE_STS, pin, out);
		break;
	case GPIO_SCI_PWRBTN_ENABLE:
		outb(pm + PM1_EN, 0);
		outb(pm + PM1_EN + 1, 0);
		v = 1;
		gpio_getset_pin(1, pm + PM1_EN, 8, &v);
		gpio_getset_pin(1, pm + PM1_CNT, 0, &v);
		break;
	case GPIO_SCI_PWRBTN_STATUS:
		if (out == nullptr)
			break;
		gpio_getset_pin(0, pm + PM1_STS, 8, out);
		if (*out == 1)
			clear_status_bit(pm + PM1_STS, 8);
		break;
	default:
		return EINVAL;
	}
	return 0;
}

} // namespace

const gpio_lpc_cfg *gpio_lpc = &pci_lpc;

namespace {

// The operations of the ICH2/ICH4 family and of the ICH6 by their names.
constexpr auto gpio_ichx_select_io = select_io<ICHX>;
constexpr auto gpio_ichx_select_usage = select_usage<ICHX>;
constexpr auto gpio_ichx_select_polarity = select_polarity<ICHX>;
constexpr auto gpio_ichx_set_level = set_level<ICHX>;
constexpr auto gpio_ichx_set_led = set_led<ICHX>;
constexpr auto gpio_ichx_get_led = get_led<ICHX>;
constexpr auto gpio_ichx_get_level = get_level<ICHX>;
constexpr auto gpio_ich6_select_io = select_io<ICH6>;
constexpr auto gpio_ich6_select_usage = select_usage<ICH6>;
constexpr auto gpio_ich6_select_polarity = select_polarity<ICH6>;
constexpr auto gpio_ich6_set_level = set_level<ICH6>;
constexpr auto gpio_ich6_set_led = set_led<ICH6>;
constexpr auto gpio_ich6_get_led = get_led<ICH6>;
constexpr auto gpio_ich6_get_level = get_level<ICH6>;
constexpr auto gpio_ich2_sci_handle = sci_handle<GPE0_STS_ICH2>;
constexpr auto gpio_ich4_sci_handle = sci_handle<GPE0_STS_ICH4>;

} // namespace

const gpio_chip_ops gpio_ich2_callbacks = {gpio_ichx_select_io, gpio_ichx_select_usage,
	gpio_ichx_select_polarity, gpio_ichx_set_level, gpio_ichx_set_led, gpio_ichx_get_led,
	gpio_ichx_get_level, gpio_ich2_sci_handle};
const gpio_chip_ops gpio_ich4_callbacks = {gpio_ichx_select_io, gpio_ichx_select_usage,
	gpio_ichx_select_polarity, gpio_ichx_set_level, gpio_ichx_set_led, gpio_ichx_get_led,
	gpio_ichx_get_level, gpio_ich4_sci_handle};
const gpio_chip_ops gpio_ich6_callbacks = {gpio_ich6_select_io, gpio_ich6_select_usage,
	gpio_ich6_select_polarity, gpio_ich6_set_level, gpio_ich6_set_led, gpio_ich6_get_led,
	gpio_ich6_get_level, gpio_ich4_sci_handle};

#undef ICH_PIN_OPS

void
ichx_enter_soft_off()
{
	uint32_t v = 7;
	gpio_getset_bits(1, pmbase() + PM1_CNT + 1, 2, 3, &v);	// sleep type S5
	printf("\n");
	printf("The operating system has halted.\n");
	printf("Turning the system power off.\n\n");
	v = 1;
	gpio_getset_bits(1, pmbase() + PM1_CNT + 1, 5, 1, &v);	// sleep enable
}

void
ichx_power_off(void *, int howto)
{
	if (!(howto & RB_POWEROFF) || lpc_dev == nullptr)
		return;
	switch (gpio_lpc->device(lpc_dev)) {
	case ICH2_LPC: case ICH4_LPC: case ICH5_LPC: case ICH6_LPC:
		break;
	default:
		return;
	}
	gpio_chip_callbacks[GPIO_CHIP_LPC]->sci_handle(0, GPIO_SCI_DISABLE_ALL, nullptr);
	ichx_enter_soft_off();
}

void
gpio_ichx_dev_init(device_t bridge)
{
	uint32_t pm = gpio_lpc->read(bridge, LPC_PMBASE, 4) & ~1u;
	int gpio_reg;
	const gpio_chip_ops *ops;
	switch (gpio_lpc->device(bridge)) {
	case ICH2_LPC: gpio_reg = LPC_GPIOBASE; ops = &gpio_ich2_callbacks; break;
	case ICH4_LPC:
	case ESB_LPC: gpio_reg = LPC_GPIOBASE; ops = &gpio_ich4_callbacks; break;
	case ICH5_LPC: gpio_reg = LPC_GPIOBASE; ops = &gpio_ich6_callbacks; break;
	case ICH6_LPC: gpio_reg = LPC_GPIOBASE_ICH6; ops = &gpio_ich6_callbacks; break;
	default: return;
	}
	uint32_t gb = gpio_lpc->read(bridge, gpio_reg, 4) & ~1u;
	gpio_chip_register(GPIO_CHIP_LPC, gb, pm, ops);
	(void)EVENTHANDLER_REGISTER(shutdown_final, ichx_power_off, static_cast<void *>(nullptr),
	    POWEROFF_PRIORITY);
	lpc_dev = bridge;

	if (bus_set_resource(bridge, SYS_RES_IRQ, 0, SCI_IRQ, 1) != 0) {
		printf("%s: can't set the interrupt resource\n", "gpio_ichx_dev_init");
		return;
	}
	int rid = 0;
	resource *irq = bus_alloc_resource(bridge, SYS_RES_IRQ, &rid, 0, ~0ul, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (irq == nullptr) {
		printf("%s: can't allocate interrupt\n", "gpio_ichx_dev_init");
		return;
	}
	void *cookie;
	if (bus_setup_intr(bridge, irq, INTR_TYPE_MISC, ichx_sci_handler, nullptr, &cookie) != 0) {
		printf("%s: can't set interrupt handler\n", "gpio_ichx_dev_init");
		return;
	}
	uint32_t acpi = gpio_lpc->read(bridge, LPC_ACPI_CNTL, 1);
	gpio_lpc->write(bridge, LPC_ACPI_CNTL, acpi | 0x02, 1);
}

} // namespace kernel
