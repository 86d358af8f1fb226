#pragma once
// IPv4 multicast groups the router itself is a member of
// (net/mcast/mcast_group.h): a group is a /32 route of route type 13; each
// logical interface with entries has an interface multicast record (in
// in_mtable) holding IGMP's timer and idle lists of its entries.

#include "net/mcast/mcast_group.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;

MALLOC_DECLARE(M_INGRENTRY);
MALLOC_DECLARE(M_INIFMULTI);

// One per group and logical interface (net/mcast/mcast_group.h).
using ingrentry = mcast_entry;
static_assert(offsetof(ingrentry, ige_ifl) == 8 && offsetof(ingrentry, ige_state) == 16);
static_assert(offsetof(ingrentry, ige_time) == 20 && sizeof(ingrentry) == 36);

constexpr uint32_t INGR_TOP = 0xffffffffu;

// One per logical interface with group entries or IGMP work pending.
// The lists are circular and named by their first element (null: empty).
struct inifmulti {
	uint32_t inm_ifl;
	uint16_t inm_idle;		// entries on the idle list
	uint16_t inm_rtbindex;		// the family's route table
	uint32_t inm_deadline;		// earliest report time, 0 none
	uint32_t inm_v1_deadline;	// version 1 querier heard until then
	ingrentry *inm_timers;		// sorted by report time
	ingrentry *inm_idles;
	inifmulti *inm_next;		// active or inactive list
	inifmulti *inm_prev;
};
static_assert(offsetof(inifmulti, inm_ifl) == offsetof(mcast_mif, mif_ifl));
static_assert(offsetof(inifmulti, inm_rtbindex) == offsetof(mcast_mif, mif_rtbindex));

// The IPv4 groups: the group next hop ends in the group's IPv4 socket
// address (16 bytes, the address at byte 4).
extern const mcast_family in_mcast_family;

inline const uint8_t *in_mgroup_addr(const mcast_group *g) { return mcast_group_sa(g) + 4; }

// The member tree (a PATRICIA whose every node is also its own key's
// leaf). Insertion refuses a key already present.
ingrentry *ingr_lookup(ingrentry *root, uint32_t key);
[[nodiscard]] bool ingr_insert(ingrentry **root, ingrentry *e);
void ingr_remove(ingrentry **root, ingrentry *e);

// Joins (one per call) group g, in network order, on the logical
// interface: 0 with *out the entry, or 49, 48, 39, 2, the filter's error
// or 55; a failure leaves nothing behind.
[[nodiscard]] int in_addgroup(const uint8_t *g, uint32_t iflidx, ingrentry **out);
// Drops one join; the last frees the entry and, with its last member,
// the group route.
void in_remgroup(ingrentry *e);
// The family's logical interface joins (1) or leaves (3) every group
// (multicast routing on it): the class-D filter with the first join and
// the last leave, and IGMP told.
[[nodiscard]] int ip_ifmulticast(rtb *t, iff *f, int op);

// The routing socket's group procedure: 1 add, 3 delete, 4 get,
// 5 get-next on a group prefix. req: the request served
// (net/net_request.h; null, the kernel acting).
[[nodiscard]] int in_mgroup(const net_request *req, rtb *t, int op, uint16_t plen,
    const uint8_t *g, rt **out);
int in_mgroup_output(rnh *nh, mbuf *m, int flags);
inline bool in_dud_mgroup(rnh *nh) { return mcast_group_dud(nh); }
inline int
in_add_mgroup(const net_request *req, rtb *t, const uint8_t *g, rt **out)
{
	return mcast_group_add(&in_mcast_family, req, t, g, out);
}
inline int in_rem_mgroup(rnh *nh) { return mcast_group_remove(&in_mcast_family, nh); }
// The group entry of the interface for group g in table t, or null.
ingrentry *in_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx);
// The interface multicast record of a logical interface, or null.
inifmulti *in_mif_find(uint32_t iflidx);
// The /32 group route of g in t, or null.
rt *in_mgroup_route(rtb *t, const uint8_t *g);

// Deletes of a replica's groups whose next-hop index did not match.
extern uint32_t in_mgroup_nh_duplicate_delete;
extern const uint8_t classd_prefix[4];

// Installs the lookups the interface model and the route tables make of
// this layer; the IPv4 start-up calls it.
void in_mcast_init();

inline bool
in_classd(const uint8_t *a)
{
	return (a[0] & 0xf0) == 0xe0;
}

} // namespace kernel
