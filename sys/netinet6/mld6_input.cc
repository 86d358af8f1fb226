// MLD input: queries time our reports, other listeners' reports suppress
// them. Only link-local senders are heard (RFC 2710 section 5). The
// message is freed here; ICMPv6 gave us a copy.

#include "netinet6/mld6_var.h"

#include "net/if_var.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_ratelimit.h"

namespace kernel {

// Takes one MLD message, checks its length and sender, and applies it to the multicast record of
// the receiving unit. mld6_input copies what it needs out of the packet, frees it, and looks up
// our membership entry for the group. A query goes to query(), which sets report times through
// time_entry and ends with mld6_reschedule, while another listener's report makes the entry idle.
// Other types, and units without a record, change nothing.
vlx_ratelimit_throttle_state mld6_nonlocal_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;

namespace {

// A family that takes no queries.
constexpr uint64_t IFFF_NO_MLD_QUERY = 1ull << 3;

bool
is_unspecified(const uint8_t *a)
{
	for (int i = 0; i < 16; i++)
		if (a[i] != 0)
			return false;
	return true;
}

bool
is_linklocal(const uint8_t *a)
{
	// Matches fe80::/10: febf passes, while fec0 fails because the top two bits of its second byte
	// are both set.
	return a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
}

// Our own reporting address: the family's primary address, else the one
// the table keeps.
const uint8_t *
own_source(const iff *f, const rtb *t)
{
	for (const ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_flags & in6::IFAF_PRIMARY)
			return a->ifa_addr;
	if (f->iff_addrs != nullptr)
		return f->iff_addrs->ifa_addr;
	auto *aux = t != nullptr ? static_cast<const in6_rtb_aux *>(t->rtb_afdata) : nullptr;
	return aux != nullptr ? aux->sin6_addr : nullptr;
}

// Moves e, idle or timed, to the timer list at when; the flag is cleared.
void
time_entry(in6ifmulti *r, in6grentry *e, uint32_t when)
{
	// ige_time tells which list holds e, so the unlink comes before it is overwritten. A time of 0
	// would read as idle and is stored as 1.
	if (e->ige_time != 0) {
		mld6_entry_unlink(&r->i6m_timers, e);
	} else {
		mld6_entry_unlink(&r->i6m_idles, e);
		r->i6m_idle--;
	}
	e->ige_time = when != 0 ? when : 1;
	e->ige_state = 0;
	mld6_timer_insert(r, e);
}

void
query(in6ifmulti *r, in6grentry *e, const uint8_t *group, uint16_t delay_ms)
{
	uint32_t now = mld6_now();
	// Milliseconds become tenths of a second, and a short nonzero delay is rounded up: 10000 gives
	// 100, 50 gives 1.
	uint32_t d = delay_ms / 100u;
	if (d == 0 && delay_ms != 0)
		d = 1;
	uint32_t h = now + d;
	if (!is_unspecified(group)) {
		if (e == nullptr)
			return;
		// A report already due by h answers this query too. Otherwise the new time falls between
		// now + 1 and h.
		if (e->ige_time != 0 && e->ige_time <= h)
			return;
		time_entry(r, e, d != 0 ? now + 1 + uint32_t(random() % d) : now + 1);
	} else {
		auto when = [&] { return d != 0 ? h - uint32_t(random() % d) : now; };
		// From the latest down: every one due after h is brought forward.
		while (r->i6m_timers != nullptr) {
			// The list is circular and sorted, so the element before the head is the latest.
			// when() returns at most h, so each pass leaves one entry fewer beyond h and the loop
			// ends.
			in6grentry *last = r->i6m_timers->ige_prev;
			if (last->ige_time <= h)
				break;
			time_entry(r, last, when());
		}
		for (in6grentry *x = r->i6m_timers; x != nullptr;) {
			x->ige_state = 0;
			x = x->ige_next != r->i6m_timers ? x->ige_next : nullptr;
		}
		while (in6grentry *x = r->i6m_idles)
			time_entry(r, x, when());
		r->i6m_idle = 0;
	}
	mld6_reschedule(r);
}

} // namespace

void
mld6_input(mbuf **mp, int *offp, int)
{
	mbuf *m = *mp;
	*mp = nullptr;
	int off = *offp;
	if (m_pkthdr(m).len < off + MLD_MINLEN) {
		icmp6stat.icp6s_tooshort++;
		m_freem(m);
		return;
	}
	// m_pullup can replace the first mbuf, so pointers into the packet are taken after it. On
	// failure it has freed the chain and nothing is left to free.
	if (m->len < off + MLD_MINLEN && (m = m_pullup(m, off + MLD_MINLEN)) == nullptr) {
		ip6stat.ip6s_toosmall++;
		return;
	}
	const uint8_t *ip6 = mtod<const uint8_t *>(m);
	const uint8_t *msg = ip6 + off;
	uint8_t src[16], group[16];
	// Copied because the packet is freed before the addresses are last used.
	memcpy(src, ip6 + 8, 16);
	memcpy(group, msg + 8, 16);
	uint8_t type = msg[0];
	uint16_t delay_ms = be16_get(msg + 4);
	if (!is_linklocal(src)) {
		if (vlx_ratelimit_throttle_allows(&mld6_nonlocal_log_throttle))
			kern_log(LOG_ERR, "mld6_input: src %s is not link-local (grp=%s)\n",
			    ip6_sprintf(src), ip6_sprintf(group));
		m_freem(m);
		return;
	}
	uint32_t rcv = m_pkthdr(m).rcv_ifl_index;
	iff *f = ip6_recv_family(m);
	in6ifmulti *r = rcv != 0 ? in6_mif_find(rcv) : nullptr;
	m_freem(m);
	if (r == nullptr || f == nullptr)
		return;
	rtb *t = ip6_recv_table(f);
	// Stays null for a group without a membership on this unit. A general query carries the
	// unspecified group and needs no entry.
	in6grentry *e = nullptr;
	if (in6_is_multicast(group))
		if (rt *gr = ip6_rtfind(group, RT_MGROUP, 0, MGROUP_RTD_KIND, 0, t))
			if (gr->rt_nh != nullptr && gr->rt_nh->rnh_type == RNH_MGROUP)
				e = in6gr_lookup(mcast_group_of(gr->rt_nh)->mg_tree, rcv);
	switch (type) {
	case MLD_LISTENER_QUERY:
		if ((f->iff_flags & IFFF_NO_MLD_QUERY) ||
		    (!is_unspecified(group) && !in6_is_multicast(group)))
			return;
		query(r, e, group, delay_ms);
		return;
	case MLD_LISTENER_REPORT:
	case MLD_V2_LISTENER_REPORT:
	case MLD_MTRACE: {
		if (e == nullptr)
			return;
		const uint8_t *ours = own_source(f, t);
		if (ours != nullptr && memcmp(ours, src, 16) == 0)
			return;
		e->ige_state = 1;
		// The pending report is no longer needed. The record keeps its deadline and its place on
		// the active list until mld6_timeout refiles it.
		if (e->ige_time != 0) {
			mld6_entry_unlink(&r->i6m_timers, e);
			e->ige_time = 0;
			mld6_entry_push_back(&r->i6m_idles, e);
			r->i6m_idle++;
		}
		return;
	}
	default:
		return;
	}
}

} // namespace kernel
