#pragma once
// What the VPLS family hears of routes: MPLS routes that announce a
// pseudowire endpoint (a VE) make, move and drop its membership, and the
// routes of VPLS tables count the addresses the daemons learnt.

#include "sys/types.h"

namespace kernel {

struct iff;
struct rnh;
struct rt;
struct rtb;
struct vpls_learnt_addr;

constexpr uint16_t VPLS_RTF_VE_ROUTE = 0x20;	// MPLS route announcing a VE

// The route reporter: op 1 add, 2 change, 3 delete.
void vpls_route_watcher(void *ctx, rtb *t, rt *r, int op, rnh *old_nh, rnh *new_nh,
    const uint8_t *data);
// old_route: the route a change replaced, or null when unknown.
void vpls_mac_learn_watcher(rtb *t, int op, rt *r, rt *old_route);

// Moves a learnt address's route to nh, with route flag 0x10 as flags has it.
void change_learn_l2addr(vpls_learnt_addr *le, rnh *nh, uint16_t flags);
void vpls_change_iff_learnt_routes(iff *f, rnh *nh, uint16_t flags);

// Registers the route reporter; 0 or ENOSPC.
[[nodiscard]] int vpls_route_watcher_register();

} // namespace kernel
