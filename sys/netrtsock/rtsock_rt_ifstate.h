#pragma once
// Ifstate records of route tables (type 4), routes (type 5) and next hops
// (type 6). Each record is the queue's common head with a tail of its own;
// the object points at its record, and the record's owner slot points back
// into the object until detach. A detached record keeps the deletion
// identity its deletion message is built from, until the queue frees it.

#include "ifjournal/rtsock_ifstate.h"
#include "net/net_report.h"
#include "net/route.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct ifl;
struct rnh;
struct rt;
struct rtb;
struct rtcb;
struct mbuf;

enum : int { IFS_TYPE_RTB = 4, IFS_TYPE_RT = 5 };

// Client classes, as masks of client types: RTS_IFS_CL_* (net/net_report.h).

struct rts_rtb_del_ident {
	uint16_t index;
	uint16_t flags;
	uint16_t flags2;
	uint8_t af;
	int8_t keyoff;
	uint16_t lrid;
	char name[RTB_NAMELEN];
	char lrname[RTB_NAMELEN];
};
static_assert(sizeof(rts_rtb_del_ident) == 266);

struct rts_rtb_ifstate {
	rts_ifstate ifs;
	uint64_t ackmask;
	rts_rtb_del_ident *del;
};

// A route sent to the backup routing engine keeps this route flag, so that
// its later changes and its delete go there too.
constexpr uint16_t RTF_RE_SENT = 0x100;

struct rts_rt_del_ident {
	uint8_t rt_type;
	uint8_t rt_pfeproto;
	uint8_t nhtype;
	uint8_t rt_lrid;
	uint32_t nhidx;
	uint32_t rt_ifindex;
	uint16_t rt_plen;
	uint16_t rt_tableid;
	uint32_t rt_value;
	uint16_t rt_flags;
	uint16_t rt_kflags;
	void *rt_data;
	uint8_t prefix[];
};
static_assert(sizeof(rts_rt_del_ident) == 28);

struct rts_rt_ifstate {
	rts_ifstate ifs;
	uint8_t family;
	uint16_t tableid;
	rts_rt_del_ident *del;
	uint64_t ackmask;
	rts_ifstate_substruct_list subs;	// delayed next-hop unreferences
};

struct rts_rnh_del_ident {
	uint8_t rnh_type;
	uint8_t rnh_pfe;
	uint8_t rnh_af;
	uint8_t rnh_owner_byte;
	// An aggregate parent whose last child this was: the engines get the
	// parent again as a discard next hop (0: none). Set by the aggregate
	// code before the child is freed; the detach keeps it.
	uint32_t discard_parent;
	uint32_t rnh_index;
	uint32_t afwords[2];
	uint16_t listidx;
	uint8_t flood_count;
	uint8_t rnh_flags;
	uint16_t rnh_kflags;
	uint16_t pad;
	uint32_t afword;
	uint8_t afbyte;
};
static_assert(sizeof(rts_rnh_del_ident) == 36);

// What a deleted multicast next hop adds to its identity: the indexes of
// its members.
struct rts_mnh_del_members {
	uint32_t index[32];
	uint32_t count;
};
static_assert(sizeof(rts_rnh_del_ident) + sizeof(rts_mnh_del_members) == 168);

struct rts_rnh_ifstate {
	rts_ifstate ifs;
	uint64_t ackmask;
	rts_rnh_del_ident del;
	rts_mnh_del_members *mdel;	// multicast next hops, from detach to free
	uint8_t deleted;
	uint32_t has_nh_mask;	// forwarding-engine peers holding it, by listener index % 32
	uint32_t home_mask;	// line-card chassis peers, by index within the type % 32
	rts_ifstate_substruct_list subs;	// delayed sub-next-hop releases
	struct rts_rnh_resolve_ident *resolves;	// engines waiting for a resolve answer
};

// The object behind a live record, or null once it was detached.
rtb *rts_rtb_of(rts_ifstate *record);
rt *rts_rt_of(rts_ifstate *record);
rnh *rts_rnh_of(rts_ifstate *record);

void rts_rtb_ifstate_attach(rtb *t);
void rts_rtb_ifstate_change(rtb *t);
void rts_rtb_ifstate_detach(rtb *t);
// The deletion identity of a table, size bytes (a family may keep more
// after the common part), zeroed past what this fills.
rts_rtb_del_ident *rts_rtb_del_ident_init(rtb *t, size_t size);
// The default ifstate free of a family's tables: the identity and the
// record go.
void rts_rtb_af_ifstate_free(rts_ifstate *record);
void rts_rt_ifstate_attach(rtb *t, rt *r);
void rts_rt_ifstate_change(rtb *t, rt *r, rt *old_route);
void rts_rt_ifstate_detach(rtb *t, rt *r);
void rts_rnh_ifstate_attach(rnh *nh);
void rts_rnh_ifstate_change(rnh *nh);
void rts_rnh_ifstate_detach(rnh *nh);
void rt_delay_ifs_unref(rts_ifstate *record, rnh *nh);
// rts_rt_ifstate_change_for_type, a change of the route for one client
// type, is declared with what the core asks (net/net_report.h).
// Whether the queue must keep a route's add and a following delete rather
// than cancel them: MAC routes of bridge tables while the hardware learns
// MAC addresses.
bool rts_is_ifs_no_add_del_cancel(const rt *r, int family);

// A discard or local next hop with this flag stands for its owning route's
// own interface: the unit the route (its link word) names.
constexpr uint8_t RNHF_ROUTE_UNIT = 0x08;

// The depend method of next hops (rtsock_rnh_ifstate_depend.cc): the first
// record the client must receive before this next hop's, or null.
rts_ifstate *rts_rnh_ifstate_depend(rts_ifstate_client *client, rts_ifstate *record);
// A firewall filter named by a table or a next hop reaches a client first
// (its add).
rts_ifstate *rts_ifs_filter_dep(rts_ifstate_client *client, uint16_t index);

// What a multicast next hop through an IRB unit waits for: the layer-2
// unit of its bridge domain and that unit's bridge family (any pending
// operation), and the IRB unit's route table (its add). Null when nothing.
rts_ifstate *irb_l2ifl_chk_if_interesting(rts_ifstate_client *client, ifl *irb);

// What messages take of a next hop's interface family (0 without one).
uint32_t rts_iff_ifl_index(const iff *f);
uint8_t rts_iff_af(const iff *f);
// The outgoing logical interface a route message names for r.
uint32_t rts_nh_outgoing_ifl(const rt *r, const rnh *nh);

// Hands a built message list to an ifstate-mode socket; frees it when the
// delivery fails.
int rts_ifs_deliver(int error, mbuf *&msg, rts_ifstate_ident *ident, rtcb *cb);

// Registers the three types and installs the owners' hooks (start-up).
void rts_rt_ifstate_init(void *);
// Installs the IPv4 layer's hooks (in_reports); the above calls it.
void rts_in_reports_install();

} // namespace kernel
