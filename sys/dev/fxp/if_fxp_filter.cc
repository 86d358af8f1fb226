// The destination filter on the controller: the device's 802 filter
// mapped onto one individual address and a list of up to 80 more
// addresses, with promiscuous and all-multicast decisions where the list
// cannot hold the filter and the software filter of the receive path to
// keep out what the controller then lets in.

#include "dev/fxp/if_fxpvar.h"
#include "machine/clock.h"
#include "net/ether/if_ether.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int I802_FULL = 48;

void
fxp_filter_promisc(fxp_softc *sc, i802_filter *f)
{
	sc->promisc_by_filter = 1;
	sc->ifd.ifd_flags |= IFD_PROMISC_NEEDED;
	if (f != nullptr && !(f->flags & I802F_MATCH_ALL) &&
	    !((f->flags & I802F_ALL_GROUP) && (f->flags & I802F_PART_UCAST)))
		f->flags |= I802F_SOFTWARE;
}

void
fxp_filter_allmulti(fxp_softc *sc, i802_filter *f)
{
	sc->allmulti_by_filter = 1;
	sc->ifd.ifd_flags |= IFD_ALLMULTI_NEEDED;
	if (f != nullptr && !(f->flags & (I802F_MATCH_ALL | I802F_ALL_GROUP)))
		f->flags |= I802F_SOFTWARE;
}

} // namespace

void
fxp_addr_filter(fxp_softc *sc, int capacity)
{
	fxp_cb_mcs *mcsp = sc->mcsp;
	sc->multi_ia = sc->promisc_by_filter = sc->allmulti_by_filter = 0;
	sc->ifd.ifd_flags &= uint16_t(~(IFD_ALLMULTI_NEEDED | IFD_PROMISC_NEEDED));
	i802_filter *f = ifd_i802_filter_list(&sc->ifd_model, nullptr);
	if (f != nullptr)
		f->flags &= uint16_t(~I802F_SOFTWARE);
	uint32_t down = sc->ifd.ifd_down_reason;
	if ((down & IFD_DOWN_PROMISC) || (f != nullptr && f->part_ucast != 0))
		fxp_filter_promisc(sc, f);
	else if ((down & IFD_DOWN_ALLMULTI) || (f != nullptr && f->part_group != 0))
		fxp_filter_allmulti(sc, f);
	mcsp->mc_cnt = 0;
	if (f == nullptr || f->root == nullptr)
		return;
	if (int(f->full_ucast) + int(f->full_group) - 1 > capacity) {
		if (f->full_ucast > 1) {
			if (!sc->promisc_by_filter)
				fxp_filter_promisc(sc, f);
		} else if (!sc->allmulti_by_filter) {
			fxp_filter_allmulti(sc, f);
		}
		return;
	}
	if (f->full_ucast > 1 && !sc->promisc_by_filter)
		sc->multi_ia = 1;
	int n = 0;
	for (const i802_entry *e = f->root; e != nullptr && n < capacity; e = e->next) {
		if (sc->allmulti_by_filter && (e->flags & (I802FF_BCAST | I802FF_MCAST)))
			break;
		if ((e->flags & I802FF_BCAST) || e->len != I802_FULL)
			continue;
		bool group = e->flags & I802FF_MCAST;
		if (!group && memcmp(e->addr, sc->ifd.ifd_lladdr, 6) == 0)
			continue;
		bcopy(e->addr, mcsp->mc_addr[n], 6);
		n++;
	}
	mcsp->mc_cnt = uint16_t(n * 6);
}

void
fxp_mc_setup(fxp_softc *sc)
{
	if (sc->tx_queued != 0) {
		// Let the ring drain: a no-op that interrupts brings the
		// interrupt path back here with nothing queued.
		if (sc->need_mcsetup)
			return;
		sc->need_mcsetup = 1;
		fxp_tx *txp = sc->tx_last->tx_next;
		txp->tx_mbuf = nullptr;
		txp->tx_cb->cb_status = 0;
		txp->tx_cb->cb_command = FXP_CB_COMMAND_NOP | FXP_CB_COMMAND_S | FXP_CB_COMMAND_I;
		sc->tx_last->tx_cb->cb_command &= uint16_t(~FXP_CB_COMMAND_S);
		sc->tx_last = txp;
		sc->tx_queued++;
		bus_dmamap_sync(sc->cbl_area.tag, sc->cbl_area.map,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		fxp_scb_wait(sc);
		fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_RESUME);
		sc->ifd_timer.it_timer = 5;
		return;
	}
	sc->need_mcsetup = 0;
	fxp_cb_mcs *mcsp = sc->mcsp;
	mcsp->cb_status = 0;
	mcsp->cb_command = FXP_CB_COMMAND_MCAS | FXP_CB_COMMAND_S | FXP_CB_COMMAND_I;
	mcsp->link_addr = sc->cbl_addr;
	fxp_addr_filter(sc, FXP_MAXMCS);
	// The command's own descriptor leads into transmit block 0.
	fxp_tx *mcs = &sc->mcs_tx;
	mcs->tx_mbuf = nullptr;
	mcs->tx_cb = reinterpret_cast<fxp_cb_tx *>(mcsp);
	mcs->tx_next = &sc->fxp_desc_tx[0];
	sc->tx_first = sc->tx_last = mcs;
	sc->tx_queued = 1;
	bus_dmamap_sync(sc->mcs_area.tag, sc->mcs_area.map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	int count = 100;
	while ((fxp_csr_read_1(sc, FXP_CSR_SCB_STATUS) & FXP_SCB_CUS_MASK) == FXP_SCB_CUS_ACTIVE &&
	    --count)
		DELAY(10);
	if (count == 0) {
		device_printf(sc->dev, "command queue timeout\n");
		return;
	}
	fxp_scb_wait(sc);
	fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, sc->mcs_area.paddr);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	fxp_dma_wait(sc, &mcsp->cb_status, sc->mcs_area.tag, sc->mcs_area.map);
	sc->ifd_timer.it_timer = 2;
}

void
fxp_mfilter_locked(fxp_softc *sc)
{
	em_ifd *ifdp = &sc->ifd;
	uint16_t before = ifdp->ifd_flags & (IFD_ALLMULTI_NEEDED | IFD_PROMISC_NEEDED);
	int multi_ia = sc->multi_ia;
	fxp_addr_filter(sc, FXP_MAXMCS);
	bool reinit = (ifdp->ifd_flags & (IFD_ALLMULTI_NEEDED | IFD_PROMISC_NEEDED)) != before ||
	    sc->multi_ia != multi_ia;
	// A stopped controller takes the list at its next initialisation.
	if (!(ifdp->ifd_flags & IFD_RUNNING))
		return;
	if (reinit)
		fxp_init_body(sc);
	else
		fxp_mc_setup(sc);
}

int
fxp_mfilter(em_ifd *ifdp)
{
	fxp_softc *sc = fxp_of(ifdp);
	mtx_lock(&sc->sc_mtx);
	fxp_mfilter_locked(sc);
	mtx_unlock(&sc->sc_mtx);
	return 0;
}

} // namespace kernel
