// The "atdma" driver: takes the plug-and-play node of the AT DMA
// controller quietly, so it is not reported as a device without a driver.
// The controller itself is driven by the ISA DMA functions.

#include "isa/isa_pnp_claim.h"

namespace kernel {

namespace {

isa_pnp_id atdma_ids[] = {
	{0x0002d041, "AT DMA controller"},	// PNP0200
	{0, nullptr},
};

} // namespace

devclass_t atdma_devclass;
constinit driver_t atdma_driver = {"atdma", isa_pnp_claim_methods<atdma_ids>, 0, nullptr, 0,
	nullptr};

} // namespace kernel

DRIVER_MODULE(atdma, isa, ::kernel::atdma_driver, ::kernel::atdma_devclass, nullptr, nullptr);
