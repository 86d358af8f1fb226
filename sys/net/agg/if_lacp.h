#pragma once
// The kernel's 802.3ad engine: per member port of an aggregated Ethernet
// bundle the receive machine, selection logic, mux machine, periodic
// machine and transmit machine (IEEE 802.1AX), with the records they work
// on. The machines run only while lacp_in_userspace is 0; under the LACP
// daemon the kernel keeps the records and applies the daemon's state. On a
// replicated routing engine they hold still and take the master's state.
//
// Everything here runs under the network stack's global lock: from the
// LACP software interrupt, from the timers and from the bundle module's
// routing-socket requests. A run of all machines is one call of
// lacp_state_machines_all; the event flags are set just around it.

#include "net/agg/if_slow_txlimit.h"
#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct aeifd_lacp;

// Actor and partner state bits.
enum : uint8_t {
	LACP_STATE_ACTIVITY = 0x01,
	LACP_STATE_TIMEOUT = 0x02,	// short timeout
	LACP_STATE_AGGREGATION = 0x04,
	LACP_STATE_SYNC = 0x08,
	LACP_STATE_COLLECTING = 0x10,
	LACP_STATE_DISTRIBUTING = 0x20,
	LACP_STATE_DEFAULTED = 0x40,
	LACP_STATE_EXPIRED = 0x80,
};

enum : uint32_t {
	LACP_RCV_INITIALIZE = 0, LACP_RCV_PORT_DISABLED = 1, LACP_RCV_EXPIRED = 2,
	LACP_RCV_LACP_DISABLED = 3, LACP_RCV_DEFAULTED = 4, LACP_RCV_CURRENT = 5,
};
enum : uint32_t {
	LACP_MUX_DETACHED = 0, LACP_MUX_WAITING = 1, LACP_MUX_ATTACHED = 2,
	LACP_MUX_COLLECTING_DISTRIBUTING = 3,
};
enum : uint32_t {
	LACP_NO_PERIODIC = 0, LACP_FAST_PERIODIC = 1, LACP_SLOW_PERIODIC = 2, LACP_PERIODIC_TX = 3,
};
enum : uint32_t { LACP_SELECTED = 0, LACP_UNSELECTED = 1 };

// Bundle LACP modes and periodic settings.
enum : uint16_t { LACP_MODE_OFF = 1, LACP_MODE_ACTIVE = 2, LACP_MODE_PASSIVE = 3 };
enum : uint16_t { LACP_PERIODIC_FAST = 2, LACP_PERIODIC_SLOW = 3 };

extern int Aggregate_Wait_Time, Fast_Periodic_Time, Slow_Periodic_Time;
extern const uint8_t I802_SLOW_PROTOCOLS_MULTICAST_ADDR[6];

extern const char *const cto_rcv_states[6];
extern const char *const cto_mux_states[4];
extern const char *const cto_xmit_states[4];

struct lacp_system_vars_rec {
	char text[25];		// the system MAC as last written, NUL-padded
	uint8_t mac[6];
	uint16_t priority;
	uint16_t collector_max_delay;
};
extern lacp_system_vars_rec lacp_system_vars;

// One side's operational or administrative information.
struct lacp_peer_info {
	uint8_t system[6];
	uint16_t sys_prio;
	uint16_t key;
	uint16_t port;
	uint16_t port_prio;
	uint8_t state;
};

constexpr int LACP_PORT_NAMELEN = 60;
constexpr int LACP_MAX_PORTS = 16;

struct lacp_port {
	ifd *lp_ifd;			// member device; null while the slot is free
	uint32_t lp_refcnt;		// member units in the bundle
	uint32_t lacpdu_rx, marker_rx, marker_response_rx, unknown_rx, illegal_rx;
	uint32_t lacpdu_tx, marker_tx, marker_response_tx;
	uint32_t lp_actor_sync_trans;
	uint32_t lp_partner_sync_trans;
	uint32_t lp_unselect_events;
	uint32_t lp_partner_mismatch;
	uint8_t lp_ntt;
	uint16_t lp_actor_admin_key;
	uint8_t lp_actor_admin_state;
	uint16_t lp_actor_port;
	uint16_t lp_actor_port_prio;
	uint16_t lp_actor_oper_key;
	uint8_t lp_actor_oper_state;
	lacp_peer_info lp_partner_admin;
	lacp_peer_info lp_partner_oper;
	uint32_t lp_port_enabled;
	uint8_t lp_begin;
	uint8_t lp_lacp_enabled;
	uint8_t lp_pdu_rcvd;
	uint8_t lp_ready;		// ready for selection
	uint32_t lp_selected;
	char lp_name[LACP_PORT_NAMELEN];
	uint16_t lp_cfg_port, lp_cfg_port_prio, lp_cfg_admin_key;
	uint16_t lp_trace;
	callout lp_current_while, lp_periodic, lp_wait_while;
	uint8_t lp_cw_expired, lp_periodic_expired, lp_ww_expired, lp_timeout_changed;
	uint32_t lp_repl_armed;		// current_while armed on a replicated engine
	uint32_t lp_rcv_state, lp_mux_state, lp_periodic_state;
	uint8_t lp_role;		// link protection: 1 primary, 2 backup
	uint8_t lp_active;
	aeifd_lacp *lp_bundle;		// the bundle whose slot this is
	// The transmit bounds: LACPDUs per Fast_Periodic_Time, marker
	// responses per second, and every slow-protocol frame the kernel
	// sends per second; a LACPDU held back keeps NTT and goes when it fits.
	slow_tx_window<LACPDUS_PER_FAST_PERIOD> lp_lacpdu_window;
	slow_tx_window<MARKER_RESPONSES_PER_SECOND> lp_marker_window;
	slow_tx_window<SLOW_FRAMES_PER_SECOND> lp_slow_window;
	callout lp_ntt_held;
};

// The bundle's partner as the aggregator saw it last.
struct lacp_aggregator {
	uint8_t flag;
	uint32_t key1, key2;
	uint8_t partner_system[6];
	uint32_t partner_sys_prio;
	uint32_t partner_key;
};

// The bundle's LACP state, kept by the aggregated Ethernet module in the
// bundle device.
struct aeifd_lacp {
	lacp_port al_ports[LACP_MAX_PORTS];
	uint32_t al_aggr_number;	// the device's port number plus 1
	uint32_t al_nselected;
	lacp_aggregator al_agg;
	uint16_t al_mode, al_periodic, al_trace, al_admin_key;
	uint8_t al_link_protect;	// link protection enabled
	ifd *al_ifd;			// the bundle device
};

// The LACP options record of a member link (72 bytes); offsets of the
// fields read here, host order.
constexpr int LACP_OPTS_LEN = 72;
enum : int {
	LACP_OPT_PORT = 0, LACP_OPT_PORT_PRIO = 2, LACP_OPT_ADMIN_KEY = 4, LACP_OPT_FLAGS = 6,
	LACP_OPT_MODE = 8, LACP_OPT_SYS_PRIO = 12, LACP_OPT_SYS_MAC = 14,
	LACP_OPT_PARTNER_SYS_PRIO = 26, LACP_OPT_PARTNER_SYS = 34, LACP_OPT_PARTNER_KEY = 42,
	LACP_OPT_PARTNER_PORT = 54, LACP_OPT_PARTNER_PORT_PRIO = 58,
	LACP_OPT_ACTOR_STATE = 61, LACP_OPT_PARTNER_STATE = 63,
	LACP_OPT_MUX = 66, LACP_OPT_RCV = 68, LACP_OPT_PERIODIC = 70,
};
enum : uint16_t { LACP_OPT_APPLY_STATE = 0x1, LACP_OPT_APPLY_MACHINES = 0x2 };
// A 16-bit field of the options record.
inline uint16_t
lacp_opt16(const uint8_t *opts, int off)
{
	return uint16_t(opts[off] | opts[off + 1] << 8);
}

// What the engine needs of the bundle module, installed by it: after a
// port's state changed, the link-protection events and the recomputation
// of the bundle device, its units and the member's next hops. Null: the
// engine only keeps its records.
struct lacp_bundle_ops {
	void (*linkstate)(aeifd_lacp *b, lacp_port *p);
};
extern const lacp_bundle_ops *lacp_bundle;

bool lacp_replicated();

// Bundle-module entry points.
void lacp_init(lacp_port *p);
void lacp_state_init(const char *name, aeifd_lacp *b, lacp_port *p);
void lacp_state_init_userspace(lacp_port *p);
void lacp_cleanup(lacp_port *p);
void lacp_process_aggr_event(lacp_port *p, const aeifd_lacp *options);
void lacp_process_port_event(lacp_port *p);
// pdu starts at the subtype byte and holds the 110 bytes of a LACPDU.
void lacp_process_lacpdu_receive_event(lacp_port *p, const uint8_t *pdu);
void lacp_update_slave_state(ifd *member, const uint8_t *opts);
void lacp_update_state_userspace(aeifd_lacp *b, lacp_port *p, const uint8_t *opts);
void lacp_state_machines_all(lacp_port *p, const uint8_t *pdu);

// The machines, one run each.
void lacp_receive_machine(lacp_port *p, const uint8_t *pdu);
void lacp_selection_logic(lacp_port *p);
void lacp_mux_machine(lacp_port *p);
void lacp_periodic_transmission_machine(lacp_port *p, bool send);
void lacp_xmit_machine(lacp_port *p);
// Sends one LACPDU: false when the transmit bounds hold it back (NTT is
// then set and the transmit machine runs again once it fits).
bool lacp_xmit_pdu(lacp_port *p);
// Whether the port may send another marker response now; counts it.
bool lacp_marker_response_fits(lacp_port *p);

void lacp_recv_init(lacp_port *p);
void lacp_recv_state_init(lacp_port *p);
void lacp_recv_cleanup(lacp_port *p);
void lacp_mux_init(lacp_port *p);
void lacp_mux_state_init(lacp_port *p);
void lacp_mux_cleanup(lacp_port *p);
void lacp_xmit_init(lacp_port *p);
void lacp_xmit_state_init(lacp_port *p);
void lacp_xmit_cleanup(lacp_port *p);

// Timer callbacks (the argument is the port).
void lacp_recv_expired_current_while_timer(void *port);
void process_wait_while_timer_expired(void *port);
void process_timer_expired(void *port);

// Record functions of the receive machine.
void record_admin_default(lacp_port *p);
void record_admin_default_agg(aeifd_lacp *b);
void record_default(lacp_port *p);
void record_pdu(const uint8_t *pdu, lacp_port *p);
bool record_pdu_agg(lacp_port *p);	// true when the bundle's partner changed
void update_selected(const uint8_t *pdu, lacp_port *p);
void update_default_selected(lacp_port *p);
void update_ntt(const uint8_t *pdu, lacp_port *p);
void update_operational_mode(lacp_port *p, uint16_t mode);
bool update_operational_timer(lacp_port *p, uint16_t periodic);
void update_lacp_enabled(lacp_port *p, uint16_t mode);
void update_port_enabled(lacp_port *p);

// Makes the port selected or unselected, keeping the bundle's count.
void lacp_set_selected(lacp_port *p, bool selected);
void lacp_linkstate_ifd_change(lacp_port *p);
void dump_lacp_details(const lacp_port *p, const uint8_t *pdu);

// The port of a member device (its bundle and slot), or null.
lacp_port *lacp_port_of(ifd *member);
// The bundle's LACP state of a bundle device, or null.
aeifd_lacp *aeifd_lacp_of(ifd *bundle);

// Received LACPDU offsets from the subtype byte.
enum : int {
	LACPDU_SUBTYPE = 0, LACPDU_VERSION = 1, LACPDU_ACTOR_TLV = 2, LACPDU_ACTOR_LEN = 3,
	LACPDU_ACTOR_SYS_PRIO = 4, LACPDU_ACTOR_SYS = 6, LACPDU_ACTOR_KEY = 12,
	LACPDU_ACTOR_PORT_PRIO = 14, LACPDU_ACTOR_PORT = 16, LACPDU_ACTOR_STATE = 18,
	LACPDU_PARTNER_TLV = 22, LACPDU_PARTNER_LEN = 23, LACPDU_PARTNER_SYS_PRIO = 24,
	LACPDU_PARTNER_SYS = 26, LACPDU_PARTNER_KEY = 32, LACPDU_PARTNER_PORT_PRIO = 34,
	LACPDU_PARTNER_PORT = 36, LACPDU_PARTNER_STATE = 38, LACPDU_COLLECTOR_TLV = 42,
	LACPDU_COLLECTOR_LEN = 43, LACPDU_COLLECTOR_DELAY = 44, LACPDU_TERM_TLV = 58,
	LACPDU_TERM_LEN = 59,
};
constexpr int LACPDU_LEN = 110;		// after the link header
constexpr int LACPDU_FRAME_LEN = 124;	// with a 14-byte header

// One side's information as a PDU carries it at off (actor or partner).
lacp_peer_info lacpdu_peer(const uint8_t *pdu, int sys_prio_off);

} // namespace kernel
