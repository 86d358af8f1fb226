// Devices: creation and deletion, their place among a parent's children,
// their devclass, unit, driver binding, description and softc.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/stdarg.h"
#include "sys/systm.h"

namespace kernel {

// Makes device records, links them in order under a parent, and tears them down again;
// bus_data_devices holds the finished records in one global list. A record is itself a kobj whose
// class is the bound driver, or null_class while there is none, so changing the driver changes
// where its methods lead. A device's unit is also its slot in the devclass table, so the two
// change together through devclass_add_device and devclass_delete_device. Flags record who owns
// the softc and the description, which decides what gets freed here.
constinit bus_device_list_t bus_data_devices = {nullptr, &bus_data_devices.tqh_first};

static kobj_method null_methods[] = {KOBJMETHOD_END};
// Serves as the class of a device without a driver. Its table holds just the terminator, so method
// calls fall to the interface defaults, and its size of 0 means no softc.
constinit kobj_class null_class = {"null", null_methods, 0, nullptr, 0, nullptr};

// Builds a record that is on the global list but not yet among the parent's children;
// device_add_child_ordered does that linking. A null name gives a device without a class, which
// probing may then offer to drivers of differing names.
static device_t
make_device(device_t parent, const char *name, int unit)
{
	devclass_t dc = nullptr;
	if (name != nullptr) {
		dc = devclass_find_internal(name, nullptr, true);
		if (dc == nullptr) {
			printf("make_device: can't find device class %s\n", name);
			return nullptr;
		}
	}
	auto *dev = static_cast<device_t>(malloc(sizeof(device), M_BUS, M_NOWAIT | M_ZERO));
	if (dev == nullptr)
		return nullptr;
	dev->parent = parent;
	dev->children.init();
	kobj_init(reinterpret_cast<kobj_t>(dev), &null_class);
	dev->unit = unit;
	dev->flags = DF_ENABLED;
	if (unit == -1)
		dev->flags |= DF_WILDCARD;
	if (name != nullptr) {
		// The creator chose this class, so device_detach keeps the device in it, whereas a class
		// taken from a driver is dropped on detach.
		dev->flags |= DF_FIXEDCLASS;
		if (devclass_add_device(dc, dev) != 0) {
			kobj_delete(reinterpret_cast<kobj_t>(dev), M_BUS);
			return nullptr;
		}
	}
	dev->state = DS_NOTPRESENT;
	bus_data_devices.insert_tail(dev);
	bus_data_generation_update();
	return dev;
}

// The root bus is the one device made without a parent.
device_t
device_make_root(const char *name, int unit)
{
	return make_device(nullptr, name, unit);
}

device_t
device_add_child(device_t dev, const char *name, int unit)
{
	return device_add_child_ordered(dev, 0, name, unit);
}

// Keeps siblings sorted by ascending order, with equal orders in creation sequence, because the
// scan stops at the first strictly greater one. Among siblings 0, 10, 10 and 20, a new child of
// order 10 lands just before 20. The order is stored in eight bits, so values belong in 0 to 255.
device_t
device_add_child_ordered(device_t dev, int order, const char *name, int unit)
{
	device_t child = make_device(dev, name, unit);
	if (child == nullptr)
		return nullptr;
	child->order = static_cast<uint8_t>(order);
	device_t place;
	for (place = dev->children.first(); place != nullptr; place = device_list_t::next(place))
		if (place->order > order)
			break;
	if (place != nullptr)
		device_list_t::insert_before(place, child);
	else
		dev->children.insert_tail(child);
	bus_data_generation_update();
	return child;
}

// Deletes the child with its whole subtree, deepest devices first. An error from a detach stops
// the work and is returned; the child then stays, but descendants already deleted are gone.
int
device_delete_child(device_t dev, device_t child)
{
	device_t grandchild;
	// The head is fetched afresh on each pass because the recursive call unlinks and frees it.
	while ((grandchild = child->children.first()) != nullptr) {
		int error = device_delete_child(child, grandchild);
		if (error != 0)
			return error;
	}
	// Comes before any unlinking of the child because its driver may still refuse.
	int error = device_detach(child);
	if (error != 0)
		return error;
	if (child->devclass != nullptr)
		(void)devclass_delete_device(child->devclass, child);
	dev->children.remove(child);
	bus_data_devices.remove(child);
	// Releases a framework softc and the description; the record goes last.
	(void)device_set_driver(child, nullptr);
	device_set_desc(child, nullptr);
	kobj_delete(reinterpret_cast<kobj_t>(child), M_BUS);
	bus_data_generation_update();
	return 0;
}

device_t
device_find_child(device_t dev, const char *classname, int unit)
{
	devclass_t dc = devclass_find(classname);
	if (dc == nullptr)
		return nullptr;
	// A given unit is looked up directly, but counts only if that device hangs under dev. With -1
	// the lowest unit of the class under dev is returned.
	if (unit != -1) {
		device_t child = devclass_get_device(dc, unit);
		return child != nullptr && child->parent == dev ? child : nullptr;
	}
	for (unit = 0; unit < dc->maxunit; unit++) {
		device_t child = dc->devices[unit];
		if (child != nullptr && child->parent == dev)
			return child;
	}
	return nullptr;
}

// Swaps the record's kobj class and its softc together. Attached and busy devices are refused even
// if the driver is the one already bound; below that state, binding the same driver again is a
// no-op that keeps the softc and its contents.
int
device_set_driver(device_t dev, driver_t *driver)
{
	if (dev->state >= DS_ATTACHED)
		return EBUSY;
	if (dev->driver == driver)
		return 0;
	if (dev->softc != nullptr && !(dev->flags & DF_EXTERNALSOFTC)) {
		free(dev->softc, M_BUS_SC);
		dev->softc = nullptr;
	}
	auto *obj = reinterpret_cast<kobj_t>(dev);
	// With a null malloc type the method binding is dropped but the record is not freed, so
	// kobj_init can reuse it.
	kobj_delete(obj, nullptr);
	dev->driver = driver;
	if (driver != nullptr) {
		kobj_init(obj, driver);
		// A softc supplied through device_set_softc stays in place across driver changes;
		// otherwise a zeroed one of the driver's declared size is made.
		if (!(dev->flags & DF_EXTERNALSOFTC) && driver->size > 0) {
			dev->softc = malloc(driver->size, M_BUS_SC, M_NOWAIT | M_ZERO);
			if (dev->softc == nullptr) {
				// The record must keep a usable class, so it falls back to null_class. The
				// previous driver is not restored.
				kobj_delete(obj, nullptr);
				kobj_init(obj, &null_class);
				dev->driver = nullptr;
				return ENOMEM;
			}
		}
	} else {
		kobj_init(obj, &null_class);
	}
	bus_data_generation_update();
	return 0;
}

// A null name takes the device out of its class and succeeds even if it had none. A name is
// accepted just for a classless device, and the class is created if it does not exist yet.
int
device_set_devclass(device_t dev, const char *classname)
{
	if (classname == nullptr) {
		if (dev->devclass != nullptr)
			(void)devclass_delete_device(dev->devclass, dev);
		return 0;
	}
	if (dev->devclass != nullptr) {
		printf("device_set_devclass: device class already set\n");
		return EINVAL;
	}
	devclass_t dc = devclass_find_internal(classname, nullptr, true);
	if (dc == nullptr)
		return ENOMEM;
	int error = devclass_add_device(dc, dev);
	bus_data_generation_update();
	return error;
}

int
device_set_unit(device_t dev, int unit)
{
	devclass_t dc = device_get_devclass(dev);
	if (dc == nullptr || unit < -1)
		return EINVAL;
	// Tested before anything is undone, so a taken unit leaves the device as it was. Numbers at or
	// beyond maxunit have no slot yet and pass, as does the device's own unit.
	if (unit >= 0 && unit < dc->maxunit && dc->devices[unit] != nullptr &&
	    dc->devices[unit] != dev)
		return EBUSY;
	// The device's sysctl node is named after its unit: it moves along.
	bool had_sysctl = dev->sysctl_tree != nullptr;
	device_sysctl_fini(dev);
	int error = devclass_delete_device(dc, dev);
	if (error != 0)
		return error;
	dev->unit = unit;
	error = devclass_add_device(dc, dev);
	if (error != 0)
		return error;
	if (had_sysctl)
		device_sysctl_init(dev);
	bus_data_generation_update();
	return 0;
}

// DF_DESCMALLOCED marks text the device must free itself. The old copy is freed before the new
// text is read, so desc must not point into it. If a copy cannot be allocated, the device ends up
// with no description.
static void
device_set_desc_internal(device_t dev, const char *desc, bool copy)
{
	if (dev->desc != nullptr && (dev->flags & DF_DESCMALLOCED)) {
		free(dev->desc, M_BUS);
		dev->flags &= ~DF_DESCMALLOCED;
		dev->desc = nullptr;
	}
	if (copy && desc != nullptr) {
		size_t len = strlen(desc) + 1;
		dev->desc = static_cast<char *>(malloc(len, M_BUS, M_NOWAIT));
		if (dev->desc != nullptr) {
			strcpy(dev->desc, desc);
			dev->flags |= DF_DESCMALLOCED;
		}
	} else {
		// The caller keeps the text alive; it is never written through.
		dev->desc = const_cast<char *>(desc);
	}
	bus_data_generation_update();
}

void
device_set_desc(device_t dev, const char *desc)
{
	device_set_desc_internal(dev, desc, false);
}

void
device_set_desc_copy(device_t dev, const char *desc)
{
	device_set_desc_internal(dev, desc, true);
}

// A non-null pointer stays the caller's to free, and driver changes leave it alone. Null hands the
// duty back, so the next driver bound gets a fresh softc if it declares a size.
void
device_set_softc(device_t dev, void *softc)
{
	if (dev->softc != nullptr && !(dev->flags & DF_EXTERNALSOFTC))
		free(dev->softc, M_BUS_SC);
	dev->softc = softc;
	if (softc != nullptr)
		dev->flags |= DF_EXTERNALSOFTC;
	else
		dev->flags &= ~DF_EXTERNALSOFTC;
}

void device_enable(device_t dev) { dev->flags |= DF_ENABLED; }
void device_disable(device_t dev) { dev->flags &= ~DF_ENABLED; }
void device_quiet(device_t dev) { dev->flags |= DF_QUIET; }
void device_verbose(device_t dev) { dev->flags &= ~DF_QUIET; }
int device_is_quiet(device_t dev) { return (dev->flags & DF_QUIET) != 0; }
int device_is_enabled(device_t dev) { return (dev->flags & DF_ENABLED) != 0; }
// States are compared by rank, so attached and busy devices count as alive too.
int device_is_alive(device_t dev) { return dev->state >= DS_ALIVE; }
int device_is_attached(device_t dev) { return dev->state >= DS_ATTACHED; }
void device_set_flags(device_t dev, uint32_t flags) { dev->devflags = flags; }
uint32_t device_get_flags(device_t dev) { return dev->devflags; }
device_t device_get_parent(device_t dev) { return dev->parent; }
driver_t *device_get_driver(device_t dev) { return dev->driver; }
devclass_t device_get_devclass(device_t dev) { return dev->devclass; }
const char *device_get_nameunit(device_t dev) { return dev->nameunit; }
int device_get_unit(device_t dev) { return dev->unit; }
const char *device_get_desc(device_t dev) { return dev->desc; }
void *device_get_softc(device_t dev) { return dev->softc; }
void *device_get_ivars(device_t dev) { return dev->ivars; }
void device_set_ivars(device_t dev, void *ivars) { dev->ivars = ivars; }
device_state_t device_get_state(device_t dev) { return dev->state; }
sysctl_ctx_list *device_get_sysctl_ctx(device_t dev) { return &dev->sysctl_ctx; }
sysctl_oid *device_get_sysctl_tree(device_t dev) { return dev->sysctl_tree; }
void set_dev_rebid_flag(device_t dev) { dev->flags |= DF_REBID; }

const char *
device_get_name(device_t dev)
{
	return dev->devclass != nullptr ? dev->devclass->name : nullptr;
}

// Hands back a snapshot array that the caller must free with type M_TEMP. On ENOMEM both outputs
// are left untouched.
int
device_get_children(device_t dev, device_t **listp, int *countp)
{
	int count = 0;
	for (device_t c = dev->children.first(); c; c = device_list_t::next(c))
		count++;
	auto *list = static_cast<device_t *>(malloc(count * sizeof(device_t), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (list == nullptr)
		return ENOMEM;
	count = 0;
	for (device_t c = dev->children.first(); c; c = device_list_t::next(c))
		list[count++] = c;
	*listp = list;
	*countp = count;
	return 0;
}

int
device_print_prettyname(device_t dev)
{
	const char *name = device_get_name(dev);
	if (name == nullptr)
		return printf("unknown: ");
	return printf("%s%d: ", name, device_get_unit(dev));
}

int
device_printf(device_t dev, const char *fmt, ...)
{
	int retval = device_print_prettyname(dev);
	va_list ap;
	va_start(ap, fmt);
	retval += vprintf(fmt, ap);
	va_end(ap);
	return retval;
}

int
device_print_child(device_t dev, device_t child)
{
	if (device_is_alive(child))
		return BUS_PRINT_CHILD(dev, child);
	int retval = device_print_prettyname(child);
	retval += printf(" not found\n");
	return retval;
}

// Both devices leave the class table before either is renumbered, since each needs the slot the
// other holds. If either unit is empty, nothing changes.
void
switch_devices(devclass_t dc, int unit_a, int unit_b)
{
	device_t a = devclass_get_device(dc, unit_a);
	device_t b = devclass_get_device(dc, unit_b);
	if (a == nullptr)
		printf("switch_devices: cannot find sio%d\n", unit_a);
	if (b == nullptr)
		printf("switch_devices: cannot find sio%d\n", unit_b);
	if (a == nullptr || b == nullptr)
		return;
	(void)devclass_delete_device(dc, a);
	(void)devclass_delete_device(dc, b);
	a->unit = unit_b;
	b->unit = unit_a;
	if (devclass_add_device(dc, a) != 0)
		printf("switch_devices: cannot add sio%d\n", unit_b);
	if (devclass_add_device(dc, b) != 0)
		printf("switch_devices: cannot add sio%d\n", unit_a);
	bus_data_generation_update();
}

} // namespace kernel
