#pragma once
// ESP input over IPv4: the SA by SPI, the replay window, the ICV checked
// in constant time before anything is decrypted, the payload decrypted in
// place and its trailer removed; the inner packet goes back through IPv4
// input (tunnel) or to its protocol (transport).

#include "sys/types.h"

namespace kernel {

struct mbuf;

// Consumes the packet whose ESP header is at off.
void esp4_input(mbuf *m, int off);

} // namespace kernel
