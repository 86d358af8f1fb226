#pragma once
// The board services the machine layer calls. No board model is built
// yet: each answers as a board without the feature does.

namespace kernel {

// Makes the current boot device the next one, where the board can select
// boot devices (none here can).
void vlhost_nextboot_current();

// Panics "Hardware watchdog timeout NMI" when the board's watchdog raised
// the current NMI; 0 when it did not; the board's error when it cannot
// tell.
int panic_on_watchdog_timeout();

// Records why the board reboots (2: reset from the debugger) where the
// board keeps a reason in its CMOS; this board keeps none.
void write_cmos_reboot_reason(int reason);

} // namespace kernel
