#pragma once
// Mastership between the two routing engines of a chassis. The chassis
// daemon decides and writes hw.re.mastership; the kernel changes its TNP
// role, moves the chassis-server TNP address (the one the forwarding
// engines reach the master at) to itself or away, tells the replication
// code and the chassis hardware, and keeps mastership only while the
// daemon keeps confirming it. The chassis family's share of each step is
// dispatched by product type (vlx_mastership_hooks.cc).
//
// The request flags and the two work functions the return to user mode
// runs are declared in sys/userret_work.h.

#include "sys/callout.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

// hw.re.master_alive_interval: seconds; a change to 0 becomes 21.
extern int refresh_timeout;
// hw.re.mastership_keepalive and hw.re.mastership_debug.
extern int mastership_keepalive;
extern int mastership_debug;
// hw.re.vlx_rebooting: set by the management software while it reboots
// this engine; no mastership is taken meanwhile.
extern int vlx_rebooting;
// The 5-second refresh and the relinquish timer.
extern callout mastership_refresh_callout;
extern callout mastership_relinquish_callout;
// Uptime of the last refresh.
extern timeval mastership_refresh_time;
// Counters the management software keeps here.
extern int mastership_relinquished;
extern int mastership_acquired;
extern int mtoggle_reason_code;
extern char mtoggle_timestamp[26];

// Relinquish reasons; their texts by code in rlnq_str.
extern const char *const rlnq_str[4];
enum : int {
	RLNQ_KEEPALIVE = 1,
	RLNQ_VOLUNTARY = 2,
	RLNQ_SHUTDOWN = 3,
};

// Start-up, after product identification: the product's mastership init.
void mastership_init(void *);

// Moves the chassis-server TNP address to addr (0: away from this engine):
// 1 when the server entries were installed, else 0.
int set_server_tnp_address(uint32_t addr);

// The 5-second refresh callout.
void mastership_refresh(void *);
// Asks for mastership to be given up on the next return to user mode;
// only the first reason since the last relinquish is kept.
void mastership_relinquish(int reason);
// Shutdown and panic: gives mastership up, then the product's boot-time
// hook.
void boot_mastership_relinquish();
// Has boot_mastership_relinquish run before the sync of every shutdown;
// product identification asks for it on the products that hand over.
void mastership_register_shutdown_handover();

// The hw.re.mastership write of value v; 0 or the error the writer sees.
int mastership_set(int v);

// ----- the chassis family's steps, by product type
void platform_mastership_init(int product);
[[nodiscard]] int platform_become_master(int product);
void platform_relinquish_master(int product);
void platform_master_alive_interval(int product, int seconds);
void platform_mastership_refresh_work(int product, const timeval &now, const timeval &last);
void platform_boot_mastership_relinquish(int product);
// The other families' relinquish and init steps: nothing to do, and the
// dispatch above does not call them.
void tolan_relinquish_master();
void vostrel_relinquish_master();
void rostev_relinquish_master();
void kessa_relinquish_master();
void galtor_relinquish_master();
void mastership_rostev_init();
void mastership_tolan_init();
void mastership_yarrin_init();
void mastership_kessa_init();
void mastership_galtor_init();
// Puts the chassis-server address back in line with the master flag after
// a failed become-master step; set_server_tnp_address's result, or 0.
int set_server_tnp_address_from_state();

// What a mastership change asks of the layers above the board, which
// install these at start-up (none: nothing to do):
// the forwarding-engine peers' clean-up: with keep 0 every peer is marked
// for closing (becoming backup); with 1 (becoming master) the peers
// waiting to reconnect get their reconnect time again.
extern void (*mastership_cleanup_peers)(uint8_t keep);
// The next-hop share of a chassis switchover: the in-flight multicast
// next-hop changes and the unreferenced next hops parked while backup.
extern void (*chassis_switchover_nh_cleanup)();
// The VPLS limits of a mastership change.
extern void (*chassis_switchover_vpls)();
// A line for the interface-state journal's trace.
extern void (*mastership_trace)(const char *line);
// Becoming master: the TCP clone routes of public addresses go.
extern void (*mastership_tcp_clones_cleanup)();
// After this engine became master on a single chassis: runs the two
// switchover hooks above, next hops first.
void do_global_chassis_switchover_cleanup();

// hw.re.qoltrex_tnp: the value last stored.
extern int qoltrex_tnp;

} // namespace kernel
