// The video console's ISA device: its probe and attachment, the shown
// screen across a suspend, and the renderers and emulator compiled in,
// registered as modules.

#include "dev/syscons/sc_render.h"
#include "dev/syscons/scterm_sc.h"
#include "dev/syscons/syscons.h"
#include "isa/isavar.h"
#include "sys/bus.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/synch.h"

namespace kernel {

namespace {

// The console's device, unless the hints place one (or made it already).
void
scidentify(driver_t *, device_t parent)
{
	isa_identify_unit(parent, ISA_ORDER_SPECULATIVE, "sc", 0);
}

int
scprobe(device_t dev)
{
	// A plug-and-play node is some other device's.
	uintptr_t vendor = 0;
	if (BUS_READ_IVAR(device_get_parent(dev), dev, ISA_IVAR_VENDORID, &vendor) == 0 &&
	    vendor != 0)
		return ENXIO;
	device_set_desc(dev, "System console");
	return sc_probe_unit(device_get_unit(dev), device_get_flags(dev));
}

int
scattach(device_t dev)
{
	return sc_attach_unit(device_get_unit(dev), device_get_flags(dev));
}

// The screen shown before a suspend, shown again after the resume.
int sc_suspend_shown;

// The first screen comes to the front while the machine sleeps (a
// process-controlled screen may take a few tries to let go).
int
scsuspend(device_t)
{
	sc_softc *sc = &sc_console;
	sc_suspend_shown = sc->cur;
	if (sc_no_suspend_vtswitch)
		return 0;
	for (int tries = 0; tries < 11; tries++) {
		(void)sc_switch_scr(sc, 0);
		if (!sc->switch_in_progress)
			break;
		(void)tsleep(&sc_suspend_shown, PZERO, "scsuspend", 100);
	}
	return 0;
}

int
scresume(device_t)
{
	if (!sc_no_suspend_vtswitch)
		(void)sc_switch_scr(&sc_console, sc_suspend_shown);
	return 0;
}

kobj_method sc_methods[] = {
	KOBJMETHOD(device_identify, scidentify),
	KOBJMETHOD(device_probe, scprobe),
	KOBJMETHOD(device_attach, scattach),
	KOBJMETHOD(device_suspend, scsuspend),
	KOBJMETHOD(device_resume, scresume),
	KOBJMETHOD_END,
};

devclass_t sc_devclass;

} // namespace

constinit driver_t sc_isa_driver = {"sc", sc_methods, 0, nullptr, 0, nullptr};

// The renderers and the emulator compiled in, registered as modules.
moduledata_t scrndr_vga_mod = {"scrndr-vga", scrndr_vga_event, nullptr};
moduledata_t scterm_sc_mod = {"scterm-sc", scterm_sc_event, nullptr};
DECLARE_MODULE(scrndr_vga, scrndr_vga_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);
DECLARE_MODULE(scterm_sc, scterm_sc_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel

DRIVER_MODULE(sc, isa, ::kernel::sc_isa_driver, ::kernel::sc_devclass, nullptr, nullptr);
