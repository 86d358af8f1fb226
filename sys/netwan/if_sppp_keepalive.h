#pragma once
// One keepalive timer for every PPP and Cisco HDLC unit: the units wait
// on one list sorted by expiry (uptime in tenths of a second), each due
// 0.75 to 1.25 of its interval after the last, so that many links do not
// bunch; each expiry touches only the units that are due.

#include "netwan/if_uppp.h"

namespace kernel {

// The list, oldest expiry first, and the pending timer's expiry (0 none).
struct sppp_ka_list {
	sppp *head, *tail;
};
extern sppp_ka_list sppp_list;
extern uint32_t sppp_expire_time;

// The clock, the random source and the timer, replaceable by tests.
extern uint32_t (*sppp_ka_clock)();		// uptime in tenths
extern uint32_t (*sppp_ka_random)();
extern void (*sppp_ka_arm)(uint32_t tenths);	// (re)schedules the one timer
uint32_t sppp_ka_now();
bool sppp_is_backup();

// The delay of a unit with interval i seconds, random r: (10i)/2 + (10i)/4
// + r mod (10i)/2 tenths.
uint32_t sppp_ka_delay(uint16_t interval, uint32_t r);
// Puts a unit on the list (nothing when listed), rescheduling the timer
// when it becomes the first to expire; and takes it off (the timer stays).
void sppp_addifl_to_list(sppp *sp, uint32_t now);
void sppp_delifl_from_list(sppp *sp);
// The timer: every unit due at now is requeued and gets its keepalive.
void sppp_keepalive_expire_timer(uint32_t now);

// What one due unit does: counts the unanswered keepalive, takes the link
// down after the down count, and sends the next keepalive.
void sppp_ka_step(sppp *sp);

} // namespace kernel
