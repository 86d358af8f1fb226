// What fxp does for the router's interface model: interface set-up at
// bus attach, the late attach that names the ports, takes their addresses
// and joins them to the model, the output method with its send queue,
// the transmit watchdog, link-change reports, taps and input.

#include "dev/fxp/if_fxpvar.h"
#include "dev/pci/pcivar.h"
#include "net/bpf/bpfdesc.h"
#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "netinet6/in6_src.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

constexpr uint32_t FXP_SNDQ_BYTES = 1250000;
constexpr int32_t FXP_SNDQ_PACKETS_MAX = 4166;

int
fxp_model_output(kernel::ifd *d, mbuf *m)
{
	return fxp_devoutput(&reinterpret_cast<fxp_softc *>(d)->ifd, m);
}

// The model's multicast filter: the filter changed, the list follows.
int
fxp_model_mfilter(kernel::ifd *d, const void *, int)
{
	return fxp_mfilter(&reinterpret_cast<fxp_softc *>(d)->ifd);
}

int
fxp_model_ifdconfig(kernel::ifd *d, int op, const void *msg)
{
	if (msg == nullptr)
		return EOPNOTSUPP;
	ifd_config_req rq;
	if (int error = ifd_config_req_decode(msg, &rq); error != 0)
		return error;
	return fxp_ifdconfig(reinterpret_cast<fxp_softc *>(d), op, &rq);
}

void
fxp_join_interface_model(fxp_softc *sc)
{
	sc->ifd.ifd_mtu = ETHER_MAX_FRAME;
	kernel::ifd *d = &sc->ifd_model;
	strlcpy(d->ifd_name, sc->ifd.ifd_name, sizeof(d->ifd_name));
	d->ifd_index = sc->ifd.ifd_index;
	d->ifd_fpc = sc->ifd.ifd_fpc_slot;
	d->ifd_ifflags = sc->ifd.ifd_down_reason;
	d->ifd_devflags = sc->ifd.ifd_flags;
	d->ifd_m.output = fxp_model_output;
	d->ifd_m.ifdconfig = fxp_model_ifdconfig;
	d->ifd_m.mfilter = fxp_model_mfilter;
	int error = ether_ifattach(d, sc->ifd.ifd_lladdr, sc->ifd.ifd_hwaddr);
	if (error != 0) {
		printf("%s: interface model attach failed, error %d\n", d->ifd_name, error);
		d->ifd_index = 0;
		return;
	}
	sc->ifd.ifd_index = d->ifd_index;
	sc->in_model = true;
}

void
fxp_late_attach_one(fxp_softc *sc, int unit)
{
	mtx_lock(&sc->sc_mtx);
	fxp_late_attach(sc, unit);
	mtx_unlock(&sc->sc_mtx);
	fxp_diag_attach(sc, unit);
}

void
fxp_late_attaches(void *)
{
	bool giant = debug_mpsafenet == 0;
	if (giant)
		mtx_lock(&Giant);
	const re_slot_map *map = this_re != nullptr ? this_re->fxp_map : nullptr;
	if (map == nullptr) {
		// The list was built newest first: reversed it is in attach order.
		fxp_softc *rev = nullptr;
		while (fxp_adapter_list != nullptr) {
			fxp_softc *sc = fxp_adapter_list;
			fxp_adapter_list = sc->fxp_next;
			sc->fxp_next = rev;
			rev = sc;
		}
		fxp_adapter_list = rev;
		int unit = 0;
		for (fxp_softc *sc = fxp_adapter_list; sc != nullptr; sc = sc->fxp_next)
			fxp_late_attach_one(sc, unit++);
	} else {
		for (fxp_softc *sc = fxp_adapter_list; sc != nullptr; sc = sc->fxp_next) {
			int unit = em_slot_map_unit(map, pci_get_bus(sc->dev), pci_get_slot(sc->dev),
			    pci_get_function(sc->dev));
			if (unit >= 0)
				fxp_late_attach_one(sc, unit);
		}
	}
	if (giant)
		mtx_unlock(&Giant);
}

} // namespace

SYSINIT(fxp_late_attaches, SI_SUB_LATE_ATTACH, SI_ORDER_ANY, fxp_late_attaches, nullptr);

void
fxp_setup_interface(fxp_softc *sc, int unit)
{
	em_ifd *i = &sc->ifd;
	i->ifd_softc = sc;
	i->ifd_flags = IFD_UP;
	i->ifd_down_reason = IFD_DOWN_ADMIN;
	i->ifd_output = fxp_devoutput;
	i->ifd_mfilter = fxp_mfilter;
	i->ifd_snd.ifq_maxlen = FXP_SNDQ_BYTES;
	int32_t packets = int32_t(nmbufs) / 4;
	i->ifd_snd.ifq_maxpackets = uint32_t(packets > FXP_SNDQ_PACKETS_MAX ?
	    FXP_SNDQ_PACKETS_MAX : packets);
	i->ifd_fpc_slot = 255;
	i->ifd_speed = 0;
	i->ifd_duplex = 0;
	i->ifd_media_flags = 0;
	mtx_init(&i->ifd_snd.ifq_mtx, "fxp_snd_q", nullptr, MTX_DEF);
	// The interface model gives every device its generation number when
	// it is attached; only the index is the driver's to preset.
	if (unit >= 0 && unit <= 2)
		i->ifd_index = uint16_t(unit + 1);
}

void
fxp_late_attach(fxp_softc *sc, int unit)
{
	em_ifd *i = &sc->ifd;
	snprintf(i->ifd_name, sizeof(i->ifd_name), "%s%d", "fxp", unit);
	bzero(i->ifd_lladdr, 6);
	if (unit == 0 || !re_has_feature(RE_F_PLATFORM_MAC)) {
		uint16_t myea[3];
		fxp_read_eeprom(sc, myea, 0, 3);
		for (int k = 0; k < 3; k++) {
			i->ifd_lladdr[2 * k] = uint8_t(myea[k]);
			i->ifd_lladdr[2 * k + 1] = uint8_t(myea[k] >> 8);
		}
	} else if (vlx_form_re_mac_addr(i->ifd_name, i->ifd_lladdr) == 0) {
		printf("%s: Unable to form MAC address !\n", i->ifd_name);
	}
	bcopy(i->ifd_lladdr, i->ifd_hwaddr, 6);
	const uint8_t *e = i->ifd_lladdr;
	printf("%s: Ethernet address %02x:%02x:%02x:%02x:%02x:%02x\n", i->ifd_name, e[0], e[1],
	    e[2], e[3], e[4], e[5]);
	if (unit == 0)
		snprintf(ipv6_linklocal_hint, sizeof(ipv6_linklocal_hint), "%6D", e, ":");
	if (unit >= 0 && unit <= 2)
		i->ifd_index = uint16_t(unit + 1);
	else
		i->ifd_index = 0;
	fxp_join_interface_model(sc);
	if (sc->in_model) {
		sc->ifd_timer.it_func = fxp_watchdog;
		sc->ifd_timer.it_ifdindex = i->ifd_index;
		sc->ifd_timer.it_timer = 0;
		iftimer_add(&sc->ifd_timer);
	}
	sc->link_state = FXP_LINK_IDLE;
	callout_reset(&sc->stat_ch, hz, fxp_tick, sc);
}

int
fxp_devoutput(em_ifd *ifdp, mbuf *m)
{
	fxp_softc *sc = fxp_of(ifdp);
	mtx_lock(&sc->sc_mtx);
	if (is_fxp_mode(sc, FXP_DIAG_ANY)) {
		mtx_unlock(&sc->sc_mtx);
		m_freem(m);
		return EBUSY;
	}
	if (int error = ifd_sndq_admit(ifdp, m); error != 0) {
		mtx_unlock(&sc->sc_mtx);
		return error;
	}
	// Nothing leaves while the link supervision waits for the first link
	// after initialisation, nor before the controller runs.
	if (sc->link_state != FXP_LINK_WAIT_FIRST && (ifdp->ifd_flags & IFD_RUNNING))
		fxp_start_body(ifdp);
	mtx_unlock(&sc->sc_mtx);
	return 0;
}

void
fxp_watchdog(kernel::ifd *d)
{
	auto *sc = reinterpret_cast<fxp_softc *>(d);
	em_ifd *i = &sc->ifd;
	mtx_lock(&sc->sc_mtx);
	if (is_fxp_mode(sc, FXP_DIAG_ANY) || (i->ifd_down_reason & (IFD_DOWN_LINK | IFD_DOWN_ADMIN)) ||
	    !(i->ifd_flags & IFD_RUNNING)) {
		mtx_unlock(&sc->sc_mtx);
		return;
	}
	ifd_sndq *q = &i->ifd_snd;
	if (q->ifq_len < q->ifq_maxlen && q->ifq_packets < q->ifq_maxpackets)
		i->ifd_flags &= uint16_t(~IFD_OACTIVE);
	bus_dmamap_sync(sc->cbl_area.tag, sc->cbl_area.map, BUS_DMASYNC_POSTREAD);
	if (sc->tx_first->tx_cb->cb_status & FXP_CB_STATUS_C) {
		kern_log(LOG_INFO, "%s: device timeout, recovered (A)\n", i->ifd_name);
		mtx_unlock(&sc->sc_mtx);
		fxp_intr(sc);
		return;
	}
	if (sc->tx_queued == 0) {
		kern_log(LOG_INFO, "%s: device timeout, recovered (B)\n", i->ifd_name);
		mtx_unlock(&sc->sc_mtx);
		fxp_start(i);
		return;
	}
	kern_log(LOG_INFO, "%s: device timeout\n", i->ifd_name);
	i->ifd_oerrors++;
	fxp_init_body(sc);
	mtx_unlock(&sc->sc_mtx);
}

void
fxp_ifd_change(fxp_softc *sc, uint32_t mask)
{
	if (sc->in_model)
		em_ifd_model_change(&sc->ifd_model, &sc->ifd, mask);
}

void
fxp_bpf_tap(fxp_softc *sc, mbuf *m, int direction)
{
	if (sc->in_model && sc->ifd_model.ifd_bpf != nullptr)
		bpf_ifdmtap(&sc->ifd_model, m, uint16_t(direction));
}

void
fxp_input(fxp_softc *sc, mbuf *m)
{
	if (sc->in_model && sc->ifd_model.ifd_input != nullptr) {
		(void)sc->ifd_model.ifd_input(&sc->ifd_model, m);
		return;
	}
	sc->ifd.ifd_iqdrops++;
	m_freem(m);
}

} // namespace kernel
