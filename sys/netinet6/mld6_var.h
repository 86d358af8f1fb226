#pragma once
// MLD version 1, the listener side (RFC 2710), for the groups the router
// joins. Each interface multicast record keeps its memberships on a timer
// list sorted by report time and an idle list; the records with a next
// time are on the active list sorted by it, one callout serves the
// earliest. Time is in tenths of a second of uptime. Nothing is reported
// on a logical interface that listens to every group (its IPv6
// all-groups count is nonzero). Runs under Giant.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff;
struct in6ifmulti;
struct mcast_entry;
using in6grentry = mcast_entry;

struct vlx_ratelimit_throttle_state;
// The throttle of the lines about senders that are not link-local: any
// host can send those, one line each.
extern vlx_ratelimit_throttle_state mld6_nonlocal_log_throttle;

// Message types.
enum : uint8_t {
	MLD_LISTENER_QUERY = 130,
	MLD_LISTENER_REPORT = 131,
	MLD_LISTENER_DONE = 132,
	MLD_V2_LISTENER_REPORT = 143,
	MLD_MTRACE = 206,
};
constexpr int MLD_MINLEN = 24;
// The sent message: the IPv6 header, the hop-by-hop header with the
// router alert, then the message.
constexpr int MLD_HBH_LEN = 8;
constexpr int MLD_PKT_LEN = 40 + MLD_HBH_LEN + MLD_MINLEN;
extern uint8_t hbh6[MLD_HBH_LEN];

// Circular lists named by their first element.
extern in6ifmulti *in6_ifmulti_active;	// sorted by next time
extern in6ifmulti *in6_ifmulti_inactive;
extern uint32_t mld6_next_time;		// the callout's time, 0 none
extern int mld6_timer_fudge;

// The clock (tests install their own) and the current time from it.
extern uint32_t (*mld6_clock)();
uint32_t mld6_now();

void mld6_init();
// Input of types 130, 131, 143 and 206 from ICMPv6; takes the packet.
void mld6_input(mbuf **mp, int *offp, int proto);
void mld6_start_listening(in6ifmulti *r, in6grentry *e);
void mld6_stop_listening(in6ifmulti *r, in6grentry *e);
void mld6_ifchange(iff *f);
void mld6_timeout(void *arg = nullptr);
void mld6_timer_set(uint32_t t);
// Builds and sends one message out of the unit; silently nothing when it
// cannot be sent.
void mld6_sendpkt(uint32_t iflidx, const uint8_t *dst, uint8_t type, const uint8_t *group);

// The list operations the timers, the input and the group code share.
void mld6_timer_insert(in6ifmulti *r, in6grentry *e);
void mld6_entry_unlink(in6grentry **head, in6grentry *e);
void mld6_entry_push_back(in6grentry **head, in6grentry *e);
void mld6_reschedule(in6ifmulti *r);
void mld6_mif_unlink(in6ifmulti *r);
// A new record goes to the end of the inactive list.
void mld6_mif_add_inactive(in6ifmulti *r);

} // namespace kernel
