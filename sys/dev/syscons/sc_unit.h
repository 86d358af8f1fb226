// The console's units, its instance by unit, adapter or keyboard, and the
// values the BIOS leaves for it.
#pragma once

#include "sys/cons.h"
#include "sys/types.h"

namespace kernel {

struct cdev;
struct keyboard_t;
struct sc_softc;
struct video_adapter_t;

constexpr int SC_MAX_UNITS = 16;		// hinted units looked at
constexpr int SC_KERNEL_CONSOLE = 0x200;	// flag: the kernel console's unit
constexpr int SC_CONSOLECTL_MINOR = 255;

// The kernel console's unit, -1 while there is none.
extern int sc_console_unit;
// The instance's keyboard: its registry index, -1 for none.
extern int sc_keyboard;

// The hinted unit to serve as the kernel console: the first enabled unit
// placed on a bus whose flags carry SC_KERNEL_CONSOLE, else the first
// enabled placed unit. CN_INTERNAL with its unit and flags, or CN_DEAD
// (unit -1) when no unit is placed.
int sc_get_cons_priority(int *unit, int *flags);
// The highest unit of the "sc" device class, -1 for none.
int sc_max_unit();
// The unit of a terminal node: "consolectl" belongs to the kernel
// console's unit; -1 for a node of no unit.
int scdevtounit(cdev *dev);
// The instance serving unit (SC_KERNEL_CONSOLE in flags: the kernel
// console's instance); the unit is stored. Null for a negative unit or
// one the instance does not serve.
sc_softc *sc_get_softc(int unit, int flags);
// The instance using the adapter and the keyboard (null matches any);
// null when none.
sc_softc *sc_find_softc(const video_adapter_t *adp, const keyboard_t *kbd);

struct sc_bios_values {
	int cursor_start;	// line
	int cursor_end;
	int shift_state;	// CLKED, NLKED, SLKED
	int bell_pitch;		// Hz
};
// The BIOS data area's cursor end and start lines and keyboard flag byte.
void sc_decode_bios_values(u_char cursor_end, u_char cursor_start, u_char kbd_flags,
			   sc_bios_values *v);
void sc_get_bios_values(sc_bios_values *v);

} // namespace kernel
