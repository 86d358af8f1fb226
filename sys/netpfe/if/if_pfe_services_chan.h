#pragma once
// The services channel table: one system-wide space of 13-bit channel
// numbers, a tree of the control unit (16383) of every services device and
// a tree of the units that own an input channel (user units). The
// engines learn which channel belongs to which unit from channel add (97)
// and delete (98) messages sent on the control units.
//
// Everything here runs under the network stack's global lock; the tables
// have no lock of their own.

#include "sys/malloc.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct pfe_peer;
struct rts_ifstate;
struct rts_ifstate_client;
struct rts_ifstate_substruct;

MALLOC_DECLARE(M_IFSERVICE);

inline constexpr uint32_t SERVICES_CONTROL_UNIT = 16383;
// The unit word's bit of a unit bound to the services cards.
inline constexpr uint32_t IFL_SERVICES_CHANNEL = 0x08000000;
// Channel c (1..8191) is bit 8192 - c of the string, counting from the
// least significant bit of byte 0.
inline constexpr uint32_t SERVICES_BITSTR_BYTES = 1024;
inline constexpr uint32_t SERVICES_MAX_INPUT = 8191;
// The wanted channels of a replicated unit request: interface-info
// slots of kind 6.
inline constexpr uint32_t SERVICES_OBJ_OCHANNEL = 25, SERVICES_OBJ_ICHANNEL = 26;

extern uint8_t services_bitstr[SERVICES_BITSTR_BYTES];
// The value of the (6, obj) triple of the unit request being served, 0
// when none is; a served request of another type or without its triples
// stops the system.
uint32_t if_pfe_services_request_value(uint32_t obj);
// The same on a state replica (the master's number), else 0 (allocate).
uint32_t if_pfe_services_replicated_value(uint32_t obj);
// A backup engine kept in step with its master replays the master's
// channel choices.
bool if_pfe_services_replicating_backup();
// One bit per unit index: the unit holds an outbound channel.
inline constexpr uint32_t SERVICES_IFL_BITS = 65536;
extern uint8_t services_ifl_bitstr[SERVICES_IFL_BITS / 8];
extern patroot services_control_ifl_root, services_user_ifl_root;
extern int32_t input_services_count;
extern int32_t services_ifl_count;
extern uint32_t max_ifl_index;
extern int services_debug;

// A control unit of a services device.
struct services_control_rec {
	patnode scr_node;
	uint32_t scr_key;	// unit index
	ifl *scr_ifl;		// null after invalidation
	uint8_t scr_fpc;
};

// A unit that owns an input channel.
struct services_user_rec {
	patnode sur_node;
	uint32_t sur_key;	// unit index
	uint32_t sur_alias;
	uint16_t sur_channel;
	ifl *sur_ifl;		// null after invalidation
	uint8_t sur_fpc;
	// The inbound alias substructure queued for the record; cleared when
	// its add completes.
	rts_ifstate_substruct *sur_ialias;
};

// Resets the channel space (keeping 8192, 8191 and 4096 out of it), both
// trees and the counts. Called once by the services module's attach.
void if_pfe_services_init();
// The same unless the tables exist already (a user came first).
void if_pfe_services_init_once();

// Op 1 with *channel 0 allocates (8190 downwards, highest free first) into
// *channel; op 1 with a channel marks it (17 when taken); op 3 releases it
// (2 when free). 22 for a null pointer or a channel outside 1..8191 (and
// for releasing a reserved one), 28 when none is free, 45 for another op.
[[nodiscard]] int if_pfe_services_channel_op(uint32_t op, uint16_t *channel);
// Channels taken beside the three reserved ones.
uint32_t if_pfe_services_channels_in_use();

// Units of encapsulation 36, 38 or 39 live on services devices.
bool if_pfe_services_ifl_is_interesting(uint8_t encaps);
// Port types whose devices carry a control unit.
bool if_pfe_services_ifds_using_control_ifl(uint32_t porttype);

[[nodiscard]] int if_pfe_services_control_ifl_update(uint32_t op, uint32_t iflindex, ifl *l);
[[nodiscard]] int if_pfe_services_user_ifl_update(uint32_t op, uint32_t iflindex,
    uint32_t alias, ifl *l, uint8_t encaps);
// Op 1 add, 3 delete; unit 16383 goes to the control tree (22 with an
// alias), any other to the user tree.
[[nodiscard]] int if_pfe_services_ifl_record_config(uint32_t op, uint32_t iflindex,
    uint32_t unit, uint32_t alias, ifl *l, uint8_t encaps);
// Forgets the unit of a record before the unit is freed; 2 without record.
[[nodiscard]] int if_pfe_services_ifl_invalidate(uint32_t iflindex, uint32_t unit);
// 1 with the input channel and alias of a user record, else 0.
int if_pfe_services_ifl_channel_get(uint32_t iflindex, uint16_t *channel, uint32_t *alias);

services_control_rec *if_pfe_services_control_find(uint32_t iflindex);
services_user_rec *if_pfe_services_user_find(uint32_t iflindex);

// The ifstate record of the first control unit the client still has to
// receive, or null.
rts_ifstate *if_pfe_services_ifstate_depend(rts_ifstate_client *client);

// Channel messages to one peer.
[[nodiscard]] int if_pfe_services_update_channel(int op, services_control_rec *control,
    services_user_rec *user, pfe_peer *peer);
[[nodiscard]] int if_pfe_services_control_ifl_walk(int op, services_user_rec *user,
    pfe_peer *peer);
int if_pfe_services_channel_update(pfe_peer *peer, uint32_t second, uint16_t channel, int op);
[[nodiscard]] int if_pfe_services_ifl_msg(int op, uint32_t ignored, uint8_t encaps,
    uint32_t iflindex, uint32_t alias, uint32_t unit, pfe_peer *peer);
int32_t if_pfe_services_input_services_count();

// Op 1 takes, op 3 releases the unit's outbound channel: 17 when the
// unit holds one already, 2 when it holds none, 22 for a unit index the
// bit string cannot hold; private units, index 0 and the control units
// of services devices are left alone.
[[nodiscard]] int if_pfe_services_oalias_channel_request(int op, ifl *l);
// Queues the outbound change on the unit's record: an add takes (or, on
// a replica, marks) the channel, a delete clears the unit's field and
// leaves the number to the completion.
[[nodiscard]] int ifl_oalias_channel_substruct_add(ifl *l, int op);
void ifl_oalias_channel_subs_op_done(rts_ifstate_substruct *node, int op, int forced);

// The unit's outbound channel to the peer on one control unit, or on
// every one without a control record (then the last send's result).
int if_pfe_services_oalias_channel_resync(ifl *l, pfe_peer *peer,
    services_control_rec *control);
// An inbound change's channel on every control unit.
int if_pfe_services_ialias_channel_update(pfe_peer *peer, rts_ifstate_substruct *node, int op);

// The unit request's hook: after an add or change (del 0) the unit takes
// or gives up its outbound channel and inbound alias channel as the
// request's flag and triples ask; before a delete both are given up.
// Failures are logged, the request itself goes on.
void if_pfe_services_update_channels(ifl *l, int del);

// Writes the table's dump to the console; value 1 also lists each unit
// holding an outbound channel.
void if_pfe_services_dump(int value);

// The queue of an inbound alias channel change of a user record (the
// alias layer's); null: nothing is queued.
extern int (*if_pfe_services_ialias_queue)(ifl *l, int op, services_user_rec *rec);

} // namespace kernel
