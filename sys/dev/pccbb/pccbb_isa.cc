// The PC Card controller on ISA: recognised by its plug-and-play ids, but
// its ranges would have to be activated first, which this attachment does
// not do, so it never attaches.

#include "dev/pccbb/pccbb_chips.h"
#include "sys/errno.h"
#include "sys/module.h"

namespace kernel {

extern devclass_t cbb_devclass;

namespace {

int
cbb_isa_probe(device_t dev)
{
	int error = ISA_PNP_PROBE(device_get_parent(dev), dev,
	    const_cast<isa_pnp_id *>(pcic_ids));
	return error == ENXIO ? ENXIO : ENOMEM;
}

int
cbb_isa_attach(device_t)
{
	return ENOMEM;
}

kobj_method cbb_isa_methods[] = {
	KOBJMETHOD(device_probe, cbb_isa_probe),
	KOBJMETHOD(device_attach, cbb_isa_attach),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t cbb_isa_driver = {"cbb", cbb_isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(cbb, isa, ::kernel::cbb_isa_driver, ::kernel::cbb_devclass, nullptr, nullptr);
