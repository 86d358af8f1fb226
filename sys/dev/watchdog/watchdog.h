#pragma once
// The watchdog request word and the handler contract of "watchdog_list".

#include "sys/types.h"

namespace kernel {

struct cdev;
struct thread;

enum : u_int {
	WD_INTERVAL = 0x000000ff,	// timeout code; 0 stops the watchdogs
	WD_PASSIVE = 0x00400000,
	WD_ACTIVE = 0x08000000,
};
constexpr u_long WDIOCPATPAT = 0x8004572a;

// A handler of "watchdog_list" is called with its argument, the request
// word and the result; one that serves the request sets the result (45,
// EOPNOTSUPP, until someone does).
using watchdog_fn = void (*)(void *arg, u_int cmd, int *error);

int wd_ioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td);

} // namespace kernel
