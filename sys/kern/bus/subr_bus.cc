// Devclasses: the named classes that hold a bus's drivers and number a
// driver's devices, and the driver module events that fill them.

#include <limits>

#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the global list of devclasses, each holding a list of drivers and an array of devices
// indexed by unit. A bus's class lists the drivers for its children, while a driver's own class
// numbers the devices it runs. Module events enter through driver_module_handler, which links a
// driver to a bus class on load and detaches its devices before unlinking it on unload. New
// classes and changes to driver lists advance bus_data_generation, so that readers can notice
// stale data.
MALLOC_DEFINE(M_BUS, "bus", "Bus data structures");
MALLOC_DEFINE(M_BUS_SC, "bus-sc", "Bus data structures, softc");

// The tail pointer refers to the list's own head, the form of an empty tail queue, so the list is
// usable without any start-up code.
constinit devclass_list_t devclasses = {nullptr, &devclasses.tqh_first};
u_int bus_data_generation = 1;

int
bus_data_generation_check(u_int generation)
{
	// Nonzero means the data has changed since the caller noted its generation.
	return generation != bus_data_generation;
}

void
bus_data_generation_update()
{
	bus_data_generation++;
}

devclass_t
devclass_find_internal(const char *classname, const char *parentname, bool create)
{
	if (classname == nullptr)
		return nullptr;
	devclass_t dc;
	for (dc = devclasses.first(); dc != nullptr; dc = devclass_list_t::next(dc))
		if (strcmp(dc->name, classname) == 0)
			break;
	if (dc == nullptr && create) {
		size_t len = strlen(classname) + 1;
		// One allocation holds the class and, right behind it, its name with the terminator, so
		// the name must not be freed on its own.
		dc = static_cast<devclass_t>(malloc(sizeof(devclass) + len, M_BUS,
		    M_NOWAIT | M_ZERO));
		if (dc == nullptr)
			return nullptr;
		dc->parent = nullptr;
		dc->name = reinterpret_cast<char *>(dc + 1);
		strcpy(dc->name, classname);
		dc->drivers.init();
		devclasses.insert_tail(dc);
		bus_data_generation_update();
	}
	// A parent is only adopted, never created, and only while unset.
	if (dc != nullptr && parentname != nullptr && dc->parent == nullptr)
		dc->parent = devclass_find_internal(parentname, nullptr, false);
	return dc;
}

devclass_t
devclass_create(const char *classname)
{
	return devclass_find_internal(classname, nullptr, true);
}

devclass_t
devclass_find(const char *classname)
{
	return devclass_find_internal(classname, nullptr, false);
}

// Here dc is the class of the bus, so the devices told about the driver at the end are buses,
// which can then offer it to their children. The reference taken is dropped by
// devclass_delete_driver.
int
devclass_add_driver(devclass_t dc, driver_t *driver)
{
	auto *dl = static_cast<driverlink *>(malloc(sizeof(driverlink), M_BUS,
	    M_NOWAIT | M_ZERO));
	if (dl == nullptr)
		return ENOMEM;
	kobj_class_compile(driver);
	// The driver's own class numbers its devices.
	devclass_find_internal(driver->name, nullptr, true);
	dl->driver = driver;
	dc->drivers.insert_tail(dl);
	driver->refcount++;
	for (int i = 0; i < dc->maxunit; i++)
		if (dc->devices[i] != nullptr)
			BUS_DRIVER_ADDED(dc->devices[i], driver);
	bus_data_generation_update();
	return 0;
}

static driverlink *
devclass_find_driverlink(devclass_t dc, const char *classname)
{
	for (driverlink *dl = dc->drivers.first(); dl != nullptr; dl = driver_list_t::next(dl))
		if (strcmp(dl->driver->name, classname) == 0)
			return dl;
	return nullptr;
}

driver_t *
devclass_find_driver(devclass_t dc, const char *classname)
{
	driverlink *dl = devclass_find_driverlink(dc, classname);
	return dl != nullptr ? dl->driver : nullptr;
}

// Applies op to every device of the driver's class that uses driver and
// sits on a bus of busclass; stops at the first error.
static int
devclass_each_driver_device(devclass_t busclass, driver_t *driver, int (*op)(device_t))
{
	devclass_t dc = devclass_find(driver->name);
	if (dc == nullptr)
		return 0;
	for (int i = 0; i < dc->maxunit; i++) {
		device_t dev = dc->devices[i];
		// Devices of one class can use different drivers or sit on other kinds of bus; those are
		// passed over.
		if (dev == nullptr || dev->driver != driver || dev->parent == nullptr ||
		    dev->parent->devclass != busclass)
			continue;
		int error = op(dev);
		if (error != 0)
			return error;
	}
	return 0;
}

// A device that had only won its probe goes back to not present, so that
// a later probe can find it another driver.
static int
detach_and_unbind(device_t dev)
{
	// Detaching comes first: if it fails, the device keeps its driver and state.
	int error = device_detach(dev);
	if (error != 0)
		return error;
	error = device_set_driver(dev, nullptr);
	if (error == 0)
		dev->state = DS_NOTPRESENT;
	return error;
}

int
devclass_delete_driver(devclass_t busclass, driver_t *driver)
{
	if (devclass_find(driver->name) == nullptr)
		return 0;
	driverlink *dl = devclass_find_driverlink(busclass, driver->name);
	// The lookup goes by name, so this also turns away a different driver that shares the name.
	if (dl == nullptr || dl->driver != driver)
		return ENOENT;
	// On error the driver stays linked, though devices ahead of the failing one may already be
	// detached.
	int error = devclass_each_driver_device(busclass, driver, detach_and_unbind);
	if (error != 0)
		return error;
	busclass->drivers.remove(dl);
	free(dl, M_BUS);
	// The count is the number of bus classes listing the driver; its compiled class is released
	// with the last of them.
	driver->refcount--;
	if (driver->refcount == 0)
		kobj_class_free(driver);
	bus_data_generation_update();
	return 0;
}

int
devclass_quiesce_driver(devclass_t busclass, driver_t *driver)
{
	if (devclass_find(driver->name) == nullptr)
		return 0;
	driverlink *dl = devclass_find_driverlink(busclass, driver->name);
	if (dl == nullptr || dl->driver != driver)
		return ENOENT;
	return devclass_each_driver_device(busclass, driver, device_quiesce);
}

const char *
devclass_get_name(devclass_t dc)
{
	return dc != nullptr ? dc->name : nullptr;
}

device_t
devclass_get_device(devclass_t dc, int unit)
{
	// Covers the range of the array; a free slot inside it gives null as well.
	if (dc == nullptr || unit < 0 || unit >= dc->maxunit)
		return nullptr;
	return dc->devices[unit];
}

void *
devclass_get_softc(devclass_t dc, int unit)
{
	device_t dev = devclass_get_device(dc, unit);
	return dev != nullptr ? device_get_softc(dev) : nullptr;
}

int
devclass_get_count(devclass_t dc)
{
	// maxunit is the size of the array, not the number of devices: with units 0 and 5 in use it is
	// 8 and the count is 2.
	int count = 0;
	for (int i = 0; i < dc->maxunit; i++)
		if (dc->devices[i] != nullptr)
			count++;
	return count;
}

// Counts first, then fills a list of that size. The caller owns the list and frees it with M_TEMP;
// on ENOMEM neither output is written.
int
devclass_get_devices(devclass_t dc, device_t **listp, int *countp)
{
	int count = devclass_get_count(dc);
	auto *list = static_cast<device_t *>(malloc(count * sizeof(device_t), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (list == nullptr)
		return ENOMEM;
	count = 0;
	for (int i = 0; i < dc->maxunit; i++)
		if (dc->devices[i] != nullptr)
			list[count++] = dc->devices[i];
	*listp = list;
	*countp = count;
	return 0;
}

int
devclass_get_drivers(devclass_t dc, driver_t ***listp, int *countp)
{
	int count = 0;
	for (driverlink *dl = dc->drivers.first(); dl; dl = driver_list_t::next(dl))
		count++;
	auto *list = static_cast<driver_t **>(malloc(count * sizeof(driver_t *), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (list == nullptr)
		return ENOMEM;
	count = 0;
	for (driverlink *dl = dc->drivers.first(); dl; dl = driver_list_t::next(dl))
		list[count++] = dl->driver;
	*listp = list;
	*countp = count;
	return 0;
}

int
devclass_get_maxunit(devclass_t dc)
{
	return dc->maxunit;
}

int
devclass_find_free_unit(devclass_t dc, int unit)
{
	if (dc == nullptr)
		return unit;
	// The result may lie at or past maxunit; such a unit is free because no slot exists for it
	// yet.
	while (unit < dc->maxunit && dc->devices[unit] != nullptr)
		unit++;
	return unit;
}

void
devclass_set_parent(devclass_t dc, devclass_t pdc)
{
	// Replaces any parent already set, unlike devclass_find_internal.
	dc->parent = pdc;
}

devclass_t
devclass_get_parent(devclass_t dc)
{
	return dc->parent;
}

sysctl_ctx_list *
devclass_get_sysctl_ctx(devclass_t dc)
{
	return &dc->sysctl_ctx;
}

sysctl_oid *
devclass_get_sysctl_tree(devclass_t dc)
{
	return dc->sysctl_tree;
}

// Unit allocation on entering a devclass: a wired unit must be free, a
// wildcard takes the lowest free slot; the slot array grows in fours.
static int
devclass_alloc_unit(devclass_t dc, int *unitp)
{
	int unit = *unitp;
	if (unit < -1)
		return EINVAL;
	if (unit != -1) {
		if (unit < dc->maxunit && dc->devices[unit] != nullptr) {
			if (bootverbose)
				printf("%s: %s%d already exists; skipping it\n", dc->name,
				    dc->name, unit);
			return EEXIST;
		}
	} else {
		// When every slot is taken, the loop ends with unit equal to maxunit, which makes the
		// array grow below.
		for (unit = 0; unit < dc->maxunit; unit++)
			if (dc->devices[unit] == nullptr)
				break;
	}
	if (unit >= dc->maxunit) {
		// Keeps unit + 4 from overflowing.
		if (unit > std::numeric_limits<int>::max() - 4)
			return EINVAL;
		// The next multiple of four above unit: 4 and 7 both give 8.
		int newsize = (unit + 4) & ~3;
		auto *newlist = static_cast<device_t *>(malloc(sizeof(device_t) * newsize,
		    M_BUS, M_NOWAIT | M_ZERO));
		if (newlist == nullptr)
			return ENOMEM;
		// The zeroed tail of the new array reads as free slots. Pointers into the old array are
		// invalid after this.
		if (dc->devices != nullptr) {
			bcopy(dc->devices, newlist, sizeof(device_t) * dc->maxunit);
			free(dc->devices, M_BUS);
		}
		dc->devices = newlist;
		dc->maxunit = newsize;
	}
	*unitp = unit;
	return 0;
}

static int
decimal_digits(int n)
{
	int d = 1;
	while (n >= 10) {
		n /= 10;
		d++;
	}
	return d;
}

int
devclass_add_device(devclass_t dc, device_t dev)
{
	int unit = dev->unit;
	int error = devclass_alloc_unit(dc, &unit);
	if (error != 0)
		return error;
	// Name, digits and terminator: class isa with unit 12 needs 3 + 2 + 1 = 6 bytes.
	size_t buflen = strlen(dc->name) + decimal_digits(unit) + 1;
	auto *nameunit = static_cast<char *>(malloc(buflen, M_BUS, M_NOWAIT | M_ZERO));
	if (nameunit == nullptr)
		return ENOMEM;
	// The device and its slot are filled in after both steps that can fail, so an error leaves the
	// device unchanged.
	dev->unit = unit;
	dc->devices[unit] = dev;
	dev->devclass = dc;
	snprintf(nameunit, buflen, "%s%d", dc->name, unit);
	dev->nameunit = nameunit;
	return 0;
}

int
devclass_delete_device(devclass_t dc, device_t dev)
{
	if (dc == nullptr || dev == nullptr)
		return 0;
	if (dev->devclass != dc || dev->unit < 0 || dev->unit >= dc->maxunit ||
	    dc->devices[dev->unit] != dev)
		panic("devclass_delete_device: inconsistent device class");
	dc->devices[dev->unit] = nullptr;
	// A wildcard device gets its -1 back, so the next class it enters may pick any unit; a wired
	// one keeps its number.
	if (dev->flags & DF_WILDCARD)
		dev->unit = -1;
	dev->devclass = nullptr;
	free(dev->nameunit, M_BUS);
	dev->nameunit = nullptr;
	return 0;
}

int
driver_module_handler(module_t mod, int what, void *arg)
{
	auto *dmd = static_cast<driver_module_data *>(arg);
	driver_t *driver = dmd->dmd_driver;
	int error;
	switch (what) {
	case MOD_LOAD: {
		// On load the chained handler runs before the driver is added and its result is ignored.
		// On unload and quiesce it runs last, after success, and its error is returned.
		if (dmd->dmd_chainevh != nullptr)
			(void)dmd->dmd_chainevh(mod, what, dmd->dmd_chainarg);
		// Creates the class if need be, so a driver can load before its bus has one.
		devclass_t bus_devclass = devclass_create(dmd->dmd_busname);
		if (bus_devclass == nullptr)
			return ENOMEM;
		error = devclass_add_driver(bus_devclass, driver);
		if (error != 0)
			return error;
		const char *parentname = nullptr;
		// The first base class names the parent devclass, which is adopted if it already exists.
		if (driver->base_classes != nullptr && driver->base_classes[0] != nullptr)
			parentname = driver->base_classes[0]->name;
		*dmd->dmd_devclass = devclass_find_internal(driver->name, parentname, true);
		return 0;
	}
	case MOD_UNLOAD:
	case MOD_QUIESCE: {
		devclass_t bus_devclass = devclass_find(dmd->dmd_busname);
		if (bus_devclass == nullptr)
			return ENOENT;
		error = what == MOD_UNLOAD ? devclass_delete_driver(bus_devclass, driver) :
		    devclass_quiesce_driver(bus_devclass, driver);
		if (error == 0 && dmd->dmd_chainevh != nullptr)
			error = dmd->dmd_chainevh(mod, what, dmd->dmd_chainarg);
		return error;
	}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
