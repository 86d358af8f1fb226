// The AT keyboard's scan codes (set 1, as the controller translates
// them) into key codes and key actions: the 0xe0 and 0xe1 prefixes fold
// into codes 89-111, and digits typed on the keypad with the left alt
// held compose a character.
#pragma once

#include "dev/kbd/kbd_keymap.h"

namespace kernel {

// Keyboard types.
enum : int { KB_OTHER = 0, KB_84 = 1, KB_101 = 2 };
// Modes.
enum : int { K_RAW = 0, K_XLATE = 1, K_CODE = 2 };

struct atkbd_state {
	int mode = K_XLATE;
	int flags = 0;		// COMPOSE
	int shiftstate = 0;
	int accents = 0;
	u_int composed = 0;
	u_char prefix = 0;
	int type = KB_101;
};

enum : int { ATKBD_COMPOSE = 0x1 };

// One scan code in: the key action it completes (a scan code in raw
// mode, a key code in code mode), or NOKEY when it completes none.
int atkbd_scan_action(atkbd_state *st, kbd_xlate *kx, int scancode);
// A composed character waiting once composition has ended, or NOKEY.
int atkbd_take_composed(atkbd_state *st);

} // namespace kernel
