#pragma once
// Interface lists: sorted, shared, reference-counted sets of ifl indexes
// named by a 16-bit list index, kept in three list tables (IPv4 multicast
// next hops, interface-list next hops for reverse-path checks, IPv6
// multicast next hops). Each table finds identical sets through a
// PATRICIA tree over the member arrays. Changed only under Giant.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

MALLOC_DECLARE(M_IFLIST);

struct iflist {
	iflist *ifle_left;
	iflist *ifle_right;
	uint32_t *ifle_local;	// null, or {count, indexes...} of members on type-0 devices
	uint32_t ifle_mask;	// the bit tested within the word
	uint32_t ifle_word;	// the tested word's position, complemented
	uint32_t ifle_refcnt;
	uint16_t ifle_index;
	uint16_t ifle_count;
	uint32_t ifle_members[];	// strictly ascending
};
static_assert(sizeof(iflist) == 28);
static_assert(offsetof(iflist, ifle_refcnt) == 20 && offsetof(iflist, ifle_index) == 24);

enum : int { IFLT_IPV4_MCAST = 0, IFLT_NH = 1, IFLT_IPV6_MCAST = 2, IFLT_NKINDS = 3 };

struct iflt_entry {
	iflist *root;
	ift table;
};
extern iflt_entry iflt[IFLT_NKINDS];
extern ift iflt_nh_table;
extern const uint8_t prf_maskbit[256];

void iflt_init();

[[nodiscard]] int iflist_find(mbuf *m, int len, int off, iflist **root, ift *table,
    iflist **out, uint16_t index, int kind);
[[nodiscard]] int iflist_find_idl(const uint32_t *members, int count, iflist **root,
    ift *table, iflist **out, uint16_t index, int kind);
[[nodiscard]] int iflt_find(mbuf *m, int len, int off, int kind, iflist **out,
    uint16_t index);
[[nodiscard]] int iflt_find_idl(const uint32_t *members, int count, int kind, iflist **out,
    uint16_t index);
[[nodiscard]] int iflist_ifindex_lookup(uint32_t iflindex, iflist *root, iflist **out);
void iflt_rpf_ifindex_get(uint32_t iflindex, uint16_t *listindex, uint32_t *nhindex);
int iflist_cmp(const void *a, const void *b);
void iflist_free(iflist *l, iflist **root, ift *table, int kind);
void iflt_free(iflist *l, int kind);
void iflist_table_index_free(ift *table, uint16_t index, int kind);
rnh *iflt_getnh(uint16_t index);

// Flag 1 of a list: a bridging (layer-2) list, whose multicast next hop
// belongs to the IPv4 layer-2 table. Setting it may need the table's flag
// map (ENOMEM without memory; EINVAL for a kind above 2); a freed list
// loses it.
[[nodiscard]] int iflist_flag_set(const iflist *l, int kind);
bool iflist_flag_test(const iflist *l, int kind);
void iflist_flag_clear(const iflist *l, int kind);

// The interface-list next hop of a reverse-path list.
struct iflt_nh {
	rnh iflnh_base;
	iflist *iflnh_list;
};
// Op 0 finds the next hop at an index (22 for index 0, 39 when it is not
// an interface-list next hop); op 1 finds or makes the one of a list,
// taking a list reference for it. Others give 22.
[[nodiscard]] int iflt_nhrequest(uint32_t index, int op, iflist *list, rnh **out,
    uint8_t lrid);
// Releases an interface-list next hop with its list reference.
void iflt_nhfree(rnh *nh);

// Next hops that still use a list index of the multicast tables; the
// multicast next hops install these when they exist.
extern rnh *(*ip_getmnh_hook)(uint16_t index);
extern rnh *(*ip6_getmnh_hook)(uint16_t index);

} // namespace kernel
