#pragma once
// The "ixp" device's ioctl commands (group 'x'); the argument is one int,
// the slot unless noted, and carries the answer back where noted.

#include "sys/types.h"

namespace kernel {

constexpr u_long PFPC_IOC_RLOCK = 0xc0047801;		// out: 1 already a reader
constexpr u_long PFPC_IOC_WLOCK = 0xc0047802;		// out: 1 already the writer
constexpr u_long PFPC_IOC_COND_RLOCK = 0xc0047803;	// out: 1 attempted, 0 refused
constexpr u_long PFPC_IOC_RELEASE = 0xc0047804;
constexpr u_long PFPC_IOC_SET_RELOAD = 0xc0047805;
constexpr u_long PFPC_IOC_CLR_RELOAD = 0xc0047806;
constexpr u_long PFPC_IOC_CLEANUP = 0xc0047807;		// argument ignored
constexpr u_long PFPC_IOC_LOG = 0xc0047808;		// a value to print
constexpr u_long PFPC_IOC_REQ_UNLOCK = 0xc0047809;
constexpr u_long PFPC_IOC_GET_UNLOCK_REQ = 0xc004780a;	// out: the count
constexpr u_long PFPC_IOC_SET_INFO = 0xc008780b;	// slot, clean-up local address

// Start-up: the records, the GPIO hooks, the exit handler and the node.
void pfpc_init(void *);

} // namespace kernel
