#pragma once
// A bus above ISA that owns resources, as the nexus does on the machine:
// each type a test gives an array to is reserved from it, the rest are
// refused. A test may look at every range it hands out.

#include "bus_fixture.h"
#include "isa/isavar.h"
#include "sys/errno.h"
#include "sys/rman.h"

namespace isa_owner {
using namespace kernel;

// The array a resource type comes from, or null.
inline rman *(*rman_of)(int type);
// Called with every range handed out, when set.
inline void (*on_alloc)(int type, u_int flags, resource *r);

inline resource *
alloc(device_t, device_t child, int type, int *rid, u_long start, u_long end, u_long count,
    u_int flags)
{
	rman *rm = rman_of(type);
	if (rm == nullptr)
		return nullptr;
	resource *r = rman_reserve_resource(rm, start, end, count, flags, child);
	if (r != nullptr)
		rman_set_rid(r, *rid);
	if (r != nullptr && on_alloc != nullptr)
		on_alloc(type, flags, r);
	return r;
}

inline int
release(device_t, device_t, int, int, resource *r)
{
	return rman_release_resource(r);
}

inline int
probe(device_t)
{
	return 0;
}

// A driver's probe on ISA that takes only the children marked with its
// serial number.
template <uint32_t Serial>
int
probe_serial(device_t dev)
{
	uintptr_t serial = 0;
	(void)BUS_READ_IVAR(device_get_parent(dev), dev, ISA_IVAR_SERIAL, &serial);
	return serial == Serial ? 0 : ENXIO;
}

// Interrupt handlers are taken and dropped without a line behind them.
inline int
setup_intr(device_t, device_t, resource *, int, driver_intr_t, void *, void **cookiep)
{
	*cookiep = nullptr;
	return 0;
}

inline int
teardown_intr(device_t, device_t, resource *, void *)
{
	return 0;
}

inline kobj_method methods[] = {
	KOBJMETHOD(device_probe, probe),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD(bus_alloc_resource, alloc),
	KOBJMETHOD(bus_release_resource, release),
	KOBJMETHOD(bus_setup_intr, setup_intr),
	KOBJMETHOD(bus_teardown_intr, teardown_intr),
	KOBJMETHOD_END,
};

// An array of rm over 0 to end, the whole range free.
inline ::testing::AssertionResult
manage(rman *rm, u_long end, const char *descr)
{
	rm->rm_start = 0;
	rm->rm_end = end;
	rm->rm_type = RMAN_ARRAY;
	rm->rm_descr = descr;
	if (rman_init(rm) != 0 || rman_manage_region(rm, 0, end) != 0)
		return ::testing::AssertionFailure() << "cannot manage " << descr;
	return ::testing::AssertionSuccess();
}

} // namespace isa_owner
