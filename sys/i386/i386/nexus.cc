// The nexus: the root bus's one child, owner of the machine's four resource
// spaces (interrupt lines, DMA channels, I/O ports, memory addresses). Every
// resource request the buses below pass up ends here.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "machine/nexusvar.h"

namespace kernel {

// Serves as the bus driver that hands out interrupt lines, DMA channels, ports and memory from
// four static resource managers. The probe fills the managers, so it must run before a child
// allocates anything. Each child added here carries a resource list in its ivars, which the set,
// get and delete methods edit and which supplies the range for default allocations. An allocated
// resource becomes usable through activation, which maps memory ranges, and release undoes
// activation first. Interrupt calls pass on to the machine layer's handler functions.
MALLOC_DEFINE(M_NEXUSDEV, "nexusdev", "Nexus device");

namespace {

struct nexus_device {
	resource_list nx_resources;
};

// Shared by all devices on the machine. nexus_rman picks one by resource type.
rman irq_rman, drq_rman, port_rman, mem_rman;


// Callback for nexus_irq_regions: arg is the rman, and both start and end belong to the region.
int
nexus_add_irq_region(void *arg, u_long start, u_long end)
{
	return rman_manage_region(static_cast<rman *>(arg), start, end);
}

// Sets up one manager and panics on failure. The bounds alone make nothing available: a null
// addmsg leaves the manager empty, for the caller to add regions.
void
nexus_init_rman(rman *rm, const char *descr, u_long start, u_long end, const char *initmsg,
    const char *addmsg)
{
	rm->rm_start = start;
	rm->rm_end = end;
	rm->rm_type = RMAN_ARRAY;
	rm->rm_descr = descr;
	if (rman_init(rm) != 0)
		panic("%s", initmsg);
	if (addmsg != nullptr && rman_manage_region(rm, start, end) != 0)
		panic("%s", addmsg);
}

int
nexus_probe(device_t dev)
{
	device_quiet(dev);
	nexus_init_rman(&irq_rman, "Interrupt request lines", 0, NEXUS_MAX_VECTOR,
	    "nexus_probe irq_rman", nullptr);
	// Only vectors that have a source are added, as runs: if 0 to 15 are present and 16 is not,
	// the callback gets the single region 0-15. Without the hook, no interrupt line can be
	// allocated.
	if (nexus_md.intr_source_present != nullptr &&
	    nexus_irq_regions(nexus_md.intr_source_present, nexus_add_irq_region, &irq_rman) != 0)
		panic("nexus_probe irq_rman add");
	nexus_init_rman(&drq_rman, "DMA request lines", 0, 7, "nexus_probe drq_rman",
	    "nexus_probe drq_rman");
	nexus_init_rman(&port_rman, "I/O ports", 0, 0xffff, "nexus_probe port_rman",
	    "nexus_probe port_rman");
	nexus_init_rman(&mem_rman, "I/O memory addresses", 0, ~0UL, "nexus_probe mem_rman",
	    "nexus_probe mem_rman");
	return 0;
}

int
nexus_attach(device_t dev)
{
	// Children are identified and added by the probe pass, so it must come before the attach pass.
	bus_generic_probe(dev);
	bus_generic_attach(dev);
	return 0;
}

resource_list *
nexus_get_reslist(device_t, device_t child)
{
	// Ivars are read as a nexus_device, which holds only for children made by nexus_add_child. The
	// result is null for a child without ivars, and callers test for that.
	auto *ndev = static_cast<nexus_device *>(device_get_ivars(child));
	return ndev != nullptr ? &ndev->nx_resources : nullptr;
}

int
nexus_print_child(device_t bus, device_t child)
{
	resource_list *rl = nexus_get_reslist(bus, child);
	int retval = bus_print_child_header(bus, child);
	if (rl != nullptr) {
		if (rl->first != nullptr)
			retval += printf(" at");
		retval += resource_list_print_type(rl, "port", SYS_RES_IOPORT, "%#lx");
		retval += resource_list_print_type(rl, "iomem", SYS_RES_MEMORY, "%#lx");
		retval += resource_list_print_type(rl, "irq", SYS_RES_IRQ, "%ld");
	}
	if (device_get_flags(child) != 0)
		retval += printf(" flags %#x", device_get_flags(child));
	retval += printf(" on motherboard\n");
	return retval;
}

device_t
nexus_add_child(device_t bus, int order, const char *name, int unit)
{
	// M_NOWAIT means the allocation can fail instead of sleeping. The child's ivars take over the
	// memory once the device exists; until then the error path must free it.
	auto *ndev = static_cast<nexus_device *>(malloc(sizeof(nexus_device), M_NEXUSDEV,
	    M_NOWAIT | M_ZERO));
	if (ndev == nullptr)
		return nullptr;
	resource_list_init(&ndev->nx_resources);
	device_t child = device_add_child_ordered(bus, order, name, unit);
	if (child == nullptr) {
		free(ndev, M_NEXUSDEV);
		return nullptr;
	}
	device_set_ivars(child, ndev);
	return child;
}

rman *
nexus_rman(int type)
{
	switch (type) {
	case SYS_RES_IRQ:
		return &irq_rman;
	case SYS_RES_DRQ:
		return &drq_rman;
	case SYS_RES_MEMORY:
		return &mem_rman;
	case SYS_RES_IOPORT:
		return &port_rman;
	default:
		return nullptr;
	}
}

resource *
nexus_alloc_resource(device_t bus, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	// A request for one unit anywhere in the full range means "use what was set for this child".
	// It works only for a direct child with a matching list entry; a device further down must pass
	// an explicit range.
	if (start == 0UL && end == ~0UL && count == 1) {
		// A default request takes its range from the child's list.
		if (device_get_parent(child) != bus)
			return nullptr;
		resource_list *rl = nexus_get_reslist(bus, child);
		resource_list_entry *rle = rl != nullptr ? resource_list_find(rl, type, *rid) :
		    nullptr;
		if (rle == nullptr)
			return nullptr;
		start = rle->start;
		end = rle->end;
		count = rle->count;
	}
	rman *rm = nexus_rman(type);
	if (rm == nullptr)
		return nullptr;
	// RF_ACTIVE is held back from the reservation because activation has to go through the bus
	// method, which maps memory and needs the rid, tag and port handle set first.
	u_int needactivate = flags & RF_ACTIVE;
	resource *rv = rman_reserve_resource(rm, start, end, count, flags & ~RF_ACTIVE, child);
	if (rv == nullptr)
		return nullptr;
	rman_set_rid(rv, *rid);
	if (type == SYS_RES_MEMORY) {
		rman_set_bustag(rv, NEXUS_BUS_SPACE_MEM);
	} else if (type == SYS_RES_IOPORT) {
		rman_set_bustag(rv, NEXUS_BUS_SPACE_IO);
		// A port's handle is simply its first port number. A memory handle is the mapped address,
		// known only after activation.
		rman_set_bushandle(rv, rman_get_start(rv));
	}
	// A resource that can't be activated goes back to its manager, so a failed call leaves no
	// reservation behind.
	if (needactivate && bus_activate_resource(child, type, *rid, rv) != 0) {
		rman_release_resource(rv);
		return nullptr;
	}
	return rv;
}

int
nexus_activate_resource(device_t, device_t, int type, int, resource *r)
{
	// Mapping comes first, so a failed mapping leaves the resource inactive. Other types need no
	// mapping here.
	if (type == SYS_RES_MEMORY) {
		uintptr_t va;
		int error = nexus_map_memory(rman_get_start(r), rman_get_size(r), &va);
		if (error != 0)
			return error;
		rman_set_virtual(r, reinterpret_cast<void *>(va));
		rman_set_bushandle(r, va);
	}
	return rman_activate_resource(r);
}

int
nexus_deactivate_resource(device_t, device_t, int type, int, resource *r)
{
	// Ranges ending at or below NEXUS_ISA_MEM_END use the fixed window at NEXUS_ISA_HOLE_VA, so
	// there is no mapping to remove. This limit must match the one in nexus_map_memory.
	if (type == SYS_RES_MEMORY && rman_get_end(r) > NEXUS_ISA_MEM_END)
		nexus_unmap_memory(reinterpret_cast<uintptr_t>(rman_get_virtual(r)),
		    rman_get_size(r));
	return rman_deactivate_resource(r);
}

int
nexus_release_resource(device_t, device_t child, int type, int rid, resource *r)
{
	// An active resource is deactivated first, while its mapping address is still on record. If
	// that fails, the resource stays reserved.
	if (rman_get_flags(r) & RF_ACTIVE) {
		int error = bus_deactivate_resource(child, type, rid, r);
		if (error != 0)
			return error;
	}
	return rman_release_resource(r);
}

int
nexus_setup_intr(device_t, device_t child, resource *irq, int flags, driver_intr_t *intr,
    void *arg, void **cookiep)
{
	if (irq == nullptr)
		panic("nexus_setup_intr: NULL irq resource!");
	*cookiep = nullptr;
	// A line that was not allocated as shareable gets an exclusive handler.
	if ((rman_get_flags(irq) & RF_SHAREABLE) == 0)
		flags |= INTR_EXCL;
	// The line may already be active from its allocation, so this relies on a second activation
	// being harmless.
	int error = rman_activate_resource(irq);
	if (error != 0)
		return error;
	return nexus_intr_add_handler(device_get_nameunit(child), rman_get_start(irq), intr,
	    arg, flags, cookiep);
}

int
nexus_teardown_intr(device_t, device_t, resource *, void *cookie)
{
	// Only the handler goes; the irq resource stays allocated and active until its owner releases
	// it.
	return nexus_intr_remove_handler(cookie);
}

int
nexus_config_intr(device_t, int irq, int trig, int pol)
{
	return nexus_intr_config_intr(irq, trig, pol);
}

int
nexus_set_resource(device_t dev, device_t child, int type, int rid, u_long start,
    u_long count)
{
	resource_list *rl = nexus_get_reslist(dev, child);
	if (rl == nullptr)
		return EINVAL;
	// The list stores an inclusive end: start 0x3f8 with count 8 ends at 0x3ff.
	resource_list_add(rl, type, rid, start, start + count - 1, count);
	return 0;
}

int
nexus_get_resource(device_t dev, device_t child, int type, int rid, u_long *startp,
    u_long *countp)
{
	resource_list *rl = nexus_get_reslist(dev, child);
	resource_list_entry *rle = rl != nullptr ? resource_list_find(rl, type, rid) : nullptr;
	if (rle == nullptr)
		return ENOENT;
	// Either output pointer may be null when the caller wants only the other value.
	if (startp != nullptr)
		*startp = rle->start;
	if (countp != nullptr)
		*countp = rle->count;
	return 0;
}

void
nexus_delete_resource(device_t dev, device_t child, int type, int rid)
{
	resource_list *rl = nexus_get_reslist(dev, child);
	if (rl != nullptr)
		resource_list_delete(rl, type, rid);
}

// Binds the bus interface to the functions above; detach, shutdown, suspend and resume use the
// generic versions, which act on the children.
kobj_method nexus_methods[] = {
	KOBJMETHOD(device_probe, nexus_probe),
	KOBJMETHOD(device_attach, nexus_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_print_child, nexus_print_child),
	KOBJMETHOD(bus_add_child, nexus_add_child),
	KOBJMETHOD(bus_alloc_resource, nexus_alloc_resource),
	KOBJMETHOD(bus_release_resource, nexus_release_resource),
	KOBJMETHOD(bus_activate_resource, nexus_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, nexus_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, nexus_setup_intr),
	KOBJMETHOD(bus_teardown_intr, nexus_teardown_intr),
	KOBJMETHOD(bus_config_intr, nexus_config_intr),
	KOBJMETHOD(bus_get_resource_list, nexus_get_reslist),
	KOBJMETHOD(bus_set_resource, nexus_set_resource),
	KOBJMETHOD(bus_get_resource, nexus_get_resource),
	KOBJMETHOD(bus_delete_resource, nexus_delete_resource),
	KOBJMETHOD_END,
};

} // namespace

devclass_t nexus_devclass;

constinit driver_t nexus_driver = {"nexus", nexus_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(nexus, root, ::kernel::nexus_driver, ::kernel::nexus_devclass, nullptr, nullptr);
