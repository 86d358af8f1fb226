// The legacy bus: the PC platform without ACPI. It carries a CPU device
// per processor, the host-to-PCI bridges and the PCI interrupt router,
// and the connection points for EISA and ISA.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/pcpu.h"
#include "sys/systm.h"

namespace kernel {

// Provides the root bus for devices on a PC where no ACPI device is alive. legacy_identify adds
// the bus to its parent, legacy_probe gives way to ACPI, and legacy_attach creates the processors,
// lets other drivers add their children, and finally fills in EISA and ISA where they are still
// absent. Children made through legacy_add_child carry a legacy_device as their ivars, which holds
// the PCI bus number that the ivar methods read and write.
MALLOC_DEFINE(M_LEGACYDEV, "legacydrv", "legacy system device");

namespace {

enum : int { LEGACY_IVAR_PCIBUS = 0 };

struct legacy_device {
	int lg_pcibus;		// behind a host bridge; -1 when not set
};

void
legacy_identify(driver_t *, device_t parent)
{
	if (BUS_ADD_CHILD(parent, 1, "legacy", 0) == nullptr)
		panic("legacy: could not attach");
}

int
legacy_probe(device_t dev)
{
	// Existence is not enough: an acpi device that failed to probe is not alive and leaves the
	// machine to this bus.
	device_t acpi = devclass_get_device(devclass_find("acpi"), 0);
	if (acpi != nullptr && device_is_alive(acpi))
		return ENXIO;
	device_set_desc(dev, "legacy system");
	device_quiet(dev);
	return 0;
}

// Adds name unit 0 unless it exists, and probes it at once.
void
legacy_add_bridge_point(device_t dev, const char *name, const char *failmsg)
{
	// A bridge driver may have created unit 0 during the generic attach, so legacy_attach calls
	// this last and an existing device is kept.
	if (devclass_get_device(devclass_find(name), 0) != nullptr)
		return;
	device_t child = BUS_ADD_CHILD(dev, 0, name, 0);
	if (child == nullptr)
		panic("%s", failmsg);
	device_probe_and_attach(child);
}

int
legacy_attach(device_t dev)
{
	// mp_maxid is itself a valid id, and ids may have gaps: with mp_maxid 2 and all_cpus 5, cpu0
	// and cpu2 are added and id 1 is skipped.
	for (int id = 0; id <= mp_maxid; id++) {
		if ((all_cpus & (1u << id)) == 0)
			continue;
		device_t child = BUS_ADD_CHILD(dev, 0, "cpu", id);
		if (child == nullptr)
			panic("legacy_attach cpu");
		device_probe_and_attach(child);
	}
	// The generic probe lets drivers for this bus identify and add their devices, which the
	// generic attach then probes and attaches.
	bus_generic_probe(dev);
	bus_generic_attach(dev);
	legacy_add_bridge_point(dev, "eisa", "legacy_attach eisa");
	legacy_add_bridge_point(dev, "isa", "legacy_attach isa");
	return 0;
}

int
legacy_print_child(device_t bus, device_t child)
{
	auto *atdev = static_cast<legacy_device *>(device_get_ivars(child));
	int retval = bus_print_child_header(bus, child);
	if (atdev != nullptr && atdev->lg_pcibus != -1)
		retval += printf(" pcibus %d", atdev->lg_pcibus);
	retval += printf(" on motherboard\n");
	return retval;
}

device_t
legacy_add_child(device_t bus, int order, const char *name, int unit)
{
	auto *atdev = static_cast<legacy_device *>(malloc(sizeof(legacy_device), M_LEGACYDEV,
	    M_NOWAIT | M_ZERO));
	if (atdev == nullptr)
		return nullptr;
	// Zero is a real PCI bus number, so an unset one needs a value of its own.
	atdev->lg_pcibus = -1;
	device_t child = device_add_child_ordered(bus, order, name, unit);
	if (child == nullptr) {
		// No device owns the block yet, so it has to be released here.
		free(atdev, M_LEGACYDEV);
		return nullptr;
	}
	device_set_ivars(child, atdev);
	return child;
}

int
legacy_read_ivar(device_t, device_t child, int which, uintptr_t *result)
{
	auto *atdev = static_cast<legacy_device *>(device_get_ivars(child));
	if (which != LEGACY_IVAR_PCIBUS || atdev == nullptr)
		return ENOENT;
	*result = static_cast<uintptr_t>(atdev->lg_pcibus);
	return 0;
}

int
legacy_write_ivar(device_t, device_t child, int which, uintptr_t value)
{
	auto *atdev = static_cast<legacy_device *>(device_get_ivars(child));
	if (which != LEGACY_IVAR_PCIBUS || atdev == nullptr)
		return ENOENT;
	// The value narrows back to int, so an unset -1 that was read as 0xffffffff is stored as -1
	// again.
	atdev->lg_pcibus = static_cast<int>(value);
	return 0;
}

// Resource and interrupt requests of the children go to the generic methods, which pass them up to
// the parent bus. Printing, adding children and the ivars are handled here.
kobj_method legacy_methods[] = {
	KOBJMETHOD(device_identify, legacy_identify),
	KOBJMETHOD(device_probe, legacy_probe),
	KOBJMETHOD(device_attach, legacy_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_print_child, legacy_print_child),
	KOBJMETHOD(bus_add_child, legacy_add_child),
	KOBJMETHOD(bus_read_ivar, legacy_read_ivar),
	KOBJMETHOD(bus_write_ivar, legacy_write_ivar),
	KOBJMETHOD(bus_alloc_resource, bus_generic_alloc_resource),
	KOBJMETHOD(bus_release_resource, bus_generic_release_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, bus_generic_setup_intr),
	KOBJMETHOD(bus_teardown_intr, bus_generic_teardown_intr),
	KOBJMETHOD_END,
};

} // namespace

devclass_t legacy_devclass;
// constinit rejects a dynamic initialiser, so the driver is complete before any start-up code can
// use it.
constinit driver_t legacy_driver = {"legacy", legacy_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(legacy, nexus, ::kernel::legacy_driver, ::kernel::legacy_devclass, nullptr,
    nullptr);
