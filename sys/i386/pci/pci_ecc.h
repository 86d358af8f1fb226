#pragma once
// Memory-controller error reporting: while host bridges are identified, the
// set-up of a known memory controller makes multi-bit memory errors reach
// the processor as an NMI and installs the controller's check, which the
// NMI handler calls on a memory parity error.

#include "sys/types.h"

namespace kernel {

// The last report of a multi-bit error, the flag through which the trap
// handler panics with it, and the number of such errors seen.
constexpr int VLX_ECCMBE_BUFSIZE = 160;
extern char vlx_re_eccmbe_buf[VLX_ECCMBE_BUFSIZE];
extern int vlx_re_eccmbe_nmi;
extern int vlx_re_eccmbecount;

// The check routine of the controller found; null when there is none.
extern void (*ecc_mbe_check)();

// The controller whose set-up ran: the check routines read and write only it.
struct ecc_cfg {
	int bus, slot, func;
};
extern ecc_cfg cfg_save;

// Clears the report buffer: done at the start of every identification call.
void ecc_identify_start();
// Runs the set-up, or the data-integrity report, of the memory controller
// with this identifier; nothing for other devices. busnum is the bus the
// host bridge leads to.
void ecc_setup(int bus, int slot, int func, uint32_t id, int busnum);

} // namespace kernel
