// The system's own computation module, installed at start-up so that a
// booted kernel authenticates ESP: the ICV slot runs the SA's
// authentication row over the chain (esp_auth), the pad slot exports the
// HMAC states, and the AH slot computes the IPv4 packet's AH ICV.

#include "netipsec/ipsec_module.h"
#include "netipsec/paths/ah_icv.h"
#include "netipsec/paths/esp_auth.h"
#include "sys/kernel.h"

namespace kernel {

const ipsec_module_ops ipsec_system_module = {nullptr, ah4_calccksum, ah_get_auth_pads_blob,
    esp_auth};

namespace {

void
ipsec_module_install(void *)
{
	if (ipsec_module_vector == nullptr)
		ipsec_module_vector = &ipsec_system_module;
}

} // namespace

SYSINIT(ipsec_module_install, SI_SUB_PSEUDO, SI_ORDER_ANY, ipsec_module_install, nullptr);

} // namespace kernel
