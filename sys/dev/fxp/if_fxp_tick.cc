// The once-a-second tick: it waits for the first link after a PHY reset,
// follows link, speed and duplex, reports changes to the interface model,
// and collects the controller's statistics dump into the counters.

#include "dev/fxp/if_fxpvar.h"
#include "machine/clock.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr int MII_BMSR_LINK = 0x4;
constexpr int FXP_RX_IDLE_LIMIT = 60;

// State 2: the link check. True when the link is up.
bool
fxp_link_check(fxp_softc *sc)
{
	em_ifd *i = &sc->ifd;
	int bmsr = fxp_phy_read(sc, 1);
	int status = fxp_phy_read(sc, 16);
	int bmcr = fxp_phy_read(sc, 0);
	uint64_t speed = (status & 0x2) ? 100000000 : 10000000;
	uint8_t duplex = (status & 0x1) ? 2 : 1;
	uint16_t media = uint16_t((i->ifd_media_flags & ~0x4) | ((bmcr & 0x1000) ? 0x4 : 0));
	uint32_t mask = 0;
	if (speed != i->ifd_speed || duplex != i->ifd_duplex || media != i->ifd_media_flags) {
		i->ifd_speed = speed;
		i->ifd_duplex = duplex;
		i->ifd_media_flags = media;
		mask |= IFD_CHANGE_MEDIA;
	}
	bool up = bmsr & MII_BMSR_LINK;
	if ((i->ifd_flags & IFD_LINKDOWN) && up) {
		i->ifd_flags &= uint16_t(~IFD_LINKDOWN);
		i->ifd_down_reason &= ~IFD_DOWN_LINK;
		mask |= IFD_CHANGE_LINK | IFD_CHANGE_FLAGS;
	} else if (!(i->ifd_flags & IFD_LINKDOWN) && !up) {
		i->ifd_flags |= IFD_LINKDOWN;
		i->ifd_down_reason |= IFD_DOWN_LINK;
		ifd_sndq_flush(&i->ifd_snd);
		mask |= IFD_CHANGE_LINK | IFD_CHANGE_FLAGS;
	}
	if (mask != 0) {
		timeval now;
		getmicrotime(&now);
		sc->ifd_model.ifd_chtime = now;
		fxp_phylog(sc, mask);
		fxp_ifd_change(sc, mask);
	}
	return up;
}

} // namespace

void
fxp_phylog(fxp_softc *sc, uint32_t mask)
{
	static constexpr int regs[] = {0, 1, 4, 5, 6};
	for (int reg : regs)
		(void)fxp_phy_read(sc, reg);
	int status = fxp_phy_read(sc, 16);
	kern_log(LOG_NOTICE, "%s: %s%s%s %dMb / %s-duplex\n", sc->ifd.ifd_name,
	    (mask & IFD_CHANGE_LINK) ? "link " : "", (mask & IFD_CHANGE_MEDIA) ? "media " : "",
	    (sc->ifd.ifd_flags & IFD_LINKDOWN) ? "DOWN" : "UP", (status & 0x2) ? 100 : 10,
	    (status & 0x1) ? "full" : "half");
}

void
fxp_tick(void *arg)
{
	auto *sc = static_cast<fxp_softc *>(arg);
	em_ifd *i = &sc->ifd;
	fxp_stats *sp = sc->stats;
	int next = hz;
	switch (sc->link_state) {
	case FXP_LINK_IDLE:
		break;
	case FXP_LINK_WAIT_FIRST:
		if (!(fxp_phy_read(sc, 1) & MII_BMSR_LINK)) {
			if (++sc->link_wait <= 4)
				break;
			if (sc->link_wait == 5)
				fxp_phy_write(sc, 0, 0x1200);
		}
		sc->link_state = FXP_LINK_CHECK;
		[[fallthrough]];
	case FXP_LINK_CHECK:
		if (!fxp_link_check(sc)) {
			sc->link_state = FXP_LINK_CHECK;
			// Half a second: a lost link is looked at again soon.
			next = hz / 2 > 0 ? hz / 2 : 1;
			break;
		}
		if (sc->rx_idle_secs > FXP_RX_IDLE_LIMIT) {
			sc->rx_idle_secs = 0;
			fxp_mfilter_locked(sc);
		}
		[[fallthrough]];
	case FXP_LINK_STATS_START:
		if (fxp_csr_read_1(sc, FXP_CSR_SCB_COMMAND) != 0) {
			// The last command is not taken yet: no dump this round.
			sp->tx_good = sp->tx_underruns = sp->tx_total_collisions = 0;
			sp->rx_good = sp->rx_crc_errors = sp->rx_alignment_errors = 0;
			sp->rx_rnr_errors = sp->rx_overrun_errors = 0;
			sc->link_state = FXP_LINK_STATS_START;
		} else {
			DELAY(2);
			fxp_scb_cmd(sc, FXP_SCB_COMMAND_CU_DUMPRESET);
			sc->link_state = FXP_LINK_STATS_COLLECT;
		}
		next = 5 * hz;
		break;
	case FXP_LINK_STATS_COLLECT:
		bus_dmamap_sync(sc->stats_area.tag, sc->stats_area.map, BUS_DMASYNC_POSTREAD);
		if (i->ifd_ipackets > sc->prev_ipackets)
			sc->rx_idle_secs = 0;
		else
			sc->rx_idle_secs++;
		sc->prev_ipackets = uint32_t(i->ifd_ipackets);
		// Packets and bytes are counted one by one as they pass; the dump
		// adds what only the controller sees.
		if (sp->rx_good != 0)
			sc->rx_idle_secs = 0;
		i->ifd_collisions += sp->tx_total_collisions;
		if (sp->tx_underruns != 0)
			i->ifd_oerrors += sp->tx_underruns;
		i->ifd_ierrors += sp->rx_crc_errors + sp->rx_alignment_errors + sp->rx_rnr_errors +
		    sp->rx_overrun_errors;
		sc->link_state = (time_uptime % 10) == 0 ? FXP_LINK_CHECK : FXP_LINK_STATS_START;
		break;
	default:
		panic("if_fxp: unknown state");
	}
	callout_reset(&sc->stat_ch, next, fxp_tick, sc);
}

} // namespace kernel
