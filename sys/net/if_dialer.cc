// The dialer layer's services as the interface model calls them.

#include "net/if_dialer.h"

namespace kernel {

const if_dialer_hooks *if_dialer;

void
dflt_add_to_list(uint32_t iflidx)
{
	if (if_dialer != nullptr && if_dialer->add_to_list != nullptr)
		if_dialer->add_to_list(iflidx);
}

void
dflt_remove_from_list(uint32_t iflidx)
{
	if (if_dialer != nullptr && if_dialer->remove_from_list != nullptr)
		if_dialer->remove_from_list(iflidx);
}

dialer_filter_state *
dflt_get_filter_info(ifl *l)
{
	if (if_dialer == nullptr || if_dialer->get_filter_info == nullptr)
		return nullptr;
	return if_dialer->get_filter_info(l);
}

bool
is_dialer_connected(ifl *l)
{
	return if_dialer != nullptr && if_dialer->connected != nullptr && if_dialer->connected(l);
}

void
dflt_process_interesting_pkt_trigger(ifl *l, int family)
{
	if (if_dialer != nullptr && if_dialer->interesting != nullptr)
		if_dialer->interesting(l, family);
}

uint8_t
dflt_family_bit(int af)
{
	switch (af) {
	case 2: return DFI_INET;
	case 28: return DFI_INET6;
	case 37: return DFI_AF37;
	}
	return 0;
}

} // namespace kernel
