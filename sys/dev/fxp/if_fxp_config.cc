// The configuration method of an fxp port: what a routing-socket device
// change may ask of a 10/100 port. Speed and duplex may be forced, the
// address changed (the 802 filter follows), and the daemons may bring the
// port up and down, ask for promiscuous and all-multicast reception, and
// set the SNMP index.

#include "dev/fxp/if_fxpvar.h"
#include "net/if_ether.h"
#include "net/if_ether_vlan.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t FXP_SETTABLE = 0x26808F0E;
constexpr uint32_t FXP_SETTABLE_CAP = 0x26838F0F;
constexpr uint32_t IFD_DOWN_REQ_MASK = 0x3FFFFFFF;

bool
fxp_media_ok(const ifd_media_req *m)
{
	if (m->im_speed != 0 && m->im_speed != 10000000 && m->im_speed != 100000000)
		return false;
	if (m->im_mtu != 0 && m->im_mtu != uint32_t(ETHER_MAX_FRAME))
		return false;
	if (m->im_mode_a >= 4 || m->im_duplex >= 3)
		return false;
	if (m->im_mode_b != 0 && m->im_mode_b != 3)
		return false;
	return m->im_mode_c < 2;
}

} // namespace

int
fxp_ifdconfig(fxp_softc *sc, int op, const ifd_config_req *rq)
{
	em_ifd *i = &sc->ifd;
	mtx_lock(&sc->sc_mtx);
	bool diag = is_fxp_mode(sc, FXP_DIAG_ANY);
	mtx_unlock(&sc->sc_mtx);
	if (diag)
		return EINVAL;
	if (op != 2)
		return EOPNOTSUPP;
	if (rq->info != nullptr)
		return ENOTTY;
	uint32_t settable = FXP_SETTABLE;
	if (vlx_cap_p->is_state_replica && !(sc->ifd_model.ifd_kflags & IFDKF_PRIVATE))
		settable = FXP_SETTABLE_CAP;
	uint32_t want = rq->down_reason & IFD_DOWN_REQ_MASK & settable;
	const ifd_media_req *media = rq->media;
	if (media != nullptr && !fxp_media_ok(media))
		return EINVAL;
	const uint8_t *addr = nullptr;
	if (rq->lladdr != nullptr && ether_lladdr_check(rq->lladdr, rq->lladdr_len, &addr) != 0)
		return EINVAL;
	bool new_addr = addr != nullptr && memcmp(addr, i->ifd_lladdr, 6) != 0;
	bool media_change = media != nullptr &&
	    (media->im_speed != sc->cfg_speed || media->im_duplex != sc->cfg_duplex);
	if (media_change && ((media->im_speed != 0) != (media->im_duplex != 0)))
		return EINVAL;
	if (new_addr) {
		// The filter takes the new station address before the old goes.
		i802_filter *f = ifd_i802_filter_list(&sc->ifd_model, nullptr);
		if (f != nullptr) {
			int uncovered = 0;
			int error = i802_filter_add(f, 48, addr, I802FF_DEVICE, M_NOWAIT, &uncovered,
			    nullptr);
			if (error != 0)
				return error;
			int16_t hw;
			uint32_t cookie;
			if (i802_filter_remove(f, 48, i->ifd_lladdr, I802FF_DEVICE, &uncovered, &hw,
			    &cookie) != 0)
				panic("fxp_ifdconfig address change");
		}
	}

	uint32_t mask = 0;
	bool reinit = false;
	mtx_lock(&sc->sc_mtx);
	if (media_change) {
		sc->cfg_speed = media->im_speed;
		sc->cfg_duplex = media->im_duplex;
		sc->cfg_media = media->im_flags;
		i->ifd_speed = media->im_speed;
		i->ifd_duplex = media->im_duplex;
		i->ifd_media_flags = media->im_flags;
		sc->link_state = FXP_LINK_IDLE;
		reinit = true;
	}
	if ((i->ifd_down_reason & settable) != want) {
		uint32_t changed = (i->ifd_down_reason & settable) ^ want;
		if (changed & (IFD_DOWN_PROMISC | IFD_DOWN_ALLMULTI))
			reinit = true;
		if ((i->ifd_down_reason & IFD_DOWN_ADMIN) && !(want & IFD_DOWN_ADMIN)) {
			sc->link_state = FXP_LINK_IDLE;
			reinit = true;
		}
		i->ifd_down_reason = (i->ifd_down_reason & ~settable) | want;
		if (ifl *l = ifl_findnext(&sc->ifd_model, nullptr); l != nullptr)
			l->ifl_devword = i->ifd_down_reason & ~IFD_DOWN_LINK;
		mask |= IFD_CHANGE_FLAGS;
	}
	if (new_addr) {
		bcopy(addr, i->ifd_lladdr, 6);
		mask |= IFD_CHANGE_LLADDR;
		reinit = true;
	}
	if (rq->snmp != 0 && rq->snmp != i->ifd_snmp_index) {
		i->ifd_snmp_index = rq->snmp;
		mask |= IFD_CHANGE_SNMP;
	}
	if (!sc->init_once)
		reinit = true;
	mtx_unlock(&sc->sc_mtx);
	if (reinit)
		fxp_init(sc);
	mtx_lock(&sc->sc_mtx);
	if ((i->ifd_down_reason & IFD_DOWN_ADMIN) && (i->ifd_flags & IFD_RUNNING))
		fxp_stop(sc);
	mtx_unlock(&sc->sc_mtx);
	if (mask != 0) {
		fxp_ifd_change(sc, mask);
		if (mask & IFD_CHANGE_LLADDR)
			ether_ifchange(&sc->ifd_model, mask);
	}
	return 0;
}

} // namespace kernel
