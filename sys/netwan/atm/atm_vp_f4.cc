// The end-to-end F4 circuits of virtual paths: one circuit with VCI 4 per
// path, on the device's ILMI/F4 unit, whose OAM stands for the whole path
// (atm_vp.h).

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_vp.h"

#include "net/if_gen.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t
f4_key(uint16_t vpi)
{
	return uint32_t(vpi) << 16 | ATM_F4_VCI;
}

// The F4 circuit's parameters: only the path's OAM word, and the
// passive flag; false when the path runs no F4 OAM at all.
bool
f4_params(const atmvp *vp, uint8_t *block)
{
	memset(block, 0, VINFO_LEN);
	const uint16_t f = vp->vp_head.ifvp_flags;
	if (!(f & (ATMVP_OAM | ATMVP_PASSIVE)))
		return false;
	memcpy(block + VINFO_OAM_PERIOD, vp->vp_oam, ATMVP_OAM_LEN);
	if (f & ATMVP_PASSIVE)
		block[VINFO_FLAGS] |= uint8_t(VI_PASSIVE);
	return true;
}

// What a backup knows of the master's F4 circuit: the path's kept word
// or else the path request being served (whose status is the path's
// own); false with neither.
bool
master_f4(const atmvp *vp, atmvp_repl *out)
{
	if (vp->vp_repl != nullptr) {
		*out = *vp->vp_repl;
		return true;
	}
	const if_obj_entry *e = atm_replica_entries(true);
	if (e == nullptr)
		return false;
	*out = {e[ATMVP_OBJ_CHANNEL].value, e[ATMVP_OBJ_COOKIE].value,
	    e[ATMVP_OBJ_COOKIE_OK].value, e[ATMVP_OBJ_OAM_STATE].value,
	    uint16_t(vp->vp_head.ifvp_flags & ATMVP_UP)};
	return true;
}

// A backup's new F4 circuit takes the master's cookie once the master's
// card confirmed it, and the master's OAM state when the path's status
// differs; the kept word is then spent.
void
follow_master(ifd *d, ifl *unit, atmvp *vp, vpci_node *n, const atmvp_repl &m)
{
	aifd *a = atm_ifd(d);
	if (!(n->vn_flags & VN_COOKIE_OK) && m.cookie_ok != 0 && a->aifd_update_cookie != nullptr &&
	    a->aifd_update_cookie(unit, m.cookie, n) == 0)
		kern_log(LOG_DEBUG, "%s:Replicated cookie ok for f4 e2e vc ifl=%s.%d\n", __func__,
		    d->ifd_name, int(unit->ifl_unit));
	if ((m.status & ATMVP_UP) != (vp->vp_head.ifvp_flags & ATMVP_UP))
		atm_handle_oam_state_chg(d, unit, n, int(m.oam_state), m.status & ATMVP_UP);
	if (vp->vp_repl != nullptr) {
		free(vp->vp_repl, M_DEVBUF);
		vp->vp_repl = nullptr;
	}
}

} // namespace

int
atm_add_f4_vci(ifd *d, ifl *unit, atmvp *vp)
{
	if (vp->vp_head.ifvp_flags & (ATMVP_NOF4 | ATMVP_NOF4_2) || (unit->ifl_flags & 0x7))
		return 0;
	if (vp->vp_f4_present)
		return EEXIST;
	aifd *a = atm_ifd(d);
	if (a == nullptr)
		return ENODEV;
	const uint16_t vpi = vp->vp_head.ifvp_vpi;
	uint8_t block[VINFO_LEN];
	const bool oam = f4_params(vp, block);
	vpci_node *n = nullptr;
	uint32_t cookie = 0;
	// A backup opens the circuit on the master's channel.
	atmvp_repl master = {};
	const bool follow = vlx_cap_p->is_state_replica && master_f4(vp, &master);
	if (vlx_cap_p->is_state_replica) {
		cookie = master.channel;
		kern_log(LOG_DEBUG, "%s(%s.%d) Add replicating vpci %d.4 with channel %d\n", __func__,
		    d->ifd_name, int(unit->ifl_unit), int(vpi), int(cookie));
	}
	if (int e = atm_vpci_add(unit, &n, __builtin_bswap32(f4_key(vpi)), &cookie,
	        oam ? block : nullptr)) {
		kern_log(LOG_DEBUG, "%s: atm_vpci_add failed error=%d\n", __func__, e);
		return e;
	}
	kern_log(LOG_DEBUG, "%s: F4 vpci(0x%x) added cookie=0x%x\n", __func__, f4_key(vpi),
	    cookie);
	ifvc_attached(&n->vn_vc);
	if (a->aifd_vpci_action != nullptr) {
		uint32_t c = n->vn_cookie;
		// The F4 circuit joins the ILMI/F4 unit's multipoint set on the card.
		const int e = a->aifd_vpci_action(unit, d, n->vn_vpci, &c, nullptr, n,
		    ATM_SEND_MPT_ADD);
		if (e != 0) {
			kern_log(LOG_DEBUG, "%s: atm_vpci_action failed error=%d\n", __func__, e);
			atm_vpci_delete(unit, n->vn_cookie);
			return e;
		}
	}
	vp->vp_f4 = n;
	vp->vp_f4_present = 1;
	if (follow)
		follow_master(d, unit, vp, n, master);
	kern_log(LOG_DEBUG, "%s: ifvc(num=0x%x vcdlci=0x%x) added to vpi_vcilist "
	    "vcicnt=%d\n", __func__, n->vn_vc.ifvc_num,
	    n->vn_vpci, int(vp->vcicnt));
	return 0;
}

void
atm_delete_f4_vci(ifd *d, ifl *unit, atmvp *vp)
{
	if (!vp->vp_f4_present || vp->vp_f4 == nullptr)
		return;
	vpci_node *n = vp->vp_f4;
	const uint32_t cookie = n->vn_cookie;
	if (aifd *a = atm_ifd(d); a != nullptr && a->aifd_vpci_action != nullptr) {
		uint32_t c = cookie;
		(void)a->aifd_vpci_action(unit, d, n->vn_vpci, &c, nullptr, n, ATM_SEND_MPT_DEL);
	}
	vp->vp_f4 = nullptr;
	vp->vp_f4_present = 0;
	atm_vpci_delete(unit, cookie);
	kern_log(LOG_DEBUG, "%s: F4 OAM VCI deleted from vpi %d vcicnt %d cookie=%d\n", __func__,
	    int(vp->vp_head.ifvp_vpi), int(vp->vcicnt), int(cookie));
}

int
atm_change_f4_vci(ifd *d, ifl *unit, atmvp *vp)
{
	vpci_node *n = vp->vp_f4;
	if (n == nullptr) {
		kern_log(LOG_WARNING, "%s: F4 VC not added for VPI %u\n", d->ifd_name,
		    unsigned(vp->vp_head.ifvp_vpi));
		return ENOENT;
	}
	kern_log(LOG_DEBUG, "%s: vpci=0x%x ch_handl=%d cookie=0x%x\n", __func__, n->vn_vpci,
	    int(n->vn_ifvc_index), n->vn_cookie);
	uint8_t block[VINFO_LEN];
	(void)f4_params(vp, block);
	if (int e = atm_vpci_info_change(unit, n->vn_cookie, __builtin_bswap32(n->vn_vpci), block)) {
		kern_log(LOG_DEBUG, "%s: atm_vpci_change failed error=%d\n", __func__, e);
		return e;
	}
	kern_log(LOG_DEBUG, "%s: F4 vci(%d.%d) changed cookie=0x%x\n", __func__,
	    int(vp->vp_head.ifvp_vpi), int(ATM_F4_VCI), n->vn_cookie);
	kern_log(LOG_DEBUG, "%s: oamtime=%d upcnt=%d downcnt=%d\n", __func__,
	    int(vinfo_u16(block, VINFO_OAM_PERIOD)), int(block[VINFO_OAM_UP]),
	    int(block[VINFO_OAM_DOWN]));
	return 0;
}

int
atm_vp_f4_attach_all(ifd *d, ifl *unit)
{
	const aifd *a = atm_ifd(d);
	if (a == nullptr || !a->aifd_gen || atm_trunk_mode(a->aifd_portmode))
		return 0;
	for (atmvp *vp = a->aifd_vps; vp != nullptr; vp = vp->vp_next) {
		if (vp->vp_f4_present || vp->vp_head.ifvp_vpi == ATMVP_SPECIAL)
			continue;
		const int e = atm_add_f4_vci(d, unit, vp);
		if (e == 0) {
			ifvp_changed(&vp->vp_head);
		} else if (e != EEXIST) {
			kern_log(LOG_WARNING, "%s: (%s)F4 OAM vci %d.%d add failed error=%d\n",
			    __func__, d->ifd_name, int(vp->vp_head.ifvp_vpi), int(ATM_F4_VCI), e);
			return e;
		}
	}
	return 0;
}

void
atm_vp_f4_detach_all(ifd *d, ifl *unit)
{
	const aifd *a = atm_ifd(d);
	for (atmvp *vp = a != nullptr ? a->aifd_vps : nullptr; vp != nullptr; vp = vp->vp_next)
		if (vp->vp_f4 != nullptr && vp->vp_f4->dn_ifl == unit)
			atm_delete_f4_vci(d, unit, vp);
}

bool
atm_oamf4_loopback_effective(const atmvp *vp)
{
	const vpci_node *n = vp->vp_f4;
	return vp->vp_f4_present && n != nullptr && n->oam != nullptr &&
	    n->oam->on_q == OAM_Q_LOOP;
}

} // namespace kernel
