#pragma once
// The info items of a decoded routing-socket message: a walk of the
// message format the routing socket and the peers both read.

#include "idl/envelope_idl.h"
#include "sys/types.h"

namespace kernel {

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
