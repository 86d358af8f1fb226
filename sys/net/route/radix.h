#pragma once
// The prefix tree of a route table: a path-compressed bitwise trie over the
// destination key, one route chain per distinct prefix. Nodes test single
// bits; route chains hang from a node (its own chain, prefix length equal to
// the tested bit) or below it as leaves. Reached only through the table's
// rtb_ops; the owner serialises every change, lookups read without locks.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct rt;
struct rtb;

enum : uint16_t {
	RNF_ROUTES = 0x01,	// the node carries routes of length rn_bit
	RNF_LROUTE = 0x02,	// rn_left is a route chain
	RNF_LNULL = 0x04,	// nothing on the left; rn_left names the own chain
	RNF_RROUTE = 0x08,
	RNF_RNULL = 0x10,
};

static_assert(RNF_RROUTE == RNF_LROUTE << 2 && RNF_RNULL == RNF_LNULL << 2,
    "a side's flags are two bits apart");

// A branch node is the first five fields; a route node also has rn_routes.
struct rnode {
	rnode *rn_parent;
	void *rn_left;
	void *rn_right;
	uint16_t rn_bit;
	uint16_t rn_flags;
	rt *rn_routes;
};
static_assert(offsetof(rnode, rn_bit) == 12 && offsetof(rnode, rn_routes) == 16);
constexpr size_t RN_BRANCH_SIZE = 16;
constexpr size_t RN_ROUTE_SIZE = sizeof(rnode);
static_assert(RN_ROUTE_SIZE == 20);

// First-byte cache entry.
struct rcache {
	rnode *rc_node;		// where a search for this first byte may start
	rt *rc_route;		// best eligible route of at most 8 bits over it
};
static_assert(sizeof(rcache) == 8);

using rn_walk_fn = int (*)(void *arg, rt *route);
using rn_free_fn = void (*)(void *arg, rt *route);

// The eleven operations, in slot order.
struct rn_table_ops {
	rt *(*rn_find)(rtb *t, uint16_t plen, const uint8_t *key, uint8_t sel, uint32_t ifindex,
	    uint16_t dtype, uint16_t dsubtype);
	rt *(*rn_findnext)(rtb *t, uint16_t plen, const uint8_t *key, uint8_t sel,
	    uint32_t ifindex, uint16_t dtype, uint16_t dsubtype);
	rt *(*rn_getnext)(rtb *t, rt *route, int whole);
	void (*rn_walk)(rtb *t, rt *start, int kind, uint32_t ifindex, const void *nhkey,
	    int yield, rn_walk_fn fn, void *arg);
	rt *(*rn_match)(rtb *t, int kind, uint16_t plen, const uint8_t *key, uint32_t ifindex);
	int (*rn_add)(rtb *t, rt *route);
	void (*rn_delete)(rtb *t, rt *route);
	// Our form returns 0 or 12: a failed add inside a change is an error
	// for the caller, not a panic.
	int (*rn_change)(rtb *t, rt *old_route, rt *new_route);
	void (*rn_retype)(rtb *t, rt *route, uint8_t type);
	void (*rn_free)(rtb *t, rn_free_fn fn, void *arg);
	rt *(*rn_lookup)(rtb *t, const uint8_t *key);
};
extern const rn_table_ops rn_table_ops_default;

MALLOC_DECLARE(M_RNODE);
MALLOC_DECLARE(M_RCACHE);

// Options of rn_init.
enum : int { RN_OPT_CACHE = 0x1 };

[[nodiscard]] int rn_init(rtb *t, int options, rt *default_route);
rt *rt_first(rt *route);
uint8_t rtb_get_def_rt_nh_type(rtb *t);
void rn_prefix_dump(const uint8_t *key, int bytes);

extern int rn_walk_yield_time;
extern uint32_t rn_walk_yielded;
extern uint32_t rn_alloc_failed;

// Route-type classes the tree uses.
constexpr bool rt_type_eligible(uint8_t type) { return (type & 1) != 0; }
constexpr bool rt_type_clone_parent(uint8_t type) { return type < 10 && type != 2; }
constexpr bool rt_type_ifroute(uint8_t type) { return type >= 7 && type <= 12; }

// A route-type selector: one type (values below 15) or two, the high and
// the low nibble. Whether it picks a type, and the highest type it picks.
constexpr bool
rt_sel_single(int sel)
{
	return sel < 15;
}

constexpr bool
rt_sel_picks(int sel, uint8_t type)
{
	if (rt_sel_single(sel))
		return type == sel;
	return type == (sel >> 4) || type == (sel & 0xf);
}

constexpr int
rt_sel_max(int sel)
{
	if (rt_sel_single(sel))
		return sel;
	int a = sel >> 4, b = sel & 0xf;
	return a > b ? a : b;
}

// Bit b of a key, bit 0 the top bit of byte 0.
inline int
rn_keybit(const uint8_t *key, unsigned b)
{
	return (key[b >> 3] >> (7 - (b & 7))) & 1;
}

} // namespace kernel
