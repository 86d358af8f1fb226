#pragma once
// Peer records of the forwarding-engine peer manager: classes, types and
// their registry, management states, close reasons, the message-interest
// record a peer announces, and the tables through which peers are found.
//
// The tables and records have no lock of their own: every user runs under
// the network Giant lock unless the network stack is MP-safe.

#include "idl/peerrcv_idl.h"
#include "net/dfw/dfw_store.h"
#include "net/net_report.h"
#include "sys/callout.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct sockaddr;
struct thread;
struct ifd;
struct rts_ifstate;
struct rts_ifstate_client;

enum pfe_class : uint32_t { PFE_PEER_CLASS_PFE = 0, PFE_PEER_CLASS_RE = 1,
	PFE_PEER_CLASS_PIC = 2, PFE_PEER_CLASS_INVALID = 3 };
extern const char *const pfe_class_strings[4];

enum pfe_mgmt_state : uint32_t {
	PFE_STATE_INIT = 0,
	PFE_STATE_OPENING = 1,
	PFE_STATE_RESYNC = 2,
	PFE_STATE_ONLINE = 3,
	PFE_STATE_CLOSED = 4,
	PFE_STATE_REOPENING = 5,
	PFE_STATE_VALID = 6,
	PFE_STATE_INVALID = 7,
};
extern const char *const pfe_mgmt_state_strings[8];
const char *pfe_peer_close_reason_string(uint32_t reason);

inline constexpr int PFE_PEER_TYPES = 24;
inline constexpr int PFE_LISTENERS = 48;
inline constexpr int IFSTATE_TYPES = 44;
extern int if_pfe_max_listeners;	// 16: the type-keyed range

// Capability bit of a type whose peers finish their download by resync.
inline constexpr uint32_t PEERTYPE_CAPAB_RESYNC = 0x10;
// Flag of a type whose delivery hook the proxy runs before the class's
// update slot (the slot runs only when the hook answers 2).
inline constexpr uint8_t PEERTYPE_HOOK_FIRST = 0x1;

struct peertype_attr {
	uint32_t capab;		// low 8 bits used
	uint32_t max_index;	// low 8 bits used
};

struct pfe_peer;

struct peertype_t {
	peertype_attr *attributes;
	const char *name;
	uint32_t max_msg;
	uint32_t sndbuf;
	uint8_t stats_flags;
	uint8_t fw_families;
	uint8_t flags;
	bool (*split_send_ok)(pfe_peer *peer, ifd *d);
	void (*on_close)(pfe_peer *peer);
	int (*deliver_hook)(pfe_peer *peer, rts_ifstate *ifs);
	bool (*holds_ifd)(pfe_peer *peer, ifd *d);
};

struct peertype_info_t {
	int (*init)(pfe_peer *peer);
	peertype_attr *attributes;
};
extern peertype_info_t peertype_info[PFE_PEER_TYPES];

// The message interests a peer announces (network order on the wire,
// host order in the record): pfe_peer_rcv_info, the record its codec
// reads and writes (idl/peerrcv_idl.h).

struct pfe_ipc_stat {
	uint32_t tx;
	uint32_t rx;
};

// Proxy counters, in order.
enum : int {
	PFE_PC_MASTER_LOOPS, PFE_PC_MASTER_NOSOCK, PFE_PC_MSGS_RCVD, PFE_PC_NOTUPD_SOFULL,
	PFE_PC_SEND_FAILED, PFE_PC_RECORDS, PFE_PC_NO_UPDATE_FN, PFE_PC_PRODUCED,
	PFE_PC_PRODUCED_NOTHING, PFE_PC_WAIT_BACKUP, PFE_PC_SOFULL, PFE_PC_UNITS_SENT,
	PFE_PC_TIMED_FLUSHES, PFE_PC_RESERVED, PFE_PC_COUNT,
};

struct pfe_peer {
	pfe_peer **pfe_listener_slot;
	uint32_t pfe_tnpaddr;
	sockaddr *pfe_peer_addr;
	struct socket *pfe_so;
	timeval pfe_start_time;
	uint32_t pfe_mgmt_state;
	uint32_t pfe_ifs_type_counts[IFSTATE_TYPES];
	uint32_t pfe_ifs_type_counts2[IFSTATE_TYPES];
	pfe_ipc_stat pfe_ipc_stats[33][176];
	peertype_t *pfe_peertype;
	uint32_t pfe_attach_state;	// 0 never, 1 attached, 2 detached
	uint32_t pfe_class;
	uint32_t pfe_type;
	uint32_t pfe_index;
	uint32_t pfe_slot;		// 255 none
	pfe_peer_rcv_info pfe_rcv_info;
	pfe_peer_rcv_info pfe_rcv_info_eff;
	uint32_t pfe_boot_time;
	uint32_t pfe_attach_time;
	uint32_t pfe_info_word1, pfe_info_word2;
	uint32_t pfe_detach_count;
	uint32_t pfe_attach_count;
	uint32_t pfe_down_count;
	uint32_t pfe_reserved0;
	uint32_t pfe_resync_count;
	uint32_t pfe_reserved1[4];
	uint8_t pfe_traffic_stats[320];
	uint8_t pfe_option_stats[128];
	uint8_t pfe_icmp_stats[168];
	uint8_t pfe_icmp6_stats[176];
	callout pfe_timo;
	void (*pfe_timo_func)(void *);
	uint8_t pfe_mark_flags;
	uint8_t pic_delete;
	uint8_t pfe_issu_peer;
	uint64_t pfe_ifs_interests;
	mbuf *pfe_batch;
	char *pfe_batch_limit;
	char *pfe_batch_hdr;
	thread *pfe_proxy;
	uint8_t pfe_proxy_work;
	rts_ifstate_client *pfe_ifs_client;
	callout pfe_flush_timo;
	uint8_t pfe_flush_armed;
	uint8_t pfe_sync_pending;
	uint32_t pfe_deliver_pid;
	uint8_t pfe_ack_capable;
	uint8_t pfe_ack_required;
	uint8_t pfe_paused;
	uint32_t pfe_pause_ticks;
	// Tick at which the socket was first found full, 0 while it takes data.
	int pfe_stall_since;
	uint32_t pfe_input_len;
	uint32_t pfe_proxy_counters[PFE_PC_COUNT];
	uint32_t pfe_ifs_delivered[IFSTATE_TYPES];
	uint32_t pfe_more_counters[6];
	uint32_t pfe_generation;
	void *pfe_update_ctx;
	uint8_t pfe_compressed_ack;
	rts_ifstate *pfe_commit_ifstate;
	rts_ifstate *pfe_commit_proposal_ifstate;
	rts_ifstate *pfe_slave_ack_commit_ifstate;
	rts_ifstate *pfe_slave_ack_proposal_ifstate;
	rts_ifstate *pfe_slave_ack;
	callout pfe_periodic_ack_timo;
	uint16_t pfe_cp_seq;
	uint8_t pfe_switchover;
	uint8_t pfe_by_type;
	uint8_t pfe_close_reason;
	int32_t pfe_tokens;
	timeval pfe_token_time;
	void *pfe_pause_ctx;
	uint8_t pfe_single_sent;
	uint32_t pfe_periodic_ack_count;
	uint8_t pfe_flush_mark;
	// The connection (pfe_generation) whose peer information was taken:
	// a connection identifies itself once.
	uint32_t pfe_info_generation;
	// A down-map probe waits for this engine's answer.
	uint8_t pfe_dwn_map_pending;
};

extern pfe_peer *pfe_listeners[PFE_LISTENERS];
extern pfe_peer **pfe_peers[PFE_PEER_TYPES];
extern pfe_peer *slave_peer;
// pfe_peer_has_hw_firewall: net/dfw/dfw_store.h.

// Registry.
int peertype_register(uint32_t type, int (*init)(pfe_peer *), peertype_attr *attr);
int peertype_unregister(uint32_t type);
[[nodiscard]] int peertype_init(pfe_peer *peer);
uint32_t pfe_type_max_index(uint32_t type);
uint32_t peertype_is_capab(uint32_t type, uint32_t bits);

// Lookups and accessors.
pfe_peer *pfe_peer_lookup(uint32_t type, uint32_t index);
pfe_peer *pfe_index_to_peer(uint32_t i);
pfe_peer *pfe_listener_index_to_peer(uint32_t i);
uint32_t pfe_listener_index_to_type(uint32_t i);
uint32_t pfe_listener_index_to_peer_index(uint32_t i);
uint32_t peer_index(const pfe_peer *peer);
uint32_t peer_type(const pfe_peer *peer);
uint32_t pfe_peer_type(const pfe_peer *peer);
uint32_t peer_class(const pfe_peer *peer);
rts_ifstate_client *peer_ifs_client(const pfe_peer *peer);
uint32_t peer_get_generation(const pfe_peer *peer);
bool peer_type_exists(uint32_t type);
bool if_pfe_state_active(const pfe_peer *peer);
bool if_pfe_state_open(const pfe_peer *peer);
bool if_pfe_state_ttp_ready(const pfe_peer *peer);
bool peer_receives_ifl(const pfe_peer *peer);
// Whether the peer may be sent a device's message that the peer of type
// and index originated (not to be echoed back to it).
bool peer_split_send_ok(ifd *d, pfe_peer *peer, uint32_t type, uint32_t index);
// Whether the device lives on the peer: the type's own answer when it has
// one; for a plane type, the slots the plane selection gives it (a central
// engine or forwarding daemon holds many); else the device's FPC slot
// against the slot the peer declared (a PIC: its index; a line-card
// chassis: the chassis of the slot). A routing engine holds none.
bool pfe_peer_holds_ifd(pfe_peer *peer, ifd *d);
// Clears from the mask (two words) every peer whose type says it does not
// hold the device.
void peer_update_mask_need_send_ifd_ipc(uint32_t *mask, ifd *d);
// The ifstate flags the peer's client holds for a record.
uint32_t peer_ifs_flags_get(pfe_peer *peer, void *record);
// Whether the peer was handed the device's add: its ifstate client no longer
// has the add of the device's record pending. A device's own messages sent
// outside the queue's order go only to peers told of it; the others are
// handed the device whole, present state included, when their walk reaches
// it.
bool pfe_peer_told_of_ifd(const pfe_peer *peer, const ifd *d);
uint32_t pfe_peer_count_nexthop_interests();
pfe_peer *get_slave_peer();
bool peer_is_slave(const pfe_peer *peer);
bool slave_peer_compressed_ack();
void clear_slave_peer();
[[nodiscard]] int pfe_peer_index_to_start_time(uint32_t i, timeval *tv);
pfe_peer *pfe_peer_get_remote_peer(uint32_t addr, int *local);
[[nodiscard]] int pfe_peer_active_get_addr(uint32_t type, uint32_t index, uint32_t *addr);
pfe_peer *peer_type_slot_to_peer(uint32_t type, uint32_t slot);

// The router's geometry the lookups of line-card chassis peers use.
extern uint32_t pfe_router_fpc_slots;
extern uint32_t pfe_router_lcc_slots;

// A zeroed record with its callouts ready, class, type and index set,
// slot 255 and state Init; null when memory is short. Freed with
// pfe_peer_free once it is off every table.
pfe_peer *pfe_peer_alloc(uint32_t pclass, uint32_t type, uint32_t index);
void pfe_peer_free(pfe_peer *peer);

// Listener table.
void pfe_listener_init();
void pfe_peer_init();
pfe_peer **pfe_listener_find_by_type(uint32_t type, uint32_t index);
// The address-keyed record of addr: a live one before a closed one.
pfe_peer **pfe_listener_find_by_address(uint32_t addr);
// A second address-keyed record for addr while live holds its first: a
// closed record of addr, else a free slot of the range; null when full.
pfe_peer **pfe_listener_alloc_beside(uint32_t addr, const pfe_peer *live);
pfe_peer **pfe_listener_alloc(uint32_t type, uint32_t index, uint32_t addr, bool by_type);

// Announced message info.
void pfe_peer_msg_type_rcv_clear(pfe_peer_rcv_info *info);
void pfe_peer_msg_type_rcv_copy(const pfe_peer_rcv_info *src, pfe_peer_rcv_info *dst);
bool is_peer_hw_fw_cabable(const pfe_peer *peer);
void pfe_peer_msg_type_rcv_update();
[[nodiscard]] int pfe_msg_peer_receive_info(const uint8_t *msg, uint32_t len, uint32_t i);

// Statistics blocks for routing-socket replies: len bytes of the stored
// block, never more than the block holds.
void pfe_peer_fill_traffic_stats(const pfe_peer *peer, void *dst, size_t len);
void pfe_peer_fill_option_stats(const pfe_peer *peer, void *dst, size_t len);
void pfe_peer_fill_icmp_stats(const pfe_peer *peer, void *dst, size_t len);
void pfe_peer_fill_icmp6_stats(const pfe_peer *peer, void *dst, size_t len);
// From an ifstate client: the class of the peer that owns it (3 for none),
// its type (0) and its upgrade-window mark (0).
uint32_t pfe_get_peer_class_from_ifstate_client(rts_ifstate_client *client);
uint32_t pfe_get_peer_type_from_ifstate_client(rts_ifstate_client *client);
uint32_t pfe_get_is_issu_peer_from_ifstate_client(rts_ifstate_client *client);

} // namespace kernel
