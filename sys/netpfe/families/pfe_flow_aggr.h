#pragma once
// The flow aggregator's relay to the services cards: the configuration
// records' messages (IPC type 28, subtypes 1 to 5 by kind).

#include "ifjournal/ifs_aggr_records.h"

namespace kernel {

struct pfe_peer;

constexpr uint16_t IPC_TYPE_AGGR = 28;
enum : uint16_t { AGGR_IPC_HIST = 1, AGGR_IPC_INST = 2, AGGR_IPC_FLT = 3, AGGR_IPC_FLFT = 4,
	AGGR_IPC_CFG = 5 };

// The update slot of type 40 in the PIC peers' vector: 1 dealt with (sent
// or not wanted), 0 offered again.
int aggr_pfe_update(pfe_peer *peer, int op, void *object, void *handle);
// One kind's message: 0, 45 for another operation, 12 not built, or the
// send's error.
int aggr_kind_pfe_update(pfe_peer *peer, int op, uint32_t kind, rts_ifstate *record);

} // namespace kernel
