// Redundant Ethernet bundles (if_agg_ae_reth.h).

#include "netl2/if_agg_ae_reth.h"

#include "net/agg/if_agg_ae.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_lp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Decides which members of a redundant bundle carry traffic, from the FPC number in each member's
// name and the bundle's group. A new group is stored in the bundle and applied to all occupied
// ports, while an added member sets just its own port. Both paths write the port's active byte and
// announce the bundle again only if a byte changed.
constexpr int NAME_FROM = 3, NAME_MAX_AT = 60;

// Whether a member on this FPC is active in the group.
bool
active_in(uint32_t group, int fpc)
{
	return fpc >= 0 && ((group == 1 && fpc < 7) || (group == 2 && fpc / 7 == 1));
}

} // namespace

int
reth_get_fpc(const ifd *d)
{
	int fpc = 0;
	for (int i = NAME_FROM; i < NAME_MAX_AT && d->ifd_name[i] != 0; i++) {
		const char c = d->ifd_name[i];
		if (c == '/')
			return fpc;
		// The bound on the number is tested before the next digit is added, so the multiplication
		// by ten cannot overflow.
		if (c < '0' || c > '9' || fpc > 100000)
			break;
		fpc = fpc * 10 + (c - '0');
	}
	kern_log(LOG_ERR, "Something wrong with the fpc number in theinterface name %s\n",
	    d->ifd_name);
	return -1;
}

int
if_pfe_reth_handle_event(ifd *d, int event)
{
	if (d == nullptr) {
		kern_log(LOG_ERR, "%s: ifd NULL, event %s\n", "if_pfe_reth_handle_event",
		    ae_evid_to_name(event));
		return 0;
	}
	// A group change comes with the bundle itself, a member event with the member, whose bundle is
	// looked up.
	ifd *bundle = event == AE_RETH_GROUP_CHANGE ? d : d->ifd_bundle;
	ae_device *a = ae_device_of(bundle);
	if (event != AE_CIFF_ADD && event != AE_RETH_GROUP_CHANGE)
		return 0;
	if (a == nullptr) {
		kern_log(LOG_DEBUG, "%s: ifd %s is not part of aggr ifd, event %s\n",
		    "if_pfe_reth_handle_event", d->ifd_name, ae_evid_to_name(event));
		return 0;
	}
	const uint32_t group = a->ad_reth_group;
	bool changed = false;
	if (event == AE_CIFF_ADD) {
		lacp_port *p = &a->ad_lacp.al_ports[d->ifd_agg_slot % LACP_MAX_PORTS];
		// The port must already record this member when the event arrives; otherwise its active
		// byte is left alone.
		if (p->lp_ifd != d) {
			kern_log(LOG_ERR, "%s: Error!!, aec_ifd not set!!, ifd %s, aggifd %s\n",
			    "if_pfe_reth_handle_event", d->ifd_name, bundle->ifd_name);
			return 0;
		}
		const int fpc = reth_get_fpc(d);
		// FPC 6 gives 6 / 7 + 1 = 1 and FPC 7 gives 2. FPC 14 gives 3 and is refused below, as is
		// an unreadable name, which gives 0.
		const int chassis = fpc >= 0 ? fpc / 7 + 1 : 0;
		if (chassis > 2 || chassis == 0) {
			kern_log(LOG_ERR, " Wrong chassis %d for interface based on fpc %s", chassis,
			    d->ifd_name);
			return 0;
		}
		if (!a->ad_bundle.ae_redundant)
			return 0;
		const uint8_t now = (group == 1 && chassis == 1) || (group == 2 && chassis == 2);
		changed = p->lp_active != now;
		p->lp_active = now;
	} else if (a->ad_bundle.ae_redundant) {
		for (uint32_t i = 0; i < ae_ports_used(); i++) {
			lacp_port &p = a->ad_lacp.al_ports[i];
			if (p.lp_ifd == nullptr)
				continue;
			// Unlike an added member, one with an unreadable name or an FPC above 13 is made
			// inactive here. A group other than 1 or 2 leaves no member active.
			const uint8_t now = active_in(group, reth_get_fpc(p.lp_ifd));
			changed |= p.lp_active != now;
			p.lp_active = now;
		}
	}
	if (changed)
		ae_lp_active_changed(bundle);
	return 0;
}

int
ae_reth_group_tlv(ifd *bundle, const uint8_t *v, uint32_t len)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || len < sizeof(a->ad_reth_group))
		return EINVAL;
	// The mark must be set before the event is raised, since the handler passes over bundles
	// without it.
	a->ad_bundle.ae_redundant = 1;
	memcpy(&a->ad_reth_group, v, sizeof(a->ad_reth_group));
	return if_pfe_reth_handle_event(bundle, AE_RETH_GROUP_CHANGE);
}

} // namespace kernel
