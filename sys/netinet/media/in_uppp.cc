// The PPP layer's services as the bindings call them, answered empty
// while no PPP layer is loaded.

#include "netinet/media/in_uppp.h"

namespace kernel {

const in_uppp_module_ops *in_uppp_module;

in_uppp_unit
uppp_unit_state(const ifl *l)
{
	in_uppp_unit u = {};
	if (in_uppp_module == nullptr || in_uppp_module->unit == nullptr ||
	    !in_uppp_module->unit(l, &u))
		u = {};
	return u;
}

int
uppp_iff_add_handle_tlvs(ifl *l, iff *f, const iff_config_req *rq)
{
	if (in_uppp_module == nullptr || in_uppp_module->iff_add_handle_tlvs == nullptr)
		return 0;
	return in_uppp_module->iff_add_handle_tlvs(l, f, rq);
}

int
uppp_add_dest_profile(ifl *l, iff *f, const uint8_t *addr, uint16_t plen, void **profile)
{
	*profile = nullptr;
	if (in_uppp_module == nullptr || in_uppp_module->add_dest_profile == nullptr)
		return 0;
	return in_uppp_module->add_dest_profile(l, f, addr, plen, profile);
}

void
uppp_del_dest_profile(void *profile)
{
	if (profile != nullptr && in_uppp_module != nullptr &&
	    in_uppp_module->del_dest_profile != nullptr)
		in_uppp_module->del_dest_profile(profile);
}

bool
is_ppp_runnable(const ifl *l)
{
	return in_uppp_module != nullptr && in_uppp_module->is_runnable != nullptr &&
	    in_uppp_module->is_runnable(l);
}

} // namespace kernel
