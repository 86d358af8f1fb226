#pragma once
// The receive side of the forwarding-engine interface layer: the framed
// streams the peers deliver are unpacked one message at a time into one
// receive buffer and dispatched by IPC type; IF-management messages
// (type 3) are applied here to the interface model, statistics replies go
// to the statistics requests, the rest to the owning media module.
//
// Everything here runs in the peer proxy threads under Giant, one message
// at a time; that is what makes the single receive buffer safe, so no
// handler may sleep while a message is in it.

#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct mbuf;
struct pfe_peer;

// The largest payload of one received message, and the receive buffer.
inline constexpr uint32_t IF_PFE_MSG_MAX = 3208;
inline constexpr uint32_t IF_PFE_MSG_BUF = sizeof(ipc_msg_hdr) + IF_PFE_MSG_MAX;
static_assert(IF_PFE_MSG_BUF == 3216);
extern uint8_t if_pfe_msg[IF_PFE_MSG_BUF];

// IF-management subtypes the receive side acts on.
enum : uint16_t {
	IF_MSG_IFD_STATS = 5, IF_MSG_IFD_MUP = 8, IF_MSG_IFD_MDOWN = 9,
	IF_MSG_IFL_STATS = 25, IF_MSG_SCB_RESTART = 39, IF_MSG_IFD_QUARN_STATS = 53,
	IF_MSG_IFVC_STATS = 82, IF_MSG_IFVC_OPEN_REPLY = 113, IF_MSG_IFVP_STATS = 116,
	IF_MSG_IFD_QUEUE_STATS = 117, IF_MSG_IFL_QUEUE_STATS = 127,
	IF_MSG_IFD_DATA_IFLS_UP = 131, IF_MSG_IFD_DATA_IFLS_DOWN = 132,
	IF_MSG_IFD_CHASSIS_Q_STATS = 138, IF_MSG_IFF_VPLS_STATS = 139,
	IF_MSG_IFD_HEALTH_STATUS = 154, IF_MSG_IFD_INGRESS_Q_STATS = 164,
	IF_MSG_IFL_INGRESS_Q_STATS = 165, IF_MSG_IFL_L2POL_STATS = 169,
	IF_MSG_IFD_BULK_NEG_MEDIA = 175,
};
// Key kinds of a registry entry: what the first payload word names.
enum : uint32_t { IF_PFE_KEY_NONE = 0, IF_PFE_KEY_IFD = 1, IF_PFE_KEY_IFL = 2 };

// Device state bits the engines' media messages change.
inline constexpr uint32_t IFD_HARD_DOWN = 0x0001;		// flag word
inline constexpr uint32_t IFD_DATA_IFLS_DOWN = 0x20000;	// flag word
inline constexpr uint16_t IFD_HW_PARENT_DOWN = 0x4000;	// hardware-state word
inline constexpr uint16_t IFD_ENCAPS_PARENT_TRACKED = 38;

// Registers the generic subtype table (listener start).
void if_pfe_msg_init();
// The registered name of a subtype, "Unknown" without one.
const char *if_pfe_msg_name(uint32_t subtype);

// The peer layer's entry for every stream a peer delivers: one outer
// header of type 1 whose length counts the inner messages. Always
// releases the chain. 0; 55 when the head cannot be made contiguous; 22
// for an empty, truncated or overrunning stream or an unknown IPC type;
// 7 for a message longer than 3208 bytes. Messages before a bad one stay
// handled.
[[nodiscard]] int if_pfe_msg_handler(mbuf *m, uint32_t listener_index);
// One message in the receive buffer (header in host order, payload as
// received): the PIC filter, the receive count, the dispatch by type.
[[nodiscard]] int if_pfe_msg_dispatch(pfe_peer *peer, uint32_t listener_index,
    ipc_msg_hdr *msg);
// 1 when the peer may send the message's type.
int if_pfe_pic_check_msg_types(const pfe_peer *peer, const ipc_msg_hdr *msg);

// IF-management messages: a reply with the error byte set is only logged.
[[nodiscard]] int if_pfe_msg_if_reply(ipc_msg_hdr *msg, uint32_t listener_index);
void if_pfe_msg_if_error(const ipc_msg_hdr *msg);

// Media state from the engines.
[[nodiscard]] int if_pfe_msg_ifd_mup(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index);
[[nodiscard]] int if_pfe_msg_ifd_mdown(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index);
[[nodiscard]] int if_pfe_msg_ifd_data_ifls(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index,
    bool up);
[[nodiscard]] int if_msg_ifd_health_status_handler(ifd *d, ipc_msg_hdr *msg, uint32_t ptype,
    uint32_t listener_index);
// Installed by the link-services media: an lsq PIC's health word (1 up,
// 2 down) as its engine reports it.
extern void (*if_pfe_ls_health_hook)(ifd *d, uint32_t status);
// Installed by the services media: a services card's health (the
// payload's first two words in host order), and each unit of a device
// whose data units went up (1) or down (0).
extern void (*if_pfe_services_health_hook)(ifd *d, const uint32_t *payload);
extern void (*if_pfe_data_ifl_hook)(int state, ifl *l);
[[nodiscard]] int if_pfe_msg_bulk_neg_media(ipc_msg_hdr *msg, uint32_t listener_index);
// The time of a device's last media change: now.
void if_pfe_ifd_stamp(ifd *d);
// Records which peer reported a device's media state (type 7, index 255
// without one).
void peer_set_ifd_mstate_peer(ifd *d, const pfe_peer *peer, int skip);
// The device's slot differs from that of the peer at the listener index
// when the peer has that type.
bool ifd_is_not_local_to_fpc(uint32_t ptype, const ifd *d, uint32_t listener_index);
// A device the peer at the listener index may not report on: one outside
// the slot it identified itself with, whatever its type (the slots behind
// a line-card chassis are its own; the backup routing engine relaying
// inside the upgrade window is excepted).
bool if_pfe_ifd_foreign(const ifd *d, uint32_t listener_index);
// 1 when the message was dropped (a device not local to the sending
// engine) or forwarded to the master, and must not be applied here.
int if_pfe_ifd_status_drop_or_forward(ifd *d, ipc_msg_hdr *msg, uint32_t ptype,
    uint32_t listener_index);
int is_issu_propogate_okay(const ipc_msg_hdr *msg);

// Forwarding to the master routing engine or the switch-card chassis: one
// frame (16-byte prefix, then the payload) as one record on the
// registered forwarding socket. The message's header is left in network
// order. 0, 22 without a socket, 12 without memory, 2 when the payload
// does not fit, or the send's error.
[[nodiscard]] int if_pfe_message_forward_to_master(pfe_peer *peer, ipc_msg_hdr *msg);
[[nodiscard]] int if_pfe_message_forward_ipc_data_to_scc(pfe_peer *peer, uint8_t *payload);
// During an in-service upgrade: bulk lists re-encoded as TLV, the rest
// as they came.
[[nodiscard]] int if_pfe_message_issu_forward_to_master(pfe_peer *peer, ipc_msg_hdr *msg);
// The frame's sender; tests replace it. Null: the forwarding socket.
using if_pfe_fwd_send_t = int (*)(mbuf *frame);
extern if_pfe_fwd_send_t if_pfe_fwd_send;
// Whether this routing engine is in an in-service upgrade (states 4 to
// 11 of hw.re.issu_state).
bool if_pfe_issu_active();

// Counters of the receive side.
struct if_pfe_rx_stats_t {
	uint32_t streams;
	uint32_t bad_streams;
	uint32_t unknown_types;
	uint32_t unknown_subtypes;
	uint32_t error_replies;
	uint32_t dropped_not_local;
	uint32_t forwarded;
	uint32_t forward_failures;
	uint32_t short_payloads;
	uint32_t pic_refused_types;	// types a PIC may not send
	uint32_t bad_headers;		// streams not under an envelope header
};
extern if_pfe_rx_stats_t if_pfe_rx_stats;
// The receive path's lines that a peer's bytes drive share one limit (the
// counters keep the totals).
struct rts_log_limit;
extern rts_log_limit if_pfe_rx_log_limit;

} // namespace kernel
