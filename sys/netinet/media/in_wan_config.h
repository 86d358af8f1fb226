#pragma once
// The family configuration steps the ATM, PPP and PPPoE bindings share:
// the dispatch of add, change and delete to the medium's own steps, and
// a PPP unit's state update in front of a change. Under Giant.

#include "net/if_fambind.h"

namespace kernel {

struct in_wan_config_ops {
	// Makes the family (*out); nothing is left on a failure.
	int (*add)(ifl *l, const iff_config_req *rq, void *filter, iff **out);
	int (*change)(ifl *l, iff *f, const iff_config_req *rq, void *filter);
	void (*remove)(ifl *l, iff *f);
};

// Operations 1 add (the family in *out), 2 change (*out the family),
// 3 delete; 2 without a family to change or delete; others 45.
[[nodiscard]] int in_wan_iffconfig(const in_wan_config_ops &ops, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter);

// A PPP unit's family change first updates its PPP state; a request that
// was only that update is done then (*done), the family reported when
// the update changed it. The PPP layer's refusal is returned.
[[nodiscard]] int in_wan_ppp_update(ifl *l, iff *f, const iff_config_req *rq, bool *done);

} // namespace kernel
