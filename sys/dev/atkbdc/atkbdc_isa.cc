// The i8042 keyboard controller on ISA and the AT keyboard behind it.
// Every wait on the controller is bounded: a controller or keyboard that
// stops answering costs at most a few tens of milliseconds, never a hang.
// Bytes from the auxiliary (mouse) port are read and dropped here.

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_client.h"
#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/rman.h"
#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr u_int KBD_DATA_PORT = 0x60;
constexpr u_int KBD_STATUS_PORT = 0x64;
constexpr u_int KBD_COMMAND_PORT = 0x64;

enum : u_char { KBDS_OUTPUT_FULL = 0x01, KBDS_INPUT_FULL = 0x02, KBDS_AUX_DATA = 0x20 };

enum : u_char {
	KBDC_GET_COMMAND_BYTE = 0x20, KBDC_SET_COMMAND_BYTE = 0x60, KBDC_ENABLE_KBD_PORT = 0xae,
};
enum : u_char { KBDC_KBD_INT = 0x01, KBDC_KBD_DISABLED = 0x10 };
enum : u_char { KBDC_SET_LEDS = 0xed };

constexpr int KBD_IRQ = 1;
constexpr int KBD_INTR_TTY = 0x1;	// the terminal interrupt class (sys/interrupt.h)
constexpr int WAIT_POLLS = 10000;	// 5 microseconds each
constexpr int WAIT_STEP_US = 5;
constexpr int INTR_MAX_BYTES = 64;	// bytes taken in one interrupt

// The LED byte for the lock bits: the keyboard orders them scroll, num, caps.
constexpr u_char led_byte[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct atkbdc_softc {
	resource *irq = nullptr;
	void *cookie = nullptr;
	atkbd_state st;
	kbd_xlate kx{};
	keymap_t keymap{};
	accentmap_t accents{};
	fkeytab_t fkeys[NUM_FKEYS]{};
	kbd_maps maps{};
	u_long dropped_aux = 0;
};

constinit atkbdc_softc atkbdc0;

bool
wait_input_empty()
{
	for (int i = 0; i < WAIT_POLLS; i++) {
		if (!(inb(KBD_STATUS_PORT) & KBDS_INPUT_FULL))
			return true;
		DELAY(WAIT_STEP_US);
	}
	return false;
}

// A byte from the controller, -1 after the bound.
int
read_byte_wait()
{
	for (int i = 0; i < WAIT_POLLS; i++) {
		if (inb(KBD_STATUS_PORT) & KBDS_OUTPUT_FULL)
			return inb(KBD_DATA_PORT);
		DELAY(WAIT_STEP_US);
	}
	return -1;
}

bool
write_command(u_char c)
{
	if (!wait_input_empty())
		return false;
	outb(KBD_COMMAND_PORT, c);
	return true;
}

bool
write_data(u_char d)
{
	if (!wait_input_empty())
		return false;
	outb(KBD_DATA_PORT, d);
	return true;
}

// Empties the output buffer, at most a bounded number of bytes.
void
empty_buffers()
{
	for (int i = 0; i < INTR_MAX_BYTES && (inb(KBD_STATUS_PORT) & KBDS_OUTPUT_FULL); i++) {
		(void)inb(KBD_DATA_PORT);
		DELAY(WAIT_STEP_US);
	}
}

// The acknowledgement comes back as a byte the interrupt reads and the
// translation drops (its key code is beyond the map).
void
set_leds(void *, int locks)
{
	if (write_data(KBDC_SET_LEDS))
		(void)write_data(led_byte[locks & 7]);
}

void
atkbd_intr(void *arg)
{
	atkbdc_softc *sc = static_cast<atkbdc_softc *>(arg);
	for (int n = 0; n < INTR_MAX_BYTES; n++) {
		u_char status = inb(KBD_STATUS_PORT);
		if (!(status & KBDS_OUTPUT_FULL))
			break;
		int scancode = inb(KBD_DATA_PORT);
		if (status & KBDS_AUX_DATA) {
			sc->dropped_aux++;
			continue;
		}
		int action = atkbd_scan_action(&sc->st, &sc->kx, scancode);
		if (action != NOKEY)
			kbd_deliver(action, &sc->kx);
		action = atkbd_take_composed(&sc->st);
		if (action != NOKEY)
			kbd_deliver(action, &sc->kx);
	}
}

int
atkbdc_isa_probe(device_t dev)
{
	if (inb(KBD_STATUS_PORT) == 0xff)
		return ENXIO;	// nothing decodes the port
	device_set_desc(dev, "Keyboard controller (i8042)");
	return 0;
}

int
atkbdc_isa_attach(device_t dev)
{
	atkbdc_softc *sc = &atkbdc0;
	kbd_default_keymap(&sc->keymap);
	kbd_default_accentmap(&sc->accents);
	int nfkeys = 0;
	kbd_default_fkeytab(sc->fkeys, &nfkeys);
	sc->kx.keymap = &sc->keymap;
	sc->kx.accentmap = &sc->accents;
	sc->kx.fkeytab = sc->fkeys;
	sc->kx.fkeytab_size = nfkeys;
	sc->kx.set_leds = set_leds;
	sc->kx.arg = sc;
	sc->maps = {&sc->keymap, &sc->accents, sc->fkeys, nfkeys, &sc->st.accents};

	empty_buffers();
	int cmd = -1;
	if (write_command(KBDC_GET_COMMAND_BYTE))
		cmd = read_byte_wait();
	if (cmd < 0) {
		device_printf(dev, "unable to get the current command byte value\n");
		return ENXIO;
	}
	cmd = (cmd | KBDC_KBD_INT) & ~KBDC_KBD_DISABLED;
	if (!write_command(KBDC_SET_COMMAND_BYTE) || !write_data(u_char(cmd)) ||
	    !write_command(KBDC_ENABLE_KBD_PORT)) {
		device_printf(dev, "unable to enable the keyboard port and interrupt\n");
		return ENXIO;
	}
	sc->st.type = KB_101;

	if (bus_get_resource_start(dev, SYS_RES_IRQ, 0) == 0 &&
	    bus_set_resource(dev, SYS_RES_IRQ, 0, KBD_IRQ, 1) != 0)
		return ENXIO;
	int rid = 0;
	sc->irq = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1, RF_ACTIVE);
	if (sc->irq == nullptr) {
		device_printf(dev, "unable to allocate IRQ\n");
		return ENXIO;
	}
	int error = bus_setup_intr(dev, sc->irq, KBD_INTR_TTY, atkbd_intr, sc, &sc->cookie);
	if (error != 0) {
		bus_release_resource(dev, SYS_RES_IRQ, rid, sc->irq);
		sc->irq = nullptr;
		return error;
	}
	empty_buffers();
	kbd_set_maps(&sc->maps);
	return 0;
}

kobj_method atkbdc_isa_methods[] = {
	KOBJMETHOD(device_probe, atkbdc_isa_probe),
	KOBJMETHOD(device_attach, atkbdc_isa_attach),
	KOBJMETHOD_END,
};

devclass_t atkbdc_devclass;

} // namespace

constinit driver_t atkbdc_isa_driver = {"atkbdc", atkbdc_isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(atkbdc, isa, ::kernel::atkbdc_isa_driver, ::kernel::atkbdc_devclass, nullptr, nullptr);
