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

using namespace kernel;

namespace {

keymap_t keymap;
accentmap_t accents;
fkeytab_t fkeys[NUM_FKEYS];
keyboard_t kbd;

// The keyboard's driver: the lock keys' LEDs must stay lock bits.
int
fuzz_ioctl(keyboard_t *, u_long cmd, void *data)
{
	if (cmd != KBIO_SET_LEDS)
		return ENOIOCTL;
	if (*static_cast<int *>(data) & ~LOCK_MASK)
		abort();
	return 0;
}

void
fuzz_clear_state(keyboard_t *)
{
}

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
		static keyboard_switch_t sw{};
		sw.ioctl = fuzz_ioctl;
		sw.clear_state = fuzz_clear_state;
		static keyboard_driver_t driver = {nullptr, "fuzzkbd", &sw, nullptr};
		(void)kbd_add_driver(&driver);
		kbd_init_struct(&kbd, "fuzzkbd", KB_101, 0, 0, 0, 0);
		if (kbd_register(&kbd) < 0)
			abort();
		ready = true;
	}
	memcpy(fkeys, fkey_tab, sizeof(fkeys));
	kbd_set_maps(&kbd, &keymap, &accents, fkeys, NUM_FKEYS);
	memset(kbd.kb_lastact, 0, sizeof(kbd.kb_lastact));
	atkbd_state st{};
	st.mode = data[0] % 3;
	kbd.kb_type = (data[0] >> 2) % 3;
	for (size_t i = 1; i < size; i++) {
		int a = atkbd_scan_action(&st, &kbd, data[i]);
		if (st.prefix != 0 && st.prefix != 0xe0 && st.prefix != 0xe1 && st.prefix != 0x1d)
			abort();
		if (st.accents < 0 || st.accents > NUM_DEADKEYS)
			abort();
		if (a < 0 || a > 0xffff)
			abort();
		if ((a & SPCLKEY) && (a & FKEY)) {
			size_t len = 0;
			const u_char *s = genkbd_get_fkeystr(&kbd, a & 0xff, &len);
			if (s == nullptr || len > MAXFK)
				abort();
		}
		int c = atkbd_take_composed(&st);
		if (c != NOKEY && c != ERRKEY && (c < 0 || c > 0xff))
			abort();
	}
}
