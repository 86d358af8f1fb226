// The controller's serial (Microwire) EEPROM, clocked bit by bit through
// the EEPROM control register: reads with size detection, writes, the
// erase/write enable, and the defaults for a blank or unreadable word.

#include "dev/fxp/if_fxpvar.h"
#include "machine/clock.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
fxp_eeprom_clock(fxp_softc *sc, uint16_t reg)
{
	fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, reg | FXP_EEPROM_EESK);
	DELAY(1);
	fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, reg);
	DELAY(1);
}

void
fxp_eeprom_deselect(fxp_softc *sc)
{
	fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, 0);
	DELAY(1);
}

void
fxp_eeprom_select(fxp_softc *sc)
{
	fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, FXP_EEPROM_EECS);
	DELAY(1);
}

// The 16 data bits, most significant first.
uint16_t
fxp_eeprom_data_in(fxp_softc *sc)
{
	uint16_t data = 0;
	for (int x = 16; x > 0; x--) {
		fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, FXP_EEPROM_EECS | FXP_EEPROM_EESK);
		DELAY(1);
		if (fxp_csr_read_2(sc, FXP_CSR_EEPROMCONTROL) & FXP_EEPROM_EEDO)
			data |= uint16_t(1u << (x - 1));
		fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, FXP_EEPROM_EECS);
		DELAY(1);
	}
	return data;
}

constexpr uint16_t FXP_EEPROM_CHECKSUM = 0xbaba;
constexpr uint16_t FXP_EEPROM_BLANK = 0xffff;
constexpr uint16_t FXP_EEPROM_DYNAMIC_STANDBY = 0x02;	// in word 10
// Address widths of the parts: 64 words, 256 words.
constexpr int FXP_EEPROM_MIN_WIDTH = 6, FXP_EEPROM_MAX_WIDTH = 8;

} // namespace

void
fxp_eeprom_shiftin(fxp_softc *sc, uint32_t data, int length)
{
	for (int x = 1 << (length - 1); x != 0; x >>= 1) {
		uint16_t reg = FXP_EEPROM_EECS | ((data & uint32_t(x)) ? FXP_EEPROM_EEDI : 0);
		fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, reg);
		DELAY(1);
		fxp_eeprom_clock(sc, reg);
	}
	fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, FXP_EEPROM_EECS);
	DELAY(1);
}

uint16_t
fxp_eeprom_getword(fxp_softc *sc, int offset, int autosize)
{
	fxp_eeprom_select(sc);
	fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_READ, 3);
	// The address, most significant bit first. When sizing, the EEPROM
	// pulls data-out low right after the last address bit it decodes.
	for (int x = 1 << (sc->eeprom_size - 1), n = 0; x != 0; x >>= 1) {
		uint16_t reg = FXP_EEPROM_EECS | ((offset & x) ? FXP_EEPROM_EEDI : 0);
		fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, reg);
		DELAY(1);
		fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, reg | FXP_EEPROM_EESK);
		DELAY(1);
		fxp_csr_write_2(sc, FXP_CSR_EEPROMCONTROL, reg);
		DELAY(1);
		n++;
		if (autosize && !(fxp_csr_read_2(sc, FXP_CSR_EEPROMCONTROL) & FXP_EEPROM_EEDO)) {
			sc->eeprom_size = n;
			break;
		}
	}
	uint16_t data = fxp_eeprom_data_in(sc);
	fxp_eeprom_deselect(sc);
	return data;
}

void
fxp_eraseop_eeprom(fxp_softc *sc, uint32_t operand)
{
	fxp_eeprom_select(sc);
	fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_ERASE, 3);
	fxp_eeprom_shiftin(sc, operand, 6);
	fxp_eeprom_deselect(sc);
}

void
fxp_eeprom_putword(fxp_softc *sc, int offset, uint16_t data)
{
	// Erase/write enable: 11 and zeros to the address width.
	fxp_eeprom_select(sc);
	fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_ERASE, 3);
	fxp_eeprom_shiftin(sc, 0x03u << (sc->eeprom_size - 2), sc->eeprom_size);
	fxp_eeprom_deselect(sc);
	// The write.
	fxp_eeprom_select(sc);
	fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_WRITE, 3);
	fxp_eeprom_shiftin(sc, uint32_t(offset), sc->eeprom_size);
	fxp_eeprom_shiftin(sc, data, 16);
	fxp_eeprom_deselect(sc);
	// Busy while data-out stays low after the chip is selected again.
	fxp_eeprom_select(sc);
	for (int i = 0; i < 1000; i++) {
		if (fxp_csr_read_2(sc, FXP_CSR_EEPROMCONTROL) & FXP_EEPROM_EEDO)
			break;
		DELAY(50);
	}
	fxp_eeprom_deselect(sc);
	// Erase/write disable.
	fxp_eeprom_select(sc);
	fxp_eeprom_shiftin(sc, FXP_EEPROM_OPC_ERASE, 3);
	fxp_eeprom_shiftin(sc, 0, sc->eeprom_size);
	fxp_eeprom_deselect(sc);
}

void
fxp_autosize_eeprom(fxp_softc *sc)
{
	sc->eeprom_size = FXP_EEPROM_MAX_WIDTH;
	(void)fxp_eeprom_getword(sc, 0, 1);
	// No part the controller takes decodes fewer address bits: an earlier
	// low on data-out is a faulty line, whose width would leave the write
	// commands without room for their operand.
	if (sc->eeprom_size < FXP_EEPROM_MIN_WIDTH)
		sc->eeprom_size = FXP_EEPROM_MIN_WIDTH;
}

void
fxp_write_eeprom(fxp_softc *sc, const uint16_t *data, int offset, int words)
{
	for (int i = 0; i < words; i++)
		fxp_eeprom_putword(sc, offset + i, data[i]);
}

void
fxp_read_eeprom(fxp_softc *sc, uint16_t *data, int offset, int words)
{
	for (int i = 0; i < words; i++)
		data[i] = fxp_eeprom_getword(sc, offset + i, 0);
	if ((offset != 0 && offset != 6) || words < 1)
		return;
	// A blank EEPROM, or one read that came back all ones, has no answer:
	// the driver goes on with defaults and never writes the part, whose
	// station address one bad read must not erase.
	if (data[0] != 0 && data[0] != FXP_EEPROM_BLANK)
		return;
	if (offset == 6) {
		data[0] = 0x4701;	// PHY address 1, an 82555
		return;
	}
	printf("fxp: Could not derive MAC address from EEPROM\n");
	for (int i = 0; i < words; i++)
		data[i] = 0;
}

bool
fxp_dynamic_standby(uint16_t word10)
{
	// An all-ones word is a blank part or a failed read, not a setting.
	return word10 != FXP_EEPROM_BLANK && (word10 & FXP_EEPROM_DYNAMIC_STANDBY) != 0;
}

void
fxp_disable_dynamic_standby(fxp_softc *sc, uint16_t word10)
{
	device_printf(sc->dev, "Disabling dynamic standby mode in EEPROM\n");
	word10 &= uint16_t(~FXP_EEPROM_DYNAMIC_STANDBY);
	fxp_write_eeprom(sc, &word10, 10, 1);
	device_printf(sc->dev, "New EEPROM ID: 0x%x\n", word10);
	int words = 1 << sc->eeprom_size;
	uint16_t sum = 0;
	// The sum of what the part holds, not of the defaults a read gives
	// for a blank word.
	for (int i = 0; i < words - 1; i++)
		sum = uint16_t(sum + fxp_eeprom_getword(sc, i, 0));
	uint16_t old = fxp_eeprom_getword(sc, words - 1, 0);
	uint16_t fixed = uint16_t(FXP_EEPROM_CHECKSUM - sum);
	fxp_write_eeprom(sc, &fixed, words - 1, 1);
	device_printf(sc->dev, "EEPROM checksum @ 0x%x: 0x%x -> 0x%x\n", words - 1, old, fixed);
}

} // namespace kernel
