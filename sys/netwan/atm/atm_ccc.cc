// The CCC-down state of a cross-connect unit: set and cleared by the
// peer's status reports, each change told to the circuit's listeners and
// the unit's once; setting it starts the circuit's OAM signalling. The
// engine-interface core applies the engines' reports through the pair
// registered at start-up.

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
log_status(ifl *l, const aifl *u, const vpci_node *n, bool set)
{
	const char *what = set ? "setting" : "clearing";
	const char *dev = l->ifl_ifd->ifd_name;
	const int unit = int(l->ifl_unit);
	const uint32_t vpi = n->vn_vpci >> 16 & 0xfff, vci = n->vn_vpci & 0xffff;
	switch (u->al_xckind) {
	case ATM_XC_TRUNK1:
	case ATM_XC_TRUNK2:
		kern_log(LOG_INFO, "(%s.%d) received CCC status, %s CCC-Down status for (trunk=%d)\n",
		    dev, unit, what, int(vpi & 0xff));
		break;
	case ATM_XC_VP:
		kern_log(LOG_INFO, "(%s.%d) received CCC status, %s CCC-Down status for (vpi=%d)\n",
		    dev, unit, what, int(vpi));
		break;
	case ATM_XC_PORT:
		kern_log(LOG_INFO, "(%s.%d) received CCC status, %s CCC-Down status \n", dev, unit,
		    what);
		break;
	default:
		kern_log(LOG_INFO, "(%s.%d) received CCC status, %s CCC-Down status for (vpi=%d "
		    "vci=%d)\n", dev, unit, what, int(vpi), int(vci));
		break;
	}
}

} // namespace

void
atm_ifl_ccc_status_change(ifd *d, ifl *l, int set)
{
	const aifl *u = atm_ifl(l);
	const aifd *a = atm_ifd(d);
	if (u == nullptr || a == nullptr)
		return;
	vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
	if (n == nullptr) {
		kern_log(LOG_INFO, "%s: IFL not found\n", "atm_ifl_ccc_status_change");
		return;
	}
	if (!set) {
		const bool was = n->vn_flags & VN_CCC_DOWN;
		if (was)
			log_status(l, u, n, false);
		n->vn_flags &= uint16_t(~VN_CCC_DOWN);
		l->ifl_flags &= ~ATM_IFL_CCC_DOWN;
		if (was) {
			ifvc_changed(&n->vn_vc);
			ifl_change(l, 1);
		}
		return;
	}
	if (n->vn_flags & VN_CCC_DOWN)
		return;
	log_status(l, u, n, true);
	n->vn_flags |= VN_CCC_DOWN;
	ifvc_changed(&n->vn_vc);
	l->ifl_flags |= ATM_IFL_CCC_DOWN;
	ifl_change(l, 1);
	if (!atm_oam_running()) {
		kern_log(LOG_INFO, "OAM is not initialised \n");
		return;
	}
	if (n->oam == nullptr && if_oam_init(d, n, n->vn_vpci, nullptr, 1) != 0)
		return;
	const uint8_t state = n->oam->oam_state;
	if (!(n->vn_flags & VN_CLOSED) && state != OAM_AIS_RCVD && state != OAM_RDI_RCVD &&
	    state != OAM_SEND_RDI)
		if_atm_ccc_oam_handler(l, n);
}

namespace {

void
atm_ccc_status(ifd *d, ifl *l, bool down)
{
	atm_ifl_ccc_status_change(d, l, down ? 1 : 0);
}

constexpr if_pfe_ccc_media_ops atm_ccc_ops = {atm_ifl_is_ccc_tcc_vpls, atm_ccc_status};

} // namespace

void
atm_ccc_boot(void *)
{
	if_pfe_ccc_media[IF_PFE_CCC_ATM] = &atm_ccc_ops;
}

SYSINIT(atm_ccc, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, atm_ccc_boot, nullptr);

} // namespace kernel
