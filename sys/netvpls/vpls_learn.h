#pragma once
// MAC learning of the VPLS family: every learnt address is a route of
// its instance's table and a record kept twice, in the table's learnt
// tree and in the learning family's list. The table and interface
// limits bound both, whoever sends the addresses.

#include "net/rts_log_limit.h"
#include "sys/callout.h"
#include "sys/patricia.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct rt;
struct rtb;
struct rnh;
struct vpls_rtb_aux;
struct pfe_peer;

constexpr int VPLS_L2ADDR_MAX = 32;	// longest address a learn names
constexpr uint16_t VPLS_MAC_PLEN = 64;	// two zero bytes, the 6-byte MAC
constexpr uint8_t VPLS_RT_LEARNT = 3;
constexpr uint8_t VPLS_RT_STATIC_SMAC = 5;
constexpr uint16_t VPLS_RTF_STATIC = 0x1;
constexpr uint16_t VPLS_RTF_NHFLAG = 0x10;

// Key: big-endian address length, then the address; the node's key
// length counts both, so the length is part of the key.
struct vpls_learnt_key {
	uint8_t len[2];
	uint8_t addr[VPLS_L2ADDR_MAX];
};

struct vpls_learnt_addr {
	rt *vla_rt;			// null while none could be installed
	timeval vla_learn_time;		// monotonic
	callout vla_wait;		// the pending query's wait, the record's own
	uint32_t vla_ifl_index;
	uint8_t vla_outstanding;	// engines asked; 0: no query pending
	uint8_t vla_acks;
	uint8_t vla_nacks;
	vpls_learnt_addr *vla_next;	// in viff_learnt_list
	vpls_learnt_addr **vla_prevp;
	patnode vla_node;		// in vra_learnt_tree
	vpls_learnt_key vla_key;	// only 2 + length bytes are allocated
};
static_assert(offsetof(vpls_learnt_addr, vla_key) == offsetof(vpls_learnt_addr, vla_node) + sizeof(patnode));

// One learn: the unit it came in on and the address.
struct vpls_learn_req {
	uint32_t ifl_index;
	uint16_t addr_len;
	const uint8_t *addr;
};

// Learns one address. route: null for frames and engine messages, else
// the route a daemon or the static source-MAC code installed.
[[nodiscard]] int vpls_learn_l2addr(pfe_peer *peer, const vpls_learn_req *req, rt *route);
// The table's route of exactly this address, or null.
rt *vpls_l2addr_route(rtb *t, uint16_t addr_len, const uint8_t *addr);
// The family's unicast next hop for a unit, through its procedure table.
[[nodiscard]] int family_ucast_nh(iff *f, uint32_t ifl_index, rnh **out);
// Adds (op 1) or removes (op 3, the route given) the static source-MAC
// route of the request's address on its unit; the added route through
// *route_out when given. Route flag 0x10 is taken from nh_flags.
[[nodiscard]] int vpls_update_static_smac(const vpls_learn_req *req, int op, rt *route,
    rt **route_out, uint32_t nh_flags);
// Forgets an address, deleting its route when asked.
void free_learn_l2addr(vpls_learnt_addr *le, bool delete_route);
// op 1 insert, 3 delete, 4 find.
[[nodiscard]] int patricia_learn_op(patroot *tree, vpls_learnt_addr **le,
    const vpls_learnt_key *key, int op);
// Releases the first n non-static addresses of the table in key order.
[[nodiscard]] int vpls_ageout_random_learnt_routes(vpls_rtb_aux *aux, int n);
// Releases the first n (-1: all) addresses of the family's list, oldest
// first, skipping those without route and, with skip_static, statics.
[[nodiscard]] int vpls_delete_iff_learnt_routes(iff *f, int n, bool skip_static);
[[nodiscard]] int vpls_learn_iff_delete(iff *f);
// Keeps the learnt records in step with a MAC route a daemon added (op 1),
// changed (2) or deleted (3); nothing while user-space learning is on.
[[nodiscard]] int update_vpls_learning(rtb *t, int op, rt *route, rt *old_route);
// The VPLS step of every route request: the daemons' routes of a VPLS
// table (not those flagged VPLS_RTF_NOT_LEARNT) go to update_vpls_learning
// while user-space learning is off; its result, else 0.
constexpr uint16_t VPLS_RTF_NOT_LEARNT = 0x20;
int rt_request_vpls_update(rtb *t, int op, rt *route, rt *old_route);
// What start-up installs for the route core: the references of
// vpls_do_rt_based_refs and the update above.
struct rt_vpls_hooks;
extern const rt_vpls_hooks vpls_rt_hooks;
// Forgets every learnt address of the table but the static ones.
[[nodiscard]] int delete_learnt_routes(rtb *t);

int vpls_iff_learn_l2addr(iff *f, vpls_learnt_addr *le, uint32_t *count);
void vpls_iff_learnt_addr_free(iff *f, vpls_learnt_addr *le);
bool vpls_iff_mac_learning_enabled(iff *f, bool *has_aux);
bool vpls_iff_mac_limit_reached(iff *f);

// Two-digit lower-case hex joined by ':'.
void print_vpls_l2_addr(char *buf, size_t size, int len, const uint8_t *bytes);

void vpls_learn_init();

// On taking mastership: status-down families lose their learnt addresses,
// then every family and table is brought within its limit (statics stay).
void sysctl_mastership_vpls(void *arg);
void sysctl_mastership_vpls_ifflimits();
void sysctl_mastership_vpls_instancelimits();
extern int vpls_debug;
// A peer or a host behind a customer edge drives learning as fast as it
// likes: the lines about refused addresses are logged at the limited rate.
extern rts_log_limit vpls_learn_refused_log;
extern int vpls_max_outstanding_ask_delete_per_fe;
extern u_int learn_pfe_wait_timeout_sec;

} // namespace kernel
