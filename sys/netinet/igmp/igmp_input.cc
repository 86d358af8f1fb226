// IGMP input: checks the message, lets queries time our reports and other
// hosts' reports suppress them, and hands every message that is not
// malformed to the raw sockets of protocol 2.

#include "netinet/igmp/igmp_var.h"

#include "net/if_var.h"
#include "netinet/in_mcast.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_view.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Validates length and checksum first, then applies queries and reports to the receiving
// interface's record, if it has one, and passes the packet to rip_input. Queries put entries on
// the timer list through time_entry and end in igmp_reschedule, while another host's report moves
// an entry back to idle. Badly addressed queries are counted without touching any timer, but still
// reach the raw sockets.
constexpr uint8_t allhosts[4] = {224, 0, 0, 1};
constexpr int IGMP_MINLEN = 8;

bool
is_zero(const uint8_t *a)
{
	return (a[0] | a[1] | a[2] | a[3]) == 0;
}

// Reports of e become due within max tenths of now (new time for an
// entry that was idle or later).
void
time_entry(inifmulti *r, ingrentry *e, uint32_t when)
{
	// The old ige_time tells which list holds the entry, so it is tested before being overwritten.
	if (e->ige_time != 0) {
		igmp_entry_unlink(&r->inm_timers, e);
	} else {
		igmp_entry_unlink(&r->inm_idles, e);
		r->inm_idle--;
	}
	e->ige_time = when;
	e->ige_state = 0;
	igmp_timer_insert(r, e);
}

void
general_query(inifmulti *r, uint32_t now, uint32_t maxresp)
{
	// With now 1000 and maxresp 100, d is 1100 and new times fall in 1001 to 1100. The list is
	// sorted and circular, so the head's predecessor is the latest entry; the loop stops once that
	// one is due by d. maxresp must not be 0, as it is a divisor.
	uint32_t d = now + maxresp;
	while (r->inm_timers != nullptr) {
		ingrentry *last = r->inm_timers->ige_prev;
		if (last->ige_time <= d)
			break;
		time_entry(r, last, d - uint32_t(random() % maxresp));
	}
	while (ingrentry *e = r->inm_idles)
		time_entry(r, e, d - uint32_t(random() % maxresp));
	r->inm_idle = 0;
}

} // namespace

void
igmp_input(mbuf *m, int hl)
{
	igmpstat.igps_rcv_total++;
	// A copy on the stack stays valid when m_pullup replaces the first buffer.
	uint8_t ip[20];
	if (hl < 20 || m_copydata_nopanic(m, 0, 20, ip) != 0) {
		igmpstat.igps_rcv_tooshort++;
		m_freem(m);
		return;
	}
	int total = ipv4_view(ip).len();
	if (total < hl + IGMP_MINLEN || m_pkthdr(m).len < total) {
		igmpstat.igps_rcv_tooshort++;
		m_freem(m);
		return;
	}
	// m_pullup has freed the chain when it fails, so there is no m_freem here.
	if (m->len < hl + IGMP_MINLEN && (m = m_pullup(m, hl + IGMP_MINLEN)) == nullptr) {
		igmpstat.igps_rcv_tooshort++;
		return;
	}
	int len = total - hl;
	const igmp_view g(mtod<const uint8_t *>(m) + hl);
	// A PIM version 1 register sums only its own 8-byte header.
	bool pim_register = len > IGMP_MINLEN && g.type() == IGMP_PIM && g.code() == 1;
	if (m_cksum(m, hl, pim_register ? IGMP_MINLEN : len) != 0) {
		igmpstat.igps_rcv_badsum++;
		m_freem(m);
		return;
	}
	uint8_t type = g.type(), code = g.code();
	uint8_t group[4], src[4], dst[4];
	memcpy(group, g.group(), 4);
	memcpy(src, ipv4_view(ip).src(), 4);
	memcpy(dst, ipv4_view(ip).dst(), 4);
	uint32_t rcv = m_pkthdr(m).rcv_ifl_index;
	inifmulti *r = nullptr;
	iff *f = nullptr;
	if (type == IGMP_QUERY || type == IGMP_V1_REPORT || type == IGMP_V2_REPORT) {
		r = in_mif_find(rcv);
		f = rcv != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], rcv)) : nullptr;
	}
	if (r != nullptr && f != nullptr) {
		rtb *t = rt_table_find(AF_INET_RT, f->iff_rtbindex);
		ingrentry *e = !is_zero(group) ? in_mgroup_entry(t, group, rcv) : nullptr;
		uint32_t now = igmp_now();
		if (type == IGMP_QUERY) {
			igmpstat.igps_rcv_queries++;
			uint32_t maxresp = code;
			bool bad = false;
			// A zero code marks a version 1 query, valid only for group zero sent to all hosts. It
			// gets a fixed response time and restarts the period of version 1 reports.
			if (maxresp == 0) {
				if (memcmp(dst, allhosts, 4) != 0 || !is_zero(group)) {
					bad = true;
				} else {
					maxresp = IGMP_V1_MAXRESP;
					r->inm_v1_deadline = now + IGMP_V1_QUERIER_TENTHS;
				}
			} else if (!is_zero(group) && !in_classd(group)) {
				bad = true;
			}
			if (bad) {
				igmpstat.igps_rcv_badqueries++;
			} else {
				if (!is_zero(group)) {
					// An entry due soon enough keeps its time: at 1000 with maxresp 10, one due at
					// 1005 stays, while one at 1050 is moved to 1001 to 1010.
					if (e != nullptr && (e->ige_time == 0 || e->ige_time > now + maxresp))
						time_entry(r, e, now + 1 + uint32_t(random() % maxresp));
				} else {
					general_query(r, now, maxresp);
				}
				igmp_reschedule(r);
			}
		} else {
			igmpstat.igps_rcv_reports++;
			uint8_t ours[4];
			if (e == nullptr) {
				if (!in_classd(group))
					igmpstat.igps_rcv_badreports++;
			} else if (!(igmp_source(f, ours) && memcmp(ours, src, 4) == 0)) {
				igmpstat.igps_rcv_ourreports++;
				// Another host answered for the group, so our pending report is dropped and a
				// later leave stays silent. Our own report, if heard back, must not do this, hence
				// the source check.
				e->ige_state = 1;
				if (e->ige_time != 0) {
					igmp_entry_unlink(&r->inm_timers, e);
					e->ige_time = 0;
					igmp_entry_push_front(&r->inm_idles, e);
					r->inm_idle++;
				}
			}
		}
	}
	rip_input(m, hl, 0);
}

} // namespace kernel
