// IGMP host state: the sorted timer lists of the interface multicast
// records, the active and inactive lists of records, the one expiry
// callout, and what joins, leaves and all-groups changes do to them.

#include "netinet/igmp/igmp_var.h"

#include "net/if_var.h"
#include "netinet/in_mcast.h"
#include "netinet/in_mcast_list.h"
#include "netinet/in_rtable.h"
#include "sys/callout.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Moves group entries between a record's timer list, where a report is due, and its idle list, as
// joins, leaves, expiries and all-groups changes come in. A nonzero ige_time puts an entry on the
// timer list, and a nonzero inm_deadline puts its record on the active list, so both are tested to
// find the right list head. Changes to the timers lead through igmp_reschedule to igmp_timer_set,
// and igmp_timeout then sends what is due and files the record again.
struct igmpstat igmpstat;
inifmulti *in_ifmulti_active;
inifmulti *in_ifmulti_inactive;
uint32_t igmp_next_time;
int igmp_timer_fudge;
uint32_t (*igmp_clock)();

SYSCTL_DECL(_net_inet_igmp);
SYSCTL_STRUCT(_net_inet_igmp, 1, stats, CTLFLAG_RW, &igmpstat, igmpstat,
    "IGMP statistics (struct igmpstat, netinet/igmp/igmp_var.h)");

namespace {

callout igmp_timeout_thandle;
constexpr uint8_t allrouters[4] = {224, 0, 0, 2};

using entries = mcast_circ<ingrentry, &ingrentry::ige_next, &ingrentry::ige_prev>;
using records = mcast_circ<inifmulti, &inifmulti::inm_next, &inifmulti::inm_prev>;

uint32_t entry_time(const ingrentry *e) { return e->ige_time; }
uint32_t record_deadline(const inifmulti *r) { return r->inm_deadline; }

uint32_t
fudge()
{
	return igmp_timer_fudge > 0 ? uint32_t(random() % u_long(igmp_timer_fudge)) : 0;
}

// With hz at 100, a time 25 tenths ahead gives 250 ticks plus the fudge. The difference is
// unsigned, so t must not lie before now.
int
ticks_until(uint32_t t, uint32_t now)
{
	return int(uint64_t(t - now) * uint32_t(hz) / 10 + fudge());
}

ifl *
unit_of(const inifmulti *r)
{
	return ifl_by_index(r->inm_ifl);
}

bool
allgroups(const inifmulti *r)
{
	ifl *l = unit_of(r);
	return l != nullptr && l->ifl_allgroups_refs != 0;
}

// Runs before report_type, which tests only for a nonzero deadline and would otherwise keep
// choosing version 1.
void
expire_v1(inifmulti *r, uint32_t now)
{
	if (r->inm_v1_deadline != 0 && r->inm_v1_deadline <= now)
		r->inm_v1_deadline = 0;
}

void
report(inifmulti *r, ingrentry *e, uint8_t type)
{
	igmp_sendmsg(r->inm_ifl, in_mgroup_addr(e->ige_group), type, in_mgroup_addr(e->ige_group));
}

uint8_t
report_type(const inifmulti *r)
{
	return r->inm_v1_deadline != 0 ? IGMP_V1_REPORT : IGMP_V2_REPORT;
}

} // namespace

uint32_t
igmp_uptime_tenths()
{
	timeval tv;
	getmicrouptime(&tv);
	uint32_t us = uint32_t(tv.tv_usec);
	// Approximates a division by 100000: 500000 becomes 656250, and the shift gives 5. Just below
	// a full second it gives 10, equal to the next second's start, so time does not step back.
	return uint32_t(tv.tv_sec) * 10 + ((us + us / 4 + us / 16) >> 17);
}

uint32_t
igmp_now()
{
	return igmp_clock != nullptr ? igmp_clock() : igmp_uptime_tenths();
}

void
igmp_init()
{
	igmp_timer_fudge = hz / 10;
	callout_init(&igmp_timeout_thandle, 0);
	in_ifmulti_active = in_ifmulti_inactive = nullptr;
	igmp_next_time = 0;
	in_mcast_init();
}

void
igmp_timer_insert(inifmulti *r, ingrentry *e)
{
	entries::insert_sorted(&r->inm_timers, e, entry_time);
}

void igmp_entry_unlink(ingrentry **head, ingrentry *e) { entries::unlink(head, e); }
void igmp_entry_push_front(ingrentry **head, ingrentry *e) { entries::push_front(head, e); }
void igmp_entry_push_back(ingrentry **head, ingrentry *e) { entries::push_back(head, e); }

void
igmp_mif_unlink(inifmulti *r)
{
	// The deadline must still be the one the record was linked under, as it selects the list.
	records::unlink(r->inm_deadline != 0 ? &in_ifmulti_active : &in_ifmulti_inactive, r);
}

void
igmp_mif_add_inactive(inifmulti *r)
{
	if (in_ifmulti_inactive == nullptr)
		records::push_back(&in_ifmulti_inactive, r);
	else
		records::insert_after(in_ifmulti_inactive, r);
}

void
igmp_reschedule(inifmulti *r)
{
	ingrentry *h = r->inm_timers;
	if (h == nullptr)
		return;
	// A deadline that is too early does no harm: igmp_timeout finds no entry due and files the
	// record under its first timer.
	if (r->inm_deadline != 0 && r->inm_deadline <= h->ige_time)
		return;
	igmp_mif_unlink(r);
	r->inm_deadline = h->ige_time;
	records::insert_sorted(&in_ifmulti_active, r, record_deadline);
	// With the callout set for 100, a deadline of 97 moves it but 98 does not; such a report may
	// run slightly late.
	if (igmp_next_time == 0 || r->inm_deadline + 2 < igmp_next_time)
		igmp_timer_set(r->inm_deadline);
}

void
igmp_timer_set(uint32_t t)
{
	uint32_t now = igmp_now();
	if (igmp_next_time != 0) {
		// The pending callout is already due and will serve the new deadline too, so it is not
		// pushed back.
		if (now >= igmp_next_time)
			return;
		callout_stop(&igmp_timeout_thandle);
	}
	igmp_next_time = t;
	int delay = t <= now ? 1 : ticks_until(t, now);
	callout_reset(&igmp_timeout_thandle, delay, igmp_timeout, nullptr);
}

void
igmp_timeout(void *)
{
	uint32_t now = igmp_now();
	while (inifmulti *r = in_ifmulti_active) {
		if (r->inm_deadline > now) {
			igmp_next_time = r->inm_deadline;
			callout_reset(&igmp_timeout_thandle, ticks_until(r->inm_deadline, now),
			    igmp_timeout, nullptr);
			return;
		}
		// Entries left after the inner loop are due later than now, so the record cannot come up
		// again in this run.
		records::unlink(&in_ifmulti_active, r);
		expire_v1(r, now);
		while (ingrentry *e = r->inm_timers) {
			if (e->ige_time > now)
				break;
			entries::unlink(&r->inm_timers, e);
			report(r, e, report_type(r));
			entries::push_back(&r->inm_idles, e);
			e->ige_time = 0;
			r->inm_idle++;
		}
		if (r->inm_timers != nullptr) {
			r->inm_deadline = r->inm_timers->ige_time;
			records::insert_sorted(&in_ifmulti_active, r, record_deadline);
		} else {
			// Also reached when leaves or other hosts' reports emptied the timer list and left the
			// deadline standing.
			r->inm_deadline = 0;
			records::push_back(&in_ifmulti_inactive, r);
		}
	}
	igmp_next_time = 0;
}

void
igmp_joingroup(inifmulti *r, ingrentry *e)
{
	if (allgroups(r)) {
		e->ige_time = 0;
		entries::push_front(&r->inm_idles, e);
		r->inm_idle++;
		return;
	}
	uint32_t now = igmp_now();
	expire_v1(r, now);
	// Times a second report 0 to 9.9 seconds after the one sent below. A sum that wraps to 0 would
	// mark the entry idle, hence the 1.
	e->ige_time = now + uint32_t(random() % 100);
	if (e->ige_time == 0)
		e->ige_time = 1;
	igmp_timer_insert(r, e);
	igmp_reschedule(r);
	report(r, e, report_type(r));
}

void
igmp_leavegroup(inifmulti *r, ingrentry *e)
{
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], r->inm_ifl));
	// No leave is sent if another host reported the group last (ige_state 1), or while a version 1
	// querier is recorded.
	if (f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_allgroups_refs == 0 &&
	    e->ige_state == 0 && r->inm_v1_deadline == 0)
		igmp_sendmsg(r->inm_ifl, allrouters, IGMP_LEAVE, in_mgroup_addr(e->ige_group));
	if (e->ige_time != 0) {
		entries::unlink(&r->inm_timers, e);
	} else {
		entries::unlink(&r->inm_idles, e);
		r->inm_idle--;
	}
}

void
igmp_ifchange(iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return;
	inifmulti *r = in_mif_find(f->iff_ifl->ifl_index);
	if (r == nullptr)
		return;
	if (f->iff_ifl->ifl_allgroups_refs != 0) {
		r->inm_v1_deadline = 0;
		// The record keeps its deadline and its place on the active list; igmp_timeout moves it to
		// the inactive one.
		while (ingrentry *e = r->inm_timers) {
			entries::unlink(&r->inm_timers, e);
			e->ige_time = 0;
			e->ige_state = 0;
			entries::push_back(&r->inm_idles, e);
			r->inm_idle++;
		}
		return;
	}
	uint32_t now = igmp_now();
	while (ingrentry *e = r->inm_idles) {
		entries::unlink(&r->inm_idles, e);
		r->inm_idle--;
		e->ige_time = now + uint32_t(random() % 100);
		if (e->ige_time == 0)
			e->ige_time = 1;
		igmp_timer_insert(r, e);
		report(r, e, IGMP_V2_REPORT);
	}
	igmp_reschedule(r);
}

} // namespace kernel
