// The configuration method of an fxp port: what a routing-socket device
// change may ask of a 10/100 port. Speed and duplex may be forced, the
// address changed (the 802 filter follows), and the daemons may bring the
// port up and down, ask for promiscuous and all-multicast reception, and
// set the SNMP index.

#include "dev/fxp/if_fxpvar.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int
fxp_ifdconfig(fxp_softc *sc, int op, const ifd_config_req *rq)
{
	em_ifd *i = &sc->ifd;
	mtx_lock(&sc->sc_mtx);
	bool diag = is_fxp_mode(sc, FXP_DIAG_ANY);
	mtx_unlock(&sc->sc_mtx);
	if (diag)
		return EINVAL;
	re_port_config cfg;
	if (int error = re_port_config_check(&sc->ifd_model, i, op, rq, false, &cfg); error != 0)
		return error;
	uint32_t settable = cfg.settable, want = cfg.want;
	const ifd_media_req *media = rq->media;
	const uint8_t *addr = cfg.addr;
	bool new_addr = addr != nullptr;
	bool media_change = media != nullptr &&
	    (media->im_speed != sc->cfg_speed || media->im_duplex != sc->cfg_duplex);
	if (media_change && ((media->im_speed != 0) != (media->im_duplex != 0)))
		return EINVAL;
	if (new_addr) {
		if (int error = re_port_station_move(&sc->ifd_model, i->ifd_lladdr, addr,
		    "fxp_ifdconfig"); error != 0)
			return error;
	}

	uint32_t mask = 0;
	bool reinit = false;
	mtx_lock(&sc->sc_mtx);
	if (media_change) {
		re_port_store_media(i, media, &sc->cfg_speed, &sc->cfg_duplex, &sc->cfg_media);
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
		re_port_set_down_reason(&sc->ifd_model, i, settable, want);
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
