// New parameters for an open circuit: re-shaping with the bandwidth
// accounting, OAM started, updated or stopped, the InATMARP and passive
// OAM flags and a PPP unit's keepalives; and the re-shaping of every
// circuit of a first-generation device when its line's shaping changes.

#include "netwan/atm/atm_bt.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"

#include "net/if_var.h"
#include "netwan/if_uppp_ka.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum oam_action { OAM_KEEP, OAM_START, OAM_UPDATE, OAM_STOP };

uint32_t
vsustain(const uint8_t *b)
{
	return b[VINFO_CLASS] != 0 ? vinfo_u32(b, VINFO_SUSTAIN) : 0;
}

// Whether the card must be told: another scheduling weight, or for a
// shaped circuit other rates.
bool
reshape(const uint8_t *was, const uint8_t *now)
{
	if (vinfo_u16(was, VINFO_WEIGHT) != vinfo_u16(now, VINFO_WEIGHT))
		return true;
	if (now[VINFO_CLASS] == 0)
		return false;
	static const uint32_t rates[] = {VINFO_PEAK, VINFO_SUSTAIN, VINFO_BURST, VINFO_SHAPE4};
	for (uint32_t off : rates)
		if (vinfo_u32(was, off) != vinfo_u32(now, off))
			return true;
	return false;
}

// A PPP unit's keepalives follow the block's keepalive flag and
// parameters.
void
ppp_keepalives(ifd *d, ifl *l, const uint8_t *was, const uint8_t *now)
{
	aifl *u = atm_ifl(l);
	const uint16_t before = vinfo_u16(was, VINFO_FLAGS), after = vinfo_u16(now, VINFO_FLAGS);
	if ((after & VI_PPPKA) && !(before & VI_PPPKA)) {
		(void)uppp_ifl_reset_ka(l, nullptr, 1);
		if (u != nullptr)
			u->al_pppstate |= 0x01;
	} else if (!(after & VI_PPPKA) && (before & VI_PPPKA)) {
		(void)uppp_ifl_reset_ka(l, nullptr, 16);
		if (u != nullptr)
			u->al_pppstate &= ~0x01u;
	}
	(void)sppp_ka_config(d, l, (after & VI_PPPKA_PARMS) ? now + VINFO_PPPKA : nullptr);
}

} // namespace

void
atm_copy_vci_info(const uint8_t *nb, uint8_t *stored)
{
	uint8_t keep[8][VINFO_Q_LEN - VQ_WEIGHT - 2];
	const bool cos = vinfo_u16(nb, VINFO_FLAGS) & VI_COS;
	const uint32_t nq = (vinfo_u16(nb, VINFO_FLAGS) & VI_COS8) ? 8 : 4;
	// The queues' computed thresholds (their run-time words) survive.
	if (cos)
		for (uint32_t q = 0; q < nq; q++)
			memcpy(keep[q], stored + VINFO_COSQ + q * VINFO_Q_LEN + VQ_EPD, sizeof keep[q]);
	memcpy(stored, nb, VINFO_LEN);
	if (cos)
		for (uint32_t q = 0; q < nq; q++)
			memcpy(stored + VINFO_COSQ + q * VINFO_Q_LEN + VQ_EPD, keep[q], sizeof keep[q]);
}

int
atm_vpci_info_change(ifl *l, uint32_t cookie, uint32_t vpci_net, const uint8_t *nb)
{
	static const char fn[] = "atm_vpci_info_change";
	ifd *d = l->ifl_ifd;
	aifd *a = atm_ifd(d);
	if (a == nullptr || a->aifd_vpci_action == nullptr)
		return ENODEV;
	const uint32_t vpci = __builtin_bswap32(vpci_net);
	vpci_node *n = nullptr;
	if (atm_vpci_find(d, cookie, nullptr, &n, 1) == nullptr || n == nullptr) {
		kern_log(LOG_ERR, "%s: VPI=%d VCI=%d not found\n", fn, int(vpci >> 16 & 0xfff),
		    int(vpci & 0xffff));
		return EINVAL;
	}
	if (vpci != n->vn_vpci) {
		kern_log(LOG_ERR, "%s: vpcis do not match nvpci=0x%x ovpci=0x%x\n", fn, vpci,
		    n->vn_vpci);
		return ENODEV;
	}
	uint8_t *s = n->vn_traffic;
	bool shape = false;
	if (s != nullptr) {
		if (s[VINFO_CLASS] != nb[VINFO_CLASS]) {
			kern_log(LOG_ERR, "%s:TOS do not match: oldtos=%d newtos=%d\n", fn,
			    int(s[VINFO_CLASS]), int(nb[VINFO_CLASS]));
			return EINVAL;
		}
		shape = reshape(s, nb);
		const uint64_t others = a->aifd_subscribedbw - n->vn_sustained;
		if (shape && others + vsustain(nb) > a->aifd_availbw)
			kern_log(LOG_WARNING, "(%s.%d) Bandwidth oversubscribed:  availbw=%u "
			    "subscribedbw=%llu sustain=%d \n", d->ifd_name, int(l->ifl_unit),
			    a->aifd_availbw, (unsigned long long)others, int(vsustain(nb)));
		if (atmu_ppp(l->ifl_encaps))
			ppp_keepalives(d, l, s, nb);
	} else if (nb[VINFO_CLASS] != 0) {
		kern_log(LOG_ERR, "%s:TOS change- catastrophic ntos=%d otos=%d\n", fn,
		    int(nb[VINFO_CLASS]), 0);
		return EINVAL;
	}
	const uint16_t period = vinfo_u16(nb, VINFO_OAM_PERIOD);
	oam_action act = OAM_KEEP;
	if (a->aifd_caps & ATM_CAP_OAM) {
		if (n->oam != nullptr && n->oam->vci_oam != nullptr)
			act = period == 0 ? OAM_STOP : OAM_UPDATE;
		else if (period != 0)
			act = OAM_START;
	}
	const uint16_t vf = vinfo_u16(nb, VINFO_FLAGS);
	n->vn_flags = uint16_t((n->vn_flags & ~(VN_PASSIVE_OAM | VN_INARP)) |
	    ((vf & VI_PASSIVE) ? VN_PASSIVE_OAM : 0) | ((vf & VI_INARP) ? VN_INARP : 0));
	int result = 0;
	bool copied = false;
	if (shape) {
		uint32_t c = cookie;
		result = a->aifd_vpci_action(l, d, 0, &c, nb, n, ATM_CHANGE_VC);
		if (result == 0) {
			a->aifd_subscribedbw = a->aifd_subscribedbw - n->vn_sustained + vsustain(nb);
			n->vn_sustained = vsustain(nb);
			atm_copy_vci_info(nb, s);
			copied = true;
		}
	}
	switch (act) {
	case OAM_UPDATE:
		n->oam->period = uint16_t(period * 10);
		n->oam->vci_oam->up_threshold = nb[VINFO_OAM_UP];
		n->oam->vci_oam->down_threshold = nb[VINFO_OAM_DOWN];
		break;
	case OAM_START:
		if (int e = if_oam_init(d, n, vpci, nb, 8)) {
			kern_log(LOG_ERR, "atm_vpci_change: failed to start oam: VPI=%d VCI=%d\n",
			    int(vpci >> 16 & 0xfff), int(vpci & 0xffff));
			return e;
		}
		if (s == nullptr) {
			s = static_cast<uint8_t *>(malloc(VINFO_LEN, M_DEVBUF, M_NOWAIT | M_ZERO));
			if (s == nullptr) {
				kern_log(LOG_ERR, "%s: out of memory \n", fn);
				return ENOMEM;
			}
			n->vn_traffic = s;
		}
		n->vn_flags |= VN_OAM;
		break;
	case OAM_STOP:
		n->vn_flags &= uint16_t(~VN_OAM);
		if_free_vpci_node(n, d, true);
		if (n->oam == nullptr && (l->ifl_flags & IFL_OAM_DOWN))
			atm_oam_vc_up(d, n, OAM_R_PERIOD);
		break;
	case OAM_KEEP:
		break;
	}
	if (s != nullptr && !copied)
		atm_copy_vci_info(nb, s);
	ifvc_changed(&n->vn_vc);
	return result;
}

void
atm_vpci_reconfigure_shaping(ifd *d)
{
	aifd *a = atm_ifd(d);
	if (a == nullptr || a->aifd_gen || a->aifd_vpci_action == nullptr)
		return;
	atmbt::walk(a->aifd_tree, [&](vpci_node *n) {
		const uint8_t *b = n->vn_traffic;
		ifl *l = n->dn_ifl;
		if (b == nullptr || l == nullptr || b[VINFO_CLASS] < 1 || b[VINFO_CLASS] > 3)
			return;
		uint32_t c = atm_ifl_cookie(l);
		(void)a->aifd_vpci_action(l, d, 0, &c, b, n, ATM_CHANGE_VC);
	});
}

} // namespace kernel
