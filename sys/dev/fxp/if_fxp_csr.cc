// The controller's register window (memory or I/O space), the system
// control block's command handshake and the selective reset.

#include "dev/fxp/if_fxpvar.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Sends register accesses of one, two or four bytes through one read and one write helper, which
// choose I/O or memory space by the resource type, and builds the command handshake on them. A
// caller waits with fxp_scb_wait, loads the general pointer if needed, then calls fxp_scb_cmd,
// which does not wait itself. Both waits are bounded polls that only print on timeout, so callers
// carry on either way.
uint32_t
fxp_csr_read(fxp_softc *sc, uint32_t off, int width)
{
	return csr_window_read(sc->csr_model, sc->csr_handle, sc->fxp_restype == SYS_RES_IOPORT, off,
	    width);
}

void
fxp_csr_write(fxp_softc *sc, uint32_t off, uint32_t v, int width)
{
	csr_window_write(sc->csr_model, sc->csr_handle, sc->fxp_restype == SYS_RES_IOPORT, off, v,
	    width);
}

} // namespace

uint8_t fxp_csr_read_1(fxp_softc *sc, uint32_t off) { return uint8_t(fxp_csr_read(sc, off, 1)); }
uint16_t fxp_csr_read_2(fxp_softc *sc, uint32_t off) { return uint16_t(fxp_csr_read(sc, off, 2)); }
uint32_t fxp_csr_read_4(fxp_softc *sc, uint32_t off) { return fxp_csr_read(sc, off, 4); }
void fxp_csr_write_1(fxp_softc *sc, uint32_t off, uint8_t v) { fxp_csr_write(sc, off, v, 1); }
void fxp_csr_write_2(fxp_softc *sc, uint32_t off, uint16_t v) { fxp_csr_write(sc, off, v, 2); }
void fxp_csr_write_4(fxp_softc *sc, uint32_t off, uint32_t v) { fxp_csr_write(sc, off, v, 4); }

// Polls up to 10000 times, 2 microseconds apart: about 20 ms before the timeout message.
void
fxp_scb_wait(fxp_softc *sc)
{
	// The command byte reads 0 once the controller took the last command.
	for (int i = 10000; i > 0; i--) {
		if (fxp_csr_read_1(sc, FXP_CSR_SCB_COMMAND) == 0)
			return;
		DELAY(2);
	}
	device_printf(sc->dev, "SCB timeout: 0x%x 0x%x 0x%x 0x%x\n",
	    fxp_csr_read_1(sc, FXP_CSR_SCB_COMMAND), fxp_csr_read_1(sc, FXP_CSR_SCB_STATACK),
	    fxp_csr_read_1(sc, FXP_CSR_SCB_STATUS), fxp_csr_read_2(sc, FXP_CSR_FLOWCONTROL));
}

void
fxp_scb_cmd(fxp_softc *sc, uint8_t cmd)
{
	fxp_csr_write_1(sc, FXP_CSR_SCB_COMMAND, cmd);
}

void
fxp_dma_wait(fxp_softc *sc, volatile uint16_t *status, bus_dma_tag_t tag, bus_dmamap_t map)
{
	int i = 10000;
	// Synced before each look at the status, or the CPU could keep reading a stale copy of what
	// the controller wrote.
	bus_dmamap_sync(tag, map, BUS_DMASYNC_POSTREAD);
	while (!(*status & FXP_CB_STATUS_C) && --i) {
		DELAY(2);
		bus_dmamap_sync(tag, map, BUS_DMASYNC_POSTREAD);
	}
	if (i == 0)
		device_printf(sc->dev, "DMA timeout\n");
}

void
fxp_selective_reset(fxp_softc *sc)
{
	fxp_csr_write_4(sc, FXP_CSR_PORT, FXP_PORT_SELECTIVE_RESET);
	DELAY(10);
}

} // namespace kernel
