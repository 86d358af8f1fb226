#pragma once
// What the keyboard targets share: the keyboard "fuzzkbd", whose driver
// checks that the lock keys' LEDs stay lock bits, and the scan codes typed
// through the key translation with the sanity checks after every one.

#include <cstdint>
#include <cstdlib>

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbdreg.h"
#include "sys/timepps.h"

namespace kbd_fuzz {

using namespace kernel;

inline int
leds_ioctl(keyboard_t *, u_long cmd, void *data)
{
	if (cmd != KBIO_SET_LEDS)
		return ENOIOCTL;
	if (*static_cast<int *>(data) & ~LOCK_MASK)
		abort();
	return 0;
}

inline void
no_clear_state(keyboard_t *)
{
}

// kbd initialised and registered as a 101-key keyboard of "fuzzkbd".
inline void
register_keyboard(keyboard_t *kbd)
{
	static keyboard_switch_t sw{};
	sw.ioctl = leds_ioctl;
	sw.clear_state = no_clear_state;
	sw.get_fkeystr = genkbd_get_fkeystr;
	static keyboard_driver_t driver = {nullptr, "fuzzkbd", &sw, nullptr};
	(void)kbd_add_driver(&driver);
	kbd_init_struct(kbd, "fuzzkbd", KB_101, 0, 0, 0, 0);
	if (kbd_register(kbd) < 0)
		abort();
}

// The translation must stay sane after every byte: a prefix is one of the
// four, a pending accent names an accent, key actions are in their range,
// a function key's string fits its table (and, with the default maps,
// every function key the translation gives has one).
inline void
type(atkbd_state *st, keyboard_t *kbd, const uint8_t *p, size_t n, bool default_maps)
{
	for (size_t i = 0; i < n; i++) {
		int a = atkbd_scan_action(st, kbd, p[i]);
		if (st->prefix != 0 && st->prefix != 0xe0 && st->prefix != 0xe1 && st->prefix != 0x1d)
			abort();
		if (st->accents < 0 || st->accents > NUM_DEADKEYS)
			abort();
		if (a < 0 || a > 0xffff)
			abort();
		if ((a & SPCLKEY) && (a & FKEY)) {
			size_t len = 0;
			const u_char *s = genkbd_get_fkeystr(kbd, a & 0xff, &len);
			if ((s == nullptr && default_maps) || (s != nullptr && len > MAXFK))
				abort();
		}
		int c = atkbd_take_composed(st);
		if (c != NOKEY && c != ERRKEY && (c < 0 || c > 0xff))
			abort();
	}
}

} // namespace kbd_fuzz
