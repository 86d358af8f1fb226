#pragma once
// OAM fault management of ATM circuits (ITU-T I.610): end-to-end loopback
// cells at a configured period, AIS and RDI. Three lists ordered by
// expiry (loopback, RDI hold, AIS hold) share one callout; times are
// uptime in tenths of a second. OAM decides a circuit's up bit, and a unit
// whose circuits are all down is held down by OAM (unit flag 0x1).

#include "netwan/atm/atm_var.h"
#include "sys/callout.h"

namespace kernel {

enum : uint8_t { OAM_Q_LOOP = 1, OAM_Q_RDI = 2, OAM_Q_AIS = 3, OAM_Q_NONE = 255 };
enum : uint8_t {
	OAM_IDLE, OAM_LOOP, OAM_AIS_RCVD, OAM_RDI_RCVD, OAM_SEND_RDI, OAM_SEND_AIS,
};
// Reasons an OAM event gives.
enum : int {
	OAM_R_AIS = 0, OAM_R_RDI = 1, OAM_R_LOOP = 8, OAM_R_VP = 16, OAM_R_APS = 32,
	OAM_R_PERIOD = 255,
};
constexpr uint32_t IFL_OAM_DOWN = 0x1;	// unit flag: held down by OAM

struct atm_vci_oam {
	uint8_t seq;		// correlation of the last cell sent, 1 to 255
	uint8_t lb_status;	// 2 answered; bit 0 while a cell is outstanding
	uint8_t up_count, down_count;
	uint8_t up_threshold, down_threshold;
};

struct atm_oam {
	atm_vci_oam *vci_oam;	// loopback, or null
	vpci_node *next, *prev;
	uint32_t expire;
	uint8_t on_q;
	uint8_t oam_state;
	uint16_t period;	// tenths
};

// Hold times and the cross-connect signalling interval, in tenths.
extern uint32_t oamt_timeouts[3];
extern int atm_oam_rx_process_disable;

// The clock of OAM and the retry queue (tenths of uptime), random numbers
// and the callout arming of the lists; tests put in their own.
extern uint32_t (*atm_clock)();
extern uint32_t (*atm_oam_random)();
extern void (*atm_oam_arm)(uint32_t tenths);	// 0: cancel
// The cell sender (type 8 loopback, 1 RDI, 0 AIS): the length sent less
// one, 0 when nothing went out.
extern int (*atm_oam_send)(vpci_node *n, int type);

uint32_t atm_timestamp();

// A callout of the layer's timers, armed for tenths of a second (0
// cancels it).
struct atm_callout {
	callout c;
	bool ready;
};
void atm_callout_arm(atm_callout *c, uint32_t tenths, void (*fn)(void *));

void atm_oaminit();
// Whether the lists were set up (the first ATM device does it).
bool atm_oam_running();
[[nodiscard]] int if_oam_init(ifd *d, vpci_node *n, uint32_t key, const uint8_t *params,
    int kind);
void if_free_vpci_node(vpci_node *n, ifd *d, bool oamonly);
void if_atm_oam_func(int op, vpci_node *n);
void if_atm_oam_action(vpci_node *n, int list, int kind);
void atm_oam_handle_disable(ifd *d, ifl *l, vpci_node *n);
void atm_oam_vc_up(ifd *d, vpci_node *n, int reason);
void atm_oam_vc_down(ifd *d, vpci_node *n, int reason, int keep_loop);
// One circuit's own state (F5), and a whole path's by its F4 circuit:
// down takes every circuit of the path down; up (vp may be null: found
// by the circuit's VPI) brings them up and, with restart, starts their
// loopback again.
void atm_oamf5_up(ifd *d, vpci_node *n, int reason);
void atm_oamf5_down(ifd *d, vpci_node *n, int reason, int keep_loop);
void atm_oamf4_up(ifd *d, vpci_node *n, struct atmvp *vp, int reason, int restart);
void atm_oamf4_down(ifd *d, vpci_node *n, int reason, int keep_loop);
int get_vpi_status(vpci_node *n);
void if_atm_ccc_oam_handler(ifl *l, vpci_node *n);
void atm_handle_vc_loop_up(vpci_node *n, ifl *l, ifd *d);
[[nodiscard]] int atm_handle_vc_ais_active_state(vpci_node *n, ifl *l, ifd *d);
[[nodiscard]] int atm_handle_vc_rdi_active_state(vpci_node *n, ifl *l, ifd *d);
// A backup replays the master's OAM state (OAM_IDLE .. OAM_SEND_AIS) and
// up/down of a replicated circuit.
void atm_handle_oam_state_chg(ifd *d, ifl *l, vpci_node *n, int master, int active);
void atm_oamexpire_timer(void *);
void atm_oam_shutdown(void *, int);
// The list heads (first, last) of list q, for the tests.
vpci_node *atm_oam_first(int q);

// The retry queue of opens the card has not answered.
[[nodiscard]] int atm_add_to_pending_op_queue(vpci_node *n);
void atm_rem_from_pending_op_queue(vpci_node *n);
// Whether the circuit waits on the queue with a retry already made.
bool atm_pending_retried(const vpci_node *n);
void atm_pending_ops_timer(void *);
extern void (*atm_pending_arm)(uint32_t tenths);	// 0: cancel
struct atm_pending_stats {
	uint32_t size, high_water, retries, giveups, timer_expiry;
};
atm_pending_stats atm_pending_counters();

} // namespace kernel
