// Link protection of aggregated Ethernet bundles (if_agg_ae_lp.h).

#include "netl2/if_agg_ae_lp.h"

#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_member.h"
#include "net/if_gen.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_reth.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
up_event(int e)
{
	return e == AE_CIFF_ADD || e == AE_CIFD_UP || e == AE_CIFD_ADD;
}

bool
down_event(int e)
{
	return e >= AE_CIFD_DOWN && e <= AE_REQUEST_REVERT;
}

lacp_port *
slot_port(ae_device *a, int slot)
{
	return slot >= 0 ? &a->ad_lacp.al_ports[slot] : nullptr;
}

bool
port_up(ae_device *a, const lacp_port *p)
{
	return p != nullptr && ae_check_if_link_up(&a->ad_lacp, p);
}

} // namespace

void
if_pfe_ae_send_iffchg(void *, ifl *l)
{
	if (l != nullptr && l->ifl_families != nullptr)
		iff_change(l->ifl_families);
}

void
if_pfe_ae_chk_nexthops(void *, ifl *bundle_ifl)
{
	if (bundle_ifl != nullptr)
		rt_pfe_agg_active_nh_update(bundle_ifl);
}

void
ae_lp_active_changed(ifd *bundle)
{
	ae_sync_children(bundle);
	ae_bundlestate_ifd_change(bundle);
	ifl_walk(bundle, if_pfe_ae_chk_nexthops, nullptr);
}

namespace {

void
reset(ae_device *a)
{
	for (uint32_t i = 0; i < ae_ports_used(); i++)
		if (a->ad_lacp.al_ports[i].lp_ifd != nullptr)
			a->ad_lacp.al_ports[i].lp_active = 0;
	a->ad_lp_state = lacp_replicated() ? LINK_PROT_STATE_NONE_ACTIVE : LINK_PROT_STATE_WAIT_FOR_PRIMARY;
}

} // namespace

void
if_pfe_ae_activate_link(ifd *bundle, lacp_port *p)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || p == nullptr || !lacp_replicated())
		return;
	if (p->lp_role == 1)
		p->lp_active = a->ad_lp_state == LINK_PROT_STATE_PRIMARY_ACTIVE;
	else if (p->lp_role == 2)
		p->lp_active = a->ad_lp_state == LINK_PROT_STATE_BACKUP_ACTIVE;
}

namespace {

int
lp_event(ifd *member, int event)
{
	return if_pfe_ae_handle_event(member, event);
}

int
reth_event(ifd *member, int event)
{
	return if_pfe_reth_handle_event(member, event);
}

} // namespace

const ae_protect_ops ae_lp_ops = {lp_event, reth_event};

const char *
link_prot_state_to_str(uint8_t state)
{
	switch (state) {
	case LINK_PROT_STATE_WAIT_FOR_PRIMARY:
		return "LINK_PROT_STATE_WAIT_FOR_PRIMARY";
	case LINK_PROT_STATE_PRIMARY_ACTIVE:
		return "LINK_PROT_STATE_PRIMARY_ACTIVE";
	case LINK_PROT_STATE_BACKUP_ACTIVE:
		return "LINK_PROT_STATE_BACKUP_ACTIVE";
	case LINK_PROT_STATE_NONE_ACTIVE:
		return "LINK_PROT_STATE_NONE_ACTIVE";
	default:
		return "INVALID";
	}
}

const char *
ae_evid_to_name(int event)
{
	static const char *const names[] = {nullptr, nullptr, "AE_CIFF_ADD", "AE_CIFD_UP",
	    "AE_CIFD_DOWN", "AE_CIFD_DELETE", "AE_CIFF_DELETE", "AE_REQUEST_SWITCH",
	    "AE_REQUEST_REVERT", "AE_CIFD_ADD"};
	if (event < 0 || event >= int(sizeof(names) / sizeof(names[0])) || names[event] == nullptr)
		return "UNKNOWN";
	return names[event];
}

void
get_primary_backup_ind(ifd *bundle, int *primary, int *backup)
{
	*primary = *backup = -1;
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr) {
		kern_log(LOG_ERR, "%s: agg_ifd NULL!!\n", "get_primary_backup_ind");
		return;
	}
	for (uint32_t i = 0; i < ae_ports_used(); i++) {
		const lacp_port &p = a->ad_lacp.al_ports[i];
		if (p.lp_ifd == nullptr)
			continue;
		if (p.lp_role == 1)
			*primary = int(i);
		else if (p.lp_role == 2)
			*backup = int(i);
	}
}

namespace {

// Whether the member in the slot of the given role (0 primary, 1 backup)
// exists and is up.
bool
role_up(ifd *bundle, int which)
{
	int slot[2];
	get_primary_backup_ind(bundle, &slot[0], &slot[1]);
	ae_device *a = ae_device_of(bundle);
	return a != nullptr && port_up(a, slot_port(a, slot[which]));
}

} // namespace

bool
ae_is_primary_up(ifd *bundle)
{
	return role_up(bundle, 0);
}

bool
ae_is_backup_up(ifd *bundle)
{
	return role_up(bundle, 1);
}

ifd *
ae_get_active_link(ifd *bundle)
{
	if (bundle == nullptr) {
		kern_log(LOG_ERR, "%s: ifd NULL!!\n", "ae_get_active_link");
		return nullptr;
	}
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || bundle->ifd_type != AGG_TYPE_AE)
		return nullptr;
	for (uint32_t i = 0; i < ae_ports_used(); i++)
		if (a->ad_lacp.al_ports[i].lp_active)
			return a->ad_lacp.al_ports[i].lp_ifd;
	return nullptr;
}

void
if_pfe_ae_lp_start_active_timer(ifd *bundle)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || !a->ad_bundle.ae_link_protect ||
	    a->ad_lp_state != LINK_PROT_STATE_WAIT_FOR_PRIMARY)
		return;
	callout_reset(&a->ad_lp_timer, hz, if_pfe_active_link_timeout, bundle);
	a->ad_lp_timer_on = 1;
	kern_log(LOG_DEBUG, "%s Starting timer on %s\n", "if_pfe_ae_lp_start_active_timer",
	    bundle->ifd_name);
}

namespace {

void
cancel_timer(ifd *bundle, ae_device *a)
{
	if (a->ad_lp_state != LINK_PROT_STATE_WAIT_FOR_PRIMARY || !a->ad_lp_timer_on)
		return;
	callout_stop(&a->ad_lp_timer);
	a->ad_lp_timer_on = 0;
	kern_log(LOG_DEBUG, "%s Stopping timer on %s\n", "if_pfe_ae_lp_stop_active_timer",
	    bundle->ifd_name);
}

} // namespace

void
if_pfe_ae_lp_stop_active_timer(ifd *bundle)
{
	ae_device *a = ae_device_of(bundle);
	if (a != nullptr && a->ad_bundle.ae_link_protect)
		cancel_timer(bundle, a);
}

void
if_pfe_active_link_timeout(void *arg)
{
	auto *bundle = static_cast<ifd *>(arg);
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || !a->ad_bundle.ae_link_protect)
		return;
	a->ad_lp_timer_on = 0;
	a->ad_lp_state = LINK_PROT_STATE_NONE_ACTIVE;
	if (lacp_replicated())
		return;
	kern_log(LOG_DEBUG, "%s Timer expired on %s\n", "if_pfe_active_link_timeout",
	    bundle->ifd_name);
	int pri, bak;
	get_primary_backup_ind(bundle, &pri, &bak);
	if (lacp_port *p = slot_port(a, pri); port_up(a, p))
		(void)if_pfe_ae_handle_event(p->lp_ifd, AE_CIFD_UP);
	else if (lacp_port *q = slot_port(a, bak); port_up(a, q))
		(void)if_pfe_ae_handle_event(q->lp_ifd, AE_CIFD_UP);
}

int
if_pfe_ae_handle_event(ifd *member, int event)
{
	if (member == nullptr) {
		kern_log(LOG_ERR, "%s: ifd NULL, event %s\n", "if_pfe_ae_handle_event",
		    ae_evid_to_name(event));
		return 0;
	}
	if (event == AE_LP_RESET) {
		if (ae_device *a = ae_device_of(member))
			reset(a);
		return 0;
	}
	ifd *bundle = member->ifd_bundle;
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr) {
		kern_log(LOG_DEBUG, "%s: ifd %s is not part of aggr ifd, event %s\n",
		    "if_pfe_ae_handle_event", member->ifd_name, ae_evid_to_name(event));
		return 0;
	}
	lacp_port *me = &a->ad_lacp.al_ports[member->ifd_agg_slot % LACP_MAX_PORTS];
	if (me->lp_ifd != member) {
		kern_log(LOG_ERR, "%s: Error!!, aec_ifd not set!!, ifd %s, aggifd %s\n",
		    "if_pfe_ae_handle_event", member->ifd_name, bundle->ifd_name);
		return 0;
	}
	if (lacp_replicated()) {
		if (event == AE_CIFF_ADD)
			if_pfe_ae_activate_link(bundle, me);
		return 0;
	}
	if (!up_event(event) && !down_event(event)) {
		kern_log(LOG_ERR, "%s: Unrecognized event %d\n", "if_pfe_ae_handle_event", event);
		return 0;
	}
	int pri, bak;
	get_primary_backup_ind(bundle, &pri, &bak);
	if (pri < 0 && bak < 0)
		return 0;
	const int slot = int(me - a->ad_lacp.al_ports);
	lacp_port *other = slot == pri ? slot_port(a, bak) : slot == bak ? slot_port(a, pri) :
	    nullptr;
	const uint8_t old = a->ad_lp_state;
	const bool was_active = me->lp_active;
	if (up_event(event)) {
		if ((old == LINK_PROT_STATE_NONE_ACTIVE || old == LINK_PROT_STATE_WAIT_FOR_PRIMARY) &&
		    port_up(a, me)) {
			if (me->lp_role == 1) {
				if (old == LINK_PROT_STATE_WAIT_FOR_PRIMARY)
					if_pfe_ae_lp_stop_active_timer(bundle);
				me->lp_active = 1;
				a->ad_lp_state = LINK_PROT_STATE_PRIMARY_ACTIVE;
			} else if (me->lp_role == 2 && old == LINK_PROT_STATE_NONE_ACTIVE) {
				me->lp_active = 1;
				a->ad_lp_state = LINK_PROT_STATE_BACKUP_ACTIVE;
			} else if (me->lp_role == 2) {
				if_pfe_ae_lp_start_active_timer(bundle);
			}
			if (me->lp_active && other != nullptr)
				other->lp_active = 0;
		}
	} else if (was_active) {
		me->lp_active = 0;
		if (a->ad_lp_state != LINK_PROT_STATE_WAIT_FOR_PRIMARY)
			a->ad_lp_state = LINK_PROT_STATE_NONE_ACTIVE;
		if (other != nullptr && port_up(a, other)) {
			other->lp_active = 1;
			if (other->lp_role == 1)
				a->ad_lp_state = LINK_PROT_STATE_PRIMARY_ACTIVE;
			else if (other->lp_role == 2)
				a->ad_lp_state = LINK_PROT_STATE_BACKUP_ACTIVE;
			else
				other->lp_active = 0;
		}
	}
	kern_log(LOG_DEBUG, "ifd %s (P %d, A %d), o_cifd %p\n  event %s, old_state %s, "
	    "new_state %s\n", member->ifd_name, me->lp_role == 1, int(me->lp_active),
	    static_cast<void *>(other), ae_evid_to_name(event), link_prot_state_to_str(old),
	    link_prot_state_to_str(a->ad_lp_state));
	if (other != nullptr && other->lp_ifd != nullptr)
		kern_log(LOG_DEBUG, "o_cifd %s (A %d)\n", other->lp_ifd->ifd_name,
		    int(other->lp_active));
	if (a->ad_lp_state == old)
		return 0;
	if (up_event(event))
		ifl_walk(member, if_pfe_ae_send_iffchg, nullptr);
	if ((event == AE_REQUEST_SWITCH || event == AE_REQUEST_REVERT) && other != nullptr &&
	    other->lp_ifd != nullptr)
		ifl_walk(other->lp_ifd, if_pfe_ae_send_iffchg, nullptr);
	ae_lp_active_changed(bundle);
	return 0;
}

void
update_link_prot_status(ifd *bundle)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr)
		return;
	kern_log(LOG_DEBUG, "%s: Got link_protection as %d\n", "update_link_prot_status",
	    int(a->ad_bundle.ae_link_protect));
	if (a->ad_bundle.ae_link_protect) {
		for (uint32_t i = 0; i < ae_ports_used(); i++)
			if (ifd *m = a->ad_lacp.al_ports[i].lp_ifd)
				ae_protect_report(m);
		// Nothing may have moved, yet the bundle now counts the active
		// member only.
		ae_lp_active_changed(bundle);
	} else {
		if (!lacp_replicated())
			cancel_timer(bundle, a);
		reset(a);
		ae_lp_active_changed(bundle);
	}
	ifd_change(bundle, 1);
}

void
update_child_link_status(ifd *bundle)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr)
		return;
	if (a->ad_bundle.ae_link_protect) {
		kern_log(LOG_DEBUG, "%s agg_ifd->aeifd_lacp.options.mode is %d\n",
		    "update_child_link_status", int(a->ad_lacp.al_mode));
		if (a->ad_lacp.al_mode != LACP_MODE_OFF) {
			if (lacp_replicated()) {
				a->ad_lp_state = LINK_PROT_STATE_NONE_ACTIVE;
			} else {
				if_pfe_ae_lp_stop_active_timer(bundle);
				a->ad_lp_state = LINK_PROT_STATE_WAIT_FOR_PRIMARY;
			}
		}
	}
	ae_sync_children(bundle);
	for (uint32_t i = 0; i < ae_ports_used(); i++)
		if (ifd *m = a->ad_lacp.al_ports[i].lp_ifd) {
			ae_protect_report(m);
			// LACP on or off changes which members forward.
			ae_linkstate_ifd_change_status(m);
		}
	ae_lp_active_changed(bundle);
}

int
if_pfe_ae_lp_command(ifd *bundle, const uint8_t *v, uint32_t len)
{
	ae_device *a = ae_device_of(bundle);
	if (a == nullptr || len < 2)
		return EINVAL;
	const uint8_t cmd = v[1];
	if (lacp_replicated() || !a->ad_bundle.ae_link_protect || cmd == 0)
		return 0;
	if (cmd != AE_LP_CMD_SWITCH && cmd != AE_LP_CMD_REVERT) {
		kern_log(LOG_ERR, "%s: Error, requesting unknown cmd %d\n", bundle->ifd_name, int(cmd));
		return EINVAL;
	}
	if (a->ad_lacp.al_trace & 0x02)
		kern_log(LOG_DEBUG, "%s: ifd %s, New state %s, Old state %s, cmd %d\n",
		    "if_pfe_ae_ifdconfig_tlv", bundle->ifd_name, link_prot_state_to_str(v[0]),
		    link_prot_state_to_str(a->ad_lp_state), int(cmd));
	if (cmd == AE_LP_CMD_SWITCH &&
	    (a->ad_lp_state != LINK_PROT_STATE_PRIMARY_ACTIVE || !ae_is_backup_up(bundle))) {
		kern_log(LOG_ERR, "%s: Error, requesting cmd SWITCH state is %s\n", bundle->ifd_name,
		    link_prot_state_to_str(a->ad_lp_state));
		return EINVAL;
	}
	if (cmd == AE_LP_CMD_REVERT &&
	    (a->ad_lp_state != LINK_PROT_STATE_BACKUP_ACTIVE || !ae_is_primary_up(bundle))) {
		kern_log(LOG_ERR, "%s: Error, requesting cmd REVERT, state is %s\n", bundle->ifd_name,
		    link_prot_state_to_str(a->ad_lp_state));
		return EINVAL;
	}
	return if_pfe_ae_handle_event(ae_get_active_link(bundle), AE_REQUEST_REVERT);
}

void
ae_lp_init(ae_device *a)
{
	callout_init(&a->ad_lp_timer, 0);
	a->ad_lp_timer_on = 0;
}

void
ae_lp_fini(ae_device *a)
{
	callout_stop(&a->ad_lp_timer);
	a->ad_lp_timer_on = 0;
}

int
ae_ether_iffinfo(int, iff *f, uint8_t *reply)
{
	if (f == nullptr || reply == nullptr || f->iff_ifl == nullptr)
		return 0;
	ifl *bundle_unit = ae_member_bundle(f);
	ifd *bundle = bundle_unit != nullptr ? bundle_unit->ifl_ifd : nullptr;
	if (bundle == nullptr || bundle->ifd_ae == nullptr || !bundle->ifd_ae->ae_link_protect)
		return 0;
	// A backup engine learns which member carries the bundle's traffic.
	const if_obj_entry e = {IF_OBJ_IFD, AE_OBJ_ACTIVE_LINK,
	    ae_get_active_link(bundle) == f->iff_ifl->ifl_ifd ? 1u : 0u};
	memcpy(reply + AE_OBJ_ACTIVE_LINK * sizeof e, &e, sizeof e);
	return 0;
}

} // namespace kernel
