// The kqueue and kevent system calls: user copies of the change and event
// lists around the kernel halves.

#include "sys/event_syscalls.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/time.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

// The user's lists, advanced as records move.
int
kevent_copyout(void *arg, struct kevent *kevp, int count)
{
	auto *uap = static_cast<kevent_args *>(arg);
	int error = copyout(kevp, uap->eventlist, size_t(count) * sizeof(struct kevent));
	if (error == 0)
		uap->eventlist += count;
	return error;
}

int
kevent_copyin(void *arg, struct kevent *kevp, int count)
{
	auto *uap = static_cast<kevent_args *>(arg);
	int error = copyin(uap->changelist, kevp, size_t(count) * sizeof(struct kevent));
	if (error == 0)
		uap->changelist += count;
	return error;
}

} // namespace

int
kqueue(thread *td, kqueue_args *)
{
	int fd;
	if (int error = kqueue_create(td, &fd, nullptr))
		return error;
	td->td_retval[0] = fd;
	return 0;
}

int
kevent(thread *td, kevent_args *uap)
{
	timespec ts;
	const timespec *tsp = nullptr;
	if (uap->timeout != nullptr) {
		if (int error = copyin(uap->timeout, &ts, sizeof(ts)))
			return error;
		tsp = &ts;
	}
	kevent_copyops k_ops = {uap, kevent_copyout, kevent_copyin};
	return kern_kevent(td, uap->fd, uap->nchanges, uap->nevents, &k_ops, tsp);
}

} // namespace kernel
