#pragma once
// Aggregate next hops: a unicast next hop on an aggregate logical interface
// (aggregated Ethernet, SONET aggregates, rlsq bundles) reaches the engines
// as a parent listing one child next hop per member link, with a balance
// and a weight per child. The children are real next hops of the table,
// private to the kernel. Everything here runs under the network lock; no
// lock of its own.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct itable32;
struct pfe_peer;
struct rnh;

struct agg_child;

// A member link of the aggregate; the list is sorted by ifl index.
struct agg_member {
	agg_member *am_next;
	ifl *am_ifl;
	agg_child *am_children;
};

// One per unicast next hop on the aggregate, with the values last sent.
struct agg_parent {
	rnh *ap_nh;
	uint8_t ap_proto;
	uint8_t ap_rwlen;
	const uint8_t *ap_rw;
	uint32_t ap_labels[3];
	uint8_t ap_nlabels;
	uint16_t ap_lflags;
	agg_child *ap_children;	// newest first
};

// Links a child next hop to its parent and its member.
struct agg_child {
	agg_child *ac_pnext;
	agg_child *ac_mnext;
	rnh *ac_nh;
	agg_parent *ac_parent;
	agg_member *ac_member;
};

// A child index the routing daemon chose for (parent, member) before the
// child could be made (replicating systems).
struct agg_rep_child {
	agg_rep_child *ar_next;
	uint32_t ar_member;
	uint32_t ar_child;
	uint32_t ar_parent;
};

// Pointed to by the aggregate logical interface; lives as long as it.
struct agg_info {
	agg_member *ai_members;
	itable32 *ai_parents;		// parent next-hop index -> agg_parent
	agg_rep_child *ai_rep;
};

// What a child next hop carries after its tag.
struct agg_child_words {
	uint32_t parent_index;
	uint32_t member_index;
	uint32_t sub_index;		// the member's index on an IRB parent, else 0
};
inline constexpr size_t AGG_CHILD_NH_SIZE = 184 + sizeof(agg_child_words);
agg_child_words *rt_pfe_agg_child_words(rnh *child);

// Setup and member changes (the aggregate media modules).
agg_info *rt_pfe_nh_agg_info_alloc();
agg_info *rt_pfe_nh_agg_info_alloc_and_set(ifl *agg);
agg_info *rt_pfe_agg_info(const ifl *agg);
[[nodiscard]] int rt_pfe_nh_agg_add_ifl(ifl *agg, ifl *member);
[[nodiscard]] int rt_pfe_nh_agg_remove_ifl(ifl *agg, ifl *member);
void rt_pfe_agg_active_nh_update(ifl *agg);
void rt_pfe_nh_agg_free_rep_ifl(agg_info *ai);

// Next-hop propagation.
bool rt_pfe_agg_child_nh(const rnh *nh);
int rt_pfe_nh_agg_child_output(rnh *nh, void *m, int flags);
ifl *rt_pfe_get_agg_pifl(const rnh *nh);
ifl *get_pifl_from_cifl(ifl *member);
[[nodiscard]] int rt_pfe_nh_agg_ifstate_pre_op(int op, rnh *nh);
[[nodiscard]] int rt_pfe_nh_agg_pre_add(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_nh_agg_pre_change(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_nh_agg_pre_delete(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_alloc_rnh(agg_info *ai, agg_parent *parent, ifl *member, rnh **out);
[[nodiscard]] int rt_pfe_nh_agg_ifstate_ucast_add(pfe_peer *peer, uint8_t proto,
    uint8_t rwlen, const uint8_t *rw, rnh *nh, ifl *agg, const uint32_t *labels,
    uint8_t nlabels, uint16_t lflags);
[[nodiscard]] int rt_pfe_nh_agg_ifstate_ucast_change(pfe_peer *peer, uint8_t proto,
    uint8_t rwlen, const uint8_t *rw, rnh *nh, ifl *agg, const uint32_t *labels,
    uint8_t nlabels, uint16_t lflags);
ifl *rt_pfe_get_cifl(rnh *child, uint8_t *rwlen, const uint8_t **rw);

// Balances and weights.
struct agg_pair {
	uint32_t child;
	uint32_t member;
};
bool agg_is_unequal_speed(int count, const agg_pair *pairs);
void agg_compute_balances(int count, const agg_pair *pairs, uint16_t *balances);
void rlsq_compute_balances(int active, int count, uint16_t *weights, uint16_t *balances);

// Replicated child indexes (the routing daemon's requests on a
// replicating system): op 1 add, 3 delete.
[[nodiscard]] int rnhagg_request_agg(int op, uint32_t child, uint32_t parent, uint32_t member);
// The core's hook form: (op, child index, member index, parent index).
int rt_pfe_rnhagg_hook(int op, uint32_t index, uint32_t member, uint32_t aggindex);

} // namespace kernel
