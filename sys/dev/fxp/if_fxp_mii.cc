// The PHY's management interface through the MDI control register.

#include "dev/fxp/if_fxpvar.h"
#include "machine/clock.h"
#include "sys/systm.h"

namespace kernel {

int
fxp_miibus_readreg(fxp_softc *sc, int phy, int reg)
{
	fxp_csr_write_4(sc, FXP_CSR_MDICONTROL,
	    uint32_t(reg) << 16 | uint32_t(phy) << 21 | FXP_MDI_READ);
	uint32_t value = 0;
	int count = 10000;
	while (!((value = fxp_csr_read_4(sc, FXP_CSR_MDICONTROL)) & FXP_MDI_READY) && count--)
		DELAY(10);
	if (count <= 0)
		device_printf(sc->dev, "fxp_miibus_readreg: timed out\n");
	return int(value & 0xffff);
}

void
fxp_miibus_writereg(fxp_softc *sc, int phy, int reg, int value)
{
	fxp_csr_write_4(sc, FXP_CSR_MDICONTROL, uint32_t(reg) << 16 | uint32_t(phy) << 21 |
	    (uint32_t(value) & 0xffff) | FXP_MDI_WRITE);
	int count = 10000;
	while (!(fxp_csr_read_4(sc, FXP_CSR_MDICONTROL) & FXP_MDI_READY) && count--)
		DELAY(10);
	if (count <= 0)
		device_printf(sc->dev, "fxp_miibus_writereg: timed out\n");
}

int
fxp_phy_read(fxp_softc *sc, int reg)
{
	return fxp_miibus_readreg(sc, sc->phy_primary_addr, reg);
}

void
fxp_phy_write(fxp_softc *sc, int reg, int value)
{
	fxp_miibus_writereg(sc, sc->phy_primary_addr, reg, value);
}

} // namespace kernel
