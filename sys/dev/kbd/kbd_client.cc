// The keyboard's client hook.

#include "dev/kbd/kbd_client.h"
#include "dev/kbd/atkbd_scan.h"

namespace kernel {

namespace {

// Connects the console to its keyboard through two pointers: the client that receives key actions,
// and the record through which mode, locks and polling are reached. Both start null, and the calls
// check for that.
const kbd_client *client;
kbd_maps *console_maps;

} // namespace

void
kbd_set_client(const kbd_client *c)
{
	client = c;
}

void
kbd_deliver(int action, const kbd_xlate *kx)
{
	const kbd_client *c = client;
	if (c != nullptr && c->key != nullptr)
		c->key(c->arg, action, kx);
}

void
kbd_set_maps(kbd_maps *maps)
{
	console_maps = maps;
}

kbd_maps *
kbd_get_maps()
{
	return console_maps;
}

int
kbd_get_mode()
{
	return console_maps != nullptr ? *console_maps->mode : -1;
}

void
kbd_set_mode(int mode)
{
	// A mode outside K_RAW to K_CODE is dropped silently.
	if (console_maps != nullptr && mode >= K_RAW && mode <= K_CODE)
		*console_maps->mode = mode;
}

int
kbd_get_locks()
{
	return console_maps != nullptr ? *console_maps->shiftstate & LOCK_MASK : -1;
}

int
kbd_poll()
{
	if (console_maps == nullptr || console_maps->poll == nullptr)
		return -1;
	return console_maps->poll(console_maps->poll_arg);
}

void
kbd_set_locks(int locks)
{
	if (console_maps == nullptr)
		return;
	// Replaces just the lock bits, so modifiers held down at the moment survive. The state changes
	// before the LEDs are told.
	int *st = console_maps->shiftstate;
	*st = (*st & ~LOCK_MASK) | (locks & LOCK_MASK);
	const kbd_xlate *kx = console_maps->kx;
	if (kx != nullptr && kx->set_leds != nullptr)
		kx->set_leds(kx->arg, locks & LOCK_MASK);
}

} // namespace kernel
