#pragma once
// IPv6 multicast groups the router itself listens to. A group is a next
// hop of type 13 on a /128 route of route type 13; each logical interface
// that joined it is a membership in the next hop's member tree, counted
// once per join. Each logical interface with memberships has an interface
// multicast record (in in6_mtable) holding MLD's timer and idle lists of
// its memberships. Everything runs under Giant; packet paths read the
// member tree and the delegate without locks.

#include "net/rnh.h"
#include "net/route.h"
#include "net/route_families.h"
#include "netinet6/in6_addr.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct net_request;
struct in6_mgroup_rnh;

MALLOC_DECLARE(M_IN6GRENTRY);
MALLOC_DECLARE(M_IN6IFMULTI);

// One per group and logical interface. The fields carry IPv4's names so
// that one member tree and one list code serve both families.
struct in6grentry {
	in6grentry *ige_left;
	in6grentry *ige_right;
	uint32_t ige_ifl;		// the key
	uint32_t ige_bit;		// tested bit; all ones for the top node
	uint16_t ige_state;		// 1: another listener reported since our report
	uint16_t ige_refcnt;		// joins
	uint32_t ige_time;		// report due (tenths), 0 idle
	in6_mgroup_rnh *ige_group;
	in6grentry *ige_next;		// timer or idle list of the record
	in6grentry *ige_prev;
};
static_assert(offsetof(in6grentry, ige_ifl) == 2 * sizeof(void *));
static_assert(offsetof(in6grentry, ige_time) == 2 * sizeof(void *) + 12);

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

// The route data a group next hop embeds: the head of rtdata.
struct in6_mgroup_rtd {
	rt *rtd_route;
	int (*rtd_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rtd_kind;
	uint16_t rtd_subtype;
	uint32_t rtd_word;
};
static_assert(sizeof(in6_mgroup_rtd) == sizeof(rtdata));
static_assert(offsetof(in6_mgroup_rtd, rtd_kind) == offsetof(rtdata, rtd_kind));

// The group next hop: the base record, then the group's own part.
struct in6_mgroup_rnh {
	rnh base;
	in6_mgroup_rtd i6g_rtd;		// kind 2; hangs on the group route
	uint32_t i6g_members;
	rnh *i6g_delegate;		// referenced; null normally
	in6grentry *i6g_tree;
	uint8_t i6g_sin6[28];		// IPv6 socket address of the group
};
constexpr uint16_t IN6_MGROUP_RTD_KIND = 2;
constexpr uint8_t RT6_MGROUP = 13;

inline in6_mgroup_rnh *in6_mgroup_of(rnh *nh) { return reinterpret_cast<in6_mgroup_rnh *>(nh); }
inline const uint8_t *in6_mgroup_addr(const in6_mgroup_rnh *g) { return &g->i6g_sin6[8]; }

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
[[nodiscard]] int in6_add_mgroup(const net_request *req, rtb *t, const uint8_t *g, rt **out);
[[nodiscard]] int in6_rem_mgroup(rnh *nh);
int in6_mgroup_output(rnh *nh, mbuf *m, int flags);
int in6_mgroup_change(rtb *t, int op, rt *r, rnh *x);
void in6_mgroup_free(rnh *nh);
bool in6_dud_mgroup(rnh *nh);

// Shared by the group files: a group next hop made and attached (it holds
// a reference on t), its route added, and the whole group removed.
in6_mgroup_rnh *in6_mgroup_alloc(rtb *t, iff *local, const uint8_t *g, uint32_t index);
rt *in6_mgroup_route_add(rtb *t, in6_mgroup_rnh *n);
void in6_mgroup_unlink(in6_mgroup_rnh *n);

// The /128 group route of g in t, or null; the membership of the
// interface for g in t, or null; the interface's record, or null.
rt *in6_mgroup_route(rtb *t, const uint8_t *g);
in6grentry *in6_mgroup_entry(rtb *t, const uint8_t *g, uint32_t iflidx);
in6ifmulti *in6_mif_find(uint32_t iflidx);

// The member tree (netinet/in_mcast_tree.h).
in6grentry *in6gr_lookup(in6grentry *root, uint32_t key);

// Deletes of a replica's groups whose next-hop index did not match.
extern uint32_t in6_mgroup_nh_duplicate_delete;

// Installs the lookup the family attach check makes of this layer.
void in6_mcast_init();

} // namespace kernel
