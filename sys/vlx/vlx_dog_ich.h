#pragma once
// The branch routers' watchdog: the TCO timer of the I/O controller hub,
// in its ICH4 style (8-bit timer, no-reboot bit in the LPC bridge) and its
// ICH6 style (16-bit timer, no-reboot bit in the root-complex block), and
// the NMI check that survives the first timeouts of a boot or a reboot.

#include "sys/types.h"

namespace kernel {

// The TCO register block in I/O space: the power-management base + 0x60;
// 0 until first use.
extern uint32_t tco_iobase;

// How the watchdog reaches the chipset: the LPC bridge the BIOS step
// recorded, the LPC function at 0:1f.0, and device windows. The PCI
// implementation is the default; host tests install a model.
struct tco_chipset {
	bool (*bridge_present)();
	uint32_t (*bridge_read)(int reg, int width);
	void (*bridge_write)(int reg, uint32_t value, int width);
	uint32_t (*lpc_read)(int reg, int width);
	void *(*map_window)(uint32_t pa, uint32_t len);	// null when it cannot
	void (*unmap_window)(void *va, uint32_t len);
};
extern const tco_chipset *tco_chipset_ops;

// Set, where no firmware turns the first expiry into an NMI, by whatever
// stands in for it before it raises the NMI: the NMI check takes it as
// the control register's "NMI now" and clears it.
extern volatile int tco_nmi_now_raised;

void re_sellow_dog_drvinit();
void re_dunmel_dog_drvinit();
void re_rk570_dog_drvinit();
void re_sellow_dogreset(int n);
void re_dunmel_dogreset(int n);
void re_rk570_dogreset(int n);
int re_sellow_panic_on_wdog_timeout(int *fired);
int re_rk570_panic_on_wdog_timeout(int *fired);

// Forgets the TCO block and the timeout counts (host tests).
void tco_reset_state();

} // namespace kernel
