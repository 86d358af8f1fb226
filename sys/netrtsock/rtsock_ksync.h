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

// The kernel-synchronisation message (type 69, encoded; idl/ksync_idl.h).
struct ksync_msg;
struct mbuf;
struct rtcb;
constexpr uint8_t RTS_KSYNC_TYPE = 69, RTS_KSYNC_VERSION = 90;
constexpr uint32_t rts_ksyncmlen = 84;
// Fills msg from the state: the state's flags (without the gate's bit
// when clear_gate is set) OR the extra flags, its number and cookie
// identifier; everything else zero.
void rts_ksyncmput(uint8_t op, uint32_t seq, const ksync_state_t *state, uint16_t extra,
    uint8_t clear_gate, ksync_msg *msg);
// A change message: with the gate's flag it opens the gate (number and
// cookie identifier must be 0: EINVAL; the replication connection to the
// master must take the gate's closing as its destructor, else its error);
// otherwise it records the synchronisation point, keeping the gate's bit,
// and on a multichassis master asks every engine for its commit at once.
// A replicating backup changes nothing. EOPNOTSUPP for any other op.
int ksync_request(int op, const ksync_msg *msg);
// The encoded dispatch entry of type 69: EOPNOTSUPP on a single-chassis
// master and for an add on the engine that proposes commits; a delete is
// never valid (EINVAL); change (and add elsewhere) go to ksync_request.
int rts_ksyncmproc(void *message, mbuf **reply, rtcb *cb);
// The replication connection to the master went: the gate closes and the
// listener is reset (arg: the state).
void rts_ksync_callback(void *arg);

} // namespace kernel
