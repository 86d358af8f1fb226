// Link next hops of MFR bundle units (ls_mfr_cfg.h).

#include "netwan/ls/ls_mfr_cfg.h"

#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/net_request.h"

namespace kernel {

static_assert(LS_IFL_OBJ_MFR_NH + LS_MFR_LINKS <= IF_OBJ_IFL_SLOTS);

void
if_pfe_ls_mfr_fill_link_nhs_from_ifl(const ifl *unit, uint32_t out[LS_MFR_LINKS])
{
	const ml_bundle *mb = ls_bundle_area(unit);
	for (uint32_t i = 0; i < LS_MFR_LINKS; i++)
		out[i] = mb != nullptr ? mb->mb_slots[i].mls_nhidx : 0;
}

bool
if_pfe_ls_mfr_fill_link_nhs_from_rtcb(ifl *unit)
{
	ml_bundle *mb = ls_bundle_area(unit);
	const net_request *req = net_serving;
	if (mb == nullptr || !ml_replicated() || req == nullptr || net_req_type(req) != IF_OBJ_IFL ||
	    !net_req_has_addi(req) || net_req_addi(req) == nullptr)
		return false;
	const auto *addi = static_cast<const if_obj_entry *>(net_req_addi(req));
	for (uint32_t i = 0; i < LS_MFR_LINKS; i++)
		// A link the unit holds keeps its next hop until it is deleted.
		if (mb->mb_link_nh[i] == nullptr)
			mb->mb_slots[i].mls_nhidx = addi[LS_IFL_OBJ_MFR_NH + i].value;
	return true;
}

} // namespace kernel
