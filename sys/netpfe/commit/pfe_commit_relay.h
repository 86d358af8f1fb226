#pragma once
// Commit points relayed to the backup routing engine, the backup's
// acknowledgements and what it has seen of the queue.

#include "netpfe/peer/pfe_peer.h"
#include "netpfe/commit/pfe_commit_request.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct rts_ifstate;

// IPC type 20: the routing engines' control messages.
constexpr uint16_t IPC_MSG_TYPE_RE = 20;
enum : uint16_t {
	RE_MSG_SYSCONF = 1,		// master to backup: the system-configuration message
	RE_MSG_COMMIT_PROPOSAL = 2,	// master to backup: a commit-proposal message
	RE_MSG_SLAVE_ACK = 3,		// backup to master: {u32 cookie, u32 flags}, host order
	RE_MSG_RTS_VERSION = 4,		// master to peer: routing-socket versions
	RE_MSG_IPC_VERSION = 5,		// master to peer: IPC versions and TNP identity
	RE_MSG_KSYNC = 8,		// master to backup: the kernel-sync message, no gate
	RE_MSG_REPLICATION_INFO = 9,	// replicated engine to master: u32 code
};

// The version tables: u32 checksum, u8 count, the versions of types 1 ..
// count; the IPC table then 2 reserved bytes and the u32 TNP identity
// (chassis id << 24 | local address) at byte 40.
constexpr uint8_t RE_RTS_NTYPES = 87, RE_IPC_NTYPES = 33;
constexpr uint32_t RE_RTS_VERSION_LEN = 92, RE_IPC_VERSION_LEN = 44;
extern const uint32_t os_rtsock_checksum;
extern const uint32_t os_ipc_checksum;
int re_msg_rts_version_info(pfe_peer *peer);
int re_msg_ipc_version_info(pfe_peer *peer);

// The replication report: code 1, the engine is panicking or hit a
// replication error. Sent to the master at most once; 0 once delivered (or
// when it was), else the forwarding's error.
constexpr uint32_t RE_REPLICATION_FAILED = 1;
int re_msg_replication_info(uint32_t code);
void re_msg_replication_info_reset();	// host tests
// A report received: EINVAL from a peer that is no routing engine; any
// code but 1 is ignored. Code 1 is logged and counted per listener; with
// bit 0 of the setting of the sender's kind (backup, line-card chassis)
// the peer is reset too.
int re_msg_replication_info_handler(pfe_peer *peer, const ipc_msg_hdr *hdr,
    const uint8_t *payload, uint32_t plen);
extern int replication_error_threshold_bkup;
extern int replication_error_threshold_lcc;
extern uint32_t re_replication_failures[PFE_LISTENERS];

// Per listener: the backup's acknowledgements handled, and those of the
// mode the backup is not in.
extern uint32_t rts_slave_acks_received[PFE_LISTENERS];
extern uint32_t rts_slave_acks_other_mode[PFE_LISTENERS];

// The commit-proposal message of the owner's proposal record (op 1 attach,
// 2 change), and the delete form from the record's identity words and slot
// byte (1: the backup's second pair).
int rts_commit_proposalmput(int op, uint32_t seq, const pfe_peer *owner, rts_ifstate *record,
    rts_commit_msg *msg);
int rts_commit_proposaldelmput(uint32_t peer_type, uint32_t peer_index, uint8_t slot,
    rts_commit_msg *msg);

// Slot 27 of the PIC class: the PIC's own proposal is asked for.
int commit_proposal_pic_update(pfe_peer *peer, int op, void *record, void *handle);

// The first engine proposal whose acknowledgement the backup has still to
// hear, and its forwarding: a change that advances the backup's marker,
// then the proposal leaves the master's queue.
rts_ifstate *rts_get_periodic_ack_work_for_slave();
bool rts_ifs_is_periodic_ack(rts_ifstate *record);
void rts_forward_periodic_ack_to_slave(pfe_peer *slave, rts_ifstate *record);

// Whether a record needs no acknowledgement from the backup: its type
// never goes to it, it is private, or the backup has nothing pending on it.
bool rts_ifs_no_slave_ack(rts_ifstate *record);
// Whether a backup is connected that acknowledges record by record.
bool rts_slave_plain_ack();

// Whether the backup has seen a record (always, without a backup); the
// marks all go when the backup does.
bool rts_slave_has_seen(rts_ifstate *record);
void rts_clear_slave_has_seen();
// Per-record acknowledgements: the backup's position passes the record it
// waited for, which counts as seen.
void rts_advance_slave_state(pfe_peer *peer, rts_ifstate *record);

// IPC type 20 from a routing-engine peer: the slave acknowledgement (3),
// the statistics close (7) and the replication report (9); any other
// subtype EOPNOTSUPP.
int re_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);

void pfe_commit_relay_init(void *);

} // namespace kernel
