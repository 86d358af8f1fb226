#pragma once
// STP index records in the ifstate queue (type 41). The records themselves
// are the interface layer's (net/if_stp.h); the routing socket writes
// their ifstate records and builds their messages (type 82); the peers
// relay them to the engines and the backup. The peers reach the routing
// socket's builders only through the hook record below, which the
// routing socket installs.

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_stp.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

constexpr int IFS_TYPE_STP = 41;

// The record of one index: the common part, the index saved at the
// delete, and the clients' acknowledgement mask.
struct rts_stp_ifstate {
	rts_ifstate ifs;
	uint16_t *del;		// M_IFSTATE; set once the index is deleted
	uint64_t ackmask;
};

// The live STP record of an ifstate record, or null once it is gone.
inline stp_forw_state *
stp_forw_state_of(rts_ifstate *record)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<stp_forw_state *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(stp_forw_state, ifs));
}

// The index an ifstate record names: its live record's, or the one saved
// at the delete; 0 for neither.
inline uint16_t
stp_ifstate_index(rts_ifstate *record)
{
	if (stp_forw_state *r = stp_forw_state_of(record))
		return r->index;
	auto *rec = reinterpret_cast<rts_stp_ifstate *>(record);
	return rec != nullptr && rec->del != nullptr ? *rec->del : 0;
}

// The type-82 messages the backup routing engine is sent: an index's
// (with its interface instance when asked) and a deleted record's; each
// 0, or 55 with the list unchanged.
struct rts_stp_ops {
	int (*mput)(int op, uint32_t seq, stp_forw_state *record, bool with_instance, mbuf **list);
	int (*delmput)(rts_ifstate *record, mbuf **list);
};
extern const rts_stp_ops *rts_stp_hooks;

// Clients opening and closing (the routing socket's and the peers' client
// methods call these): an engine client that takes STP records joins the
// engines that owe blocks and epochs; a routing-socket or engine client
// that took them leaves, and what it owed counts as answered.
void stp_handle_client_open(rts_ifstate_client *client, uint64_t *interests);
void stp_handle_client_close(rts_ifstate_client *client);

} // namespace kernel
