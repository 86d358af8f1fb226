// Unit channels and scheduler groups across the routing engines: the
// master tells its choice with each unit's information, a replica takes
// it from the request it serves.

#include "net/if_gen.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/peer/pfe_proxy.h"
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

int
if_pfe_get_sched_grp_num(const ifd *d, uint32_t unit_chan, uint8_t *grp)
{
	*grp = IFC_NO_GROUP;
	// A unit map is there while the device schedules per unit.
	const ifc *c = if_pfe_ifc_of(d);
	if (c == nullptr || c->ifc_unit_bitstr == nullptr)
		return EINVAL;
	// The unit map has a bit for each channel of the device.
	if (unit_chan > if_pfe_max_chan(d) || unit_chan >= IFC_GROUP_SLOTS * 16 ||
	    !((c->ifc_unit_bitstr[unit_chan / 8] >> (unit_chan % 8)) & 1))
		return ENOENT;
	const uint8_t g = c->ifc_groups[unit_chan / 16].grp;
	if (g == IFC_NO_GROUP)
		return ENOENT;
	*grp = g;
	return 0;
}

int
if_pfe_scheduled_dlci_info(const ifl *l, if_info *info, uint32_t offset)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	const ifc *c = if_pfe_ifc_of(d);
	if (!peer_re_process() || c == nullptr || c->ifc_unit_bitstr == nullptr)
		return 0;
	uint8_t g = IFC_NO_GROUP;
	(void)if_pfe_get_sched_grp_num(d, l->ifl_unit_chan, &g);
	const if_obj_entry e[2] = {{IF_OBJ_SCHED_DLCI, 0, l->ifl_unit_chan},
		{IF_OBJ_SCHED_DLCI, 1, uint32_t(int32_t(int8_t(g)))}};
	return int(if_info_obj_index(info, 2, e, offset));
}

} // namespace kernel
