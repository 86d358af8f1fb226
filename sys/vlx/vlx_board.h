#pragma once
// The board services the machine layer and the kernel core call; each
// goes through the descriptor and answers as a board without the feature
// before identification.

namespace kernel {

// At reset: the current boot device becomes the next one, on boards that
// ask for it (RE_F_NEXTBOOT_CURRENT).
void vlhost_nextboot_current();

// The NMI check of the board's watchdog: non-zero when the watchdog raised
// the current NMI (the board's check panics first where it can).
int panic_on_watchdog_timeout();

// Records why the board reboots (2: reset from the debugger) where the
// board keeps a reason in its CMOS.
void write_cmos_reboot_reason(int reason);

} // namespace kernel
