// The interrupt handler and the receive path. The controller fills the
// frame areas of a linked list of clusters; the driver takes completed
// ones from the head, gives each descriptor a fresh cluster and links it
// at the tail. Status and length come from the device: a length beyond
// the buffer, a CRC error or a runt is dropped and counted, never read.

#include "dev/fxp/if_fxpvar.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MTAG_MGMT_INGRESS = 45;

void
fxp_rx_map_addr(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	if (error == 0 && nseg == 1)
		*static_cast<uint32_t *>(arg) = uint32_t(segs[0].ds_addr);
}

// The largest frame a frame area holds.
int
fxp_rx_room(const fxp_softc *sc)
{
	return FXP_RFA_BUF - sc->rfa_size;
}

// A frame received on the management port carries the management-ingress
// tag, once.
bool
fxp_mgmt_tag(mbuf *m)
{
	if (m_tag_locate(m, 0, MTAG_MGMT_INGRESS, nullptr) != nullptr)
		return true;
	m_tag *t = m_tag_alloc(0, MTAG_MGMT_INGRESS, 0, M_DONTWAIT);
	if (t == nullptr)
		return false;
	m_tag_prepend(m, t);
	return true;
}

} // namespace

fxp_rfa *
fxp_rfa_of(mbuf *m)
{
	return reinterpret_cast<fxp_rfa *>(m_ext_of(m).ext_buf + FXP_RFA_ALIGN);
}

int
fxp_add_rfabuf(fxp_softc *sc, fxp_rx *rxp, mbuf *old)
{
	mbuf *m = old;
	if (m == nullptr && sc->rx_alloc_fail_inject > 0) {
		sc->rx_alloc_fail_inject--;
		return ENOBUFS;
	}
	if (m == nullptr) {
		m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		if (m == nullptr)
			return ENOBUFS;
	}
	m->data = m_ext_of(m).ext_buf;
	m->next = nullptr;
	m->len = m->M_dat.mh.hdr.len = MCLBYTES;
	fxp_rfa *rfa = fxp_rfa_of(m);
	m->data += FXP_RFA_ALIGN + sc->rfa_size;
	rfa->rfa_status = 0;
	rfa->rfa_control = FXP_RFA_CONTROL_EL;
	memset(rfa->link_addr, 0xff, sizeof(rfa->link_addr));
	rfa->rbd_addr = 0xffffffff;
	rfa->actual_size = 0;
	rfa->size = uint16_t(fxp_rx_room(sc));
	if (sc->rfa_size > int(sizeof(fxp_rfa)))
		bzero(rfa + 1, size_t(sc->rfa_size) - sizeof(fxp_rfa));

	uint32_t addr = 0;
	int error = bus_dmamap_load(sc->fxp_mtag, sc->spare_map, rfa, FXP_RFA_BUF,
	    fxp_rx_map_addr, &addr, BUS_DMA_NOWAIT);
	if (error == 0 && addr == 0)
		error = ENOMEM;
	if (error != 0) {
		if (old == nullptr)
			m_freem(m);
		return error;
	}
	if (rxp->rx_mbuf != nullptr)
		bus_dmamap_unload(sc->fxp_mtag, rxp->rx_map);
	bus_dmamap_t tmp = rxp->rx_map;
	rxp->rx_map = sc->spare_map;
	sc->spare_map = tmp;
	rxp->rx_mbuf = m;
	rxp->rx_addr = addr;
	rxp->rx_next = nullptr;
	bus_dmamap_sync(sc->fxp_mtag, rxp->rx_map, BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);

	if (fxp_rx *tail = sc->rx_tail; tail != nullptr) {
		fxp_rfa *prev = fxp_rfa_of(tail->rx_mbuf);
		for (int i = 0; i < 4; i++)
			prev->link_addr[i] = uint8_t(addr >> (8 * i));
		prev->rfa_control = 0;
		bus_dmamap_sync(sc->fxp_mtag, tail->rx_map,
		    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
		tail->rx_next = rxp;
	} else {
		sc->rx_head = rxp;
	}
	sc->rx_tail = rxp;
	return 0;
}

void
fxp_rx_ring(fxp_softc *sc, bool *restart)
{
	em_ifd *ifdp = &sc->ifd;
	for (;;) {
		fxp_rx *rxp = sc->rx_head;
		if (rxp == nullptr)
			return;
		if (rxp->rx_mbuf == nullptr) {
			// A descriptor without a buffer was never posted.
			sc->rx_not_posted++;
			return;
		}
		mbuf *m = rxp->rx_mbuf;
		fxp_rfa *rfa = fxp_rfa_of(m);
		bus_dmamap_sync(sc->fxp_mtag, rxp->rx_map, BUS_DMASYNC_POSTREAD | BUS_DMASYNC_POSTWRITE);
		uint16_t status = rfa->rfa_status;
		if (!(status & FXP_RFA_STATUS_C))
			return;
		int total = rfa->actual_size & FXP_RFA_SIZE_MASK;
		// Unlink it and give the descriptor a fresh cluster.
		sc->rx_head = rxp->rx_next;
		if (sc->rx_head == nullptr)
			sc->rx_tail = nullptr;
		rxp->rx_next = nullptr;
		if (fxp_add_rfabuf(sc, rxp, nullptr) != 0) {
			// No cluster: the frame is dropped, its own goes back at the
			// tail and the receiver waits for the next round.
			sc->rx_nobuf++;
			ifdp->ifd_iqdrops++;
			if (fxp_add_rfabuf(sc, rxp, m) != 0)
				panic("fxp: receive buffer lost");
			*restart = false;
			return;
		}
		if (total < ETHER_HDR_LEN || total > fxp_rx_room(sc)) {
			sc->rx_bad_len++;
			ifdp->ifd_ierrors++;
			m_freem(m);
			continue;
		}
		if (status & FXP_RFA_STATUS_CRC) {
			sc->rx_bad_crc++;
			ifdp->ifd_ierrors++;
			m_freem(m);
			continue;
		}
		m->len = m->M_dat.mh.hdr.len = total;
		ifdp->ifd_ipackets++;
		ifdp->ifd_ibytes += uint64_t(total);
		if (sc->diag.lock != nullptr && fxp_diag_recv_locked(sc, &sc->diag, &fxp_diag_cbs, m))
			continue;
		fxp_bpf_tap(sc, m, 1);
		if (i802_filter *f = ifd_i802_filter_list(&sc->ifd_model, nullptr);
		    f != nullptr && (f->flags & I802F_SOFTWARE) &&
		    i802_filter_lookup(f, mtod<const uint8_t *>(m)) == nullptr) {
			m_freem(m);
			continue;
		}
		if (ifdp->ifd_index == 1 && rt_pfe_transit_host == 0 && !fxp_mgmt_tag(m)) {
			ifdp->ifd_iqdrops++;
			m_freem(m);
			continue;
		}
		mtx_unlock(&sc->sc_mtx);
		fxp_input(sc, m);
		mtx_lock(&sc->sc_mtx);
	}
}

void
fxp_intr_body(fxp_softc *sc, uint8_t statack, int)
{
	bool rnr = false;
	if (statack & FXP_SCB_STATACK_RNR) {
		sc->rnr++;
		rnr = true;
	}
	if (statack & (FXP_SCB_STATACK_CXTNO | FXP_SCB_STATACK_CNA)) {
		fxp_txeof(sc);
		sc->ifd_timer.it_timer = 0;
		if (sc->tx_queued == 0 && sc->need_mcsetup)
			fxp_mc_setup(sc);
		if (sc->ifd.ifd_snd.ifq_head != nullptr)
			fxp_start_body(&sc->ifd);
	}
	if (!rnr && !(statack & FXP_SCB_STATACK_FR))
		return;
	bool restart = rnr;
	fxp_rx_ring(sc, &restart);
	if (restart && sc->rx_head != nullptr) {
		fxp_scb_wait(sc);
		fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, sc->rx_head->rx_addr);
		fxp_scb_cmd(sc, FXP_SCB_COMMAND_RU_START);
	}
}

void
fxp_intr(void *arg)
{
	auto *sc = static_cast<fxp_softc *>(arg);
	mtx_lock(&sc->sc_mtx);
	if (sc->suspended) {
		mtx_unlock(&sc->sc_mtx);
		return;
	}
	for (;;) {
		uint8_t statack = fxp_csr_read_1(sc, FXP_CSR_SCB_STATACK);
		if (statack == 0 || statack == 0xff)
			break;
		fxp_csr_write_1(sc, FXP_CSR_SCB_STATACK, statack);
		fxp_intr_body(sc, statack, -1);
	}
	mtx_unlock(&sc->sc_mtx);
}

} // namespace kernel
