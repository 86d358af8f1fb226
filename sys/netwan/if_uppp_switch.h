#pragma once
// Link redundancy of PPP units: a live PPP session moves from a unit to
// its standby partner without renegotiation (the record changes units,
// the bundle membership stays with each unit), and the forwarding
// engine's switchover status decides which unit of a pair works.

#include "sys/types.h"

namespace kernel {

struct ifl;

// Whether the session of link may move to partner: both of a redundant
// pair, link active and usable, partner standby, its device not hard
// down, not up in a bundle and its LCP initial.
bool uppp_ifl_can_switchover(ifl *link, ifl *partner);
// Moves the session: 0, or the error of the step that stopped it (the
// flag effects' error; 22 when the two differ in keepalives disabled).
[[nodiscard]] int uppp_ifl_perform_switchover(ifl *from, ifl *to);
// The two units exchange their records but for the bundle name, the
// bundle flags and the link index.
void uppp_copy_ifl_state(ifl *from, ifl *to);
// Status from the engine: 1 this unit works (the session comes over),
// 2 the switchover failed, 3 the wait for the active unit timed out.
void mlppp_ifl_handle_switchover_status_update(ifl *l, uint32_t status);
void uppp_ifl_active_wait_timeout(ifl *l);
// Installs the PPP switchover for the multilink layer.
void uppp_switch_init();

} // namespace kernel
