#pragma once
// The link next hops an MFR bundle unit on a link-services PIC holds for
// its member links, one per link id.

#include "netwan/ls/ls_bundle.h"

namespace kernel {

// The unit's eight link next-hop indexes, by link id (0 where none);
// all zero for a unit without a bundle record.
void if_pfe_ls_mfr_fill_link_nhs_from_ifl(const ifl *unit, uint32_t out[LS_MFR_LINKS]);

} // namespace kernel
