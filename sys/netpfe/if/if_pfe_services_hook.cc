// What a unit request does to a unit's services channels: after an add
// or change the unit gets or gives up its outbound channel and its
// inbound alias channel as the request (or, on a replicating backup, the
// master's numbers) asks; before a delete both go.

#include "net/if_alias.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_services.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// A backup replaying its master: the request being served carries both
// the outbound channel and the alias the master chose.
bool
replayed_request()
{
	if (!if_pfe_services_replicating_backup() || !vlx_cap_p->is_state_replica ||
	    net_serving == nullptr || net_req_type(net_serving) != IF_OBJ_IFL ||
	    !net_req_has_addi(net_serving))
		return false;
	auto *addi = static_cast<const if_obj_entry *>(net_req_addi(net_serving));
	return addi != nullptr && addi[SERVICES_OBJ_OCHANNEL].kind == IF_OBJ_IFL &&
	    addi[IFL_OBJ_ALIAS].kind == IF_OBJ_IFL;
}

void
drop_record(ifl *l, const char *failure)
{
	if (int e = if_pfe_services_ifl_record_config(IF_PFE_SVC_CHAN_FREE, l->ifl_index,
	    l->ifl_unit, l->ifl_alias, l, l->ifl_encaps)) {
		kern_log(LOG_CRIT, failure, int(l->ifl_index), e);
		return;
	}
	ifl_alias_free(l);
}

} // namespace

void
if_pfe_services_update_channels(ifl *l, int del)
{
	static const char fn[] = "if_pfe_services_update_channels";
	if (services_debug)
		kern_log(LOG_DEBUG, "\n%s: del %d, ifl_index %d", fn, del,
		    l != nullptr ? int(l->ifl_index) : 0);
	if (l == nullptr)
		return;
	const bool internal = if_pfe_services_ifl_is_interesting(l->ifl_encaps);
	if (del) {
		if (l->ifl_ochannel != 0)
			if (int e = if_pfe_services_oalias_channel_request(IF_PFE_SVC_CHAN_FREE, l)) {
				kern_log(LOG_CRIT, "ochannel deletion failed for ifl:%d, err:%d",
				    int(l->ifl_index), e);
				return;
			}
		if (internal || l->ifl_alias == 0)
			return;
		drop_record(l, "ichannel/ialias deletion failed for ifl:%d, err:%d");
		return;
	}
	const bool flagged = (l->ifl_flags & IFL_SERVICES_CHANNEL) != 0;
	if (!flagged && !replayed_request())
		return;
	uint32_t ochannel = if_pfe_services_request_value(SERVICES_OBJ_OCHANNEL);
	uint32_t alias = if_pfe_services_request_value(IFL_OBJ_ALIAS);
	if (services_debug)
		kern_log(LOG_DEBUG, "\n%s: out channel:%d ,ialias:%d", fn, int(ochannel), int(alias));
	// On a master the triples only say whether a channel or alias is
	// wanted: a unit keeps what it has.
	if (flagged) {
		if (ochannel != 0 && l->ifl_ochannel != 0)
			ochannel = l->ifl_ochannel;
		if (alias != 0 && l->ifl_alias != 0)
			alias = l->ifl_alias;
	}
	if (ochannel != l->ifl_ochannel) {
		const int op = ochannel != 0 ? IF_PFE_SVC_CHAN_ALLOC : IF_PFE_SVC_CHAN_FREE;
		if (int e = if_pfe_services_oalias_channel_request(op, l)) {
			kern_log(LOG_CRIT, op == IF_PFE_SVC_CHAN_ALLOC
			    ? "ochannel allocation failed for ifl:%d, err:%d"
			    : "ochannel deletion failed for ifl:%d, err:%d", int(l->ifl_index), e);
			return;
		}
	}
	if (internal || alias == l->ifl_alias)
		return;
	if (alias == 0) {
		drop_record(l, "ichannel/ialias deletion failed for ifl:%d, err:%d");
		return;
	}
	int e = ifl_alias_alloc(l);
	if (e == 0) {
		e = if_pfe_services_ifl_record_config(IF_PFE_SVC_CHAN_ALLOC, l->ifl_index, l->ifl_unit,
		    l->ifl_alias, l, l->ifl_encaps);
		// Without its record the unit keeps no alias.
		if (e != 0)
			ifl_alias_free(l);
	}
	if (e != 0)
		kern_log(LOG_CRIT, "ichannel/ialias allocation failed for ifl:%d, err:%d",
		    int(l->ifl_index), e);
}

} // namespace kernel
