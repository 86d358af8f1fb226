#pragma once
// The opaque-query family of the routing socket (type 79, plain).

namespace kernel {

struct mbuf;
struct rtcb;

int rts_async_opaqueproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
