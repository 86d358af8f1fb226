// Link next hops of MFR bundle units (ls_mfr_cfg.h).

#include "netwan/ls/ls_mfr_cfg.h"

namespace kernel {

void
if_pfe_ls_mfr_fill_link_nhs_from_ifl(const ifl *unit, uint32_t out[LS_MFR_LINKS])
{
	const ml_bundle *mb = ls_bundle_area(unit);
	for (uint32_t i = 0; i < LS_MFR_LINKS; i++)
		out[i] = mb != nullptr ? mb->mb_slots[i].mls_nhidx : 0;
}

} // namespace kernel
