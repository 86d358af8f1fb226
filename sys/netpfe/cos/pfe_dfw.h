#pragma once
// Firewall filters to the forwarding engines and service PICs (IPC type
// 11): a program cut into numbered blocks of at most 1000 bytes, resumed
// across deliveries through a per-peer progress cache, and the delete.

#include "sys/types.h"

namespace kernel {

struct dfw_program_header;
struct pfe_peer;
struct rts_ifstate;

constexpr uint16_t IPC_MSG_TYPE_DFW = 11;
enum : uint16_t { DFW_PFE_ADD = 1, DFW_PFE_DELETE = 2, DFW_PFE_CHANGE = 3 };
constexpr uint32_t DFW_PFE_BLOCK_MAX = 1000;
// One delivery sends blocks for at most this long, then leaves the rest
// to the next.
constexpr int64_t DFW_PFE_SEND_BUDGET_US = 300000;

// A program block's head (big-endian on the wire), then its bytes.
struct dfw_block_head {
	uint32_t seq;
	uint32_t total;
	uint32_t offset;
	uint16_t len;
	uint16_t index;
};
static_assert(sizeof(dfw_block_head) == 16);

// The peer's progress in sending one filter's program: the peer's update
// context of type 7.
struct dfwpc {
	uint8_t valid;
	uint8_t af;
	uint16_t index;
	uint32_t gen;
	uint32_t next;		// the next block's sequence number
	uint32_t offset;	// bytes already sent
};
static_assert(sizeof(dfwpc) == 16);

dfwpc *dfwpc_get(pfe_peer *peer);
void dfwpc_invalidate(dfwpc *c);
// Whether the cache holds the transfer of this filter's generation, and
// that generation is still the one installed.
bool dfwpc_match(const dfwpc *c, int af, uint16_t index, uint32_t gen);
void dfwpc_write(dfwpc *c, int af, uint16_t index, uint32_t gen, uint32_t next,
    uint32_t offset);

// Sends (or resumes sending) the program with subtype 1 (add) or 3
// (change): 0 when it is all out or the peer's type takes none of the
// program's flavour; EINVAL without peer or program; ENOMEM; EAGAIN when
// the time budget ran out or the peer's socket is full (the cache then
// resumes at the next block); another send error as returned.
[[nodiscard]] int dfw_pfe_program_send(pfe_peer *peer, uint16_t subtype, int af,
    uint16_t index, const dfw_program_header *program, uint32_t gen);
// The routing-engine peers' delete of a filter record (IPC 11/14, the
// routing socket's deletion form with the record as cookie): 1 when sent.
int dfw_re_delete(pfe_peer *peer, rts_ifstate *record);

// The delete, inside the ifstate session markers; 0 without sending when
// the peer's type takes none of the flavour.
[[nodiscard]] int dfw_pfe_delete(pfe_peer *peer, int af, uint16_t index, uint8_t flavor);

} // namespace kernel
