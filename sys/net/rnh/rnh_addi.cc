// The master's next-hop index of a replicated request (rnh_addi.h).

#include "net/rnh/rnh_addi.h"

#include "vlx/vlx_caps.h"

namespace kernel {

void
rnh_addi_get_nhindex(uint32_t *index, const net_request *req, uint8_t type, uint32_t item)
{
	*index = 0;
	if (vlx_cap_p == nullptr || !vlx_cap_p->is_state_replica || !net_req_has_addi(req) ||
	    net_req_type(req) != type)
		return;
	const auto *e = static_cast<const uint32_t *>(net_req_addi(req));
	if (e == nullptr)
		return;
	e += 3 * item;
	if (e[0] == type && e[1] == item)
		*index = e[2];
}

} // namespace kernel
