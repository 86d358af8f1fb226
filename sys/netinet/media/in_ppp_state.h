#pragma once
// What the IPv4 bindings of PPP-framed units (PPP over frame relay and
// ATM, PPP, the PPP bundles) read of the unit's PPP state: whether IPCP
// is open, which lifts the family's hard-down state, and the MTU the
// link negotiated. The PPP layer keeps that state in the unit's record
// (net/if_wan_media.h).

#include "net/if_fambind.h"
#include "net/if_var.h"

namespace kernel {

// A family change of a PPP unit: a PPP-state update (the request's
// change bit 0) or a mirrored kernel takes the family's hard-down state
// from its control protocol (IPv4 IPCP, ISO OSINLCP; open: clear, else
// set); *changed tells whether it moved. 0,
// or 22 for a unit without PPP state.
[[nodiscard]] int uppp_iff_change(ifl *l, iff *f, const iff_config_req *rq, bool *changed);
// The PPP step in front of a family change of a PPP-controlled unit
// (ppp; others pass it): *done when the request was a PPP-state update
// only (the family reported when it changed); the error of
// uppp_iff_change.
[[nodiscard]] int uppp_iff_update(ifl *l, iff *f, const iff_config_req *rq, bool ppp, bool *done);
// The negotiated MTU, 0 for none.
uint32_t uppp_mtu(const ifl *l);
// The family leaves: its control protocol is no longer open.
void uppp_iff_cleanup(iff *f);

} // namespace kernel
