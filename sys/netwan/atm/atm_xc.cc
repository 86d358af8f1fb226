// Cell-relay cross-connects of a unit: the whole port or one virtual
// path relayed, opened and closed through the card's circuit-action hook;
// and the F5 state a new circuit takes from its virtual path.

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"

#include "net/if_var.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t IF_ADMIN_DOWN = 0x2;
// The F5 down reason of a circuit whose path is down.
constexpr int OAM_REASON_VP_DOWN = 0x10;

void
publish(ifl *l, vpci_node *n)
{
	ifvc_add(l, &n->vn_vc, n->vn_ifvc_index);
	if (if_pfe_platform_ifvc_config != nullptr)
		(void)if_pfe_platform_ifvc_config(&n->vn_vc, 1);
	rts_ifvc_ifstate_attach(&n->vn_vc);
}

// The node the media module inserted for a second-generation
// cross-connect, with the reply-pending mark; null logged.
vpci_node *
gen2_node(ifl *l, uint32_t cookie, int result, const char *fn)
{
	vpci_node *n = vpci_node_from_vpci_tree(l, cookie);
	if (n == nullptr) {
		kern_log(LOG_ERR, "%s: vpci_node not found\n", fn);
		return nullptr;
	}
	if (result == ATM_REPLY_PENDING)
		n->vn_flags |= VN_CLOSED;
	return n;
}

// Whether a second-generation delete goes without the card: the device or
// the unit is down and the unit-down hook did not park the node.
bool
held_down(ifl *l, aifd *a)
{
	if (!a->aifd_gen)
		return false;
	const aifl *u = atm_ifl(l);
	const vpci_node *n = vpci_node_from_vpci_tree(l, u != nullptr ? u->rxcookie : 0);
	const bool down = (l->ifl_flags & IF_ADMIN_DOWN) || (l->ifl_ifd->ifd_ifflags & IF_ADMIN_DOWN);
	return down && (n == nullptr || !(n->vn_flags & VN_HOOK_DOWN));
}

// The node of a second-generation cross-connect leaves the tree and the
// unit; a first-generation circuit gives its VC index back.
void
xc_release(ifl *l, aifd *a, uint32_t cookie, bool vp)
{
	if (!a->aifd_gen) {
		const uint32_t host = __builtin_bswap32(cookie);
		if (a->aifd_clear_vcindex != nullptr)
			(void)a->aifd_clear_vcindex(l, uint16_t(host & 0x1fff));
		return;
	}
	vpci_node *n = atm_delete_vci_from_ifd(l, cookie);
	if (n == nullptr)
		return;
	if (vp)
		a->aifd_subscribedbw -= n->vn_sustained;
	ifvc_detaching(&n->vn_vc);
	ifvc_remove(&n->vn_vc);
	if_free_vpci_node(n, l->ifl_ifd, false);
}

} // namespace

int
atm_crport_add(ifl *l, uint32_t *cookie)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr || a->aifd_vpci_action == nullptr)
		return -1;
	const int e = a->aifd_vpci_action(l, d, 0, cookie, nullptr, nullptr, ATM_ADD_CRPORT);
	if (!a->aifd_gen)
		return e == ATM_REPLY_PENDING ? 0 : e;
	if (e != 0 && e != ATM_REPLY_PENDING)
		return e;
	vpci_node *n = gen2_node(l, *cookie, e, __func__);
	if (n == nullptr)
		return -1;
	publish(l, n);
	return 0;
}

int
atm_crvpi_add(ifl *l, vpci_node **out, uint32_t vpci_net, uint32_t *cookie,
    const uint8_t *params)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr || a->aifd_vpci_action == nullptr)
		return -1;
	const uint32_t vpci = __builtin_bswap32(vpci_net);
	const int e = a->aifd_vpci_action(l, d, vpci, cookie, params, nullptr, ATM_ADD_CRVPI);
	if (e != 0 && e != ATM_REPLY_PENDING)
		return e;
	if (!a->aifd_gen)
		return 0;
	if (params == nullptr) {
		kern_log(LOG_ERR, "%s: vinfo is NULL\n", __func__);
		return -1;
	}
	vpci_node *n = gen2_node(l, *cookie, e, __func__);
	if (n == nullptr)
		return -1;
	// The node stays in the tree the media module put it in; the
	// unit's delete takes it out.
	auto *t = static_cast<uint8_t *>(malloc(VINFO_LEN, M_DEVBUF, M_NOWAIT));
	if (t == nullptr) {
		kern_log(LOG_ERR, "%s: out of memory \n", __func__);
		return -1;
	}
	memcpy(t, params, VINFO_LEN);
	free(n->vn_traffic, M_DEVBUF);
	n->vn_traffic = t;
	if (params[VINFO_CLASS] != 0) {
		const uint32_t sustain = vinfo_u32(params, VINFO_SUSTAIN);
		if (uint64_t(sustain) + a->aifd_subscribedbw > a->aifd_availbw)
			kern_log(LOG_WARNING, "(%s.%d) Bandwidth oversubscribed:  availbw=%u "
			    "subscribedbw=%llu sustain=%d \n", d->ifd_name, int(l->ifl_unit),
			    a->aifd_availbw, (unsigned long long)a->aifd_subscribedbw, int(sustain));
		a->aifd_subscribedbw += sustain;
		n->vn_sustained = sustain;
		n->vn_flags |= VN_SUBSCRIBED;
	}
	publish(l, n);
	if (out != nullptr)
		*out = n;
	return 0;
}

int
atm_crport_delete(ifl *l, uint32_t *cookie)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return -1;
	kern_log(LOG_DEBUG, "cookie=0x%x unit=%d, %s\n", *cookie, int(l->ifl_unit), __func__);
	int e = 0;
	if (held_down(l, a)) {
		kern_log(LOG_DEBUG, "ifd/ifl flags down: vpci_action NOT called, %s\n", __func__);
	} else if (a->aifd_vpci_action == nullptr) {
		kern_log(LOG_DEBUG, "no vpci_action, %s\n", __func__);
		return -1;
	} else {
		e = a->aifd_vpci_action(l, d, 0, cookie, nullptr, nullptr, ATM_DELETE_CRPORT);
	}
	xc_release(l, a, *cookie, false);
	return e;
}

int
atm_crvpi_delete(ifl *l, uint32_t vpci_net, uint32_t *cookie)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return -1;
	kern_log(LOG_DEBUG, "in atm_crvpi_delete: cookie=0x%x unit=%d vpci=0x%x\n", *cookie,
	    int(l->ifl_unit), vpci_net);
	int e = 0;
	if (held_down(l, a)) {
		kern_log(LOG_DEBUG, "ifd/ifl flags down: vpci_action NOT called\n");
	} else if (a->aifd_vpci_action == nullptr) {
		kern_log(LOG_DEBUG, "no vpci_action\n");
		return -1;
	} else {
		e = a->aifd_vpci_action(l, d, __builtin_bswap32(vpci_net), cookie, nullptr, nullptr,
		    ATM_DELETE_CRVPI);
	}
	xc_release(l, a, *cookie, true);
	return e;
}

void
atm_set_ifvc_state(ifd *d, uint16_t vpi, vpci_node *n)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr || n == nullptr || !a->aifd_gen || atm_trunk_mode(a->aifd_portmode) ||
	    vlx_cap_p->is_state_replica || atm_vp == nullptr)
		return;
	if (atm_vp->vp_status(d, vpi) == 0)
		atm_oam_vc_down(d, n, OAM_REASON_VP_DOWN, 0);
}

} // namespace kernel
