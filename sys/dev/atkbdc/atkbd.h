// The AT keyboard on the i8042 controller, registered with the keyboard
// registry as "atkbd". Unit 0 is the console keyboard, set up from static
// storage before the bus attaches.
#pragma once

#include "dev/kbd/kbdreg.h"

namespace kernel {

// Configuration flags (the device's "flags" hint).
enum : int {
	KB_CONF_FAIL_IF_NO_KBD = 0x1, KB_CONF_NO_RESET = 0x2, KB_CONF_ALT_SCANSET = 0x4,
	KB_CONF_NO_PROBE_TEST = 0x8,
};

// The keyboard commands.
enum : int {
	KBDC_SET_LEDS = 0xed, KBDC_ECHO = 0xee, KBDC_SET_SCANCODE_SET = 0xf0,
	KBDC_SEND_DEV_ID = 0xf2, KBDC_SET_TYPEMATIC = 0xf3, KBDC_ENABLE_KBD = 0xf4,
};

extern keyboard_switch_t atkbdsw;

int atkbd_probe_unit(int unit, int ctlr, int irq, int flags);
int atkbd_attach_unit(int unit, keyboard_t **kbdp, int ctlr, int irq, int flags);

// The typematic rate byte nearest below the delay and period (ms).
int typematic(int delay, int rate);
int typematic_delay(int byte);
int typematic_rate(int byte);

} // namespace kernel
