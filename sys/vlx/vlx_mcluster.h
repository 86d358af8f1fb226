#pragma once
// The cluster record of a two-member cluster of branch routers, and the
// virtual TNP address its primary member answers on.

#include "sys/types.h"

namespace kernel {

enum : uint8_t {
	MCLUSTER_STATE_NONE = 0,
	MCLUSTER_STATE_PRIMARY = 1,
	MCLUSTER_STATE_SECONDARY = 2,
};

struct mcluster_context_t {
	uint8_t mc_cluster;		// cluster id + 1; 0 not in a cluster
	uint8_t mc_member;		// this member's index + 1
	uint8_t mc_state;
	uint8_t mc_primary;		// the primary member's index + 1
	uint8_t mc_nmembers;		// 1 alone, 2 in a cluster
	uint8_t mc_fpc_slots;		// FPC slots per member
	uint8_t mc_member_byte[2];
	uint32_t mc_member_mask;	// a bit per present member
};
static_assert(sizeof(mcluster_context_t) == 12);
static_assert(offsetof(mcluster_context_t, mc_state) == 2);
static_assert(offsetof(mcluster_context_t, mc_primary) == 3);
static_assert(offsetof(mcluster_context_t, mc_nmembers) == 4);
static_assert(offsetof(mcluster_context_t, mc_fpc_slots) == 5);
static_assert(offsetof(mcluster_context_t, mc_member_byte) == 6);
static_assert(offsetof(mcluster_context_t, mc_member_mask) == 8);

extern mcluster_context_t mcluster_context;

// The cluster primary's replication address (host order).
extern uint32_t vlx_mcl_primary_nsr_ipv4addr;

// Sets the record up from the two nibbles of the chassis EEPROM's cluster
// byte; outside a KVR kernel, or with member above 2 or cluster 15, the
// engine stands alone.
void mcluster_init(int member, int cluster);

// Takes a new cluster state from the management software: the state, the
// primary, the member bytes and the member mask. EINVAL, and nothing
// changes, unless len is the record's size.
[[nodiscard]] int mcluster_context_apply(const void *rec, size_t len);

// Adds (primary) or removes the cluster's virtual TNP neighbour and points
// the chassis server at it or at this engine. ENOENT without fxp1 unit 0.
int mcluster_update_virtual_tnp(int is_primary);
uint32_t mcluster_virtual_tnp_addr();

// The handler of hw.re.mcluster_context_update.
struct sysctl_oid;
struct sysctl_req;
int mcluster_context_update(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

// The address session replication connects to, in network order.
uint32_t vlx_get_kvr_server_ipv4addr();

// The other routing engine's internal address, 0 until it is known.
extern uint32_t iri_ipv4addr_ore;

// Whether the kernel's version text names the KVR product line.
bool is_kvr();

} // namespace kernel
