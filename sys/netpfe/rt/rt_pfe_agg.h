#pragma once
// Aggregate next hops: a unicast next hop on an aggregate logical interface
// (aggregated Ethernet, SONET aggregates, rlsq bundles) reaches the engines
// as a parent listing one child next hop per member link, with a balance
// and a weight per child. The children are real next hops of the table,
// private to the kernel. Everything here runs under the network lock; no
// lock of its own.

#include "ifjournal/ifs_peer_report.h"
#include "net/rnh/rnh_mnh.h"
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
	mnh_member_head ai_mnh;		// the multicast next hops through the aggregate
};

// A member family's data (families 45, 46 and 52), at its iff_ext, kept
// by the bundle's media module: the bundle's name and, once the member's
// children may be made, the name's length (0 while not joined).
struct agg_member_fam {
	char amf_bundle[16];
	uint8_t amf_joined;
};
// The bundle name of a member unit ("%s.%d" of its bundle device and unit
// when its family data names none), written to out (16 bytes), and its
// unit; null when the unit is no member.
const char *agg_get_bundle_name(const ifl *member, char *out, uint32_t *unit);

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
// The replicated indexes still waiting for a parent that has no element.
void rt_pfe_nh_agg_free_rep_mnh(agg_info *ai);

// Members on a replicating backup: a member joins once it is safe and the
// routing daemon has given its child indexes.
void rt_pfe_nh_agg_add_ifl_backup(void *ignored, ifl *member);
bool rt_pfe_safe_to_add_nh(const iff *member_family, const ifl *member);
void if_pfe_agg_adjust_namelen(ifl *member, int flag);
void rt_pfe_nh_agg_remove_ifl_backup(agg_info *ai, uint32_t member);
void rt_pfe_nh_agg_remove_ifl_nh_backup(agg_info *ai, uint32_t member, uint32_t child);
void rt_pfe_agg_nh_update(ifl *member, agg_info *ai);
agg_rep_child *rt_pfe_rep_cnh_get(agg_info *ai, uint32_t parent, uint32_t member);
void rnhagg_rep_data_cleanup(agg_info *ai, uint32_t parent);

// The aggregate's multicast list ("%s: Bad aggregate" without agg_info).
[[nodiscard]] int rt_pfe_nh_agg_mnh_attach(ifl *agg, mnh *nw, mnh *old);
void rt_pfe_agg_mnh_cleanup(ifl *agg);
void rt_pfe_nh_agg_membership_change(ifl *agg, bool flag);
void rt_pfe_nh_agg_report_membership_change(ifl *agg);

// Next-hop propagation.
bool rt_pfe_agg_child_nh(const rnh *nh);
int rt_pfe_nh_agg_child_output(rnh *nh, mbuf *m, int flags);
ifl *rt_pfe_get_agg_pifl(const rnh *nh);
iff *rt_pfe_get_agg_piff(const rnh *nh);
// An IRB next hop whose layer-2 member (its subordinate unit) is an
// aggregated Ethernet unit.
bool is_irb_l2_intf_aggregate_ifl(const rnh *nh);
ifl *rt_pfe_irb_cnh_get_agg_pifl(rnh *child);
// The bundle unit a member unit belongs to: a SONET bundle has only
// unit 0, whatever the member's unit; other bundles pair units by number.
uint32_t agg_bundle_unit_of(const ifl *member);
ifl *get_pifl_from_cifl(ifl *member);
[[nodiscard]] int rt_pfe_nh_agg_ifstate_pre_op(int op, rnh *nh);
// What the core asks before a next hop's record is queued and as a family
// or unit goes (pfe_report_hooks).
int rt_pfe_nh_ifstate_pre_op(int op, rnh *nh);
void rt_pfe_iff_detaching(iff *f);
void rt_pfe_ifl_detaching(ifl *l);
[[nodiscard]] int rt_pfe_nh_agg_pre_add(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_nh_agg_pre_change(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_nh_agg_pre_delete(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_nh_irb_pre_chg_backup(rnh *parent, ifl *agg);
[[nodiscard]] int rt_pfe_alloc_rnh(agg_info *ai, agg_parent *parent, ifl *member, rnh **out);
[[nodiscard]] int rt_pfe_nh_agg_ifstate_ucast_add(pfe_peer *peer, uint8_t proto,
    uint8_t rwlen, const uint8_t *rw, rnh *nh, ifl *agg, const uint32_t *labels,
    uint8_t nlabels, uint16_t lflags);
[[nodiscard]] int rt_pfe_nh_agg_ifstate_ucast_change(pfe_peer *peer, uint8_t proto,
    uint8_t rwlen, const uint8_t *rw, rnh *nh, ifl *agg, const uint32_t *labels,
    uint8_t nlabels, uint16_t lflags);
ifl *rt_pfe_get_cifl(rnh *child, uint8_t *rwlen, const uint8_t **rw);
iff *rt_pfe_nh_get_child_iff(rnh *child);
// Whether the delete of a parent's last child may re-announce the parent
// as a discard next hop.
bool rt_pfe_agg_set_parent_nh2discard(rnh *parent);
// Records in a child's ifstate record the parent its delete re-announces.
void rt_pfe_agg_mark_discard_parent(rnh *child, uint32_t parent);
// The first ifstate record the client must still pass before this next
// hop (a child's member family; a parent's members and children), or null
// (peer_route_ops::nh_agg_get_dependents).
rts_ifstate *rt_pfe_nh_agg_get_dependents(rnh *nh, rts_ifstate_client *client);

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
