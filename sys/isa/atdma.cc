// The "atdma" driver: takes the plug-and-play node of the AT DMA
// controller quietly, so it is not reported as a device without a driver.
// The controller itself is driven by the ISA DMA functions.

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "isa/isavar.h"

namespace kernel {

namespace {

isa_pnp_id atdma_ids[] = {
	{0x0002d041, "AT DMA controller"},	// PNP0200
	{0, nullptr},
};

int
atdma_probe(device_t dev)
{
	int result = ISA_PNP_PROBE(device_get_parent(dev), dev, atdma_ids);
	if (result <= 0)
		device_quiet(dev);
	return result;
}

int
atdma_attach(device_t)
{
	return 0;
}

kobj_method atdma_methods[] = {
	KOBJMETHOD(device_probe, atdma_probe),
	KOBJMETHOD(device_attach, atdma_attach),
	KOBJMETHOD(device_detach, bus_generic_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, bus_generic_suspend),
	KOBJMETHOD(device_resume, bus_generic_resume),
	KOBJMETHOD_END,
};

} // namespace

devclass_t atdma_devclass;
constinit driver_t atdma_driver = {"atdma", atdma_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(atdma, isa, ::kernel::atdma_driver, ::kernel::atdma_devclass, nullptr, nullptr);
