#pragma once
// The kernel-synchronisation state ("ksync"): the gate that lets forwarding
// engines connect to a member of a multichassis router, and the barrier a
// daemon places through the ifstate queue. Its record (type 35) carries
// each synchronisation point to every client as a substructure; once all
// have taken it, the daemon is told the point is done, on its ifstate-mode
// sockets and as a kernel-sync listener.

#include "ifjournal/ifs_rtsock_report.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

enum : uint16_t {
	KSYNCM_FLAGS_PFE_CONNECT_OK = 1,	// PFE connections allowed
	KSYNCM_FLAGS_SYNC_DONE = 2,		// never stored in the state
};

struct rts_ifstate;
struct rts_ifstate_substruct;

struct ksync_state_t {
	uint16_t flags;
	uint32_t seqno;
	uint32_t cp_cookie_id;
	rts_ifstate *ifs;			// owner slot of the type-35 record
	rts_ifstate_substruct *pending;		// the point in flight, null when none
};
extern ksync_state_t ksync_state;

// Change flags of the record: the done flag is raised for the routing
// sockets when every client has taken the point.
constexpr int RTS_KSYNC_NFLAGS = 2;

// The gate: whether forwarding-engine peers may connect. The peers ask it
// through rts_pfe_connect_gate (ifjournal/ifs_rtsock_report.h).
uint8_t rts_pfe_ok_to_connect();
// Start-up: type 35 is registered; then the state is zeroed, on a single
// chassis the gate opens, the record is attached and the peers' hook to
// the gate is installed.
void rts_ksync_ifstate_init(void *);
void rts_ksync_init(void *);
void rts_ksync_ifstate_attach(ksync_state_t *state);
void rts_ksync_ifstate_change(ksync_state_t *state);

// The kernel-synchronisation message (type 69, encoded; idl/ksync_idl.h).
struct ksync_msg;
struct mbuf;
struct rtcb;
constexpr uint8_t RTS_KSYNC_TYPE = 69, RTS_KSYNC_VERSION = 90;
constexpr uint32_t rts_ksyncmlen_v = 84;
uint32_t rts_ksyncmlen();
// Fills msg from the state: the state's flags (without the gate's bit
// when clear_gate is set) OR the extra flags, its number and cookie
// identifier; everything else zero.
void rts_ksync_fill(uint8_t op, uint32_t seq, const ksync_state_t *state, uint16_t extra,
    uint8_t clear_gate, ksync_msg *msg);
// The same message appended to *list: 0, or ENOBUFS with the list as it was.
[[nodiscard]] int rts_ksyncmput(uint8_t op, uint32_t seq, const ksync_state_t *state,
    uint16_t extra, uint8_t clear_gate, mbuf **list);
// A change message: with the gate's flag it opens the gate (number and
// cookie identifier must be 0: EINVAL; the replication connection to the
// master must take the gate's closing as its destructor, else its error);
// otherwise it records the synchronisation point, keeping the gate's bit,
// and, unless this is a multichassis member that is not master, publishes
// it to every client (ENOMEM without memory for the substructure). A
// replicating backup changes nothing. EOPNOTSUPP for any other op.
int ksync_request(int op, const ksync_msg *msg);
// The encoded dispatch entry of type 69: EOPNOTSUPP on a single-chassis
// master and for an add on the engine that proposes commits; a delete is
// never valid (EINVAL); change (and add elsewhere) go to ksync_request; a
// get answers with the state (ENOMEM when the reply cannot be built).
int rts_ksyncmproc(void *message, mbuf **reply, rtcb *cb);
// The replication connection to the master went: the gate closes and the
// listener is reset (arg: the state).
void rts_ksync_callback(void *arg);
// Every client took the synchronisation point in flight.
void ksync_substruct_alldone();
// A dump hook of the state, kept for its name: it prints nothing.
void ksync_dump_ksyncm();

// The kernel-sync listeners (report bit 31): reporter(argument, op, extra
// flags, state); at most RTS_MAX_REPORTERS, in registration order.
using rts_ksync_reporter_t = void (*)(void *arg, int op, uint16_t extra,
    const ksync_state_t *state);
extern rts_reporter_slot rts_ksync_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_ksync_listeners;
int rts_ksync_register(int remove, void *fn, void *arg);
// Ops 1 to 3 only.
void rts_ksync_report(int op, uint16_t extra, const ksync_state_t *state);
// The routing socket's reporter: the message goes to the list's sockets
// when one of them takes it.
void rts_ksync_reporter(void *list, int op, uint16_t extra, const ksync_state_t *state);

} // namespace kernel
