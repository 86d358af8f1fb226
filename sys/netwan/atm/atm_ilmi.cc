// The ILMI/F4 unit of second-generation devices (unit 32767): the ILMI
// circuit its address names, opened while its parameter block asks for
// it and joined to the unit's multipoint set on the card; the paths' F4
// circuits hang from the same unit (atm_vp.h).

#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"

#include "net/if_gen.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

uint32_t
lladdr_vpci(const aifl *u)
{
	uint32_t vpci_net;
	memcpy(&vpci_net, u->al_lladdr, 4);
	return __builtin_bswap32(vpci_net);
}

bool
ilmi_flag(const uint8_t *params)
{
	return params != nullptr && (vinfo_u16(params, VINFO_FLAGS) & VI_ILMI);
}

const uint8_t *
stored_params(const aifl *u)
{
	return u->al_lladdr != nullptr && u->al_lladdr_len > 4 ? u->al_lladdr + 4 : nullptr;
}

} // namespace

int
atm_ilmivc_add(ifl *l)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	aifl *u = atm_ifl(l);
	if (a == nullptr || u == nullptr)
		return EINVAL;
	const bool trunk = atm_trunk_mode(a->aifd_portmode);
	if (u->al_cellmode != 0 && !trunk)
		return 0;
	const uint8_t *params = stored_params(u);
	if (params == nullptr)
		return 1;
	if (!ilmi_flag(params))
		return 0;
	const uint32_t vpci = lladdr_vpci(u);
	if (!trunk && atm_vp != nullptr && atm_vp->findvci(d, vpci))
		return 0;
	vpci_node *n = nullptr;
	uint32_t cookie = u->anhrw_data;
	// A backup opens the circuit on the master's channel.
	const if_obj_entry *master = vlx_cap_p->is_state_replica ? atm_replica_entries() : nullptr;
	if (vlx_cap_p->is_state_replica) {
		if (master != nullptr)
			cookie = master[ATM_OBJ_VCINDEX].value;
		kern_log(LOG_DEBUG, "%s(%s.%d): replicating ilmi vci with channel %d\n", __func__,
		    d->ifd_name, int(l->ifl_unit), int(cookie));
	}
	if (int e = atm_vpci_add(l, &n, __builtin_bswap32(vpci), &cookie, nullptr))
		return e;
	u->anhrw_data = u->rxcookie = cookie;
	u->anhrwlen = a->aifd_gen ? 8 : 4;
	kern_log(LOG_DEBUG, "%s: (%s) Adding ilmi vpci 0x%x cookie=0x%x\n", __func__, d->ifd_name,
	    vpci, cookie);
	ifvc_attached(&n->vn_vc);
	// And takes the master's cookie once the master's card confirmed it.
	if (master != nullptr && a->aifd_gen && master[ATM_OBJ_COOKIE_OK].value != 0 &&
	    !(n->vn_flags & VN_COOKIE_OK) && a->aifd_update_cookie != nullptr &&
	    a->aifd_update_cookie(l, master[ATM_OBJ_TXCOOKIE].value, n) == 0)
		kern_log(LOG_DEBUG, "%s: ilmi vc replicated cookie=0x%x ok. ifl=%s.%d\n", __func__,
		    master[ATM_OBJ_TXCOOKIE].value, d->ifd_name, int(l->ifl_unit));
	if (a->aifd_vpci_action != nullptr) {
		uint32_t c = u->rxcookie;
		if (int e = a->aifd_vpci_action(l, d, vpci, &c, nullptr, n, ATM_SEND_MPT_ADD)) {
			kern_log(LOG_DEBUG, "%s: ATM_SEND_MPT_ADD failed error=%d\n", __func__, e);
			atm_vpci_delete(l, cookie);
			u->rxcookie = u->anhrw_data = 0;
			u->anhrwlen = 0;
			return e;
		}
	}
	return 0;
}

int
atm_ilmivc_delete(ifl *l)
{
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	aifl *u = atm_ifl(l);
	if (a == nullptr || u == nullptr || u->al_lladdr == nullptr)
		return 1;
	const uint32_t vpci = lladdr_vpci(u);
	// The circuit is the unit's only while it holds its cookie.
	if (u->anhrwlen == 0 || vpci_node_from_vpci_tree(l, u->rxcookie) == nullptr) {
		kern_log(LOG_DEBUG, "%s: (%s) vpci 0x%x (cookie=0x%x) not found\n", __func__,
		    d->ifd_name, vpci, u->rxcookie);
		return 1;
	}
	kern_log(LOG_DEBUG, "%s: (%s) Deleting ilmi vpci 0x%x cookie=0x%x\n", __func__,
	    d->ifd_name, vpci, u->rxcookie);
	int e = 0;
	if (a->aifd_vpci_action != nullptr) {
		uint32_t c = u->rxcookie;
		vpci_node *n = vpci_node_from_vpci_tree(l, c);
		e = a->aifd_vpci_action(l, d, vpci, &c, nullptr, n, ATM_SEND_MPT_DEL);
	}
	atm_vpci_delete(l, u->rxcookie);
	u->rxcookie = u->anhrw_data = 0;
	u->anhrwlen = 0;
	return e;
}

int
atm_f4ilmi_ifl_change(ifd *d, ifl *l, const uint8_t *addr, uint32_t len)
{
	aifl *u = atm_ifl(l);
	if (u == nullptr)
		return EINVAL;
	if (addr == nullptr || len < 4 || len > ATM_LLADDR_MAX || u->al_lladdr == nullptr) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is wrong", d->ifd_name, int(len));
		return EINVAL;
	}
	uint32_t now_net;
	memcpy(&now_net, addr, 4);
	const uint32_t was = lladdr_vpci(u), now = __builtin_bswap32(now_net);
	if (was != now) {
		kern_log(LOG_WARNING, "%s: ILMI vci info(old=%d new=%d) changed\n", d->ifd_name,
		    int(was), int(now));
		return EINVAL;
	}
	const uint8_t *nb = len > 4 ? addr + 4 : nullptr;
	const bool had = ilmi_flag(stored_params(u)), wants = ilmi_flag(nb);
	if (had == wants) {
		kern_log(LOG_DEBUG, had ? "%s: No change: Ilmi flag set in both old and new\n" :
		    stored_params(u) == nullptr && nb == nullptr ?
		    "%s: No change: Ilmi flag not set\n" :
		    "%s: No change: Ilmi flag not set in both old and new\n", d->ifd_name);
		return 0;
	}
	if (had) {
		(void)atm_ilmivc_delete(l);
		uint8_t *sb = u->al_lladdr + 4;
		const uint16_t f = uint16_t(vinfo_u16(sb, VINFO_FLAGS) & ~VI_ILMI);
		sb[VINFO_FLAGS] = uint8_t(f);
		sb[VINFO_FLAGS + 1] = uint8_t(f >> 8);
	} else {
		// A unit that had no block takes the new one, so the flag is kept.
		if (stored_params(u) == nullptr) {
			memcpy(u->al_lladdr + 4, nb, len - 4);
			u->al_lladdr_len = uint8_t(len);
		} else {
			uint8_t *sb = u->al_lladdr + 4;
			const uint16_t f = uint16_t(vinfo_u16(sb, VINFO_FLAGS) | VI_ILMI);
			sb[VINFO_FLAGS] = uint8_t(f);
			sb[VINFO_FLAGS + 1] = uint8_t(f >> 8);
		}
		(void)atm_ilmivc_add(l);
	}
	ifl_change(l, 2);
	return 0;
}

} // namespace kernel
