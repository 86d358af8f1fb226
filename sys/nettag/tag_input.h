#pragma once
// MPLS input: labelled packets from the engines and from Ethernet, queued
// and handled by netisr 9 under the network stack's lock.

#include "sys/types.h"

namespace kernel {

struct ifqueue;
struct mbuf;

void tag_queues_init();
void tagintr(mbuf *unused);
// Appends to a queue and schedules the netisr: 0, or ENOBUFS with the
// packet dropped and counted.
int tag_NQ(ifqueue *q, mbuf *m);

// A labelled packet whose stack starts at its first byte; takes it.
void tag_recv_input(mbuf *m);
// Queued packets that output found too big, and those whose TTL expired.
void tag_frag_input(mbuf *m);
void tag_ttl_input(mbuf *m);

} // namespace kernel
