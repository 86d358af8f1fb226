// The ISA bus driver "isa": per-child resource lists and identifiers, the
// plug-and-play identifier matcher, and the late probe of the children.
// Placing plug-and-play cards in one of their configurations is in
// isa_config.cc.

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "isa/isa_config.h"

namespace kernel {

// Keeps an isa_child_info as the instance variables of each direct child, holding its resource
// list, identifiers and possible configurations. Attaching only remembers the bus;
// isa_probe_children later switches the cards off, probes children without configurations, then
// places and probes the rest. Once that has finished, a newly added driver is offered the children
// that still have none. Between drivers, the bus itself holds the ranges of plug-and-play
// children, and it lets go of them before another driver is tried.
MALLOC_DEFINE(M_ISADEV, "isadev", "ISA device");

device_t isa_bus_device;
// Zero until the late probe has run to its end; until then isa_driver_added does nothing.
int isa_running;

namespace {

isa_child_info *
isa_ivars(device_t child)
{
	return static_cast<isa_child_info *>(device_get_ivars(child));
}

// A single limit serves all four types; rids run from 0 to ISA_NRES - 1.
bool
isa_valid_rid(int type, int rid)
{
	if (rid < 0 || rid >= ISA_NRES)
		return false;
	return type == SYS_RES_IRQ || type == SYS_RES_DRQ || type == SYS_RES_MEMORY ||
	    type == SYS_RES_IOPORT;
}

// Claims every range of a plug-and-play child that no driver holds, so that
// no other device is placed on it.
void
isa_claim_resources(device_t bus, device_t child)
{
	isa_child_info *idev = isa_ivars(child);
	if (idev == nullptr || idev->vendor_id == 0)
		return;
	for (resource_list_entry *rle = idev->resources.first; rle != nullptr;
	    rle = rle->link) {
		// An entry that already has a resource is in use, so claiming again after a successful
		// attach takes only what the driver left.
		if (rle->res != nullptr)
			continue;
		// The full default range asks for the range recorded in the list entry. The rid is passed
		// as a copy because the call takes a pointer and could otherwise change the entry. A range
		// that cannot be had is simply left unclaimed.
		int rid = rle->rid;
		(void)resource_list_alloc(&idev->resources, bus, child, rle->type, &rid, 0,
		    ~0UL, 1, 0);
	}
}

// Gives back whatever is held for the child but keeps the list entries, so the same ranges can be
// allocated again by a driver.
void
isa_release_resources(device_t bus, device_t child)
{
	isa_child_info *idev = isa_ivars(child);
	if (idev == nullptr)
		return;
	for (resource_list_entry *rle = idev->resources.first; rle != nullptr;
	    rle = rle->link)
		if (rle->res != nullptr)
			(void)resource_list_release(&idev->resources, bus, child, rle->type,
			    rle->rid, rle->res);
}

int
isa_probe(device_t dev)
{
	device_set_desc(dev, "ISA bus");
	return 0;
}

int
isa_attach(device_t dev)
{
	// Children are probed later, by isa_probe_children.
	isa_bus_device = dev;
	return 0;
}

// The child's data is allocated and set up before the device is added, so a failed allocation
// leaves no child without it, and a failed add only has to free it.
device_t
isa_add_child(device_t bus, int order, const char *name, int unit)
{
	auto *idev = static_cast<isa_child_info *>(malloc(sizeof(isa_child_info), M_ISADEV,
	    M_NOWAIT | M_ZERO));
	if (idev == nullptr)
		return nullptr;
	resource_list_init(&idev->resources);
	idev->configs.init();
	device_t child = device_add_child_ordered(bus, order, name, unit);
	if (child == nullptr) {
		free(idev, M_ISADEV);
		return nullptr;
	}
	device_set_ivars(child, idev);
	return child;
}

// Returns the number of characters printed, as the bus print methods add them up. The word "at"
// appears only when a resource or flags follow it.
int
isa_print_resources(resource_list *rl, device_t child)
{
	int retval = 0;
	if (rl->first != nullptr || device_get_flags(child) != 0)
		retval += printf(" at");
	retval += resource_list_print_type(rl, "port", SYS_RES_IOPORT, "%#lx");
	retval += resource_list_print_type(rl, "iomem", SYS_RES_MEMORY, "%#lx");
	retval += resource_list_print_type(rl, "irq", SYS_RES_IRQ, "%ld");
	retval += resource_list_print_type(rl, "drq", SYS_RES_DRQ, "%ld");
	if (device_get_flags(child) != 0)
		retval += printf(" flags %#x", device_get_flags(child));
	return retval;
}

int
isa_print_child(device_t bus, device_t child)
{
	int retval = bus_print_child_header(bus, child);
	retval += isa_print_resources(&isa_ivars(child)->resources, child);
	retval += bus_print_child_footer(bus, child);
	return retval;
}

void
isa_probe_nomatch(device_t bus, device_t child)
{
	if (!bootverbose)
		return;
	bus_print_child_header(bus, child);
	printf(" failed to probe");
	isa_print_resources(&isa_ivars(child)->resources, child);
	bus_print_child_footer(bus, child);
}

// Ranges are read from the resource list and identifiers from the child's own fields.
int
isa_read_ivar(device_t, device_t child, int index, uintptr_t *result)
{
	isa_child_info *idev = isa_ivars(child);
	static constexpr struct { int type; bool count; } ranges[] = {
		{SYS_RES_IOPORT, false}, {SYS_RES_IOPORT, true},
		{SYS_RES_MEMORY, false}, {SYS_RES_MEMORY, true},
		{SYS_RES_IRQ, false}, {SYS_RES_DRQ, false},
	};
	if (index >= ISA_IVAR_PORT_0 && index <= ISA_IVAR_DRQ_1) {
		// Indexes come in pairs, one for each rid, so half the index picks the row and the
		// remainder the rid: 5 gives row 2, the memory start, with rid 1. The table must keep the
		// order of the ISA_IVAR numbers.
		auto &r = ranges[index / 2];
		resource_list_entry *rle = resource_list_find(&idev->resources, r.type,
		    index % 2);
		// A missing range reads as count 0 or as start -1, since 0 could be a real start.
		if (r.count)
			*result = rle != nullptr ? rle->count : 0;
		else
			*result = rle != nullptr ? rle->start : static_cast<uintptr_t>(-1);
		return 0;
	}
	switch (index) {
	case ISA_IVAR_VENDORID: *result = idev->vendor_id; return 0;
	case ISA_IVAR_SERIAL: *result = idev->serial; return 0;
	case ISA_IVAR_LOGICALID: *result = idev->logical_id; return 0;
	case ISA_IVAR_COMPATID: *result = idev->compat_id; return 0;
	case ISA_IVAR_CONFIGATTR: *result = idev->config_attributes; return 0;
	default: return ENOENT;
	}
}

int
isa_write_ivar(device_t, device_t child, int index, uintptr_t value)
{
	isa_child_info *idev = isa_ivars(child);
	if (index >= ISA_IVAR_PORT_0 && index <= ISA_IVAR_DRQ_1)
		return EINVAL;	// ranges are set as resources
	auto v = static_cast<uint32_t>(value);
	switch (index) {
	case ISA_IVAR_VENDORID: idev->vendor_id = v; return 0;
	case ISA_IVAR_SERIAL: idev->serial = v; return 0;
	case ISA_IVAR_LOGICALID: idev->logical_id = v; return 0;
	case ISA_IVAR_COMPATID: idev->compat_id = v; return 0;
	case ISA_IVAR_CONFIGATTR: idev->config_attributes = v; return 0;
	default: return ENOENT;
	}
}

// Once a driver has let go of the child, the bus takes its ranges back so that nothing else is
// placed there.
void
isa_child_detached(device_t bus, device_t child)
{
	isa_claim_resources(bus, child);
}

void
isa_driver_added(device_t bus, driver_t *driver)
{
	// Before the first probe of the children the late probe finds it.
	if (!isa_running)
		return;
	// Comes before the walk, so that children the driver adds here are visited too.
	DEVICE_IDENTIFY(driver, bus);
	for (device_t child = bus->children.first(); child != nullptr;
	    child = device_list_t::next(child)) {
		if (device_get_state(child) != DS_NOTPRESENT || !device_is_enabled(child))
			continue;
		// The bus's own claims would otherwise stand in the way of the driver, and of trying the
		// configurations again.
		isa_release_resources(bus, child);
		if (!isa_ivars(child)->configs.empty() && !isa_assign_resources(child))
			continue;
		device_probe_and_attach(child);
		// Taken again whether or not the driver attached; ranges it has allocated itself are
		// skipped.
		isa_claim_resources(bus, child);
	}
}

resource_list *
isa_get_resource_list(device_t, device_t child)
{
	isa_child_info *idev = isa_ivars(child);
	return idev != nullptr ? &idev->resources : nullptr;
}

int
isa_set_resource(device_t, device_t child, int type, int rid, u_long start, u_long count)
{
	if (!isa_valid_rid(type, rid))
		return EINVAL;
	// The end is inclusive: start 0x3f8 with count 8 is recorded as 0x3f8 to 0x3ff.
	resource_list_add(&isa_ivars(child)->resources, type, rid, start,
	    start + count - 1, count);
	return 0;
}

resource *
isa_alloc_resource(device_t bus, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	bool passthrough = device_get_parent(child) != bus;
	bool isdefault = start == 0UL && end == ~0UL;
	// A request from further down the tree is passed on without a list. This has to come before
	// isa_ivars, because such a device's instance variables belong to another bus and are not an
	// isa_child_info.
	if (passthrough)
		return resource_list_alloc(nullptr, bus, child, type, rid, start, end, count,
		    flags);
	resource_list *rl = &isa_ivars(child)->resources;
	// A driver naming its own range records it first.
	if (!isdefault && resource_list_find(rl, type, *rid) == nullptr) {
		if (!isa_valid_rid(type, *rid))
			return nullptr;
		resource_list_add(rl, type, *rid, start, end, count);
	}
	return resource_list_alloc(rl, bus, child, type, rid, start, end, count, flags);
}

int
isa_setup_intr(device_t bus, device_t child, resource *irq, int flags, driver_intr_t intr,
    void *arg, void **cookiep)
{
	// Interrupts are set up by the parent bus, which is still given the child that asked.
	return BUS_SETUP_INTR(device_get_parent(bus), child, irq, flags, intr, arg, cookiep);
}

int
isa_teardown_intr(device_t bus, device_t child, resource *irq, void *cookie)
{
	return BUS_TEARDOWN_INTR(device_get_parent(bus), child, irq, cookie);
}

int
isa_release_resource(device_t bus, device_t child, int type, int rid, resource *r)
{
	// Follows the same split as allocation: only direct children have a list here.
	resource_list *rl = device_get_parent(child) == bus ?
	    &isa_ivars(child)->resources : nullptr;
	return resource_list_release(rl, bus, child, type, rid, r);
}

// The generic get and delete methods find the child's ranges through isa_get_resource_list, so
// they work on the same list that isa_set_resource fills.
kobj_method isa_methods[] = {
	KOBJMETHOD(device_probe, isa_probe),
	KOBJMETHOD(device_attach, isa_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD(bus_add_child, isa_add_child),
	KOBJMETHOD(bus_print_child, isa_print_child),
	KOBJMETHOD(bus_probe_nomatch, isa_probe_nomatch),
	KOBJMETHOD(bus_read_ivar, isa_read_ivar),
	KOBJMETHOD(bus_write_ivar, isa_write_ivar),
	KOBJMETHOD(bus_child_detached, isa_child_detached),
	KOBJMETHOD(bus_driver_added, isa_driver_added),
	KOBJMETHOD(bus_setup_intr, isa_setup_intr),
	KOBJMETHOD(bus_teardown_intr, isa_teardown_intr),
	KOBJMETHOD(bus_get_resource_list, isa_get_resource_list),
	KOBJMETHOD(bus_alloc_resource, isa_alloc_resource),
	KOBJMETHOD(bus_release_resource, isa_release_resource),
	KOBJMETHOD(bus_set_resource, isa_set_resource),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_delete_resource, bus_generic_rl_delete_resource),
	KOBJMETHOD(bus_activate_resource, bus_generic_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(isa_pnp_probe, isa_pnp_probe),
	KOBJMETHOD(isa_add_config, isa_add_config),
	KOBJMETHOD(isa_set_config_callback, isa_set_config_callback),
	KOBJMETHOD_END,
};

} // namespace

int
isa_delete_child(device_t bus, device_t child)
{
	// Fetched first, because the device can no longer be asked once it is deleted. If the deletion
	// fails the child lives on and keeps its data.
	isa_child_info *idev = isa_ivars(child);
	int error = device_delete_child(bus, child);
	if (error != 0 || idev == nullptr)
		return error;
	while (isa_config_entry *e = idev->configs.first()) {
		idev->configs.remove(e);
		free(e, M_DEVBUF);
	}
	resource_list_free(&idev->resources);
	free(idev, M_ISADEV);
	return 0;
}

// ENOENT means the child has no plug-and-play identity, ENXIO that it has one which is not in the
// table, so a driver can tell the two apart. The table must end with an entry whose ip_id is 0.
int
isa_pnp_probe(device_t, device_t child, isa_pnp_id *ids)
{
	isa_child_info *idev = isa_ivars(child);
	if (idev == nullptr || idev->vendor_id == 0)
		return ENOENT;
	for (; ids->ip_id != 0; ids++) {
		// Either identifier is enough: a card with an unlisted logical id but compat_id 0x0002d041
		// still matches a table holding that value, and takes its description.
		if (idev->logical_id == ids->ip_id || idev->compat_id == ids->ip_id) {
			if (ids->ip_desc != nullptr)
				device_set_desc(child, ids->ip_desc);
			return 0;
		}
	}
	return ENXIO;
}

void
isa_probe_children(device_t dev)
{
	// Drivers may add children of their own here, so the list of children is fetched afterwards.
	bus_generic_probe(dev);
	device_t *children;
	int nchildren;
	if (device_get_children(dev, &children, &nchildren) != 0)
		return;
	// Plug-and-play cards are switched off first, so that the legacy
	// probes do not find them answering on a port.
	if (bootverbose)
		printf("isa_probe_children: disabling PnP devices\n");
	auto *off = static_cast<isa_configuration *>(malloc(sizeof(isa_configuration), M_TEMP,
	    M_NOWAIT | M_ZERO));
	if (off == nullptr) {
		free(children, M_TEMP);
		return;
	}
	for (int i = 0; i < nchildren; i++) {
		isa_child_info *info = isa_ivars(children[i]);
		// The last argument 0 tells the card to switch off; the zeroed configuration names no
		// resources. isa_assign_resources passes 1 when it enables a card.
		if (info->config_callback != nullptr)
			info->config_callback(info->config_argument, off, 0);
	}
	free(off, M_TEMP);

	if (bootverbose)
		printf("isa_probe_children: probing non-PnP devices\n");
	for (int i = 0; i < nchildren; i++) {
		// Children with a choice of configurations wait for the last pass, when the ranges of less
		// flexible devices are already taken and can be avoided.
		if (!isa_ivars(children[i])->configs.empty())
			continue;
		device_probe_and_attach(children[i]);
		// Plug-and-play nodes with fixed resources (and no
		// configurations to choose from) keep them claimed too.
		isa_claim_resources(dev, children[i]);
	}

	if (bootverbose)
		printf("isa_probe_children: probing PnP devices\n");
	for (int i = 0; i < nchildren; i++) {
		device_t child = children[i];
		if (isa_ivars(child)->configs.empty() || !device_is_enabled(child))
			continue;
		// A child that fits no configuration has been reported and disabled by this call, so it is
		// not probed.
		if (!isa_assign_resources(child))
			continue;
		device_probe_and_attach(child);
		isa_claim_resources(dev, child);
	}
	free(children, M_TEMP);
	// Set only after all passes, so a driver added during them does not start a second probe of
	// the same children.
	isa_running = 1;
}

devclass_t isa_devclass;
// The softc size is 0: the bus keeps its state in the globals above and in the children's instance
// variables.
constinit driver_t isa_driver = {"isa", isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(isa, legacy, ::kernel::isa_driver, ::kernel::isa_devclass, nullptr, nullptr);
