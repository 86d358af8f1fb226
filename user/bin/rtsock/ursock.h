/*
 * A test program's routing socket and the two options it sets: the
 * report-flags filter (two 32-bit halves) and the asynchronous mode.
 */
#ifndef URSOCK_H
#define URSOCK_H

#include "rtsock_client.h"
#include "ulib.h"

static inline int
rsock(void)
{
	return syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
}

static inline int
setflags(int s, unsigned int lo, unsigned int hi)
{
	unsigned int v[2] = {lo, hi};
	return syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, v, 8);
}

static inline int
setmode(int s, unsigned int mode)
{
	return syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_ASYNC_MODE, &mode, 4);
}

#endif
