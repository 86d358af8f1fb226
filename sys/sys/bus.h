/*
 * Loading a module declared with DRIVER_MODULE puts its driver on the devclass of a bus, where
 * probing finds it for that bus's children. A child then moves from probe to attach, and its
 * driver's attach routine asks for resources through the bus_* calls. These go to the parent bus,
 * which can answer from the child's resource_list or pass the request up the tree through a
 * bus_generic_* method. Teardown runs the other way: interrupt handlers go first, then resources,
 * then the device. Tree walkers compare bus_data_generation with the value they started from to
 * notice a change.
 */
#pragma once
// The device tree: devices, the devclasses that number them and the
// drivers that attach to them, plus the resource lists buses keep for
// their children and the calls drivers make on their parent bus.
//
// The tree, the devclasses and the generation counter have no lock of
// their own: they are changed from start-up configuration, module events
// and drivers' own routines, which the kernel serialises.

#include "sys/interrupt.h"	// the interrupt handler flags
#include "sys/kobj.h"
#include "sys/module.h"
#include "sys/rman.h"
#include "sys/types.h"

namespace kernel {

struct device;
using device_t = device *;
struct devclass;
using devclass_t = devclass *;
using driver_t = kobj_class;
struct sysctl_ctx_list;
struct sysctl_oid;

// The values ascend with progress, so a test such as state >= DS_ALIVE takes in 1, 2 and 3 and
// leaves out 0.
enum device_state_t : int {
	DS_NOTPRESENT = 0,
	DS_ALIVE = 1,
	DS_ATTACHED = 2,
	DS_BUSY = 3,
};

// Resource types.
enum : int {
	SYS_RES_IRQ = 1,
	SYS_RES_DRQ = 2,
	SYS_RES_MEMORY = 3,
	SYS_RES_IOPORT = 4,
};


// One range a child may use, and the resource it holds through it.
struct resource_list_entry {
	resource_list_entry *link;	// next entry
	int type;
	// Type and rid together are the key of an entry, so an IRQ and a memory range may both use rid
	// 0.
	int rid;
	resource *res;			// allocated through this entry, or null
	// The range includes end: eight ports from 0x3f8 have start 0x3f8, end 0x3ff and count 8.
	// Where only start and count are given, as in bus_set_resource, end is start + count - 1.
	u_long start;
	u_long end;
	u_long count;
};
// Seven 4-byte fields make 28, so this holds only where pointers and u_long are 4 bytes wide; with
// 8-byte ones the size would be 48.
static_assert(sizeof(resource_list_entry) == 28);

struct resource_list {
	resource_list_entry *first;
	// An empty list has no last entry, so this must then hold the address of first for an append
	// through it to work. For the same reason a plain copy of an empty list would still append to
	// the original.
	resource_list_entry **last;	// address of the last entry's link
};

// The record a driver module hands to driver_module_handler.
struct driver_module_data {
	// DRIVER_MODULE fills this record by position, so the order of the fields must match the order
	// in the macro.
	int (*dmd_chainevh)(module_t mod, int what, void *arg);
	void *dmd_chainarg;
	const char *dmd_busname;
	driver_t *dmd_driver;
	// Points at the driver's own variable rather than holding a devclass, because the record is a
	// static initializer and the devclass is stored there when the module loads.
	devclass_t *dmd_devclass;
};

extern u_int bus_data_generation;
extern device_t root_bus;
extern devclass_t root_devclass;
extern int debug_mpsafenet;

// Devclasses.
devclass_t devclass_find(const char *classname);
devclass_t devclass_create(const char *classname);
[[nodiscard]] int devclass_add_driver(devclass_t dc, driver_t *driver);
[[nodiscard]] int devclass_delete_driver(devclass_t busclass, driver_t *driver);
[[nodiscard]] int devclass_quiesce_driver(devclass_t busclass, driver_t *driver);
driver_t *devclass_find_driver(devclass_t dc, const char *classname);
const char *devclass_get_name(devclass_t dc);
device_t devclass_get_device(devclass_t dc, int unit);
void *devclass_get_softc(devclass_t dc, int unit);
// The lists are malloc'ed (type "temp") and owned by the caller.
[[nodiscard]] int devclass_get_devices(devclass_t dc, device_t **listp, int *countp);
[[nodiscard]] int devclass_get_drivers(devclass_t dc, driver_t ***listp, int *countp);
int devclass_get_count(devclass_t dc);
// Units may have gaps, so this is a bound for a loop over units and not a number of devices. With
// devices at units 0 and 3 the count is 2, and the loop has to skip the null results for 1 and 2.
int devclass_get_maxunit(devclass_t dc);
int devclass_find_free_unit(devclass_t dc, int unit);
void devclass_set_parent(devclass_t dc, devclass_t pdc);
devclass_t devclass_get_parent(devclass_t dc);
sysctl_ctx_list *devclass_get_sysctl_ctx(devclass_t dc);
sysctl_oid *devclass_get_sysctl_tree(devclass_t dc);

// Devices.
device_t device_add_child(device_t dev, const char *name, int unit);
// Children are kept in ascending order value, which lets a bus have some probed before others. A
// unit of -1 leaves the choice of number to the devclass, and a null name lets any driver of the
// bus bid.
device_t device_add_child_ordered(device_t dev, int order, const char *name, int unit);
[[nodiscard]] int device_delete_child(device_t dev, device_t child);
device_t device_find_child(device_t dev, const char *classname, int unit);
int device_probe_and_attach(device_t dev);
// Each candidate driver's probe returns a bid: a positive value is an error, and among the rest
// the highest wins, so -20 beats -100 and 0 ends the search.
int device_probe_child(device_t bus, device_t child);
int device_attach(device_t dev);
int device_detach(device_t dev);
int device_quiesce(device_t dev);
int device_shutdown(device_t dev);
[[nodiscard]] int device_set_driver(device_t dev, driver_t *driver);
[[nodiscard]] int device_set_devclass(device_t dev, const char *classname);
[[nodiscard]] int device_set_unit(device_t dev, int unit);
void device_set_desc(device_t dev, const char *desc);
// Copies the string, so a buffer on the stack will do; device_set_desc keeps the pointer, and its
// string must outlive the device's use of it.
void device_set_desc_copy(device_t dev, const char *desc);
void device_set_softc(device_t dev, void *softc);
// Calls nest and each needs its own device_unbusy. While the count is above zero the device is
// DS_BUSY and device_detach refuses with EBUSY.
void device_busy(device_t dev);
void device_unbusy(device_t dev);
void device_enable(device_t dev);
void device_disable(device_t dev);
void device_quiet(device_t dev);
void device_verbose(device_t dev);
int device_is_quiet(device_t dev);
int device_is_enabled(device_t dev);
int device_is_alive(device_t dev);
int device_is_attached(device_t dev);
void device_set_flags(device_t dev, uint32_t flags);
uint32_t device_get_flags(device_t dev);
device_t device_get_parent(device_t dev);
[[nodiscard]] int device_get_children(device_t dev, device_t **listp, int *countp);
driver_t *device_get_driver(device_t dev);
devclass_t device_get_devclass(device_t dev);
const char *device_get_name(device_t dev);
const char *device_get_nameunit(device_t dev);
int device_get_unit(device_t dev);
const char *device_get_desc(device_t dev);
void *device_get_softc(device_t dev);
void *device_get_ivars(device_t dev);
void device_set_ivars(device_t dev, void *ivars);
device_state_t device_get_state(device_t dev);
sysctl_ctx_list *device_get_sysctl_ctx(device_t dev);
sysctl_oid *device_get_sysctl_tree(device_t dev);
int device_printf(device_t dev, const char *fmt, ...) __printflike(2, 3);
int device_print_prettyname(device_t dev);
int device_print_child(device_t dev, device_t child);
void switch_devices(devclass_t dc, int unit_a, int unit_b);
void set_dev_rebid_flag(device_t dev);

// Receives the driver_module_data as arg. DRIVER_MODULE(foo, pci, ...) names the module "foo_pci"
// and the bus "pci", so one driver can be declared for several buses without a clash of symbols.
int driver_module_handler(module_t mod, int what, void *arg);
int root_bus_module_handler(module_t mod, int what, void *arg);
void root_bus_configure();
int bus_data_generation_check(u_int generation);
void bus_data_generation_update();

// Resource lists.
void resource_list_init(resource_list *rl);
void resource_list_free(resource_list *rl);
// An entry that already has this type and rid is updated in place instead of being duplicated.
resource_list_entry *resource_list_add(resource_list *rl, int type, int rid,
    u_long start, u_long end, u_long count);
// Picks the first unused rid of the type, counting from 0, and returns it: with 0 and 1 taken the
// result is 2.
int resource_list_add_next(resource_list *rl, int type, u_long start, u_long end,
    u_long count);
resource_list_entry *resource_list_find(resource_list *rl, int type, int rid);
void resource_list_delete(resource_list *rl, int type, int rid);
void resource_list_purge(resource_list *rl);
// A request for the whole range, start 0 to end ~0, is replaced by the range of the matching
// entry. When child is not a direct child of bus, the request is passed up without using the list.
resource *resource_list_alloc(resource_list *rl, device_t bus, device_t child,
    int type, int *rid, u_long start, u_long end, u_long count, u_int flags);
[[nodiscard]] int resource_list_release(resource_list *rl, device_t bus,
    device_t child, int type, int rid, resource *res);
int resource_list_print_type(resource_list *rl, const char *name, int type,
    const char *format);

// Calls a driver makes on itself; each goes to its parent bus.
resource *bus_alloc_resource(device_t dev, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags);
[[nodiscard]] int bus_activate_resource(device_t dev, int type, int rid, resource *r);
int bus_deactivate_resource(device_t dev, int type, int rid, resource *r);
int bus_release_resource(device_t dev, int type, int rid, resource *r);
int bus_free_resource(device_t dev, int type, resource *r);
// The handler may run before this call returns, so whatever it reaches through arg, locks
// included, must be set up first. Keep the cookie, as bus_teardown_intr needs it together with the
// same resource.
[[nodiscard]] int bus_setup_intr(device_t dev, resource *r, int flags,
    driver_intr_t handler, void *arg, void **cookiep);
int bus_teardown_intr(device_t dev, resource *r, void *cookie);
[[nodiscard]] int bus_set_resource(device_t dev, int type, int rid, u_long start,
    u_long count);
[[nodiscard]] int bus_get_resource(device_t dev, int type, int rid, u_long *startp,
    u_long *countp);
// Returns the value itself, so a missing resource gives 0 and cannot be told from a range that
// starts at 0; use bus_get_resource where that matters.
u_long bus_get_resource_start(device_t dev, int type, int rid);
u_long bus_get_resource_count(device_t dev, int type, int rid);
void bus_delete_resource(device_t dev, int type, int rid);
int bus_child_present(device_t child);
int bus_child_pnpinfo_str(device_t child, char *buf, size_t buflen);
int bus_child_location_str(device_t child, char *buf, size_t buflen);
int bus_print_child_header(device_t dev, device_t child);
int bus_print_child_footer(device_t dev, device_t child);

// Generic methods for buses' tables.
int bus_generic_probe(device_t dev);
int bus_generic_attach(device_t dev);
int bus_generic_detach(device_t dev);
int bus_generic_shutdown(device_t dev);
int bus_generic_suspend(device_t dev);
int bus_generic_resume(device_t dev);
int bus_generic_print_child(device_t dev, device_t child);
int bus_generic_read_ivar(device_t dev, device_t child, int index, uintptr_t *result);
int bus_generic_write_ivar(device_t dev, device_t child, int index, uintptr_t value);
resource_list *bus_generic_get_resource_list(device_t dev, device_t child);
void bus_generic_driver_added(device_t dev, driver_t *driver);
int bus_generic_setup_intr(device_t dev, device_t child, resource *irq, int flags,
    driver_intr_t intr, void *arg, void **cookiep);
int bus_generic_teardown_intr(device_t dev, device_t child, resource *irq, void *cookie);
// Hands the request to the parent of dev with child unchanged, so it climbs until a bus that
// manages the resource answers it.
resource *bus_generic_alloc_resource(device_t dev, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags);
int bus_generic_activate_resource(device_t dev, device_t child, int type, int rid,
    resource *r);
int bus_generic_deactivate_resource(device_t dev, device_t child, int type, int rid,
    resource *r);
int bus_generic_release_resource(device_t dev, device_t child, int type, int rid,
    resource *r);
int bus_generic_config_intr(device_t dev, int irq, int trig, int pol);
int bus_generic_child_present(device_t dev, device_t child);
int bus_generic_rl_get_resource(device_t dev, device_t child, int type, int rid,
    u_long *startp, u_long *countp);
int bus_generic_rl_set_resource(device_t dev, device_t child, int type, int rid,
    u_long start, u_long count);
void bus_generic_rl_delete_resource(device_t dev, device_t child, int type, int rid);
// The bus_generic_rl_* methods obtain the child's list from the bus's own get-resource-list
// method, so a bus that uses them has to supply one.
resource *bus_generic_rl_alloc_resource(device_t dev, device_t child, int type,
    int *rid, u_long start, u_long end, u_long count, u_int flags);
int bus_generic_rl_release_resource(device_t dev, device_t child, int type, int rid,
    resource *r);

// The device-event channel.
void devinit();
// Takes over data, which must come from malloc, and frees it once it has been read or dropped.
void devctl_queue_data(char *data);
void devctl_notify(const char *system, const char *subsystem, const char *type,
    const char *data);
void devadded(device_t dev);
void devremoved(device_t dev);
void devnomatch(device_t dev);

} // namespace kernel

// Declares a driver: the module "NAME_BUSNAME" whose load adds DRIVER to
// the devclass of BUSNAME and stores the driver's own devclass in DEVCLASS.
#define DRIVER_MODULE(name, busname, driver, devclass, evh, arg)              \
	static ::kernel::driver_module_data name##_##busname##_driver_mod = { \
	    (evh), (arg), #busname, &(driver), &(devclass)};                  \
	static ::kernel::moduledata_t name##_##busname##_mod = {              \
	    #name "_" #busname, ::kernel::driver_module_handler,              \
	    &name##_##busname##_driver_mod};                                  \
	DECLARE_MODULE(name##_##busname, name##_##busname##_mod,              \
	    ::kernel::SI_SUB_DRIVERS, ::kernel::SI_ORDER_MIDDLE)
