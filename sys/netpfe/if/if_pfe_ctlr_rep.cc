// A replica's unit channels: the master's choice comes with the request
// (see if_pfe_queued_ifl_rep_info in if_pfe_ctlr.h).

#include "net/if_gen.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr char FN[] = "if_pfe_queued_ifl_rep_info";

// The value of entry slot when the array holds one of that kind there.
bool
entry(const if_obj_entry *addi, uint32_t n, uint32_t kind, uint32_t slot, uint32_t *value)
{
	if (slot >= n || addi[slot].kind != kind || addi[slot].slot != slot)
		return false;
	*value = addi[slot].value;
	return true;
}

} // namespace

int
if_pfe_queued_ifl_rep_info(uint32_t *chan, uint8_t *grp)
{
	*chan = 0;
	*grp = 255;
	const net_request *req = net_serving;
	if (!pfe_replicated() || req == nullptr)
		return 0;
	const uint8_t type = net_req_type(req);
	if (type != IF_OBJ_IFD && type != IF_OBJ_IFL) {
		kern_log(LOG_ERR, "%s: Unknown rtcb_type=%d\n", FN, int(type));
		return EINVAL;
	}
	*grp = 0;
	if (!net_req_has_addi(req))
		return 0;
	auto *addi = static_cast<const if_obj_entry *>(net_req_addi(req));
	if (addi == nullptr) {
		kern_log(LOG_ERR, "%s: replication information missing (rtcb_type=%d)\n", FN,
		    int(type));
		return EINVAL;
	}
	uint32_t v = 0;
	if (type == IF_OBJ_IFL) {
		if (entry(addi, IF_OBJ_IFL_SLOTS, IF_OBJ_SCHED_DLCI, 0, &v))
			*chan = v;
		if (entry(addi, IF_OBJ_IFL_SLOTS, IF_OBJ_SCHED_DLCI, 1, &v))
			*grp = uint8_t(v);
	} else if (entry(addi, IF_OBJ_IFD_SLOTS, IF_OBJ_SCHED_IFD, 0, &v)) {
		*grp = uint8_t(v);
	}
	return 0;
}

} // namespace kernel
