#pragma once
// ESP input: the SA by SPI, the replay window, the ICV checked in
// constant time before anything is decrypted, the payload decrypted in
// place and its trailer removed; the inner packet goes back through its
// family's input (tunnel) or to its protocol (transport).

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sockaddr;

// Consumes the IPv4 packet whose ESP header is at off.
void esp4_input(mbuf *m, int off);

// The IPv6 header walk's input (the hook of protocol row 50): the next
// header with *offp unchanged (transport), IP6_INPUT_TAKEN after
// decapsulation, or IP6_INPUT_DROPPED; *mp is cleared whenever the packet
// is no longer the caller's.
int esp6_input(mbuf **mp, int *offp, int proto);

// An ICMPv6 notification (param an ip6ctlparam) quoting an ESP packet:
// passed on to the IPv6 protocols with only the quoted source; a
// packet-too-big only when the quoted ESP header is whole and its SPI
// names an inbound ESP SA.
void esp6_ctlinput(int cmd, sockaddr *sa, void *param);

} // namespace kernel
