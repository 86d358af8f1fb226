// A backup routing engine's circuits follow the master's: open or closed,
// and the OAM state and up bit the master's circuit record carries.

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"

#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netrtsock/rtsock_ifvc.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Reads the replication entries that come with the request being served and brings a backup's
// paths and circuits in line with them. Both lookups start from the shared net_serving and give
// null or 0 when the request carries nothing suitable. atmvp_repl_keep saves a path's entries in a
// block on the path, while atm_vcconfig compares a circuit's flags with the master's and acts on
// the differences.
const if_obj_entry *
atm_replica_entries(bool path)
{
	const net_request *req = net_serving;
	if (req == nullptr || !net_req_has_addi(req))
		return nullptr;
	// A path request's array has only the path's four entries, and a
	// circuit request's only its one.
	if (path && net_req_type(req) != ATMVP_REQ_TYPE)
		return nullptr;
	if (net_req_type(req) == RTS_IFVC_TYPE)
		return nullptr;
	return static_cast<const if_obj_entry *>(net_req_addi(req));
}

uint8_t
atm_replica_vc_oam_state()
{
	const net_request *req = net_serving;
	if (req == nullptr || !net_req_has_addi(req) || net_req_type(req) != RTS_IFVC_TYPE)
		return 0;
	const auto *e = static_cast<const if_obj_entry *>(net_req_addi(req));
	return e->kind == ATM_OBJ_OAM_STATE ? uint8_t(e->value) : 0;
}

int
atmvp_repl_keep(atmvp *vp, uint16_t status)
{
	if (vp->vp_repl == nullptr) {
		// The block is made once and reused by later calls; M_NOWAIT may fail, so the null check
		// is needed.
		vp->vp_repl = static_cast<atmvp_repl *>(malloc(sizeof(atmvp_repl), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (vp->vp_repl == nullptr) {
			const ifd *d = vp->vp_head.ifvp_ifd;
			kern_log(LOG_WARNING, "%s: Unable allocate repl. storage (%s): vci %d.%d\n",
			    __func__, d != nullptr ? d->ifd_name : "", int(vp->vp_head.ifvp_vpi),
			    int(ATM_F4_VCI));
			return ENOMEM;
		}
	}
	atmvp_repl *r = vp->vp_repl;
	*r = {};
	// The block was just cleared, so without entries these fields read 0 instead of keeping an
	// earlier request's values.
	if (const if_obj_entry *e = atm_replica_entries(true)) {
		r->channel = e[ATMVP_OBJ_CHANNEL].value;
		r->cookie_ok = e[ATMVP_OBJ_COOKIE_OK].value;
		r->cookie = e[ATMVP_OBJ_COOKIE].value;
		r->oam_state = e[ATMVP_OBJ_OAM_STATE].value;
	}
	r->status = status;
	return 0;
}

int
atm_vcconfig(ifl *l, vpci_node *n, int op, const atm_master_vc *m)
{
	(void)op;
	if (!vlx_cap_p->is_state_replica || l == nullptr || n == nullptr || m == nullptr)
		return 0;
	ifd *d = l->ifl_ifd;
	static const char fn[] = "atm_vcconfig";
	if (!(m->mv_flags & VN_CLOSED)) {
		if (n->vn_flags & VN_CLOSED) {
			// The flag changes before the OAM call, so that call finds the circuit already open;
			// the closing branch likewise sets it first.
			n->vn_flags &= uint16_t(~VN_CLOSED);
			if (n->oam != nullptr)
				if_atm_oam_func(1, n);
		}
		const bool up = m->mv_flags & VN_UP;
		// Only the up bit counts here: master 0x0402 against backup 0x0400 differs in VN_UP and
		// replays the OAM state.
		if (up == bool(n->vn_flags & VN_UP)) {
			kern_log(LOG_DEBUG, "%s: (%s)No OAM change for vpci %d master 0x%x backup 0x%x\n",
			    fn, d->ifd_name, int(n->vn_vpci), unsigned(m->mv_flags),
			    unsigned(n->vn_flags));
		} else {
			kern_log(LOG_DEBUG, "%s: (%s)OAM vpci %d state %s oam_state %d\n", fn,
			    d->ifd_name, int(n->vn_vpci), up ? "active" : "inactive",
			    int(m->mv_oam_state));
			atm_handle_oam_state_chg(d, l, n, m->mv_oam_state, up);
		}
	} else if (!(n->vn_flags & VN_CLOSED)) {
		n->vn_flags |= VN_CLOSED;
		if (n->oam != nullptr)
			if_atm_oam_func(2, n);
	}
	// This copy must come last: done earlier, it would make both sides' flags equal, and no
	// difference would be seen above.
	n->vn_flags = m->mv_flags;
	ifvc_changed(&n->vn_vc);
	return 0;
}

} // namespace kernel
