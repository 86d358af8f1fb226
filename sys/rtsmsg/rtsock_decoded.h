#pragma once
// The decoded form of a routing-socket message, which the routing socket
// and the peers both read: where an unencoded message's header stands in
// its chain, and the message's info items.

#include "idl/envelope_idl.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

// The decoded header of a message being built or a request being served:
// the family's record begins the first mbuf's data (netrtsock/rtsock_idl.h).
inline rts_hdr *
rtsm_hdr(mbuf *msg)
{
	return reinterpret_cast<rts_hdr *>(msg->data);
}

// The first info item of kind in h, or null.
inline const rts_msg_info *
rts_msg_info_find(const rts_hdr *h, uint32_t kind)
{
	for (uint32_t i = 0; i < h->rtm_ninfo; i++)
		if (h->rtm_info[i] != nullptr && h->rtm_info[i]->rmi_kind == kind)
			return h->rtm_info[i];
	return nullptr;
}

} // namespace kernel
