// The life of a device: probing for the best driver, attaching, detaching,
// quiescing, shutting down, and the busy count that keeps it attached.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"

namespace kernel {

// Moves a device through its states: probing picks a driver and makes it DS_ALIVE, attaching makes
// it DS_ATTACHED, users raise it to DS_BUSY, and detaching returns it to DS_NOTPRESENT.
// device_probe_and_attach joins the first two steps, and the search underneath tries one driver at
// a time through probe_with. The flags hint is looked up by driver name and unit, so it is read
// anew for each trial and again for the winner. The state also guards the driver binding, since
// device_set_driver refuses a device that is attached or busy.
static void
read_flags_hint(device_t child, driver_t *driver)
{
	int flags = 0;
	if (resource_int_value(driver->name, child->unit, "flags", &flags) == 0)
		child->devflags = static_cast<uint32_t>(flags);
}

// Binds driver to child for a probe; a child without a class borrows the
// driver's for the duration. An attached child (probed again for a rebid)
// cannot change driver, so its own driver answers.
static int
probe_with(device_t child, driver_t *driver, bool hasclass)
{
	if (device_set_driver(child, driver) != 0 && child->state < DS_ATTACHED)
		return ENXIO;
	if (!hasclass && device_set_devclass(child, driver->name) != 0) {
		(void)device_set_driver(child, nullptr);
		return ENXIO;
	}
	read_flags_hint(child, driver);
	int result = DEVICE_PROBE(child);
	// Keeps one driver's hint from carrying over to the next one tried.
	child->devflags = 0;
	if (!hasclass)
		(void)device_set_devclass(child, nullptr);
	return result;
}

int
device_probe_child(device_t bus, device_t child)
{
	devclass_t dc = bus->devclass;
	if (dc == nullptr)
		panic("device_probe_child: parent device has no devclass");
	if (child->state == DS_ALIVE && !(child->flags & DF_REBID))
		return 0;
	if (child->state == DS_BUSY)
		return EBUSY;	// in use: neither detached nor attached again

	driverlink *best = nullptr;
	int bestpri = 0;
	bool exact = false;
	bool hasclass = child->devclass != nullptr;
	// Drivers of the bus's own class are tried first, then those of its parent classes, until one
	// returns exactly 0.
	for (; dc != nullptr && !exact; dc = dc->parent) {
		for (driverlink *dl = dc->drivers.first(); dl != nullptr;
		    dl = driver_list_t::next(dl)) {
			if (hasclass && strcmp(dl->driver->name, child->devclass->name) != 0)
				continue;
			int result = probe_with(child, dl->driver, hasclass);
			if (result == 0) {
				best = dl;
				bestpri = 0;
				exact = true;
				break;
			}
			if (result > 0) {
				// A rebid child keeps its attached driver bound.
				if (child->state < DS_ATTACHED)
					(void)device_set_driver(child, nullptr);
				continue;
			}
			// Bids are negative and the one nearest 0 wins, with ties going to the earlier driver.
			// After results of -20, -10 and -10 the second driver is the best.
			if (best == nullptr || result > bestpri) {
				best = dl;
				bestpri = result;
			}
		}
	}
	if (best == nullptr)
		return ENXIO;

	if (child->state > DS_ALIVE) {
		if (child->driver == best->driver) {
			// Re-probed in place: attach again without a detach.
			child->state = DS_ALIVE;
		} else {
			int error = device_detach(child);
			if (error != 0)
				return error;
		}
	}
	if (child->devclass == nullptr) {
		int error = device_set_devclass(child, best->driver->name);
		if (error != 0)
			return error;
	}
	int error = device_set_driver(child, best->driver);
	if (error != 0)
		return error;
	read_flags_hint(child, best->driver);
	// After a negative bid the search went on, so later trials may have freed the winner's softc
	// or overwritten what its probe set; probing again restores that. A result of 0 ended the
	// search with the winner still bound, so no second probe is needed.
	if (bestpri < 0)
		(void)DEVICE_PROBE(child);
	else
		child->flags &= ~DF_REBID;
	child->state = DS_ALIVE;
	bus_data_generation_update();
	return 0;
}

int
device_probe_and_attach(device_t dev)
{
	if (dev->state >= DS_ALIVE && !(dev->flags & DF_REBID))
		return 0;
	if (dev->state == DS_BUSY)
		return EBUSY;	// a rebid waits until the device is no longer in use
	if (!(dev->flags & DF_ENABLED)) {
		if (bootverbose && device_get_name(dev) != nullptr) {
			device_print_prettyname(dev);
			printf("not probed (disabled)\n");
		}
		return 0;
	}
	int error = device_probe_child(dev->parent, dev);
	if (error != 0) {
		// The flag limits the no-match report to once per device, however often the probe is
		// retried as drivers arrive.
		if (!(dev->flags & DF_DONENOMATCH)) {
			BUS_PROBE_NOMATCH(dev->parent, dev);
			devnomatch(dev);
			dev->flags |= DF_DONENOMATCH;
		}
		return error;
	}
	return device_attach(dev);
}

int
device_attach(device_t dev)
{
	device_sysctl_init(dev);
	if (!device_is_quiet(dev))
		device_print_child(dev->parent, dev);
	int error = DEVICE_ATTACH(dev);
	if (error != 0) {
		// Printed before the unbinding because it reads dev->driver. The state is still below
		// DS_ATTACHED here, so device_set_driver accepts the call and frees the framework's softc.
		printf("device_attach: %s%d attach returned %d\n", dev->driver->name,
		    dev->unit, error);
		(void)device_set_driver(dev, nullptr);
		device_sysctl_fini(dev);
		dev->state = DS_NOTPRESENT;
		return error;
	}
	dev->state = DS_ATTACHED;
	devadded(dev);
	return 0;
}

int
device_detach(device_t dev)
{
	if (dev->state == DS_BUSY)
		return EBUSY;
	// Having nothing to undo counts as success, which lets device_delete_child remove a device
	// that never attached.
	if (dev->state != DS_ATTACHED)
		return 0;
	int error = DEVICE_DETACH(dev);
	if (error != 0)
		return error;
	devremoved(dev);
	device_printf(dev, "detached\n");
	if (dev->parent != nullptr)
		BUS_CHILD_DETACHED(dev->parent, dev);
	if (!(dev->flags & DF_FIXEDCLASS))
		(void)devclass_delete_device(dev->devclass, dev);
	// The state drops first because device_set_driver would return EBUSY for DS_ATTACHED and leave
	// the driver bound.
	dev->state = DS_NOTPRESENT;
	(void)device_set_driver(dev, nullptr);
	device_set_desc(dev, nullptr);
	device_sysctl_fini(dev);
	return 0;
}

int
device_quiesce(device_t dev)
{
	if (dev->state == DS_BUSY)
		return EBUSY;
	if (dev->state != DS_ATTACHED)
		return 0;
	return DEVICE_QUIESCE(dev);
}

int
device_shutdown(device_t dev)
{
	if (dev->state < DS_ATTACHED)
		return 0;
	return DEVICE_SHUTDOWN(dev);
}

// Just the first claim is passed up, so a parent counts its busy children and not their users: two
// calls on one child leave the child at 2 and add 1 to the parent. A bus therefore cannot detach
// while a device below it is in use.
void
device_busy(device_t dev)
{
	if (dev->state < DS_ATTACHED)
		panic("device_busy: called for unattached device");
	if (dev->busy == 0 && dev->parent != nullptr)
		device_busy(dev->parent);
	dev->busy++;
	dev->state = DS_BUSY;
}

void
device_unbusy(device_t dev)
{
	if (dev->state != DS_BUSY)
		panic("device_unbusy: called for non-busy device %s", dev->nameunit);
	dev->busy--;
	if (dev->busy == 0) {
		if (dev->parent != nullptr)
			device_unbusy(dev->parent);
		dev->state = DS_ATTACHED;
	}
}

} // namespace kernel
