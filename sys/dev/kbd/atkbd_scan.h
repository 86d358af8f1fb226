// The AT keyboard's scan codes (set 1, as the controller translates
// them) into key codes and key actions: the 0xe0 and 0xe1 prefixes fold
// into codes 89-111, and digits typed on the keypad with the left alt
// held compose a character.
#pragma once

#include "dev/kbd/kbd_keymap.h"

namespace kernel {

struct atkbdc_handle;

// The AT keyboard's state, the keyboard record's driver data (and the
// format of its get-state and set-state operations).
struct atkbd_state {
	atkbdc_handle *kbdc;
	int mode;		// K_RAW, K_XLATE, K_CODE
	int flags;		// ATKBD_COMPOSE
	int polling;		// poll requests
	int shiftstate;
	int accents;		// the pending dead key, 0 none
	u_int composed;		// the number typed on the keypad so far
	u_char prefix;		// 0, 0xe0, 0xe1 or 0x1d
};
static_assert(sizeof(atkbd_state) == 32);

enum : int { ATKBD_COMPOSE = 0x1 };

// One scan code in: the key action it completes (a scan code in raw
// mode, a key code in code mode), or NOKEY when it completes none.
// The keyboard type comes from the keyboard record.
int atkbd_scan_action(atkbd_state *st, keyboard_t *kbd, int scancode);
// A composed character waiting once composition has ended, or NOKEY.
int atkbd_take_composed(atkbd_state *st);

} // namespace kernel
