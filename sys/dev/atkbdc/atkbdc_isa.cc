// The i8042 keyboard controller on ISA and the AT keyboard behind it.
// Every wait on the controller is bounded: a controller or keyboard that
// stops answering costs at most a few tens of milliseconds, never a hang.
// The PS/2 mouse attaches as the controller's child.

#include "dev/atkbdc/atkbdc.h"
#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_client.h"
#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/resource_hints.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/rman.h"
#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr int KBDC_SET_LEDS = 0xed;
constexpr int KBD_IRQ = 1;
constexpr int KBD_INTR_TTY = 0x1;	// the terminal interrupt class (sys/interrupt.h)
constexpr int INTR_MAX_BYTES = 64;	// bytes taken in one interrupt

// The LED byte for the lock bits: the keyboard orders them scroll, num, caps.
constexpr u_char led_byte[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct atkbd_softc {
	KBDC kbdc = nullptr;
	resource *irq = nullptr;
	void *cookie = nullptr;
	atkbd_state st;
	kbd_xlate kx{};
	keymap_t keymap{};
	accentmap_t accents{};
	fkeytab_t fkeys[NUM_FKEYS]{};
	kbd_maps maps{};
};

constinit atkbd_softc atkbd0;

// The acknowledgements come back as bytes the interrupt reads and the
// translation drops (their key codes are beyond the map).
void
set_leds(void *arg, int locks)
{
	atkbd_softc *sc = static_cast<atkbd_softc *>(arg);
	if (write_kbd_command(sc->kbdc, KBDC_SET_LEDS))
		(void)write_kbd_command(sc->kbdc, led_byte[locks & 7]);
}

// One key action by polling, for the kernel console: bytes are read
// until one completes an action, NOKEY when the controller has none.
int
atkbd_poll(void *arg)
{
	atkbd_softc *sc = static_cast<atkbd_softc *>(arg);
	for (int n = 0; n < INTR_MAX_BYTES; n++) {
		int action = atkbd_take_composed(&sc->st);
		if (action != NOKEY)
			return action;
		int scancode = read_kbd_data_no_wait(sc->kbdc);
		if (scancode == -1)
			return NOKEY;
		action = atkbd_scan_action(&sc->st, &sc->kx, scancode);
		if (action != NOKEY)
			return action;
	}
	return NOKEY;
}

void
atkbd_intr(void *arg)
{
	atkbd_softc *sc = static_cast<atkbd_softc *>(arg);
	for (int n = 0; n < INTR_MAX_BYTES; n++) {
		int scancode = read_kbd_data_no_wait(sc->kbdc);
		if (scancode == -1)
			break;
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
	if (inb(IO_KBD + KBD_STATUS_OFFSET) == 0xff)
		return ENXIO;	// nothing decodes the port
	device_set_desc(dev, "Keyboard controller (i8042)");
	return 0;
}

// The keyboard behind the controller: its maps, the keyboard port and
// interrupt enabled, its bits of the command byte claimed.
int
atkbd_attach(device_t dev, KBDC kbdc)
{
	atkbd_softc *sc = &atkbd0;
	sc->kbdc = kbdc;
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
	sc->maps = {&sc->keymap, &sc->accents, sc->fkeys, nfkeys, &sc->st.accents, &sc->st.mode,
		    &sc->st.shiftstate, &sc->kx, atkbd_poll, sc};

	empty_both_buffers(kbdc, 10);
	if (get_controller_command_byte(kbdc) == -1) {
		device_printf(dev, "unable to get the current command byte value\n");
		return ENXIO;
	}
	if (!set_controller_command_byte(kbdc, KBD_KBD_CONTROL_BITS, KBD_ENABLE_KBD_INT) ||
	    !write_controller_command(kbdc, KBDC_ENABLE_KBD_PORT)) {
		device_printf(dev, "unable to enable the keyboard port and interrupt\n");
		return ENXIO;
	}
	kbdc_set_device_mask(kbdc, kbdc_get_device_mask(kbdc) | KBD_KBD_CONTROL_BITS);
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
	empty_kbd_buffer(kbdc, 10);
	kbd_set_maps(&sc->maps);
	return 0;
}

int
atkbdc_isa_attach(device_t dev)
{
	KBDC kbdc = atkbdc_get_softc(device_get_unit(dev));
	if (kbdc == nullptr)
		return ENOMEM;
	(void)atkbdc_configure();
	if (int error = atkbd_attach(dev, kbdc))
		return error;
	// The mouse on the auxiliary port is a child, found and probed now.
	if (resource_disabled("psm", 0) == 0)
		(void)device_add_child_ordered(dev, 1, "psm", 0);
	return bus_generic_attach(dev);
}

} // namespace

namespace {

kobj_method atkbdc_isa_methods[] = {
	KOBJMETHOD(device_probe, atkbdc_isa_probe),
	KOBJMETHOD(device_attach, atkbdc_isa_attach),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_alloc_resource, bus_generic_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD_END,
};

devclass_t atkbdc_devclass;

} // namespace

constinit driver_t atkbdc_isa_driver = {"atkbdc", atkbdc_isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(atkbdc, isa, ::kernel::atkbdc_isa_driver, ::kernel::atkbdc_devclass, nullptr, nullptr);
