// The keyboard's client hook.

#include "dev/kbd/kbd_client.h"

namespace kernel {

namespace {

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

} // namespace kernel
