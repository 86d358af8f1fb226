// The keyboard's client: the console installs a hook at attach, and the
// keyboard drivers hand it every key action they read. Without a client
// the actions are read and dropped, so the controller never stalls.
#pragma once

#include "dev/kbd/kbd_ioctl.h"
#include "dev/kbd/kbd_keymap.h"

namespace kernel {

struct kbd_client {
	// A key action of the keyboard whose translation state is kx.
	void (*key)(void *arg, int action, const kbd_xlate *kx);
	void *arg;
};

void kbd_set_client(const kbd_client *client);
void kbd_deliver(int action, const kbd_xlate *kx);

// The console keyboard's maps, for the keymap requests; null until a
// keyboard attaches.
void kbd_set_maps(kbd_maps *maps);
kbd_maps *kbd_get_maps();

// The console keyboard's mode and lock bits (LOCK_MASK); without a
// keyboard the getters give -1 and the setters do nothing.
int kbd_get_mode();
void kbd_set_mode(int mode);
int kbd_get_locks();
void kbd_set_locks(int locks);
// A key action read by polling, -1 without a keyboard.
int kbd_poll();

} // namespace kernel
