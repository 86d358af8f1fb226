// The bus interface's method descriptors and their defaults.

#include "sys/bus_if.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// Defines a descriptor for each bus method together with the implementation used when a driver
// supplies none. Most defaults either report an error or call a bus_generic function. Resource
// allocation needs its own default because callers expect a pointer: an error number would pass
// for a valid resource, so it returns null.
resource *
null_alloc_resource(device_t, device_t, int, int *, u_long, u_long, u_long, u_int)
{
	return nullptr;
}

} // namespace

// The descriptor and its default entry point at each other, so the descriptor is declared extern
// before the entry takes its address. The function is cast to the common kobjop_t type, so a
// caller must convert it back to the method's real signature.
#define BUS_METHOD(NAME, DEFAULT)                                             \
	extern kobjop_desc NAME##_desc;                                       \
	static kobj_method NAME##_default = {                                 \
	    &NAME##_desc, reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))};               \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

BUS_METHOD(bus_print_child, bus_generic_print_child);
BUS_METHOD(bus_probe_nomatch, kobj_error_method);
BUS_METHOD(bus_read_ivar, kobj_error_method);
BUS_METHOD(bus_write_ivar, kobj_error_method);
BUS_METHOD(bus_child_detached, kobj_error_method);
BUS_METHOD(bus_driver_added, bus_generic_driver_added);
BUS_METHOD(bus_add_child, kobj_error_method);
BUS_METHOD(bus_alloc_resource, null_alloc_resource);
BUS_METHOD(bus_activate_resource, kobj_error_method);
BUS_METHOD(bus_deactivate_resource, kobj_error_method);
BUS_METHOD(bus_release_resource, kobj_error_method);
BUS_METHOD(bus_setup_intr, kobj_error_method);
BUS_METHOD(bus_teardown_intr, kobj_error_method);
BUS_METHOD(bus_set_resource, kobj_error_method);
BUS_METHOD(bus_get_resource, kobj_error_method);
BUS_METHOD(bus_delete_resource, kobj_error_method);
BUS_METHOD(bus_get_resource_list, bus_generic_get_resource_list);
BUS_METHOD(bus_child_present, bus_generic_child_present);
BUS_METHOD(bus_child_pnpinfo_str, kobj_error_method);
BUS_METHOD(bus_child_location_str, kobj_error_method);
BUS_METHOD(bus_config_intr, bus_generic_config_intr);

} // namespace kernel
