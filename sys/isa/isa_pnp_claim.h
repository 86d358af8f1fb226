#pragma once
// Drivers that only claim plug-and-play nodes: a node whose id is in the
// driver's table is taken quietly with nothing to attach, so that it is
// neither offered to another driver nor reported as a device without one.

#include "isa/isavar.h"
#include "sys/bus_private.h"

namespace kernel {

template <isa_pnp_id *Ids>
int
isa_pnp_claim_probe(device_t dev)
{
	int result = ISA_PNP_PROBE(device_get_parent(dev), dev, Ids);
	if (result <= 0)
		device_quiet(dev);
	return result;
}

inline int
isa_pnp_claim_attach(device_t)
{
	return 0;
}

// The method table of the driver that claims the nodes Ids names.
template <isa_pnp_id *Ids>
kobj_method isa_pnp_claim_methods[] = {
	KOBJMETHOD(device_probe, isa_pnp_claim_probe<Ids>),
	KOBJMETHOD(device_attach, isa_pnp_claim_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD_END,
};

} // namespace kernel
