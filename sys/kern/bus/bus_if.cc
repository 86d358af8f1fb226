// The bus interface's method descriptors and their defaults.

#include "sys/bus_if.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// Defines a descriptor and a default entry for each bus method, the two pointing at each other, so
// that a call on a bus without its own implementation can fall back to the default. The defaults
// are the error method, a bus_generic function or, for allocation, a function returning null. The
// casts in the macro drop the signature, so the compiler does not check a default against its
// method.
resource *
null_alloc_resource(device_t, device_t, int, int *, u_long, u_long, u_long, u_int)
{
	return nullptr;
}

} // namespace

// The interface's methods by name; each becomes the descriptor
// bus_NAME_desc with its default entry.
#define BUS_METHOD(NAME, DEFAULT)                                             \
	extern kobjop_desc bus_##NAME##_desc;                                 \
	static kobj_method bus_##NAME##_default = {&bus_##NAME##_desc,        \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))}; \
	kobjop_desc bus_##NAME##_desc = {0, &bus_##NAME##_default}

BUS_METHOD(print_child, bus_generic_print_child);
BUS_METHOD(probe_nomatch, kobj_error_method);
BUS_METHOD(read_ivar, kobj_error_method);
BUS_METHOD(write_ivar, kobj_error_method);
BUS_METHOD(child_detached, kobj_error_method);
BUS_METHOD(driver_added, bus_generic_driver_added);
BUS_METHOD(add_child, kobj_error_method);
// This method returns a pointer, and a caller would take the error method's ENXIO for a resource,
// so its default returns null instead.
BUS_METHOD(alloc_resource, null_alloc_resource);
BUS_METHOD(activate_resource, kobj_error_method);
BUS_METHOD(deactivate_resource, kobj_error_method);
BUS_METHOD(release_resource, kobj_error_method);
BUS_METHOD(setup_intr, kobj_error_method);
BUS_METHOD(teardown_intr, kobj_error_method);
BUS_METHOD(set_resource, kobj_error_method);
BUS_METHOD(get_resource, kobj_error_method);
BUS_METHOD(delete_resource, kobj_error_method);
BUS_METHOD(get_resource_list, bus_generic_get_resource_list);
BUS_METHOD(child_present, bus_generic_child_present);
BUS_METHOD(child_pnpinfo_str, kobj_error_method);
BUS_METHOD(child_location_str, kobj_error_method);
BUS_METHOD(config_intr, bus_generic_config_intr);

} // namespace kernel
