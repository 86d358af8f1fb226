#pragma once
// MPLS input: labelled packets from the engines and from Ethernet, queued
// and handled by netisr 9 under the network stack's lock. Each function
// takes its packet: handed on, queued or freed and counted.

#include "sys/types.h"

namespace kernel {

struct ifqueue;
struct mbuf;
struct rnh;

void tag_queues_init();
void tagintr(mbuf *unused);
// Appends to a queue and schedules the netisr: 0, or ENOBUFS with the
// packet dropped and counted in the queue's drops.
int tag_NQ(ifqueue *q, mbuf *m);

// A labelled packet whose stack starts at its first byte.
void tag_recv_input(mbuf *m);
// The same from a PPP or Cisco HDLC unit: dropped (counted on the device)
// unless the receiving unit carries an MPLS family.
void tag_sppp_input(mbuf *m);
void tag_recv_0(mbuf *m);
void tag_recv_1(mbuf *m);
void tag_recv_2(mbuf *m);
void tag_recv_lsp_ping(mbuf *m, int count);
// The labels down to the first with the bottom bit, each made
// contiguous: the packet, or null with it gone (no bottom in the packet).
mbuf *tagpkt_get_no_of_labels(mbuf *m, int *count);
mbuf *tag_check_lsp_ping(mbuf *m, bool *is_ping, int *count);
// len bytes contiguous: the packet, or null with it gone (also when the
// packet is shorter).
mbuf *tag_pullup(mbuf *m, int len);
// A queued packet to the next hop its next-hop word names.
void tag_queued_output(mbuf *m, int flags);
// The TTL queue's packets: answered with a time-exceeded error.
void tag_icmp_error(mbuf *m);
// Labels of the label-switched interfaces' range.
void lsi_input(mbuf *m);
// The same, but a packet that continues as MPLS (more labels below its
// lsi label) is given back, without that label and on the lsi unit, for
// the caller's next round; null when it was handed on or dropped.
mbuf *lsi_take(mbuf *m);

} // namespace kernel
