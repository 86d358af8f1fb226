#pragma once
// The event-queue system calls. Their names are also the record names of
// sys/event.h, which they hide: include this only where the calls are
// defined or entered in the table.

#include "sys/event.h"
#include "sys/user_ptr.h"

namespace kernel {

// System calls.
struct kqueue_args { int dummy; };
struct kevent_args {
	int fd;
	user_ptr<const struct kevent> changelist;
	int nchanges;
	user_ptr<struct kevent> eventlist;
	int nevents;
	user_ptr<const timespec> timeout;
};
[[nodiscard]] int kqueue(thread *td, kqueue_args *uap);
[[nodiscard]] int kevent(thread *td, kevent_args *uap);

} // namespace kernel
