#pragma once
// PFE IPC messages: the 8-byte header, the framed form of routing-engine
// peers, the names of types and errors, the size limits, and the send
// path that batches messages per peer into transmission units.
//
// A built message belongs to its builder until peer_send or
// peer_send_multi, which always free it. Headers stay in host order while
// a message is built and are converted just before transmission.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfe_peer;
struct rts_hdr;

struct ipc_msg_hdr {
	uint16_t type;
	uint16_t subtype;
	uint16_t length;	// bytes after the header, rounded up to 4
	uint8_t marker;		// IPC_MSG_MARKER in a message, 0 in an envelope
	uint8_t error;
};
static_assert(sizeof(ipc_msg_hdr) == 8);
static_assert(offsetof(ipc_msg_hdr, length) == 4);
static_assert(offsetof(ipc_msg_hdr, marker) == 6);
static_assert(offsetof(ipc_msg_hdr, error) == 7);

// The shim after the header of a routing-engine peer's message.
struct ipc_re_shim {
	uint16_t version;	// 1
	uint16_t more_frags;
	uint32_t total_len;	// payload of the whole message, not rounded
	uint32_t frag_len;	// payload in this fragment; 0 unsegmented
	uint32_t frag_offset;
};
static_assert(sizeof(ipc_re_shim) == 16);
static_assert(offsetof(ipc_re_shim, total_len) == 4);
static_assert(offsetof(ipc_re_shim, frag_offset) == 12);

enum : uint16_t {
	IPC_MSG_TYPE_UNKNOWN = 0,
	IPC_MSG_TYPE_HEADER = 1,
	IPC_MSG_TYPE_IFM = 3,
	IPC_MSG_TYPE_NHDB = 6,
	IPC_MSG_TYPE_ROUTE = 9,
	IPC_MSG_TYPE_PFEMAN = 10,
	IPC_MSG_TYPE_PIC = 21,
	IPC_MSG_TYPE_MAX = 32,	// types with statistics and rules: 0 .. 32
};
inline constexpr uint8_t IPC_MSG_MARKER = 0xA1;
inline constexpr int IPC_NTYPES = 33;
inline constexpr int IPC_NSUBTYPES = 176;

// Size limits.
inline constexpr uint32_t IPC_MAX_SEND_DEFAULT = 16376;
inline constexpr uint32_t PFE_MAX_IPC_SEND = 16368;
inline constexpr uint32_t IPC_RE_FRAME_MAX = 0x80000;
inline constexpr int IPC_UNIT_RESERVE = 584;	// cluster bytes kept free in a unit
inline constexpr uint32_t IPC_UNIT_BIG = 1456;	// larger messages get a whole cluster

inline constexpr uint32_t ipc_round4(uint32_t n) { return (n + 3) & ~3u; }

const char *pfe_ipc_get_type_string(uint32_t type);
const char *pfe_ipc_get_error_string(uint32_t code);
bool pfe_ipc_sz_ok_to_send(uint32_t size);
uint32_t pfe_ipc_max_size();
uint32_t pfe_ipc_unfrag_max_size();
uint32_t MAX_IPC_SEND(const pfe_peer *peer);

// Building.
void *peer_build_ipc(pfe_peer *peer, uint16_t type, uint16_t subtype, uint32_t size);
void *peer_re_build_ipc(pfe_peer *peer, uint16_t type, uint16_t subtype, uint32_t size);
void *peer_build_ipc_stats_msg(uint16_t type, uint16_t subtype, uint32_t size, uint16_t slot,
    void *mask_ptr);
void *peer_build_ipc_slot_multi_msg(uint16_t type, uint16_t subtype, uint32_t size,
    uint16_t slot, void *mask_ptr);
void peer_free_ipc(void *payload);
// The header of a built message.
ipc_msg_hdr *peer_ipc_hdr(void *payload);

// Sending and flushing.
[[nodiscard]] int peer_send(pfe_peer *peer, void *payload);
[[nodiscard]] int peer_send_multi(uint32_t mask_lo, uint32_t mask_hi, void *payload);
[[nodiscard]] int peer_send_ipc(pfe_peer *peer, const uint8_t *frame, uint32_t total_len);
// A routing-socket message record (in its mbuf, freed here) as the
// payload of one message to one peer: 1 when peer_send gave 0, else 0.
int peer_send_idl(pfe_peer *peer, uint16_t type, uint16_t subtype, mbuf *rtmsg);
// The same message, held in memory and left to the caller, encoded once
// for the peers of the statistics mask (stored at mask_ptr), which are
// flushed: 0, ENOMEM, or the error of the mask or the send.
[[nodiscard]] int peer_send_multi_stats_idl(rts_hdr *msg, uint16_t type, uint16_t subtype,
    uint16_t slot, uint8_t class_mask, uint64_t *mask_ptr, void *ifstate);
int peer_flush(pfe_peer *peer);
int peer_flush_multi(uint32_t mask_lo, uint32_t mask_hi);
void peer_mark_flush(pfe_peer *peer);
void peer_flusher_enable(pfe_peer *peer);
void peer_flusher_untimeout(pfe_peer *peer);
void peer_flusher(void *peer);
// Drops the peer's open unit without sending it (peer close).
void peer_batch_free(pfe_peer *peer);
[[nodiscard]] int peer_check_socket_writeable(pfe_peer *peer);

// The write of one finished unit to the peer's socket; tests replace it.
using pfe_unit_send_t = int (*)(pfe_peer *peer, mbuf *unit);
extern pfe_unit_send_t pfe_unit_send;

// Statistics.
void pfe_ipc_stats_rx_increment(pfe_peer *peer, uint32_t type, uint32_t subtype);
void pfe_ipc_stats_tx_increment(pfe_peer *peer, uint32_t type, uint32_t subtype);
void pfe_ipc_stats_clear(pfe_peer *peer);

// Send masks.
struct peer_send_query {
	pfe_peer *target;
	pfe_peer *exclude;
	uint16_t slot;
	uint8_t slot_valid;
	uint8_t class_mask;	// bit 0 PFE, bit 1 RE, bit 2 PIC
};
bool peer_send_mask(uint32_t type, uint32_t subtype, pfe_peer *peer, const peer_send_query *q);
bool peer_need_send(pfe_peer *peer, uint32_t type, uint32_t subtype, uint16_t slot,
    uint8_t slot_valid, uint8_t class_mask);
// Whether the peer takes the message about an interface of the card in
// the FPC's PIC slot: the FPC names an engine's, FPC * 4 + PIC a PIC's.
bool peer_need_send_hosted(pfe_peer *peer, uint32_t type, uint32_t subtype, uint32_t fpc,
    uint32_t pic);
uint8_t num_peers_interested_in_msg(uint32_t type, uint32_t subtype, pfe_peer **array,
    uint8_t count);
uint64_t peer_get_send_mask(uint32_t type, uint32_t subtype, const peer_send_query *q);
uint64_t peer_get_resynced_peer_send_mask(uint32_t type, uint32_t subtype,
    const peer_send_query *q);
// The peers of a mask that are of the peer class (the questions relayed
// to line-card chassis go to routing engines only).
uint64_t peer_mask_of_class(uint64_t mask, uint32_t pclass);
[[nodiscard]] int peer_get_multi_stats_ifs_mask(uint32_t type, uint32_t subtype,
    uint16_t slot, uint8_t class_mask, uint64_t *mask_ptr, void *ifstate);
[[nodiscard]] int peer_get_slot_sync_send_ifs_mask(uint32_t type, uint32_t subtype,
    uint16_t slot, uint8_t class_mask, uint64_t *mask_ptr, void *ifstate);
[[nodiscard]] int peer_get_multi_slot_ifs_mask(uint32_t type, uint32_t subtype,
    uint16_t slot, uint8_t class_mask, uint64_t *mask_ptr, void *ifstate);

// Received units: walks the messages of one unit (envelope header
// first), checking every length against the unit, and hands each message
// to `fn`. Returns 0, or EINVAL at the first message whose header or
// length runs past the unit (the messages before it were handed over).
[[nodiscard]] int pfe_ipc_unit_walk(const uint8_t *unit, uint32_t len,
    int (*fn)(void *arg, const ipc_msg_hdr *hdr, const uint8_t *payload, uint32_t plen),
    void *arg);

// The dispatch of received messages by IPC type. A handler answers
// EOPNOTSUPP for a subtype it does not serve.
using pfe_ipc_handler_t = int (*)(pfe_peer *peer, const ipc_msg_hdr *hdr,
    const uint8_t *payload, uint32_t plen);
void pfe_ipc_handler_register(uint16_t type, pfe_ipc_handler_t fn);
pfe_ipc_handler_t pfe_ipc_handler_get(uint16_t type);
// Dispatches every message of a received unit held flat in memory,
// through the receive path's dispatcher (if_pfe_rx.h). Returns 0, or the
// error of a malformed unit; unknown types and subtypes are logged and
// dropped.
[[nodiscard]] int pfe_ipc_dispatch_unit(pfe_peer *peer, const uint8_t *unit, uint32_t len);

} // namespace kernel
