// The cross-connect down state of a frame-relay cross-connect unit: kept
// on the unit's DLCI and the unit, told to the DCE's peer as an
// asynchronous PVC status, and registered with the engine-interface core,
// which applies the status the engines report.

#include "netwan/fr/fr_dlci.h"
#include "netwan/fr/fr_var.h"

#include "net/if_vc.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
fr_ifl_is_ccc_tcc(const ifl *l)
{
	if (l == nullptr)
		return 0;
	// The cross-connect (13, 71) and translational cross-connect (36)
	// unit encapsulations.
	switch (l->ifl_encaps) {
	case 13: case 36: case 71:
		return 1;
	default:
		return 0;
	}
}

void
fr_ifl_ccc_status_change(ifl *l, bool down)
{
	// A unit's first circuit is its own DLCI's node.
	ifvc *vc = ifvc_findnext(l, nullptr);
	if (vc == nullptr) {
		kern_log(LOG_ERR, "%s: IFL %s.%u: Interface VC not found - fr_dlci %u\n",
		    "fr_ifl_ccc_status_change", l->ifl_ifd->ifd_name, l->ifl_unit,
		    wan_unit_field(l, &wan_unit::wu_addr));
		return;
	}
	fr_dlci *n = reinterpret_cast<fr_dlci *>(vc);
	if (down) {
		n->dn_flags |= FR_DLCI_CCCDOWN;
		l->ifl_flags |= FR_IFL_CCCDOWN;
	} else {
		n->dn_flags &= ~FR_DLCI_CCCDOWN;
		l->ifl_flags &= ~FR_IFL_CCCDOWN;
	}
	fr_keepalive_spvc_status(l, !down);
	ifl_change(l, 1);
}

namespace {

bool
fr_ccc_is_ccc(const ifl *l)
{
	return fr_ifl_is_ccc_tcc(l) != 0;
}

void
fr_ccc_status(ifd *, ifl *l, bool down)
{
	fr_ifl_ccc_status_change(l, down);
}

constexpr if_pfe_ccc_media_ops fr_ccc_ops = {fr_ccc_is_ccc, fr_ccc_status};

} // namespace

void
fr_ccc_boot(void *)
{
	if_pfe_ccc_media[IF_PFE_CCC_FR] = &fr_ccc_ops;
}

SYSINIT(fr_ccc, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, fr_ccc_boot, nullptr);

} // namespace kernel
