// Which PCI functions the 8255x driver serves, and what each is called.

#include "dev/fxp/if_fxpvar.h"

namespace kernel {

namespace {

// Names the PCI functions the driver serves and derives from the chip's identity how it is driven.
// fxp_ident is a plain table search whose null result means the function is not served.
// fxp_chip_facts needs sc->revision set and fills in the flags, frame area size, transmit command
// and segment limit; fxp_alloc_dma and fxp_build_config depend on these, so it has to run before
// them.
struct fxp_ident_entry {
	uint16_t devid;
	int16_t revid;	// -1: any
	const char *name;
};

// The first match wins: the revision-specific entries of 0x1229 come
// before its catch-all.
constexpr fxp_ident_entry fxp_ident_table[] = {
	{0x1029, -1, "Intel 82559 PCI/CardBus Pro/100"},
	{0x1030, -1, "Intel 82559 Pro/100 Ethernet"},
	{0x1031, -1, "Intel 82801CAM (ICH3) Pro/100 VE Ethernet"},
	{0x1032, -1, "Intel 82801CAM (ICH3) Pro/100 VE Ethernet"},
	{0x1033, -1, "Intel 82801CAM (ICH3) Pro/100 VM Ethernet"},
	{0x1034, -1, "Intel 82801CAM (ICH3) Pro/100 VM Ethernet"},
	{0x1035, -1, "Intel 82801CAM (ICH3) Pro/100 Ethernet"},
	{0x1036, -1, "Intel 82801CAM (ICH3) Pro/100 Ethernet"},
	{0x1037, -1, "Intel 82801CAM (ICH3) Pro/100 Ethernet"},
	{0x1038, -1, "Intel 82801CAM (ICH3) Pro/100 VM Ethernet"},
	{0x1039, -1, "Intel 82801DB (ICH4) Pro/100 VE Ethernet"},
	{0x103A, -1, "Intel 82801DB (ICH4) Pro/100 Ethernet"},
	{0x103B, -1, "Intel 82801DB (ICH4) Pro/100 VM Ethernet"},
	{0x103C, -1, "Intel 82801DB (ICH4) Pro/100 Ethernet"},
	{0x103D, -1, "Intel 82801DB (ICH4) Pro/100 VE Ethernet"},
	{0x103E, -1, "Intel 82801DB (ICH4) Pro/100 VM Ethernet"},
	{0x1050, -1, "Intel 82801BA (D865) Pro/100 VE Ethernet"},
	{0x1051, -1, "Intel 82562ET (ICH5/ICH5R) Pro/100 VE Ethernet"},
	{0x1059, -1, "Intel 82551QM Pro/100 M Mobile Connection"},
	{0x1064, -1, "Intel 82562EZ (ICH6)"},
	{0x1068, -1, "Intel 82801FBM (ICH6-M) Pro/100 VE Ethernet"},
	{0x1069, -1, "Intel 82562EM/EX/GX Pro/100 Ethernet"},
	{0x1092, -1, "Intel Pro/100 VE Network Connection"},
	{0x1209, -1, "Intel 82559ER Embedded 10/100 Ethernet"},
	{0x1229, 0x01, "Intel 82557 Pro/100 Ethernet"},
	{0x1229, 0x02, "Intel 82557 Pro/100 Ethernet"},
	{0x1229, 0x03, "Intel 82557 Pro/100 Ethernet"},
	{0x1229, 0x04, "Intel 82558 Pro/100 Ethernet"},
	{0x1229, 0x05, "Intel 82558 Pro/100 Ethernet"},
	{0x1229, 0x06, "Intel 82559 Pro/100 Ethernet"},
	{0x1229, 0x07, "Intel 82559 Pro/100 Ethernet"},
	{0x1229, 0x08, "Intel 82559 Pro/100 Ethernet"},
	{0x1229, 0x09, "Intel 82559ER Pro/100 Ethernet"},
	{0x1229, 0x0c, "Intel 82550 Pro/100 Ethernet"},
	{0x1229, 0x0d, "Intel 82550 Pro/100 Ethernet"},
	{0x1229, 0x0e, "Intel 82550 Pro/100 Ethernet"},
	{0x1229, 0x0f, "Intel 82551 Pro/100 Ethernet"},
	{0x1229, 0x10, "Intel 82551 Pro/100 Ethernet"},
	{0x1229, -1, "Intel 82557/8/9 Pro/100 Ethernet"},
	{0x2449, -1, "Intel 82801BA/CAM (ICH2/3) Pro/100 Ethernet"},
	{0x27DC, -1, "Intel 82801GB (ICH7) 10/100 Ethernet"},
};
// Adding or removing a table row means changing this count too.
static_assert(sizeof(fxp_ident_table) / sizeof(fxp_ident_table[0]) == 41);

} // namespace

const char *
fxp_ident(uint16_t vendor, uint16_t device, int revision)
{
	if (vendor != 0x8086)
		return nullptr;
	// Device 0x1229 with revision 8 stops at its own row; revision 0x0b has none and falls through
	// to the catch-all name. The strings are literals, so the caller must not free them.
	for (const fxp_ident_entry &e : fxp_ident_table)
		if (e.devid == device && (e.revid == revision || e.revid == -1))
			return e.name;
	return nullptr;
}

void
fxp_chip_facts(fxp_softc *sc, uint16_t device, bool mwi, int cachelnsz)
{
	sc->flowcontrol_off = 1;
	if (sc->revision == 1) {
		sc->flags |= FXP_FLAG_SAVE_BAD;	// an 82557
	} else {
		// Memory write and invalidate moves whole cache lines, so a line size of zero rules it out
		// even when mwi is set.
		if (mwi && cachelnsz != 0)
			sc->flags |= FXP_FLAG_MWI_ENABLE;
		// EXT_TXCB also decides where fxp_init_body points each block's buffer descriptor array.
		sc->flags |= FXP_FLAG_EXT_TXCB | FXP_FLAG_LONG_PKT_EN;
	}
	// 82550 and 82551: the extended frame area and the checksum transmit.
	// An 82559ER (device 0x1209) has neither, whatever revision it shows.
	if (sc->revision >= 12 && sc->revision <= 16 && device != 0x1209) {
		// Revision 13 of device 0x1229 comes here; revision 13 of 0x1209, or revision 9 of either,
		// takes the plain layout below.
		sc->rfa_size = FXP_RFA_EXT_SIZE;
		sc->tx_cmd = FXP_CB_COMMAND_IPCBXMIT;
		sc->flags |= FXP_FLAG_EXT_RFA;
	} else {
		sc->rfa_size = int(sizeof(fxp_rfa));
		sc->tx_cmd = FXP_CB_COMMAND_XMIT;
	}
	// Read after the flag is settled above: chips with the extended frame area get one segment
	// fewer per packet.
	sc->maxtxseg = (sc->flags & FXP_FLAG_EXT_RFA) ? FXP_NTXSEG - 1 : FXP_NTXSEG;
}

} // namespace kernel
