#pragma once
// Ifstate records of route tables (type 4), routes (type 5) and next hops
// (type 6). Each record is the queue's common head with a tail of its own;
// the object points at its record, and the record's owner slot points back
// into the object until detach. A detached record keeps the deletion
// identity its deletion message is built from, until the queue frees it.
// The routing socket writes them (netrtsock/rtsock_rt_ifstate.h).

#include "ifjournal/rtsock_ifstate.h"
#include "net/route/route.h"
#include "sys/types.h"

namespace kernel {

struct rnh;
struct rt;
struct rtb;

enum : int { IFS_TYPE_RTB = 4, IFS_TYPE_RT = 5 };

// Client classes, as masks of client types: RTS_IFS_CL_* (ifjournal/rtsock_ifstate.h).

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

} // namespace kernel
