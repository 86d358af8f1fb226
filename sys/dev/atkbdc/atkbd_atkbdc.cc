// The AT keyboard as a child of the keyboard controller's bus: unit 0
// reuses the console keyboard set up before the bus attached.

#include "dev/atkbdc/atkbd.h"
#include "dev/atkbdc/atkbdc.h"
#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/bus_if.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Ties the keyboard driver to the controller's bus: identify adds the child, probe checks that the
// interrupt can be had, and attach sets up the keyboard and then its handler. The keyboard is the
// handler's argument, so it has to exist first. Resume finds it again through the keyboard
// registry, as the softc holds only the interrupt's resource and cookie.
constexpr int ATKBD_IRQ = 1;
constexpr int ATKBD_INTR_TTY = 0x1;	// the terminal interrupt class (sys/interrupt.h)

struct atkbd_softc {
	resource *intr;
	void *ih;
};

int
hinted_irq(device_t dev)
{
	int irq = ATKBD_IRQ;
	// A missing, zero or negative hint falls back to IRQ 1.
	if (resource_int_value("atkbd", device_get_unit(dev), "irq", &irq) != 0 || irq <= 0)
		irq = ATKBD_IRQ;
	return irq;
}

resource *
alloc_irq(device_t dev, int flags)
{
	int rid = KBDC_RID_KBD;
	int irq = hinted_irq(dev);
	// Equal start and end with a count of 1 ask for exactly this interrupt.
	return bus_alloc_resource(dev, SYS_RES_IRQ, &rid, u_long(irq), u_long(irq), 1, flags);
}

void
atkbdintr(void *arg)
{
	keyboard_t *kbd = static_cast<keyboard_t *>(arg);
	(void)kbd_switch(kbd)->intr(kbd, nullptr);
}

void
atkbdidentify(driver_t *, device_t parent)
{
	int unit = device_get_unit(parent);
	// Identify may run more than once, so an existing child is not added again.
	if (resource_disabled("atkbd", unit) == 0 && device_find_child(parent, "atkbd", unit) == nullptr)
		(void)BUS_ADD_CHILD(parent, 0, "atkbd", unit);
}

int
atkbdprobe(device_t dev)
{
	device_set_desc(dev, "AT Keyboard");
	resource *r = alloc_irq(dev, RF_SHAREABLE);
	if (r == nullptr) {
		if (bootverbose)
			device_printf(dev, "unable to allocate IRQ\n");
		return ENXIO;
	}
	// Read before the release, after which r must not be used. Probe keeps nothing; attach
	// allocates the interrupt anew.
	int irq = int(rman_get_start(r));
	bus_release_resource(dev, SYS_RES_IRQ, KBDC_RID_KBD, r);
	return atkbd_probe_unit(device_get_unit(dev), device_get_unit(device_get_parent(dev)), irq,
				device_get_flags(dev));
}

int
atkbdattach(device_t dev)
{
	atkbd_softc *sc = static_cast<atkbd_softc *>(device_get_softc(dev));
	keyboard_t *kbd = nullptr;
	int error = atkbd_attach_unit(device_get_unit(dev), &kbd,
				      device_get_unit(device_get_parent(dev)), hinted_irq(dev),
				      device_get_flags(dev));
	if (error != 0)
		return error;
	sc->intr = alloc_irq(dev, RF_SHAREABLE | RF_ACTIVE);
	if (sc->intr == nullptr)
		return ENXIO;
	error = bus_setup_intr(dev, sc->intr, ATKBD_INTR_TTY, atkbdintr, kbd, &sc->ih);
	if (error != 0) {
		bus_release_resource(dev, SYS_RES_IRQ, KBDC_RID_KBD, sc->intr);
		// Cleared so that the softc does not point to a released resource.
		sc->intr = nullptr;
	}
	return error;
}

int
atkbdresume(device_t dev)
{
	int unit = device_get_unit(dev);
	keyboard_t *kbd = kbd_get_keyboard(kbd_find_keyboard("atkbd", unit));
	if (kbd == nullptr)
		return 0;
	// For unit 0, clearing just this flag makes init repeat the hardware setup while probing and
	// registration are skipped.
	kbd->kb_flags &= ~KB_INITIALIZED;
	int args[2] = {device_get_unit(device_get_parent(dev)), hinted_irq(dev)};
	(void)kbd_switch(kbd)->init(unit, &kbd, args, device_get_flags(dev));
	// Keys released during the suspend were not seen, so held shifts are forgotten; the locks
	// stay.
	kbd_switch(kbd)->clear_state(kbd);
	return 0;
}

kobj_method atkbd_methods[] = {
	KOBJMETHOD(device_identify, atkbdidentify),
	KOBJMETHOD(device_probe, atkbdprobe),
	KOBJMETHOD(device_attach, atkbdattach),
	KOBJMETHOD(device_resume, atkbdresume),
	KOBJMETHOD_END,
};

devclass_t atkbd_devclass;

} // namespace

constinit driver_t atkbd_driver = {"atkbd", atkbd_methods, sizeof(atkbd_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(atkbd, atkbdc, ::kernel::atkbd_driver, ::kernel::atkbd_devclass, nullptr, nullptr);
