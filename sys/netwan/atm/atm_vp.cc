// The virtual paths of ATM devices (atm_vp.h): a short list per device in
// VPI order, the circuits of each path, and the path requests.

#include "netwan/atm/atm_vp.h"
#include "netwan/atm/atm_oam.h"

#include "idl/ifvp_idl.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

atmvp **
slot(aifd *a, uint32_t vpi)
{
	atmvp **pp = &a->aifd_vps;
	while (*pp != nullptr && (*pp)->vp_head.ifvp_vpi < vpi)
		pp = &(*pp)->vp_next;
	return pp;
}

uint16_t
vpi_of(uint32_t key)
{
	return uint16_t(key >> 16 & 0xfff);
}

// A device that configured no path at all runs its circuits without
// paths: every path counts as up and no circuit is listed.
bool
pathless(ifd *d)
{
	const aifd *a = atm_ifd(d);
	return a == nullptr || a->aifd_vps == nullptr;
}

bool
vp_findvci(ifd *d, uint32_t key)
{
	return !pathless(d) && atmvp_findvci(d, key);
}

void
vp_add_vc(ifd *d, vpci_node *n)
{
	if (!pathless(d))
		(void)atmvp_add_vc(d, n);
}

void
vp_delete_vc(ifd *d, vpci_node *n)
{
	if (!pathless(d))
		(void)atmvp_delete_vc(d, n);
}

int
vp_status(ifd *d, uint16_t vpi)
{
	if (pathless(d))
		return 1;
	const atmvp *vp = atmvp_get(d, vpi);
	return vp == nullptr ? -1 : (vp->vp_head.ifvp_flags & ATMVP_UP) ? 1 : 0;
}

// Takes the request's OAM and shaping parameters as its flags say.
void
take_params(atmvp *vp, const ifvp_rq *rq)
{
	if ((rq->flags & (ATMVP_OAM | ATMVP_PASSIVE)) && rq->oam != nullptr)
		memcpy(vp->vp_oam, rq->oam, ATMVP_OAM_LEN);
	else
		memset(vp->vp_oam, 0, ATMVP_OAM_LEN);
	if ((rq->flags & ATMVP_SHAPED) && rq->shape != nullptr)
		memcpy(vp->vp_shape, rq->shape, ATMVP_SHAPE_LEN);
	else
		memset(vp->vp_shape, 0, ATMVP_SHAPE_LEN);
}

bool
both_oam(const ifd *d, uint16_t vpi, uint16_t flags)
{
	if ((flags & ATMVP_OAM) && (flags & ATMVP_PASSIVE)) {
		kern_log(LOG_ERR, "%s: vpi %d - oam and passive-oam cannot be enabled at the same "
		    "time\n", d->ifd_name, int(vpi));
		return true;
	}
	return false;
}

// The device's ILMI/F4 unit, which carries the paths' F4 circuits.
ifl *
f4_unit(ifd *d)
{
	return ifl_find(d, ATM_ILMI_UNIT);
}

void
f4_add_logged(ifd *d, ifl *u, atmvp *vp)
{
	if (int e = atm_add_f4_vci(d, u, vp); e != 0 && e != EEXIST)
		kern_log(LOG_WARNING, "%s: (%s)F4 OAM vci %d.%d add failed error=%d\n", __func__,
		    d->ifd_name, int(vp->vp_head.ifvp_vpi), int(ATM_F4_VCI), e);
}

} // namespace

int
atmvp_add(ifd *d, const ifvp_rq *rq, uint16_t vpi, atmvp **out)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return ENODEV;
	kern_log(LOG_DEBUG, "%s: Adding vpi %d\n", d->ifd_name, int(vpi));
	if (atmvp_get(d, vpi) != nullptr) {
		kern_log(LOG_DEBUG, "%s: vpi(%d) already added\n", d->ifd_name, int(vpi));
		return EEXIST;
	}
	if (both_oam(d, vpi, rq->flags))
		return EINVAL;
	auto *vp = static_cast<atmvp *>(malloc(sizeof(atmvp), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (vp == nullptr)
		return ENOMEM;
	vp->vp_head.ifvp_ifd = d;
	vp->vp_head.ifvp_vpi = vpi;
	vp->vp_head.ifvp_flags = uint16_t(rq->flags | ATMVP_UP);
	take_params(vp, rq);
	atmvp **pp = slot(a, vpi);
	vp->vp_next = *pp;
	*pp = vp;
	kern_log(LOG_DEBUG, "%s: VPI(%d) added to the vptree (ifd index %u)\n", d->ifd_name,
	    int(vpi), unsigned(d->ifd_index));
	// A failed F4 circuit is logged; the path stays. A backup without the
	// ILMI/F4 unit keeps what the master said of the circuit for when the
	// unit comes (a path without F4 circuit has nothing to keep).
	if (vpi != ATMVP_SPECIAL) {
		if (ifl *u = f4_unit(d)) {
			f4_add_logged(d, u, vp);
		} else if (vlx_cap_p->is_state_replica && !(rq->flags & (ATMVP_NOF4 | ATMVP_NOF4_2))) {
			if (int e = atmvp_repl_keep(vp, rq->flags & ATMVP_UP)) {
				*pp = vp->vp_next;
				free(vp, M_DEVBUF);
				return e;
			}
		}
	}
	ifvp_attached(&vp->vp_head);
	*out = vp;
	return 0;
}

int
atmvp_change(ifd *d, const ifvp_rq *rq, uint16_t vpi, atmvp **out)
{
	atmvp *vp = atmvp_get(d, vpi);
	if (vp == nullptr) {
		kern_log(LOG_DEBUG, "%s: vpi(%d) not found\n", d->ifd_name, int(vpi));
		return ENODEV;
	}
	if (both_oam(d, vpi, rq->flags))
		return EINVAL;
	ifl *u = f4_unit(d);
	// A backup without the ILMI/F4 unit keeps the master's latest word on
	// the circuit for when the unit comes (first, so that a failure
	// changes nothing).
	if (u == nullptr && vlx_cap_p->is_state_replica && vp->vp_f4 == nullptr &&
	    !(rq->flags & (ATMVP_NOF4 | ATMVP_NOF4_2)))
		if (int e = atmvp_repl_keep(vp, rq->flags & ATMVP_UP))
			return e;
	const uint16_t was = vp->vp_head.ifvp_flags;
	const bool looping = atm_oamf4_loopback_effective(vp);
	if (u != nullptr && ((was ^ rq->flags) & ATMVP_NOF4)) {
		if (rq->flags & ATMVP_NOF4) {
			atm_delete_f4_vci(d, u, vp);
		} else {
			vp->vp_head.ifvp_flags = uint16_t(was & ~ATMVP_NOF4);
			f4_add_logged(d, u, vp);
		}
	}
	// F4 OAM switched off (or made passive) leaves the path up; its
	// status is OAM's.
	const bool oam_off = (was & ATMVP_OAM) && !(rq->flags & ATMVP_OAM);
	const uint16_t kept = (vp->vp_head.ifvp_flags & ATMVP_UP) || oam_off ? ATMVP_UP : 0;
	vp->vp_head.ifvp_flags = uint16_t((rq->flags & ~ATMVP_UP) | kept);
	take_params(vp, rq);
	if (oam_off && (rq->flags & ATMVP_PASSIVE || looping) && vp->vp_f4 != nullptr)
		atm_oamf4_up(d, vp->vp_f4, vp, OAM_R_PERIOD, 1);
	if (u != nullptr && !(vp->vp_head.ifvp_flags & (ATMVP_NOF4 | ATMVP_NOF4_2))) {
		// A backup whose path still lacks its F4 circuit makes it now, on
		// the master's channel.
		if (vlx_cap_p->is_state_replica && vp->vp_f4 == nullptr)
			f4_add_logged(d, u, vp);
		if (vp->vp_f4 != nullptr) {
			if (int e = atm_change_f4_vci(d, u, vp))
				kern_log(LOG_WARNING, "%s: (%s)F4 OAM vci %d.%d change failed error=%d\n",
				    __func__, d->ifd_name, int(vpi), int(ATM_F4_VCI), e);
			if (vlx_cap_p->is_state_replica)
				atm_handle_vp_state_change(vp, d, u, rq);
		}
	}
	ifvp_changed(&vp->vp_head);
	*out = vp;
	return 0;
}

int
atmvp_delete(ifd *d, uint16_t vpi)
{
	aifd *a = atm_ifd(d);
	atmvp *vp = a != nullptr ? atmvp_get(d, vpi) : nullptr;
	if (vp == nullptr) {
		kern_log(LOG_DEBUG, "%s: vpi(%d) not found\n", d->ifd_name, int(vpi));
		return ENODEV;
	}
	if (vp->vp_f4_present)
		if (ifl *u = f4_unit(d))
			atm_delete_f4_vci(d, u, vp);
	ifvp_detaching(&vp->vp_head);
	for (vpci_node *n = vp->avpi_vcilist; n != nullptr;) {
		vpci_node *next = n->vn_vpnext;
		n->vn_vpnext = nullptr;
		n = next;
	}
	atmvp **pp = slot(a, vpi);
	*pp = vp->vp_next;
	kern_log(LOG_DEBUG, "%s: removing  vpi=%d\n", d->ifd_name, int(vpi));
	if (vp->vp_repl != nullptr)
		free(vp->vp_repl, M_DEVBUF);
	if (vp->vp_stats != nullptr)
		free(vp->vp_stats, M_IFSTAT);
	if (vp->vp_stats_base != nullptr)
		free(vp->vp_stats_base, M_IFSTAT);
	free(vp, M_DEVBUF);
	return 0;
}

int
atmvp_stats_clear(atmvp *vp)
{
	if (vp->vp_stats_base == nullptr) {
		vp->vp_stats_base = static_cast<uint8_t *>(malloc(ATMVP_STATS_LEN, M_IFSTAT,
		    M_NOWAIT | M_ZERO));
		if (vp->vp_stats_base == nullptr)
			return ENOMEM;
	}
	memset(vp->vp_oam_stats, 0, sizeof(vp->vp_oam_stats));
	if (vp->vp_stats != nullptr)
		memcpy(vp->vp_stats_base, vp->vp_stats, ATMVP_STATS_LEN);
	else
		memset(vp->vp_stats_base, 0, ATMVP_STATS_LEN);
	return 0;
}

int
atmvp_request(ifd *d, int op, uint32_t vpi, int flag, atmvp **out)
{
	atmvp *vp = nullptr;
	switch (op) {
	case 4:
	case 6:
		vp = vpi <= 0xffff ? atmvp_get(d, uint16_t(vpi)) : nullptr;
		if (op == 4 && vp != nullptr && vpi == ATMVP_SPECIAL && flag != 2)
			vp = nullptr;
		break;
	case 5:
		vp = atmvp_getnext(d, vpi);
		if (vp != nullptr && vp->vp_head.ifvp_vpi == ATMVP_SPECIAL && flag != 2)
			vp = atmvp_getnext(d, ATMVP_SPECIAL);
		break;
	default:
		break;
	}
	*out = vp;
	if (vp == nullptr) {
		kern_log(LOG_DEBUG, "%s: vpi (%d) not found, operation: %d\n", __func__, int(vpi), op);
		return ENOENT;
	}
	kern_log(LOG_DEBUG, "%s: vpi (%d) found, operation: %d ifd index %u\n", __func__, int(vpi),
	    op, unsigned(d->ifd_index));
	return 0;
}

namespace {

constexpr atm_vp_ops vp_ops = {vp_findvci, vp_add_vc, vp_delete_vc, vp_status};

} // namespace

const atm_vp_ops *const atm_vp_layer = &vp_ops;

atmvp *
atmvp_get(ifd *d, uint16_t vpi)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return nullptr;
	atmvp *vp = *slot(a, vpi);
	return vp != nullptr && vp->vp_head.ifvp_vpi == vpi ? vp : nullptr;
}

atmvp *
atmvp_getnext(ifd *d, uint32_t vpi)
{
	aifd *a = atm_ifd(d);
	return a != nullptr ? *slot(a, vpi + 1) : nullptr;
}

bool
atmvp_findvci(ifd *d, uint32_t key)
{
	const atmvp *vp = atmvp_get(d, vpi_of(key));
	if (vp == nullptr) {
		kern_log(LOG_DEBUG, "%s: (%s) vpi %d not found\n", "atmvp_findvci", d->ifd_name,
		    int(vpi_of(key)));
		return false;
	}
	for (const vpci_node *n = vp->avpi_vcilist; n != nullptr; n = n->vn_vpnext)
		if ((n->vn_vpci & 0x0fffffff) == (key & 0x0fffffff))
			return true;
	return false;
}

int
atmvp_add_vc(ifd *d, vpci_node *n)
{
	atmvp *vp = atmvp_get(d, vpi_of(n->vn_vpci));
	if (vp == nullptr) {
		kern_log(LOG_ERR, "%s: VPI %d not found : Can not add vci %d\n", d->ifd_name,
		    int(vpi_of(n->vn_vpci)), int(n->vn_vpci & 0xffff));
		return EINVAL;
	}
	n->vn_vpnext = vp->avpi_vcilist;
	vp->avpi_vcilist = n;
	vp->vcicnt++;
	kern_log(LOG_DEBUG, "%s: VCI %d.%d added to avpi_vcilist vcicnt=%d\n", d->ifd_name,
	    int(vp->vp_head.ifvp_vpi), int(n->vn_vpci & 0xffff), int(vp->vcicnt));
	return 0;
}

int
atmvp_delete_vc(ifd *d, vpci_node *n)
{
	atmvp *vp = atmvp_get(d, vpi_of(n->vn_vpci));
	if (vp == nullptr) {
		kern_log(LOG_ERR, "%s: VPI %d not found : Can not delete vci %d\n", d->ifd_name,
		    int(vpi_of(n->vn_vpci)), int(n->vn_vpci & 0xffff));
		return EINVAL;
	}
	for (vpci_node **pp = &vp->avpi_vcilist; *pp != nullptr; pp = &(*pp)->vn_vpnext) {
		if (*pp == n) {
			*pp = n->vn_vpnext;
			n->vn_vpnext = nullptr;
			vp->vcicnt--;
			break;
		}
	}
	kern_log(LOG_DEBUG, "%s: VCI %d.%d deleted from avpi_vcilist vcicnt=%d\n", d->ifd_name,
	    int(vp->vp_head.ifvp_vpi), int(n->vn_vpci & 0xffff), int(vp->vcicnt));
	return 0;
}

int
atm_vpconfig(ifd *d, int op, const ifvp_rq *rq, uint16_t vpi, atmvp **out)
{
	*out = nullptr;
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return ENODEV;
	static const ifvp_rq none = {};
	if (rq == nullptr)
		rq = &none;
	switch (op) {
	case 1: {
		const int e = atmvp_add(d, rq, vpi, out);
		// A backup's new path takes the master's status.
		ifl *u = f4_unit(d);
		if (e == 0 && vlx_cap_p->is_state_replica && u != nullptr &&
		    !(rq->flags & (ATMVP_NOF4 | ATMVP_NOF4_2)))
			atm_handle_vp_state_change(*out, d, u, rq);
		return e;
	}
	case 2:
		return atmvp_change(d, rq, vpi, out);
	case 3:
		return atmvp_delete(d, vpi);
	default:
		kern_log(LOG_WARNING, "%s: Invalid operation (%d)\n", d->ifd_name, op);
		return EINVAL;
	}
}

void
atmvp_msg_fill(const atmvp *vp, ifvp_msg *msg, int flag)
{
	if (vp->vp_head.ifvp_flags & ATMVP_SHAPED) {
		memcpy(&msg->ifvpm_shape, vp->vp_shape, ATMVP_SHAPE_LEN);
		msg->ifvpm_shape_len = uint8_t(ATMVP_SHAPE_LEN);
	}
	if (vp->vp_head.ifvp_flags & ATMVP_OAM) {
		memcpy(&msg->ifvpm_oam, vp->vp_oam, ATMVP_OAM_LEN);
		msg->ifvpm_oam_len = uint8_t(ATMVP_OAM_LEN);
	}
	// Reports (flag set) carry the configuration only.
	if (flag != 0)
		return;
	if ((vp->vp_head.ifvp_flags & (ATMVP_OAM | ATMVP_PASSIVE)) && vp->vp_f4 != nullptr) {
		memcpy(&msg->ifvpm_oam_stats, &vp->vp_f4->vn_oamstats, ATMVP_OAM_STATS_LEN);
		msg->ifvpm_oam_stats_len = uint8_t(ATMVP_OAM_STATS_LEN);
	}
	// Without a reply from the engines yet, the counters read zero.
	if (vp->vp_stats != nullptr)
		memcpy(&msg->ifvpm_stats, vp->vp_stats, ATMVP_STATS_LEN);
	msg->ifvpm_stats_len = uint8_t(ATMVP_STATS_LEN);
	if (vp->vp_stats_base != nullptr)
		memcpy(&msg->ifvpm_cleared_stats, vp->vp_stats_base, ATMVP_STATS_LEN);
	msg->ifvpm_cleared_stats_len = uint8_t(ATMVP_STATS_LEN);
}

int
atm_vpinfo(ifd *d, ifvp **out, int reply, void *arg, int op, uint32_t num, uint8_t *, int *error,
    int flag)
{
	if (reply != 0) {
		const auto *vp = reinterpret_cast<const atmvp *>(*out);
		if (vp == nullptr)
			return 0;
		if (arg == nullptr)
			return int(atmvp_repl_len(vp));
		atmvp_msg_fill(vp, static_cast<ifvp_msg *>(arg), flag);
		atmvp_repl_attach(vp, static_cast<ifvp_msg *>(arg));
		return 0;
	}
	*out = nullptr;
	int e = 0;
	atmvp *vp = nullptr;
	switch (op) {
	case 1:
	case 2:
	case 3:
		e = atm_vpconfig(d, op, static_cast<const ifvp_rq *>(arg), uint16_t(num), &vp);
		break;
	case 4:
	case 5:
	case 6:
		e = atmvp_request(d, op, num, 0, &vp);
		break;
	default:
		e = EOPNOTSUPP;
		break;
	}
	if (error != nullptr)
		*error = e;
	if (vp != nullptr)
		*out = &vp->vp_head;
	return 0;
}

void
atm_vp_free_all(ifd *d)
{
	aifd *a = atm_ifd(d);
	while (a != nullptr && a->aifd_vps != nullptr)
		(void)atmvp_delete(d, a->aifd_vps->vp_head.ifvp_vpi);
}

} // namespace kernel
