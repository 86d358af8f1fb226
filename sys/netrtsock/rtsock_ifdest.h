#pragma once
// Interface-destination messages (type 18, encoded form): daemons read an
// address by the prefix of its destination route, or move its group's
// destination state up or down.

#include "idl/ifdest_idl.h"
#include "netrtsock/rtsock_var.h"

namespace kernel {

struct ifa;

constexpr uint8_t RTS_IFDEST_TYPE = 18, RTS_IFDEST_VERSION = 89;

// The destination message of the address, appended to the list: 0, or 12
// when its fixed part cannot be had. A name or prefix without room goes
// out empty.
int rts_ifdstmput(int op, uint32_t seq, ifa *a, mbuf **chain);
int rts_ifdstmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
