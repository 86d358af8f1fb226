#pragma once
// Aggregate membership to the engines (add-member and remove-member
// messages of IPC type 3) and the bundle nodes that remember, per engine,
// what it has been told. Peer bits are listener indexes modulo 32. Runs
// under the network lock; each peer proxy touches only its own bit.

#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct iff;

enum : uint16_t { IFM_AGG_ADD = 87, IFM_AGG_REMOVE = 88 };
// Payload: aggregate ifl index, member ifl index, both big-endian.
inline constexpr uint32_t IFM_AGG_LEN = 8;

inline constexpr uint32_t AGG_BNODE_SLOTS = 16;
inline constexpr uint32_t AGG_BNAME_LEN = 16;	// "%s.%d", at most 15 characters

struct agg_bslot {
	ifl *as_ifl;
	uint32_t as_flags;
	uint32_t as_peers;	// engines that hold the member's family
};

// A bundle: its members and the engines that hold the aggregate unit.
// A node of the bundle-name tree, keyed by the name with its NUL (so no
// name is a prefix of another).
struct agg_bnode {
	patnode ab_node;
	char ab_name[AGG_BNAME_LEN];
	agg_bslot ab_slots[AGG_BNODE_SLOTS];
	uint32_t ab_peers;
};
static_assert(offsetof(agg_bnode, ab_node) == 0 && offsetof(agg_bnode, ab_name) == sizeof(patnode));

// The member slots used per bundle.
extern uint32_t agg_member_slots;

// The bundle-name tree, made on first use.
extern patroot agg_ptree_root;
extern bool agg_ptree_initialized;
void agg_ptree_init_root();
// The node of the name, or null (also for a null name).
agg_bnode *agg_get_bnode_from_name(const char *name);
// 0 when the node exists or was made; EINVAL for a null name, ENOMEM.
[[nodiscard]] int agg_ptree_create_bnode(const char *name);
// op 1 enters the member in the bundle, 3 removes it: 0, ENOENT or ENOSPC.
[[nodiscard]] int agg_ptree_handle_link(const char *name, ifl *member, int op);
void agg_bnodes_reset();
// An engine's state was reset: it is told of no bundle or member any more.
void agg_ptree_adjust_state(uint32_t listener_index);

[[nodiscard]] int if_msg_agg_add(ifl *agg, ifl *member, pfe_peer *peer);
// The indexes are used when the units are null.
[[nodiscard]] int if_msg_agg_remove(ifl *agg, ifl *member, pfe_peer *peer, uint32_t aggidx,
    uint32_t memberidx);

// The aggregate unit or a member family reaches an engine.
[[nodiscard]] int rt_pfe_agg_join(ifl *agg, pfe_peer *peer);
[[nodiscard]] int rt_pfe_agg_add(iff *member_family, pfe_peer *peer);

// What a deleted member family leaves for its delete to each engine.
struct agg_member_del {
	uint32_t bundle_peers;
	uint32_t slot_peers;
	uint32_t agg_index;
	uint32_t member_index;
};
void rt_pfe_get_node_data(iff *member_family, agg_member_del *out);
[[nodiscard]] int rt_pfe_agg_remove(const agg_member_del *del, pfe_peer *peer);

// What a deleted aggregate unit leaves: its members as told.
struct agg_pifl_del {
	uint32_t valid;
	uint32_t agg_index;
	uint32_t bundle_peers;
	struct entry {
		uint32_t member_index;	// 0: empty
		uint32_t slot_peers;
	} members[AGG_BNODE_SLOTS];
};
uint32_t rt_pfe_get_cifl_list(ifl *agg, agg_pifl_del *out);
[[nodiscard]] int rt_pfe_pifl_update_del(const agg_pifl_del *del, pfe_peer *peer);

// The backup routing engine keeps the same bits for its mirrored engines
// and sends nothing (op 1 only; others 0).
[[nodiscard]] int rt_pfe_agg_slave_update_ifl(pfe_peer *peer, int op, ifl *agg);
[[nodiscard]] int rt_pfe_agg_slave_update_iff(pfe_peer *peer, int op, iff *member_family);

// The engines that carry the aggregate, stored in out (capacity entries)
// when given: -1 for engines of mixed types or too small an array.
int aggr_num_fe_peers_for_ifl(ifl *agg, pfe_peer **out, uint8_t capacity);

// What the last detach of a member family or an aggregate unit of that
// index left, until a later detach of the same index replaces it; null
// when there is none.
const agg_member_del *rt_pfe_agg_departed_iff(uint32_t member_index);
const agg_pifl_del *rt_pfe_agg_departed_ifl(uint32_t agg_index);

} // namespace kernel
