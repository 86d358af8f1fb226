#pragma once
// Labelled output: the output routine of every usable labelled next hop.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;

// Sends m through the labelled next hop nh; consumes m on every path:
// 0, 42 without an MPLS family on the unit, 45 on a medium without
// labelled framing here, 55 without buffers, or the device's error.
int tag_output(rnh *nh, mbuf *m, int flags);
// Room for n bytes in front of the packet (n at most a small buffer's):
// the packet, or null when it is gone.
mbuf *tag_prepend(mbuf *m, int n);
// The label work of every medium: the packet ready for its link header,
// or null (consumed: dropped and counted, answered, or fragmented onto
// the fragment queue). *op: the operation applied (a pop that met no
// bottom of stack is reported as the inner pop).
mbuf *tag_generic_output(rnh *nh, mbuf *m, int flags, uint8_t *op);
mbuf *tag_attach_labels(rnh *nh, uint32_t mtu, mbuf *m, int flags, uint8_t *op);
// Fragments IP to the MTU onto the fragment queue, or refuses with an
// ICMP error (don't fragment) or a drop. Takes m.
void tag_fragment(mbuf *m, rnh *nh, uint32_t mtu);
// The link header (Ethernet) and the device output.
int tag_send(rnh *nh, mbuf *m, int flags);

} // namespace kernel
