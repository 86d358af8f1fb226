#pragma once
// The forwarding route of a prefix: the forwarding layer chooses which of
// the prefix's routes the engines carry, and the route producer moves the
// RTF_PFE flag and the engines' pending operations to follow the choice.

#include "sys/types.h"

namespace kernel {

struct rt;

// new_route gains RTF_PFE and is queued to the engines (an add, or a change
// when it takes over from old_route); old_route loses the flag, and alone
// it is queued as an engine delete (live records only: a detach joins the
// engine delete to its own). Either may be null.
void rts_rt_selective_update(rt *new_route, rt *old_route);

// Runs the forwarding layer's choice for op (1 attach, 2 change, 3 detach)
// and applies it. Returns whether the route's own record must carry an
// engine delete: the caller's detach queues it with its own.
bool rts_rt_pfe_choose(int op, int family, rt *r, rt *replaced);

// Takes the engines' pending operations (and their acknowledgement
// expectations) off a route record they are not to receive.
void rts_rt_pfe_clear_ops(rt *r);

} // namespace kernel
