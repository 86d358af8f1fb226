// The bit-bang lines of the ID EEPROMs: the Teknor and Force primitive
// sets, the boards' line records, and the bus release and reset every
// user of the lines needs.

#include "vlx/vlx_at24c32.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/kernel.h"
#include "vlx/vlx_re.h"

namespace kernel {

at24c32_teknor_regs at24c32_regs_teknor = {0x193, 0};
constinit const at24c32_force_regs at24c32_regs_force3 = {0x0c50, 0x0c51, 0x12, 0x08, 0x02, 0x04};
constinit const at24c32_force_regs at24c32_regs_force4 = {0x0100, 0x0101, 0x0b, 0x04, 0x01, 0x02};
uint8_t force_sda;

const at24c32_io_prims *at24c32_io_primitives;
const at24c32_force_regs *at24c32_regs_force;

namespace {

constexpr uint8_t TEKNOR_SDA = 0x01, TEKNOR_SCL = 0x02;
// The slot-LED controller: a 4-bit field per slot in register 3, the LED
// state in bits 0-1 and bit 2 set on every write of the field.
constexpr u_int PCMCIA_LED_INDEX = 0x100, PCMCIA_LED_DATA = 0x101;
constexpr uint8_t PCMCIA_LED_REG = 0x03, PCMCIA_LED_SETUP_REG = 0x0d, PCMCIA_LED_SETUP = 0xb6;

uint8_t
with_bit(uint8_t v, uint8_t mask, int on)
{
	return on ? uint8_t(v | mask) : uint8_t(v & ~mask);
}

void
teknor_put_sda(int value)
{
	at24c32_teknor_regs &r = at24c32_regs_teknor;
	outb(r.port, with_bit(inb(r.port), TEKNOR_SDA, value));
	r.sda = value ? 1 : 0;
	DELAY(1);
}

void
teknor_put_scl(int value)
{
	at24c32_teknor_regs &r = at24c32_regs_teknor;
	uint8_t v = with_bit(inb(r.port), TEKNOR_SCL, value);
	outb(r.port, with_bit(v, TEKNOR_SDA, r.sda));
	DELAY(1);
}

int
teknor_get_sda()
{
	return (inb(at24c32_regs_teknor.port) & TEKNOR_SDA) != 0;
}

// The Force primitives reach the record the board's descriptor named;
// without one there are no lines to drive.
uint8_t
force_read(const at24c32_force_regs *r)
{
	outb(r->index_port, r->index);
	return inb(r->data_port);
}

void
force_put_sda(int value)
{
	const at24c32_force_regs *r = at24c32_regs_force;
	if (r == nullptr)
		return;
	outb(r->data_port, with_bit(force_read(r), r->sda_out, value));
	force_sda = value ? 1 : 0;
	DELAY(1);
}

void
force_put_scl(int value)
{
	const at24c32_force_regs *r = at24c32_regs_force;
	if (r == nullptr)
		return;
	uint8_t v = with_bit(force_read(r), r->scl, value);
	outb(r->data_port, with_bit(v, r->sda_out, force_sda));
	DELAY(1);
}

int
force_get_sda()
{
	const at24c32_force_regs *r = at24c32_regs_force;
	if (r == nullptr)
		return 1;
	return (force_read(r) & r->sda_in) != 0;
}

} // namespace

constinit const at24c32_io_prims teknor_io_primitives = {teknor_put_sda, teknor_put_scl,
    teknor_get_sda};
constinit const at24c32_io_prims force_io_primitives = {force_put_sda, force_put_scl,
    force_get_sda};

void
at24c32_init()
{
	at24c32_io_primitives = nullptr;
	at24c32_regs_force = nullptr;
	if (this_re == nullptr)
		return;
	at24c32_io_primitives = static_cast<const at24c32_io_prims *>(this_re->io_primitives);
	at24c32_regs_force = static_cast<const at24c32_force_regs *>(this_re->at24c32_regs);
	if (re_has_feature(RE_F_SLOT_LED)) {
		outb(PCMCIA_LED_INDEX, PCMCIA_LED_SETUP_REG);
		outb(PCMCIA_LED_DATA, PCMCIA_LED_SETUP);
		force4_pcmcia_slot_led_set(0, 0);
		force4_pcmcia_slot_led_set(1, 0);
	}
}

void
at24c32_reset()
{
	const at24c32_io_prims *io = at24c32_io_primitives;
	if (io == nullptr)
		return;
	io->put_scl(0);
	for (int clock = 0; clock < 9; clock++) {
		io->put_scl(1);
		int sda = io->get_sda();
		io->put_scl(0);
		if (sda)
			return;
	}
	io->put_sda(1);
}

void
at24c32_tristate()
{
	const at24c32_io_prims *io = at24c32_io_primitives;
	if (io == nullptr)
		return;
	io->put_sda(1);
	io->put_scl(1);
}

uint8_t
force4_pcmcia_slot_led_get()
{
	outb(PCMCIA_LED_INDEX, PCMCIA_LED_REG);
	return uint8_t(inb(PCMCIA_LED_DATA));
}

void
force4_pcmcia_slot_led_set(int slot, int state)
{
	if (!re_has_feature(RE_F_SLOT_LED) || slot < 0 || slot > 2)
		return;
	int shift = 4 * slot;
	uint8_t v = uint8_t(force4_pcmcia_slot_led_get() & ~(0x03 << shift));
	v = uint8_t(v | ((state | 0x04) & 0x0f) << shift);
	outb(PCMCIA_LED_INDEX, PCMCIA_LED_REG);
	outb(PCMCIA_LED_DATA, v);
}

} // namespace kernel
