#pragma once
// Multicast groups the router itself is a member of, for every family. A
// group is a next hop of type 13 on a host route of route type 13 in the
// family's table; each logical interface that joined it is a group entry
// in the next hop's member tree (net/mcast/mcast_tree.h), counted once per join.
// Each logical interface with entries has the family's interface
// multicast record, kept in the family's index table by interface index,
// on which the family's listener protocol (IGMP, MLD) keeps its timers.
// A family gives its differences as data and a few operations
// (mcast_family). Everything runs under Giant; packet paths read the
// member tree and the delegate without locks.

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct itable32;
struct mbuf;
struct mcast_group;
struct net_request;

// One per group and logical interface. The tree links and the test mask
// belong to the member tree; state, time and the list links to the
// family's listener protocol.
struct mcast_entry {
	mcast_entry *ige_left;
	mcast_entry *ige_right;
	uint32_t ige_ifl;		// the key
	uint32_t ige_bit;		// tested bit; all ones for the top node
	uint16_t ige_state;		// 0 we reported last, 1 another listener did
	uint16_t ige_refcnt;		// joins
	uint32_t ige_time;		// report due (tenths), 0 idle
	mcast_group *ige_group;
	mcast_entry *ige_next;		// timer or idle list of the record
	mcast_entry *ige_prev;
};
static_assert(offsetof(mcast_entry, ige_ifl) == 2 * sizeof(void *));
static_assert(offsetof(mcast_entry, ige_time) == 2 * sizeof(void *) + 12);
static_assert(sizeof(void *) != 4 || sizeof(mcast_entry) == 36);

// The head every family's interface multicast record starts with.
struct mcast_mif {
	uint32_t mif_ifl;
	uint16_t mif_idle;		// entries on the idle list
	uint16_t mif_rtbindex;		// the family's route table
};

// The route data a group next hop embeds: the head of rtdata without a
// payload.
struct mcast_group_rtd {
	rt *rtd_route;
	int (*rtd_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rtd_kind;
	uint16_t rtd_subtype;
	uint32_t rtd_word;
};
static_assert(sizeof(mcast_group_rtd) == sizeof(rtdata));
static_assert(offsetof(mcast_group_rtd, rtd_kind) == offsetof(rtdata, rtd_kind));

// The group next hop: the base record, the group's own part, then the
// family's socket address of the group (mcast_group_sa), at which the
// base record's address points.
struct mcast_group {
	rnh base;
	mcast_group_rtd mg_rtd;		// kind 2; hangs on the group route
	uint32_t mg_members;
	rnh *mg_delegate;		// referenced; null normally
	mcast_entry *mg_tree;
};
constexpr uint16_t MGROUP_RTD_KIND = 2;
constexpr uint8_t RT_MGROUP = 13;

inline mcast_group *mcast_group_of(rnh *nh) { return reinterpret_cast<mcast_group *>(nh); }
inline uint8_t *mcast_group_sa(mcast_group *g) { return reinterpret_cast<uint8_t *>(g + 1); }
inline const uint8_t *mcast_group_sa(const mcast_group *g)
{
	return reinterpret_cast<const uint8_t *>(g + 1);
}

// What the family's listener protocol does with joins and its records
// (the records as the family's own type).
struct mcast_listener {
	void (*join)(void *mif, mcast_entry *e);
	void (*leave)(void *mif, mcast_entry *e);
	void (*mif_add)(void *mif);		// a new record onto its lists
	void (*mif_unlink)(void *mif);		// a record off its lists
	bool (*mif_unused)(const void *mif);	// neither timers nor idle entries
};

// Where a family's group address stands: its length, its socket
// address's length byte (and family byte, af) and the offset in it.
struct mcast_addr_shape {
	uint8_t af;			// the family's route-table family
	uint8_t len;
	uint8_t sa_len;
	uint8_t sa_off;
	bool in_afword0;		// the address's first word also in the next hop
};

// The group address space: its prefix and length (8 at most), and the
// group every member is in, which nobody joins (null when none).
struct mcast_space {
	const uint8_t *prefix;
	uint8_t plen;
	const uint8_t *all_members;
};

// Where the family keeps its entries, records and counters.
struct mcast_store {
	malloc_type *entry_type;
	malloc_type *mif_type;
	size_t mif_size;		// starts with mcast_mif
	itable32 **mtable;		// the records by interface index
	uint32_t *duplicate_deletes;	// deletes a replica ignored
};

// The family's routines the group code calls.
struct mcast_routines {
	rnh_output_t output;		// the family's group output routine
	rnh_output_t input;		// delivers a received packet
	int32_t rx_flag;		// packet flag of a received group packet
	// Counts a received packet whose unit is no member (null: none).
	uint64_t *not_member;
	const mcast_listener *listener;
	// Tells the routing socket's group listeners of a group route added
	// (1) or deleted (3).
	void (*report)(int op, uint8_t af, rt *r);
};

// The family's messages: a join finding its entry, a leave without the
// record or the entry (invariants), and the routing socket's procedure.
struct mcast_messages {
	const char *join_present;
	const char *leave_no_mif;
	const char *leave_no_entry;
	const char *proc_name;
};

// The listener of a family whose record type M keeps its entries on the
// lists Timers and Idles.
template <class M, void (*Join)(M *, mcast_entry *), void (*Leave)(M *, mcast_entry *),
    void (*Add)(M *), void (*Unlink)(M *), mcast_entry *M::*Timers, mcast_entry *M::*Idles>
constexpr mcast_listener mcast_listener_of = {
	.join = [](void *m, mcast_entry *e) { Join(static_cast<M *>(m), e); },
	.leave = [](void *m, mcast_entry *e) { Leave(static_cast<M *>(m), e); },
	.mif_add = [](void *m) { Add(static_cast<M *>(m)); },
	.mif_unlink = [](void *m) { Unlink(static_cast<M *>(m)); },
	.mif_unused = [](const void *m) {
		auto *r = static_cast<const M *>(m);
		return r->*Timers == nullptr && r->*Idles == nullptr;
	},
};

// One family's groups.
struct mcast_family {
	mcast_addr_shape addr;
	mcast_space space;
	mcast_store store;
	mcast_routines fn;
	mcast_messages msg;
	// A join's new group takes the private range of the member's unit,
	// not of the table's local one.
	bool member_private;
	// A routing-socket delete without a group route takes the group the
	// request's index names, and a replica deletes only groups a request
	// names (else only a request's index that does not match is ignored).
	bool replica_deletes_by_request;
};

// The family's group next hop size.
inline size_t mcast_group_size(const mcast_family *fam) { return sizeof(mcast_group) + fam->addr.sa_len; }
inline const uint8_t *mcast_group_addr(const mcast_family *fam, const mcast_group *g)
{
	return mcast_group_sa(g) + fam->addr.sa_off;
}

// The routing socket's group procedure: 1 add, 3 delete, 4 get, 5
// get-next on a group prefix; req: the request served (null, the kernel
// acting). The add: 49, 48, 2, 55 as a join's; an existing group is
// returned. The remove: 48 while the group has members.
[[nodiscard]] int mcast_group_request(const mcast_family *fam, const net_request *req, rtb *t,
    int op, uint16_t plen, const uint8_t *g, rt **out);
[[nodiscard]] int mcast_group_add(const mcast_family *fam, const net_request *req, rtb *t,
    const uint8_t *g, rt **out);
[[nodiscard]] int mcast_group_remove(const mcast_family *fam, rnh *nh);

// Joins (one per call) group g on the logical interface: 0 with *out the
// entry, or 49 (no group), 48 (the all-members group), 39 (no family on
// the interface), 2 (no table or local family), the filter's error or 55;
// a failure leaves nothing behind.
[[nodiscard]] int mcast_join(const mcast_family *fam, const uint8_t *g, uint32_t iflidx,
    mcast_entry **out);
// Drops one join; the last frees the entry and, with its last member,
// the group route.
void mcast_leave(const mcast_family *fam, mcast_entry *e);

// Shared by the group files: a group next hop made and attached (it holds
// a reference on t; the private range of priv's unit), its route added,
// and the whole group removed.
mcast_group *mcast_group_alloc(const mcast_family *fam, rtb *t, iff *local, iff *priv,
    const uint8_t *g, uint32_t index);
rt *mcast_group_route_add(const mcast_family *fam, rtb *t, mcast_group *n);
void mcast_group_unlink(const mcast_family *fam, mcast_group *n);

// The host group route of g in t, or null; the entry of the interface for
// g in t, or null; the interface's record (the family's type), or null.
rt *mcast_group_route(const mcast_family *fam, rtb *t, const uint8_t *g);
mcast_entry *mcast_group_entry(const mcast_family *fam, rtb *t, const uint8_t *g, uint32_t iflidx);
void *mcast_mif_find(const mcast_family *fam, uint32_t iflidx);
// The route table of the interface's record; false without one.
bool mcast_mif_rtb(const mcast_family *fam, uint32_t iflidx, uint16_t *rtbindex);
// g lies in the family's group space.
bool mcast_is_group(const mcast_family *fam, const uint8_t *g);

// The group next hop's routines: output (received packets to members,
// sent ones out of the packet's interface, everything to a delegate), the
// route data's change hook (the delegate), the release by type, and the
// dud test (a delegate that is a resolve next hop).
int mcast_group_output(const mcast_family *fam, rnh *nh, mbuf *m, int flags);
int mcast_group_change(rtb *t, int op, rt *r, rnh *x);
void mcast_group_free(rnh *nh);
bool mcast_group_dud(rnh *nh);
// A family multicast may use: neither its unit nor its device is marked
// without multicast.
bool mcast_iff_usable(const iff *f);

} // namespace kernel
