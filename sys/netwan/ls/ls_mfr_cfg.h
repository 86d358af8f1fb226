#pragma once
// The link next hops an MFR bundle unit on a link-services PIC holds for
// its member links, one per link id; on a backup engine the master's.

#include "netwan/ls/ls_bundle.h"

namespace kernel {

// The unit's eight link next-hop indexes, by link id (0 where none);
// all zero for a unit without a bundle record.
void if_pfe_ls_mfr_fill_link_nhs_from_ifl(const ifl *unit, uint32_t out[LS_MFR_LINKS]);
// On a backup engine: the link next-hop indexes the master gave the unit,
// from the replicated unit request being served (its objects 11 to 18),
// into the unit's link ids that hold no next hop yet; the links are then
// added under the master's indexes. False (nothing changed) on a master,
// for another request, or a unit without its record.
bool if_pfe_ls_mfr_fill_link_nhs_from_rtcb(ifl *unit);

} // namespace kernel
