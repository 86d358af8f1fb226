#pragma once
// The commit-proposal message (routing-socket type 49) a master relays to a
// replicating backup about one forwarding engine's commit point, and the
// backup's handling of it on its pseudo peers.

#include "idl/commit_idl.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/types.h"

namespace kernel {

// rts_commit_msg, the message record (1616 bytes), is the codecs' own
// (idl/commit_idl.h): header, cookie (the master's proposal record), peer
// type, index, slot, class (0 forwarding engine, 1 routing engine, 2 line
// card), TNP address, start time (the peer's attach time, seconds),
// address family (of the peer's socket address; 38 without one), the
// receive table, the proposal's number and its flags.
static_assert(sizeof(rts_commit_msg) == 1616);
static_assert(offsetof(rts_commit_msg, cookie) == 32 && offsetof(rts_commit_msg, family) == 60);
static_assert(offsetof(rts_commit_msg, rcv_info) == 64 && offsetof(rts_commit_msg, seqno) == 1608);
static_assert(offsetof(rts_commit_msg, flags) == 1612);
// Its length in every form the builders make.
constexpr uint32_t rts_commit_proposalmlen = sizeof(rts_commit_msg);

// The proposal is the peer's own, not a backup acknowledgement proposal.
constexpr uint8_t RTS_COMMIT_PEER_PROPOSAL = 0x08;

// Operations of the message.
enum : uint8_t {
	RTS_COMMIT_OP_ATTACH = 1,
	RTS_COMMIT_OP_CHANGE = 2,
	RTS_COMMIT_OP_DETACH = 3,
	RTS_COMMIT_OP_DETACH_ALL = 7,
};

// Carries out one relayed commit-point operation on the backup's pseudo
// peers: the attach, change, detach or detach of all. A message shorter
// than its fixed part, or one about the backup routing engine itself, is
// refused with EINVAL; another operation with EOPNOTSUPP.
[[nodiscard]] int rts_commit_proposal_request(uint8_t op, const rts_commit_msg *msg,
    size_t len);

} // namespace kernel
