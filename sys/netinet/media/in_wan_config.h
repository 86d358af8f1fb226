#pragma once
// The family configuration steps the ATM, PPP and PPPoE bindings share:
// the dispatch of add, change and delete to the medium's own steps.
// Under Giant.

#include "net/if_fambind.h"

namespace kernel {

struct in_wan_config_ops {
	// Makes the family (*out); nothing is left on a failure.
	int (*add)(ifl *l, const iff_config_req *rq, void *filter, iff **out);
	int (*change)(ifl *l, iff *f, const iff_config_req *rq, void *filter);
	void (*remove)(ifl *l, iff *f);
	// Whether the unit is PPP-controlled: a change first updates its PPP
	// state, and a request that was only that update is done then. Null:
	// no unit is.
	bool (*ppp)(const ifl *l);
};

// Operations 1 add (the family in *out), 2 change (*out the family),
// 3 delete; 22 without a unit or a request to add, 2 without a family
// (or request) to change or without a family to delete; others 45.
[[nodiscard]] int in_wan_iffconfig(const in_wan_config_ops &ops, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);

// A binding made of its steps alone, as an iff_config_fn.
template <const in_wan_config_ops &ops>
int
in_wan_binding(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

// The same for a binding of IPv4 alone: a request is required (22) and
// must be of family 2 (43).
[[nodiscard]] int in_wan_iffconfig_inet(const in_wan_config_ops &ops, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);

// The last step of a change: the MTU, the flags and the filters stored
// and the family reported, unless none of them differs and the request
// carries no change word (forced: rq->change non-zero). Always 0.
int in_wan_config_apply(iff *f, uint32_t mtu, uint64_t flags, const void *filter, bool forced);

} // namespace kernel
