// Duplicate address detection (RFC 4862 5.4) of the router's own
// addresses: a record per tentative address on one queue, a callout
// each, solicitations from the unspecified address every three seconds,
// and the decision once the last one had its interval.

#include "netinet6/nd6.h"

#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_var.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_IP6NDP, "ip6ndp", "IPv6 duplicate address detection");

int dad_ignore_ns = 0;
int dad_maxtry = 15;

namespace {

constexpr int DAD_INTERVAL = 3;	// seconds between solicitations

struct dadq {
	dadq *next, *prev;
	ifa *addr;
	int count;		// solicitations to send
	int attempts;
	int ns_sent, ns_rcvd, na_rcvd;
	callout ch;
};

dadq *dad_head;

dadq *
find(const ifa *a)
{
	for (dadq *d = dad_head; d != nullptr; d = d->next)
		if (d->addr == a)
			return d;
	return nullptr;
}

void
remove(dadq *d)
{
	(void)callout_stop(&d->ch);
	if (d->prev != nullptr)
		d->prev->next = d->next;
	else
		dad_head = d->next;
	if (d->next != nullptr)
		d->next->prev = d->prev;
	free(d, M_IP6NDP);
}

uint32_t &
flags_of(ifa *a)
{
	return in6_ifa_of(a)->ia6_ndflags;
}

const char *
dev_name(const ifa *a)
{
	const iff *f = a->ifa_iff;
	return f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr ?
	    f->iff_ifl->ifl_ifd->ifd_name : "?";
}

bool
family_up(const iff *f)
{
	const ifl *l = f->iff_ifl;
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	return !(f->iff_flags & 0xc) && l != nullptr && !(l->ifl_flags & IFF_DOWN_BITS) &&
	    d != nullptr && !(d->ifd_ifflags & IFF_DOWN_BITS);
}

bool
has_next_hops(const ifa *a)
{
	return a->ifa_nd_nh != nullptr && a->ifa_local_nh != nullptr && a->ifa_iff != nullptr;
}

// One solicitation from :: to the address's solicited-node group: 0
// when the address lost its next hops.
int
dad_ns_output(dadq *d, ifa *a)
{
	d->attempts++;
	if (!has_next_hops(a))
		return 0;
	if (family_up(a->ifa_iff)) {
		d->ns_sent++;
		nd6_ns_output(a->ifa_iff, a->ifa_nd_nh, nullptr, a->ifa_addr, 1);
	} else if (nd6_debug) {
		kern_log(LOG_DEBUG, "nd6_dad_ns_output: %s Interface down, discarding NS\n",
		    dev_name(a));
	}
	return 1;
}

void
announce(ifa *a)
{
	if (!ip6_unsolicited_na)
		return;
	static const uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	nd6_na_output(a->ifa_iff, all_nodes, a->ifa_addr, ip6_forwarding ? 0xa0 : 0x20, 1,
	    nullptr);
}

} // namespace

uint32_t
in6_ifa_ndflags(const ifa *a)
{
	return a != nullptr ? reinterpret_cast<const in6_ifa *>(a)->ia6_ndflags : 0;
}

bool
nd6_dad_find(const ifa *a)
{
	return find(a) != nullptr;
}

void
nd6_dad_start(ifa *a, int delay)
{
	uint32_t &fl = flags_of(a);
	if (!(fl & IN6_IFF_TENTATIVE)) {
		kern_log(LOG_DEBUG, "nd6_dad_start: called with non-tentative address\n");
		return;
	}
	if (fl & IN6_IFF_ANYCAST) {
		fl &= ~IN6_IFF_TENTATIVE;
		kern_log(LOG_DEBUG, "nd6_dad_start: called with anycast address\n");
		return;
	}
	if (ip6_dad_count <= 0) {
		fl &= ~IN6_IFF_TENTATIVE;
		kern_log(LOG_INFO, "nd6_dad_start: duplicate address detection disabled\n");
		return;
	}
	dadq *d = find(a);
	if (d != nullptr) {
		d->count = ip6_dad_count;
		d->attempts = d->ns_sent = 0;
	} else {
		d = static_cast<dadq *>(malloc(sizeof(dadq), M_IP6NDP, M_NOWAIT | M_ZERO));
		if (d == nullptr) {
			kern_log(LOG_ERR, "nd6_dad_start: memory allocation failed\n");
			return;
		}
		callout_init(&d->ch, 0);
		d->addr = a;
		d->count = ip6_dad_count;
		dadq **tail = &dad_head;
		dadq *prev = nullptr;
		while (*tail != nullptr) {
			prev = *tail;
			tail = &(*tail)->next;
		}
		d->prev = prev;
		*tail = d;
		if (nd6_debug)
			kern_log(LOG_DEBUG, "%s: starting DAD for %s\n", dev_name(a),
			    ip6_sprintf(a->ifa_addr));
	}
	if (delay == 0) {
		if (dad_ns_output(d, a) == 0) {
			remove(d);
			return;
		}
		delay = DAD_INTERVAL * hz;
	}
	(void)callout_reset(&d->ch, delay, nd6_dad_timer, a);
}

void
nd6_dad_timer(void *arg)
{
	auto *a = static_cast<ifa *>(arg);
	if (a == nullptr) {
		kern_log(LOG_ERR, "nd6_dad_timer: called with null parameter\n");
		return;
	}
	dadq *d = find(a);
	if (d == nullptr) {
		kern_log(LOG_ERR, "nd6_dad_timer: DAD structure not found\n");
		return;
	}
	uint32_t &fl = flags_of(a);
	if (fl & IN6_IFF_DUPLICATED) {
		kern_log(LOG_ERR, "nd6_dad_timer: called with duplicated address\n");
		return;
	}
	if (!(fl & IN6_IFF_TENTATIVE)) {
		kern_log(LOG_ERR, "nd6_dad_timer: called with non-tentative address\n");
		return;
	}
	if (!has_next_hops(a)) {
		if (nd6_debug)
			kern_log(LOG_DEBUG, "nd6_dad_timer: removing dad entry\n");
		remove(d);
		return;
	}
	if (d->attempts > dad_maxtry) {
		if (nd6_debug)
			kern_log(LOG_INFO, "%s: could not run DAD, driver problem?\n", dev_name(a));
		remove(d);
		return;
	}
	if (d->ns_sent < d->count) {
		if (dad_ns_output(d, a) == 0) {
			remove(d);
			return;
		}
		(void)callout_reset(&d->ch, DAD_INTERVAL * hz, nd6_dad_timer, a);
		return;
	}
	if (d->ns_rcvd != 0 || d->na_rcvd != 0) {
		nd6_dad_duplicated(a);
		return;
	}
	fl &= ~IN6_IFF_TENTATIVE;
	ND_IFF(a->ifa_iff)->nd_retrans = ND6_RETRANS;
	remove(d);
	announce(a);
}

void
nd6_dad_duplicated(ifa *a)
{
	dadq *d = find(a);
	if (d == nullptr) {
		kern_log(LOG_ERR, "nd6_dad_duplicated: DAD structure not found\n");
		return;
	}
	kern_log(LOG_ERR, "%s: DAD detected duplicate IPv6 address %s: NS in/out=%d/%d, NA in=%d\n",
	    dev_name(a), ip6_sprintf(a->ifa_addr), d->ns_rcvd, d->ns_sent, d->na_rcvd);
	uint32_t &fl = flags_of(a);
	fl = (fl & ~IN6_IFF_TENTATIVE) | IN6_IFF_DUPLICATED;
	a->ifa_flags |= in6::IFAF_DUPLICATED;
	if (a->ifa_iff != nullptr)
		ND_IFF(a->ifa_iff)->nd_retrans = ND6_RETRANS;
	// The table's local record of the address is marked the same way.
	if (rnh *l = a->ifa_local_nh; l != nullptr && l->rnh_ifa != nullptr && l->rnh_ifa != a) {
		in6_ifa_of(l->rnh_ifa)->ia6_ndflags |= IN6_IFF_DUPLICATED;
		l->rnh_ifa->ifa_flags |= in6::IFAF_DUPLICATED;
	}
	kern_log(LOG_ERR, "DAD complete - duplicate found %s: manual intervention required\n",
	    ip6_sprintf(a->ifa_addr));
	remove(d);
	ifa_changed(a);
}

void
nd6_dad_ns_input(ifa *a)
{
	if (a == nullptr) {
		kern_log(LOG_ERR, "%s: ifa == NULL", "nd6_dad_ns_input");
		return;
	}
	if (dad_ignore_ns) {
		if (nd6_debug)
			kern_log(LOG_INFO, "nd6_dad_ns_input: ignoring DAD NS packet for address %s(%s)\n",
			    ip6_sprintf(a->ifa_addr), dev_name(a));
		return;
	}
	dadq *d = find(a);
	if (d == nullptr || d->ns_sent == 0) {
		// Someone else tries the address before we even asked.
		nd6_dad_duplicated(a);
		return;
	}
	d->ns_rcvd++;
}

void
nd6_dad_na_input(ifa *a)
{
	if (a == nullptr) {
		kern_log(LOG_ERR, "%s: ifa == NULL", "nd6_dad_na_input");
		return;
	}
	dadq *d = find(a);
	if (d != nullptr)
		d->na_rcvd++;
	nd6_dad_duplicated(a);
}

void
nd6_dad_delete(ifa *a)
{
	dadq *d = find(a);
	if (d == nullptr) {
		kern_log(LOG_DEBUG, "nd6_dad_delete: DAD structure not found\n");
		return;
	}
	remove(d);
}

void
nd6_if_change(iff *f)
{
	if (f == nullptr || f->iff_af != AF_INET6_RT || !family_up(f))
		return;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		if (!(in6_ifa_of(a)->ia6_ndflags & IN6_IFF_TENTATIVE))
			continue;
		if (nd6_debug)
			kern_log(LOG_NOTICE, "Restarting DAD on interface %s for address %s\n",
			    dev_name(a), ip6_sprintf(a->ifa_addr));
		nd6_dad_start(a, 2 * hz);
	}
}

} // namespace kernel
