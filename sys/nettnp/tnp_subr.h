#pragma once
// Helpers shared by the TNP, UDP-over-TNP and RDP code.

#include "sys/types.h"

namespace kernel {

struct mbuf;

// Prepends len bytes (in the leading space when it is writable, else in a
// new buffer) and grows the packet length; null (packet freed) on failure.
mbuf *tnp_mprepend(mbuf *m, int len);

} // namespace kernel
