#pragma once
// IPv4 multicast groups the router itself is a member of. A group is a
// next hop of type 13 on a /32 route of route type 13; each logical
// interface that joined it is a group entry in the next hop's member
// tree, counted once per join. Each logical interface with entries has
// an interface multicast record (in in_mtable) holding IGMP's timer and
// idle lists of its entries. Everything runs under Giant; packet paths
// read the member tree without locks.

#include "net/rnh.h"
#include "net/route.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct in_mgroup_rnh;

MALLOC_DECLARE(M_INGRENTRY);
MALLOC_DECLARE(M_INIFMULTI);

// One per group and logical interface. The tree links and the test mask
// belong to the member tree; state, time and the list links to IGMP.
struct ingrentry {
	ingrentry *ige_left;
	ingrentry *ige_right;
	uint32_t ige_ifl;		// the key
	uint32_t ige_bit;		// tested bit; all ones for the top node
	uint16_t ige_state;		// 0 we reported last, 1 another host did
	uint16_t ige_refcnt;		// joins
	uint32_t ige_time;		// report due (tenths), 0 idle
	in_mgroup_rnh *ige_group;
	ingrentry *ige_next;		// timer or idle list of the record
	ingrentry *ige_prev;
};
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

// The route data a group next hop embeds: the head of rtdata without
// a payload.
struct in_mgroup_rtd {
	rt *rtd_route;
	int (*rtd_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rtd_kind;
	uint16_t rtd_subtype;
	uint32_t rtd_word;
};
static_assert(sizeof(in_mgroup_rtd) == sizeof(rtdata));
static_assert(offsetof(in_mgroup_rtd, rtd_kind) == offsetof(rtdata, rtd_kind));

// The group next hop: the base record, then the group's own part.
struct in_mgroup_rnh {
	rnh base;
	in_mgroup_rtd img_rtd;		// kind 2; hangs on the group route
	uint32_t img_members;
	rnh *img_delegate;		// referenced; null normally
	ingrentry *img_tree;
	uint8_t img_sin[16];		// IPv4 socket address of the group
};
constexpr uint16_t IN_MGROUP_RTD_KIND = 2;
constexpr uint8_t RT_MGROUP = 13;

inline in_mgroup_rnh *in_mgroup_of(rnh *nh) { return reinterpret_cast<in_mgroup_rnh *>(nh); }
inline const uint8_t *in_mgroup_addr(const in_mgroup_rnh *g) { return &g->img_sin[4]; }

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
// A family multicast may use: neither its unit nor its device is
// marked without multicast.
bool in_iff_mcast_usable(const iff *f);

// Shared by the group files: a group next hop made and attached (it holds
// a reference on t), its route added, and the whole group removed.
in_mgroup_rnh *in_mgroup_alloc(rtb *t, iff *local, const uint8_t *g, uint32_t index);
rt *in_mgroup_route_add(rtb *t, in_mgroup_rnh *n);
void in_mgroup_unlink(in_mgroup_rnh *n);

// The routing socket's group procedure: 1 add, 3 delete, 4 get,
// 5 get-next on a group prefix. req: the request served
// (net/net_request.h; null, the kernel acting).
[[nodiscard]] int in_mgroup(const net_request *req, rtb *t, int op, uint16_t plen,
    const uint8_t *g, rt **out);
[[nodiscard]] int in_add_mgroup(const net_request *req, rtb *t, const uint8_t *g, rt **out);
[[nodiscard]] int in_rem_mgroup(rnh *nh);
int in_mgroup_output(rnh *nh, mbuf *m, int flags);
int in_mgroup_change(rtb *t, int op, rt *r, rnh *x);
void in_mgroup_free(rnh *nh);
bool in_dud_mgroup(rnh *nh);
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
