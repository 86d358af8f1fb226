#pragma once
// What a forwarding engine that learns an MFR bundle unit is told: the
// bundle's add with its MFR options, each member of the bundle device's
// table added and, while enough are up, brought up, then the bundle up;
// and the per-peer update of such units.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct pfe_peer;

// A member link's request (code 16 add or 18 up) of link id lid to one
// peer: the member of the bundle device's slot, the next hop the unit
// holds for that link id. 0, ENOENT without the records, or the
// request's error.
[[nodiscard]] int if_pfe_ls_mfr_sendmsg_link_resync(ifl *unit, uint8_t code, int lid,
    pfe_peer *peer);
// The whole bundle toward one peer; the first failure is logged and ends
// it. 0, ENOENT without the records, or that failure's error.
[[nodiscard]] int if_pfe_ls_mfr_sendmsg_bundle_resync(ifl *unit, pfe_peer *peer);
// The unit's per-peer update: op 1 (a new peer) resynchronises the
// bundle; then the unit's pending requests are offered (op 1: only marked
// taken) and the peer flushed. A null peer or unit stops the system.
[[nodiscard]] int if_pfe_ls_mfr_ifl_update(ifl *unit, int op, pfe_peer *peer);

} // namespace kernel
