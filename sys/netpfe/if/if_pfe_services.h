#pragma once
// Services units as the interface core sends them: the services channel
// numbers (below 8192, one global bit string), the encapsulations the
// services layer handles, and the alias channels of a unit, inbound
// (unit -> alias) and outbound (alias -> unit), sent with the unit or
// later as the unit record's substructures (kinds 18 and 19).

#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct pfe_peer;

enum : uint32_t { IF_PFE_SVC_CHAN_ALLOC = 1, IF_PFE_SVC_CHAN_FREE = 3 };
enum : uint8_t { IF_PFE_SUBS_IALIAS = 18, IF_PFE_SUBS_OALIAS = 19 };

// An alias channel change queued on a unit's record.
struct if_pfe_alias_subs {
	rts_ifstate_substruct head;
	uint32_t action;	// IF_PFE_SUBS_ADD or IF_PFE_SUBS_DEL
	uint32_t iflindex;
	uint32_t alias;
	uint16_t fpc;
	uint16_t pic;
	uint16_t channel;	// inbound: the user record's input channel
	uint16_t pad;
};

// Queues the inbound alias channel change of a user record on its unit's
// record (op 1 add, 3 delete; the add's node is remembered by the record
// until it completes, a delete reuses it). 22 for a services unit or a
// unit without a record, 12 without memory.
[[nodiscard]] int ifl_ialias_channel_substruct_add(ifl *l, int op, services_user_rec *rec);
// Every client took the change: a delete gives the channel and the alias
// back, an add makes the record forget its node.
void ifl_ialias_channel_subs_op_done(rts_ifstate_substruct *node, int op, int forced);

// The channel add (op 1, subtype 97) or delete (98) of a unit to the
// peer, named under the second index, on the control unit: 0 when the
// peer does not take it, 12 without memory, else the send's result.
[[nodiscard]] int if_pfe_services_channel_ifl_update(pfe_peer *peer, uint32_t iflindex,
    uint32_t second, uint32_t channel, int op);

// A unit's channels with the unit itself: the inbound one of its user
// record (a services unit's named under its own index, another's under
// its alias; op 1 add, 3 delete), the outbound one under the unit index
// with 0x2000 set. Nothing without record or channel; 0 or the send's
// error.
[[nodiscard]] int if_pfe_services_ialias_channel_pfe_update_pfe(uint32_t iflindex,
    uint8_t kind, pfe_peer *peer, int op);
[[nodiscard]] int if_pfe_services_oalias_channel_pfe_update_pfe(uint32_t iflindex,
    uint8_t kind, pfe_peer *peer, int op);
// Substructure callbacks of kinds 18 and 19 (arg is the peer): the
// inbound change is the alias message then the channel's, the outbound
// change the channel's alone.
int if_pfe_services_ialias_channel_pfe_update_substruct(void *peer, rts_ifstate_substruct *n,
    int op);
int if_pfe_services_oalias_channel_pfe_update_substruct(void *peer, rts_ifstate_substruct *n,
    int op);

} // namespace kernel
