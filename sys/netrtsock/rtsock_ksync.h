#pragma once
// The kernel-synchronisation state: the gate that lets forwarding engines
// connect to a member of a multichassis router. Only the gate is kept so
// far; the synchronisation points, the type-35 ifstate record, the
// message family and its listeners are not built.

#include "ifjournal/ifs_rtsock_report.h"
#include "sys/types.h"

namespace kernel {

enum : uint16_t {
	KSYNCM_FLAGS_PFE_CONNECT_OK = 1,	// PFE connections allowed
	KSYNCM_FLAGS_SYNC_DONE = 2,		// never stored in the state
};

struct ksync_state_t {
	uint16_t flags;
	uint32_t seqno;
	uint32_t cp_cookie_id;
};
extern ksync_state_t ksync_state;

// The gate: whether forwarding-engine peers may connect. The peers ask it
// through rts_pfe_connect_gate (ifjournal/ifs_rtsock_report.h).
uint8_t rts_pfe_ok_to_connect();
// Start-up: the state is zeroed, on a single chassis the gate opens, and
// the peers' hook to it is installed.
void rts_ksync_init(void *);

} // namespace kernel
