#pragma once
// The PCI-CardBus bridge chips the bridge driver knows, what their
// initialisation writes to a bridge, and the bus numbers a bridge the
// firmware left unnumbered is given.

#include <cstdint>

#include "dev/exca/excavar.h"
#include "isa/isavar.h"

namespace kernel {

// Chipset types.
enum : int { CB_UNKNOWN = 0, CB_TI113X = 1, CB_TI12XX = 2, CB_TI125X = 3, CB_RF5C47X = 4,
	CB_RF5C46X = 5, CB_CIRRUS = 6, CB_TOPIC95 = 7, CB_TOPIC97 = 8, CB_O2MICRO = 9 };

struct yenta_chipinfo {
	uint32_t yc_id;		// device << 16 | vendor; 0 ends the table
	const char *yc_name;
	int yc_chiptype;	// CB_*
};
extern const yenta_chipinfo yc_chipsets[52];

// The first row with id, or the table's end row ("unknown", CB_UNKNOWN).
const yenta_chipinfo *cbb_chipset(uint32_t id);
// The PCI probe's verdict: -20 with the description for a known chip or
// any CardBus bridge by class, else 6.
int cbb_pci_match(uint32_t id, int baseclass, int subclass, int progif, const char **desc);

// Configuration space of the bridge.
struct cbb_cfg_io {
	void *arg;
	uint32_t (*read)(void *arg, int reg, int width);
	void (*write)(void *arg, int reg, uint32_t value, int width);
};

// Brings the bridge to a known state (attach and resume): latency
// timers, command bits, legacy I/O off, bridge control, the chipset's
// own registers, the socket's interrupt set-up and every CardBus window
// closed.
void cbb_chipinit(cbb_cfg_io *cfg, exca_softc *exca, int chiptype);

// The next free CardBus bus number, system-wide.
extern int cbb_curr_bus_number;
// Numbers the bridge on PCI bus pcibus when its firmware did not.
void cbb_assign_bus_numbers(cbb_cfg_io *cfg, int pcibus);

// The ISA plug-and-play identifiers of PC Card controllers.
extern const isa_pnp_id pcic_ids[8];

} // namespace kernel
