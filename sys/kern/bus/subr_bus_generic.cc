// The calls a driver makes on its parent bus, and the generic methods
// buses put in their tables: pass requests up, walk children.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {


// Connects drivers with the buses above them. The plain bus_ calls take a driver's own device and
// hand the request to a method of its parent, while the bus_generic_ functions are bodies that a
// bus can put in its method table. Those that forward resource and interrupt requests go to the
// bus's own parent with the original child unchanged, so a request climbs until some bus answers
// it. Others walk the children to attach, detach, suspend or resume them. The bus_generic_rl_
// group works on the resource list that BUS_GET_RESOURCE_LIST returns for the child.
resource *
bus_alloc_resource(device_t dev, int type, int *rid, u_long start, u_long end,
    u_long count, u_int flags)
{
	if (dev->parent == nullptr)
		return nullptr;
	return BUS_ALLOC_RESOURCE(dev->parent, dev, type, rid, start, end, count, flags);
}

int
bus_activate_resource(device_t dev, int type, int rid, resource *r)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_ACTIVATE_RESOURCE(dev->parent, dev, type, rid, r);
}

int
bus_deactivate_resource(device_t dev, int type, int rid, resource *r)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_DEACTIVATE_RESOURCE(dev->parent, dev, type, rid, r);
}

int
bus_release_resource(device_t dev, int type, int rid, resource *r)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_RELEASE_RESOURCE(dev->parent, dev, type, rid, r);
}

// Takes the rid from the resource itself and treats null as nothing to release, so cleanup paths
// can call it without a test.
int
bus_free_resource(device_t dev, int type, resource *r)
{
	if (r == nullptr)
		return 0;
	return bus_release_resource(dev, type, rman_get_rid(r), r);
}

int
bus_setup_intr(device_t dev, resource *r, int flags, driver_intr_t handler, void *arg,
    void **cookiep)
{
	if (dev->parent == nullptr)
		return EINVAL;
	// Network handlers lose their MPSAFE mark while debug_mpsafenet is 0. INTR_ENTROPY is masked
	// out for the comparison, so NET, MPSAFE and ENTROPY together still match, but adding
	// INTR_FAST does not. Since flags itself changes, the parent sees the reduced value and the
	// message below becomes [GIANT-LOCKED].
	if ((flags & ~INTR_ENTROPY) == (INTR_TYPE_NET | INTR_MPSAFE) && debug_mpsafenet == 0)
		flags &= ~INTR_MPSAFE;
	int error = BUS_SETUP_INTR(dev->parent, dev, r, flags, handler, arg, cookiep);
	if (error != 0)
		return error;
	if ((flags & (INTR_MPSAFE | INTR_FAST)) == 0)
		device_printf(dev, "[GIANT-LOCKED]\n");
	if (bootverbose && (flags & INTR_MPSAFE))
		device_printf(dev, "[MPSAFE]\n");
	if (flags & INTR_FAST)
		device_printf(dev, "[FAST]\n");
	return 0;
}

int
bus_teardown_intr(device_t dev, resource *r, void *cookie)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_TEARDOWN_INTR(dev->parent, dev, r, cookie);
}

int
bus_set_resource(device_t dev, int type, int rid, u_long start, u_long count)
{
	return BUS_SET_RESOURCE(dev->parent, dev, type, rid, start, count);
}

int
bus_get_resource(device_t dev, int type, int rid, u_long *startp, u_long *countp)
{
	return BUS_GET_RESOURCE(dev->parent, dev, type, rid, startp, countp);
}

// An error and a range that really starts at 0 both give 0; a caller that must tell them apart
// needs bus_get_resource.
u_long
bus_get_resource_start(device_t dev, int type, int rid)
{
	u_long start, count;
	if (BUS_GET_RESOURCE(dev->parent, dev, type, rid, &start, &count) != 0)
		return 0;
	return start;
}

// An error from the parent shows up as a count of 0.
u_long
bus_get_resource_count(device_t dev, int type, int rid)
{
	u_long start, count;
	if (BUS_GET_RESOURCE(dev->parent, dev, type, rid, &start, &count) != 0)
		return 0;
	return count;
}

void
bus_delete_resource(device_t dev, int type, int rid)
{
	BUS_DELETE_RESOURCE(dev->parent, dev, type, rid);
}

int
bus_child_present(device_t child)
{
	return BUS_CHILD_PRESENT(child->parent, child);
}

int
bus_child_pnpinfo_str(device_t child, char *buf, size_t buflen)
{
	// Emptied first so that the caller has a valid string even when there is no parent to fill it
	// in. A buflen of 0 leaves buf unwritten here.
	if (buflen > 0)
		*buf = '\0';
	if (child->parent == nullptr)
		return 0;
	return BUS_CHILD_PNPINFO_STR(child->parent, child, buf, buflen);
}

int
bus_child_location_str(device_t child, char *buf, size_t buflen)
{
	if (buflen > 0)
		*buf = '\0';
	if (child->parent == nullptr)
		return 0;
	return BUS_CHILD_LOCATION_STR(child->parent, child, buf, buflen);
}

// Prints no newline, so a bus can add its own details before the footer ends the line.
int
bus_print_child_header(device_t, device_t child)
{
	if (child->desc != nullptr)
		return device_printf(child, "<%s>", child->desc);
	return printf("%s", device_get_nameunit(child));
}

int
bus_print_child_footer(device_t dev, device_t)
{
	return printf(" on %s\n", device_get_nameunit(dev));
}

// A described child foo0 on bus bar0 prints as "foo0: <text> on bar0"; without a description the
// header is just "foo0". The result is the number of characters printed.
int
bus_generic_print_child(device_t dev, device_t child)
{
	int retval = bus_print_child_header(dev, child);
	retval += bus_print_child_footer(dev, child);
	return retval;
}

// Lets each driver registered in the bus's own devclass add children; parent classes are not
// visited. The bus must already belong to a class.
int
bus_generic_probe(device_t dev)
{
	devclass_t dc = dev->devclass;
	for (driverlink *dl = dc->drivers.first(); dl != nullptr; dl = driver_list_t::next(dl))
		DEVICE_IDENTIFY(dl->driver, dev);
	return 0;
}

// Results of single children are dropped, so one that finds no driver or fails to attach does not
// keep its siblings from being tried.
int
bus_generic_attach(device_t dev)
{
	for (device_t child = dev->children.first(); child != nullptr;
	    child = device_list_t::next(child))
		device_probe_and_attach(child);
	return 0;
}

// Stops at the first child that refuses and returns its error; children detached before it stay
// detached. The state test passes when device_detach calls this as the bus's method, because the
// state changes only after that method returns.
int
bus_generic_detach(device_t dev)
{
	if (dev->state != DS_ATTACHED)
		return EBUSY;
	for (device_t child = dev->children.first(); child != nullptr;
	    child = device_list_t::next(child)) {
		int error = device_detach(child);
		if (error != 0)
			return error;
	}
	return 0;
}

int
bus_generic_shutdown(device_t dev)
{
	for (device_t child = dev->children.first(); child != nullptr;
	    child = device_list_t::next(child))
		device_shutdown(child);
	return 0;
}

int
bus_generic_suspend(device_t dev)
{
	for (device_t child = dev->children.first(); child != nullptr;
	    child = device_list_t::next(child)) {
		int error = DEVICE_SUSPEND(child);
		if (error != 0) {
			// Undoes a partial suspend. With children a, b and c and a failure in c, the loop
			// resumes a and b and ends at c, which never suspended.
			for (device_t c = dev->children.first(); c != child;
			    c = device_list_t::next(c))
				DEVICE_RESUME(c);
			return error;
		}
	}
	return 0;
}

int
bus_generic_resume(device_t dev)
{
	for (device_t child = dev->children.first(); child != nullptr;
	    child = device_list_t::next(child))
		DEVICE_RESUME(child);
	return 0;
}

int
bus_generic_read_ivar(device_t, device_t, int, uintptr_t *)
{
	return ENOENT;
}

int
bus_generic_write_ivar(device_t, device_t, int, uintptr_t)
{
	return ENOENT;
}

// With null the bus_generic_rl_ functions fail or do nothing, so a bus that uses them must install
// its own version of this method.
resource_list *
bus_generic_get_resource_list(device_t, device_t)
{
	return nullptr;
}

// Identify runs first because it may add children, which the walk below then reaches. Attached
// children are left alone unless marked DF_REBID.
void
bus_generic_driver_added(device_t dev, driver_t *driver)
{
	DEVICE_IDENTIFY(driver, dev);
	for (device_t child = dev->children.first(); child != nullptr;
	    child = device_list_t::next(child))
		if (child->state == DS_NOTPRESENT || (child->flags & DF_REBID))
			device_probe_and_attach(child);
}

// Passes child rather than dev, so the bus that finally handles the request still knows which
// device made it.
int
bus_generic_setup_intr(device_t dev, device_t child, resource *irq, int flags,
    driver_intr_t intr, void *arg, void **cookiep)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_SETUP_INTR(dev->parent, child, irq, flags, intr, arg, cookiep);
}

int
bus_generic_teardown_intr(device_t dev, device_t child, resource *irq, void *cookie)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_TEARDOWN_INTR(dev->parent, child, irq, cookie);
}

resource *
bus_generic_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	if (dev->parent == nullptr)
		return nullptr;
	return BUS_ALLOC_RESOURCE(dev->parent, child, type, rid, start, end, count, flags);
}

int
bus_generic_activate_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_ACTIVATE_RESOURCE(dev->parent, child, type, rid, r);
}

int
bus_generic_deactivate_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_DEACTIVATE_RESOURCE(dev->parent, child, type, rid, r);
}

int
bus_generic_release_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_RELEASE_RESOURCE(dev->parent, child, type, rid, r);
}

int
bus_generic_config_intr(device_t dev, int irq, int trig, int pol)
{
	if (dev->parent == nullptr)
		return EINVAL;
	return BUS_CONFIG_INTR(dev->parent, irq, trig, pol);
}

// Answers for the child by asking whether the bus itself is present. If each level does the same,
// the question climbs to the root bus, whose method ends it.
int
bus_generic_child_present(device_t dev, device_t)
{
	return BUS_CHILD_PRESENT(dev->parent, dev);
}

// EINVAL means the child has no list, ENOENT that its list lacks the entry. Either output pointer
// may be null if the caller wants just the other value.
int
bus_generic_rl_get_resource(device_t dev, device_t child, int type, int rid,
    u_long *startp, u_long *countp)
{
	resource_list *rl = BUS_GET_RESOURCE_LIST(dev, child);
	if (rl == nullptr)
		return EINVAL;
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	if (rle == nullptr)
		return ENOENT;
	if (startp != nullptr)
		*startp = rle->start;
	if (countp != nullptr)
		*countp = rle->count;
	return 0;
}

int
bus_generic_rl_set_resource(device_t dev, device_t child, int type, int rid,
    u_long start, u_long count)
{
	resource_list *rl = BUS_GET_RESOURCE_LIST(dev, child);
	if (rl == nullptr)
		return EINVAL;
	// The end is inclusive: start 0x3f8 with count 8 gives 0x3ff. An existing entry gets the new
	// range, but resource_list_add panics if its resource is still held.
	resource_list_add(rl, type, rid, start, start + count - 1, count);
	return 0;
}

void
bus_generic_rl_delete_resource(device_t dev, device_t child, int type, int rid)
{
	resource_list *rl = BUS_GET_RESOURCE_LIST(dev, child);
	if (rl == nullptr)
		return;
	resource_list_delete(rl, type, rid);
}

// The list supplies the range, while the resource itself comes from the parent of dev through
// resource_list_alloc.
resource *
bus_generic_rl_alloc_resource(device_t dev, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags)
{
	resource_list *rl = BUS_GET_RESOURCE_LIST(dev, child);
	if (rl == nullptr)
		return nullptr;
	return resource_list_alloc(rl, dev, child, type, rid, start, end, count, flags);
}

int
bus_generic_rl_release_resource(device_t dev, device_t child, int type, int rid,
    resource *r)
{
	resource_list *rl = BUS_GET_RESOURCE_LIST(dev, child);
	if (rl == nullptr)
		return EINVAL;
	return resource_list_release(rl, dev, child, type, rid, r);
}

} // namespace kernel
