// (Re)initialisation of the controller: the configure command, the
// individual address, the transmit ring of command blocks, the multicast
// list, the receive unit and the PHY; and stopping it again.

#include "dev/fxp/if_fxpvar.h"
#include "machine/clock.h"
#include "sys/libkern.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Takes the controller through reset, configuration and start, and stops it again. fxp_init only
// adds the adapter lock around fxp_init_body, which callers already holding the lock use directly.
// The body stops the chip, then runs the configure and address commands one after the other in the
// memory that afterwards becomes the transmit ring. The multicast list, command unit, receive
// unit, PHY and periodic tick follow in that order.
constexpr uint8_t fxp_cb_config_template[FXP_CONFIG_LEN] = {
	0x16, 0x08, 0x00, 0x00, 0x00, 0x80, 0xb2, 0x03, 0x01, 0x00, 0x26,
	0x00, 0x60, 0x00, 0xf2, 0x48, 0x00, 0x40, 0xf3, 0x00, 0x3f, 0x05,
};

inline uint8_t
bit(bool on, int n)
{
	return on ? uint8_t(1u << n) : 0;
}

// Forced media from the configuration, or auto-negotiation.
void
fxp_program_media(fxp_softc *sc)
{
	// Advertise 10 and 100 Mbit/s in half and full duplex; 0x1200 enables and restarts
	// auto-negotiation.
	int adv = 0x01e1, ctl = 0x1200;
	bool forced_speed = sc->cfg_speed == 10000000 || sc->cfg_speed == 100000000;
	// Speed and duplex must both be known to force a mode: 100 Mbit/s with duplex 0 still
	// negotiates. Forcing 100 Mbit/s with duplex 2 ends with ctl 0x2100, and 10 Mbit/s with duplex
	// 1 with ctl 0.
	if (!(sc->cfg_media & 0x4) && forced_speed && (sc->cfg_duplex == 1 || sc->cfg_duplex == 2)) {
		ctl = 0;
		sc->link_state = FXP_LINK_CHECK;
		if (sc->cfg_speed == 10000000) {
			adv &= ~0x180;
		} else {
			adv &= ~0x61;
			ctl |= 0x2000;
		}
		if (sc->cfg_duplex == 1) {
			adv &= ~0x140;
			ctl &= ~0x100;
		} else {
			adv &= ~0xa1;
			ctl |= 0x100;
		}
	}
	// The advertisement goes first, because the control write may restart the negotiation that
	// uses it.
	fxp_phy_write(sc, 4, adv);
	fxp_phy_write(sc, 0, ctl);
	(void)fxp_phy_read(sc, 1);
}

void
fxp_phy_init(fxp_softc *sc)
{
	// Only the idle state asks for a PHY reset; fxp_ifdconfig sets it on a media change or when
	// the port is brought up. Other restarts, such as for a filter change, keep the link and just
	// have it checked again.
	if (sc->link_state != FXP_LINK_IDLE) {
		sc->link_state = FXP_LINK_CHECK;
		return;
	}
	// The PHY clears bit 15 when its reset is done. The poll gives up after 200000 tries, at least
	// a second, and carries on.
	fxp_phy_write(sc, 0, 0x8000);
	for (int i = 0; i < 200000 && (fxp_phy_read(sc, 0) & 0x8000); i++)
		DELAY(5);
	sc->link_state = FXP_LINK_WAIT_FIRST;
	sc->ifd.ifd_down_reason |= IFD_DOWN_LINK;
	sc->ifd.ifd_flags |= IFD_LINKDOWN;
	sc->link_wait = 0;
	switch (sc->phy_primary_device) {
	case FXP_PHY_82555:
		fxp_program_media(sc);
		break;
	case FXP_PHY_DP83840:
	case FXP_PHY_DP83840A:
		fxp_phy_write(sc, 23, fxp_phy_read(sc, 23) | 0x422);
		fxp_program_media(sc);
		break;
	default:
		// Type and address both 0 pass without a warning; in either case the PHY keeps its
		// settings after reset.
		if (sc->phy_primary_device != 0 || sc->phy_primary_addr != 0)
			printf("%s: warning: unsupported PHY,type = %d, addr = %d\n",
			    sc->ifd.ifd_name, sc->phy_primary_device, sc->phy_primary_addr);
		break;
	}
}

void
fxp_sync_cbl(fxp_softc *sc)
{
	bus_dmamap_sync(sc->cbl_area.tag, sc->cbl_area.map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
}

} // namespace

// Fills b from the template and the softc's flags. The buffer must hold FXP_CONFIG_LEN_EXT bytes
// even for the short form, since all of them are zeroed; byte 0 tells the controller how many
// count.
void
fxp_build_config(const fxp_softc *sc, uint8_t *b)
{
	bool prm = sc->ifd.ifd_down_reason & IFD_DOWN_PROMISC;
	uint32_t f = sc->flags;
	bool ext = f & FXP_FLAG_EXT_RFA;
	bzero(b, FXP_CONFIG_LEN_EXT);
	bcopy(fxp_cb_config_template, b, FXP_CONFIG_LEN);
	b[0] = uint8_t((b[0] & 0xc0) | (ext ? FXP_CONFIG_LEN_EXT : FXP_CONFIG_LEN));
	b[1] = 0x08;
	b[2] = 0;
	b[3] = uint8_t((b[3] & 0xf0) | bit(f & FXP_FLAG_MWI_ENABLE, 0) |
	    bit(f & FXP_FLAG_READ_ALIGN, 2) | bit(f & FXP_FLAG_WRITE_ALIGN, 3));
	b[4] &= 0x80;
	b[5] = 0;
	// Promiscuous reception changes bits in bytes 6, 7, 15 and 18, which have to stay in step.
	b[6] = uint8_t((b[6] & 0x00) | bit(true, 1) | bit(!(f & FXP_FLAG_EXT_TXCB), 4) |
	    bit(true, 5) | bit((f & FXP_FLAG_SAVE_BAD) || prm, 7));
	b[7] = uint8_t(bit(!prm, 0) | bit(true, 1) | bit(ext, 5));
	b[8] = uint8_t((b[8] & 0x7e) | bit(!(f & FXP_FLAG_SERIAL_MEDIA), 0));
	b[9] &= 0x0e;
	// With the template's 0x26 this gives 0x2e normally and 0x6e with fxp_loopback at 1.
	b[10] = uint8_t((b[10] & 0x07) | 0x08 | (2 << 4) | ((sc->fxp_loopback & 3) << 6));
	b[11] &= 0xf8;
	b[12] = uint8_t((b[12] & 0x0e) | (6 << 4));
	b[15] = uint8_t((b[15] & 0x48) | bit(prm, 0) | bit(f & FXP_FLAG_SERIAL_MEDIA, 7));
	b[16] = 0x00;
	b[17] = 0x40;
	b[18] = uint8_t((b[18] & 0x80) | bit(!prm, 0) | bit(true, 1) |
	    bit(f & FXP_FLAG_LONG_PKT_EN, 3) | (3 << 4));
	b[19] = 0x80;
	// multi_ia is read before fxp_mc_setup works out the filter again; fxp_mfilter_locked
	// therefore updates it first and restarts the chip if it changed.
	b[20] = uint8_t((b[20] & 0x9f) | bit(true, 5) | bit(sc->multi_ia, 6));
	b[21] = uint8_t((b[21] & 0xf7) | bit(f & FXP_FLAG_ALL_MCAST, 3));
	if (ext)
		b[22] = 0x01;
}

void
fxp_init(fxp_softc *sc)
{
	mtx_lock(&sc->sc_mtx);
	fxp_init_body(sc);
	mtx_unlock(&sc->sc_mtx);
}

void
fxp_init_body(fxp_softc *sc)
{
	// Besides the reset, this rebuilds the receive list whose head the receive unit is given
	// below.
	fxp_stop(sc);

	// Both units' bases at 0: every pointer is a bus address.
	fxp_scb_wait(sc);
	fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, 0);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_BASE);
	fxp_scb_wait(sc);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_RU_BASE);
	fxp_scb_wait(sc);
	fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, sc->stats_area.paddr);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_DUMP_ADR);

	// The configure command, at the start of the list area.
	auto *cfg = reinterpret_cast<fxp_cb_config *>(sc->cbl_base);
	bzero(cfg, sizeof(*cfg));
	cfg->cb_status = 0;
	// EL and the all-ones link make this a list of one command, after which the command unit is
	// idle and can be started again.
	cfg->cb_command = FXP_CB_COMMAND_CONFIG | FXP_CB_COMMAND_EL;
	cfg->link_addr = 0xffffffff;
	fxp_build_config(sc, cfg->bytes);
	fxp_sync_cbl(sc);
	fxp_scb_wait(sc);
	fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, sc->cbl_addr);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	fxp_dma_wait(sc, &cfg->cb_status, sc->cbl_area.tag, sc->cbl_area.map);

	// The station address.
	auto *ias = reinterpret_cast<fxp_cb_ias *>(sc->cbl_base);
	ias->cb_status = 0;
	ias->cb_command = FXP_CB_COMMAND_IAS | FXP_CB_COMMAND_EL;
	ias->link_addr = 0xffffffff;
	bcopy(sc->ifd.ifd_lladdr, ias->macaddr, 6);
	fxp_sync_cbl(sc);
	fxp_scb_wait(sc);
	// The general pointer still holds cbl_addr from the configure command, whose memory this one
	// reuses now that it has completed.
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	fxp_dma_wait(sc, &ias->cb_status, sc->cbl_area.tag, sc->cbl_area.map);

	// The transmit ring: every block complete, linked in a circle.
	bzero(sc->cbl_base, FXP_TXCB_SZ);
	for (int i = 0; i < FXP_NTXCB; i++) {
		fxp_cb_tx *cb = &sc->cbl_base[i];
		fxp_tx *t = &sc->fxp_desc_tx[i];
		cb->cb_status = FXP_CB_STATUS_C | FXP_CB_STATUS_OK;
		cb->cb_command = FXP_CB_COMMAND_NOP;
		// The modulo links the last block back to block 0, and tx_next below wraps the same way.
		cb->link_addr = sc->cbl_addr + uint32_t(((i + 1) % FXP_NTXCB) * sizeof(fxp_cb_tx));
		uint32_t tbd = (sc->flags & FXP_FLAG_EXT_TXCB) ? FXP_TX_TBD_ARRAY_EXT :
		    uint32_t(offsetof(fxp_cb_tx, tbd));
		cb->tbd_array_addr = sc->cbl_addr + uint32_t(i * sizeof(fxp_cb_tx)) + tbd;
		t->tx_cb = cb;
		t->tx_next = &sc->fxp_desc_tx[(i + 1) % FXP_NTXCB];
		t->tx_mbuf = nullptr;
	}
	sc->tx_first = sc->tx_last = &sc->fxp_desc_tx[0];
	sc->tx_queued = 0;
	fxp_sync_cbl(sc);

	// Needs tx_queued at 0: with anything queued it would only append a no-op and put the list
	// off.
	fxp_mc_setup(sc);

	// A no-op with suspend in block 0 starts the command unit on the
	// ring; the first packet goes into the block after it.
	sc->fxp_desc_tx[0].tx_cb->cb_command = FXP_CB_COMMAND_NOP | FXP_CB_COMMAND_S;
	sc->tx_last = &sc->fxp_desc_tx[0];
	// The queue now holds two entries, the multicast command at tx_first and this no-op, which its
	// tx_next leads to.
	sc->tx_queued++;
	fxp_sync_cbl(sc);
	fxp_scb_wait(sc);
	fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, sc->cbl_addr);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_START);
	// The start must be accepted before the general pointer is overwritten for the receive unit.
	fxp_scb_wait(sc);

	// The receive unit on the head of the frame-area list.
	fxp_csr_write_4(sc, FXP_CSR_SCB_GENERAL, sc->rx_head->rx_addr);
	fxp_scb_cmd(sc, FXP_SCB_COMMAND_RU_START);

	sc->ifd.ifd_flags |= IFD_RUNNING;
	fxp_phy_init(sc);
	callout_reset(&sc->stat_ch, hz, fxp_tick, sc);
	sc->init_once = 1;
}

void
fxp_stop(fxp_softc *sc)
{
	sc->ifd.ifd_flags &= uint16_t(~(uint16_t(IFD_RUNNING) | IFD_LINKDOWN | IFD_OACTIVE));
	sc->ifd.ifd_down_reason &= ~IFD_DOWN_LINK;
	sc->ifd_timer.it_timer = 0;
	callout_stop(&sc->stat_ch);
	// Reset before any buffer is unmapped, so the controller no longer reads from memory about to
	// be freed.
	fxp_selective_reset(sc);
	if (sc->cbl_base != nullptr) {
		for (fxp_tx &t : sc->fxp_desc_tx) {
			if (t.tx_mbuf != nullptr) {
				bus_dmamap_sync(sc->fxp_mtag, t.tx_map, BUS_DMASYNC_POSTWRITE);
				bus_dmamap_unload(sc->fxp_mtag, t.tx_map);
				m_freem(t.tx_mbuf);
				t.tx_mbuf = nullptr;
			}
		}
		fxp_sync_cbl(sc);
	}
	sc->tx_queued = 0;
	sc->need_mcsetup = 0;
	// The receive list again, each descriptor with its own buffer.
	sc->rx_head = sc->rx_tail = nullptr;
	// Each descriptor hands back the buffer it already holds, so a failure is treated as fatal;
	// descriptors without one are left off the list.
	for (fxp_rx &r : sc->fxp_desc_rx) {
		if (r.rx_mbuf == nullptr)
			continue;
		if (fxp_add_rfabuf(sc, &r, r.rx_mbuf) != 0)
			panic("fxp_stop: no buffers!");
	}
}

// Unlike fxp_stop, this forgets the transmit mbufs without freeing them, and leaves the tick and
// the receive list alone.
void
fxp_stop_nofree(fxp_softc *sc)
{
	fxp_selective_reset(sc);
	for (fxp_tx &t : sc->fxp_desc_tx) {
		if (t.tx_mbuf != nullptr) {
			bus_dmamap_unload(sc->fxp_mtag, t.tx_map);
			t.tx_mbuf = nullptr;
		}
	}
	sc->ifd.ifd_flags &= uint16_t(~(uint16_t(IFD_RUNNING) | IFD_LINKDOWN | IFD_OACTIVE));
	sc->ifd.ifd_down_reason &= ~IFD_DOWN_LINK;
	sc->ifd_timer.it_timer = 0;
}

} // namespace kernel
