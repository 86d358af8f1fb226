// The bridge chip table, the chipset initialisation and the bus
// numbering of PCI-CardBus bridges.

#include "dev/pccbb/pccbb_chips.h"
#include "isa/pnp.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Recognises PCI-CardBus bridges, sets their registers to a known state and numbers the buses
// behind them. A table lookup by PCI ID yields the name used when matching a device and the chip
// type that selects the family-specific part of the initialisation. Configuration space and the
// ExCA registers are reached through callbacks the caller supplies. Bus numbers come from one
// counter shared by the bridges, so the order in which they are numbered decides what each gets.
#define CB(id, chip, type) {id, chip " PCI-CardBus Bridge", type}
// The PCI device ID is in the upper half and the vendor ID in the lower: 0xac12104c is device
// 0xac12 of vendor 0x104c. The row with ID 0 ends the search and must stay last.
const yenta_chipinfo yc_chipsets[52] = {
	{0xac13104c, "TI1031 PCI-PC Card Bridge", CB_TI113X},
	CB(0xac12104c, "TI1130", CB_TI113X),
	CB(0xac15104c, "TI1131", CB_TI113X),
	CB(0xac1a104c, "TI1210", CB_TI12XX),
	CB(0xac1e104c, "TI1211", CB_TI12XX),
	CB(0xac17104c, "TI1220", CB_TI12XX),
	CB(0xac19104c, "TI1221", CB_TI12XX),
	CB(0xac1c104c, "TI1225", CB_TI12XX),
	CB(0xac16104c, "TI1250", CB_TI125X),
	CB(0xac1d104c, "TI1251", CB_TI125X),
	CB(0xac1f104c, "TI1251B", CB_TI125X),
	CB(0xac18104c, "TI1260", CB_TI12XX),
	CB(0xac30104c, "TI1260B", CB_TI12XX),
	CB(0xac50104c, "TI1410", CB_TI12XX),
	CB(0xac51104c, "TI1420", CB_TI12XX),
	CB(0xac53104c, "TI1421", CB_TI12XX),
	CB(0xac1b104c, "TI1450", CB_TI125X),
	CB(0xac52104c, "TI1451", CB_TI12XX),
	CB(0xac56104c, "TI1510", CB_TI12XX),
	CB(0xac55104c, "TI1520", CB_TI12XX),
	CB(0xac41104c, "TI4410", CB_TI12XX),
	CB(0xac40104c, "TI4450", CB_TI12XX),
	CB(0xac42104c, "TI4451", CB_TI12XX),
	CB(0xac44104c, "TI4510", CB_TI12XX),
	CB(0x14111524, "ENE CB710", CB_TI12XX),
	CB(0x14211524, "ENE CB720", CB_TI12XX),
	CB(0x12111524, "ENE CB1211", CB_TI12XX),
	CB(0x12251524, "ENE CB1225", CB_TI12XX),
	CB(0x14101524, "ENE CB1410", CB_TI12XX),
	CB(0x14201524, "ENE CB1420", CB_TI12XX),
	CB(0x04751180, "RF5C475", CB_RF5C47X),
	CB(0x04761180, "RF5C476", CB_RF5C47X),
	CB(0x04771180, "RF5C477", CB_RF5C47X),
	CB(0x04781180, "RF5C478", CB_RF5C47X),
	CB(0x04651180, "RF5C465", CB_RF5C46X),
	CB(0x04661180, "RF5C466", CB_RF5C46X),
	CB(0x11101013, "CLPD6832", CB_CIRRUS),
	CB(0x11131013, "CLPD6833", CB_CIRRUS),
	CB(0x11121013, "CLPD6834", CB_CIRRUS),
	CB(0x06031179, "ToPIC95", CB_TOPIC95),
	CB(0x060a1179, "ToPIC95B", CB_TOPIC95),
	CB(0x060f1179, "ToPIC97", CB_TOPIC97),
	CB(0x06171179, "ToPIC100", CB_TOPIC97),
	CB(0x68321217, "O2Micro OZ6832/6833", CB_O2MICRO),
	CB(0x68361217, "O2Micro OZ6836/6860", CB_O2MICRO),
	CB(0x68721217, "O2Micro OZ6812/6872", CB_O2MICRO),
	CB(0x69721217, "O2Micro OZ6912/6972", CB_O2MICRO),
	CB(0x69251217, "O2Micro OZ6922", CB_O2MICRO),
	CB(0x69331217, "O2Micro OZ6933", CB_O2MICRO),
	CB(0x71131217, "O2Micro OZ711E1", CB_O2MICRO),
	CB(0x71141217, "O2Micro OZ711M1", CB_O2MICRO),
	{0, "unknown", CB_UNKNOWN},
};
#undef CB

const isa_pnp_id pcic_ids[8] = {
	{pnp_eisa_id("AEI0218"), nullptr},
	{pnp_eisa_id("IBM3765"), nullptr},
	{pnp_eisa_id("PNP0E00"), nullptr},
	{pnp_eisa_id("PNP0E01"), nullptr},
	{pnp_eisa_id("PNP0E02"), nullptr},
	{pnp_eisa_id("PNP0E03"), nullptr},
	{pnp_eisa_id("SCM0469"), nullptr},
	{0, nullptr},
};

namespace {

// Bit n stands for IRQ n: 0xdeb8 allows 3, 4, 5, 7, 9 to 12, 14 and 15.
int pcic_intr_mask = 0xdeb8;

} // namespace

SYSCTL_NODE(_hw, OID_AUTO, pcic, CTLFLAG_RD, nullptr, "PCIC parameters");
SYSCTL_INT(_hw_pcic, OID_AUTO, intr_mask, CTLFLAG_RD, &pcic_intr_mask, 0,
    "Mask of allowable interrupts for this laptop.  The default is generally\n"
    "correct, but some laptops do not route all the IRQ pins to the bridge to\n"
    "save wires.  Sometimes you need a more restrictive mask because some of the\n"
    "hardware in your laptop may not have a driver so its IRQ might not be\n"
    "allocated.");

// The next bus number to hand out. cbb_assign_bus_numbers takes two per bridge.
int cbb_curr_bus_number = 2;

// Never returns null: an ID not in the table yields the closing row, with yc_id 0 and type
// CB_UNKNOWN, so callers test yc_id.
const yenta_chipinfo *
cbb_chipset(uint32_t id)
{
	const yenta_chipinfo *yc = yc_chipsets;
	while (yc->yc_id != 0 && yc->yc_id != id)
		yc++;
	return yc;
}

int
cbb_pci_match(uint32_t id, int baseclass, int subclass, int progif, const char **desc)
{
	const yenta_chipinfo *yc = cbb_chipset(id);
	if (yc->yc_id != 0) {
		*desc = yc->yc_name;
		return -20;
	}
	// A bridge missing from the table is still accepted by its class code (6, 7, 0), under a
	// generic name. On ENXIO desc is left as it was.
	if (baseclass == 6 && subclass == 7 && progif == 0) {
		*desc = "PCI-CardBus Bridge";
		return -20;
	}
	return ENXIO;
}

namespace {

// Configuration registers of the bridge.
enum : int {
	CBBR_COMMAND = 0x04,
	CBBR_LATENCY = 0x0d,
	CBBR_PRIBUS = 0x18,
	CBBR_SECBUS = 0x19,
	CBBR_SUBBUS = 0x1a,
	CBBR_CBLATENCY = 0x1b,
	CBBR_BRIDGECTRL = 0x3e,
	CBBR_LEGACY = 0x44,
};

// Reads, changes and writes back width bytes, so bits outside the given ones keep their value.
void
setb(cbb_cfg_io *cfg, int reg, uint32_t bits, int width)
{
	cfg->write(cfg->arg, reg, cfg->read(cfg->arg, reg, width) | bits, width);
}

void
clrb(cbb_cfg_io *cfg, int reg, uint32_t bits, int width)
{
	cfg->write(cfg->arg, reg, cfg->read(cfg->arg, reg, width) & ~bits, width);
}

} // namespace

void
cbb_chipinit(cbb_cfg_io *cfg, exca_softc *exca, int chiptype)
{
	// Only timers below 0x20 are raised; a larger value already set, such as 0x40, is kept.
	constexpr int latency_regs[] = {CBBR_CBLATENCY, CBBR_LATENCY};
	for (int reg : latency_regs)
		if (cfg->read(cfg->arg, reg, 1) < 0x20)
			cfg->write(cfg->arg, reg, 0x20, 1);
	setb(cfg, CBBR_COMMAND, 0x07, 2);	// I/O, memory, bus master
	// Comes before the bridge control register is read below, so the two bits cleared here stay
	// clear when that value is written back.
	if (chiptype == CB_RF5C46X)
		clrb(cfg, CBBR_BRIDGECTRL, 0x0800 | 0x1000, 2);
	else
		cfg->write(cfg->arg, CBBR_LEGACY, 0, 4);
	// No master aborts and no ISA interrupt routing; write posting on.
	uint32_t bc = cfg->read(cfg->arg, CBBR_BRIDGECTRL, 2);
	// Bits are cleared and set in a single write: 0x3a0 becomes 0x300 and then 0x700.
	cfg->write(cfg->arg, CBBR_BRIDGECTRL, (bc & ~uint32_t(0x20 | 0x80)) | 0x400, 2);

	switch (chiptype) {
	case CB_TI113X:
		setb(cfg, 0x91, 0x38, 1);
		clrb(cfg, 0x92, 0x06, 1);
		break;
	case CB_TI12XX: {
		uint32_t mfunc = cfg->read(cfg->arg, 0x8c, 4);
		uint32_t sysctl = cfg->read(cfg->arg, 0x80, 4);
		// A nonzero value is taken as already configured and kept. Only a zero one is replaced, by
		// 0x02 when bit 29 of register 0x80 is set and by 0x22 otherwise.
		if (mfunc == 0)
			cfg->write(cfg->arg, 0x8c, (sysctl & 0x20000000) ? 0x02 : 0x22, 4);
		cfg->write(cfg->arg, 0x84, 0, 4);
		break;
	}
	case CB_TI125X:
		cfg->write(cfg->arg, 0x84, 0, 4);
		break;
	case CB_TOPIC95:
	case CB_TOPIC97:
		if (chiptype == CB_TOPIC95) {
			setb(cfg, 0x90, 0x01, 4);
		} else {
			cfg->write(cfg->arg, 0x9c, 0, 1);
			setb(cfg, 0xa1, 0x01, 1);
		}
		cfg->write(cfg->arg, 0xa0, 0xf0, 1);
		cfg->write(cfg->arg, 0xa3, (cfg->read(cfg->arg, 0xa3, 4) | 0x80) & ~uint32_t(0x01),
		    4);
		break;
	case CB_O2MICRO:
		// The low four bits are preserved and the high four become 0xa: 0x35 turns into 0xa5.
		exca->putb(exca, EXCA_VENDOR_3A, uint8_t((exca->getb(exca, EXCA_VENDOR_3A) & 0x0f) |
		    0xa0));
		break;
	// The RF5C46X, RF5C47X, Cirrus and unknown types need only the common steps.
	default:
		break;
	}
	// Written whole rather than merged, so every other bit of the register is cleared.
	exca->putb(exca, EXCA_INTR, EXCA_INTR_ENABLE);
	exca->putb(exca, EXCA_CSC_INTR, 0);
	// Every CardBus window closed: base above limit.
	constexpr int window_bases[] = {0x1c, 0x24, 0x2c, 0x34};
	// Each register is a base with its limit four bytes on, so the pairs are 0x1c/0x20 up to
	// 0x34/0x38. Raising the base first closes the window before its limit changes.
	for (int reg : window_bases) {
		cfg->write(cfg->arg, reg, 0xffffffff, 4);
		cfg->write(cfg->arg, reg + 4, 0, 4);
	}
}

void
cbb_assign_bus_numbers(cbb_cfg_io *cfg, int pcibus)
{
	// A nonzero secondary bus means the bridge is already numbered; its numbers are kept and the
	// counter does not move.
	if (cfg->read(cfg->arg, CBBR_SECBUS, 1) != 0)
		return;
	// Buses behind the bridge need numbers above the bus it sits on. On bus 5 with the counter at
	// 2, the counter moves to 6, the secondary bus becomes 6, the subordinate 7, and the next
	// bridge starts from 8.
	if (cbb_curr_bus_number <= pcibus)
		cbb_curr_bus_number = pcibus + 1;
	if (cfg->read(cfg->arg, CBBR_PRIBUS, 1) != uint32_t(pcibus))
		cfg->write(cfg->arg, CBBR_PRIBUS, uint32_t(pcibus), 1);
	cfg->write(cfg->arg, CBBR_SECBUS, uint32_t(cbb_curr_bus_number), 1);
	cfg->write(cfg->arg, CBBR_SUBBUS, uint32_t(cbb_curr_bus_number + 1), 1);
	cbb_curr_bus_number += 2;
}

} // namespace kernel
