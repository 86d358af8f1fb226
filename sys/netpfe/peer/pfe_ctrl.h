#pragma once
// PFE-manager control messages (IPC type 10): the small conversation with
// every peer that is about no particular kind of state. The payload
// layouts, their codecs, the senders of the messages this routing engine
// builds, and the dispatcher of the ones that arrive.
//
// Payloads are big-endian on the wire; the codecs below are the only
// place that converts them.

#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct mbuf;
struct pfe_peer;
struct pfestat_req;

enum pfe_ctrl_subtype : uint16_t {
	PFE_MSG_PEER_INFO = 1,
	PFE_MSG_STATS_REQ = 3,
	PFE_MSG_STATS_REPLY = 4,
	PFE_MSG_IPOPT_STATS_REQ = 5,
	PFE_MSG_IPOPT_STATS_REPLY = 6,
	PFE_MSG_ICMP_STATS_REQ = 7,
	PFE_MSG_ICMP_STATS_REPLY = 8,
	PFE_MSG_RESYNC = 9,
	PFE_MSG_RESYNC_ACK = 10,
	PFE_MSG_SET_KNOB = 11,
	PFE_MSG_IFSTATE_RECORD = 12,
	PFE_MSG_PEER_ACK = 13,
	PFE_MSG_SWITCHOVER_STATE = 14,
	PFE_MSG_ICMP6_STATS_REQ = 15,
	PFE_MSG_ICMP6_STATS_REPLY = 16,
	PFE_MSG_RE_PFESTATS = 17,
	PFE_MSG_LINK_STATE = 18,
	PFE_MSG_PEER_RECEIVE_INFO = 29,
};

// Payload sizes of the fixed messages.
inline constexpr uint32_t PFE_STATS_REQ_LEN = 4;
inline constexpr uint32_t PFE_RESYNC_ACK_LEN = 12;
inline constexpr uint32_t PFE_KNOB_LEN = 8;
inline constexpr uint32_t PFE_IFSTATE_RECORD_LEN = 8;
inline constexpr uint32_t PFE_PEER_ACK_LEN = 12;
inline constexpr uint32_t PFE_SWITCHOVER_LEN = 8;
inline constexpr uint32_t PFE_LINK_STATE_LEN = 4;

// Resync acknowledgement status.
enum : uint8_t { PFE_RESYNC_ACK_KNOWN = 0, PFE_RESYNC_ACK_UNKNOWN = 1 };
// Ifstate session markers.
enum : uint32_t { PFE_IFSTATE_SESSION_START = 1, PFE_IFSTATE_SESSION_END = 2 };
// Knob numbers.
enum : uint32_t { PFE_KNOB_TRANSIT_HOST = 1 };

// The fields of one fixed control message in host order; which of them a
// subtype uses is given by its layout (below).
struct pfe_ctrl_fields {
	uint32_t a;	// request id, peer type, knob, marker, cookie, state, ifl index
	uint32_t b;	// peer index, value, reserved, flags
	uint32_t c;	// status (resync ack), sequence (peer ack)
};

// Encodes the payload of a fixed subtype into buf (zero-filled first).
// Returns the payload length, or -1 for a subtype without a fixed layout
// or a buffer that is too small.
int pfe_ctrl_encode(uint16_t subtype, const pfe_ctrl_fields &f, uint8_t *buf, uint32_t len);
// Decodes a fixed payload. Returns the bytes consumed, or -1 for a
// subtype without a fixed layout or a payload shorter than its layout.
int pfe_ctrl_decode(uint16_t subtype, const uint8_t *buf, uint32_t len, pfe_ctrl_fields *f);
// The reply subtype of a statistics request subtype (3->4, 5->6, 7->8,
// 15->16); another subtype answers itself.
uint16_t pfe_ctrl_stats_reply_subtype(uint16_t request);

// ----- senders (the message is queued on the peer with peer_send)

[[nodiscard]] int pfe_msg_resync_ack(pfe_peer *peer, uint8_t status);
[[nodiscard]] int pfe_msg_set_knob(pfe_peer *peer, uint32_t knob, uint32_t value);
[[nodiscard]] int pfe_msg_switchover_state(pfe_peer *peer, uint32_t state, uint32_t reserved);
[[nodiscard]] int pfe_msg_peer_ack(pfe_peer *peer, uint32_t cookie, uint32_t sequence,
    uint32_t flags);
// The commit-proposal acknowledgement request to a PIC (type 21, subtype
// 13, the 12 bytes of the engines' peer acknowledgement).
[[nodiscard]] int pic_msg_peer_ack(pfe_peer *peer, uint32_t cookie, uint32_t sequence,
    uint32_t flags);
int pfe_msg_ifstate_record(pfe_peer *peer, uint32_t marker, uint32_t reserved);
// Statistics questions on behalf of a request of the statistics table:
// sent and flushed, then the answer the request must wait for is booked
// (the reply subtype from this peer). On a send or flush error nothing is
// booked and the error is returned.
[[nodiscard]] int pfe_msg_pfestats_cmd(pfe_peer *peer, pfestat_req *req, uint16_t subtype);
// m, the routing-socket request being served, relayed whole to a
// routing-engine peer as a non-blocking relayed request under req's id;
// EINVAL without a request message.
[[nodiscard]] int pfe_msg_re_pfestats(pfe_peer *re_peer, pfestat_req *req, mbuf *m);

// ----- the dispatcher

// The handler of every received type-10 message (header in host order).
int pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);
// Registers pfe_msg_handler for IPC type 10.
void pfe_ctrl_init();

// Receivers that live with other parts of the peer manager or with the
// link encapsulations; a null hook answers EOPNOTSUPP.
using pfe_ctrl_rx_t = int (*)(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);
extern pfe_ctrl_rx_t pfe_stats_msg_handler_hook;	// 4, 6, 8, 16
extern pfe_ctrl_rx_t pfe_resync_msg_handler_hook;	// 9
// A resync request: the peer passes to Resync; 0, ENOENT for an unknown
// peer or one without a listener entry, EINVAL for a short payload.
int pfe_resync_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);
extern pfe_ctrl_rx_t rts_pfe_ack_handler_hook;		// 13
// Link state events: (kind, caller 1 = "PFE", logical-interface index).
using pfe_link_state_fn = int (*)(uint32_t kind, int caller, uint32_t ifl_index);
extern pfe_link_state_fn pfe_dod_link_state_handler;	// kinds 1, 2
extern pfe_link_state_fn pfe_pppoe_link_state_handler;	// kinds 3, 4

} // namespace kernel
