#pragma once
// PPPoE (RFC 2516) discovery as the kernel carries it: the discovery
// frames (ethertype 0x8863) received on any Ethernet unit wait on the
// PPPoE queue for the PPPoE daemon, which reads them, with the unit they
// came by, on raw interface sockets of protocol 1.

#include "net/netisr.h"
#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;

// The queue's packet limit; its byte limit is 1000 times that.
constexpr int PPPOE_Q_MAXLEN = 200;
extern ifqueue pppoe_intrq;
extern int pppoe_max_intr_pkts;		// frames a netisr run hands up

void pppoe_init();
// A discovery frame (its Ethernet header first, hdrlen bytes) received on
// unit l; consumes it. 0.
int pppoe_control_input(ifl *l, mbuf *m, int hdrlen);
// Netisr 20: the queued frames to the daemon's sockets.
void pppoeintr(mbuf *unused);

} // namespace kernel
