#pragma once
// The life of a peer record: creation or reuse with its proxy thread, the
// peer-information message every connection starts with, attaching to the
// per-type tables, detaching, closing (the whole peer, or only its socket
// while the record waits for a reconnect), the reconnect timer and close
// requests from other threads.

#include "ifjournal/ifs_peer_report.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "sys/types.h"

namespace kernel {

struct socket;

// The peer-information payload (IPC type 10 subtype 1), big-endian on
// the wire; this is its host-order image.
struct pfe_peer_info {
	uint64_t uptime_ms;
	uint32_t info_word1;
	uint32_t info_word2;
	uint32_t type;
	uint32_t index;
	uint32_t slot;
	uint32_t pclass;
	uint32_t ack_capable;
	uint32_t reconnect_seq;
	uint32_t reserved;
	uint8_t compressed_ack;
	uint8_t pic_delete;
	uint8_t pad[2];
	pfe_peer_rcv_info rcv_info;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(pfe_peer_info) == 1592);
static_assert(offsetof(pfe_peer_info, type) == 16);
static_assert(offsetof(pfe_peer_info, index) == 20);
static_assert(offsetof(pfe_peer_info, reconnect_seq) == 36);
static_assert(offsetof(pfe_peer_info, compressed_ack) == 44);
static_assert(offsetof(pfe_peer_info, pic_delete) == 45);
static_assert(offsetof(pfe_peer_info, rcv_info) == 48);
inline constexpr uint32_t PFE_PEER_INFO_LEN = 1592;

// Reads a received payload into host order. EINVAL when it is shorter
// than the message.
[[nodiscard]] int pfe_peer_info_decode(const uint8_t *payload, uint32_t len,
    pfe_peer_info *info);

// Close-request mark (kept in pfe_mark_flags beside the socket-close bit).
inline constexpr uint8_t PFE_MARK_SOCKET_CLOSE = 0x1;
inline constexpr uint8_t PFE_MARK_CLOSE_REQUEST = 0x2;

// Close reasons.
enum : uint8_t {
	PFE_CLOSE_NONE = 0, PFE_CLOSE_TO_SLAVE = 1, PFE_CLOSE_OPEN_TIMEOUT = 2,
	PFE_CLOSE_RECONNECT_TIMEOUT = 3, PFE_CLOSE_PSEUDO = 4, PFE_CLOSE_SOCKET_ERROR = 5,
	PFE_CLOSE_MASTER_RE = 6, PFE_CLOSE_NO_MASTER = 7,
};

// Seconds a Valid record waits for its peer (net.pfe.pfe_reconnect_hz).
extern int pfe_reconnect_hz;
// Seconds a new connection may take from its hand-over to the record
// until it is Online or in Resync.
inline constexpr int PFE_PEER_OPEN_TIMEOUT = 300;
// The TNP address of the chassis' other routing engine: the board address
// of the slot this one does not hold. Only it may be the backup.
uint32_t pfe_other_re_tnpaddr();
// Installed by the aggregated-interface layer: re-evaluates member state
// when the engine at a type-keyed listener index is lost.
extern void (*agg_ptree_adjust_state_hook)(uint32_t listener_index);
// Installed by the PIC layer: binds (op 1) or unbinds (op 0) the PIC
// record of a card whose peer announced it (pic_delete).
extern void (*pic_pfe_peer_op_hook)(pfe_peer *peer, uint32_t index, int op);
// This routing engine takes its state from another (a replicating backup
// or a line-card chassis master): it keeps pseudo peers, and its proxies
// do slave work. The one test of it in the peer layer.
bool pfe_replicated();


// Starts the proxy thread of a record (sets pfe_proxy); 0 or an error.
// Tests replace it.
using pfe_proxy_spawn_t = int (*)(pfe_peer *peer);
extern pfe_proxy_spawn_t pfe_proxy_spawn;
// The sequences of the peer's commit marker and commit proposal (0 when
// absent); null until the commit machinery is built.
extern void (*pfe_peer_commit_seqs)(pfe_peer *peer, uint32_t *marker, uint32_t *proposal);
// Closes a socket the peer layer owns; tests replace it.
extern int (*pfe_socket_close)(socket *so);

pfe_peer *pfe_peer_alloc(socket *so, uint32_t type, uint32_t index, uint32_t tnpaddr,
    bool by_type);
// The same in the listener slot given (null: none, the result null).
pfe_peer *pfe_peer_alloc_in(pfe_peer **slot, socket *so, uint32_t type, uint32_t index,
    uint32_t tnpaddr, bool by_type);
// The internal network's address plan for the cards with a processor of
// their own (host order): the card in FPC fpc, PIC slot pic has
// 10.0.0.(16 (fpc + 1) + pic); a PIC peer's index is fpc x 4 + pic.
constexpr uint32_t
pic_internal_addr(uint32_t fpc, uint32_t pic)
{
	return 0x0A000000u + 16 * (fpc + 1) + pic;
}
constexpr uint32_t
pic_peer_internal_addr(uint32_t index)
{
	return pic_internal_addr(index / 4, index % 4);
}
[[nodiscard]] int pfe_msg_peer_info(const uint8_t *payload, uint32_t len, uint32_t i);
void pfe_peer_update_peerinfo(pfe_peer *peer, const pfe_peer_info *info);
[[nodiscard]] int pfe_peer_attach(pfe_peer *peer, uint32_t type, uint32_t index,
    const pfe_peer_info *info);
// Whether a peer of the type and index could attach: 0, or EINVAL with
// the attach's log line.
[[nodiscard]] int pfe_peer_attach_check(uint32_t type, uint32_t index);
void pfe_peer_detach(pfe_peer *peer);
void pfe_peer_reconnect_attach(pfe_peer *peer, const pfe_peer_info *info);
// A pseudo peer on a replicating backup: no socket, Valid, attached
// without peer information; range 2 puts it in the address-keyed range.
pfe_peer *peer_alloc_slave(uint32_t type, uint32_t index, uint32_t tnpaddr, uint32_t slot,
    uint32_t pclass, const pfe_peer_rcv_info *rcv_info, uint32_t boot_time, int range);
// A PIC peer's reconnect: takes its delete request and acts on it.
void pfe_pic_peer_reconnect_attach(pfe_peer *peer, const pfe_peer_info *info);
// Before a close: lets the aggregates re-evaluate the lost engine's links.
void pfe_peer_adjust_state(pfe_peer *peer);
void pfe_peer_close(pfe_peer *peer);
void pfe_listener_disconnect(pfe_peer *peer);
// The record's last step of a close: state Closed, everything the
// connection held released; the record stays in its listener entry for
// the next connection of the slot.
void pfe_peer_retire(pfe_peer *peer);
void peer_socket_close(pfe_peer *peer);
void pfe_peer_mark_close(pfe_peer *peer);
void pfe_peer_mark_close_all();
// A change of this engine's mastership: with keep 0 (now backup) every
// peer is marked for closing; otherwise each listener slot in order: an
// in-service-upgrade peer loses its socket and its upgrade mark, and a
// peer waiting to reconnect gets its reconnect time again.
void cleanup_peers(uint8_t keep);
void pfe_peer_mark_socket_close(pfe_peer *peer);
void pfe_peer_set_timeout(pfe_peer *peer, void (*fn)(void *), void *arg, int seconds);
void pfe_peer_clear_timeout(pfe_peer *peer);
void pfe_peer_reconnect_timeout(pfe_peer *peer);
void pfe_peer_reconnect_timeout_func(void *peer);
// The open timeout's expiry: a connection still Opening or Reopening is
// closed with reason "open timeout".
void pfe_peer_open_timeout_func(void *peer);
// Moves the record to a management state, with a log line.
void pfe_peer_set_state(pfe_peer *peer, uint32_t state);

// The peer's listener index, or PFE_LISTENERS when it has none.
uint32_t pfe_peer_listener_index(const pfe_peer *peer);

} // namespace kernel
