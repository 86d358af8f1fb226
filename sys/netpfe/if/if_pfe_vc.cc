// The circuit, path and system-configuration slots of the engine class's
// update vector, and the redirect setting of the system configuration.

#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "net/if_vc.h"
#include "ifjournal/ifs_ifvc_records.h"
#include "sys/syslog.h"

namespace kernel {

// Pushes interface records and system settings to one forwarding-engine peer. The circuit and path
// updates split the same way: a delete works from the identity saved in the record and goes to a
// settable hook, while other operations go through the live object to its device's own update
// method. They and the sysconf update answer 1 for done and 0 for failure, whereas the redirect
// message returns an error code. The sysconf update walks a table of senders chosen by the flag
// bits held for that peer and record.
extern int ipsendredirects;

int (*if_pfe_atm_ifvc_delete_hook)(pfe_peer *peer, const rts_ifvc_del_ident *del);
int (*if_pfe_atm_ifvp_delete_hook)(pfe_peer *peer, const rts_ifvp_del_ident *del);

namespace {

const char *
rtm_op_name(int op)
{
	switch (op) {
	case 1: return "add";
	case 2: return "change";
	case 3: return "delete";
	case 4: return "get";
	case 5: return "getnext";
	// Numbers 6 to 9 give "other", as do 0 and negatives; 10 and up give "unknown".
	default: return op > 9 ? "unknown" : "other";
	}
}

} // namespace

int
if_msg_redirect_control(pfe_peer *peer)
{
	int error;
	uint8_t *p = ifm::build(peer, IFM_REDIRECT_CONTROL, 4, 255, 0, &error);
	if (p == nullptr)
		return error;
	be32_put(p, uint32_t(ipsendredirects));
	return peer_send(peer, p);
}

int
ifvc_pfe_update(pfe_peer *peer, int op, void *record, void *)
{
	auto *rec = static_cast<rts_ifvc_ifstate *>(record);
	if (peer == nullptr || rec == nullptr)
		return 1;
	if (op == IFS_OP_DEL) {
		if (rec->del == nullptr) {
			kern_log(LOG_ERR, "%s:%d: ERROR, NULL del_ident\n", "ifvc_pfe_update", __LINE__);
			return 0;
		}
		// A second-generation ATM circuit was opened by each engine on
		// its own, so each closes it at its PIC as the record leaves;
		// other circuits have nothing open there to close.
		const bool atm2 = rec->del->atm_kind == RTS_ATM_KIND_ATM2;
		// The hook answers 0 for success, so its result is inverted into this slot's 1. With no
		// hook set the delete counts as done.
		if (atm2 && if_pfe_atm_ifvc_delete_hook != nullptr)
			return if_pfe_atm_ifvc_delete_hook(peer, rec->del) == 0;
		return 1;
	}
	ifvc *vc = rts_ifvc_of(&rec->ifs);
	// A missing circuit, unit, device or method means there is nothing to send, which counts as
	// done.
	ifd *d = vc != nullptr && vc->ifvc_ifl != nullptr ? vc->ifvc_ifl->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_m.ifvc_update == nullptr)
		return 1;
	if (int e = d->ifd_m.ifvc_update(vc, op, peer)) {
		kern_log(LOG_ERR, "%s: ifd_ifvc_pfe_update returned error %d, ifd %s, op ADD\n",
		    "ifvc_pfe_update", e, d->ifd_name);
		return 0;
	}
	return 1;
}

int
ifvp_pfe_update(pfe_peer *peer, int op, void *record, void *)
{
	auto *rec = static_cast<rts_ifvp_ifstate *>(record);
	if (peer == nullptr || rec == nullptr)
		return 1;
	if (op == IFS_OP_DEL) {
		if (rec->del == nullptr || if_pfe_atm_ifvp_delete_hook == nullptr)
			return 1;
		return if_pfe_atm_ifvp_delete_hook(peer, rec->del) == 0;
	}
	ifvp *vp = rts_ifvp_of(&rec->ifs);
	ifd *d = vp != nullptr ? vp->ifvp_ifd : nullptr;
	if (d == nullptr || d->ifd_m.ifvp_update == nullptr)
		return 1;
	if (int e = d->ifd_m.ifvp_update(vp, op, peer)) {
		kern_log(LOG_ERR, "%s: ifd_ifvp_pfe_update returned error %d, ifd %s, RTM %s \n",
		    "ifvp_pfe_update", e, d->ifd_name, rtm_op_name(op));
		return 0;
	}
	return 1;
}

int
sysconf_pfe_update(pfe_peer *peer, int op, void *record, void *)
{
	if (peer == nullptr || (op != IFS_OP_ADD && op != IFS_OP_CHG))
		return 0;
	uint32_t f = peer_ifs_flags_get(peer, record);
	for (int i = 0; i < RT_PFE_SYSCONF_ITEMS; i++) {
		// Bit i selects sender i: flags 0x5 run senders 0 and 2. An empty table entry is skipped
		// even when its bit is set.
		if (!(f & (1u << i)) || pfe_sysconf_vector[i] == nullptr)
			continue;
		if (int e = pfe_sysconf_vector[i](peer)) {
			kern_log(LOG_ERR, "%s: sysconf vector %d returned %d for peer %p\n",
			    "sysconf_pfe_update", i, e, static_cast<void *>(peer));
			// The first failure ends the walk, so later senders are not called for this record.
			return 0;
		}
	}
	return 1;
}

} // namespace kernel
