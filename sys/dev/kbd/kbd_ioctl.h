// The keymap requests a program with a virtual terminal open may send:
// read and change a key, the whole keymap, the accents and the function
// keys. Changes that touch what the restriction level protects need the
// caller's privilege.
#pragma once

#include "dev/kbd/kbd_keymap.h"
#include "sys/types.h"

namespace kernel {

// The request argument of KMIO_GET_KEY and KMIO_SET_KEY.
struct keyarg_t {
	uint16_t keynum;
	keyent_t key;
};
static_assert(sizeof(keyarg_t) == 12);

// The request argument of KMIO_GET_FKEY and KMIO_SET_FKEY.
struct fkeyarg_t {
	uint16_t keynum;
	char keydef[MAXFK];
	char flen;
};
static_assert(sizeof(fkeyarg_t) == 20);

enum : u_long {
	KMIO_GET_KEYMAP = 0x4a026b06, KMIO_SET_KEYMAP = 0x8a026b07,
	KMIO_GET_KEY = 0xc00c6b0a, KMIO_SET_KEY = 0x800c6b0b,
	KMIO_GET_ACCENTS = 0x462a6b08, KMIO_SET_ACCENTS = 0x862a6b09,
	KMIO_GET_FKEY = 0xc0146b00, KMIO_SET_FKEY = 0xc0146b01,
};

// The restriction level (the sysctl hw.kbd.keymap_restrict_change):
// 1 by default, so that binding reboot, halt, the debugger and the other
// system actions to keys needs privilege.
extern int keymap_restrict_change;

// The keyboard's writable maps behind a translation state, and the
// state the console sets per screen: the mode (K_RAW, K_XLATE, K_CODE)
// and the lock bits, shown on the LEDs.
struct kbd_maps {
	keymap_t *keymap;
	accentmap_t *accentmap;
	fkeytab_t *fkeytab;
	int fkeytab_size;
	int *accents;		// the pending accent, cleared by a change
	int *mode;
	int *shiftstate;
	const kbd_xlate *kx;	// its set_leds
	// The next key action read without waiting (the kernel console's
	// polled input), NOKEY when none.
	int (*poll)(void *arg);
	void *poll_arg;
};

// One request: 0, an error, or ENOIOCTL for a command of another layer.
// priv(ctx) is the caller's privilege check (0 when privileged).
int kbd_keymap_ioctl(kbd_maps *maps, u_long cmd, void *data, int (*priv)(void *ctx), void *ctx);

} // namespace kernel
