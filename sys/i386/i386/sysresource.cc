// The sysresource driver: claims the plug-and-play motherboard-resource
// nodes on ISA, so that their ranges count as used and no other driver
// is offered them.

#include "isa/isa_pnp_claim.h"

namespace kernel {

namespace {

isa_pnp_id sysresource_ids[] = {
	{0x010cd041, "System Memory"},		// PNP0C01
	{0x020cd041, "System Resource"},	// PNP0C02
	{0, nullptr},
};

} // namespace

devclass_t sysresource_devclass;
constinit driver_t sysresource_driver = {"sysresource", isa_pnp_claim_methods<sysresource_ids>,
	0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(sysresource, isa, ::kernel::sysresource_driver, ::kernel::sysresource_devclass,
    nullptr, nullptr);
