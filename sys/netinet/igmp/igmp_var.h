#pragma once
// IGMP host side (version 2, falling back to version 1 reports while a
// version 1 querier is heard) for the groups the router joins. Each
// interface multicast record keeps its entries on a timer list sorted by
// report time and an idle list; the records with a deadline are on the
// active list sorted by deadline, one callout serves the earliest. Time
// is in tenths of a second of uptime. Runs under Giant.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff;
struct inifmulti;
struct mcast_entry;
using ingrentry = mcast_entry;

struct igmpstat {
	uint32_t igps_rcv_total;
	uint32_t igps_rcv_tooshort;
	uint32_t igps_rcv_badsum;
	uint32_t igps_rcv_queries;
	uint32_t igps_rcv_badqueries;
	uint32_t igps_rcv_reports;
	uint32_t igps_rcv_badreports;
	uint32_t igps_rcv_ourreports;
	uint32_t igps_snd_reports;
};
static_assert(sizeof(struct igmpstat) == 36);
extern struct igmpstat igmpstat;

// Message types and the addresses the host side uses.
enum : uint8_t {
	IGMP_QUERY = 0x11,
	IGMP_V1_REPORT = 0x12,
	IGMP_V2_REPORT = 0x16,
	IGMP_LEAVE = 0x17,
	IGMP_PIM = 20,
};
constexpr uint32_t IGMP_V1_QUERIER_TENTHS = 5400;	// 9 minutes
constexpr uint32_t IGMP_V1_MAXRESP = 100;		// 10 seconds

// The sent message: header with the router-alert option, then IGMP.
constexpr int IGMP_MSG_LEN = 32;

// Circular lists named by their first element.
extern inifmulti *in_ifmulti_active;	// sorted by deadline
extern inifmulti *in_ifmulti_inactive;
extern uint32_t igmp_next_time;		// the callout's time, 0 none
extern int igmp_timer_fudge;

// The clock (tests install their own) and the current time from it.
extern uint32_t (*igmp_clock)();
uint32_t igmp_now();
uint32_t igmp_uptime_tenths();

void igmp_init();
// Input of protocol 2: takes the packet (to the raw sockets unless it
// was malformed).
void igmp_input(mbuf *m, int hlen);
void igmp_joingroup(inifmulti *r, ingrentry *e);
void igmp_leavegroup(inifmulti *r, ingrentry *e);
void igmp_ifchange(iff *f);
// Builds and sends one message out of the unit; silently nothing when it
// cannot be sent.
void igmp_sendmsg(uint32_t iflidx, const uint8_t *dst, uint8_t type, const uint8_t *group);
// The source address the family's messages carry.
bool igmp_source(const iff *f, uint8_t *out);
void igmp_timeout(void *arg = nullptr);
void igmp_timer_set(uint32_t t);

// The list operations the timers and the group code share.
void igmp_timer_insert(inifmulti *r, ingrentry *e);
void igmp_entry_unlink(ingrentry **head, ingrentry *e);
void igmp_entry_push_front(ingrentry **head, ingrentry *e);
void igmp_entry_push_back(ingrentry **head, ingrentry *e);
void igmp_reschedule(inifmulti *r);
void igmp_mif_unlink(inifmulti *r);
// A new record goes into the inactive list right after its head.
void igmp_mif_add_inactive(inifmulti *r);

} // namespace kernel
