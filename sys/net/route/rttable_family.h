#pragma once
// What a family keeps in each of its route tables, for every family: the
// auxiliary record, the permanent next hops and the permanent routes, made
// when the route-table layer adds a table and checked when it deletes one.
// The family gives its next hops, routes, limits and hooks as data
// (rttable_family). Runs in the table request's context, serialised by the
// network stack's lock.

#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct iff_procs;
struct rt;
struct rt_procs;
struct rtb;

// The permanent next hops a table can have, by slot: multicast,
// broadcast, receive, discard, multicast discard, reject, local and
// prohibit. Each takes its slot's reserved index.
constexpr int RTTABLE_PERM_SLOTS = 8;

// A permanent route to a permanent next hop; optional ones only on tables
// with the family's route option.
struct rttable_perm_route {
	uint16_t plen;
	uint8_t key[16];
	uint8_t nhtype;
	bool optional;
};

// The family's limits of a table: its family, the table types it takes,
// the option bits it allows, the option that adds the optional routes,
// and how many permanent routes a table has without and with it.
struct rttable_limits {
	uint8_t af;
	int8_t types[3];
	uint16_t options_valid;
	uint16_t option_routes;
	uint32_t perm_routes[2];
};

// The permanent next hops: the family's output routine for each slot
// (null: the family has none; they are made in slot order) and the engine
// byte of its receive next hop. The permanent routes, and the size of the
// auxiliary record (M_RTABLE, zeroed).
struct rttable_perm {
	rnh_output_t outputs[RTTABLE_PERM_SLOTS];
	uint8_t receive_pfe;
	const rttable_perm_route *routes;
	uint8_t n_routes;
	size_t aux_size;
	// Flags every permanent next hop of the family takes (a family whose
	// received packets to any of them take the forwarding queue).
	uint8_t nh_flags;
};

// The family's procedures and hooks: those of the table's local family
// and of the table; the default route onto the interface-state queue; the
// tree release of a half-built table; the delete's walk over the clones;
// and the family's other state of a table, dropped first on a delete.
struct rttable_hooks {
	const iff_procs *local_procs;
	const rt_procs *route_procs;
	void (*attach_default)(rtb *t, rt *r);
	void (*delete_perm)(void *t, rt *r);
	int (*remove_clone)(void *t, rt *r);
	int (*deleting)(rtb *t);
};

struct rttable_family {
	rttable_limits limits;
	rttable_perm perm;
	rttable_hooks fn;
	// The operation's name in its messages, and the panic of routes left
	// after the clones went (route count, table name, permanent count).
	const char *op_name;
	const char *leftover_panic;
};

// The family's table operation: 1 add (after the table was allocated), 3
// delete (before it is freed); others 45. flags is the request's flag
// byte, deftype the requested next-hop type of the default route. An add
// that fails undoes all it made.
[[nodiscard]] int rttable_op(const rttable_family *fam, rtb *t, int op, int flags, int deftype);
// Makes whichever permanent next hops the table lacks on the family: 0 or
// 12 (those made so far stay).
[[nodiscard]] int rttable_add_perm_nhs(const rttable_family *fam, rtb *t, iff *f);

} // namespace kernel
