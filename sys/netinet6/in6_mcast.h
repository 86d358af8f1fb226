#pragma once
// IPv6 multicast groups the router itself listens to
// (net/mcast/mcast_group.h): a group is a /128 route of route type 13; each
// logical interface with memberships has an interface multicast record
// (in in6_mtable) holding MLD's timer and idle lists of its memberships.

#include "net/mcast/mcast_group.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet6/in6_addr.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct net_request;

MALLOC_DECLARE(M_IN6GRENTRY);
MALLOC_DECLARE(M_IN6IFMULTI);

// One per group and logical interface (net/mcast/mcast_group.h).
using in6grentry = mcast_entry;

// One per logical interface with memberships. The lists are circular and
// named by their first element (null: empty).
struct in6ifmulti {
	uint32_t i6m_ifl;
	uint16_t i6m_idle;		// memberships on the idle list
	uint16_t i6m_rtbindex;		// the family's route table
	uint32_t i6m_deadline;		// earliest report time, 0 none
	in6grentry *i6m_timers;		// sorted by report time
	in6grentry *i6m_idles;
	in6ifmulti *i6m_next;		// active or inactive list
	in6ifmulti *i6m_prev;
};
static_assert(offsetof(in6ifmulti, i6m_ifl) == offsetof(mcast_mif, mif_ifl));
static_assert(offsetof(in6ifmulti, i6m_rtbindex) == offsetof(mcast_mif, mif_rtbindex));

// The IPv6 groups: the group next hop ends in the group's IPv6 socket
// address (28 bytes, the address at byte 8).
extern const mcast_family in6_mcast_family;

inline const uint8_t *in6_mgroup_addr(const mcast_group *g) { return mcast_group_sa(g) + 8; }

// Joins (one per call) group g on the logical interface: 0 with *out the
// membership, or 49, 39, 2, the filter's error or 55; a failure leaves
// nothing behind.
[[nodiscard]] int in6_addgroup(const uint8_t *g, uint32_t iflidx, in6grentry **out);
// Drops one join; the last frees the membership and, with the group's
// last member, the group route.
void in6_remgroup(in6grentry *e);

// The routing socket's group procedure: 1 add, 3 delete, 4 get, 5 get-next
// on a group prefix. req: the request served (null, the kernel acting).
[[nodiscard]] int in6_mgroup(const net_request *req, rtb *t, int op, uint16_t plen,
    const uint8_t *g, rt **out);
int in6_mgroup_output(rnh *nh, mbuf *m, int flags);
inline bool in6_dud_mgroup(rnh *nh) { return mcast_group_dud(nh); }
inline int
in6_add_mgroup(const net_request *req, rtb *t, const uint8_t *g, rt **out)
{
	return mcast_group_add(&in6_mcast_family, req, t, g, out);
}
inline int in6_rem_mgroup(rnh *nh) { return mcast_group_remove(&in6_mcast_family, nh); }

// The /128 group route of g in t, or null; the membership of the
// interface for g in t, or null; the interface's record, or null.
rt *in6_mgroup_route(rtb *t, const uint8_t *g);
in6grentry *in6_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx);
in6ifmulti *in6_mif_find(uint32_t iflidx);

// The member tree (net/mcast/mcast_tree.h).
in6grentry *in6gr_lookup(in6grentry *root, uint32_t key);

// Deletes of a replica's groups whose next-hop index did not match.
extern uint32_t in6_mgroup_nh_duplicate_delete;

// Installs the lookup the family attach check makes of this layer.
void in6_mcast_init();

} // namespace kernel
