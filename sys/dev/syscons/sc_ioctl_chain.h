// A request on a virtual terminal is offered to a chain of handlers in
// order; each answers ENOIOCTL (-3) for a request that is not its own,
// and the first other answer is the request's.
#pragma once

#include "sys/timepps.h"
#include "sys/types.h"

namespace kernel {

struct thread;
struct tty;

using sc_ioctl_t = int(tty *tp, u_long cmd, void *data, int flag, thread *td);

// An optional handler ahead of all others (none is set in this system).
extern sc_ioctl_t *sc_user_ioctl;

// The first answer other than ENOIOCTL of the handlers (null ones
// skipped), or ENOIOCTL.
inline int
sc_ioctl_chain(sc_ioctl_t *const *handlers, int n, tty *tp, u_long cmd, void *data, int flag,
	       thread *td)
{
	for (int i = 0; i < n; i++) {
		if (handlers[i] == nullptr)
			continue;
		int error = handlers[i](tp, cmd, data, flag, td);
		if (error != ENOIOCTL)
			return error;
	}
	return ENOIOCTL;
}

} // namespace kernel
