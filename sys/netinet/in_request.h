#pragma once
// What the IPv4 layer reads of the routing-socket request the core hands
// it (net/net_request.h).

#include "net/net_request.h"
#include "sys/types.h"

namespace kernel {

// When req carries additional data: true with its message type and its
// object-index entries ({kind, slot, value} words; null when none are
// installed). False for the kernel acting (null).
inline bool
in_request_addi(const net_request *req, uint8_t *type, const uint32_t **entries)
{
	if (!net_req_has_addi(req))
		return false;
	*type = net_req_type(req);
	*entries = static_cast<const uint32_t *>(net_req_addi(req));
	return true;
}

} // namespace kernel
