// Fuzz target for the AT keyboard's scan codes: the bytes a keyboard
// sends, as the controller hands them over, through the key translation
// with the default US maps. The first byte picks the mode and the
// keyboard type. The translation state must stay sane after every byte:
// a prefix is one of the four, a pending accent names an accent, key
// actions are in their range.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbdreg.h"
#include "sys/timepps.h"
#include "fuzz_once.h"
#include "kbd_fuzz.h"

using namespace kernel;

namespace {

keymap_t keymap;
accentmap_t accents;
fkeytab_t fkeys[NUM_FKEYS];
keyboard_t kbd;

} // namespace

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
{
	static bool ready;
	if (!ready) {
		keymap = key_map;
		accents = accent_map;
		// A dead key, so that accents are reached.
		keymap.key[41].map[0] = F_ACC;
		keymap.key[41].spcl |= 0x80;
		kbd_fuzz::register_keyboard(&kbd);
		ready = true;
	}
	memcpy(fkeys, fkey_tab, sizeof(fkeys));
	kbd_set_maps(&kbd, &keymap, &accents, fkeys, NUM_FKEYS);
	memset(kbd.kb_lastact, 0, sizeof(kbd.kb_lastact));
	atkbd_state st{};
	st.mode = data[0] % 3;
	kbd.kb_type = (data[0] >> 2) % 3;
	kbd_fuzz::type(&st, &kbd, data + 1, size - 1, true);
}
