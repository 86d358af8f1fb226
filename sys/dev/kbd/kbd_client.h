// The console's keyboard, as the rest of the console sees it: the
// keyboard the console allocated from the registry (the console's
// keyboard input defines these). Without a keyboard the getters give -1
// or null and the setters do nothing.
#pragma once

#include "dev/kbd/kbd_ioctl.h"
#include "dev/kbd/kbd_keymap.h"

namespace kernel {

using kbd_maps = keyboard_t;

// The console's keyboard, null without one.
kbd_maps *kbd_get_maps();

void kbd_set_mode(int mode);
// The lock bits (LOCK_MASK), shown on the LEDs.
int kbd_get_locks();
void kbd_set_locks(int locks);
// A character for the kernel console read without waiting, -1 when none.
int kbd_poll();

// A request the console passes on to its keyboard: 0, an error, or
// ENOIOCTL for a command of another layer. Changes of the keymap check
// the calling thread's privilege.
int kbd_keymap_ioctl(kbd_maps *kbd, u_long cmd, void *data, int (*priv)(void *ctx), void *ctx);

} // namespace kernel
