#pragma once
// Labelled next hops: an ordinary next hop of an outgoing family with a
// label descriptor behind its base record. Those with the same parent
// next hop, descriptor and policer filter are one shared next hop, kept
// in one tree keyed by (parent index, descriptor, filter), so all entries
// of a parent are adjacent. Entries may also belong to an aggregate
// statistics group. The trees have no lock: every call runs under the
// network stack's lock.

#include "net/rnh/rt_irb_mnh.h"
#include "nettag/tag_desc.h"
#include "netinet/in_procs.h"
#include "sys/malloc.h"
#include "sys/patricia.h"

namespace kernel {

struct iff;
struct rnh;
struct tag_aggr_group;

MALLOC_DECLARE(M_TAGNH);

constexpr int TAG_NHKEY_BYTES = 4 + 76 + 2;

struct tag_nhentry {
	patnode node;
	// Parent index (big-endian, so entries sort by it), descriptor,
	// filter identifier.
	uint8_t key[TAG_NHKEY_BYTES];
	rnh *nh;		// null only while its next hop is being built
	tag_nhentry *grp_next;
	tag_nhentry **grp_prev;	// the previous member's link, or the group's head
	tag_aggr_group *group;
};

struct tag_aggr_group {
	patnode node;
	uint8_t key[8];		// parent group, group (big-endian)
	tag_nhentry *members;
};

extern patroot *tag_nhroot;
extern patroot *tag_aggregate_stats_parent_tree;

// The labelled next hop's own part: the base record, then the descriptor.
constexpr uint8_t TAG_NH_FLAGS = 5;
constexpr uint8_t TAG_NH_DEAD = 0x2;	// the flag byte's dead bit
constexpr uint16_t RNHKF_TAG_REPLACED = 0x1000;

void tag_nhinit();
// The entry of a new key, or null without memory. A key already present is
// a fault of the caller: callers look up first.
tag_nhentry *tag_nhinsert(const tagt *desc, uint32_t parent, uint16_t filter);
void tag_nhdelete(tag_nhentry *e);
tag_nhentry *tag_nhfind(const tagt *desc, uint32_t parent, uint16_t filter);

// What a request brings beyond the descriptor: the policer filter of its
// additional data, and on a replica the index the master chose (0: none).
struct tag_nhreq_info {
	uint16_t filter;
	uint32_t index;
};

// The common allocation: *shared an existing labelled next hop to reuse,
// or *created a new one (not attached; the caller sets its media fields and
// attaches it). desc is the caller's copy: the MTU check may clear its MTU.
[[nodiscard]] int tag_nhalloc(rnh *parent, tagt *desc, size_t size, const tag_nhreq_info *info,
    rnh **shared, rnh **created);
// Releases one reference: the last frees the next hop and its entry.
void tag_nhfree1(rnh *nh);
rnh *tag_ipnhfind(rnh *nh);
void tag_rnh_walker(uint32_t parent, void (*fn)(rnh *nh), int del);
void tag_rnh_detach(uint32_t parent);
void tag_rnh_resolve(uint32_t parent);
void tag_iff_nhdelete(iff *f);
bool tag_mtu_check(tagt *desc, const iff *f);
bool tag_policer_check(const tagt *desc, uint16_t filter);
uint32_t tag_find_aggregate_stats_nhs(uint32_t parent_group, uint32_t *array, uint32_t count,
    const rnh *nh);

// Removes a labelled next hop's entry when it still designates it.
void tag_nh_forget(rnh *nh);
// The label table as the families that make labelled twins of their own
// neighbours reach it (net/rnh/rnh.h's derived hooks).
rnh *tag_twin_find(const uint8_t *tag, uint32_t parent, uint16_t key);
[[nodiscard]] int tag_twin_insert(rnh *twin, const uint8_t *tag, uint32_t parent,
    uint16_t key);
bool tag_twin_pe_ce(const uint8_t *tag);

// The descriptor of a labelled next hop, or null for another.
tagt *tag_nh_desc(rnh *nh);

} // namespace kernel
