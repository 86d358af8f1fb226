#pragma once
// The peer proxy: one kernel thread per peer record that reads and
// dispatches what the peer sends and delivers the ifstate records the peer
// may take through its class update vector, with pauses, acknowledgement
// hooks and synchronous delivery by routing-socket writers.
//
// Everything here runs under the network Giant lock unless the network
// stack is MP-safe; two guards keep deliveries to one peer apart: the
// delivering process id and the peer's connection generation.

#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_update.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;

// Settings of the peer manager the proxy reads.
extern int pfe_pause_hz;
extern int pfe_new_ack_method;		// 1: acknowledgements through the queue
extern int peer_try_synchronous;	// writers deliver the records they queued
extern uint64_t pfe_update_single_ifstate;	// single-update mode, by listener index
extern int pfe_platform_ack_required;	// the platform wants acknowledgements
extern int pfe_re_is_master;
extern int sysctl_issu_state;

// What the proxy asks of the peer life cycle, the control messages, the
// backup routing engine's acknowledgement code and the socket layer. The
// defaults do the least: the life cycle installs its own operations when it
// starts, and tests replace any of them.
struct pfe_proxy_ops {
	// Life cycle.
	void (*peer_close)(pfe_peer *peer);
	void (*socket_close)(pfe_peer *peer);
	void (*listener_disconnect)(pfe_peer *peer);
	void (*reconnect_timeout)(pfe_peer *peer);
	// Control messages: resync acknowledgement, switchover state, the
	// begin (1) and end (2) of an ifstate record.
	int (*msg_resync_ack)(pfe_peer *peer, int arg);
	int (*msg_switchover_state)(pfe_peer *peer, int state, int arg);
	int (*msg_ifstate_record)(pfe_peer *peer, int what);
	// The backup routing engine's acknowledgements.
	rts_ifstate *(*periodic_ack_work)(pfe_peer *peer);
	void (*forward_periodic_ack)(pfe_peer *peer, rts_ifstate *record);
	bool (*slave_has_seen)(rts_ifstate *record);
	void (*cp_enqueue)(int flag);
	// Socket and scheduler.
	bool (*so_readable)(socket *so);
	bool (*so_writable)(socket *so);
	// Copies up to len bytes from the head of the receive buffer without
	// consuming them; 0 or an errno, *got the bytes copied.
	int (*so_peek)(pfe_peer *peer, uint8_t *buf, uint32_t len, uint32_t *got);
	// Takes up to len bytes (one record) as an mbuf chain; 0 or an errno,
	// *mp null on an empty read.
	int (*so_receive)(pfe_peer *peer, uint32_t len, mbuf **mp);
	void (*sel_record)(pfe_peer *peer, bool send);
	int (*sleep_sel)(pfe_peer *peer, int ticks);
	void (*sleep_work)(pfe_peer *peer, const char *wmesg);
	uint32_t (*cur_pid)();
	bool (*in_interrupt)();
	void (*yield)();
};
extern pfe_proxy_ops pfe_proxy_hooks;
extern const pfe_proxy_ops pfe_proxy_default_ops;

// Body of the thread "peer proxy"; arg is the pfe_peer. Never returns:
// the thread ends once its record has left the listener table.
void peer_proxy(void *arg);
// The proxy's last step: frees a record that left its listener entry;
// true when it did, and the thread must end.
bool peer_proxy_reap(pfe_peer *peer);
void peer_master_work(pfe_peer *peer);
void peer_slave_work(pfe_peer *peer);
void peer_slave_sweep(pfe_peer *peer);
void peer_slave_update(pfe_peer *peer, rts_ifstate *record);

// Receive side.
bool peer_input_pending(pfe_peer *peer);
void peer_inputs(pfe_peer *peer);

// Delivery.
bool peer_updatable(pfe_peer *peer, rts_ifstate **recordp);
// The same test without taking anything: no counters, no single-update
// mark, no record; true also for an empty queue that still owes the peer
// the end of its resync or switchover.
bool peer_updatable_probe(pfe_peer *peer);
void peer_update(pfe_peer *peer);
// peer_update's round; true when it ended on a record left queued or with
// a resync or switchover it could not finish: the proxy sleeps first.
bool peer_update_round(pfe_peer *peer);
bool peer_deliver_msg(pfe_peer *peer, rts_ifstate *record);
void peer_prod(pfe_peer *peer, int flag);
void peer_prod_all();
// What the routing socket asks after each request (peer_request_ops,
// ifjournal/ifs_peer_report.h): the commit protocol's enqueue of flag,
// then, when the thread served an update, the engines marked pending take
// what it queued; and whether the calling process is the one a
// routing-engine peer delivers through.
void peer_update_synchronous(int flag);
bool peer_re_process();

// Sub-structure updates for the peer's client.
[[nodiscard]] int peer_ifs_substruct_update(pfe_peer *peer, rts_ifstate *record, int code,
    rts_subs_update_t fn);
struct peer_substruct_args {
	pfe_peer *peer;
	void *value;
};
[[nodiscard]] int peer_ifs_substruct_update_with_args(pfe_peer *peer, rts_ifstate *record,
    int code, void *value, rts_subs_update_t fn);

// Acknowledgement hooks.
void peer_set_ack_required(pfe_peer *peer);
int peer_callback_set_ack_required(void *peer, rts_ifstate_substruct *node, int op);
void peer_substruct_set_ack_required(pfe_peer *peer, rts_ifstate *object);
void peer_resource_management(pfe_peer *peer, rts_ifstate *record);

// Sessions.
bool pfe_session_required(pfe_peer *peer, int type);
void pfe_session_start(pfe_peer *peer, int type);
void pfe_session_end(pfe_peer *peer, rts_ifstate *record);

// Pauses.
// A peer that takes no data keeps every deleted record it has not been
// given in the queue. Once its socket has stayed full for
// PFE_STALL_SECONDS while more than pfe_stall_orphans deleted records
// wait, it is reset (closed with a log line) so that the queue can let
// them go; the engine reconnects and is replayed the current state. The
// time is what RDP's keepalive gives a silent peer by default: an engine
// behind a lossy link can wait a few retransmission ticks in a row for
// its window and is slow, not silent.
inline constexpr int PFE_STALL_SECONDS = 5;
extern uint32_t pfe_stall_orphans;
bool peer_stalled(pfe_peer *peer);
void peer_set_pause_retry(pfe_peer *peer, uint32_t ticks);
void peer_clear_pause(pfe_peer *peer);
int peer_pause_timeout(pfe_peer *peer);

// The firewall's per-peer scratch buffer (ifstate type 7 only).
void *peer_get_update_context(pfe_peer *peer, int type, size_t len);
void pfe_free_update_context(pfe_peer *peer);

} // namespace kernel
