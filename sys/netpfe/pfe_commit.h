#pragma once
// Commit proposals and markers of a peer: their sequence numbers and the
// rate at which an acknowledged proposal is put at the queue's tail again.

#include "sys/types.h"

namespace kernel {

struct pfe_peer;

extern int ifs_commit_pfe_frequency;
extern int ifs_commit_backupre_frequency;

// The change flags relayed to a backup routing engine's pseudo peers.
constexpr uint8_t RTS_COMMIT_ADVANCE_MARKER = 0x01;
constexpr uint8_t RTS_COMMIT_PROPOSAL_ENQUEUE = 0x02;
constexpr uint8_t RTS_COMMIT_RESET = 0x04;

// A new epoch (and counter 2) when new_epoch is set, else the number
// after previous in previous's epoch.
uint32_t pfe_peer_get_next_cp_seqno(pfe_peer *peer, uint8_t new_epoch, uint32_t previous);
uint32_t pfe_peer_get_next_cm_seqno(uint32_t seqno);
// Ticks between re-proposals: hz / frequency, the frequency held to 1 .. hz
// (the backup routing engine's peer has its own).
int pfe_commit_interval_ticks(const pfe_peer *peer, int hz_ticks);

} // namespace kernel
