// The i8042 keyboard controller on ISA: a bus whose children are the AT
// keyboard and the PS/2 mouse.

#include "dev/atkbdc/atkbdc.h"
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

int
atkbdc_isa_probe(device_t dev)
{
	if (inb(IO_KBD + KBD_STATUS_OFFSET) == 0xff)
		return ENXIO;	// nothing decodes the port
	device_set_desc(dev, "Keyboard controller (i8042)");
	return 0;
}

int
atkbdc_isa_attach(device_t dev)
{
	KBDC kbdc = atkbdc_get_softc(device_get_unit(dev));
	if (kbdc == nullptr)
		return ENOMEM;
	int port = 0;
	if (resource_int_value("atkbdc", device_get_unit(dev), "port", &port) != 0 || port <= 0)
		port = IO_KBD;
	if (int error = atkbdc_attach_unit(device_get_unit(dev), kbdc, u_int(port),
					   u_int(port) + KBD_STATUS_OFFSET))
		return error;
	// The keyboard and the mouse add themselves as children.
	(void)bus_generic_probe(dev);
	return bus_generic_attach(dev);
}

} // namespace

namespace {

kobj_method atkbdc_isa_methods[] = {
	KOBJMETHOD(device_probe, atkbdc_isa_probe),
	KOBJMETHOD(device_attach, atkbdc_isa_attach),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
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
