#pragma once
// The opaque-query family of the routing socket (type 79, plain).

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

int rts_async_opaqueproc(void *message, mbuf **reply, rtcb *cb);

// The modem driver's way in for the daemons' modem commands (subtype 7):
// the driver installs its modem_rts_async_opaque_handler here when it
// attaches; a kernel without it refuses those requests. The handler gets
// the payload and its length (at least the 12-byte head), reads nothing
// beyond them and returns the request's error.
using rts_async_opaque_modem_fn = int (*)(const uint8_t *payload, uint32_t len);
extern rts_async_opaque_modem_fn rts_async_opaque_modem;

} // namespace kernel
