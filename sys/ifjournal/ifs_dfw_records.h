#pragma once
// Installed firewall filters' records in the change queue (type 7). The
// routing socket writes them for the filter store; the forwarding-engine
// peers read them to send the programs. Both read the layout here.

#include "ifjournal/rtsock_ifstate.h"
#include "net/dfw/dfw_store.h"
#include "sys/types.h"

namespace kernel {

constexpr int IFS_TYPE_DFW = 7;

// The record: the common part, what the detach keeps of the filter (zero
// while it lives), and the clients' acknowledgement flags.
struct rts_dfw_ifstate {
	rts_ifstate ifs;
	uint16_t index;
	uint8_t af;
	uint8_t flavor;
	uint64_t ackmask;
};
static_assert(sizeof(void *) != 4 || sizeof(rts_dfw_ifstate) == 72);

// The live filter of a record's owner field (the record's rts_ifs_ptr),
// or null once it is gone.
inline dfw_t *
dfw_of_owner(rts_ifstate **owner)
{
	if (owner == nullptr)
		return nullptr;
	return reinterpret_cast<dfw_t *>(reinterpret_cast<char *>(owner) -
	    offsetof(dfw_t, dfw_ifstate));
}

inline dfw_t *
rts_dfw_filter_of(rts_ifstate *record)
{
	return record != nullptr ? dfw_of_owner(record->rts_ifs_ptr) : nullptr;
}

} // namespace kernel
