// The "hint" driver of the ISA bus: one child for every device the hints
// place on this bus, with the ports, memory, interrupt and DMA channel they
// give. Legacy devices such as serial ports cannot be found by probing.

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"
#include "isa/isavar.h"

namespace kernel {

void
isahint_add_device(device_t parent, const char *name, int unit)
{
	int sensitive = 0;
	if (resource_int_value(name, unit, "sensitive", &sensitive) != 0)
		(void)resource_int_value(name, -1, "sensitive", &sensitive);
	int order = sensitive != 0 ? ISA_ORDER_SENSITIVE : ISA_ORDER_SPECULATIVE;
	device_t child = BUS_ADD_CHILD(parent, order, name, unit);
	if (child == nullptr)
		return;
	auto hint = [&](const char *key) {
		int v = 0;
		if (resource_int_value(name, unit, key, &v) != 0)
			v = 0;
		return v;
	};
	int start = hint("port"), count = hint("portsize");
	if (start > 0 || count > 0)
		(void)bus_set_resource(child, SYS_RES_IOPORT, 0, u_long(start), u_long(count));
	start = hint("maddr");
	count = hint("msize");
	if (start > 0 || count > 0)
		(void)bus_set_resource(child, SYS_RES_MEMORY, 0, u_long(start), u_long(count));
	int v;
	if (resource_int_value(name, unit, "irq", &v) == 0 && v > 0)
		(void)bus_set_resource(child, SYS_RES_IRQ, 0, u_long(v), 1);
	if (resource_int_value(name, unit, "drq", &v) == 0 && v >= 0)
		(void)bus_set_resource(child, SYS_RES_DRQ, 0, u_long(v), 1);
	if (resource_disabled(name, unit))
		device_disable(child);
	uintptr_t attr = 0;
	(void)BUS_READ_IVAR(parent, child, ISA_IVAR_CONFIGATTR, &attr);
	(void)BUS_WRITE_IVAR(parent, child, ISA_IVAR_CONFIGATTR, attr | ISACFGATTR_HINTS);
}

void
isa_identify_unit(device_t parent, int order, const char *name, int unit)
{
	const char *at = nullptr;
	if (resource_disabled(name, unit) || resource_string_value(name, unit, "at", &at) == 0 ||
	    device_find_child(parent, name, unit) != nullptr)
		return;
	(void)BUS_ADD_CHILD(parent, order, name, unit);
}

namespace {

void
isahint_identify(driver_t *, device_t parent)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "isa%d", device_get_unit(parent));
	// Devices placed on this unit first, then those on any ISA bus.
	const char *const places[] = {buf, "isa"};
	for (const char *at : places) {
		int anchor = 0, unit;
		const char *name;
		while (resource_find_match(&anchor, &name, &unit, "at", at) == 0) {
			if (strcmp(name, "atkbd") != 0)
				isahint_add_device(parent, name, unit);
		}
	}
}

kobj_method isahint_methods[] = {
	KOBJMETHOD(device_identify, isahint_identify),
	KOBJMETHOD_END,
};

} // namespace

devclass_t hint_devclass;
constinit driver_t isahint_driver = {"hint", isahint_methods, 1, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(isahint, isa, ::kernel::isahint_driver, ::kernel::hint_devclass, nullptr,
    nullptr);
