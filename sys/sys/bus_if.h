/*
 * Turns calls on a bus device into method dispatch. Each inline wrapper hands device_call the bus,
 * the address of one method descriptor and the remaining arguments, with the method's function
 * type as template argument. The wrappers keep no state and check nothing, so results and errors
 * are whatever the chosen method returns. Resource calls build on one another: allocation yields
 * the resource that activation, interrupt setup and release then take, and interrupt setup yields
 * the cookie that teardown needs.
 */
#pragma once
// The bus interface: the methods a bus implements for its children. child
// is the requesting device, a grandchild when a request is passed up.

#include "sys/device_if.h"

namespace kernel {

// The address of a descriptor selects the method, so each needs exactly one definition in the
// program. Nothing here ties a descriptor to its function type; a new method needs both, and its
// wrapper must name the matching pair.
extern kobjop_desc bus_print_child_desc;
extern kobjop_desc bus_probe_nomatch_desc;
extern kobjop_desc bus_read_ivar_desc;
extern kobjop_desc bus_write_ivar_desc;
extern kobjop_desc bus_child_detached_desc;
extern kobjop_desc bus_driver_added_desc;
extern kobjop_desc bus_add_child_desc;
extern kobjop_desc bus_alloc_resource_desc;
extern kobjop_desc bus_activate_resource_desc;
extern kobjop_desc bus_deactivate_resource_desc;
extern kobjop_desc bus_release_resource_desc;
extern kobjop_desc bus_setup_intr_desc;
extern kobjop_desc bus_teardown_intr_desc;
extern kobjop_desc bus_set_resource_desc;
extern kobjop_desc bus_get_resource_desc;
extern kobjop_desc bus_delete_resource_desc;
extern kobjop_desc bus_get_resource_list_desc;
extern kobjop_desc bus_child_present_desc;
extern kobjop_desc bus_child_pnpinfo_str_desc;
extern kobjop_desc bus_child_location_str_desc;
extern kobjop_desc bus_config_intr_desc;

using bus_print_child_t = int(device_t dev, device_t child);
using bus_probe_nomatch_t = void(device_t dev, device_t child);
using bus_read_ivar_t = int(device_t dev, device_t child, int index, uintptr_t *result);
using bus_write_ivar_t = int(device_t dev, device_t child, int index, uintptr_t value);
using bus_child_detached_t = void(device_t dev, device_t child);
using bus_driver_added_t = void(device_t dev, driver_t *driver);
using bus_add_child_t = device_t(device_t dev, int order, const char *name, int unit);
using bus_alloc_resource_t = resource *(device_t dev, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags);
using bus_activate_resource_t = int(device_t dev, device_t child, int type, int rid,
    resource *r);
using bus_deactivate_resource_t = bus_activate_resource_t;
using bus_release_resource_t = bus_activate_resource_t;
using bus_setup_intr_t = int(device_t dev, device_t child, resource *irq, int flags,
    driver_intr_t *intr, void *arg, void **cookiep);
using bus_teardown_intr_t = int(device_t dev, device_t child, resource *irq, void *cookie);
using bus_set_resource_t = int(device_t dev, device_t child, int type, int rid,
    u_long start, u_long count);
using bus_get_resource_t = int(device_t dev, device_t child, int type, int rid,
    u_long *startp, u_long *countp);
using bus_delete_resource_t = void(device_t dev, device_t child, int type, int rid);
using bus_get_resource_list_t = resource_list *(device_t dev, device_t child);
using bus_child_present_t = int(device_t dev, device_t child);
using bus_child_pnpinfo_str_t = int(device_t dev, device_t child, char *buf, size_t buflen);
using bus_child_location_str_t = bus_child_pnpinfo_str_t;
using bus_config_intr_t = int(device_t dev, int irq, int trig, int pol);

// The int result goes back to the caller unchanged, whereas the void notifications below have no
// way to report failure.
static inline int BUS_PRINT_CHILD(device_t dev, device_t child)
{ return device_call<bus_print_child_t>(dev, &bus_print_child_desc, child); }
static inline void BUS_PROBE_NOMATCH(device_t dev, device_t child)
{ device_call<bus_probe_nomatch_t>(dev, &bus_probe_nomatch_desc, child); }
// The value comes back through result, and the return value is left for the status. result must
// point at a whole uintptr_t, since a narrower variable would be overrun by the store.
static inline int BUS_READ_IVAR(device_t dev, device_t child, int index, uintptr_t *result)
{ return device_call<bus_read_ivar_t>(dev, &bus_read_ivar_desc, child, index, result); }
// The value travels by value in a uintptr_t, wide enough for an integer or a pointer cast to it.
static inline int BUS_WRITE_IVAR(device_t dev, device_t child, int index, uintptr_t value)
{ return device_call<bus_write_ivar_t>(dev, &bus_write_ivar_desc, child, index, value); }
static inline void BUS_CHILD_DETACHED(device_t dev, device_t child)
{ device_call<bus_child_detached_t>(dev, &bus_child_detached_desc, child); }
// Takes no child: the subject is the driver, and the bus itself must work out which of its
// children are concerned.
static inline void BUS_DRIVER_ADDED(device_t dev, driver_t *driver)
{ device_call<bus_driver_added_t>(dev, &bus_driver_added_desc, driver); }
// Here too there is no child argument, because the child is the result. A unit of -1 leaves the
// number open.
static inline device_t BUS_ADD_CHILD(device_t dev, int order, const char *name, int unit)
{ return device_call<bus_add_child_t>(dev, &bus_add_child_desc, order, name, unit); }
// rid is a pointer, so the method can change it; the later calls take rid by value and must be
// given what *rid holds afterwards. start, end and count share one type, so swapping them compiles
// without complaint.
static inline resource *BUS_ALLOC_RESOURCE(device_t dev, device_t child, int type,
    int *rid, u_long start, u_long end, u_long count, u_int flags)
{
	return device_call<bus_alloc_resource_t>(dev, &bus_alloc_resource_desc, child,
	    type, rid, start, end, count, flags);
}
static inline int BUS_ACTIVATE_RESOURCE(device_t dev, device_t child, int type, int rid,
    resource *r)
{ return device_call<bus_activate_resource_t>(dev, &bus_activate_resource_desc, child, type, rid, r); }
// Activation, deactivation and release share one function type, so only the descriptor tells them
// apart and a mix-up would not be caught by the compiler.
static inline int BUS_DEACTIVATE_RESOURCE(device_t dev, device_t child, int type, int rid,
    resource *r)
{ return device_call<bus_deactivate_resource_t>(dev, &bus_deactivate_resource_desc, child, type, rid, r); }
// type and rid must describe the same resource as r, as they did when it was allocated.
static inline int BUS_RELEASE_RESOURCE(device_t dev, device_t child, int type, int rid,
    resource *r)
{ return device_call<bus_release_resource_t>(dev, &bus_release_resource_desc, child, type, rid, r); }
// The method stores a handle through cookiep. Keep it for as long as the handler is installed,
// because teardown identifies the handler by it.
static inline int BUS_SETUP_INTR(device_t dev, device_t child, resource *irq, int flags,
    driver_intr_t *intr, void *arg, void **cookiep)
{
	return device_call<bus_setup_intr_t>(dev, &bus_setup_intr_desc, child, irq, flags,
	    intr, arg, cookiep);
}
// Takes the cookie itself, not its address, along with the same irq resource given at setup. Call
// it before releasing that resource.
static inline int BUS_TEARDOWN_INTR(device_t dev, device_t child, resource *irq, void *cookie)
{ return device_call<bus_teardown_intr_t>(dev, &bus_teardown_intr_desc, child, irq, cookie); }
// The range is given as start and count, without an end: start 0x3f8 with count 8 covers 0x3f8 to
// 0x3ff.
static inline int BUS_SET_RESOURCE(device_t dev, device_t child, int type, int rid,
    u_long start, u_long count)
{ return device_call<bus_set_resource_t>(dev, &bus_set_resource_desc, child, type, rid, start, count); }
static inline int BUS_GET_RESOURCE(device_t dev, device_t child, int type, int rid,
    u_long *startp, u_long *countp)
{ return device_call<bus_get_resource_t>(dev, &bus_get_resource_desc, child, type, rid, startp, countp); }
// Returns nothing, so a caller cannot learn from it whether an entry existed.
static inline void BUS_DELETE_RESOURCE(device_t dev, device_t child, int type, int rid)
{ device_call<bus_delete_resource_t>(dev, &bus_delete_resource_desc, child, type, rid); }
static inline resource_list *BUS_GET_RESOURCE_LIST(device_t dev, device_t child)
{ return device_call<bus_get_resource_list_t>(dev, &bus_get_resource_list_desc, child); }
static inline int BUS_CHILD_PRESENT(device_t dev, device_t child)
{ return device_call<bus_child_present_t>(dev, &bus_child_present_desc, child); }
// The caller owns buf and passes its full size in len, which is the method's only bound on what it
// may write.
static inline int BUS_CHILD_PNPINFO_STR(device_t dev, device_t child, char *buf, size_t len)
{ return device_call<bus_child_pnpinfo_str_t>(dev, &bus_child_pnpinfo_str_desc, child, buf, len); }
static inline int BUS_CHILD_LOCATION_STR(device_t dev, device_t child, char *buf, size_t len)
{ return device_call<bus_child_location_str_t>(dev, &bus_child_location_str_desc, child, buf, len); }
// irq is a plain interrupt number here, not a resource as in interrupt setup, and no child is
// named.
static inline int BUS_CONFIG_INTR(device_t dev, int irq, int trig, int pol)
{ return device_call<bus_config_intr_t>(dev, &bus_config_intr_desc, irq, trig, pol); }

} // namespace kernel
