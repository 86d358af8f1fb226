// The root bus: the device every other hangs under, made by the first
// module of the driver stage, and the walk that configures its children.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

// Creates the root of the device tree at module load and answers the requests that climb all the
// way up to it. The root is never probed: the load handler binds its driver and sets its state by
// hand. root_bus_configure then probes and attaches the children, so it must run after the load.
device_t root_bus;
devclass_t root_devclass;

namespace {

// Leaves out the "on" footer, so children of the root show no parent.
int
root_print_child(device_t dev, device_t child)
{
	int retval = bus_print_child_header(dev, child);
	retval += printf("\n");
	return retval;
}

int
root_ivar_enoent(device_t, device_t, int, uintptr_t)
{
	return ENOENT;
}

int
root_setup_intr(device_t, device_t, resource *, int, driver_intr_t *, void *, void **)
{
	// An interrupt request that gets this far was handled by no bus on the way up.
	panic("root_setup_intr");
}

int
root_child_present(device_t, device_t)
{
	return -1;
}

kobj_method root_methods[] = {
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_print_child, root_print_child),
	KOBJMETHOD(bus_read_ivar, root_ivar_enoent),
	KOBJMETHOD(bus_write_ivar, root_ivar_enoent),
	KOBJMETHOD(bus_setup_intr, root_setup_intr),
	KOBJMETHOD(bus_child_present, root_child_present),
	KOBJMETHOD_END,
};

} // namespace

static kobj_ops null_ops;

constinit driver_t root_driver = {"root", root_methods, 0, nullptr, 0, nullptr};

int
root_bus_module_handler(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		// The list must be ready before device_make_root appends to it.
		bus_data_devices.init();
		// Driverless devices come and go; their class stays compiled.
		kobj_class_compile_static(&null_class, &null_ops);
		kobj_class_compile(&root_driver);
		root_bus = device_make_root("root", 0);
		if (root_bus == nullptr)
			panic("root_bus_module_handler: cannot create the root bus");
		device_set_desc(root_bus, "System root bus");
		// Binding comes before the state change, since device_set_driver refuses an attached
		// device.
		if (device_set_driver(root_bus, &root_driver) != 0)
			panic("root_bus_module_handler: cannot bind the root bus");
		root_bus->state = DS_ATTACHED;
		// Nothing needs creating here: making the device by name already created its class.
		root_devclass = devclass_find_internal("root", nullptr, false);
		devinit();
		return 0;
	case MOD_SHUTDOWN:
		device_shutdown(root_bus);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

static moduledata_t root_bus_mod = {"rootbus", root_bus_module_handler, nullptr};
DECLARE_MODULE(rootbus, root_bus_mod, SI_SUB_DRIVERS, SI_ORDER_FIRST);

// Results are ignored, so one child's failure does not stop the others.
void
root_bus_configure()
{
	for (device_t dev = root_bus->children.first(); dev != nullptr;
	    dev = device_list_t::next(dev))
		device_probe_and_attach(dev);
}

} // namespace kernel
