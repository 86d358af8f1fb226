#pragma once
// The 802.3ad switch and the slow-protocol receive path.
//
// Who runs LACP: with lacp_in_userspace set (the default) the LACP daemon
// runs the protocol on the LACPDUs relayed to it through raw interface
// sockets of protocol 5 and pushes each member's port state down as the
// member's LACP options block; with it clear the kernel's own machines
// (net/agg/if_lacp.h) run them.
//
// Slow-protocol frames (type 0x8809) received on Ethernet devices are
// sorted by subtype: LACPDUs are queued for the LACP software interrupt,
// marker PDUs are answered at once in the receiving context, OAM PDUs go
// to the Ethernet OAM queue. Only frames of bundle members take part in
// LACP; the rest are freed without a count.

#include "net/netisr.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;

// net.link.ether.lacp.enable_userspace; 1 by default.
extern int lacp_in_userspace;
// net.link.ether.lacp.lacp_max_intr_pkts: packets one run of the LACP
// software interrupt takes before it yields and reschedules itself.
extern int lacp_max_intr_pkts;
extern int lacp_initialized_done;

// The LACPDU queue, and the Ethernet OAM queues alike: 65000 bytes, 500
// packets.
constexpr int SLOW_Q_MAXBYTES = 65000;
constexpr int SLOW_Q_MAXPKTS = 500;
extern ifqueue lacp_intrq;
// The throttle of the lines that refuse a received LACPDU.
struct vlx_ratelimit_throttle_state;
extern vlx_ratelimit_throttle_state lacp_rx_log_throttle;

enum : uint8_t { SLOW_SUBTYPE_LACP = 1, SLOW_SUBTYPE_MARKER = 2 };
constexpr int SLOW_FRAME_LEN = 124;	// LACPDU and marker PDU with a 14-byte header

// Packet tag (cookie 0, no data) and packet flag of a locally built
// link-control frame; 0 or ENOMEM (the packet is then still the caller's).
constexpr int LACP_TAG_OUTPUT = 39;
constexpr int32_t M_LINKCTL = 0x200;
[[nodiscard]] int lacp_mark_local_frame(mbuf *m);

// Creates the LACPDU queue's mutex and takes slow-protocol frames from
// the Ethernet demultiplexer; once.
void lacp_initialize();
// Ethernet input's slow-protocol handler; consumes m.
void i802_3_slow_recv_input(mbuf *m);
// One run of a link-protocol queue's software interrupt: each packet to
// deliver, at most budget + 1 of them; then the interrupt is rate-limited
// and scheduled again for the rest.
void slow_queue_run(ifqueue *q, int isr, int budget, void (*deliver)(mbuf *m));
// Drains the LACPDU queue (software interrupt 18).
void lacp_softintr(mbuf *m);
void i802_3ad_recv_lacp_pdu(mbuf *m);
void i802_3ad_recv_marker_pdu(mbuf *m);
// The daemon's LACPDUs, out of the logical interface the raw socket set;
// consumes m.
[[nodiscard]] int lacp_proto_output(mbuf *m, socket *so);

} // namespace kernel
