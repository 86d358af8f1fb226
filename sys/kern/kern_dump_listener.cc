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
	for (dump_listener_t &slot : dump_listeners) {
		if (slot == nullptr) {
			slot = listener;
			return 0;
		}
	}
	return ENOMEM;
}

void
dump_report(int starting, int reason)
{
	for (dump_listener_t l : dump_listeners)
		if (l != nullptr)
			l(starting, reason);
}

} // namespace kernel
