// The listeners a live kernel dump tells when it starts and ends, so that
// subsystems can hold their state still while it is copied.

#include "sys/errno.h"
#include "sys/kerneldump.h"

namespace kernel {

static dump_listener_t dump_listeners[DUMP_LISTENERS_MAX];

int
dump_listener_register(dump_listener_t listener)
{
	if (listener == nullptr)
		return EINVAL;
	int free_slot = -1;
	for (int i = 0; i < DUMP_LISTENERS_MAX; i++) {
		if (dump_listeners[i] == listener)
			return 0;
		if (dump_listeners[i] == nullptr && free_slot < 0)
			free_slot = i;
	}
	if (free_slot < 0)
		return ENOSPC;
	dump_listeners[free_slot] = listener;
	return 0;
}

void
dump_listeners_notify(int event, int flags)
{
	for (dump_listener_t l : dump_listeners)
		if (l != nullptr)
			l(event, flags);
}

} // namespace kernel
