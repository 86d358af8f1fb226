#pragma once
// Labelled output: the output routine of every usable labelled next hop.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct tag_raw_desc;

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
// With raw, a raw send's instructions stand for the next hop's own.
mbuf *tag_generic_output(rnh *nh, mbuf *m, int flags, uint8_t *op,
    const tag_raw_desc *raw = nullptr);
mbuf *tag_attach_labels(rnh *nh, uint32_t mtu, mbuf *m, int flags, uint8_t *op);
// The raw entries pushed as given (at most three); the pops and a raw
// send without entries are refused.
mbuf *tag_attach_raw_labels(const tag_raw_desc *raw, uint32_t mtu, mbuf *m);
// What both share: ATM and frame-relay labelled next hops go to their
// own output, every other to the link header of tag_send.
int tag_output_common(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags);
// A raw or UDP socket's send through the labelled next hop with its own
// label instructions; as tag_output otherwise.
int tag_raw_output(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags);
// The same from the bytes of the socket's label control message (the
// IPv4 layer's hook).
int tag_socket_output(rnh *nh, const uint8_t *labels, mbuf *m, int flags);
// Fragments IP to the MTU onto the fragment queue, or refuses with an
// ICMP error (don't fragment) or a drop. Takes m.
void tag_fragment(mbuf *m, rnh *nh, uint32_t mtu);
// The link header (Ethernet) and the device output.
int tag_send(rnh *nh, mbuf *m, int flags, const tag_raw_desc *raw = nullptr);

} // namespace kernel
