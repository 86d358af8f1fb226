// MLD listener state: the sorted timer lists of the interface multicast
// records, the active and inactive lists of records, the one expiry
// callout, and what joins, leaves and all-groups changes do to them.

#include "netinet6/mld6_var.h"

#include "net/if_var.h"
#include "netinet/in_mcast_list.h"
#include "netinet6/in6_mcast.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Schedules and sends the listener's reports with a single callout for all interfaces. A joined
// entry is reported at once, put on its record's timer list for a second report, and moved to the
// idle list when mld6_timeout sends that one. A record is on the active list while i6m_deadline is
// nonzero, and an entry is on the timer list while ige_time is nonzero, so these fields tell which
// list to unlink from. After timing entries, callers run mld6_reschedule, which refiles the record
// and may bring the callout forward.
in6ifmulti *in6_ifmulti_active;
in6ifmulti *in6_ifmulti_inactive;
uint32_t mld6_next_time;
int mld6_timer_fudge;
uint32_t (*mld6_clock)();
uint8_t hbh6[MLD_HBH_LEN];

namespace {

callout mld6_timeout_thandle;
constexpr uint8_t allrouters[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr uint32_t MLD_UNSOLICITED_TENTHS = 100;	// first report within 10 s

using entries = mcast_circ<in6grentry, &in6grentry::ige_next, &in6grentry::ige_prev>;
using records = mcast_circ<in6ifmulti, &in6ifmulti::i6m_next, &in6ifmulti::i6m_prev>;

uint32_t entry_time(const in6grentry *e) { return e->ige_time; }
uint32_t record_deadline(const in6ifmulti *r) { return r->i6m_deadline; }

// Turns tenths of a second into ticks and adds a random delay below mld6_timer_fudge: with hz 100,
// 25 tenths give 250 ticks plus 0 to 9. Callers make sure t is later than now, since the unsigned
// difference would otherwise be huge.
int
ticks_until(uint32_t t, uint32_t now)
{
	int fudge = mld6_timer_fudge > 0 ? int(random() % u_long(mld6_timer_fudge)) : 0;
	return int(uint64_t(t - now) * uint32_t(hz) / 10) + fudge;
}

bool
allgroups(uint32_t iflidx)
{
	ifl *l = ifl_by_index(iflidx);
	return l != nullptr && l->ifl_allgroups6_refs != 0;
}

void
report(const in6ifmulti *r, const in6grentry *e)
{
	const uint8_t *g = in6_mgroup_addr(e->ige_group);
	mld6_sendpkt(r->i6m_ifl, g, MLD_LISTENER_REPORT, g);
}

// A report time within ten seconds of now, never the idle 0.
uint32_t
unsolicited_time(uint32_t now)
{
	uint32_t t = now + uint32_t(random() % MLD_UNSOLICITED_TENTHS);
	return t != 0 ? t : 1;
}

// The entry must be on neither list when this is called. Zero in ige_time marks it idle, and
// i6m_idle has to follow the list.
void
go_idle(in6ifmulti *r, in6grentry *e)
{
	e->ige_time = 0;
	entries::push_back(&r->i6m_idles, e);
	r->i6m_idle++;
}

} // namespace

uint32_t
mld6_now()
{
	if (mld6_clock != nullptr)
		return mld6_clock();
	timeval tv;
	getmicrouptime(&tv);
	uint32_t us = uint32_t(tv.tv_usec);
	// Approximates a division by 100000 with shifts: 500000 grows to 656250, which shifted right
	// by 17 is 5 tenths.
	return uint32_t(tv.tv_sec) * 10 + ((us + (us >> 2) + (us >> 4)) >> 17);
}

void
mld6_init()
{
	// Next header ICMPv6, length 0, a PadN of no data, the router alert
	// for a listener message (RFC 2711).
	const uint8_t hbh[MLD_HBH_LEN] = {58, 0, 1, 0, 5, 2, 0, 0};
	memcpy(hbh6, hbh, sizeof(hbh));
	mld6_timer_fudge = hz / 10;
	callout_init(&mld6_timeout_thandle, 0);
	in6_ifmulti_active = in6_ifmulti_inactive = nullptr;
	mld6_next_time = 0;
	in6_mcast_init();
}

void
mld6_timer_insert(in6ifmulti *r, in6grentry *e)
{
	entries::insert_sorted(&r->i6m_timers, e, entry_time);
}

void mld6_entry_unlink(in6grentry **head, in6grentry *e) { entries::unlink(head, e); }
void mld6_entry_push_back(in6grentry **head, in6grentry *e) { entries::push_back(head, e); }

// Must run before i6m_deadline is changed, as that field picks the list r is taken from.
void
mld6_mif_unlink(in6ifmulti *r)
{
	records::unlink(r->i6m_deadline != 0 ? &in6_ifmulti_active : &in6_ifmulti_inactive, r);
}

void
mld6_mif_add_inactive(in6ifmulti *r)
{
	records::push_back(&in6_ifmulti_inactive, r);
}

void
mld6_reschedule(in6ifmulti *r)
{
	in6grentry *h = r->i6m_timers;
	if (h == nullptr)
		return;
	// A deadline that is early enough stays, even if its entry has gone: mld6_timeout then finds
	// nothing due and refiles the record under its present head.
	if (r->i6m_deadline != 0 && r->i6m_deadline <= h->ige_time)
		return;
	mld6_mif_unlink(r);
	r->i6m_deadline = h->ige_time;
	records::insert_sorted(&in6_ifmulti_active, r, record_deadline);
	// The callout is moved only for a gain of more than two tenths: if it stands at 100, a
	// deadline of 98 leaves it and 97 moves it.
	if (mld6_next_time == 0 || r->i6m_deadline + 2 < mld6_next_time)
		mld6_timer_set(r->i6m_deadline);
}

void
mld6_timer_set(uint32_t t)
{
	uint32_t now = mld6_now();
	if (mld6_next_time != 0) {
		// A callout that is already due will walk the whole active list and rearm itself, so it is
		// left alone.
		if (mld6_next_time <= now)
			return;
		callout_stop(&mld6_timeout_thandle);
	}
	mld6_next_time = t;
	int delay = t <= now ? 1 : ticks_until(t, now);
	callout_reset(&mld6_timeout_thandle, delay, mld6_timeout, nullptr);
}

void
mld6_timeout(void *)
{
	uint32_t now = mld6_now();
	while (in6ifmulti *r = in6_ifmulti_active) {
		if (r->i6m_deadline > now) {
			mld6_next_time = r->i6m_deadline;
			callout_reset(&mld6_timeout_thandle, ticks_until(r->i6m_deadline, now),
			    mld6_timeout, nullptr);
			return;
		}
		records::unlink(&in6_ifmulti_active, r);
		while (in6grentry *e = r->i6m_timers) {
			if (e->ige_time > now)
				break;
			entries::unlink(&r->i6m_timers, e);
			report(r, e);
			go_idle(r, e);
		}
		if (r->i6m_timers != nullptr) {
			r->i6m_deadline = r->i6m_timers->ige_time;
			records::insert_sorted(&in6_ifmulti_active, r, record_deadline);
		} else {
			r->i6m_deadline = 0;
			records::push_back(&in6_ifmulti_inactive, r);
		}
	}
	mld6_next_time = 0;
}

void
mld6_start_listening(in6ifmulti *r, in6grentry *e)
{
	if (allgroups(r->i6m_ifl)) {
		go_idle(r, e);
		return;
	}
	e->ige_time = unsolicited_time(mld6_now());
	mld6_timer_insert(r, e);
	mld6_reschedule(r);
	report(r, e);
}

void
mld6_stop_listening(in6ifmulti *r, in6grentry *e)
{
	// An ige_state of 1 means mld6_input heard another listener report the group, so we can leave
	// it without a Done.
	if (!allgroups(r->i6m_ifl) && e->ige_state == 0)
		mld6_sendpkt(r->i6m_ifl, allrouters, MLD_LISTENER_DONE,
		    in6_mgroup_addr(e->ige_group));
	if (e->ige_time != 0) {
		entries::unlink(&r->i6m_timers, e);
	} else {
		entries::unlink(&r->i6m_idles, e);
		r->i6m_idle--;
	}
}

void
mld6_ifchange(iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return;
	in6ifmulti *r = in6_mif_find(f->iff_ifl->ifl_index);
	if (r == nullptr)
		return;
	// The record may stay on the active list with no timed entries; once its deadline passes,
	// mld6_timeout files it as inactive.
	if (f->iff_ifl->ifl_allgroups6_refs != 0) {
		while (in6grentry *e = r->i6m_timers) {
			entries::unlink(&r->i6m_timers, e);
			e->ige_state = 0;
			go_idle(r, e);
		}
		return;
	}
	// Each idle entry is treated like a new join: reported at once and timed for a repeat within
	// ten seconds.
	uint32_t now = mld6_now();
	while (in6grentry *e = r->i6m_idles) {
		entries::unlink(&r->i6m_idles, e);
		r->i6m_idle--;
		e->ige_time = unsolicited_time(now);
		mld6_timer_insert(r, e);
		report(r, e);
	}
	mld6_reschedule(r);
}

} // namespace kernel
