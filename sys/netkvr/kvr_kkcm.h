#pragma once
// The kernel-to-kernel connection manager: two TCP connections to port
// 15001 between the routing engines carry the messages of the four
// replication clients, and one kernel thread does all I/O on them. The
// protocol is neither authenticated nor encrypted: the listener binds only
// this engine's internal address and keeps only connections from the other
// engine's, so it stays on the internal network.

#include <cstddef>
#include <cstdint>

#include "sys/queue.h"

namespace kernel {

struct mbuf;
struct socket;

constexpr uint16_t KKCM_PORT = 15001;

// The 12-byte header at the start of every message, big-endian fields.
struct kkcm_hdr {
	uint8_t type;		// KVR_IPC_*
	uint8_t subtype;
	uint8_t version;	// IHA 2, the others 1
	uint8_t reserved;
	uint8_t total_len[4];	// header included
	uint8_t next_len[4];	// of the message queued behind this one, 0 none
};
static_assert(sizeof(kkcm_hdr) == 12);
static_assert(offsetof(kkcm_hdr, total_len) == 4 && offsetof(kkcm_hdr, next_len) == 8);

enum : uint8_t { KVR_IPC_IHA = 0, KVR_IPC_SDRL = 1, KVR_IPC_PSRM = 2, KVR_IPC_PRL = 3,
	KVR_IPC_NONE = 4 };
enum : int { KKCM_CLIENT_NONE = 0, KKCM_CLIENT_IHA = 1, KKCM_CLIENT_SDRL = 2,
	KKCM_CLIENT_PSRM = 3, KKCM_CLIENT_PRL = 4, KKCM_NCLIENTS = 5 };
extern const uint8_t kvr_ipc_msg_to_client[5];

// Connection 0 ("reads") carries PSRM and PRL, connection 1 ("writes") the rest.
constexpr int
kkcm_conn_of(uint8_t type)
{
	return type == KVR_IPC_PSRM || type == KVR_IPC_PRL ? 0 : 1;
}

enum kkcm_cleanup_reason : int {
	KKCM_CLEANUP_MASTERSHIP = 0,
	KKCM_CLEANUP_PEER_GONE = 1,
	KKCM_CLEANUP_DISABLED = 2,
	KKCM_CLEANUP_CONN_ERROR = 3,
	KKCM_CLEANUP_KDB = 4,
};

struct kkcm_client_info {
	// Takes the chain; its result is ignored.
	int (*msg_handler)(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len);
	void (*periodic)();	// may be absent
	void (*cleanup)(int reason);
};
extern kkcm_client_info *kkcm_clients[KKCM_NCLIENTS];

// Each client's start, called in client order once both connections are
// up; the clients fill their rows as they land.
extern void (*kkcm_client_inits[KKCM_NCLIENTS])();

// The header's fields.
uint32_t kkcm_hdr_total(const kkcm_hdr *h);
uint32_t kkcm_hdr_next(const kkcm_hdr *h);
void kkcm_hdr_set(kkcm_hdr *h, uint8_t type, uint8_t subtype, uint8_t version, uint32_t total);
void kkcm_hdr_set_next(kkcm_hdr *h, uint32_t next);

// Whether a received header may start a message: 0, or 22 with the
// reason logged (a type above 4, a length of 11 or less or above the
// receive buffer's high-water mark).
[[nodiscard]] int kkcm_hdr_check(const kkcm_hdr *h, uint32_t rcv_hiwat);

// The bytes of a message a trace event carries; -1 for a type or subtype
// no trace knows.
int kvr_trace_ipc_size(uint8_t type, uint8_t subtype);
// Raises trace event 14 (sent) or 15 (received) while a routing socket
// listens for it: 0, or -1 when the message is shorter than its trace
// (the caller drops a received one).
int kvr_trace_ipc_event(int event, const mbuf *m);

[[nodiscard]] int kvr_kkcm_client_register(int client, kkcm_client_info *info);
void kvr_kkcm_client_unregister(int client);

// Queues one complete message on the connection of its type: 0, -1 when
// that connection's socket is short of send space (queued all the same),
// 22 for no chain, 12 without memory, and 0 with the message dropped when
// there is no socket for it.
int kvr_ipc_msg_send(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len, int can_wait);

// Starts the transport (net.kvr.enable to 1) and switches it off.
[[nodiscard]] int kvr_kkcm_init();
void kvr_kkcm_kvr_deconfig();
// Set by the replication folder, called by the forwarding-engine peers
// with 1 when the other engine registers as a peer and 0 when it goes.
extern void (*kvr_slave_alive_callback)(int alive);

void kvr_kkcm_mark_cleanup(int reason);
void wakeup_kkcm_thread();
bool kvr_is_configured();
// Whether this engine is the protocol master now.
bool kvr_kkcm_proto_master();
// Cleans the transport up when the protocol mastership changed since the
// transport last looked; the periodic turn calls it each second, so that
// a change that came by no switchover call (a chassis without TNP
// addresses only flips the flag) still ends the old roles.
void kvr_kkcm_mastership_check();

// The state the thread and the tests share.
struct kkcm_outq_entry {
	tailq_entry<kkcm_outq_entry> link;
	mbuf *m;
};
static_assert(sizeof(kkcm_outq_entry) == 12);
using kkcm_outq_head = tailq_head<kkcm_outq_entry, &kkcm_outq_entry::link>;
struct kkcm_outq {
	kkcm_outq_head q;
	uint32_t flags;		// KKCM_OUTQ_BLOCKED
};
enum : uint32_t { KKCM_OUTQ_BLOCKED = 0x1 };

extern struct socket *kvr_kkcm_sockets[2];
extern kkcm_outq kvr_kkcm_outqs[2];
extern uint32_t next_msg_lengths[2];
extern int kkcm_cleanup_pending, kkcm_cleanup_reason_pending;
extern int kkcm_clients_synced;
extern int kvr_enabled;		// net.kvr.enable
extern int kkcm_msg_log;	// debug.kkcm_msg_log
extern bool kkcm_conn_established;

// The work of the thread, one connection at a time; each returns non-zero
// when a cleanup is pending.
int kvr_kkcm_output(int conn);
int kvr_kkcm_input(int conn);
bool kvr_kkcm_input_pending(struct socket *so, uint32_t *next);
bool kvr_kkcm_has_work();
// Run by the thread only.
void kvr_kkcm_cleanup(int reason);
void kvr_kkcm_clients_init();
// Empties both queues (start-up).
void kvr_kkcm_queues_init();

} // namespace kernel
