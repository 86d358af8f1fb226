#pragma once
// The Ethernet OAM relay: link-fault management PDUs (slow-protocol
// subtype 3) and connectivity-fault management PDUs (type 0x8902) run in
// user-space daemons. Received PDUs wait on two queues for their software
// interrupts (24 and 25), which hand them to raw interface sockets of
// protocols 8 and 9; what the daemons write there leaves by the named
// logical interface with a tag that says what kind of OAM frame it is.

#include "net/netisr.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct ifl;

extern ifqueue ethoam_lfm_intrq;
extern ifqueue ethoam_cfm_intrq;
extern int ethoam_max_intr_pkts;

// The relay's counters, in this order.
struct ethoam_stats {
	uint32_t lfm_rx, lfm_delivered, lfm_dropped, lfm_out_req, lfm_sent, lfm_out_err;
	uint32_t cfm_rx, cfm_delivered, cfm_dropped, cfm_out_req, cfm_sent, cfm_out_err;
	uint32_t cfm_flood_keys, cfm_flood_fail;
};
static_assert(sizeof(ethoam_stats) == 14 * 4);
extern ethoam_stats ethoamstat;

// Packet tags (cookie 0): an LFM PDU, a CFM PDU for one interface, the
// CFM flood key (8 bytes), the daemon's flood request.
enum : int {
	ETHOAM_TAG_LFM = 37, ETHOAM_TAG_CFM = 38, ETHOAM_TAG_FLOOD_KEY = 40, ETHOAM_TAG_FLOOD_REQ = 41,
};
constexpr int32_t M_ETHOAM_FLOOD = 0x80;	// the packet carries a flood key
constexpr int32_t M_ETHOAM_GROUP = 0x100;	// sent to a group address

// Creates the queues' mutexes and takes CFM frames from the Ethernet
// demultiplexer; once.
void ethoam_init();
void ethoam_lfm_softintr(mbuf *m);
void ethoam_cfm_softintr(mbuf *m);
void ethoam_lfm_recv_pdu(mbuf *m);
void ethoam_cfm_recv_pdu(mbuf *m);
// Puts the 4-byte shim {u16 link header length (host order), u16 0} in
// front of a received CFM frame: 0, or 55 (the packet released, *m null).
[[nodiscard]] int ethoam_cfm_recv_input(mbuf **m, int hdrlen);
[[nodiscard]] int ethoam_lfm_proto_output(mbuf *m, socket *so);
[[nodiscard]] int ethoam_cfm_proto_output(mbuf *m, socket *so);
bool etheroam_cfm_needs_flooding(const mbuf *m);
[[nodiscard]] int etheroam_cfm_prepare_flood_request(mbuf *m, ifl *l);
[[nodiscard]] int ethoam_cfm_build_flood_key(ifl *l, uint32_t value, uint8_t key[8]);

} // namespace kernel
