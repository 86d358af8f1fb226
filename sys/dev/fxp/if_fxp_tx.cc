// The transmit path: packets from the send queue into the ring of
// command blocks (one block a packet, its buffers in the block's
// descriptors), the command unit resumed on the suspend bit, and the
// reclaim of completed blocks.

#include "dev/fxp/if_fxpvar.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

int fxp_tx_threshold = 192;

namespace {

constexpr int FXP_TX_INTR_EVERY = 120;	// the 120th outstanding block interrupts
constexpr uint16_t FXP_TX_WATCHDOG = 5;

void
fxp_sync_cbl(fxp_softc *sc, int op)
{
	bus_dmamap_sync(sc->cbl_area.tag, sc->cbl_area.map, op);
}

} // namespace

int
fxp_encap(fxp_softc *sc, mbuf *m)
{
	fxp_tx *txp = sc->tx_last->tx_next;
	fxp_cb_tx *cb = txp->tx_cb;
	auto *raw = reinterpret_cast<uint8_t *>(cb);
	// No checksum offload is asked of this driver; the 82550 family wants
	// its scheduling byte all the same.
	raw[FXP_TX_IPCB_FLAGS] = 0;
	raw[FXP_TX_IPCB_SCHED] = (sc->flags & FXP_FLAG_EXT_RFA) ? 1 : 0;

	int nseg = 0;
	for (mbuf *p = m; p != nullptr; p = p->next)
		nseg++;
	if (nseg > sc->maxtxseg) {
		mbuf *d = m_defrag(m, M_DONTWAIT);
		if (d == nullptr) {
			m_freem(m);
			return -1;
		}
		m = d;
	}
	bus_dma_segment_t segs[FXP_NTXSEG];
	int error = bus_dmamap_load_mbuf_sg(sc->fxp_mtag, txp->tx_map, m, segs, &nseg,
	    BUS_DMA_NOWAIT);
	if (error != 0) {
		device_printf(sc->dev, "can't map mbuf (error %d)\n", error);
		m_freem(m);
		return -1;
	}
	auto *tbd = reinterpret_cast<fxp_tbd *>(raw + ((sc->flags & FXP_FLAG_EXT_RFA) ?
	    FXP_TX_TBD_EXT : int(offsetof(fxp_cb_tx, tbd))));
	for (int i = 0; i < nseg; i++) {
		tbd[i].tb_addr = uint32_t(segs[i].ds_addr);
		tbd[i].tb_size = uint32_t(segs[i].ds_len);
	}
	cb->tbd_number = uint8_t(nseg);
	bus_dmamap_sync(sc->fxp_mtag, txp->tx_map, BUS_DMASYNC_PREWRITE);
	txp->tx_mbuf = m;
	cb->cb_status = 0;
	cb->byte_count = 0;
	cb->cb_command = uint16_t(sc->tx_cmd | FXP_CB_COMMAND_SF | FXP_CB_COMMAND_S);
	if (sc->tx_queued == FXP_TX_INTR_EVERY - 1) {
		cb->cb_command |= FXP_CB_COMMAND_I;
		sc->ifd_timer.it_timer = FXP_TX_WATCHDOG;
	}
	cb->tx_threshold = uint8_t(fxp_tx_threshold);
	// The previous block no longer suspends the unit.
	sc->tx_last->tx_cb->cb_command &= uint16_t(~FXP_CB_COMMAND_S);
	sc->tx_last = txp;
	if (sc->tx_queued == 0)
		sc->tx_first = txp;
	sc->tx_queued++;
	if (!is_fxp_mode(sc, FXP_DIAG_ANY))
		fxp_bpf_tap(sc, m, 0);
	return 0;
}

void
fxp_start(em_ifd *ifdp)
{
	fxp_softc *sc = fxp_of(ifdp);
	mtx_lock(&sc->sc_mtx);
	fxp_start_body(ifdp);
	mtx_unlock(&sc->sc_mtx);
}

void
fxp_start_body(em_ifd *ifdp)
{
	fxp_softc *sc = fxp_of(ifdp);
	if (sc->need_mcsetup)
		return;
	ifd_sndq *q = &ifdp->ifd_snd;
	int txqueued = 0;
	while (q->ifq_head != nullptr && sc->tx_queued < FXP_NTXCB - 1) {
		mbuf *m = ifd_sndq_dequeue(ifdp);
		if (m == nullptr)
			break;
		if (fxp_encap(sc, m) != 0)
			break;
		txqueued++;
	}
	fxp_sync_cbl(sc, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	if (txqueued > 0) {
		fxp_scb_wait(sc);
		fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_RESUME);
	}
}

void
fxp_txeof(fxp_softc *sc)
{
	fxp_sync_cbl(sc, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
	fxp_tx *txp = sc->tx_first;
	while (sc->tx_queued > 0 && (txp->tx_cb->cb_status & FXP_CB_STATUS_C)) {
		if (mbuf *m = txp->tx_mbuf; m != nullptr) {
			sc->ifd.ifd_opackets++;
			sc->ifd.ifd_obytes += uint64_t(m->M_dat.mh.hdr.len);
			bus_dmamap_sync(sc->fxp_mtag, txp->tx_map, BUS_DMASYNC_POSTWRITE);
			bus_dmamap_unload(sc->fxp_mtag, txp->tx_map);
			m_freem(m);
			txp->tx_mbuf = nullptr;
		}
		sc->tx_queued--;
		txp = txp->tx_next;
	}
	sc->tx_first = txp;
}

} // namespace kernel
