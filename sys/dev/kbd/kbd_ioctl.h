// The keymap requests a program with a virtual terminal open may send:
// read and change a key, the whole keymap, the accents and the function
// keys (served by genkbd_commonioctl). Changes that touch what the
// restriction level protects need the caller's privilege.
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

} // namespace kernel
