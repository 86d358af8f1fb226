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
#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

// The probe only reads the status port, 0x60 + 4 = 0x64, and sends no command, so a keyboard the
// console already uses is not disturbed.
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
	// The handle is static and exists for unit 0 only, so any other unit stops here. The console
	// may already have set it up through atkbdc_configure.
	KBDC kbdc = atkbdc_get_softc(device_get_unit(dev));
	if (kbdc == nullptr)
		return ENOMEM;
	int port = 0;
	if (resource_int_value("atkbdc", device_get_unit(dev), "port", &port) != 0 || port <= 0)
		port = IO_KBD;
	// atkbdc_setup clears the queues and the cached command byte only while data_port is still 0.
	// After an early console set-up this call therefore just stores the ports again and keeps
	// bytes already queued.
	if (int error = atkbdc_attach_unit(device_get_unit(dev), kbdc, u_int(port),
					   u_int(port) + KBD_STATUS_OFFSET))
		return error;
	// The keyboard and the mouse add themselves as children.
	(void)bus_generic_probe(dev);
	// This comes after the probe pass because it works on the children that exist by then;
	// psmidentify, for one, adds the mouse during that pass.
	return bus_generic_attach(dev);
}

// Each child keeps the ranges it may use, so that another driver (the
// mouse port of plug-and-play data) can set a child's interrupt before
// the child is probed.
struct atkbdc_child {
	resource_list resources;
};

device_t
atkbdc_add_child(device_t bus, int order, const char *name, int unit)
{
	// Allocated before the child, so running out of memory leaves no child behind. M_NOWAIT can
	// return null.
	auto *ivars = static_cast<atkbdc_child *>(malloc(sizeof(atkbdc_child), M_BUS,
							 M_NOWAIT | M_ZERO));
	if (ivars == nullptr)
		return nullptr;
	resource_list_init(&ivars->resources);
	device_t child = device_add_child_ordered(bus, order, name, unit);
	if (child == nullptr) {
		// No child took the record over, so it is freed here.
		free(ivars, M_BUS);
		return nullptr;
	}
	// From now on atkbdc_get_resource_list finds the record through the child.
	device_set_ivars(child, ivars);
	return child;
}

resource_list *
atkbdc_get_resource_list(device_t bus, device_t child)
{
	// Only direct children carry an atkbdc_child. The ivars of a deeper descendant belong to
	// another bus, and the cast below would misread them.
	if (device_get_parent(child) != bus)
		return nullptr;
	auto *ivars = static_cast<atkbdc_child *>(device_get_ivars(child));
	return ivars != nullptr ? &ivars->resources : nullptr;
}

resource *
atkbdc_alloc_resource(device_t bus, device_t child, int type, int *rid, u_long start,
		      u_long end, u_long count, u_int flags)
{
	resource_list *rl = atkbdc_get_resource_list(bus, child);
	if (rl == nullptr)
		return bus_generic_alloc_resource(bus, child, type, rid, start, end, count, flags);
	// A driver naming its own range records it first.
	if (!(start == 0UL && end == ~0UL) && resource_list_find(rl, type, *rid) == nullptr)
		resource_list_add(rl, type, *rid, start, end, count);
	// A request for 0 to ~0 names no range, and the recorded entry supplies it: psmattach gets its
	// interrupt this way. An entry already recorded for the same type and rid is not replaced by
	// the caller's range.
	return resource_list_alloc(rl, bus, child, type, rid, start, end, count, flags);
}

int
atkbdc_release_resource(device_t bus, device_t child, int type, int rid, resource *r)
{
	resource_list *rl = atkbdc_get_resource_list(bus, child);
	if (rl == nullptr)
		return bus_generic_release_resource(bus, child, type, rid, r);
	// A resource allocated through the list must go back through it, so that its entry no longer
	// holds the resource.
	return resource_list_release(rl, bus, child, type, rid, r);
}

} // namespace

namespace {

// The bus_generic_rl_* entries work on the list that bus_get_resource_list returns, so they depend
// on that entry. Through them psmidentify reads and sets the mouse's interrupt.
kobj_method atkbdc_isa_methods[] = {
	KOBJMETHOD(device_probe, atkbdc_isa_probe),
	KOBJMETHOD(device_attach, atkbdc_isa_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_add_child, atkbdc_add_child),
	KOBJMETHOD(bus_get_resource_list, atkbdc_get_resource_list),
	KOBJMETHOD(bus_set_resource, bus_generic_rl_set_resource),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_delete_resource, bus_generic_rl_delete_resource),
	KOBJMETHOD(bus_alloc_resource, atkbdc_alloc_resource),
	KOBJMETHOD(bus_release_resource, atkbdc_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD_END,
};

devclass_t atkbdc_devclass;

} // namespace

// The softc size is 0 because the controller's state lives in the static handle from
// atkbdc_get_softc, not in memory of the bus.
constinit driver_t atkbdc_isa_driver = {"atkbdc", atkbdc_isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

// The name atkbdc is also the bus name under which the mouse driver registers, so the two must
// match.
DRIVER_MODULE(atkbdc, isa, ::kernel::atkbdc_isa_driver, ::kernel::atkbdc_devclass, nullptr, nullptr);
