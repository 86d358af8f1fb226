#pragma once
// The entries of the null and zero devices.

#include "sys/types.h"

namespace kernel {

struct cdev;
struct thread;
struct uio;

constexpr int ZERO_REGION_SIZE = 4096;
constexpr u_long DIOCSKERNELDUMP = 0x80046485;	// set (here: clear) the dump device

// ZERO_REGION_SIZE zero bytes while the module is loaded.
extern char *zbuf;

// Consumes the whole request.
int null_write(cdev *dev, uio *uio, int ioflag);
// DIOCSKERNELDUMP, privileged: clears the dump device; anything else -3.
int null_ioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td);
// Zeros, at most ZERO_REGION_SIZE per copy, until the request is met.
int zero_read(cdev *dev, uio *uio, int ioflag);

} // namespace kernel
