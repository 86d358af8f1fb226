// What a path's F4 circuit tells a backup routing engine: the master
// attaches the circuit's channel, cookie and OAM state to the path's
// message for its backup, and the backup replays the master's path
// state on its own F4 circuit.

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_vp.h"

#include "idl/ifvp_idl.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_proxy.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

uint32_t
atmvp_repl_entries(const atmvp *vp, if_obj_entry *e)
{
	const vpci_node *n = vp->vp_f4;
	if (n == nullptr)
		return 0;
	e[ATMVP_OBJ_CHANNEL] = {IF_OBJ_IFL, ATMVP_OBJ_CHANNEL, n->vn_ifvc_index};
	e[ATMVP_OBJ_COOKIE_OK] = {IF_OBJ_IFL, ATMVP_OBJ_COOKIE_OK,
	    uint32_t(n->vn_flags & VN_COOKIE_OK)};
	e[ATMVP_OBJ_COOKIE] = {IF_OBJ_IFL, ATMVP_OBJ_COOKIE, n->vn_cookie};
	if (n->oam == nullptr)
		return 3;
	e[ATMVP_OBJ_OAM_STATE] = {IF_OBJ_IFL, ATMVP_OBJ_OAM_STATE, n->oam->oam_state};
	return 4;
}

uint32_t
atmvp_repl_len(const atmvp *vp)
{
	if (!peer_re_process())
		return 0;
	if_obj_entry e[IF_OBJ_IFVP_SLOTS];
	return atmvp_repl_entries(vp, e) * uint32_t(sizeof(if_obj_entry));
}

void
atmvp_repl_attach(const atmvp *vp, ifvp_msg *msg)
{
	if (!peer_re_process())
		return;
	if_obj_entry e[IF_OBJ_IFVP_SLOTS] = {};
	const uint32_t n = atmvp_repl_entries(vp, e);
	const rts_msg_info *item = rts_msg_info_find(&msg->ifvpm_hdr, 104);
	// The generic code made room for what atmvp_repl_len asked.
	if (n == 0 || item == nullptr || item->rmi_u.rmi_tis.tis_items == nullptr)
		return;
	const ifd *d = vp->vp_head.ifvp_ifd;
	const int vpi = int(vp->vp_head.ifvp_vpi);
	kern_log(LOG_DEBUG, "%s(%s): replication addi vpci %d.4 channel idx %dcookie ok=%d\n",
	    __func__, d->ifd_name, vpi, int(e[ATMVP_OBJ_CHANNEL].value),
	    int(e[ATMVP_OBJ_COOKIE_OK].value != 0));
	if (n > ATMVP_OBJ_OAM_STATE)
		kern_log(LOG_DEBUG, "%s(%s): Replication addi vpci %d.4 oam_state %d idx %d\n",
		    __func__, d->ifd_name, vpi, int(e[ATMVP_OBJ_OAM_STATE].value),
		    int(ATMVP_OBJ_OAM_STATE));
	const uint32_t room = item->rmi_u.rmi_tis.tis_count < n ? item->rmi_u.rmi_tis.tis_count : n;
	static_assert(sizeof(iftlv_type_id_idx_idl) == sizeof(if_obj_entry));
	memcpy(item->rmi_u.rmi_tis.tis_items, e, room * sizeof(if_obj_entry));
}

void
atm_handle_vp_state_change(atmvp *vp, ifd *d, ifl *unit, const ifvp_rq *rq)
{
	const bool active = rq->flags & ATMVP_UP;
	if (active == bool(vp->vp_head.ifvp_flags & ATMVP_UP) || vp->vp_f4 == nullptr)
		return;
	const if_obj_entry *e = atm_replica_entries(true);
	const int oam_state = e != nullptr ? int(e[ATMVP_OBJ_OAM_STATE].value) : 0;
	kern_log(LOG_DEBUG, "%s: (%s)F4 OAM vci %d.%d state %s oam_state %d\n", __func__,
	    d->ifd_name, int(vp->vp_head.ifvp_vpi), int(ATM_F4_VCI),
	    active ? "active" : "inactive", oam_state);
	atm_handle_oam_state_chg(d, unit, vp->vp_f4, oam_state, active);
}

} // namespace kernel
