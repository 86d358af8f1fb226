// The sysresource driver: claims the plug-and-play motherboard-resource
// nodes on ISA, so that their ranges count as used and no other driver
// is offered them.

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "isa/isavar.h"

namespace kernel {

namespace {

isa_pnp_id sysresource_ids[] = {
	{0x010cd041, "System Memory"},		// PNP0C01
	{0x020cd041, "System Resource"},	// PNP0C02
	{0, nullptr},
};

int
sysresource_probe(device_t dev)
{
	int result = ISA_PNP_PROBE(device_get_parent(dev), dev, sysresource_ids);
	if (result <= 0)
		device_quiet(dev);
	return result;
}

int
sysresource_attach(device_t)
{
	return 0;
}

kobj_method sysresource_methods[] = {
	KOBJMETHOD(device_probe, sysresource_probe),
	KOBJMETHOD(device_attach, sysresource_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD_END,
};

} // namespace

devclass_t sysresource_devclass;
constinit driver_t sysresource_driver = {"sysresource", sysresource_methods, 0, nullptr, 0,
	nullptr};

} // namespace kernel

DRIVER_MODULE(sysresource, isa, ::kernel::sysresource_driver, ::kernel::sysresource_devclass,
    nullptr, nullptr);
