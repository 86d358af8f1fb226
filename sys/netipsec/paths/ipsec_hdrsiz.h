#pragma once
// How many bytes IPsec output will add to a packet of a socket: what TCP
// sizes its segments with and IPv6 forwarding reports in a packet-too-big.
// The SA is the one the socket's SA-name bindings choose for the packet's
// addresses, arrival unit and route table.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct inpcb;

// The packet holds its IPv4 (IPv6) header in the first buffer; dir is
// 2, outbound. 0 when no SA applies.
int ipsec4_hdrsiz(mbuf *m, int dir, inpcb *inp);
int ipsec6_hdrsiz(mbuf *m, int dir, inpcb *inp);

// Tells TCP of them (start-up; host tests call it).
void ipsec_hdrsiz_attach(void *);

} // namespace kernel
